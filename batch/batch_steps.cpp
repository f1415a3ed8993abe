#include <cstring>
#include <string>

#include "batch/batch.h"
#include "core/engines.h"

void fnShowFileStatus(PCMNDATA pCMNData, const char* pszWhat) {
    char szName[1024];
    if (HostVolumeNameToHost(pCMNData->pFileRecord->szFileName, szName, sizeof szName) != 0) strcpy(szName, "?");
    HostSetControlText(pCMNData->hwndDLG, ID_STATUS_LINE, (std::string(pszWhat) + szName).c_str());
}

void fnPostFileProgress(PCMNDATA pCMNData, ULONG cDone) {
    const ULONG ulPercent = fnPercent(cDone, pCMNData->ulNumFilesSelected);
    // A full queue is retried, as every notification is; a stop gives up on it.
    while (!HostPostMsg(pCMNData->hwndDLG, UM_PROGRESS, ulPercent, 0) && !fnStopRequested(pCMNData)) HostSleep(250);
}

int32 fnLoadBatchFAT(PCMNDATA pCMNData, bool fCloseOnFailure) {
    PDRIVERECORD pDrive = pCMNData->pDriveRecord;
    PRECOVER_DATA pRecover = pCMNData->pRecoverData;
    if (!(pDrive->fType & DRIVE_FAT)) return RC_OK;
    const int32 rc = fnInitFATInfo(pRecover);
    if (rc != RC_OK) {
        if (fCloseOnFailure) {
            HostClose(pRecover->hDrive);
            pRecover->hDrive = 0;
        }
        return rc;
    }
    if (pDrive->fType & DRIVE_REMOVABLE) pDrive->usSectorsPerCluster = pRecover->FATBoot.BPB.bSectorsPerCluster;
    return RC_OK;
}
