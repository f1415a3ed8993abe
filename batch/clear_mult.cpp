#include <cstring>
#include <string>

#include "batch/batch.h"
#include "core/engines.h"
#include "list/cnr.h"

namespace {

// Tells the driver of a locked drive that its medium is about to be rewritten.
void fnAnnounceFormat(PCMNDATA pCMNData) {
    const HFILE hDrive = pCMNData->pRecoverData->hDrive;
    const bool fHPFS = (pCMNData->pDriveRecord->fType & DRIVE_HPFS) != 0;
    char achFileSystem[10];
    memcpy(achFileSystem, fHPFS ? "HPFS" : "FAT", fHPFS ? 4 : 3);
    BYTE bData = 0;
    HostDiskControl(hDrive, IOCTL_DISK, DSK_BEGINFORMAT, achFileSystem, fHPFS ? 4 : 3, &bData, 1);
    BYTE bParm = 0;
    bData = 0;
    HostDiskControl(hDrive, IOCTL_DISK, DSK_REDETERMINEMEDIA, &bParm, 1, &bData, 1);
}

int32 fnClearOne(PCMNDATA pCMNData) {
    const BYTE fType = pCMNData->pDriveRecord->fType;
    if (fType & DRIVE_FAT) return fnClearFATFile(pCMNData, TRUE);
    if (fType & DRIVE_HPFS) return fnClearHPFSFile(pCMNData);
    return RC_OPEN_DRIVE;
}

}  // namespace

int32 fnClearMult(PCMNDATA pCMNData) {
    PRECOVER_DATA pRecover = pCMNData->pRecoverData;
    PDRIVERECORD pDrive = pCMNData->pDriveRecord;
    // A drive locked by the caller stays the caller's: it unlocks and closes it.
    const bool fOwnHandle = pRecover->fOpenDrive != 0;

    if (fOwnHandle) {
        if (HostOpen(pDrive->szDriveMode, OPEN_IF_EXISTS,
                     OPEN_MODE_DRIVE_WRITE, &pRecover->hDrive) != 0) {
            pRecover->hDrive = 0;
            return RC_OPEN_DRIVE;
        }
    } else {
        fnAnnounceFormat(pCMNData);
    }
    const bool fFAT = (pDrive->fType & DRIVE_FAT) != 0;
    if (const int32 rc = fnLoadBatchFAT(pCMNData, fOwnHandle)) return rc;

    // A stop ends the batch before its next file. A file whose clearing the stop cut short is
    // not marked Clear: not all of it was overwritten.
    ULONG cDone = 0;
    for (PCNRRECORD pRow = fnCnrFirstSelected(pCMNData->hwndCnr); pRow && !fnStopRequested(pCMNData);) {
        pCMNData->pFileRecord = pRow->pFileRecord;
        fnShowFileStatus(pCMNData, "Clearing file ");
        const int32 rc = fnClearOne(pCMNData);
        if (rc != RC_OK) fnCnrSetStatus(pCMNData->hwndCnr, pRow, pCMNData->hErrorIcon);
        else if (!fnStopRequested(pCMNData)) fnCnrSetStatus(pCMNData->hwndCnr, pRow, pCMNData->hClearIcon);
        pRow = fnCnrNextSelected(pCMNData->hwndCnr, pRow);
        fnPostFileProgress(pCMNData, ++cDone);
    }

    if (fFAT) fnFreeFATInfo(pRecover);
    if (fOwnHandle) {
        HostClose(pRecover->hDrive);
        pRecover->hDrive = 0;
    }
    return RC_OK;
}
