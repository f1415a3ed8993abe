// HPFS FastScan: an erased file's FNODE sector is marked free, so only the free sectors of
// each band, as its bitmap shows them, are read and tested.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include "core/records.h"
#include "hpfs/hpfs_engine.h"

namespace {

struct FASTSCAN {
    PCMNDATA pCMNData;
    HFILE hDrive;
    USHORT bps;
    ULONG cul;    // culSectsOnVol, for the erased-FNODE test
    ULONG cWalk;  // sectors walked
    BYTE* pSectors;  // one chunk of 32 sectors
    HPFSCANDIDATES* pCandidates;
    VRESULT* pRead;  // the first read of a chunk that failed (its sectors are skipped)
};

// A band whose bitmap cannot be read is taken as all free, so that each of its sectors is
// tested and no erased file is missed.
void fnLoadBandBitmap(const FASTSCAN& scan, LSN lsnBitmap, bool fIndirectRead, BYTE* pBitmap) {
    if (fIndirectRead && lsnBitmap < scan.cWalk &&
        fnReadExactlyAt(scan.hDrive, fnHPFSBytePos(lsnBitmap, scan.bps), pBitmap, HPFS_BITMAP_BYTES) == 0)
        return;
    memset(pBitmap, 0xFF, HPFS_BITMAP_BYTES);
}

enum CHUNK { CHUNK_DONE, CHUNK_END_OF_MEDIUM, CHUNK_NO_MEMORY };

// Reads one chunk and tests the sectors whose bits are set.
CHUNK fnScanChunk(const FASTSCAN& scan, LSN lsnFirst, const BYTE* pChunkBits) {
    ULONG cSectors = std::min<ULONG>(HPFS_FAST_CHUNK_SECTORS, scan.cWalk - lsnFirst);
    ULONG cbActual = 0;
    if (ULONG rc = fnReadAt(scan.hDrive, fnHPFSBytePos(lsnFirst, scan.bps), scan.pSectors, cSectors * scan.bps, &cbActual)) {
        if (scan.pRead->ok()) *scan.pRead = fnHostResult(RESULTKIND::READ, rc);
        return CHUNK_DONE;
    }
    if (cbActual == 0) return CHUNK_END_OF_MEDIUM;
    ULONG cDelivered = cbActual / scan.bps;
    for (ULONG k = 0; k < HPFS_FAST_CHUNK_BYTES; ++k) {
        for (ULONG l = 0, bits = pChunkBits[k]; bits != 0; ++l, bits >>= 1) {
            ULONG ulSector = 8 * k + l;
            if (!(bits & 1) || ulSector >= cDelivered) continue;
            const BYTE* pSector = scan.pSectors + (size_t)ulSector * scan.bps;
            if (!fnIsErasedFNode(reinterpret_cast<const FNODE*>(pSector), scan.cul)) continue;
            if (!fnAddHPFSCandidate(scan.pCMNData, scan.pCandidates, pSector, lsnFirst + ulSector))
                return CHUNK_NO_MEMORY;
        }
    }
    return CHUNK_DONE;
}

void fnWalkBitmaps(const FASTSCAN& scan, const SUPERB* pSuperB) {
    PCMNDATA p = scan.pCMNData;
    ULONG cEntries = fnHPFSIndirectEntries(scan.cul);
    std::unique_ptr<LSN[]> pIndirect(new (std::nothrow) LSN[cEntries]);
    std::unique_ptr<BYTE[]> pBitmap(new (std::nothrow) BYTE[HPFS_BITMAP_BYTES]);
    if (!pIndirect || !pBitmap) {
        fnScanOutOfMemory(p);
        return;
    }
    bool fIndirectRead = fnHPFSReadIndirect(scan.hDrive, scan.bps, pSuperB, pIndirect.get()) == 0;
    uint64_t examined = 0;
    ULONG ulShown = PROGRESS_NONE_SHOWN;
    for (ULONG ulBand = 0; examined < scan.cWalk && !fnStopRequested(p); ++ulBand) {
        fnLoadBandBitmap(scan, pIndirect[ulBand], fIndirectRead, pBitmap.get());
        // Bands are 16384 sectors from sector 0, wherever their bitmaps lie.
        LSN lsnBandStart = fnHPFSBandStart(ulBand);
        for (ULONG j = 0; j < HPFS_CHUNKS_PER_BAND && examined < scan.cWalk && !fnStopRequested(p); ++j) {
            fnPostProgressChange(p->hwndDLG, fnPercent((ULONG)examined, scan.cWalk), &ulShown);
            const BYTE* pChunkBits = pBitmap.get() + j * HPFS_FAST_CHUNK_BYTES;
            ULONG ulBits;
            memcpy(&ulBits, pChunkBits, sizeof ulBits);
            // A read that delivers nothing is the end of the medium, as in the full scan.
            if (ulBits != 0 && fnScanChunk(scan, lsnBandStart + j * HPFS_FAST_CHUNK_SECTORS, pChunkBits) != CHUNK_DONE)
                return;
            examined += HPFS_FAST_CHUNK_SECTORS;
        }
    }
}

}  // namespace

VRESULT fnFastQueryHPFSDrive(PCMNDATA pCMNData) {
    HFILE hDrive;
    SUPERB superB;
    if (VRESULT rc = fnOpenHPFSScan(pCMNData, &hDrive, &superB); !rc.ok()) return rc;
    USHORT bps = pCMNData->usBytesPerSector;
    std::unique_ptr<BYTE[]> pSectors(new (std::nothrow) BYTE[(size_t)HPFS_FAST_CHUNK_SECTORS * bps]);
    HPFSCANDIDATES candidates{};
    VRESULT read;
    if (pSectors) {
        FASTSCAN scan{pCMNData, hDrive, bps, superB.culSectsOnVol, fnHPFSWalkSectors(pCMNData, &superB),
                      pSectors.get(), &candidates, &read};
        fnWalkBitmaps(scan, &superB);
    } else {
        fnScanOutOfMemory(pCMNData);
    }
    fnCheckHPFSCandidates(pCMNData, hDrive, &candidates);
    HostClose(hDrive);
    return read;
}
