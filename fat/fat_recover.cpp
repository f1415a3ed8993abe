// Recovery and view of an erased FAT file along the walk of its clusters (fnStartFATFileWalk):
// its first cluster, then the free clusters above it in ascending order until its size is reached.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include "fat/fat_engine.h"

namespace {

// Reads cb bytes of cluster k; *pcbRead gets the bytes read. FALSE when the read failed or came
// back short: the copy must end there, or later clusters would land where this one belongs. A
// read that failed sets *pResult, where no failure was before; a short one is the medium's end,
// which leaves the file partial as its condition says.
BOOL fnReadClusterBytes(PRECOVER_DATA pRecoverData, uint64_t ullDataStart, ULONG k, void* pBuffer, ULONG cb,
                        ULONG* pcbRead, VRESULT* pResult) {
    ULONG ulClusterBytes = fnFATBytesPerCluster(pRecoverData->FATBoot.BPB);
    ULONG rc = fnReadAt(pRecoverData->hDrive, fnFATClusterPos(ullDataStart, ulClusterBytes, k), pBuffer, cb, pcbRead);
    if (rc != 0 && pResult->ok()) *pResult = fnHostResult(RESULTKIND::READ, rc);
    return rc == 0 && *pcbRead == cb;
}

// FALSE when the target took less; *pResult gets the failure, where no failure was before.
BOOL fnWriteTarget(PRECOVER_DATA pRecoverData, const void* pBuffer, ULONG cb, VRESULT* pResult) {
    ULONG cbWritten = 0;
    ULONG rc = fnWriteRecovered(pRecoverData, pBuffer, cb, &cbWritten);
    pRecoverData->ulBytesRecovered += cbWritten;
    if (rc == 0 && cbWritten != cb) rc = HERR_WRITE_FAULT;
    if (rc != 0 && pRecoverData->ulWriteError == 0) pRecoverData->ulWriteError = rc;
    if (rc != 0 && pResult->ok()) *pResult = fnHostResult(RESULTKIND::TARGET, rc);
    return rc == 0;
}

// The largest run read and written with one request.
enum : ULONG { RUN_BYTES = 1024 * 1024, PAGE_BYTES = 4096 };

// The next run of the walk: its current cluster and those after it that follow it on the
// volume, up to cMax clusters. The walk stands after the run when it returns.
struct ClusterRun {
    ULONG kFirst, cClusters, cb;
};
ClusterRun fnTakeRun(FATFILEWALK* pWalk, ULONG cMax) {
    ClusterRun run{pWalk->ulCluster, 0, 0};
    do {
        run.cb += fnFATWalkBytes(pWalk);
        ++run.cClusters;
        fnNextFATFileCluster(pWalk);
    } while (run.cClusters < cMax && pWalk->ulCluster == run.kFirst + run.cClusters);
    return run;
}

// Copies the file into the target along the walk, a run at a time, each run read and written
// with one request. A run that cannot be read whole is taken again a cluster at a time, so that
// the copy ends exactly where a cluster cannot be read, as it would cluster by cluster. Returns
// the failure that ended it.
VRESULT fnCopyToTarget(PCMNDATA pCMNData, FATFILEWALK* pWalk, uint64_t ullDataStart) {
    PRECOVER_DATA pRecoverData = pCMNData->pRecoverData;
    const ULONG R = pWalk->cbCluster;
    // Runs only where the copy's clusters are the volume's: with another cluster size from the
    // drive, each read keeps to its own cluster.
    const bool fRuns = R == fnFATBytesPerCluster(pRecoverData->FATBoot.BPB);
    const ULONG L0 = pRecoverData->ulBytesToRecover;
    // No more clusters a run than the file has: most files are small.
    const ULONG cMax = fRuns ? std::max<ULONG>(1, (std::min<ULONG>(RUN_BYTES, L0) + R - 1) / R) : 1;
    const size_t cbBuffer = ((size_t)cMax * R + PAGE_BYTES - 1) / PAGE_BYTES * PAGE_BYTES;
    BYTE* pBuffer = (BYTE*)std::aligned_alloc(PAGE_BYTES, cbBuffer);
    if (!pBuffer) return fnNoMemory();
    ULONG ulShown = PROGRESS_NONE_SHOWN;
    BOOL fOK = TRUE;
    VRESULT result;
    VRESULT retried;  // a run that cannot be read whole fails again cluster by cluster: reported there
    while (pWalk->ulCluster != 0 && fOK && !fnStopRequested(pCMNData)) {
        const ClusterRun run = fnTakeRun(pWalk, cMax);
        ULONG cbRead = 0;
        if (run.cClusters > 1 &&
            fnReadClusterBytes(pRecoverData, ullDataStart, run.kFirst, pBuffer, run.cb, &cbRead, &retried)) {
            fOK = fnWriteTarget(pRecoverData, pBuffer, run.cb, &result);
        } else {
            ULONG cbLeft = run.cb;
            for (ULONG i = 0; i < run.cClusters && fOK; ++i) {
                fOK = fnReadClusterBytes(pRecoverData, ullDataStart, run.kFirst + i, pBuffer, std::min(R, cbLeft), &cbRead,
                                         &result);
                cbLeft -= std::min(R, cbLeft);
                fOK = fnWriteTarget(pRecoverData, pBuffer, cbRead, &result) && fOK;
            }
        }
        if (pCMNData->ulNumFilesSelected < 2)
            fnPostProgressChange(pCMNData->hwndDLG,
                                 fnPercent(pRecoverData->ulBytesRecovered, pRecoverData->ulBytesToRecover), &ulShown);
    }
    std::free(pBuffer);
    return result;
}

}  // namespace

