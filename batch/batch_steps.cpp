#include <cstring>
#include <string>

#include "batch/batch.h"
#include "core/filesystem_ops.h"
#include "core/host_name.h"
#include "core/notify.h"

void fnShowFileStatus(PCMNDATA pCMNData, const char* pszWhat) {
    const std::string name = fnHostName(pCMNData->pFileRecord->szFileName);
    fnSetStatusLine(pCMNData->hwndDLG, (std::string(pszWhat) + name).c_str());
}

void fnPostFileProgress(PCMNDATA pCMNData, ULONG cDone, ULONG* pulShown) {
    fnPostProgressChange(pCMNData->hwndDLG, fnPercent(cDone, pCMNData->ulNumFilesSelected), pulShown);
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
