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
    if (rc == 0 && cbWritten != cb) rc = HERR_WRITE_FAULT;
    if (rc != 0 && pRecoverData->ulWriteError == 0) pRecoverData->ulWriteError = rc;
    return rc == 0;
}

// A run: clusters that follow one another on the volume and in the copy.
struct ClusterRun {
    ULONG kFirst, cClusters;
    ULONG kNext;  // the copy's cluster after the run; 0: none
};

// The run that starts the rest of the copy at cluster k: k, then each next free cluster while it
// is the very next one, up to cMax clusters or cbWanted bytes.
ClusterRun fnClusterRun(PCMNDATA pCMNData, ULONG k, ULONG cMax, ULONG cbCluster, ULONG cbWanted) {
    const FATINFO* pFATInfo = &pCMNData->pRecoverData->FATInfo;
    ClusterRun run{k, 1, 0};
    for (;;) {
        run.kNext = fnNextFreeCluster(pFATInfo, k + run.cClusters, pCMNData);
        const bool fFull = run.cClusters == cMax || (uint64_t)run.cClusters * cbCluster >= cbWanted;
        if (fFull || run.kNext != k + run.cClusters) return run;
        ++run.cClusters;
    }
}

// The largest run read and written with one request.
enum : ULONG { RUN_BYTES = 1024 * 1024, PAGE_BYTES = 4096 };

// Copies the file into the target from cluster k on, a run at a time, each run read and written
// with one request. A run that cannot be read whole is taken again a cluster at a time, so that
// the copy ends exactly where a cluster cannot be read, as it would cluster by cluster.
void fnCopyToTarget(PCMNDATA pCMNData, ULONG k, ULONG R, uint64_t ullDataStart) {
    PRECOVER_DATA pRecoverData = pCMNData->pRecoverData;
    // Runs only where the copy's clusters are the volume's: with another cluster size from the
    // drive, each read keeps to its own cluster.
    const bool fRuns = R == fnFATBytesPerCluster(pRecoverData->FATBoot.BPB);
    const ULONG L0 = pRecoverData->ulBytesToRecover;
    // No more clusters a run than the file has: most files are small.
    const ULONG cMax = fRuns ? std::max<ULONG>(1, (std::min<ULONG>(RUN_BYTES, L0) + R - 1) / R) : 1;
    const size_t cbBuffer = ((size_t)cMax * R + PAGE_BYTES - 1) / PAGE_BYTES * PAGE_BYTES;
    BYTE* pBuffer = (BYTE*)std::aligned_alloc(PAGE_BYTES, cbBuffer);
    if (!pBuffer) return;
    ULONG L = L0, ulShown = PROGRESS_NONE_SHOWN;
    BOOL fOK = TRUE;
    while (L > 0 && k != 0 && fOK && !fnStopRequested(pCMNData)) {
        const ClusterRun run = fnClusterRun(pCMNData, k, cMax, R, L);
        const ULONG cb = (ULONG)std::min<uint64_t>((uint64_t)run.cClusters * R, L);
        ULONG cbRead = 0;
        if (run.cClusters > 1 && fnReadClusterBytes(pRecoverData, ullDataStart, k, pBuffer, cb, &cbRead)) {
            fOK = fnWriteTarget(pRecoverData, pBuffer, cb);
            L -= cb;
        } else {
            for (ULONG i = 0; i < run.cClusters && L > 0 && fOK; ++i) {
                fOK = fnReadClusterBytes(pRecoverData, ullDataStart, k + i, pBuffer, std::min(R, L), &cbRead);
                L -= cbRead;
                fOK = fnWriteTarget(pRecoverData, pBuffer, cbRead) && fOK;
            }
        }
        k = run.kNext;
        if (pCMNData->ulNumFilesSelected < 2)
            fnPostProgressChange(pCMNData->hwndDLG,
                                 fnPercent(pRecoverData->ulBytesRecovered, pRecoverData->ulBytesToRecover), &ulShown);
    }
    std::free(pBuffer);
}

}  // namespace

int32 fnRecoverFATFile(PCMNDATA pCMNData) {
    PRECOVER_DATA pRecoverData = pCMNData->pRecoverData;
    const FATDIRENT& entry = pCMNData->pFileRecord->FCB.DirEntry;
    const FATINFO* pFATInfo = &pRecoverData->FATInfo;
    const BOOL fRecover = (pCMNData->fWorkAction & (WORK_RECOVER | WORK_RECOVER_MULT)) != 0;

    pRecoverData->ulBytesRecovered = 0;
    pRecoverData->ulWriteError = 0;
    if (fRecover || pRecoverData->ulBytesToRecover > entry.ulSize) pRecoverData->ulBytesToRecover = entry.ulSize;
    // The view buffer holds 4096 bytes, whatever a caller asks for.
    if (!fRecover) pRecoverData->ulBytesToRecover = std::min<ULONG>(pRecoverData->ulBytesToRecover, VIEW_BUFFER_SIZE);
    ULONG L = pRecoverData->ulBytesToRecover;
    ULONG k = fnFATStartCluster(pFATInfo, &entry);
    if (L == 0 || !fnIsDataCluster(pFATInfo, k)) return RC_OK;

    const ULONG R = fnFATDriveClusterBytes(pCMNData->pDriveRecord, pRecoverData->FATBoot.BPB);
    const uint64_t ullDataStart = fnFATDataStart(pRecoverData->FATBoot.BPB);
    if (fRecover) {
        fnCopyToTarget(pCMNData, k, R, ullDataStart);
        return RC_OK;
    }
    // The view: a cluster at a time into the view buffer.
    ULONG ulShown = PROGRESS_NONE_SHOWN;
    BOOL fOK;
    do {
        ULONG cbRead = 0;
        fOK = fnReadClusterBytes(pRecoverData, ullDataStart, k, pRecoverData->pViewBuffer + pRecoverData->ulBytesRecovered,
                                 std::min(R, L), &cbRead);
        L -= cbRead;
        pRecoverData->ulBytesRecovered += cbRead;
        k = fnNextFreeCluster(pFATInfo, k + 1, pCMNData);
        if (k == 0) L = 0;
        if (pCMNData->ulNumFilesSelected < 2)
            fnPostProgressChange(pCMNData->hwndDLG,
                                 fnPercent(pRecoverData->ulBytesRecovered, pRecoverData->ulBytesToRecover), &ulShown);
    } while (L > 0 && fOK && !fnStopRequested(pCMNData));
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
