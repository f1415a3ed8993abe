// Clearing of an erased exFAT file: the clusters its walk reads (fnStartExFATWalk) that the
// allocation bitmap in use marks free are overwritten with the cleared-sector stamp through the
// disk's track writes. Clusters in use, the entry set, the FAT and the bitmap are never written,
// so the file stays listed and only its row's status shows the clear.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_set>
#include <vector>
#include "core/clear_sectors.h"
#include "exfat/exfat_engine.h"

namespace {

struct EXFATCLEAR {
    HFILE hDrive = 0;
    TRACKGEOMETRY geometry{};
    uint64_t ullFirstSector = 0;  // the physical sector of cluster 2
    ULONG cSectorsPerCluster = 0;
    TRACKLAYOUT_VNDL layout{};
    std::unique_ptr<BYTE, decltype(&std::free)> pImage{nullptr, &std::free};
    ULONG cbImage = 0;
    std::unordered_set<ULONG> structures;  // clusters never written, whatever the bitmap says
};

// Adds the clusters of a stream of cb bytes from ulFirst on: along the FAT and, as its clusters
// are laid out one after another, the run from ulFirst too.
void fnAddStream(const EXFATVOLUME* pVol, ULONG ulFirst, uint64_t cb, std::unordered_set<ULONG>* pSet) {
    const uint64_t cClusters = std::min<uint64_t>((cb + pVol->cbCluster - 1) / pVol->cbCluster, pVol->cClusters);
    ULONG k = ulFirst;
    for (uint64_t i = 0; i < cClusters && fnIsExFATCluster(pVol, k) && pSet->insert(k).second; ++i) k = fnExFATEntry(pVol, k);
    for (uint64_t i = 0; i < cClusters && fnIsExFATCluster(pVol, ulFirst + (ULONG)i); ++i) pSet->insert(ulFirst + (ULONG)i);
}

// The clusters the volume relies on: the root directory along its chain, the allocation bitmaps
// and the up-case table it names. A damaged bitmap may mark them free; writing one would destroy
// the live files' entries or the record of what is free.
void fnNoteStructures(const EXFATVOLUME* pVol, std::unordered_set<ULONG>* pSet) {
    std::unordered_set<ULONG> root;
    std::vector<BYTE> cluster(pVol->cbCluster);
    const ULONG cMax = EXFAT_DIR_MAX_BYTES / pVol->cbCluster;
    BOOL fEnd = FALSE;
    for (ULONG k = pVol->boot.ulFirstClusterOfRootDirectory; fnIsExFATCluster(pVol, k) && root.size() < cMax &&
                                                            root.insert(k).second;
         k = fnExFATEntry(pVol, k)) {
        pSet->insert(k);
        if (fEnd || fnReadExactlyAt(pVol->hFile, fnExFATClusterPos(pVol, k), cluster.data(), pVol->cbCluster) != 0) continue;
        for (ULONG at = 0; at + sizeof(EXFAT_DIRENT) <= pVol->cbCluster && !fEnd; at += sizeof(EXFAT_DIRENT)) {
            const BYTE bType = cluster[at];
            fEnd = bType == EXFAT_ENTRY_END;
            if (bType != EXFAT_ENTRY_BITMAP && bType != EXFAT_ENTRY_UPCASE) continue;
            EXFAT_BITMAP_ENTRY e;  // the up-case entry keeps its cluster and length at the same places
            std::memcpy(&e, &cluster[at], sizeof e);
            fnAddStream(pVol, e.ulFirstCluster, e.ullDataLength, pSet);
        }
    }
}

// The track writes address sectors with the geometry the host reports for the drive; its
// sector size must be the volume's, and every sector of the heap must be addressable.
ULONG fnPrepareClear(PCMNDATA pCMNData, const EXFATVOLUME* pVol, EXFATCLEAR* pC) {
    const DRIVERECORD* pDrive = pCMNData->pDriveRecord;
    if (!pDrive || pDrive->usBytesPerSector != pVol->cbSector) return HERR_INVALID_PARAMETER;
    pC->hDrive = pCMNData->pRecoverData->hDrive;
    pC->geometry = TRACKGEOMETRY{pDrive->usSectorsPerTrack, pDrive->usHeads, pDrive->usBytesPerSector};
    pC->ullFirstSector = pDrive->ulHiddenSectors + pVol->ullHeapPos / pVol->cbSector;
    pC->cSectorsPerCluster = pVol->cbCluster / pVol->cbSector;
    const uint64_t ullLast = pC->ullFirstSector + (uint64_t)pVol->cClusters * pC->cSectorsPerCluster - 1;
    if (!fnTrackAddressable(ullLast, pDrive->usSectorsPerTrack, pDrive->usHeads)) return HERR_INVALID_PARAMETER;
    // A track takes at most TRACK_TABLE_SIZE sectors: a larger image would never be written whole.
    const ULONG cImageSectors = std::min<ULONG>(pC->cSectorsPerCluster, TRACK_TABLE_SIZE);
    pC->pImage.reset(fnBuildClearImage(pVol->cbSector, cImageSectors));
    if (!pC->pImage) return HERR_NOT_ENOUGH_MEMORY;
    pC->cbImage = cImageSectors * pVol->cbSector;
    fnInitTrackLayout(&pC->layout, pDrive->usBytesPerSector);
    fnNoteStructures(pVol, &pC->structures);
    return 0;
}

// Writes cluster k, unless the volume relies on it.
ULONG fnWriteCluster(EXFATCLEAR* pC, ULONG k) {
    if (pC->structures.count(k)) return 0;
    const uint64_t S = pC->ullFirstSector + (uint64_t)(k - 2) * pC->cSectorsPerCluster;
    return fnWriteTrackRun(pC->hDrive, pC->geometry, S, pC->cSectorsPerCluster, &pC->layout, pC->pImage.get(), pC->cbImage);
}

VRESULT fnPrepared(PCMNDATA pCMNData, const EXFATVOLUME* pVol, EXFATCLEAR* pC) {
    const ULONG rc = fnPrepareClear(pCMNData, pVol, pC);
    return rc == HERR_NOT_ENOUGH_MEMORY ? fnNoMemory() : fnHostResult(RESULTKIND::CLEAR, rc);
}

// Clears the free clusters along the walk. A chain that reaches a cluster in use goes on in a
// live file's entries: nothing after it is known to be this file's. A NoFatChain run is an exact
// map, so only the clusters in use are passed over. A stop ends the clear after the current cluster.
ULONG fnClearWalk(PCMNDATA pCMNData, EXFATWALK* pWalk, EXFATCLEAR* pC) {
    const EXFATVOLUME* pVol = pWalk->pVol;
    const uint64_t cTotal = (pWalk->ullLeft + pVol->cbCluster - 1) / pVol->cbCluster;
    uint64_t cDone = 0;
    ULONG ulShown = PROGRESS_NONE_SHOWN;
    for (BOOL fMore = TRUE; fMore; fMore = !fnStopRequested(pCMNData) && fnNextExFATCluster(pWalk)) {
        if (fnIsExFATClusterInUse(pVol, pWalk->ulCluster)) {
            if (!pWalk->fNoFatChain) break;
        } else if (ULONG rc = fnWriteCluster(pC, pWalk->ulCluster)) {
            return rc;
        }
        ++cDone;
        if (pCMNData->ulNumFilesSelected < 2)
            fnPostProgressChange(pCMNData->hwndDLG, (ULONG)(cDone * 100 / cTotal), &ulShown);
    }
    return 0;
}

}  // namespace

