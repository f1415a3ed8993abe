// HPFS clearing: the sectors of an erased file's extents that the band bitmaps still mark
// free are overwritten with the cleared-sector stamp. Adjacent free sectors are gathered into
// runs, written with one write-track request per track they touch: every sector of one clear
// carries the same stamp, so one image serves any run.
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <memory>
#include <new>
#include <vector>
#include "core/clear_sectors.h"
#include "hpfs/hpfs_engine.h"

namespace {

enum : ULONG { HPFS_NO_BAND = 0xFFFFFFFF };

struct CLEAR {
    PCMNDATA pCMNData = nullptr;
    HFILE hDrive = 0;
    USHORT bps = 0;
    USHORT usSectorsPerTrack = 0;
    USHORT usHeads = 0;
    ULONG ulHiddenSectors = 0;
    ULONG cul = 0;
    const LSN* pIndirect = nullptr;
    BYTE abBitmap[HPFS_BITMAP_BYTES] = {};
    ULONG ulLoadedBand = HPFS_NO_BAND;
    TRACKLAYOUT_VNDL track = {};
    BYTE* pImage = nullptr;  // TRACK_TABLE_SIZE stamped sectors: the longest request
    LSN lsnRun = 0;          // free sectors found and not yet written: cRun from lsnRun on
    ULONG cRun = 0;
    ULONG cToClear = 0;  // sectors of the extents inside the volume
    ULONG cStepped = 0;
    ULONG ulShown = PROGRESS_NONE_SHOWN;  // percentage last posted
    std::vector<LSN> aBitmaps;  // first sectors of the 4-sector band bitmaps, sorted
    LSN lsnIndirect = 0;        // the bitmap indirect block and its length
    ULONG cIndirectSectors = 0;
};

// The sectors the clear relies on and the volume needs: boot block, super and spare block,
// the bitmap indirect block and every band bitmap. A damaged bitmap may mark them free; writing
// one would corrupt the bitmaps that decide what the next sectors' fate is, so none is written.
void fnNoteStructures(CLEAR* pC, const SUPERB& superB, ULONG cBands) {
    pC->aBitmaps.assign(pC->pIndirect, pC->pIndirect + cBands);
    std::sort(pC->aBitmaps.begin(), pC->aBitmaps.end());
    pC->lsnIndirect = superB.rspBitMapIndBlk.lsnMain;
    pC->cIndirectSectors = (cBands * (ULONG)sizeof(LSN) + pC->bps - 1) / pC->bps;
}

bool fnIsStructure(const CLEAR& c, LSN lsn) {
    if (lsn <= LSN_SPAREB) return true;
    if (lsn >= c.lsnIndirect && lsn - c.lsnIndirect < c.cIndirectSectors) return true;
    auto it = std::upper_bound(c.aBitmaps.begin(), c.aBitmaps.end(), lsn);
    return it != c.aBitmaps.begin() && lsn - *(it - 1) < (HPFS_BITMAP_BYTES + c.bps - 1) / c.bps;
}

ULONG fnLoadBand(CLEAR* pC, ULONG ulBand) {
    if (pC->ulLoadedBand == ulBand) return 0;
    LSN lsnBitmap = pC->pIndirect[ulBand];
    // A bitmap outside the volume is no bitmap: trusting it could overwrite live data.
    if (lsnBitmap >= pC->cul) return HERR_READ_FAULT;
    ULONG rc = fnReadExactlyAt(pC->hDrive, fnHPFSBytePos(lsnBitmap, pC->bps), pC->abBitmap, sizeof pC->abBitmap);
    pC->ulLoadedBand = rc ? HPFS_NO_BAND : ulBand;
    return rc;
}

// Writes the gathered run, if any.
ULONG fnFlushRun(CLEAR* pC) {
    if (pC->cRun == 0) return 0;
    TRACKGEOMETRY geometry{pC->usSectorsPerTrack, pC->usHeads, pC->bps};
    ULONG rc = fnWriteTrackRun(pC->hDrive, geometry, (uint64_t)pC->lsnRun + pC->ulHiddenSectors, pC->cRun, &pC->track,
                               pC->pImage, (ULONG)TRACK_TABLE_SIZE * pC->bps);
    pC->cRun = 0;
    return rc;
}

// Adds a free sector to the run, writing the run first when the sector does not continue it.
ULONG fnGatherSector(CLEAR* pC, LSN lsn) {
    if (pC->cRun > 0 && lsn == pC->lsnRun + pC->cRun) {
        ++pC->cRun;
        return 0;
    }
    ULONG rc = fnFlushRun(pC);
    pC->lsnRun = lsn;
    pC->cRun = 1;
    return rc;
}

// Clears the free sectors among the first cSectors of an extent.
ULONG fnClearExtent(CLEAR* pC, LSN lsnPhys, ULONG cSectors) {
    PCMNDATA p = pC->pCMNData;
    for (ULONG j = 0; j < cSectors && !fnStopRequested(p); ++j) {
        LSN lsn = lsnPhys + j;
        // The bitmap of the band is loaded at the extent's start and when the extent runs on
        // into the next band.
        // The sectors found free before a failed bitmap read are written all the same.
        if (ULONG rc = fnLoadBand(pC, fnHPFSBandOf(lsn))) {
            ULONG rcFlush = fnFlushRun(pC);
            return rcFlush ? rcFlush : rc;
        }
        ULONG w = lsn - fnHPFSBandStart(pC->ulLoadedBand);
        if ((pC->abBitmap[w / 8] & (1u << (w % 8))) && !fnIsStructure(*pC, lsn))
            if (ULONG rc = fnGatherSector(pC, lsn)) return rc;
        ++pC->cStepped;
        if (p->ulNumFilesSelected < 2) fnPostProgressChange(p->hwndDLG, fnPercent(pC->cStepped, pC->cToClear), &pC->ulShown);
    }
    return 0;
}

// Geometry the write-track request can address: 1 to 63 sectors per track, heads, and every
// sector of the extents on a 16-bit cylinder.
bool fnGeometryUsable(const CLEAR& c, const FNODE* pFNode) {
    if (!fnTrackAddressable(0, c.usSectorsPerTrack, c.usHeads)) return false;
    for (int i = 0; i < fnHPFSExtentCount(pFNode); ++i) {
        const ALLEAF& ext = pFNode->fst.a.aall[i];
        ULONG cInVolume = fnHPFSSectorsInVolume(ext.lsnPhys, ext.csecRun, c.cul);
        if (cInVolume &&
            !fnTrackAddressable((uint64_t)ext.lsnPhys + cInVolume - 1 + c.ulHiddenSectors, c.usSectorsPerTrack, c.usHeads))
            return false;
    }
    return true;
}

ULONG fnClearExtents(CLEAR* pC, const FNODE* pFNode) {
    int cExtents = fnHPFSExtentCount(pFNode);
    for (int i = 0; i < cExtents; ++i) {
        const ALLEAF& ext = pFNode->fst.a.aall[i];
        pC->cToClear += fnHPFSSectorsInVolume(ext.lsnPhys, ext.csecRun, pC->cul);
    }
    for (int i = 0; i < cExtents && !fnStopRequested(pC->pCMNData); ++i) {
        const ALLEAF& ext = pFNode->fst.a.aall[i];
        // Nothing at or beyond the volume's last sector is written, even where the last
        // band's bitmap marks it free.
        if (ULONG rc = fnClearExtent(pC, ext.lsnPhys, fnHPFSSectorsInVolume(ext.lsnPhys, ext.csecRun, pC->cul)))
            return rc;
    }
    // Also after a stop: the sectors stepped over before it are cleared.
    return fnFlushRun(pC);
}

}  // namespace