VRESULT fnRecoverFATFile(PCMNDATA pCMNData) {
    PRECOVER_DATA pRecoverData = pCMNData->pRecoverData;
    const FATDIRENT& entry = pCMNData->pFileRecord->FCB.DirEntry;
    const FATINFO* pFATInfo = &pRecoverData->FATInfo;
    const BOOL fRecover = (pCMNData->fWorkAction & (WORK_RECOVER | WORK_RECOVER_MULT)) != 0;
    // Its first cluster is a live file's: nothing of what the walk would read is known to be the file's.
    if (fRecover && fnIsTakenStart(pFATInfo, fnFATStartCluster(pFATInfo, &entry))) return RC_OVERWRITTEN;

    pRecoverData->ulBytesRecovered = 0;
    pRecoverData->ulWriteError = 0;
    if (fRecover || pRecoverData->ulBytesToRecover > entry.ulSize) pRecoverData->ulBytesToRecover = entry.ulSize;
    // The view buffer holds 4096 bytes, whatever a caller asks for.
    if (!fRecover) pRecoverData->ulBytesToRecover = std::min<ULONG>(pRecoverData->ulBytesToRecover, VIEW_BUFFER_SIZE);
    const ULONG R = fnFATDriveClusterBytes(pCMNData->pDriveRecord, pRecoverData->FATBoot.BPB);
    FATFILEWALK walk;
    if (!fnStartFATFileWalk(&walk, pFATInfo, fnFATStartCluster(pFATInfo, &entry), pRecoverData->ulBytesToRecover, R,
                            pCMNData))
        return RC_OK;

    const uint64_t ullDataStart = fnFATDataStart(pRecoverData->FATBoot.BPB);
    if (fRecover) return fnCopyToTarget(pCMNData, &walk, ullDataStart);
    // The view: a cluster at a time into the view buffer.
    ULONG ulShown = PROGRESS_NONE_SHOWN;
    BOOL fOK;
    VRESULT result;
    do {
        ULONG cbRead = 0;
        fOK = fnReadClusterBytes(pRecoverData, ullDataStart, walk.ulCluster,
                                 pRecoverData->pViewBuffer + pRecoverData->ulBytesRecovered, fnFATWalkBytes(&walk), &cbRead,
                                 &result);
        pRecoverData->ulBytesRecovered += cbRead;
        fnNextFATFileCluster(&walk);
        if (pCMNData->ulNumFilesSelected < 2)
            fnPostProgressChange(pCMNData->hwndDLG,
                                 fnPercent(pRecoverData->ulBytesRecovered, pRecoverData->ulBytesToRecover), &ulShown);
    } while (walk.ulCluster != 0 && fOK && !fnStopRequested(pCMNData));
    return result;
}

VRESULT fnRecoverRestOfFATFile(PCMNDATA pCMNData) {
    PRECOVER_DATA pRecoverData = pCMNData->pRecoverData;
    PPROMPT_DATA pPromptData = pCMNData->pPromptData;
    const FATINFO* pFATInfo = &pRecoverData->FATInfo;
    if (pRecoverData->ulBytesRecovered >= pRecoverData->ulBytesToRecover) return RC_OK;
    if (!pPromptData->pBuffer || pPromptData->ulBufferSize == 0) return RC_OK;
    // The rest of the file is walked as a file of its own that starts at the cluster shown.
    FATFILEWALK walk;
    if (!fnStartFATFileWalk(&walk, pFATInfo, pPromptData->ulCurAU,
                            pRecoverData->ulBytesToRecover - pRecoverData->ulBytesRecovered, pPromptData->ulBufferSize,
                            pCMNData))
        return RC_OK;

    ULONG ulShown = PROGRESS_NONE_SHOWN;
    BOOL fOK;
    VRESULT result;
    do {
        ULONG cbRead = 0;
        fOK = fnReadClusterBytes(pRecoverData, pPromptData->ulFATDataStart, walk.ulCluster, pPromptData->pBuffer,
                                 fnFATWalkBytes(&walk), &cbRead, &result);
        fOK = fnWriteTarget(pRecoverData, pPromptData->pBuffer, cbRead, &result) && fOK;
        // The dialog's cluster follows the walk.
        if (fnNextFATFileCluster(&walk)) pPromptData->ulCurAU = walk.ulCluster;
        fnPostProgressChange(pCMNData->hwndDLG, fnPercent(pRecoverData->ulBytesRecovered, pRecoverData->ulBytesToRecover),
                             &ulShown);
    } while (walk.ulCluster != 0 && fOK && !fnStopRequested(pCMNData));
    return result;
}

void fnSetFATDateTime(const FATDIRENT* pDirEntry, HFILE hFile) {
    HOSTPATHINFO info{};
    info.fdateCreation = info.fdateLastAccess = info.fdateLastWrite = pDirEntry->usDateStamp;
    info.ftimeCreation = info.ftimeLastAccess = info.ftimeLastWrite = pDirEntry->usTimeStamp;
    HostSetFileInfo(hFile, &info);
}
