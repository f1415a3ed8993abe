// Disk and file services over the drive map: direct access to volumes, files in directory
// drives, device-control requests, path information, events and threads.
#include <fcntl.h>
#include <linux/magic.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/host_disk.h"
#include "host/drive_map.h"
#include "host/geometry.h"

namespace {

// ---------------------------------------------------------------- open objects

enum class Kind { Volume, File, CdRom };

// One open handle's state, made by openVolume, openFile or HostOpen and released by HostClose. A
// CdRom object keeps fd at -1, which is how HostRead, HostWrite and HostSeek come to refuse it.
struct OpenObject {
    Kind kind = Kind::File;
    int fd = -1;
    int lockFd = -1;        // block device held with O_EXCL while locked
    bool locked = false;
    bool writable = false;
    // The flush happens once, in HostClose, and not after each write. It is set for a volume
    // opened for writing, and for a file only when write-through was asked for.
    bool syncOnClose = false;
    char letter = 0;
    // base and length bound a volume within its image or device. For a file both stay 0, so
    // position alone is the file offset and length limits nothing.
    uint64_t base = 0, length = 0, position = 0;
};

// Guards the table's slots only, not the objects in them: position, locked and the rest change
// without it, so one handle must not be used from two threads at once.
std::mutex g_handlesMutex;
std::vector<std::unique_ptr<OpenObject>> g_handles;  // handle = index + 1

// Takes ownership and fills the lowest free slot before growing the table. With handles 1, 2 and 3
// open and 2 closed, the next open gets 2 again, so a handle kept after HostClose may name another
// object.
HFILE addHandle(std::unique_ptr<OpenObject> object) {
    std::lock_guard<std::mutex> lock(g_handlesMutex);
    for (size_t i = 0; i < g_handles.size(); ++i)
        if (!g_handles[i]) {
            g_handles[i] = std::move(object);
            return (HFILE)(i + 1);
        }
    g_handles.push_back(std::move(object));
    return (HFILE)g_handles.size();
}

// Returns null for 0, for a number beyond the table and for a closed slot. The pointer stays good
// while the table grows, since growth moves the owning pointers and not the objects, but it ends
// with HostClose of that handle.
OpenObject* lookup(HFILE h) {
    std::lock_guard<std::mutex> lock(g_handlesMutex);
    if (h == 0 || h > g_handles.size()) return nullptr;
    return g_handles[h - 1].get();
}

// Codes not listed come out as access denied, so a caller that needs a finer answer must look at
// errno first, as lockVolume does for EBUSY and HostCreateDir for ENOENT.
ULONG errnoToHost(int e) {
    switch (e) {
    case ENOENT: return HERR_FILE_NOT_FOUND;
    case ENOTDIR: return HERR_PATH_NOT_FOUND;
    case EACCES: case EPERM: case EISDIR: case EEXIST: case ENOTEMPTY: return HERR_ACCESS_DENIED;
    case EROFS: return HERR_WRITE_PROTECT;
    case EBUSY: return HERR_SHARING_VIOLATION;
    case EWOULDBLOCK: return HERR_LOCK_VIOLATION;
    case ENAMETOOLONG: return HERR_NAME_TOO_LONG;
    case ENOMEM: return HERR_NOT_ENOUGH_MEMORY;
    case ENOMEDIUM: case ENXIO: return HERR_NOT_READY;
    case ELOOP: return HERR_ACCESS_DENIED;
    default: return HERR_ACCESS_DENIED;
    }
}

// Exactly a letter and a colon: "C:" counts, while "C:\" and "C:NAME" do not and are handled as
// file names by HostOpen.
bool isDriveName(const char* psz) {
    return psz && isalpha((unsigned char)psz[0]) && psz[1] == ':' && psz[2] == 0;
}

// A target name in drive form ("C:\DIR\NAME") or as a host path ("/dir/name") turned into a
// host path. Volumes are never targets.
ULONG hostPath(const char* pszName, std::string* pPath) {
    // A null name becomes an empty one, which matches neither form and ends as path not found.
    std::string name = pszName ? pszName : "";
    std::string rest;
    if (name.size() >= 2 && isalpha((unsigned char)name[0]) && name[1] == ':') {
        const DriveMapEntry* e = HostDriveMapEntry(name[0]);
        if (!e) return HERR_PATH_NOT_FOUND;
        if (e->kind != DriveMapEntry::Directory) return HERR_ACCESS_DENIED;
        // With D: mapped to /data, "D:\A\B" gives "/A/B" here, loses its leading slash and becomes
        // "/data/A/B"; "D:" alone gives "/data". A drive mapped to "/" is joined apart, so that
        // "Z:\TMP" gives "/TMP" and not "//TMP". There is no current directory per drive: "D:A" is
        // the same as "D:\A".
        rest = name.substr(2);
        std::replace(rest.begin(), rest.end(), '\\', '/');
        while (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
        *pPath = e->path == "/" ? "/" + rest : e->path + (rest.empty() ? "" : "/" + rest);
    } else if (!name.empty() && name[0] == '/') {
        // Backslashes count as separators in host paths too, so a host file whose name holds a
        // backslash cannot be reached through here.
        std::replace(name.begin(), name.end(), '\\', '/');
        *pPath = name;
    } else {
        return HERR_PATH_NOT_FOUND;
    }
    // PATH_MAX counts the terminating null, so a path of exactly that many characters is already
    // too long.
    if (pPath->size() >= PATH_MAX) return HERR_NAME_TOO_LONG;
    return 0;
}

// Opens the image or device that holds the volume and records where the volume lies in it. Reads
// and track writes add base themselves, so positions seen by callers start at 0 at the volume's
// first byte.
ULONG openVolume(char letter, ULONG fsOpenMode, HFILE* phFile) {
    const DriveMapEntry* e = HostDriveMapEntry(letter);
    if (!e) return HERR_PATH_NOT_FOUND;
    if (e->kind != DriveMapEntry::Volume) return HERR_ACCESS_DENIED;
    bool write = (fsOpenMode & OPEN_ACCESS_READWRITE) != 0;
    int fd = open(e->path.c_str(), (write ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) return errnoToHost(errno);
    auto object = std::make_unique<OpenObject>();
    object->kind = Kind::Volume;
    object->fd = fd;
    object->writable = write;
    object->syncOnClose = write;
    object->letter = e->letter;
    object->base = e->offset;
    object->length = e->length;
    *phFile = addHandle(std::move(object));
    return 0;
}

// Opens a file on a directory drive or host path. The low four bits of fsOpenFlags decide about a
// file that exists (2 empties it), the next four about one that does not (1 creates it); other
// values of either add no flag to the open.
ULONG openFile(const char* pszName, ULONG fsOpenFlags, ULONG fsOpenMode, HFILE* phFile) {
    std::string path;
    if (ULONG rc = hostPath(pszName, &path)) return rc;
    bool write = (fsOpenMode & OPEN_ACCESS_READWRITE) != 0;
    int flags = (write ? O_RDWR : O_RDONLY) | O_CLOEXEC;
    // A target is never reached through a link: a name from a volume that matches a link in
    // the target directory must not lead the write elsewhere.
    if ((fsOpenFlags & 0xF0) == 0x10) flags |= O_CREAT | O_NOFOLLOW;
    if ((fsOpenFlags & 0x0F) == 0x02) flags |= O_TRUNC;
    // The mode is cut down by the process's umask, as for any new file.
    int fd = open(path.c_str(), flags, 0666);
    if (fd < 0) return errnoToHost(errno);
    struct stat st;
    // Linux opens a directory read-only without complaint, so it has to be caught here. Opened for
    // writing it fails earlier with EISDIR, which gives the same error code.
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        return HERR_ACCESS_DENIED;
    }
    auto object = std::make_unique<OpenObject>();
    object->kind = Kind::File;
    object->fd = fd;
    object->writable = write;
    object->syncOnClose = write && (fsOpenMode & OPEN_FLAGS_WRITE_THROUGH);
    *phFile = addHandle(std::move(object));
    return 0;
}

// ---------------------------------------------------------------- device parameters

struct Geometry {
    DEVICEPARAMS params{};
    bool ok = false;
};

// The parameters of a volume, taken from its own boot sector.
Geometry volumeGeometry(const DriveMapEntry& e) {
    Geometry g;
    if (e.kind != DriveMapEntry::Volume) return g;
    int fd = open(e.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return g;
    BYTE sector[512] = {};
    // A volume shorter than 512 bytes is not read at all: the -1 takes the same way out as a
    // failed or short read, and bytes after the volume are not mistaken for its boot sector.
    ssize_t n = e.length >= 512 ? pread(fd, sector, sizeof sector, (off_t)e.offset) : -1;
    close(fd);
    if (n != (ssize_t)sizeof sector) return g;
    g.params = HostParamsFromBootSector(sector, e.length, e.removable);
    g.ok = true;
    return g;
}

// Works from the drive number in the parameter block and not from a handle, which lets
// HostDiskControl call it before it looks the handle up.
ULONG getDeviceParams(void* pParm, ULONG cbParm, void* pData, ULONG cbData) {
    if (!pParm || cbParm < sizeof(DEVICEPARAMS_PARM) || !pData || cbData < sizeof(DEVICEPARAMS))
        return HERR_INVALID_PARAMETER;
    auto* parm = static_cast<DEVICEPARAMS_PARM*>(pParm);
    // Drive numbers start at 0 for A:, so 2 asks for C:. The number is checked against 25 before
    // the entry is used.
    const DriveMapEntry* e = HostDriveMapEntry((char)('A' + parm->bDriveUnit));
    if (!e || parm->bDriveUnit > 25) return HERR_PATH_NOT_FOUND;
    if (e->kind != DriveMapEntry::Volume) return HERR_INVALID_PARAMETER;
    Geometry g = volumeGeometry(*e);
    if (!g.ok) return HERR_NOT_READY;
    memcpy(pData, &g.params, sizeof g.params);
    return 0;
}

// ---------------------------------------------------------------- device-control requests

ULONG lockVolume(OpenObject* o) {
    const DriveMapEntry* e = HostDriveMapEntry(o->letter);
    if (!e) return HERR_INVALID_HANDLE;
    if (o->locked) return 0;
    struct stat st;
    if (fstat(o->fd, &st) != 0) return errnoToHost(errno);
    // A block device needs a second descriptor, because O_EXCL takes effect only at open. It is
    // opened for writing even where the handle itself is read-only, so the lock needs write
    // permission on the device.
    if (S_ISBLK(st.st_mode)) {
        // O_EXCL on a block device fails while it is mounted or held by another such open.
        int fd = open(e->path.c_str(), O_RDWR | O_EXCL | O_CLOEXEC);
        if (fd < 0) return errno == EBUSY ? HERR_LOCK_VIOLATION : errnoToHost(errno);
        o->lockFd = fd;
    } else if (flock(o->fd, LOCK_EX | LOCK_NB) != 0) {
        return HERR_LOCK_VIOLATION;
    }
    o->locked = true;
    return 0;
}

// Does nothing on an unlocked handle, so HostClose can call it for every kind of object. lockFd
// tells which lock was taken: closing it gives up the exclusive open, while an image file's flock
// is released on fd.
void unlockVolume(OpenObject* o) {
    if (!o->locked) return;
    if (o->lockFd >= 0) close(o->lockFd);
    else flock(o->fd, LOCK_UN);
    o->lockFd = -1;
    o->locked = false;
}

// The track write turned back into volume sectors with the geometry the device parameters
// report; anything outside the volume or not a plain run within one track is refused whole.
ULONG writeTrack(OpenObject* o, const void* pParm, ULONG cbParm, const void* pData, ULONG cbData) {
    if (!o->writable) return HERR_ACCESS_DENIED;
    if (!pParm || cbParm < sizeof(TRACKLAYOUT_VNDL) || !pData) return HERR_INVALID_PARAMETER;
    // Works on a copy, so the caller's buffer may have any alignment.
    TRACKLAYOUT_VNDL t;
    memcpy(&t, pParm, sizeof t);
    const DriveMapEntry* e = HostDriveMapEntry(o->letter);
    if (!e) return HERR_INVALID_HANDLE;
    // The geometry comes from the boot sector now on the disk, so once a request has replaced that
    // sector, the next one is converted with the new geometry.
    Geometry g = volumeGeometry(*e);
    if (!g.ok) return HERR_NOT_READY;
    uint64_t sector = 0;
    ULONG cSectors = 0;
    if (ULONG rc = HostTrackWriteSectors(t, g.params, o->length, cbData, &sector, &cSectors)) return rc;
    // Widened before multiplying, so the byte count cannot wrap at 32 bits.
    uint64_t bytes = (uint64_t)cSectors * g.params.usBytesPerSector;
    // The sector counts from the start of the volume: sector 63 of 512 bytes in a volume at byte
    // 1048576 goes to 1048576 + 32256 = 1080832. The handle's position is neither used nor moved.
    uint64_t pos = o->base + sector * g.params.usBytesPerSector;
    const char* data = static_cast<const char*>(pData);
    // pwrite may write less than asked, so the rest is retried from where it stopped. A failure
    // midway leaves the earlier part written.
    for (uint64_t done = 0; done < bytes;) {
        ssize_t n = pwrite(o->fd, data + done, bytes - done, (off_t)(pos + done));
        if (n <= 0) return HERR_WRITE_FAULT;
        done += (uint64_t)n;
    }
    return 0;
}

// Gives the type's name, and through pAttach whether it is local or remote. An empty name means
// statfs failed, which HostQueryFileSystem reports as not ready; a type not listed is "UNKNOWN".
// cdromLetters compares with "CDFS" and "UDF", so those spellings must change in both places.
std::string fileSystemOfDirectory(const std::string& path, ULONG* pAttach) {
    struct statfs s;
    *pAttach = FSAT_LOCAL;
    if (statfs(path.c_str(), &s) != 0) return "";
    switch ((unsigned long)s.f_type) {
    case EXT4_SUPER_MAGIC: return "ext4";
    case BTRFS_SUPER_MAGIC: return "btrfs";
    case XFS_SUPER_MAGIC: return "xfs";
    case TMPFS_MAGIC: return "tmpfs";
    case OVERLAYFS_SUPER_MAGIC: return "overlay";
    case MSDOS_SUPER_MAGIC: return "vfat";
    case ISOFS_SUPER_MAGIC: return "CDFS";
    case 0x15013346: return "UDF";
    case NFS_SUPER_MAGIC: *pAttach = FSAT_REMOTE; return "NFS";
    case SMB_SUPER_MAGIC: case 0xFF534D42: case 0xFE534D42: *pAttach = FSAT_REMOTE; return "CIFS";
    case 0x01021997: *pAttach = FSAT_REMOTE; return "9P";
    case 0x65735546: *pAttach = FSAT_REMOTE; return "FUSE";
    default: return "UNKNOWN";
    }
}

// The CD-ROM device reports the first run of consecutive directory drives that live on a
// CD or DVD file system.
ULONG cdromLetters(void* pData, ULONG cbData) {
    if (!pData || cbData < sizeof(CDROMDRIVELETTERS)) return HERR_INVALID_PARAMETER;
    CDROMDRIVELETTERS letters{0, 0};
    for (const DriveMapEntry& e : HostDriveMap()) {
        ULONG attach;
        bool cd = e.kind == DriveMapEntry::Directory &&
                  (fileSystemOfDirectory(e.path, &attach) == "CDFS" || fileSystemOfDirectory(e.path, &attach) == "UDF");
        // The map is sorted by letter, so one pass is enough. With discs on E:, F: and H: the
        // result is first drive 4 and count 2: at H:, 4 + 2 = 6 differs from 7 and the run ends.
        if (cd && (letters.cDrives == 0 || letters.usFirstDrive + letters.cDrives == e.letter - 'A')) {
            if (letters.cDrives == 0) letters.usFirstDrive = (USHORT)(e.letter - 'A');
            ++letters.cDrives;
        } else if (letters.cDrives) {
            break;
        }
    }
    if (letters.cDrives == 0) return HERR_FILE_NOT_FOUND;
    memcpy(pData, &letters, sizeof letters);
    return 0;
}

// ---------------------------------------------------------------- dates

void fromFatDateTime(USHORT date, USHORT time, struct timespec* ts) {
    struct tm tm {};
    tm.tm_year = ((date >> 9) & 0x7F) + 80;
    tm.tm_mon = ((date >> 5) & 0x0F) - 1;
    tm.tm_mday = date & 0x1F;
    tm.tm_hour = (time >> 11) & 0x1F;
    tm.tm_min = (time >> 5) & 0x3F;
    tm.tm_sec = (time & 0x1F) * 2;
    // Leaves it to mktime to work out whether daylight saving time applies at that moment.
    tm.tm_isdst = -1;
    ts->tv_sec = mktime(&tm);
    ts->tv_nsec = 0;
}

// The reverse of fromFatDateTime, also in local time. An odd second is lost: 11 is stored as 5 and
// reads back as 10.
void toFatDateTime(time_t t, USHORT* pDate, USHORT* pTime) {
    struct tm tm {};
    localtime_r(&t, &tm);
    // FAT cannot express a year before 1980; such a year is stored as 1980, with month and day
    // kept.
    int year = std::max(0, tm.tm_year - 80);
    *pDate = (USHORT)((year << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    *pTime = (USHORT)((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

}  // namespace

// Sorts a name into one of three kinds: the CD-ROM device, a bare drive such as "D:", or a file.
// *phFile is cleared first, so it is 0 after a failed open, and 0 is never a valid handle.
ULONG HostOpen(const char* pszName, ULONG fsOpenFlags, ULONG fsOpenMode, HFILE* phFile) {
    if (!pszName || !phFile) return HERR_INVALID_PARAMETER;
    *phFile = 0;
    if (strcmp(pszName, CDROM_DEVICE_NAME) == 0) {
        auto object = std::make_unique<OpenObject>();
        object->kind = Kind::CdRom;
        *phFile = addHandle(std::move(object));
        return 0;
    }
    if (isDriveName(pszName)) {
        // A bare drive name opens the raw volume, so the caller has to ask for direct access
        // explicitly.
        if (!(fsOpenMode & OPEN_FLAGS_DASD)) return HERR_ACCESS_DENIED;
        return openVolume(pszName[0], fsOpenMode, phFile);
    }
    return openFile(pszName, fsOpenFlags, fsOpenMode, phFile);
}

ULONG HostClose(HFILE hFile) {
    std::unique_ptr<OpenObject> o;
    {
        std::lock_guard<std::mutex> lock(g_handlesMutex);
        if (hFile == 0 || hFile > g_handles.size() || !g_handles[hFile - 1]) return HERR_INVALID_HANDLE;
        // Taking the object out empties the slot under the mutex, and the flush and close then run
        // without it, so a slow device does not hold up other handles. A second close of the same
        // number finds an empty slot and is refused.
        o = std::move(g_handles[hFile - 1]);
    }
    ULONG rc = 0;
    unlockVolume(o.get());
    if (o->fd >= 0) {
        // Cached writes may fail only when they are flushed, so this is where such an error
        // reaches the caller. The descriptor is closed either way, and the handle is gone even
        // when an error is returned.
        if (o->syncOnClose && fdatasync(o->fd) != 0) rc = HERR_WRITE_FAULT;
        if (close(o->fd) != 0 && rc == 0) rc = HERR_WRITE_FAULT;
    }
    return rc;
}

// Reads from the handle's position and advances it by what was read. Reaching the end is no error:
// the call returns 0 with a smaller *pcbActual, which may be 0.
ULONG HostRead(HFILE hFile, void* pBuffer, ULONG cbRead, ULONG* pcbActual) {
    OpenObject* o = lookup(hFile);
    if (pcbActual) *pcbActual = 0;
    if (!o || o->fd < 0) return HERR_INVALID_HANDLE;
    ULONG want = cbRead;
    if (o->kind == Kind::Volume) {
        // Nothing past the volume's end is read, even where the image goes on.
        uint64_t left = o->position < o->length ? o->length - o->position : 0;
        // In a volume of 1474560 bytes at position 1474048, a request for 1024 bytes is cut to
        // 512. At or past the end it becomes 0.
        want = (ULONG)std::min<uint64_t>(want, left);
    }
    ULONG done = 0;
    char* buf = static_cast<char*>(pBuffer);
    while (done < want) {
        ssize_t n = pread(o->fd, buf + done, want - done, (off_t)(o->base + o->position + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            // What arrived before the fault still counts: position and *pcbActual cover it, so the
            // next read starts at the place that failed.
            o->position += done;
            if (pcbActual) *pcbActual = done;
            return HERR_READ_FAULT;
        }
        if (n == 0) break;
        done += (ULONG)n;
    }
    o->position += done;
    if (pcbActual) *pcbActual = done;
    return 0;
}

// Writes a file at the handle's position, repeating short writes until all is done or one fails.
ULONG HostWrite(HFILE hFile, const void* pBuffer, ULONG cbWrite, ULONG* pcbActual) {
    OpenObject* o = lookup(hFile);
    if (pcbActual) *pcbActual = 0;
    if (!o || o->fd < 0) return HERR_INVALID_HANDLE;
    // A volume is written only through the track-write request.
    if (o->kind != Kind::File || !o->writable) return HERR_ACCESS_DENIED;
    ULONG done = 0;
    const char* buf = static_cast<const char*>(pBuffer);
    while (done < cbWrite) {
        ssize_t n = pwrite(o->fd, buf + done, cbWrite - done, (off_t)(o->position + done));
        if (n < 0 && errno == EINTR) continue;
        // A result of 0 also ends the loop, which would otherwise never finish. The part already
        // written is reported and the position moved past it.
        if (n <= 0) {
            o->position += done;
            if (pcbActual) *pcbActual = done;
            return errno == ENOSPC ? HERR_WRITE_FAULT : errnoToHost(errno);
        }
        done += (ULONG)n;
    }
    o->position += done;
    if (pcbActual) *pcbActual = done;
    return 0;
}

ULONG HostSeek(HFILE hFile, uint64_t ullPosition) {
    OpenObject* o = lookup(hFile);
    if (!o || o->fd < 0) return HERR_INVALID_HANDLE;
    // The limit leaves room to add a volume's base and the transfer count to the position without
    // passing the range of off_t. A position beyond the end is accepted here; a volume read from
    // there returns no bytes.
    if (ullPosition > (uint64_t)INT64_MAX / 2) return HERR_SEEK;
    o->position = ullPosition;
    return 0;
}

ULONG HostDiskControl(HFILE hFile, ULONG ulCategory, ULONG ulFunction, void* pParm, ULONG cbParm, void* pData,
                      ULONG cbData) {
    // Answered before the handle is looked up, since the drive is named in the parameters: this
    // request works with any handle value, even 0.
    if (ulCategory == IOCTL_DISK && ulFunction == DSK_GETDEVICEPARAMS) return getDeviceParams(pParm, cbParm, pData, cbData);
    OpenObject* o = lookup(hFile);
    if (!o) return HERR_INVALID_HANDLE;
    if (ulCategory == IOCTL_CDROMDISK2 && ulFunction == CDROMDISK2_DRIVELETTERS && o->kind == Kind::CdRom)
        return cdromLetters(pData, cbData);
    if (ulCategory != IOCTL_DISK || o->kind != Kind::Volume) return HERR_INVALID_CATEGORY;
    switch (ulFunction) {
    case DSK_LOCKDRIVE: return lockVolume(o);
    case DSK_UNLOCKDRIVE: unlockVolume(o); return 0;
    // Accepted so that a formatting sequence can go on; nothing needs doing, as the parameters are
    // read from the disk on each request.
    case DSK_BEGINFORMAT: case DSK_REDETERMINEMEDIA: return 0;
    case DSK_WRITETRACK: return writeTrack(o, pParm, cbParm, pData, cbData);
    default: return HERR_INVALID_PARAMETER;
    }
}

ULONG HostQueryFileSystem(const char* pszDrive, ULONG* pfAttach, char* pszName, ULONG cbName) {
    if (!pszDrive || !pszName || cbName == 0) return HERR_INVALID_PARAMETER;
    const DriveMapEntry* e = HostDriveMapEntry(pszDrive[0]);
    if (!e) return HERR_PATH_NOT_FOUND;
    ULONG attach = FSAT_LOCAL;
    // A volume's type was found when the drive map was built, while a directory's is asked of the
    // kernel now. A volume with no recognised type becomes "UNKNOWN", so an empty name can only
    // come from a failed statfs.
    std::string name = e->kind == DriveMapEntry::Volume ? (e->fileSystem.empty() ? "UNKNOWN" : e->fileSystem)
                                                        : fileSystemOfDirectory(e->path, &attach);
    if (name.empty()) return HERR_NOT_READY;
    if (pfAttach) *pfAttach = attach;
    // A name too long for the buffer is cut, and the result is terminated in any case.
    snprintf(pszName, cbName, "%s", name.c_str());
    return 0;
}

ULONG HostQueryDrives(ULONG* pulCurrent, ULONG* pulMap) {
    ULONG map = 0;
    // Bit 0 stands for A:, so a map of C:, D: and Z: gives 0x200000C.
    for (const DriveMapEntry& e : HostDriveMap()) map |= 1u << (e.letter - 'A');
    if (pulMap) *pulMap = map;
    // The current drive counts from 1, unlike the map's bits: C: is bit 2 but drive 3. Without a
    // C: it is 0.
    if (pulCurrent) *pulCurrent = (map & (1u << 2)) ? 3 : 0;
    return 0;
}

// With a null pInfo this only tests that the path exists. Links are followed, so the data is that
// of the file a link points to.
ULONG HostQueryPathInfo(const char* pszPath, HOSTPATHINFO* pInfo) {
    std::string path;
    if (ULONG rc = hostPath(pszPath, &path)) return rc;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return errno == ENOENT ? HERR_FILE_NOT_FOUND : errnoToHost(errno);
    if (pInfo) {
        *pInfo = HOSTPATHINFO{};
        toFatDateTime(st.st_mtime, &pInfo->fdateLastWrite, &pInfo->ftimeLastWrite);
        toFatDateTime(st.st_atime, &pInfo->fdateLastAccess, &pInfo->ftimeLastAccess);
        toFatDateTime(st.st_ctime, &pInfo->fdateCreation, &pInfo->ftimeCreation);
        pInfo->cbFile = (uint64_t)st.st_size;
        pInfo->attrFile = S_ISDIR(st.st_mode) ? (ULONG)FILE_DIRECTORY : 0u;
    }
    return 0;
}

// Sets the write and access times only; the creation time, size and attributes in pInfo are
// ignored.
ULONG HostSetPathInfo(const char* pszPath, const HOSTPATHINFO* pInfo) {
    std::string path;
    if (ULONG rc = hostPath(pszPath, &path)) return rc;
    if (!pInfo) return HERR_INVALID_PARAMETER;
    // utimensat expects the access time first and the modification time second.
    struct timespec times[2];
    fromFatDateTime(pInfo->fdateLastWrite, pInfo->ftimeLastWrite, &times[1]);
    // A zero date means that no access date was given; the write time then stands in for it.
    if (pInfo->fdateLastAccess) fromFatDateTime(pInfo->fdateLastAccess, pInfo->ftimeLastAccess, &times[0]);
    else times[0] = times[1];
    if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) return errnoToHost(errno);
    return 0;
}

ULONG HostCreateDir(const char* pszPath) {
    std::string path;
    if (ULONG rc = hostPath(pszPath, &path)) return rc;
    // For mkdir, ENOENT means that a parent folder is missing, hence path not found instead of
    // file not found.
    if (mkdir(path.c_str(), 0777) != 0) return errno == ENOENT ? HERR_PATH_NOT_FOUND : errnoToHost(errno);
    return 0;
}

// Removes files only: unlink refuses a directory, which comes back as access denied. A link is
// removed itself, not what it points to.
ULONG HostDelete(const char* pszPath) {
    std::string path;
    if (ULONG rc = hostPath(pszPath, &path)) return rc;
    if (unlink(path.c_str()) != 0) return errnoToHost(errno);
    return 0;
}

// Tells whether writing the target would land on the disk or image that the drive is read from.
// FALSE also covers the cases where this cannot be determined, such as a drive that is not a
// volume or a target path that cannot be resolved.
BOOL HostTargetOnDrive(const char* pszTarget, const char* pszDrive) {
    const DriveMapEntry* e = pszDrive ? HostDriveMapEntry(pszDrive[0]) : nullptr;
    std::string path;
    if (!e || e->kind != DriveMapEntry::Volume || hostPath(pszTarget, &path) != 0) return FALSE;
    // The nearest existing folder of the target tells its file system.
    std::string probe = path;
    struct stat st;
    // Climbs one folder at a time: "/mnt/a/b" is tried, then "/mnt/a", then "/mnt", then "/". The
    // target itself need not exist yet.
    while (stat(probe.c_str(), &st) != 0) {
        size_t slash = probe.find_last_of('/');
        if (slash == std::string::npos || probe == "/") return FALSE;
        probe = slash == 0 ? "/" : probe.substr(0, slash);
    }
    struct stat source;
    if (stat(e->path.c_str(), &source) != 0) return FALSE;
    // For an image file only the image itself counts as a match, compared by device and inode so
    // that another path or a link to it is recognised. Other files on the same file system do not
    // match.
    if (!e->blockDevice) return st.st_dev == source.st_dev && st.st_ino == source.st_ino;
    // Resolves a device number to its real sysfs folder. Where there is no such entry, as for a
    // file system without a block device, the unresolved name is kept and serves only for the
    // comparison.
    auto sysfs = [](dev_t d) {
        char buf[PATH_MAX];
        std::string link = "/sys/dev/block/" + std::to_string(major(d)) + ":" + std::to_string(minor(d));
        return realpath(link.c_str(), buf) ? std::string(buf) : link;
    };
    // Same disk: the target's device is the source, one of its partitions, or its disk.
    std::string target = sysfs(st.st_dev), device = sysfs(source.st_rdev);
    // In sysfs a partition's folder holds a file named "partition" and lies inside its disk's
    // folder, so ".../sda/sda1" becomes ".../sda", while a whole disk stays as it is. Two
    // partitions of one disk therefore compare equal.
    auto disk = [](const std::string& p) {
        std::ifstream partition(p + "/partition");
        return partition.good() ? p.substr(0, p.rfind('/')) : p;
    };
    return disk(target) == disk(device) ? TRUE : FALSE;
}
