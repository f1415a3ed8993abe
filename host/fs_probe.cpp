// File-system probing: the file system of a drive or directory, the drives there are, and the
// CD-ROM device's drive letters.
#include <linux/magic.h>
#include <sys/statfs.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/host_disk.h"
#include "host/drive_map.h"
#include "host/handles.h"

namespace devices {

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

}  // namespace devices

using namespace devices;

ULONG HostQueryFileSystem(const char* pszDrive, ULONG* pfAttach, char* pszName, ULONG cbName) {
    if (!pszDrive || !pszName || cbName == 0) return HERR_INVALID_PARAMETER;
    const DriveMapEntry* e = HostDriveMapEntry(pszDrive[0]);
    if (!e) return HERR_PATH_NOT_FOUND;
    ULONG attach = FSAT_LOCAL;
    std::string name = e->kind == DriveMapEntry::Volume ? (e->fileSystem.empty() ? "UNKNOWN" : e->fileSystem)
                                                        : fileSystemOfDirectory(e->path, &attach);
    if (name.empty()) return HERR_NOT_READY;
    if (pfAttach) *pfAttach = attach;
    snprintf(pszName, cbName, "%s", name.c_str());
    return 0;
}

ULONG HostQueryDrives(ULONG* pulCurrent, ULONG* pulMap) {
    ULONG map = 0;
    for (const DriveMapEntry& e : HostDriveMap()) map |= 1u << (e.letter - 'A');
    if (pulMap) *pulMap = map;
    if (pulCurrent) *pulCurrent = (map & (1u << 2)) ? 3 : 0;
    return 0;
}

