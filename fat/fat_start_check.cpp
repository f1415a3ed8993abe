// The "uncertain start cluster" mark of FAT32 rows. Some systems zero the high half of an erased
// entry's start cluster, so on a volume of more than 65,536 clusters an entry whose high half
// reads 0 may have started at a cluster with the same low half and another high half (a
// possible start). Recovery takes the stored cluster; the mark says that it may be the wrong
// one, and stands only where a possible start could still hold the file's first data:
// - it lies inside the volume, is free, and its first sector holds data (not one byte repeated
//   over, as never-written or wiped space is);
// - no other erased file claims it. The run that recovery takes from a start (the start, then
//   the next free clusters to the file's size) belongs to that file: a cluster inside the run
//   of a lower start of another row, or a certain row's start, is that file's;
// - the row's stored start does not look like its file's own, or the possible start looks so
//   as well.
// A start looks like a file's own (is sure) where its run is one block of free clusters bounded
// on both sides, as files written in one piece after one another are: before it a cluster in
// use or the end of a sure run, after it a cluster in use, another file's start or the end of
// the volume. A stored start below 65,536 taken from a file above that lost its high half lies
// inside another file's data, in blank space or among the data of files whose entries are gone,
// and is rarely bounded so. Where rows share a stored start, the one whose run alone fits
// claims; where none does, the start is no one's for sure, and neither is a start inside their
// runs.
// A mark, never a corrected cluster.
#include <algorithm>
#include <vector>

#include "core/volume_io.h"
#include "fat/fat_engine.h"

namespace {

const ULONG HIGH_HALF_CLUSTERS = 0x10000;

// Eight bytes each: a large volume has millions of possible starts.
struct START {
    ULONG k;     // the cluster
    ULONG ulRow;  // the row it may be the start of (its place in rows_), POSSIBLE_START added for a possible one
};
const ULONG POSSIBLE_START = 0x80000000u;

// A possible start that no run claims, and whether it is bounded below.
struct OPENSTART {
    uint32_t i;
    bool fBounded;
};

// How far runs reach, as a position among the free clusters: those of starts below the cluster
// the sweep is at, and those of starts at it, which count for the clusters above it only.
struct REACH {
    int64_t llBelow = -1, llHere = -1;
    void add(int64_t llReach) { llHere = std::max(llHere, llReach); }
    void next() { llBelow = std::max(llBelow, llHere); }
    bool covers(int64_t llPos) const { return llPos <= llBelow; }
};

// The free data clusters below each of the sorted, distinct clusters ak, counted in one pass
// over the FAT: a cluster's position among the free ones, which tells how far a run reaches.
std::vector<ULONG> fnFreeBelow(const FATINFO* pFATInfo, const std::vector<ULONG>& ak) {
    std::vector<ULONG> aFree(ak.size());
    ULONG k = 2, cFree = 0;
    for (size_t i = 0; i < ak.size(); ++i) {
        for (; k < ak[i]; ++k)
            if (fnGetFATEntry(pFATInfo, k) == 0) ++cFree;
        aFree[i] = cFree;
    }
    return aFree;
}

class STARTCHECK {
public:
    STARTCHECK(const FATSCAN* pScan, ULONG ulClusterBytes)
        : pScan_(pScan), pFATInfo_(pScan->pFATInfo), ulClusterBytes_(ulClusterBytes),
          cbCluster_(fnFATBytesPerCluster(pScan->pFATBoot->BPB)), cbSector_(pScan->pFATBoot->BPB.usBytesPerSector) {}

