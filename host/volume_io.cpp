// Volume and file input and output: opening, reading, writing, seeking and closing, and the
// device-control requests (device parameters, locking, track writes).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/host_disk.h"
#include "host/drive_map.h"
#include "host/geometry.h"
#include "host/handles.h"
#include "host/udisks.h"
#include "host/virtual_disk.h"

using namespace devices;

namespace {

bool isDriveName(const char* psz) {
    return psz && isalpha((unsigned char)psz[0]) && psz[1] == ':' && psz[2] == 0;
}

ULONG openVolume(char letter, ULONG fsOpenMode, HFILE* phFile) {
    const DriveMapEntry* e = HostDriveMapEntry(letter);
    if (!e) return HERR_PATH_NOT_FOUND;
    if (e->kind != DriveMapEntry::Volume) return HERR_ACCESS_DENIED;
    bool write = (fsOpenMode & OPEN_ACCESS_READWRITE) != 0;
    // A container is only read: its readers cannot write, and its file is not the disk.
    if (write && e->disk) return HERR_WRITE_PROTECT;
    // A volume in use by a mount is never written, whatever becomes of the lock.
    if (write && !volumeInUse(*e).empty()) return HERR_SHARING_VIOLATION;
    auto object = std::make_unique<OpenObject>();
    if (e->disk) {
        object->disk = e->disk;
    } else {
        const int flags = (write ? O_RDWR : O_RDONLY) | O_CLOEXEC;
        int fd = e->blockDevice ? openBlockDevice(e->path, flags, nullptr, &object->exclusive) : open(e->path.c_str(), flags);
        if (fd < 0) return errnoToHost(errno);
        object->fd = fd;
        object->disk = rawDisk(fd, e->offset + e->length);
    }
    object->kind = Kind::Volume;
    object->writable = write;
    object->syncOnClose = write;
    object->letter = e->letter;
    object->base = e->offset;
    object->length = e->length;
    *phFile = addHandle(std::move(object));
    return 0;
}

// What a target may be: a regular file, with no further names unless the user named this very
// file to be replaced. Anything else is refused before a byte of it changes.
ULONG checkTarget(const struct stat& st, ULONG fsOpenMode) {
    if (S_ISLNK(st.st_mode)) return HERR_LINK_IN_PATH;
    if (!S_ISREG(st.st_mode)) return HERR_ACCESS_DENIED;
    if (st.st_nlink > 1 && !(fsOpenMode & OPEN_FLAGS_NAMED_TARGET)) return HERR_ACCESS_DENIED;
    return 0;
}

// A target that does not exist yet is created exclusively: a new, empty regular file that no
// one else has, which needs no checks and no truncation (on ext4 a truncation to nothing also
// makes the close start writing the file out).
int createNew(const TargetPlace& place, bool write) {
    return openat(place.dirFd, place.leaf.c_str(), (write ? O_RDWR : O_RDONLY) | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  0666);
}

ULONG addFile(int fd, bool write, ULONG fsOpenMode, HFILE* phFile) {
    auto object = std::make_unique<OpenObject>();
    object->kind = Kind::File;
    object->fd = fd;
    object->writable = write;
    object->syncOnClose = write && (fsOpenMode & OPEN_FLAGS_WRITE_THROUGH);
    *phFile = addHandle(std::move(object));
    return 0;
}

// The new file beside an old target that replaces it once kept: a hidden name of this process
// that is free at the moment it is created exclusively.
int createBeside(const TargetPlace& place, std::string* pTemp) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[64];
        snprintf(name, sizeof name, ".vandrel-%ld-%u.part", (long)getpid(), counter++);
        int fd = openat(place.dirFd, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            *pTemp = name;
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

// A staged target (OPEN_FLAGS_STAGED): a new name is created at once; an existing file is left
// untouched, and the writes go to a new file beside it.
ULONG openStaged(TargetPlace& place, bool replace, ULONG fsOpenMode, HFILE* phFile) {
    auto object = std::make_unique<OpenObject>();
    object->fd = createNew(place, true);
    if (object->fd < 0) {
        if (errno != EEXIST) return errnoToHost(errno);
        if (!replace) return HERR_FILE_EXISTS;
        struct stat old;
        if (fstatat(place.dirFd, place.leaf.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0) return errnoToHost(errno);
        if (ULONG rc = checkTarget(old, fsOpenMode)) return rc;
        // A file that could not be written in place is not replaced either.
        if (faccessat(place.dirFd, place.leaf.c_str(), W_OK, AT_EACCESS) != 0) return errnoToHost(errno);
        object->fd = createBeside(place, &object->tempLeaf);
        if (object->fd < 0) return errnoToHost(errno);
        fchmod(object->fd, old.st_mode & 0777);  // the replaced file's permissions, where the file system keeps them
    }
    struct stat st;
    if (fstat(object->fd, &st) == 0) object->dev = st.st_dev, object->ino = st.st_ino;
    object->kind = Kind::File;
    object->writable = true;
    object->staged = true;
    object->dirFd = place.dirFd;
    place.dirFd = -1;
    object->leaf = place.leaf;
    *phFile = addHandle(std::move(object));
    return 0;
}

ULONG syncFailure(int e) { return e == ENOSPC || e == EDQUOT ? (ULONG)HERR_DISK_FULL : (ULONG)HERR_WRITE_FAULT; }

// Removes what a staged target wrote: the file beside the old one, or the new file, as long as
// its name is still that file's.
void discardStaged(const OpenObject& o) {
    if (!o.tempLeaf.empty()) {
        unlinkat(o.dirFd, o.tempLeaf.c_str(), 0);
        return;
    }
    struct stat st;
    if (fstatat(o.dirFd, o.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == o.dev && st.st_ino == o.ino)
        unlinkat(o.dirFd, o.leaf.c_str(), 0);
}

ULONG closeStaged(OpenObject& o, bool keep) {
    ULONG rc = keep ? o.lastWriteError : 0;
    if (keep && rc == 0 && fdatasync(o.fd) != 0) rc = syncFailure(errno);
    if (close(o.fd) != 0 && keep && rc == 0) rc = syncFailure(errno);
    o.fd = -1;
    if (keep && rc == 0 && !o.tempLeaf.empty() && renameat(o.dirFd, o.tempLeaf.c_str(), o.dirFd, o.leaf.c_str()) != 0)
        rc = errnoToHost(errno);
    if (keep && rc == 0) {
        // The name, new or taken over, is made durable with the data.
        int dir = openat(o.dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            fsync(dir);
            close(dir);
        }
    }
    if (!keep || rc != 0) discardStaged(o);
    close(o.dirFd);
    o.dirFd = -1;
    return keep ? rc : o.lastWriteError;
}

ULONG openFile(const char* pszName, ULONG fsOpenFlags, ULONG fsOpenMode, HFILE* phFile) {
    TargetPlace place;
    if (ULONG rc = openTargetPlace(pszName, &place)) return rc;
    if ((fsOpenMode & OPEN_FLAGS_STAGED) && (fsOpenFlags & 0xF0) == 0x10 && (fsOpenMode & OPEN_ACCESS_READWRITE))
        return openStaged(place, (fsOpenFlags & 0x0F) == 0x02, fsOpenMode, phFile);
    bool write = (fsOpenMode & OPEN_ACCESS_READWRITE) != 0;
    bool create = (fsOpenFlags & 0xF0) == 0x10;
    bool replace = (fsOpenFlags & 0x0F) == 0x02;
    if (create) {
        int fd = createNew(place, write);
        if (fd >= 0) return addFile(fd, write, fsOpenMode, phFile);
        if (errno != EEXIST) return errnoToHost(errno);
        if (!replace) return HERR_FILE_EXISTS;
    }
    int flags = (write ? O_RDWR : O_RDONLY) | O_CLOEXEC;
    struct stat st;
    if (create) {
        // A target is never reached through a link: a name from a volume that matches a link
        // in the target directory must not lead the write elsewhere. Nothing blocks on a FIFO.
        flags |= O_CREAT | O_NOFOLLOW | O_NONBLOCK;
        if (fstatat(place.dirFd, place.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            if (ULONG rc = checkTarget(st, fsOpenMode)) return rc;
    }
    int fd = openat(place.dirFd, place.leaf.c_str(), flags, 0666);
    if (fd < 0) return errnoToHost(errno);
    ULONG rc = fstat(fd, &st) != 0 ? errnoToHost(errno) : S_ISDIR(st.st_mode) ? (ULONG)HERR_ACCESS_DENIED : 0u;
    if (rc == 0 && create) rc = checkTarget(st, fsOpenMode);  // the name may have changed meanwhile
    // Truncated only once it is known to be a target's own file.
    if (rc == 0 && replace && ftruncate(fd, 0) != 0) rc = errnoToHost(errno);
    if (rc == 0 && create && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) rc = errnoToHost(errno);
    if (rc != 0) {
        close(fd);
        return rc;
    }
    return addFile(fd, write, fsOpenMode, phFile);
}

// ---------------------------------------------------------------- device parameters

struct Geometry {
    DEVICEPARAMS params{};
    bool ok = false;
};

// The parameters of a volume, taken from its own boot sector; read through an open handle's
// disk where one is given (a device that udisks2 opened for it is open to it alone).
Geometry volumeGeometry(const DriveMapEntry& e, VirtualDisk* pOpen = nullptr) {
    Geometry g;
    if (e.kind != DriveMapEntry::Volume) return g;
    BYTE sector[512] = {};
    ssize_t n = -1;
    if (pOpen || e.disk) {
        n = e.length >= 512 ? (pOpen ? pOpen : e.disk.get())->read(sector, sizeof sector, e.offset) : -1;
    } else {
        int fd = e.blockDevice ? openBlockDevice(e.path, O_RDONLY | O_CLOEXEC) : open(e.path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return g;
        n = e.length >= 512 ? pread(fd, sector, sizeof sector, (off_t)e.offset) : -1;
        close(fd);
    }
    if (n != (ssize_t)sizeof sector) return g;
    g.params = HostParamsFromBootSector(sector, e.length, e.removable);
    g.ok = true;
    return g;
}

ULONG getDeviceParams(void* pParm, ULONG cbParm, void* pData, ULONG cbData) {
    if (!pParm || cbParm < sizeof(DEVICEPARAMS_PARM) || !pData || cbData < sizeof(DEVICEPARAMS))
        return HERR_INVALID_PARAMETER;
    auto* parm = static_cast<DEVICEPARAMS_PARM*>(pParm);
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
    if (o->fd < 0) return HERR_WRITE_PROTECT;  // a container: never written, nothing to lock
    if (o->exclusive) {  // udisks2 opened the device exclusively for this handle
        o->locked = true;
        return 0;
    }
    struct stat st;
    if (fstat(o->fd, &st) != 0) return errnoToHost(errno);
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

void unlockVolume(OpenObject* o) {
    if (!o->locked) return;
    if (o->lockFd >= 0) close(o->lockFd);
    else flock(o->fd, LOCK_UN);
    o->lockFd = -1;
    o->locked = false;
}

// Writes the iovecs whole at pos, however few bytes each call of the kernel takes.
ULONG writeVectors(int fd, std::vector<iovec>& vectors, uint64_t pos) {
    size_t first = 0;
    while (first < vectors.size()) {
        const int count = (int)std::min<size_t>(vectors.size() - first, IOV_MAX);
        ssize_t n = pwritev(fd, vectors.data() + first, count, (off_t)pos);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return HERR_WRITE_FAULT;
        pos += (uint64_t)n;
        for (; first < vectors.size() && (size_t)n >= vectors[first].iov_len; ++first) n -= (ssize_t)vectors[first].iov_len;
        if (first < vectors.size()) {
            vectors[first].iov_base = static_cast<char*>(vectors[first].iov_base) + n;
            vectors[first].iov_len -= (size_t)n;
        }
    }
    return 0;
}

// Write-track packets for tracks that follow one another, written with as few calls of the
// kernel as the run allows. Each packet is checked as writeTrack checks it; the packets in front
// of the first refused one are written.
ULONG writeTrackRun(OpenObject* o, const void* pParm, ULONG cbParm, const void* pData, ULONG cbData) {
    if (!o->writable) return HERR_ACCESS_DENIED;
    const ULONG cPackets = cbParm / sizeof(TRACKLAYOUT_VNDL);
    if (!pParm || !pData || cPackets == 0 || cPackets > TRACK_RUN_PACKETS || cbParm % sizeof(TRACKLAYOUT_VNDL) != 0)
        return HERR_INVALID_PARAMETER;
    const DriveMapEntry* e = HostDriveMapEntry(o->letter);
    if (!e) return HERR_INVALID_HANDLE;
    if (!o->fGeometry) {
        Geometry g = volumeGeometry(*e, o->disk.get());
        if (!g.ok) return HERR_NOT_READY;
        o->geometry = g.params;
        o->fGeometry = true;
    }
    const DEVICEPARAMS& params = o->geometry;
    std::vector<iovec> vectors;
    vectors.reserve(cPackets);
    uint64_t first = 0, next = 0;
    ULONG rc = 0;
    for (ULONG i = 0; i < cPackets && rc == 0; ++i) {
        TRACKLAYOUT_VNDL t;
        memcpy(&t, static_cast<const BYTE*>(pParm) + (size_t)i * sizeof t, sizeof t);
        uint64_t sector = 0;
        ULONG cSectors = 0;
        if ((rc = HostTrackWriteSectors(t, params, o->length, cbData, &sector, &cSectors)) != 0) break;
        if (i > 0 && sector != next) {
            rc = HERR_INVALID_PARAMETER;
            break;
        }
        const uint64_t bytes = (uint64_t)cSectors * params.usBytesPerSector;
        const uint64_t pos = o->base + sector * params.usBytesPerSector;
        // Sectors that belong to an overlapping partition or to a partition table are not this
        // volume's to write, free as they may look from inside it.
        for (const auto& [start, length] : e->protectedRanges)
            if (pos < start + length && start < pos + bytes) rc = HERR_WRITE_PROTECT;
        if (rc != 0) break;
        if (i == 0) first = sector;
        next = sector + cSectors;
        vectors.push_back(iovec{const_cast<void*>(pData), (size_t)bytes});
    }
    const ULONG rcWrite = vectors.empty() ? 0 : writeVectors(o->fd, vectors, o->base + first * params.usBytesPerSector);
    return rcWrite ? rcWrite : rc;
}

// The track write turned back into volume sectors with the geometry the device parameters
// report; anything outside the volume or not a plain run within one track is refused whole.
ULONG writeTrack(OpenObject* o, const void* pParm, ULONG cbParm, const void* pData, ULONG cbData) {
    if (!o->writable) return HERR_ACCESS_DENIED;
    if (!pParm || cbParm < sizeof(TRACKLAYOUT_VNDL) || !pData) return HERR_INVALID_PARAMETER;
    return writeTrackRun(o, pParm, sizeof(TRACKLAYOUT_VNDL), pData, cbData);
}

}  // namespace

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
        if (!(fsOpenMode & OPEN_FLAGS_DASD)) return HERR_ACCESS_DENIED;
        return openVolume(pszName[0], fsOpenMode, phFile);
    }
    return openFile(pszName, fsOpenFlags, fsOpenMode, phFile);
}

ULONG HostClose(HFILE hFile) {
    std::unique_ptr<OpenObject> o = removeHandle(hFile);
    if (!o) return HERR_INVALID_HANDLE;
    if (o->staged) {
        closeStaged(*o, false);
        return 0;
    }
    ULONG rc = 0;
    unlockVolume(o.get());
    if (o->fd >= 0) {
        if (o->syncOnClose && fdatasync(o->fd) != 0) rc = HERR_WRITE_FAULT;
        if (close(o->fd) != 0 && rc == 0) rc = HERR_WRITE_FAULT;
    }
    return rc;
}

ULONG HostCloseTarget(HFILE hFile, BOOL fKeep) {
    OpenObject* o = lookup(hFile);
    if (!o || !o->staged) return HostClose(hFile);
    std::unique_ptr<OpenObject> owned = removeHandle(hFile);
    return closeStaged(*owned, fKeep != 0);
}

ULONG HostRead(HFILE hFile, void* pBuffer, ULONG cbRead, ULONG* pcbActual) {
    OpenObject* o = lookup(hFile);
    if (pcbActual) *pcbActual = 0;
    if (!o || (o->fd < 0 && !o->disk)) return HERR_INVALID_HANDLE;
    ULONG want = cbRead;
    char* buf = static_cast<char*>(pBuffer);
    if (o->kind == Kind::Volume) {
        // Nothing past the volume's end is read, even where the image goes on.
        uint64_t left = o->position < o->length ? o->length - o->position : 0;
        want = (ULONG)std::min<uint64_t>(want, left);
        const ssize_t n = o->disk->read(buf, want, o->base + o->position);
        if (n < 0) return HERR_READ_FAULT;
        o->position += (uint64_t)n;
        if (pcbActual) *pcbActual = (ULONG)n;
        return 0;
    }
    ULONG done = 0;
    while (done < want) {
        ssize_t n = pread(o->fd, buf + done, want - done, (off_t)(o->base + o->position + done));
        if (n < 0) {
            if (errno == EINTR) continue;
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
        if (n <= 0) {
            const int e = n < 0 ? errno : ENOSPC;  // a write that takes nothing finds no room
            o->position += done;
            if (pcbActual) *pcbActual = done;
            o->lastWriteError = errnoToHost(e);
            return errnoToHost(e);
        }
        done += (ULONG)n;
    }
    o->position += done;
    if (pcbActual) *pcbActual = done;
    return 0;
}

ULONG HostSeek(HFILE hFile, uint64_t ullPosition) {
    OpenObject* o = lookup(hFile);
    if (!o || (o->fd < 0 && !o->disk)) return HERR_INVALID_HANDLE;
    if (ullPosition > (uint64_t)INT64_MAX / 2) return HERR_SEEK;
    o->position = ullPosition;
    return 0;
}

void HostPrefetch(HFILE hFile, uint64_t ullPosition, ULONG cb) {
    OpenObject* o = lookup(hFile);
    if (!o || (o->fd < 0 && !o->disk) || (o->kind == Kind::Volume && ullPosition >= o->length)) return;
    if (o->kind == Kind::Volume) cb = (ULONG)std::min<uint64_t>(cb, o->length - ullPosition);
    if (o->fd < 0) return o->disk->prefetch(o->base + ullPosition, cb);  // a container's reader
    posix_fadvise(o->fd, (off_t)(o->base + ullPosition), (off_t)cb, POSIX_FADV_WILLNEED);
}

ULONG HostSetFileSize(HFILE hFile, uint64_t cbFile) {
    OpenObject* o = lookup(hFile);
    if (!o || o->fd < 0) return HERR_INVALID_HANDLE;
    if (o->kind != Kind::File || !o->writable) return HERR_ACCESS_DENIED;
    if (cbFile > (uint64_t)INT64_MAX / 2) return HERR_INVALID_PARAMETER;
    while (ftruncate(o->fd, (off_t)cbFile) != 0)
        if (errno != EINTR) return errnoToHost(errno);
    o->lastWriteError = 0;  // cut back to what the caller knows is whole
    return 0;
}

ULONG HostDiskControl(HFILE hFile, ULONG ulCategory, ULONG ulFunction, void* pParm, ULONG cbParm, void* pData,
                      ULONG cbData) {
    if (ulCategory == IOCTL_DISK && ulFunction == DSK_GETDEVICEPARAMS) return getDeviceParams(pParm, cbParm, pData, cbData);
    OpenObject* o = lookup(hFile);
    if (!o) return HERR_INVALID_HANDLE;
    if (ulCategory == IOCTL_CDROMDISK2 && ulFunction == CDROMDISK2_DRIVELETTERS && o->kind == Kind::CdRom)
        return cdromLetters(pData, cbData);
    if (ulCategory != IOCTL_DISK || o->kind != Kind::Volume) return HERR_INVALID_CATEGORY;
    switch (ulFunction) {
    case DSK_LOCKDRIVE: return lockVolume(o);
    case DSK_UNLOCKDRIVE: unlockVolume(o); return 0;
    case DSK_BEGINFORMAT: case DSK_REDETERMINEMEDIA: return 0;
    case DSK_WRITETRACK: return writeTrack(o, pParm, cbParm, pData, cbData);
    case DSK_WRITETRACKRUN: return writeTrackRun(o, pParm, cbParm, pData, cbData);
    default: return HERR_INVALID_PARAMETER;
    }
}
