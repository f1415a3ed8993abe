// The FAT engine's table of operations.
#include "fat/fat_engine.h"

namespace {

// Loads the FAT copy. The medium in a removable drive may differ from the one seen at
// start-up: its cluster size is the boot sector's.
VRESULT fnLoadFATOps(PCMNDATA p) {
    VRESULT rc = fnInitFATInfo(p->pRecoverData);
    if (rc == RC_OK && (p->pDriveRecord->fType & DRIVE_REMOVABLE))
        p->pDriveRecord->usSectorsPerCluster = p->pRecoverData->FATBoot.BPB.bSectorsPerCluster;
    return rc;
}

void fnFreeFATOps(PCMNDATA p) { fnFreeFATInfo(p->pRecoverData); }

VRESULT fnClearWholeFATFile(PCMNDATA p) { return fnClearFATFile(p, TRUE); }

void fnDateFATTarget(PCMNDATA p, HFILE hTarget) {
    if (p->pFileRecord) fnSetFATDateTime(&p->pFileRecord->FCB.DirEntry, hTarget);
}

}  // namespace

const FILESYSTEM_OPS g_FATOps = {
    "FAT", fnQueryFATDrive, nullptr, fnLoadFATOps, fnFreeFATOps, fnRecoverFATFile, fnRecoverRestOfFATFile,
    fnClearWholeFATFile, fnDateFATTarget, fnSearchFAT,
};