    // One sweep over the starts from the lowest cluster up: the stored starts below 65,536 come
    // before every possible start.
    void mark(PFILERECORD pFirst) {
        collect(pFirst);
        if (starts_.empty()) return;
        std::vector<ULONG> ak;
        for (const START& s : starts_)
            if (ak.empty() || ak.back() != s.k) ak.push_back(s.k);
        aFree_ = fnFreeBelow(pFATInfo_, ak);
        std::vector<ULONG>().swap(ak);  // its memory is wanted by the sweep
        // The sectors the sweep may read, announced at once: read one at a time as the sweep
        // comes to them, they would each wait for the disk.
        for (const START& s : starts_)
            if (stored(s) && row(s)->FCB.DirEntry.Reserved.usEA_AU == 0 && isFree(s.k)) announce(s.k);
        REACH claims, sure, shared;  // the runs that claim, of sure starts, of shared starts
        size_t iGroup = 0;
        bool fCertainHere = false;
        std::vector<OPENSTART> open;
        for (size_t i = 0; i < starts_.size(); ++i) {
            if (i > 0 && starts_[i].k != starts_[i - 1].k) {
                for (REACH* r : {&claims, &sure, &shared}) r->next();
                ++iCluster_;
                iGroup = i;
                fCertainHere = false;
            }
            const START& s = starts_[i];
            const bool fFree = isFree(s.k);
            const int64_t llPos = aFree_[iCluster_];
            const bool fClaimed = fCertainHere || (fFree && claims.covers(llPos));
            if (!stored(s)) {
                if (!fClaimed) open.push_back({(uint32_t)i, boundedBelow(s.k, claims)});
                continue;
            }
            const PFILERECORD f = row(s);
            bool fSure = true, fClaims = true;
            if (f->FCB.DirEntry.Reserved.usEA_AU != 0) {
                fCertainHere = true;
            } else if (fFree && !fClaimed && holdsData(s.k)) {
                fSure = fits(s) && boundedBelow(s.k, sure) && !shared.covers(llPos);
                fClaims = alone(iGroup, i) || (fSure && fitsAlone(iGroup, i));
                if (fSure && fClaims) confident_[rowOf(s)] = true;
            } else {
                continue;
            }
            const int64_t llRunReach = llPos + clusters(f) - (fFree ? 1 : 2);
            (fClaims ? claims : shared).add(llRunReach);
            if (fSure) sure.add(llRunReach);
        }
        // The cluster is read last: a large volume has a possible start every 65,536 clusters
        // for each such row, most of them in free space that the FAT rules out already.
        for (const OPENSTART& o : open)
            if (!confident_[rowOf(starts_[o.i])] || (o.fBounded && fits(starts_[o.i], true))) announce(starts_[o.i].k);
        for (const OPENSTART& o : open) {
            const START& s = starts_[o.i];
            const PFILERECORD f = row(s);
            if (f->fStartUncertain) continue;
            if ((!confident_[rowOf(s)] || (o.fBounded && fits(s, true))) && holdsData(s.k)) f->fStartUncertain = 1;
        }
    }

private:
    // The stored start of every row, and the possible starts of the rows whose high half reads
    // 0: free clusters with the same low half. Sorted by cluster, stored starts first.
    void collect(PFILERECORD pFirst) {
        bool fAnyLow = false;
        reserve(pFirst);
        for (PFILERECORD f = pFirst; f; f = f->pNext) {
            f->fStartUncertain = 0;
            const FATDIRENT& e = f->FCB.DirEntry;
            const ULONG k = fnFATStartCluster(pFATInfo_, &e);
            if (!fnIsDataCluster(pFATInfo_, k) || e.ulSize == 0) continue;
            const ULONG ulRow = (ULONG)rows_.size();
            if (ulRow >= POSSIBLE_START) break;  // more rows than any volume holds
            rows_.push_back(f);
            starts_.push_back({k, ulRow});
            if (e.Reserved.usEA_AU != 0) continue;
            fAnyLow = true;
            for (ULONG a = k + HIGH_HALF_CLUSTERS; fnIsDataCluster(pFATInfo_, a) && a > k; a += HIGH_HALF_CLUSTERS)
                if (isFree(a)) starts_.push_back({a, ulRow | POSSIBLE_START});
        }
        if (!fAnyLow) starts_.clear();
        // Stored starts first at each cluster.
        std::sort(starts_.begin(), starts_.end(), [](const START& a, const START& b) {
            if (a.k != b.k) return a.k < b.k;
            if (stored(a) != stored(b)) return stored(a);
            return false;
        });
        confident_.assign(rows_.size(), false);
    }

    // Room for the rows and starts collect() finds: grown by doubling, the vectors would take
    // half as much again at their peak.
    void reserve(PFILERECORD pFirst) {
        size_t cRows = 0, cStarts = 0;
        for (PFILERECORD f = pFirst; f; f = f->pNext) {
            const FATDIRENT& e = f->FCB.DirEntry;
            const ULONG k = fnFATStartCluster(pFATInfo_, &e);
            if (!fnIsDataCluster(pFATInfo_, k) || e.ulSize == 0) continue;
            ++cRows, ++cStarts;
            if (e.Reserved.usEA_AU != 0) continue;
            for (ULONG a = k + HIGH_HALF_CLUSTERS; fnIsDataCluster(pFATInfo_, a) && a > k; a += HIGH_HALF_CLUSTERS)
                cStarts += isFree(a);
        }
        rows_.reserve(cRows);
        starts_.reserve(cStarts);
    }