VRESULT fnClearExFATFile(PCMNDATA pCMNData) {
    const EXFATVOLUME* pVol = pCMNData->pRecoverData->pExFATVolume;
    if (!pVol || !pCMNData->pFileRecord) return fnHostResult(RESULTKIND::CLEAR, HERR_INVALID_PARAMETER);
    const EXFAT_STREAM_ENTRY& stream = pCMNData->pFileRecord->FCB.ExFAT.Stream;
    EXFATWALK walk;
    if (!fnStartExFATWalk(&walk, pVol, stream))
        return stream.ullDataLength == 0 ? VRESULT{RC_OK} : fnRefusal(CLEAR_REFUSED_START_OUTSIDE);
    // A chain whose first cluster a live file holds is that file's chain.
    if (!walk.fNoFatChain && fnIsExFATClusterInUse(pVol, walk.ulCluster)) return RC_OK;
    EXFATCLEAR c;
    if (VRESULT rc = fnPrepared(pCMNData, pVol, &c); !rc.ok()) return rc;
    return fnHostResult(RESULTKIND::CLEAR, fnClearWalk(pCMNData, &walk, &c));
}

VRESULT fnClearExFATCluster(PCMNDATA pCMNData) {
    const EXFATVOLUME* pVol = pCMNData->pRecoverData->pExFATVolume;
    const ULONG k = pCMNData->pPromptData->ulCurAU;
    if (!pVol || !fnIsExFATCluster(pVol, k)) return fnHostResult(RESULTKIND::CLEAR, HERR_INVALID_PARAMETER);
    // The cluster shown and no other: one in use belongs to a live file.
    if (fnIsExFATClusterInUse(pVol, k)) return fnHostResult(RESULTKIND::CLEAR, HERR_ACCESS_DENIED);
    EXFATCLEAR c;
    if (VRESULT rc = fnPrepared(pCMNData, pVol, &c); !rc.ok()) return rc;
    if (c.structures.count(k)) return fnHostResult(RESULTKIND::CLEAR, HERR_ACCESS_DENIED);
    return fnHostResult(RESULTKIND::CLEAR, fnWriteCluster(&c, k));
}
