#include <cstring>
#include <string>

#include "batch/batch.h"
#include "engines/engines.h"
#include "list/cnr.h"

int32 fnClearMult(PCMNDATA pCMNData) {
    PRECOVER_DATA pRecover = pCMNData->pRecoverData;
    PDRIVERECORD pDrive = pCMNData->pDriveRecord;
    const FILESYSTEM_OPS* pOps = fnDriveOps(pDrive);
    if (!pOps) return RC_OPEN_DRIVE;
    // A drive locked by the caller stays the caller's: it unlocks and closes it.
    const bool fOwnHandle = pRecover->fOpenDrive != 0;

    if (fOwnHandle) {
        if (HostOpen(pDrive->szDriveMode, OPEN_IF_EXISTS,
                     OPEN_MODE_DRIVE_WRITE, &pRecover->hDrive) != 0) {
            pRecover->hDrive = 0;
            return RC_OPEN_DRIVE;
        }
    } else {
        fnAnnounceRewrite(pRecover->hDrive, pOps);
    }
    if (const int32 rc = fnLoadBatchAllocation(pCMNData, pOps, fOwnHandle)) return rc;

    // A stop ends the batch before its next file. A file whose clearing the stop cut short is
    // not marked Clear: not all of it was overwritten.
    ULONG cDone = 0, ulShown = PROGRESS_NONE_SHOWN;
    for (PCNRRECORD pRow : fnCnrSelectedRecords(pCMNData->hwndCnr)) {
        if (fnStopRequested(pCMNData)) break;
        pCMNData->pFileRecord = pRow->pFileRecord;
        fnShowFileStatus(pCMNData, "Clearing file ");
        const int32 rc = pOps->pfnClear(pCMNData);
        if (rc != RC_OK) fnCnrSetStatus(pCMNData, pRow, OUTCOME_ERROR);
        else if (!fnStopRequested(pCMNData)) fnCnrSetStatus(pCMNData, pRow, OUTCOME_CLEAR);
        fnPostFileProgress(pCMNData, ++cDone, &ulShown);
    }

    fnFreeAllocation(pOps, pCMNData);
    if (fOwnHandle) {
        HostClose(pRecover->hDrive);
        pRecover->hDrive = 0;
    }
    return RC_OK;
}
