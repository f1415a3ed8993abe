#include <cstring>
#include <string>

#include "batch/batch.h"
#include "core/filesystem_ops.h"
#include "core/host_name.h"

void fnShowFileStatus(PCMNDATA pCMNData, const char* pszWhat) {
    const std::string name = fnHostName(pCMNData->pFileRecord->szFileName);
    HostSetControlText(pCMNData->hwndDLG, ID_STATUS_LINE, (std::string(pszWhat) + name).c_str());
}

void fnPostFileProgress(PCMNDATA pCMNData, ULONG cDone) {
    const ULONG ulPercent = fnPercent(cDone, pCMNData->ulNumFilesSelected);
    // A full queue is retried, as every notification is; a stop gives up on it.
    while (!HostPostMsg(pCMNData->hwndDLG, UM_PROGRESS, ulPercent, 0) && !fnStopRequested(pCMNData)) HostSleep(250);
}

int32 fnLoadBatchAllocation(PCMNDATA pCMNData, const FILESYSTEM_OPS* pOps, bool fCloseOnFailure) {
    PRECOVER_DATA pRecover = pCMNData->pRecoverData;
    const int32 rc = fnLoadAllocation(pOps, pCMNData);
    if (rc != RC_OK && fCloseOnFailure) {
        HostClose(pRecover->hDrive);
        pRecover->hDrive = 0;
    }
    return rc;
}
