// The condition of erased FAT files, judged from the FAT copy along the walk recovery takes
// (fnStartFATFileWalk), and from every row's walk and every directory cluster of the scan at
// once: a file whose walk shares clusters with another's, or holds a directory the scan read,
// is not intact however whole its own walk looks.
#include <algorithm>
#include <new>
#include <queue>
#include <vector>

#include "fat/fat_engine.h"

namespace {

// The clusters one row's walk takes among the free ones, as places in the index: the places
// lo .. hi (the walk's free clusters are consecutive free clusters, so the places are too). Two
// walks share a cluster exactly when their places overlap; a first cluster in use belongs to a
// live file and takes no place.
// Small: there is one for each row, and a million rows are judged at once.
struct ROWRUN {
    ULONG lo, hi;
    ULONG ulStamp;  // when the file was written, for ordering; 0 where the entry does not tell
    ULONG iRow;
};

struct JUDGED {
    BYTE fCondition;
    bool fRun;  // run holds the walk's places
    ROWRUN run;
};
static_assert(sizeof(JUDGED) == 20);

// The first byte of the medium that cannot be read, found with reads of one sector: a medium cut
// short (an image truncated, a partition smaller than its boot sector says) ends inside the
// volume. UINT64_MAX when the volume's last sector reads.
uint64_t fnMediumEnd(const FATSCAN* pScan) {
    const FAT_BPB& bpb = pScan->pFATBoot->BPB;
    const ULONG cbSector = bpb.usBytesPerSector;
    const uint64_t cSectors = (uint64_t)(pScan->pFATInfo->ulNumDataClusters - 2) * bpb.bSectorsPerCluster;
    std::vector<BYTE> sector(cbSector);
    // A sector past the end reads nothing; one that fails to read is a fault of the medium, not its end.
    auto onMedium = [&](uint64_t s) {
        ULONG cbRead = 0;
        return fnReadAt(pScan->hFile, pScan->ullDataStart + s * cbSector, sector.data(), cbSector, &cbRead) != 0 ||
               cbRead == cbSector;
    };
    if (cSectors == 0 || onMedium(cSectors - 1)) return UINT64_MAX;
    uint64_t lo = 0, hi = cSectors - 1;  // the first sector off the medium lies in lo .. hi
    while (lo < hi) {
        const uint64_t mid = lo + (hi - lo) / 2;
        if (onMedium(mid)) lo = mid + 1;
        else hi = mid;
    }
    return pScan->ullDataStart + lo * cbSector;
}

// The entry's creation stamp where it has one, else its last write: a file copied in with its
// old write time kept was still created when it was copied.
ULONG fnStamp(const FATDIRENT& entry) {
    const BYTE* p = (const BYTE*)entry.Reserved.achReserved;
    const ULONG ulCreated = (ULONG)(p[4] | p[5] << 8) << 16 | (ULONG)(p[2] | p[3] << 8);  // 0x10 date, 0x0E time
    return ulCreated ? ulCreated : (ULONG)entry.usDateStamp << 16 | entry.usTimeStamp;
}

struct CONTEXT {
    const FATSCAN* pScan;
    const FATFREEINDEX* pIndex;
    ULONG ulClusterBytes;
    uint64_t ullMediumEnd;
};

// The bytes the file keeps in its last cluster, ulLast, reach past the medium's end.
BOOL fnEndsPastMedium(const CONTEXT& c, ULONG ulLast, uint64_t cbInLast) {
    const ULONG cbCluster = fnFATBytesPerCluster(c.pScan->pFATBoot->BPB);
    return fnFATClusterPos(c.pScan->ullDataStart, cbCluster, ulLast) + cbInLast > c.ullMediumEnd;
}

// The condition of one file from its own walk, and the places the walk takes.
JUDGED fnJudgeWalk(const CONTEXT& c, const FATDIRENT& entry) {
    const FATINFO* pFATInfo = c.pScan->pFATInfo;
    const std::vector<ULONG>& aFreeBelow = c.pIndex->aFreeBelow;
    JUDGED j{CONDITION_INTACT, FALSE, {}};
    if (entry.ulSize == 0) return j;
    const ULONG k = fnFATStartCluster(pFATInfo, &entry);
    // A live file took the first cluster: the walk from there is no longer the file's, and takes
    // no places that would count against other files.
    if (fnIsTakenStart(pFATInfo, k)) {
        j.fCondition = CONDITION_OVERWRITTEN;
        return j;
    }
    FATFILEWALK walk;
    if (!fnStartFATFileWalk(&walk, pFATInfo, k, entry.ulSize, c.ulClusterBytes, nullptr, c.pIndex)) {
        j.fCondition = CONDITION_UNKNOWN;
        return j;
    }
    const uint64_t cNeeded = ((uint64_t)entry.ulSize + c.ulClusterBytes - 1) / c.ulClusterBytes;
    const BOOL fWhole = fnNextFATFileCluster(&walk, cNeeded - 1) || cNeeded == 1;
    const ULONG ulLast = cNeeded == 1 ? k : walk.ulCluster;
    // The first free cluster of the walk has the place aFreeBelow[k], whether k is free or not.
    j.run.lo = aFreeBelow[k];
    const ULONG ulEnd = fWhole ? aFreeBelow[ulLast + 1] : aFreeBelow.back();  // one past the last place
    j.fRun = ulEnd > j.run.lo;
    j.run.hi = ulEnd - 1;

    if (fnGetFATEntry(pFATInfo, k) != 0) j.fCondition = CONDITION_OVERWRITTEN;
    else if (!fWhole || fnEndsPastMedium(c, ulLast, entry.ulSize - (cNeeded - 1) * c.ulClusterBytes))
        j.fCondition = CONDITION_PARTIAL;
    else if (ulLast != k + cNeeded - 1) j.fCondition = CONDITION_FRAGMENTED;
    return j;
}

// The places of the free clusters the scan read as directory clusters, ascending.
std::vector<ULONG> fnDirPlaces(const FATSCAN* pScan, const FATFREEINDEX& index) {
    std::vector<ULONG> places;
    for (ULONG k = 2; k < pScan->abDirClusters.size(); ++k)
        if (pScan->abDirClusters[k] && index.aFreeBelow[k + 1] > index.aFreeBelow[k]) places.push_back(index.aFreeBelow[k]);
    return places;
}

BOOL fnHoldsPlace(const std::vector<ULONG>& places, const ROWRUN& run) {
    auto it = std::lower_bound(places.begin(), places.end(), run.lo);
    return it != places.end() && *it <= run.hi;
}

// Walks that overlap: neither file is intact. Where the stamps tell, a file older than an
// overlapping file whose own walk is intact was written over by it and is overwritten; the newer
// one only becomes fragmented?, since the overlap may also come from a walk that reached too far.
// A file whose own walk is broken (a cluster in use inside, a first cluster taken, no room) is
// no such witness: its walk reaches past its own clusters into others'. The rows are swept in
// the order of their first places, with the walks still reaching the current place in two heaps.
void fnJudgeOverlaps(std::vector<JUDGED>& judged, std::vector<BYTE>& aCondition) {
    std::vector<ROWRUN> runs;
    runs.reserve(judged.size());  // grown by doubling, it would take half as much again at its peak
    for (const JUDGED& j : judged)
        if (j.fRun) runs.push_back(j.run);
    // Of the judgements only their conditions are wanted from here on: the rest of their memory
    // goes to the sweep.
    std::vector<BYTE> aJudged(judged.size());
    for (size_t i = 0; i < judged.size(); ++i) aJudged[i] = judged[i].fCondition;
    std::vector<JUDGED>().swap(judged);
    std::sort(runs.begin(), runs.end(), [](const ROWRUN& a, const ROWRUN& b) { return a.lo != b.lo ? a.lo < b.lo : a.hi < b.hi; });
    auto isCandidate = [&](const ROWRUN& r) {
        const BYTE f = aJudged[r.iRow];
        return f == CONDITION_INTACT || f == CONDITION_FRAGMENTED;
    };
    auto newerFirst = [](const ROWRUN& a, const ROWRUN& b) { return a.ulStamp < b.ulStamp; };
    auto olderFirst = [](const ROWRUN& a, const ROWRUN& b) { return a.ulStamp > b.ulStamp; };
    std::priority_queue<ROWRUN, std::vector<ROWRUN>, decltype(newerFirst)> witnesses(newerFirst);
    std::priority_queue<ROWRUN, std::vector<ROWRUN>, decltype(olderFirst)> candidates(olderFirst);
    ULONG ulReach = 0;
    for (size_t i = 0; i < runs.size(); ++i) {
        const ROWRUN& r = runs[i];
        BOOL fOverlap = (i > 0 && ulReach >= r.lo) || (i + 1 < runs.size() && runs[i + 1].lo <= r.hi);
        ulReach = i == 0 ? r.hi : std::max(ulReach, r.hi);
        if (!isCandidate(r)) continue;
        if (fOverlap && aCondition[r.iRow] == CONDITION_INTACT) aCondition[r.iRow] = CONDITION_FRAGMENTED;
        if (r.ulStamp == 0) continue;
        // A newer intact walk that still reaches here overlaps this one.
        while (!witnesses.empty() && witnesses.top().hi < r.lo) witnesses.pop();
        if (!witnesses.empty() && witnesses.top().ulStamp > r.ulStamp) aCondition[r.iRow] = CONDITION_OVERWRITTEN;
        if (aJudged[r.iRow] == CONDITION_INTACT) {
            // The older walks that still reach here are overlapped by this one.
            while (!candidates.empty() && candidates.top().ulStamp < r.ulStamp) {
                if (candidates.top().hi >= r.lo) aCondition[candidates.top().iRow] = CONDITION_OVERWRITTEN;
                candidates.pop();
            }
            witnesses.push(r);
        }
        candidates.push(r);
    }
}

void fnJudgeAll(const CONTEXT& c, const std::vector<PFILERECORD>& rows, FATFREEINDEX* pIndex) {
    std::vector<JUDGED> judged;
    judged.reserve(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        judged.push_back(fnJudgeWalk(c, rows[i]->FCB.DirEntry));
        judged.back().run.ulStamp = fnStamp(rows[i]->FCB.DirEntry);
        judged.back().run.iRow = (ULONG)i;
    }
    // A directory the scan read inside a walk: that cluster holds entries, not the file's bytes.
    const std::vector<ULONG> dirPlaces = fnDirPlaces(c.pScan, *c.pIndex);
    for (JUDGED& j : judged)
        if (j.fRun && (j.fCondition == CONDITION_INTACT || j.fCondition == CONDITION_FRAGMENTED) &&
            fnHoldsPlace(dirPlaces, j.run))
            j.fCondition = CONDITION_OVERWRITTEN;
    // The free index is not wanted from here on: its memory goes to the sweep of the overlaps.
    std::vector<ULONG>().swap(pIndex->aFreeBelow);
    std::vector<BYTE> aCondition(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) aCondition[i] = judged[i].fCondition;
    fnJudgeOverlaps(judged, aCondition);
    for (size_t i = 0; i < rows.size(); ++i) rows[i]->fCondition = aCondition[i];
}

}  // namespace

void fnSetFATConditions(const FATSCAN* pScan, PFILERECORD pFirst, ULONG ulClusterBytes) {
    if (!pFirst) return;
    std::vector<PFILERECORD> rows;
    try {
        size_t cRows = 0;
        for (PFILERECORD f = pFirst; f; f = f->pNext) ++cRows;
        rows.reserve(cRows);
        for (PFILERECORD f = pFirst; f; f = f->pNext) rows.push_back(f);
        FATFREEINDEX index;
        if (ulClusterBytes != 0 && fnBuildFATFreeIndex(pScan->pFATInfo, &index)) {
            fnJudgeAll(CONTEXT{pScan, &index, ulClusterBytes, fnMediumEnd(pScan)}, rows, &index);
            return;
        }
    } catch (const std::bad_alloc&) {
    }
    // Without the memory to judge them together, no row is called intact.
    for (PFILERECORD f = pFirst; f; f = f->pNext) f->fCondition = CONDITION_UNKNOWN;
}
