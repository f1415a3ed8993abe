// The drive list: one record per drive letter present at start-up, classified and measured.
#include <cstdlib>
#include <cstring>

#include "core/drive_list.h"

namespace {

// Builds a linked list of drive records in ascending letter order, hung on the anchor in the
// shared CMNDATA, and locks or unlocks a single drive for writing. For each letter in the host's
// drive map, the device parameters are read and copied first, because the FAT width calculation
// uses the sector total; the file system name then decides the type flags. CD-ROM marking walks
// the finished list, so it comes last. Locking is separate from the list and works on a path and a
// handle.
void copyGeometry(PDRIVERECORD d, const DEVICEPARAMS& p) {
    d->ulSectors = fnBPBTotalSectors(p.cSectors, p.cLargeSectors);
    d->usBytesPerSector = p.usBytesPerSector;
    d->usSectorsPerTrack = p.usSectorsPerTrack;
    d->usHeads = p.cHeads;
    d->ulHiddenSectors = p.cHiddenSectors;
}

// Needs copyGeometry to have run on the record, since the entry width is worked out from
// d->ulSectors. FAT32 is taken from the file system name and skips that calculation.
void copyFATGeometry(PDRIVERECORD d, const DEVICEPARAMS& p, bool fFAT32) {
    d->usRootEntries = p.cRootEntries;
    d->usSectorsPerFAT = p.usSectorsPerFAT;
    d->usSectorsPerCluster = p.bSectorsPerCluster;
    d->fFAT_Size = fFAT32 ? (USHORT)FAT_32BIT
                          : fnFATEntryWidth(d->ulSectors, p.usBytesPerSector, p.bSectorsPerCluster,
                                            p.usReservedSectors, p.cFATs, p.cRootEntries, p.usSectorsPerFAT);
}

bool isFATName(const char* name) { return strcmp(name, "FAT") == 0 || strcmp(name, "FAT32") == 0; }

BYTE classifyFixed(PDRIVERECORD d, const DEVICEPARAMS& p) {
    ULONG attach = 0;
    char name[100] = {};
    if (HostQueryFileSystem(d->szDriveMode, &attach, name, sizeof name) != 0) return DRIVE_UNSUPPORTED;
    if (isFATName(name)) {
        copyFATGeometry(d, p, strcmp(name, "FAT32") == 0);
        return DRIVE_FAT;
    }
    if (strcmp(name, "HPFS") == 0) return DRIVE_HPFS;
    if (strcmp(name, "exFAT") == 0) return DRIVE_EXFAT;
    return DRIVE_UNSUPPORTED;
}

BYTE classifyRemovable(PDRIVERECORD d, const DEVICEPARAMS& p) {
    ULONG attach = 0;
    char name[100] = {};
    ULONG rc = HostQueryFileSystem(d->szDriveMode, &attach, name, sizeof name);
    // With no file system to ask, the device parameters decide: more than 80 cylinders or 4
    // sectors per cluster is rejected, anything else is listed as removable FAT. The FAT fields
    // then stay zero from the calloc.
    if (rc == HERR_NOT_READY) {
        if (p.cCylinders > 80 || p.bSectorsPerCluster == 4) return DRIVE_UNSUPPORTED;
        return DRIVE_FAT | DRIVE_REMOVABLE;
    }
    if (rc != 0) return DRIVE_UNSUPPORTED;
    if (attach == FSAT_REMOTE) return DRIVE_REMOTE;
    if (attach == FSAT_LOCAL && isFATName(name)) {
        copyFATGeometry(d, p, strcmp(name, "FAT32") == 0);
        return DRIVE_FAT | DRIVE_REMOVABLE;
    }
    if (attach == FSAT_LOCAL && strcmp(name, "exFAT") == 0) return DRIVE_EXFAT | DRIVE_REMOVABLE;
    return DRIVE_UNSUPPORTED;
}

PDRIVERECORD findDrive(PCMNDATA pCMNData, int32 iIndex) {
    for (PDRIVERECORD d = pCMNData->pDriveRecordAnchor; d; d = d->pNext)
        if (d->iDriveIndex == iIndex) return d;
    return nullptr;
}

void markCDROMDrives(PCMNDATA pCMNData) {
    HFILE hCD = 0;
    if (HostOpen(CDROM_DEVICE_NAME, OPEN_IF_EXISTS, OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE, &hCD) != 0) return;
    CDROMDRIVELETTERS letters{};
    if (HostDiskControl(hCD, IOCTL_CDROMDISK2, CDROMDISK2_DRIVELETTERS, nullptr, 0, &letters, sizeof letters) == 0) {
        // Signed countdown over the range: first drive 3 with 2 drives visits 4, then 3, and a
        // count of 0 visits none. The flag is added to those already set, and an index without a
        // record is skipped.
        for (int i = letters.usFirstDrive + letters.cDrives - 1; i >= (int)letters.usFirstDrive; --i)
            if (PDRIVERECORD d = findDrive(pCMNData, i)) d->fType |= DRIVE_CDROM;
    }
    HostClose(hCD);
}

}  // namespace

