// File-system probing: the file system of a drive or directory, the drives there are, and the
// CD-ROM device's drive letters.
#include <linux/magic.h>
#include <sys/statfs.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

#include <vector>

#include "core/host_disk.h"
#include "formats/exfat.h"
#include "host/drive_map.h"
#include "host/handles.h"

namespace devices {

namespace {

// The boot region from sector `first` of cbSector bytes reads and its checksum holds.
bool goodExFATRegion(int fd, uint64_t offset, uint64_t length, uint64_t first, ULONG cbSector) {
    const uint64_t cb = (uint64_t)cbSector * EXFAT_BOOT_REGION_SECTORS, at = first * cbSector;
    // A region reaching past the volume is refused before anything is allocated or read, so bytes
    // of a neighbouring volume never count as a boot region.
    if (at + cb > length) return false;
    std::vector<BYTE> region(cb);
    // A short read counts as a failure, just like a bad checksum.
    return pread(fd, region.data(), cb, (off_t)(offset + at)) == (ssize_t)cb && fnIsGoodExFATBootRegion(region.data(), cbSector);
}

}  // namespace

// Prefers the main region and falls back to the backup only when the main one is unreadable,
// unrecognised or fails its checksum. The answer is None when neither holds, and also when the
// volume is too short for them.
ExFATBoot exfatBootRegion(int fd, uint64_t offset, uint64_t length) {
    EXFAT_BOOT_SECTOR bs;
    // The sector size is taken from the boot sector only after it has been recognised as exFAT;
    // the checksum over the whole region then decides.
    if (length >= sizeof bs && pread(fd, &bs, sizeof bs, (off_t)offset) == (ssize_t)sizeof bs && fnIsExFATBootSector(bs) &&
        goodExFATRegion(fd, offset, length, 0, 1u << bs.bBytesPerSectorShift))
        return ExFATBoot::Main;
    // The main boot sector may be the damaged part: its sector size is tried for each the format allows.
    for (ULONG shift = EXFAT_MIN_SECTOR_SHIFT; shift <= EXFAT_MAX_SECTOR_SHIFT; ++shift)
        if (goodExFATRegion(fd, offset, length, EXFAT_BACKUP_BOOT_SECTOR, 1u << shift)) return ExFATBoot::Backup;
    return ExFATBoot::None;
}

// An empty result means that statfs failed, whereas "UNKNOWN" means a file system that is present
// but not listed here. pAttach is set in every case, and becomes FSAT_REMOTE only for the network
// and FUSE types.
std::string fileSystemOfDirectory(const std::string& path, ULONG* pAttach) {
    struct statfs s;
    *pAttach = FSAT_LOCAL;
    if (statfs(path.c_str(), &s) != 0) return "";
    // f_type is signed; the cast lets values with the top bit set, such as 0xFF534D42, match their
    // case labels where the type is 32 bits wide.
    switch ((unsigned long)s.f_type) {
    case EXT4_SUPER_MAGIC: return "ext4";
    case BTRFS_SUPER_MAGIC: return "btrfs";
    case XFS_SUPER_MAGIC: return "xfs";
    case TMPFS_MAGIC: return "tmpfs";
    case OVERLAYFS_SUPER_MAGIC: return "overlay";
    case MSDOS_SUPER_MAGIC: return "vfat";
    case 0x2011BAB0: return "exfat";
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
    // The buffer must hold the whole structure, and it is written only on success.
    if (!pData || cbData < sizeof(CDROMDRIVELETTERS)) return HERR_INVALID_PARAMETER;
    CDROMDRIVELETTERS letters{0, 0};
    for (const DriveMapEntry& e : HostDriveMap()) {
        ULONG attach;
        bool cd = e.kind == DriveMapEntry::Directory &&
                  (fileSystemOfDirectory(e.path, &attach) == "CDFS" || fileSystemOfDirectory(e.path, &attach) == "UDF");
        // The first match starts the run, and a later one must carry the very next letter. With CD
        // directories at D, E and G, D gives first drive 3 and count 1, E matches 3 + 1, and G (6)
        // differs from 3 + 2, so the result is 3 and 2.
        if (cd && (letters.cDrives == 0 || letters.usFirstDrive + letters.cDrives == e.letter - 'A')) {
            if (letters.cDrives == 0) letters.usFirstDrive = (USHORT)(e.letter - 'A');
            ++letters.cDrives;
        } else if (letters.cDrives) {
            // Once a run has begun, the first entry that does not extend it ends the search, so
            // the result depends on the order of the map.
            break;
        }
    }
    if (letters.cDrives == 0) return HERR_FILE_NOT_FOUND;
    memcpy(pData, &letters, sizeof letters);
    return 0;
}

}  // namespace devices

using namespace devices;

// Only the first character of pszDrive selects the drive. pfAttach may be null; pszName may not.
ULONG HostQueryFileSystem(const char* pszDrive, ULONG* pfAttach, char* pszName, ULONG cbName) {
    if (!pszDrive || !pszName || cbName == 0) return HERR_INVALID_PARAMETER;
    const DriveMapEntry* e = HostDriveMapEntry(pszDrive[0]);
    if (!e) return HERR_PATH_NOT_FOUND;
    ULONG attach = FSAT_LOCAL;
    // A volume's name comes from the map without touching the medium, and an empty one becomes
    // "UNKNOWN". HERR_NOT_READY below is therefore left for directories whose statfs failed.
    std::string name = e->kind == DriveMapEntry::Volume ? (e->fileSystem.empty() ? "UNKNOWN" : e->fileSystem)
                                                        : fileSystemOfDirectory(e->path, &attach);
    if (name.empty()) return HERR_NOT_READY;
    if (pfAttach) *pfAttach = attach;
    // A name longer than the buffer is cut, but still terminated.
    snprintf(pszName, cbName, "%s", name.c_str());
    return 0;
}

ULONG HostQueryDrives(ULONG* pulCurrent, ULONG* pulMap) {
    ULONG map = 0;
    // Bit 0 is A, so a map holding C and D gives 4 + 8 = 12.
    for (const DriveMapEntry& e : HostDriveMap()) map |= 1u << (e.letter - 'A');
    if (pulMap) *pulMap = map;
    // Drive numbers count from 1 here, unlike the bits: C is bit 2 but number 3. Without a C drive
    // the current drive is reported as 0.
    if (pulCurrent) *pulCurrent = (map & (1u << 2)) ? 3 : 0;
    return 0;
}