VRESULT fnClearHPFSFile(PCMNDATA pCMNData) {
    const auto failed = [](ULONG rc) { return fnHostResult(RESULTKIND::CLEAR, rc); };
    if (!pCMNData->pFileRecord || !pCMNData->pDriveRecord) return failed(HERR_INVALID_PARAMETER);
    const FNODE* pFNode = &pCMNData->pFileRecord->FCB.FNode;
    if (fnHPFSAllocInTree(pFNode)) return RC_TOO_LARGE;
    const DRIVERECORD* pDrive = pCMNData->pDriveRecord;
    std::unique_ptr<CLEAR> pC(new (std::nothrow) CLEAR);
    if (!pC) return fnNoMemory();
    pC->pCMNData = pCMNData;
    pC->hDrive = pCMNData->pRecoverData->hDrive;
    pC->bps = pDrive->usBytesPerSector;
    pC->usSectorsPerTrack = pDrive->usSectorsPerTrack;
    pC->usHeads = pDrive->usHeads;
    pC->ulHiddenSectors = pDrive->ulHiddenSectors;
    if (pC->bps < HPFS_SECTOR_BYTES) return failed(HERR_INVALID_PARAMETER);

    SUPERB superB;
    if (ULONG rc = fnHPFSReadSuperBlock(pC->hDrive, pC->bps, &superB)) return failed(rc);
    pC->cul = superB.culSectsOnVol;
    if (!fnGeometryUsable(*pC, pFNode)) return failed(HERR_INVALID_PARAMETER);
    const ULONG cBands = fnHPFSIndirectEntries(pC->cul);
    std::unique_ptr<LSN[]> pIndirect(new (std::nothrow) LSN[cBands]);
    std::unique_ptr<BYTE, decltype(&std::free)> pImage(fnBuildClearImage(pC->bps, TRACK_TABLE_SIZE), &std::free);
    if (!pIndirect || !pImage) return fnNoMemory();
    if (ULONG rc = fnHPFSReadIndirect(pC->hDrive, pC->bps, &superB, pIndirect.get())) return failed(rc);
    pC->pIndirect = pIndirect.get();
    fnNoteStructures(pC.get(), superB, cBands);
    pC->pImage = pImage.get();
    fnInitTrackLayout(&pC->track, pC->bps);
    return failed(fnClearExtents(pC.get(), pFNode));
}