void fnBuildDriveList(PCMNDATA pCMNData) {
    ULONG ulCurrent = 0, ulMap = 0;
    HostQueryDrives(&ulCurrent, &ulMap);
    PDRIVERECORD pLast = nullptr;
    for (int32 i = 0; i < 26; ++i) {
        if (!(ulMap & (1u << i))) continue;
        auto* d = static_cast<PDRIVERECORD>(calloc(1, sizeof(DRIVERECORD)));
        // Out of memory ends the list early; the records already linked stay usable and are still
        // checked for CD-ROM.
        if (!d) break;
        d->szDriveMode[0] = (char)('A' + i);
        d->szDriveMode[1] = ':';
        d->iDriveIndex = i;
        // The current drive counts from 1 while i counts from 0: for C:, i is 2, the map bit is 4
        // and ulCurrent is 3.
        if ((ULONG)i + 1 == ulCurrent) d->fType |= DRIVE_CURRENT;

        DEVICEPARAMS_PARM parm{0, (BYTE)i};
        DEVICEPARAMS params{};
        ULONG rc = HostDiskControl((HFILE)-1, IOCTL_DISK, DSK_GETDEVICEPARAMS, &parm, sizeof parm, &params, sizeof params);
        // Clears whatever a failed request left behind, so that the geometry is computed from
        // zeros.
        if (rc != 0) params = DEVICEPARAMS{};
        copyGeometry(d, params);
        if (rc != 0) d->fType |= DRIVE_UNSUPPORTED;
        else if (params.bDeviceType == DEVTYPE_FIXED) d->fType |= classifyFixed(d, params);
        else d->fType |= classifyRemovable(d, params);

        if (pLast) pLast->pNext = d;
        else pCMNData->pDriveRecordAnchor = d;
        pLast = d;
    }
    markCDROMDrives(pCMNData);
}

// On success the caller owns the handle and gives it back through fnUnLockDrive. On failure
// *phDrive is left untouched and nothing stays open.
ULONG fnLockDrive(const char* pszDrive, HFILE* phDrive) {
    HFILE h = 0;
    ULONG rc = HostOpen(pszDrive, OPEN_IF_EXISTS,
                        OPEN_MODE_DRIVE_WRITE, &h);
    if (rc != 0) return rc;
    BYTE parm = 0, data = 0;
    rc = HostDiskControl(h, IOCTL_DISK, DSK_LOCKDRIVE, &parm, 1, &data, 1);
    if (rc != 0) {
        HostClose(h);
        return rc;
    }
    *phDrive = h;
    return 0;
}

// Unlocks while the handle is still open, then closes it whatever the unlock returned; the handle
// must not be used afterwards.
void fnUnLockDrive(HFILE hDrive) {
    BYTE parm = 0, data = 0;
    HostDiskControl(hDrive, IOCTL_DISK, DSK_UNLOCKDRIVE, &parm, 1, &data, 1);
    HostClose(hDrive);
}
