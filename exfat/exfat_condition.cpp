// The condition of erased exFAT files, judged along the walk recovery takes (fnStartExFATWalk)
// against the allocation bitmap, and from every row's walk and the erased directories the scan
// read at once: a file whose free clusters another erased set or an erased directory also
// claims is not intact however whole its own walk looks.
#include <algorithm>
#include <new>
#include <vector>

#include "exfat/exfat_engine.h"

namespace {

struct JUDGED {
    BYTE fCondition = CONDITION_INTACT;
    BYTE bInUsePercent = 0;
    ULONG ulStamp = 0;                // when the file was written, for ordering; 0: unknown
    std::vector<EXFATRUN> freeRuns;   // the free clusters the walk takes
};

// The entry's creation stamp where it has one, else its last write: a file copied in with its
// old write time kept was still created when it was copied.
ULONG fnStamp(const EXFAT_FILE_ENTRY& file) {
    return file.ulCreateTimestamp ? file.ulCreateTimestamp : file.ulLastModifiedTimestamp;
}

void fnAddToRuns(std::vector<EXFATRUN>* pRuns, ULONG k) {
    if (!pRuns->empty() && pRuns->back().first + pRuns->back().second == k) ++pRuns->back().second;
    else pRuns->push_back({k, 1});
}

// The condition of one file from its own walk.
JUDGED fnJudgeWalk(const EXFATVOLUME* pVol, const EXFATFILESET& set) {
    JUDGED j;
    j.ulStamp = fnStamp(set.File);
    EXFATWALK walk;
    if (!fnStartExFATWalk(&walk, pVol, set.Stream)) {
        j.fCondition = CONDITION_UNKNOWN;
        return j;
    }
    const BOOL fFirstInUse = fnIsExFATClusterInUse(pVol, walk.ulCluster);
    uint64_t cClusters = 0, cInUse = 0;
    ULONG ulLast = walk.ulCluster;
    uint64_t cbInLast = 0;
    do {
        ++cClusters;
        ulLast = walk.ulCluster;
        cbInLast = fnExFATWalkBytes(&walk);
        if (fnIsExFATClusterInUse(pVol, walk.ulCluster)) ++cInUse;
        else fnAddToRuns(&j.freeRuns, walk.ulCluster);
    } while (fnNextExFATCluster(&walk));
    const BOOL fWhole = walk.ullLeft == 0;  // the walk ended with the file's bytes covered
    if (cInUse) j.bInUsePercent = (BYTE)std::max<uint64_t>(1, cInUse * 100 / cClusters);
    if (fFirstInUse) j.fCondition = CONDITION_OVERWRITTEN;
    else if (!fWhole) j.fCondition = CONDITION_PARTIAL;
    else if (cInUse) j.fCondition = CONDITION_OVERWRITTEN;
    else if (fnExFATClusterPos(pVol, ulLast) + cbInLast > pVol->ullMediumEnd) j.fCondition = CONDITION_PARTIAL;
    else if (walk.fBroken) j.fCondition = CONDITION_FRAGMENTED;
    return j;
}

// A run of free clusters and whose it is: a row, or an erased directory (NO_ROW).
const size_t NO_ROW = SIZE_MAX;
struct CLAIM {
    ULONG lo, hi;  // first and last cluster
    size_t iRow;
};

// Past this many claims that overlap one another the rows are not weighed pair by pair: none of
// them is intact, and those that share with a directory are overwritten.
const size_t PAIRWISE_MAX = 64;

BOOL fnIsCandidate(const std::vector<JUDGED>& judged, size_t iRow) {
    const BYTE f = judged[iRow].fCondition;
    return f == CONDITION_INTACT || f == CONDITION_FRAGMENTED;
}

// Two claims on the same clusters. A directory's clusters hold entries, not the file's bytes.
// Of two files the older one, where the stamps tell and the newer one's own walk is intact, was
// written over by it; the newer one only becomes fragmented?, as on FAT.
void fnJudgePair(const std::vector<JUDGED>& judged, std::vector<BYTE>& aCondition, const CLAIM& a, const CLAIM& b) {
    if (a.iRow == NO_ROW || b.iRow == NO_ROW) {
        const size_t iRow = a.iRow == NO_ROW ? b.iRow : a.iRow;
        if (iRow != NO_ROW && fnIsCandidate(judged, iRow)) aCondition[iRow] = CONDITION_OVERWRITTEN;
        return;
    }
    if (a.iRow == b.iRow) return;
    for (const size_t iRow : {a.iRow, b.iRow})
        if (fnIsCandidate(judged, iRow) && aCondition[iRow] == CONDITION_INTACT) aCondition[iRow] = CONDITION_FRAGMENTED;
    const JUDGED& ja = judged[a.iRow];
    const JUDGED& jb = judged[b.iRow];
    if (!ja.ulStamp || !jb.ulStamp || ja.ulStamp == jb.ulStamp) return;
    const size_t iOlder = ja.ulStamp < jb.ulStamp ? a.iRow : b.iRow, iNewer = iOlder == a.iRow ? b.iRow : a.iRow;
    if (judged[iNewer].fCondition == CONDITION_INTACT && fnIsCandidate(judged, iOlder))
        aCondition[iOlder] = CONDITION_OVERWRITTEN;
}

// A group of claims that overlap one another, in the order of their first clusters.
void fnJudgeGroup(const std::vector<JUDGED>& judged, std::vector<BYTE>& aCondition, const std::vector<CLAIM>& group) {
    if (group.size() < 2) return;
    if (group.size() > PAIRWISE_MAX) {
        const bool fDir = std::any_of(group.begin(), group.end(), [](const CLAIM& c) { return c.iRow == NO_ROW; });
        for (const CLAIM& c : group)
            if (c.iRow != NO_ROW && fnIsCandidate(judged, c.iRow))
                aCondition[c.iRow] = fDir ? (BYTE)CONDITION_OVERWRITTEN
                                          : std::max<BYTE>(aCondition[c.iRow], CONDITION_FRAGMENTED);
        return;
    }
    for (size_t i = 0; i < group.size(); ++i)
        for (size_t k = i + 1; k < group.size() && group[k].lo <= group[i].hi; ++k)
            fnJudgePair(judged, aCondition, group[i], group[k]);
}

void fnJudgeOverlaps(const EXFATSCAN* pScan, const std::vector<JUDGED>& judged, std::vector<BYTE>& aCondition) {
    std::vector<CLAIM> claims;
    for (size_t i = 0; i < judged.size(); ++i)
        for (const EXFATRUN& r : judged[i].freeRuns) claims.push_back({r.first, r.first + r.second - 1, i});
    for (const EXFATRUN& r : pScan->erasedDirRuns) claims.push_back({r.first, r.first + r.second - 1, NO_ROW});
    std::sort(claims.begin(), claims.end(), [](const CLAIM& a, const CLAIM& b) { return a.lo != b.lo ? a.lo < b.lo : a.hi < b.hi; });
    std::vector<CLAIM> group;
    ULONG ulReach = 0;
    for (const CLAIM& c : claims) {
        if (!group.empty() && c.lo > ulReach) {
            fnJudgeGroup(judged, aCondition, group);
            group.clear();
        }
        ulReach = group.empty() ? c.hi : std::max(ulReach, c.hi);
        group.push_back(c);
    }
    fnJudgeGroup(judged, aCondition, group);
}

}  // namespace

void fnSetExFATConditions(const EXFATSCAN* pScan, PFILERECORD pFirst) {
    if (!pFirst) return;
    try {
        std::vector<PFILERECORD> rows;
        std::vector<JUDGED> judged;
        for (PFILERECORD f = pFirst; f; f = f->pNext) {
            rows.push_back(f);
            judged.push_back(fnJudgeWalk(pScan->pVol, f->FCB.ExFAT));
        }
        std::vector<BYTE> aCondition(rows.size());
        for (size_t i = 0; i < rows.size(); ++i) aCondition[i] = judged[i].fCondition;
        fnJudgeOverlaps(pScan, judged, aCondition);
        for (size_t i = 0; i < rows.size(); ++i) {
            rows[i]->fCondition = aCondition[i];
            rows[i]->bInUsePercent = aCondition[i] == CONDITION_OVERWRITTEN ? judged[i].bInUsePercent : 0;
        }
        return;
    } catch (const std::bad_alloc&) {
    }
    // Without the memory to judge them together, no row is called intact.
    for (PFILERECORD f = pFirst; f; f = f->pNext) f->fCondition = CONDITION_UNKNOWN;
}
