// Clearing of an erased FAT file: its free clusters are overwritten with the cleared-sector
// stamp through the disk's write-track request. Clusters in use are never written.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "core/clear_sectors.h"
#include "fat/fat_engine.h"

namespace {

// Writes the sectors of the cClusters clusters from k on.
ULONG fnWriteClusters(PRECOVER_DATA pRecoverData, ULONG k, ULONG cClusters, TRACKLAYOUT_VNDL* pLayout,
                      const BYTE* pImage, ULONG cbImage) {
    const FAT_BPB& bpb = pRecoverData->FATBoot.BPB;
    uint64_t S = fnFATPreDataSectors(bpb) + (uint64_t)(k - 2) * bpb.bSectorsPerCluster;
    TRACKGEOMETRY geometry{bpb.usSectorsPerTrack, bpb.usHeads, bpb.usBytesPerSector};
    return fnWriteTrackRun(pRecoverData->hDrive, geometry, S, cClusters * bpb.bSectorsPerCluster, pLayout, pImage,
                           cbImage);
}

// Free clusters found and not yet written: cClusters from ulFirst on, adjacent on the volume.
struct CLUSTERRUN {
    ULONG ulFirst = 0;
    ULONG cClusters = 0;
};

// The run's clusters in as few requests as the track writes allow.
ULONG fnFlushClusterRun(PRECOVER_DATA pRecoverData, CLUSTERRUN* pRun, TRACKLAYOUT_VNDL* pLayout, const BYTE* pImage,
                        ULONG cbImage) {
    if (pRun->cClusters == 0) return 0;
    const ULONG rc = fnWriteClusters(pRecoverData, pRun->ulFirst, pRun->cClusters, pLayout, pImage, cbImage);
    pRun->cClusters = 0;
    return rc;
}

// Reads the FAT entries of one FAT copy a sector at a time, for clusters in ascending order.
struct FATCOPYREADER {
    HFILE hDrive;
    uint64_t ullCopyPos;
    ULONG cbSector;
    uint64_t ullSector = UINT64_MAX;  // the sector held in abSector
    std::vector<BYTE> abSector;
};

// FALSE when the entry cannot be read.
BOOL fnReadCopyEntry(FATCOPYREADER* pReader, ULONG k, ULONG* pulEntry) {
    const uint64_t ullPos = (uint64_t)k * 4;
    const uint64_t ullSector = ullPos / pReader->cbSector;
    if (ullSector != pReader->ullSector) {
        pReader->abSector.resize(pReader->cbSector);
        pReader->ullSector = UINT64_MAX;
        if (fnReadExactlyAt(pReader->hDrive, pReader->ullCopyPos + ullSector * pReader->cbSector, pReader->abSector.data(),
                            pReader->cbSector) != 0)
            return FALSE;
        pReader->ullSector = ullSector;
    }
    const BYTE* pb = pReader->abSector.data() + ullPos % pReader->cbSector;
    *pulEntry = ((ULONG)pb[0] | (ULONG)pb[1] << 8 | (ULONG)pb[2] << 16 | (ULONG)pb[3] << 24) & FAT32_ENTRY_MASK;
    return TRUE;
}

// On FAT32 with mirroring off, only the copy the active-FAT number names is in use. A number past
// the copies leaves that undefined: the copy loaded is then the first, and another copy may give
// to a live file a cluster that the first calls free. TRUE when every other copy also calls each
// free cluster of the walk free (an entry that cannot be read counts as not free).
BOOL fnOtherCopiesAgree(PRECOVER_DATA pRecoverData, const FATFILEWALK& walk) {
    const FAT_BPB& bpb = pRecoverData->FATBoot.BPB;
    const FATINFO* pFATInfo = &pRecoverData->FATInfo;
    for (ULONG c = 0; c < bpb.cFATs; ++c) {
        if (c == fnFATCopyInUse(bpb)) continue;
        FATCOPYREADER reader{pRecoverData->hDrive,
                             ((uint64_t)bpb.usReservedSectors + (uint64_t)c * pFATInfo->ulSectors) * bpb.usBytesPerSector,
                             bpb.usBytesPerSector, UINT64_MAX, {}};
        for (FATFILEWALK w = walk; w.ulCluster != 0; fnNextFATFileCluster(&w)) {
            ULONG ulEntry = 0;
            if (fnGetFATEntry(pFATInfo, w.ulCluster) != 0) continue;
            if (!fnReadCopyEntry(&reader, w.ulCluster, &ulEntry) || ulEntry != 0) return FALSE;
        }
    }
    return TRUE;
}

// Clears the file along the walk recovery takes: each of its clusters that is free. A first
// cluster in use counts against the size all the same, as recovery reads it, so that the clear
// never reaches a cluster past the last one recovery would read. Adjacent free clusters are
// gathered into runs, each written in as few requests as the track writes allow.
ULONG fnClearFileClusters(PCMNDATA pCMNData, FATFILEWALK* pWalk, TRACKLAYOUT_VNDL* pLayout, const BYTE* pImage,
                          ULONG cbImage) {
    PRECOVER_DATA pRecoverData = pCMNData->pRecoverData;
    const uint64_t ullSize = pWalk->ullLeft;
    const ULONG cMaxRun = 0x10000000 / std::max<ULONG>(1, pRecoverData->FATBoot.BPB.bSectorsPerCluster);
    ULONG ulShown = PROGRESS_NONE_SHOWN;
    CLUSTERRUN run;
    // A stop ends the clear after the current cluster.
    for (BOOL fMore = pWalk->ulCluster != 0; fMore; fMore = !fnStopRequested(pCMNData) && fnNextFATFileCluster(pWalk)) {
        const ULONG k = pWalk->ulCluster;
        if (fnGetFATEntry(&pRecoverData->FATInfo, k) == 0) {
            if (run.cClusters > 0 && (k != run.ulFirst + run.cClusters || run.cClusters == cMaxRun))
                if (ULONG rc = fnFlushClusterRun(pRecoverData, &run, pLayout, pImage, cbImage)) return rc;
            if (run.cClusters++ == 0) run.ulFirst = k;
        }
        if (pCMNData->ulNumFilesSelected < 2)
            fnPostProgressChange(pCMNData->hwndDLG,
                                 fnPercent((ULONG)(ullSize - pWalk->ullLeft + fnFATWalkBytes(pWalk)), (ULONG)ullSize),
                                 &ulShown);
    }
    return fnFlushClusterRun(pRecoverData, &run, pLayout, pImage, cbImage);
}

// The prompted walk's clear: exactly the cluster on display, and only while it is free. A cluster
// in use belongs to a live file, and the one above it is not what the user looked at.
VRESULT fnClearShownCluster(PCMNDATA pCMNData) {
    PRECOVER_DATA pRecoverData = pCMNData->pRecoverData;
    const FAT_BPB& bpb = pRecoverData->FATBoot.BPB;
    const ULONG k = pCMNData->pPromptData->ulCurAU;
    if (!fnIsDataCluster(&pRecoverData->FATInfo, k)) return fnHostResult(RESULTKIND::CLEAR, HERR_INVALID_PARAMETER);
    if (fnGetFATEntry(&pRecoverData->FATInfo, k) != 0) return fnHostResult(RESULTKIND::CLEAR, HERR_ACCESS_DENIED);
    TRACKLAYOUT_VNDL layout;
    if (bpb.usBytesPerSector == 0 || bpb.bSectorsPerCluster == 0 ||
        !fnAddressTrackWrite(0, 1, bpb.usSectorsPerTrack, bpb.usHeads, &layout))
        return fnHostResult(RESULTKIND::CLEAR, HERR_INVALID_PARAMETER);
    BYTE* pImage = fnBuildClearImage(bpb.usBytesPerSector, bpb.bSectorsPerCluster);
    if (!pImage) return fnNoMemory();
    fnInitTrackLayout(&layout, bpb.usBytesPerSector);
    ULONG rc = fnWriteClusters(pRecoverData, k, 1, &layout, pImage, fnFATBytesPerCluster(bpb));
    std::free(pImage);
    return fnHostResult(RESULTKIND::CLEAR, rc);
}

}  // namespace