    static bool stored(const START& s) { return (s.ulRow & POSSIBLE_START) == 0; }
    PFILERECORD row(const START& s) const { return rows_[s.ulRow & ~POSSIBLE_START]; }
    ULONG rowOf(const START& s) const { return s.ulRow & ~POSSIBLE_START; }

    bool isFree(uint64_t k) const {
        return k < pFATInfo_->ulNumDataClusters && fnIsDataCluster(pFATInfo_, (ULONG)k) && fnGetFATEntry(pFATInfo_, (ULONG)k) == 0;
    }
    int64_t clusters(const FILERECORD* f) const { return ((int64_t)f->ulFileSize - 1) / ulClusterBytes_ + 1; }

    // The cluster before k (the cluster the sweep is at) is not a free one, or one of the runs
    // ends on it or passes it.
    bool boundedBelow(ULONG k, const REACH& runs) const { return !isFree(k - 1) || runs.covers((int64_t)aFree_[iCluster_] - 1); }

    // No other row has starts_[i]'s stored start.
    bool alone(size_t iGroup, size_t i) const {
        for (size_t j = iGroup; j < starts_.size() && starts_[j].k == starts_[i].k; ++j)
            if (j != i && stored(starts_[j])) return false;
        return true;
    }

    // Of the rows whose stored start is starts_[i]'s, its own run alone fits.
    bool fitsAlone(size_t iGroup, size_t i) const {
        for (size_t j = iGroup; j < starts_.size() && starts_[j].k == starts_[i].k; ++j)
            if (j != i && stored(starts_[j]) && fits(starts_[j])) return false;
        return true;
    }

    // Another file may begin at cluster k: a row's stored start is there, or, with
    // fPossible, a possible start of a row whose stored start does not look like its own.
    bool isStart(ULONG k, bool fPossible) const {
        auto it = std::lower_bound(starts_.begin(), starts_.end(), k, [](const START& s, ULONG v) { return s.k < v; });
        for (; it != starts_.end() && it->k == k; ++it)
            if (stored(*it) || (fPossible && !confident_[rowOf(*it)])) return true;
        return false;
    }

    // The run from start s for its row's size is one block of free clusters followed by a
    // cluster in use, the start of another file (isStart) or the volume's end.
    bool fits(const START& s, bool fPossible = false) const {
        const uint64_t ullEnd = s.k + (uint64_t)clusters(row(s));
        for (uint64_t k = s.k; k < ullEnd; ++k)
            if (!isFree(k)) return false;
        return !isFree(ullEnd) || isStart((ULONG)ullEnd, fPossible);
    }

    void announce(ULONG k) const {
        if (cbSector_ != 0 && cbSector_ <= cbCluster_)
            HostPrefetch(pScan_->hFile, fnFATClusterPos(pScan_->ullDataStart, cbCluster_, k), cbSector_);
    }

    // The cluster's first sector is not one byte repeated.
    bool holdsData(ULONG k) const {
        if (cbSector_ == 0 || cbSector_ > cbCluster_) return false;
        std::vector<BYTE> ab(cbSector_);
        if (fnReadExactlyAt(pScan_->hFile, fnFATClusterPos(pScan_->ullDataStart, cbCluster_, k), ab.data(), cbSector_) != 0)
            return false;
        return std::any_of(ab.begin(), ab.end(), [&](BYTE b) { return b != ab[0]; });
    }

    const FATSCAN* pScan_;
    const FATINFO* pFATInfo_;
    ULONG ulClusterBytes_;  // what recovery takes per cluster: the length of the runs
    ULONG cbCluster_;       // the boot sector's: where clusters lie
    USHORT cbSector_;
    std::vector<PFILERECORD> rows_;  // the rows with a start, in list order
    std::vector<START> starts_;
    std::vector<ULONG> aFree_;  // free clusters below each distinct cluster of starts_
    size_t iCluster_ = 0;       // the distinct cluster of the sweep
    std::vector<bool> confident_;  // of each of rows_: its stored start looks like its file's
};

}  // namespace

void fnMarkUncertainStarts(const FATSCAN* pScan, PFILERECORD pFirst, ULONG ulClusterBytes) {
    const FATINFO* pFATInfo = pScan->pFATInfo;
    if (pFATInfo->fType != FAT_32BIT || pFATInfo->ulNumDataClusters <= HIGH_HALF_CLUSTERS || ulClusterBytes == 0) return;
    STARTCHECK(pScan, ulClusterBytes).mark(pFirst);
}
