/*
 * Picks a drive's operations table by its type bits, the first match winning in the order HPFS,
 * FAT, exFAT, and sends the driver the two requests that precede a rewrite.
 */
#include "engines/engines.h"

#include <cstring>

const FILESYSTEM_OPS* fnDriveOps(const DRIVERECORD* pDrive) {
    if (!pDrive) return nullptr;
    if (pDrive->fType & DRIVE_HPFS) return &g_HPFSOps;
    if (pDrive->fType & DRIVE_FAT) return &g_FATOps;
    if (pDrive->fType & DRIVE_EXFAT) return &g_ExFATOps;
    return nullptr;
}

void fnAnnounceRewrite(HFILE hDrive, const FILESYSTEM_OPS* pOps) {
    char achFileSystem[10];
    // The name goes without its terminating zero, as its length is passed along.
    const ULONG cbName = (ULONG)strlen(pOps->pszName);
    memcpy(achFileSystem, pOps->pszName, cbName);
    BYTE bData = 0;
    HostDiskControl(hDrive, IOCTL_DISK, DSK_BEGINFORMAT, achFileSystem, cbName, &bData, 1);
    BYTE bParm = 0;
    bData = 0;
    HostDiskControl(hDrive, IOCTL_DISK, DSK_REDETERMINEMEDIA, &bParm, 1, &bData, 1);
}