VRESULT fnClearFATFile(PCMNDATA pCMNData, BOOL fClearWholeFile) {
    if (!fClearWholeFile) return fnClearShownCluster(pCMNData);
    PRECOVER_DATA pRecoverData = pCMNData->pRecoverData;
    const FAT_BPB& bpb = pRecoverData->FATBoot.BPB;
    const FATINFO* pFATInfo = &pRecoverData->FATInfo;
    const FATDIRENT* pEntry = fClearWholeFile ? &pCMNData->pFileRecord->FCB.DirEntry : nullptr;

    ULONG k = pEntry ? fnFATStartCluster(pFATInfo, pEntry) : pCMNData->pPromptData->ulCurAU;
    // A start outside the volume would make the walk clear clusters of unrelated files: the
    // clear is refused, not reported as done.
    if (!fnIsDataCluster(pFATInfo, k)) return fnRefusal(CLEAR_REFUSED_START_OUTSIDE);
    // A start a live file holds: nothing there is known to be the file's, and its walk would
    // clear other files' clusters.
    if (pEntry && fnIsTakenStart(pFATInfo, k)) return RC_OK;
    TRACKLAYOUT_VNDL layout;
    if (bpb.usBytesPerSector == 0 || bpb.bSectorsPerCluster == 0 ||
        !fnAddressTrackWrite(0, 1, bpb.usSectorsPerTrack, bpb.usHeads, &layout))
        return fnHostResult(RESULTKIND::CLEAR, HERR_INVALID_PARAMETER);

    const ULONG ulSize = pEntry ? pEntry->ulSize : 0;
    const ULONG U = fnFATDriveClusterBytes(pCMNData->pDriveRecord, bpb);
    // The image is what the longest write-track packet takes: a track's sectors at most.
    const ULONG cbImage = (ULONG)TRACK_TABLE_SIZE * bpb.usBytesPerSector;
    BYTE* pImage = fnBuildClearImage(bpb.usBytesPerSector, TRACK_TABLE_SIZE);
    if (!pImage) return fnNoMemory();
    fnInitTrackLayout(&layout, bpb.usBytesPerSector);

    if (pEntry) {
        FATFILEWALK walk;
        fnStartFATFileWalk(&walk, pFATInfo, k, ulSize, U, pCMNData);
        const VRESULT result =
            fnIsFATCopyInUseUndefined(bpb) && !fnOtherCopiesAgree(pRecoverData, walk)
                ? fnRefusal(CLEAR_REFUSED_FAT_COPIES_DIFFER)
                : fnHostResult(RESULTKIND::CLEAR, fnClearFileClusters(pCMNData, &walk, &layout, pImage, cbImage));
        std::free(pImage);
        return result;
    }

    ULONG rc = 0;
    ULONG L = ulSize;
    ULONG ulShown = PROGRESS_NONE_SHOWN;
    k = fnNextFreeCluster(pFATInfo, k, nullptr);
    if (k != 0) {
        do {
            rc = fnWriteClusters(pRecoverData, k, 1, &layout, pImage, cbImage);
            if (rc != 0) break;
            L = (L < U || !pEntry) ? 0 : L - U;
            k = fnNextFreeCluster(pFATInfo, k + 1, pCMNData);
            if (k == 0) L = 0;
            if (pEntry && pCMNData->ulNumFilesSelected < 2)
                fnPostProgressChange(pCMNData->hwndDLG, fnPercent(ulSize - L, ulSize), &ulShown);
        } while (L > 0 && !fnStopRequested(pCMNData));
    }
    std::free(pImage);
    return fnHostResult(RESULTKIND::CLEAR, rc);
}
