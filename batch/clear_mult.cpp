#include <cstring>
#include <string>

#include "batch/batch.h"
#include "core/shown_text.h"
#include "engines/engines.h"
#include "list/cnr.h"

VRESULT fnClearMult(PCMNDATA pCMNData) {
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
    if (const VRESULT rc = fnLoadBatchAllocation(pCMNData, pOps, fOwnHandle); !rc.ok()) return rc;

    // A stop ends the batch before its next file. A file whose clearing the stop cut short is
    // not marked Clear: not all of it was overwritten.
    BatchNotices notices(pCMNData, kFormClearingFile);
    for (PCNRRECORD pRow : fnCnrSelectedRecords(pCMNData->hwndCnr)) {
        if (fnStopRequested(pCMNData)) break;
        notices.begin(pRow);
        if (fnStopRequested(pCMNData)) break;
        pCMNData->pFileRecord = pRow->pFileRecord;
        const VRESULT rc = pOps->pfnClear(pCMNData);
        notices.finish(pRow, rc != RC_OK                  ? OUTCOME_ERROR
                             : fnStopRequested(pCMNData) ? OUTCOME_NONE
                                                         : OUTCOME_CLEAR);
    }
    notices.end();

    fnFreeAllocation(pOps, pCMNData);
    if (fOwnHandle) {
        HostClose(pRecover->hDrive);
        pRecover->hDrive = 0;
    }
    return RC_OK;
}
