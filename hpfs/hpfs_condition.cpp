// The condition of erased HPFS files, judged from the band bitmaps: the sectors of the file's
// extents that recovery will read, free or now in use.
#include <map>
#include <memory>
#include <vector>

#include "hpfs/hpfs_engine.h"

namespace {

// The band bitmaps, each read when first needed; a band that cannot be read is taken as in use.
class BandBitmaps {
public:
    // cul_ must stay declared before lsnBitmaps_, whose size is computed from it.
    BandBitmaps(HFILE hDrive, USHORT bps, const SUPERB& superB)
        : hDrive_(hDrive), bps_(bps), cul_(superB.culSectsOnVol), lsnBitmaps_(fnHPFSIndirectEntries(cul_)) {
        fOK_ = fnHPFSReadIndirect(hDrive, bps, &superB, lsnBitmaps_.data()) == 0;
    }
    bool ok() const { return fOK_; }
    ULONG sectors() const { return cul_; }
    // A bit set means free. Sector 10 of a band is bit 2 of byte 1.
    bool isFree(LSN lsn) {
        const ULONG ulBand = fnHPFSBandOf(lsn);
        const std::vector<BYTE>& bits = band(ulBand);
        const ULONG i = lsn - fnHPFSBandStart(ulBand);
        return !bits.empty() && ((bits[i / 8] >> (i % 8)) & 1);
    }

private:
    const std::vector<BYTE>& band(ULONG ulBand) {
        auto it = bands_.find(ulBand);
        if (it != bands_.end()) return it->second;
        // The entry is made before the read, so a failed band stays as an empty vector and is not
        // read again. Map references survive later insertions.
        std::vector<BYTE>& bits = bands_[ulBand];
        if (ulBand < lsnBitmaps_.size()) {
            bits.resize(HPFS_BITMAP_BYTES);
            if (fnReadExactlyAt(hDrive_, fnHPFSBytePos(lsnBitmaps_[ulBand], bps_), bits.data(), HPFS_BITMAP_BYTES) != 0)
                bits.clear();
        }
        return bits;
    }
    HFILE hDrive_;
    USHORT bps_;
    ULONG cul_;
    std::vector<LSN> lsnBitmaps_;
    std::map<ULONG, std::vector<BYTE>> bands_;
    bool fOK_ = false;
};

// The condition stays unknown when the bitmap list or the file's extents cannot be read.
void fnSetCondition(PFILERECORD f, BandBitmaps& bitmaps, HFILE hDrive, USHORT bps) {
    const FNODE* pFNode = &f->FCB.FNode;
    f->fCondition = CONDITION_UNKNOWN;
    f->bInUsePercent = 0;
    if (!bitmaps.ok() || bps == 0) return;
    std::vector<ALLEAF> extents;
    if (!fnHPFSFileExtents(hDrive, bps, bitmaps.sectors(), f, &extents).ok()) return;
    // Rounds up to whole sectors: 1000 bytes at 512 per sector need 2. Sectors allocated beyond
    // the file's length are not judged.
    uint64_t cNeeded = ((uint64_t)pFNode->fst.ulVLen + bps - 1) / bps, cCounted = 0, cInUse = 0;
    for (size_t i = 0; i < extents.size() && cCounted < cNeeded; ++i) {
        const ALLEAF& ext = extents[i];
        const ULONG cInVolume = fnHPFSSectorsInVolume(ext.lsnPhys, ext.csecRun, bitmaps.sectors());
        for (ULONG j = 0; j < cInVolume && cCounted < cNeeded; ++j, ++cCounted)
            if (!bitmaps.isFree(ext.lsnPhys + j)) ++cInUse;
        if (cInVolume < ext.csecRun) break;  // recovery ends where the volume ends
    }
    if (cInUse) {
        f->fCondition = CONDITION_OVERWRITTEN;
        // The share is of the sectors counted, not those needed. 1 in use of 300 would round down
        // to 0, so it is raised to 1.
        f->bInUsePercent = (BYTE)std::max<uint64_t>(1, cInUse * 100 / cCounted);
    } else {
        // Everything counted was free; partial means the extents or the volume ended before the
        // file's length was covered. An empty file needs no sectors and is intact.
        f->fCondition = cCounted < cNeeded ? CONDITION_PARTIAL : CONDITION_INTACT;
    }
}

}  // namespace

// One BandBitmaps serves the whole list, so files in the same band share one read. If the super
// block cannot be read, the records keep the condition they had.
void fnSetHPFSConditions(PFILERECORD pFirst, HFILE hDrive, USHORT bps) {
    if (!pFirst) return;
    SUPERB superB;
    if (fnHPFSReadSuperBlock(hDrive, bps, &superB) != 0) return;
    BandBitmaps bitmaps(hDrive, bps, superB);
    for (PFILERECORD f = pFirst; f; f = f->pNext) fnSetCondition(f, bitmaps, hDrive, bps);
}
