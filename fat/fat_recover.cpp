// Recovery of an erased FAT file: its first cluster, then the free clusters above it in
// ascending order until the size of its entry is reached.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include "fat/fat_engine.h"

namespace {

// Reads cb bytes of cluster k; *pcbRead gets the bytes read. FALSE when the read failed or came
// back short: the copy must end there, or later clusters would land where this one belongs.
BOOL fnReadClusterBytes(PRECOVER_DATA pRecoverData, uint64_t ullDataStart, ULONG k, void* pBuffer, ULONG cb,
                        ULONG* pcbRead) {
    ULONG ulClusterBytes = fnFATBytesPerCluster(pRecoverData->FATBoot.BPB);
    return fnReadAt(pRecoverData->hDrive, fnFATClusterPos(ullDataStart, ulClusterBytes, k), pBuffer, cb, pcbRead) == 0 &&
           *pcbRead == cb;
}

BOOL fnWriteTarget(PRECOVER_DATA pRecoverData, const void* pBuffer, ULONG cb) {
    ULONG cbWritten = 0;
    ULONG rc = HostWrite(pRecoverData->hOutputFile, pBuffer, cb, &cbWritten);
    pRecoverData->ulBytesRecovered += cbWritten;
    return rc == 0 && cbWritten == cb;
}

}  // namespace

int32 fnRecoverFATFile(PCMNDATA pCMNData) {
    PRECOVER_DATA pRecoverData = pCMNData->pRecoverData;
    const FATDIRENT& entry = pCMNData->pFileRecord->FCB.DirEntry;
    const FATINFO* pFATInfo = &pRecoverData->FATInfo;
    const BOOL fRecover = (pCMNData->fWorkAction & (WORK_RECOVER | WORK_RECOVER_MULT)) != 0;

    pRecoverData->ulBytesRecovered = 0;
    if (fRecover || pRecoverData->ulBytesToRecover > entry.ulSize) pRecoverData->ulBytesToRecover = entry.ulSize;
    // The view buffer holds 4096 bytes, whatever a caller asks for.
    if (!fRecover) pRecoverData->ulBytesToRecover = std::min<ULONG>(pRecoverData->ulBytesToRecover, VIEW_BUFFER_SIZE);
    ULONG L = pRecoverData->ulBytesToRecover;
    ULONG k = fnFATStartCluster(pFATInfo, &entry);
    if (L == 0 || !fnIsDataCluster(pFATInfo, k)) return RC_OK;

    const ULONG R = fnFATDriveClusterBytes(pCMNData->pDriveRecord, pRecoverData->FATBoot.BPB);
    const uint64_t ullDataStart = fnFATDataStart(pRecoverData->FATBoot.BPB);
    BYTE* pBuffer = (BYTE*)std::malloc(R);
    if (!pBuffer) return RC_OK;
    ULONG ulShown = PROGRESS_NONE_SHOWN;
    BOOL fOK;
    do {
        ULONG cbRead = 0;
        BYTE* pDest = fRecover ? pBuffer : pRecoverData->pViewBuffer + pRecoverData->ulBytesRecovered;
        fOK = fnReadClusterBytes(pRecoverData, ullDataStart, k, pDest, std::min(R, L), &cbRead);
        L -= cbRead;
        if (fRecover) fOK = fnWriteTarget(pRecoverData, pBuffer, cbRead) && fOK;
        else pRecoverData->ulBytesRecovered += cbRead;
        k = fnNextFreeCluster(pFATInfo, k + 1, pCMNData);
        if (k == 0) L = 0;
        if (pCMNData->ulNumFilesSelected < 2)
            fnPostProgressChange(pCMNData->hwndDLG,
                                 fnPercent(pRecoverData->ulBytesRecovered, pRecoverData->ulBytesToRecover), &ulShown);
    } while (L > 0 && fOK && !fnStopRequested(pCMNData));
    std::free(pBuffer);
    return RC_OK;
}

int32 fnRecoverRestOfFATFile(PCMNDATA pCMNData) {
    PRECOVER_DATA pRecoverData = pCMNData->pRecoverData;
    PPROMPT_DATA pPromptData = pCMNData->pPromptData;
    const FATINFO* pFATInfo = &pRecoverData->FATInfo;
    if (pRecoverData->ulBytesRecovered >= pRecoverData->ulBytesToRecover) return RC_OK;
    ULONG L = pRecoverData->ulBytesToRecover - pRecoverData->ulBytesRecovered;
    ULONG k = pPromptData->ulCurAU;
    if (!pPromptData->pBuffer || pPromptData->ulBufferSize == 0 || !fnIsDataCluster(pFATInfo, k)) return RC_OK;

    ULONG ulShown = PROGRESS_NONE_SHOWN;
    BOOL fOK;
    do {
        ULONG cbRead = 0;
        fOK = fnReadClusterBytes(pRecoverData, pPromptData->ulFATDataStart, k, pPromptData->pBuffer,
                                 std::min(pPromptData->ulBufferSize, L), &cbRead);
        L -= cbRead;
        fOK = fnWriteTarget(pRecoverData, pPromptData->pBuffer, cbRead) && fOK;
        // The dialog's cluster follows every cluster the walk examines.
        ULONG next = 0;
        for (ULONG c = k + 1; c < pFATInfo->ulNumDataClusters && !fnStopRequested(pCMNData); ++c) {
            pPromptData->ulCurAU = c;
            if (fnGetFATEntry(pFATInfo, c) == 0) {
                next = c;
                break;
            }
        }
        k = next;
        if (k == 0) L = 0;
        fnPostProgressChange(pCMNData->hwndDLG, fnPercent(pRecoverData->ulBytesRecovered, pRecoverData->ulBytesToRecover),
                             &ulShown);
    } while (L > 0 && fOK && !fnStopRequested(pCMNData));
    return RC_OK;
}

void fnSetFATDateTime(const FATDIRENT* pDirEntry, HFILE hFile) {
    HOSTPATHINFO info{};
    info.fdateCreation = info.fdateLastAccess = info.fdateLastWrite = pDirEntry->usDateStamp;
    info.ftimeCreation = info.ftimeLastAccess = info.ftimeLastWrite = pDirEntry->usTimeStamp;
    HostSetFileInfo(hFile, &info);
}
