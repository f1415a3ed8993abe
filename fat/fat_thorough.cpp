// The thorough scan: what the ordinary scan leaves out on purpose, looked for after it and listed
// behind its rows. The free clusters are read once, in disk order; those that read as clusters of
// an erased directory (every entry a plausible erased one), with "." and ".." in front or not,
// are kept in memory. An erased directory's clusters after its first are linked no more, and a
// directory grows while files are written into it, so its later clusters lie anywhere behind
// them: each kept cluster that begins no directory is joined behind the one directory the
// evidence points to (fnJoinClusters), or else listed as an orphan. Names with code-page letters
// are taken in subdirectories, and erased directories whose parent entry is gone are listed as
// orphans, under \?ORPHAN\ and the number of their first cluster.
#include <algorithm>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/host_name.h"
#include "core/records.h"
#include "fat/fat_engine.h"

namespace {

const ULONG READ_CHUNK_BYTES = 1024 * 1024;
const char ORPHAN_DIR[] = "\\?ORPHAN\\";
// Joining runs of loose clusters to directories weighs every open directory against every run,
// which costs their product: past this many weighings in one scan, no more runs are joined so
// (they are listed as orphans).
const uint64_t ALL_PAIRS_WEIGHINGS_MAX = 1u << 22;
// Loose clusters that begin with long-name entries of one checksum, past which that checksum
// names none of them.
const size_t SAME_SUM_MAX = 8;

// The directory rows are listed under, as the ordinary scan keeps it: its short names, and the
// same with long names where the levels have them (UTF-8).
struct DIRPATH {
    std::string strShort;
    std::string strLong;
    ULONG cLongLevels = 0;
};

// What a kept cluster tells of the directory it belongs to and of its place in it.
struct CLUES {
    BOOL fStamps = FALSE;  // it has short entries, and so the stamps below
    uint64_t ullLastStamp = 0, ullOldest = 0, ullNewest = 0;  // of its last short entry, and of all
    BOOL fLeadingRun = FALSE, fTrailingRun = FALSE;  // it begins, or ends, with long-name entries
    BYTE bLeadingSum = 0, bTrailingSum = 0;          // their checksums
    // Its entries with data, in the order a writer made them: the first cluster of the first one
    // (a file's or an erased subdirectory's), and for the last one the last cluster of a file's
    // walk or an erased subdirectory's first cluster. 0: none, or not known.
    ULONG ulFirstItem = 0, ulLastFileEnd = 0, ulLastSubDir = 0;
    uint64_t ullFirstItemStamp = 0, ullLastItemStamp = 0;
    std::vector<ULONG> parents;  // what ".." names in the first clusters of its erased subdirectories
};

struct DIRCLUSTER {
    std::vector<BYTE> bytes;
    BOOL fHead = FALSE;   // a directory's first cluster: entries 0 and 1 are "." and ".."
    BOOL fEnds = FALSE;   // holds the directory's end entry
    ULONG ulPrev = 0, ulNext = 0;  // the directory's clusters before and after it; 0: none known
    CLUES clues;
};

struct THOROUGH {
    FATSCAN* pScan;
    ULONG cbCluster;
    ULONG cEntries;  // directory entries per cluster
    std::map<ULONG, DIRCLUSTER> dirClusters;  // clusters that read as directory clusters
    FATFREEINDEX freeIndex;
    BOOL fFreeIndex = FALSE;
    uint64_t cWeighingsLeft = ALL_PAIRS_WEIGHINGS_MAX;  // weighings of pairs the scan may still make
};

// ---- Reading directory clusters ----

// Names are taken with the code-page letters 0x80 to 0xFE, which the ordinary scan refuses.
FATENTRYKIND fnKind(const FATINFO* pFATInfo, const FATDIRENT* pEntry) {
    return fnClassifyFATEntry(pEntry, FAT_NAMES_CODE_PAGE, pFATInfo);
}

BOOL fnIsNameByte(BYTE b) { return fnIsValidNameByte(b) || (b >= 0x80 && b <= 0xFE); }

// An entry that an erased directory may hold: erased, and either a piece of a long name or a
// file or directory with sound name bytes, attribute, first cluster and size.
BOOL fnIsErasedDirEntry(const THOROUGH* t, const FATDIRENT* pEntry) {
    const FATINFO* pFATInfo = t->pScan->pFATInfo;
    switch (fnKind(pFATInfo, pEntry)) {
    case FAT_ENTRY_LONG_NAME: {
        // An erased long-name entry carries the erased mark in its ordinal; 0x05 there is part 5.
        const FATLONGDIRENT* pLong = (const FATLONGDIRENT*)pEntry;
        return pLong->bOrdinal == FAT_NAME_ERASED && pLong->usStartAU == 0 && pLong->bType == 0;
    }
    case FAT_ENTRY_ERASED: break;
    default: return FALSE;
    }
    if (pEntry->fAttribute & (FAT_ATTR_UNUSED | FAT_ATTR_VOLUME_LABEL)) return FALSE;
    for (BYTE b : pEntry->achExt)
        if (!fnIsNameByte(b)) return FALSE;
    const ULONG ulStart = fnFATStartCluster(pFATInfo, pEntry);
    if (ulStart != 0 && !fnIsDataCluster(pFATInfo, ulStart)) return FALSE;
    if (pEntry->fAttribute & FAT_ATTR_DIRECTORY) return pEntry->ulSize == 0;
    return pEntry->ulSize <= (uint64_t)(pFATInfo->ulNumDataClusters - 2) * t->cbCluster;
}

BOOL fnIsDotEntry(const FATDIRENT* pEntry, const char* pszName8) {
    return std::memcmp(pEntry->achName, pszName8, 8) == 0 && std::memcmp(pEntry->achExt, "   ", 3) == 0 &&
           (pEntry->fAttribute & FAT_ATTR_DIRECTORY);
}

// The first cluster of a directory: "." naming cluster k itself, then "..".
BOOL fnIsDirHead(const FATINFO* pFATInfo, const BYTE* pCluster, ULONG k) {
    const FATDIRENT* a = (const FATDIRENT*)pCluster;
    return fnIsDotEntry(&a[0], ".       ") && fnFATStartCluster(pFATInfo, &a[0]) == k &&
           fnIsDotEntry(&a[1], "..      ");
}

// A cluster of an erased directory from entry iFirst on: plausible erased entries, the first of
// them no end entry; runs of long-name entries of one checksum each, ending in a short entry or
// at the cluster's end; after an end entry nothing but zeros. *pfEnds: it holds an end entry.
BOOL fnReadsAsErasedDirCluster(const THOROUGH* t, const BYTE* pCluster, ULONG iFirst, BOOL* pfEnds) {
    const FATDIRENT* a = (const FATDIRENT*)pCluster;
    if (iFirst >= t->cEntries || a[iFirst].achName[0] == FAT_NAME_END) return FALSE;
    const FATLONGDIRENT* pRun = nullptr;  // the latest entry of the run the entries are in
    for (ULONG i = iFirst; i < t->cEntries; ++i) {
        if (a[i].achName[0] == FAT_NAME_END) {
            *pfEnds = TRUE;
            return !pRun && std::all_of((const BYTE*)&a[i], pCluster + t->cbCluster, [](BYTE b) { return b == 0; });
        }
        if (!fnIsErasedDirEntry(t, &a[i])) return FALSE;
        const BOOL fLongName = fnKind(t->pScan->pFATInfo, &a[i]) == FAT_ENTRY_LONG_NAME;
        const FATLONGDIRENT* pLong = fLongName ? (const FATLONGDIRENT*)&a[i] : nullptr;
        if (pLong && pRun && pLong->bChecksum != pRun->bChecksum) return FALSE;
        pRun = pLong;
    }
    *pfEnds = FALSE;
    return TRUE;
}

void fnKeepIfDirCluster(THOROUGH* t, ULONG k, const BYTE* pCluster) {
    const BOOL fHead = fnIsDirHead(t->pScan->pFATInfo, pCluster, k);
    BOOL fEnds = FALSE;
    if (!fnReadsAsErasedDirCluster(t, pCluster, fHead ? 2 : 0, &fEnds)) return;
    DIRCLUSTER& c = t->dirClusters[k];
    c.bytes.assign(pCluster, pCluster + t->cbCluster);
    c.fHead = fHead;
    c.fEnds = fEnds;
}

BOOL fnReadClusters(const THOROUGH* t, ULONG k, ULONG cClusters, BYTE* pBuffer) {
    const FATSCAN* s = t->pScan;
    return fnReadExactlyAt(s->hFile, fnFATClusterPos(s->ullDataStart, t->cbCluster, k), pBuffer,
                           cClusters * t->cbCluster) == 0;
}

// Reads every free cluster once, runs of them a chunk at a time; a chunk that cannot be read is
// read again cluster by cluster, so that one bad sector costs one cluster.
// The progress follows the share of the free clusters read, up to below 100 (the end of the
// scan shows 100).
void fnReadFreeClusters(THOROUGH* t) {
    const FATINFO* pFATInfo = t->pScan->pFATInfo;
    const ULONG cPerChunk = std::max<ULONG>(1, READ_CHUNK_BYTES / t->cbCluster);
    std::vector<BYTE> buffer((size_t)cPerChunk * t->cbCluster);
    uint64_t cFree = 0, cRead = 0;
    for (ULONG k = 2; k < pFATInfo->ulNumDataClusters; ++k) cFree += fnGetFATEntry(pFATInfo, k) == 0;
    ULONG ulShown = PROGRESS_NONE_SHOWN;
    for (ULONG k = 2; k < pFATInfo->ulNumDataClusters && !fnStopRequested(t->pScan->pCMNData);) {
        ULONG cRun = 0;
        while (cRun < cPerChunk && k + cRun < pFATInfo->ulNumDataClusters &&
               fnGetFATEntry(pFATInfo, k + cRun) == 0)
            ++cRun;
        if (cRun == 0) {
            ++k;
            continue;
        }
        const BOOL fChunkRead = fnReadClusters(t, k, cRun, buffer.data());
        for (ULONG j = 0; j < cRun; ++j) {
            BYTE* pCluster = buffer.data() + (size_t)j * t->cbCluster;
            if (fChunkRead || fnReadClusters(t, k + j, 1, pCluster)) fnKeepIfDirCluster(t, k + j, pCluster);
        }
        k += cRun;
        cRead += cRun;
        const ULONG ulPercent = THOROUGH_PROGRESS_START + (ULONG)(cRead * (99 - THOROUGH_PROGRESS_START) / cFree);
        fnPostProgressChange(t->pScan->pCMNData->hwndDLG, ulPercent, &ulShown);
    }
}

// The first clusters the ordinary scan read of erased directories that go on: kept as the
// directories' heads, whatever their entries, so that their next clusters can be joined to them.
void fnKeepNotedClusters(THOROUGH* t) {
    std::vector<BYTE> cluster(t->cbCluster);
    for (const FATTHOROUGHNOTE& note : *t->pScan->pThoroughNotes) {
        if (note.fEntry) continue;
        auto it = t->dirClusters.find(note.ulCluster);
        if (it == t->dirClusters.end()) {
            if (!fnReadClusters(t, note.ulCluster, 1, cluster.data())) continue;
            it = t->dirClusters.emplace(note.ulCluster, DIRCLUSTER{}).first;
            it->second.bytes = cluster;
        }
        it->second.fHead = TRUE;
        it->second.fEnds = FALSE;
    }
}

// ---- What each cluster tells ----

// A FAT date and time as 10 ms ticks since 1980, so that stamps can be told apart by how far.
uint64_t fnTicks(USHORT usDate, USHORT usTime, BYTE bTenMs) {
    // Days from the civil date (March-based years, so that the leap day comes last).
    const int iYear = 1980 + (usDate >> 9) - ((usDate >> 5 & 15) <= 2 ? 1 : 0);
    const int iMonth = usDate >> 5 & 15, iDay = usDate & 31;
    const int iEra = iYear / 400, iYearOfEra = iYear - iEra * 400;
    const int iDayOfYear = (153 * (iMonth > 2 ? iMonth - 3 : iMonth + 9) + 2) / 5 + iDay - 1;
    const int64_t llDays = (int64_t)iEra * 146097 + iYearOfEra * 365 + iYearOfEra / 4 - iYearOfEra / 100 + iDayOfYear;
    const uint64_t ullSeconds = (uint64_t)std::max<int64_t>(0, llDays - 723120) * 86400 + (usTime >> 11) * 3600 +
                                (usTime >> 5 & 63) * 60 + (usTime & 31) * 2;
    return ullSeconds * 100 + bTenMs;
}

// When a short entry was made: its creation stamp, or its last write's where it keeps none.
uint64_t fnStamp(const FATDIRENT& entry) {
    const BYTE* p = (const BYTE*)entry.Reserved.achReserved;  // 0x0D 10 ms, 0x0E time, 0x10 date
    const USHORT usTime = (USHORT)(p[2] | p[3] << 8), usDate = (USHORT)(p[4] | p[5] << 8);
    if (usDate) return fnTicks(usDate, usTime, p[1]);
    return fnTicks(entry.usDateStamp, entry.usTimeStamp, 0);
}

// The first free cluster above k, as the walk of an erased file takes the next one: where a
// writer that takes the free clusters in ascending order looks next. 0 when there is none.
ULONG fnFreeAbove(const THOROUGH* t, ULONG k) {
    FATFILEWALK walk;
    return fnStartFATFileWalk(&walk, t->pScan->pFATInfo, k, UINT64_MAX, t->cbCluster, nullptr,
                              t->fFreeIndex ? &t->freeIndex : nullptr) && fnNextFATFileCluster(&walk)
               ? walk.ulCluster
               : 0;
}

// The last cluster of the walk of the file of entry e; 0 when the walk does not reach its end.
ULONG fnFileEnd(const THOROUGH* t, const FATDIRENT& entry) {
    const FATINFO* pFATInfo = t->pScan->pFATInfo;
    FATFILEWALK walk;
    if (!fnStartFATFileWalk(&walk, pFATInfo, fnFATStartCluster(pFATInfo, &entry), entry.ulSize, t->cbCluster,
                            nullptr, t->fFreeIndex ? &t->freeIndex : nullptr))
        return 0;
    const uint64_t cClusters = ((uint64_t)entry.ulSize + t->cbCluster - 1) / t->cbCluster;
    return cClusters == 1 || fnNextFATFileCluster(&walk, cClusters - 1) ? walk.ulCluster : 0;
}

// What ".." names in the first cluster of the erased subdirectory of entry e, if it is kept.
BOOL fnParentOfSubDir(const THOROUGH* t, const FATDIRENT& entry, ULONG* pulParent) {
    const FATINFO* pFATInfo = t->pScan->pFATInfo;
    const ULONG k = fnFATStartCluster(pFATInfo, &entry);
    const auto it = t->dirClusters.find(k);
    if (it == t->dirClusters.end() || !fnIsDirHead(pFATInfo, it->second.bytes.data(), k)) return FALSE;
    *pulParent = fnFATStartCluster(pFATInfo, (const FATDIRENT*)it->second.bytes.data() + 1);
    return TRUE;
}

void fnGatherClues(const THOROUGH* t, DIRCLUSTER* pCluster) {
    const FATINFO* pFATInfo = t->pScan->pFATInfo;
    const FATDIRENT* a = (const FATDIRENT*)pCluster->bytes.data();
    CLUES& clues = pCluster->clues;
    const FATDIRENT* pLastItem = nullptr;
    const ULONG iFirst = pCluster->fHead ? 2 : 0;
    ULONG i = iFirst;
    for (; i < t->cEntries && a[i].achName[0] != FAT_NAME_END; ++i) {
        const FATDIRENT& e = a[i];
        const FATENTRYKIND kind = fnKind(pFATInfo, &e);
        if (kind == FAT_ENTRY_LONG_NAME) {
            clues.fLeadingRun |= i == iFirst;
            if (i == iFirst) clues.bLeadingSum = ((const FATLONGDIRENT*)&e)->bChecksum;
            continue;
        }
        if (kind != FAT_ENTRY_ERASED && kind != FAT_ENTRY_LIVE) continue;
        const uint64_t ullStamp = fnStamp(e);
        if (!clues.fStamps) clues.ullOldest = clues.ullNewest = ullStamp;
        clues.fStamps = TRUE;
        clues.ullLastStamp = ullStamp;
        clues.ullOldest = std::min(clues.ullOldest, ullStamp);
        clues.ullNewest = std::max(clues.ullNewest, ullStamp);
        const BOOL fDir = (e.fAttribute & FAT_ATTR_DIRECTORY) != 0;
        const ULONG ulStart = fnFATStartCluster(pFATInfo, &e);
        ULONG ulParent = 0;
        if (fDir && kind == FAT_ENTRY_ERASED && fnParentOfSubDir(t, e, &ulParent)) clues.parents.push_back(ulParent);
        if (!fnIsDataCluster(pFATInfo, ulStart) || (fDir ? kind != FAT_ENTRY_ERASED : e.ulSize == 0)) continue;
        if (!pLastItem) clues.ulFirstItem = ulStart, clues.ullFirstItemStamp = ullStamp;
        pLastItem = &e;
        clues.ullLastItemStamp = ullStamp;
    }
    if (i == t->cEntries && i > iFirst && fnKind(pFATInfo, &a[i - 1]) == FAT_ENTRY_LONG_NAME) {
        clues.fTrailingRun = TRUE;
        clues.bTrailingSum = ((const FATLONGDIRENT*)&a[i - 1])->bChecksum;
    }
    if (!pLastItem) return;
    ULONG ulParent = 0;
    if (!(pLastItem->fAttribute & FAT_ATTR_DIRECTORY)) clues.ulLastFileEnd = fnFileEnd(t, *pLastItem);
    else if (fnParentOfSubDir(t, *pLastItem, &ulParent)) clues.ulLastSubDir = fnFATStartCluster(pFATInfo, pLastItem);
}

// ---- Joining clusters to directories ----

// A cluster that no directory has taken yet and that may go on one: no head, and not read by the
// ordinary scan.
BOOL fnIsLoose(const THOROUGH* t, ULONG k, const DIRCLUSTER& c) {
    return !c.fHead && c.ulPrev == 0 && !t->pScan->abVisited[k];
}

// The last cluster so far of a run of clusters joined, full and without an end entry.
BOOL fnIsOpenEnd(const THOROUGH* t, ULONG k, const DIRCLUSTER& c) {
    return !c.fEnds && c.ulNext == 0 && (c.fHead || c.ulPrev != 0 || fnIsLoose(t, k, c));
}

ULONG fnFirstClusterOf(const THOROUGH* t, ULONG k) {
    for (ULONG ulPrev; (ulPrev = t->dirClusters.at(k).ulPrev) != 0;) k = ulPrev;
    return k;
}

// The long-name run that the end cluster ends with, joined to the short entry the loose one
// begins with, gives a long name.
BOOL fnJoinedRunGivesName(const THOROUGH* t, const DIRCLUSTER& end, const DIRCLUSTER& loose) {
    const FATDIRENT* aEnd = (const FATDIRENT*)end.bytes.data();
    ULONG i = t->cEntries;
    while (i > (end.fHead ? 2u : 0u) && fnKind(t->pScan->pFATInfo, &aEnd[i - 1]) == FAT_ENTRY_LONG_NAME) --i;
    LONGNAMERUN run;
    fnRestartLongNameRun(&run, i > 0 ? fnKind(t->pScan->pFATInfo, &aEnd[i - 1]) : FAT_ENTRY_END, i > 0 ? &aEnd[i - 1] : nullptr);
    for (; i < t->cEntries; ++i) fnAddLongNameEntry(&run, &aEnd[i]);
    FATLONGNAME name;
    return fnRebuildLongName(&run, (const FATDIRENT*)loose.bytes.data(), &name);
}

// What speaks against the loose cluster going on right behind the end one: its entries are all
// older than all of the end's (a directory grows when it is full, and an entry made later in a
// place freed may be newer than the cluster behind it, but not every one), or a long-name run
// that the end cluster ends with does not go on in it.
BOOL fnJoinContradicts(const DIRCLUSTER& end, const DIRCLUSTER& loose) {
    const CLUES &e = end.clues, &l = loose.clues;
    if (e.fStamps && l.fStamps && l.ullNewest < e.ullOldest) return TRUE;
    return e.fTrailingRun && l.fLeadingRun && l.bLeadingSum != e.bTrailingSum;
}

// Where a writer that takes the free clusters in ascending order put what it wrote next after
// the directory's clusters up to some end cluster, if it went on there in one go: the first free
// cluster behind what it wrote last (the file of the end's last entry, or, where that is a
// subdirectory whose clusters are known to its end, what it wrote last into that), or a free
// cluster behind directory clusters that lie there.
struct PLACESAFTER {
    std::vector<ULONG> places;
    uint64_t ullStamp = 0;  // when the entry of what was written last was made
};

// Longest time between the entries of a directory written in one go.
const uint64_t ONE_GO_TICKS = 3600 * 100;

// The last cluster of what the writer wrote last into the directory up to cluster k, going into
// a last subdirectory whose clusters are known to its end (0: not known), and when its entry was made.
ULONG fnLastWritten(const THOROUGH* t, ULONG k, uint64_t* pullStamp) {
    for (ULONG cLevels = 0; cLevels < DIR_PATH_SIZE / 2; ++cLevels) {
        const CLUES& c = t->dirClusters.at(k).clues;
        if (c.ullLastItemStamp) *pullStamp = c.ullLastItemStamp;
        if (!c.ulLastSubDir) return c.ulLastFileEnd != 0 ? c.ulLastFileEnd : (cLevels > 0 ? k : 0);
        for (k = c.ulLastSubDir; t->dirClusters.at(k).ulNext; k = t->dirClusters.at(k).ulNext) {}
        if (!t->dirClusters.at(k).fEnds) return 0;
    }
    return 0;
}

PLACESAFTER fnPlacesAfter(const THOROUGH* t, ULONG ulEnd) {
    PLACESAFTER after;
    // An end whose last entry was made long after its others took a place freed later.
    const CLUES& end = t->dirClusters.at(ulEnd).clues;
    if (end.ullLastItemStamp > end.ullOldest + ONE_GO_TICKS) return after;
    const ULONG ulLast = fnLastWritten(t, ulEnd, &after.ullStamp);
    for (ULONG k = ulLast ? fnFreeAbove(t, ulLast) : 0; k != 0 && after.places.size() < 64; k = fnFreeAbove(t, k)) {
        after.places.push_back(k);
        if (!t->dirClusters.count(k)) break;
    }
    return after;
}

// The loose cluster's first entry with data begins where the writer went on after the end, made
// in the same go, and not in a place freed later.
BOOL fnFollowsInOneGo(const PLACESAFTER& after, const CLUES& loose) {
    const uint64_t ullGap = loose.ullFirstItemStamp > after.ullStamp ? loose.ullFirstItemStamp - after.ullStamp
                                                                       : after.ullStamp - loose.ullFirstItemStamp;
    return loose.ulFirstItem != 0 && ullGap <= ONE_GO_TICKS && loose.ullFirstItemStamp <= loose.ullOldest + ONE_GO_TICKS &&
           std::find(after.places.begin(), after.places.end(), loose.ulFirstItem) != after.places.end();
}

// How strongly the clusters' places put the loose cluster right behind the end one: -1 where
// anything speaks against it, else the weight of what speaks for it. The loose cluster follows
// the end one, or its first entry with data begins where the writer went on after the end in
// one go (fnPlacesAfter); less: a long name that the end cluster ends with goes on in it. A
// subdirectory whose ".." names another directory than the end's speaks against it.
int fnWeighPlace(const THOROUGH* t, ULONG ulEnd, ULONG ulFirst, ULONG ulLoose, const PLACESAFTER& after) {
    const DIRCLUSTER& end = t->dirClusters.at(ulEnd);
    const DIRCLUSTER& loose = t->dirClusters.at(ulLoose);
    if (fnJoinContradicts(end, loose)) return -1;
    if (t->dirClusters.at(ulFirst).fHead)
        for (ULONG ulParent : loose.clues.parents)
            if (ulParent != ulFirst) return -1;
    int iWeight = 0;
    if (ulLoose == ulEnd + 1) iWeight += 4;
    if (fnFollowsInOneGo(after, loose.clues)) iWeight += 4;
    if (end.clues.fTrailingRun && (loose.clues.fLeadingRun || fnJoinedRunGivesName(t, end, loose))) iWeight += 2;
    return iWeight;
}

struct PAIR {
    ULONG ulEnd, ulLoose;
    int iWeight;
};

// Joins pairs from the heaviest down. A pair is joined where neither of its clusters has another
// pair of that weight; otherwise neither is joined in this round, and a cluster that was weighed
// but not joined takes no lighter pair. TRUE when a cluster was joined.
BOOL fnJoinPairs(THOROUGH* t, std::vector<PAIR>& pairs) {
    std::sort(pairs.begin(), pairs.end(), [](const PAIR& a, const PAIR& b) {
        if (a.iWeight != b.iWeight) return a.iWeight > b.iWeight;
        return a.ulLoose != b.ulLoose ? a.ulLoose < b.ulLoose : a.ulEnd < b.ulEnd;
    });
    // A cluster takes part twice: as an end, for the cluster behind it, and as a loose one.
    std::unordered_map<ULONG, ULONG> endCount, looseCount;
    std::unordered_map<ULONG, BOOL> endDone, looseDone;  // joined or passed over in this round
    BOOL fJoined = FALSE;
    for (size_t i = 0; i < pairs.size();) {
        size_t j = i;
        endCount.clear();
        looseCount.clear();
        for (; j < pairs.size() && pairs[j].iWeight == pairs[i].iWeight; ++j)
            if (!endDone.count(pairs[j].ulEnd) && !looseDone.count(pairs[j].ulLoose))
                ++endCount[pairs[j].ulEnd], ++looseCount[pairs[j].ulLoose];
        std::vector<PAIR> passed;
        for (; i < j; ++i) {
            const PAIR& p = pairs[i];
            if (endDone.count(p.ulEnd) || looseDone.count(p.ulLoose)) continue;
            passed.push_back(p);
            if (looseCount[p.ulLoose] > 1 || endCount[p.ulEnd] > 1) continue;
            // Two joins of one round could close a ring.
            if (fnFirstClusterOf(t, p.ulEnd) == p.ulLoose) continue;
            t->dirClusters.at(p.ulEnd).ulNext = p.ulLoose;
            t->dirClusters.at(p.ulLoose).ulPrev = p.ulEnd;
            endDone[p.ulEnd] = looseDone[p.ulLoose] = TRUE;
            fJoined = TRUE;
        }
        for (const PAIR& p : passed) endDone[p.ulEnd] = looseDone[p.ulLoose] = TRUE;
    }
    return fJoined;
}

struct LOOSEINDEX {
    std::unordered_map<ULONG, std::vector<ULONG>> byFirstItem;
    std::vector<ULONG> byLeadingSum[256];
};

LOOSEINDEX fnIndexLoose(const THOROUGH* t, const std::vector<ULONG>& loose) {
    LOOSEINDEX index;
    for (ULONG k : loose) {
        const CLUES& l = t->dirClusters.at(k).clues;
        if (l.ulFirstItem) index.byFirstItem[l.ulFirstItem].push_back(k);
        if (l.fLeadingRun) index.byLeadingSum[l.bLeadingSum].push_back(k);
    }
    return index;
}

// The loose clusters that the end's clues name: the one behind it, those whose first entry with
// data lies where the writer went on, and those that go on its long-name run.
std::vector<ULONG> fnNamedLoose(const THOROUGH* t, const LOOSEINDEX& index, ULONG ulEnd, const PLACESAFTER& after) {
    std::vector<ULONG> named;
    const CLUES& e = t->dirClusters.at(ulEnd).clues;
    for (ULONG k : after.places) {
        const auto it = index.byFirstItem.find(k);
        if (it != index.byFirstItem.end()) named.insert(named.end(), it->second.begin(), it->second.end());
    }
    // Many runs of one checksum (files of one alias in many directories) cannot single one out.
    const std::vector<ULONG>& sameSum = index.byLeadingSum[e.bTrailingSum];
    if (e.fTrailingRun && sameSum.size() <= SAME_SUM_MAX) named.insert(named.end(), sameSum.begin(), sameSum.end());
    const auto next = t->dirClusters.find(ulEnd + 1);
    if (next != t->dirClusters.end() && fnIsLoose(t, next->first, next->second)) named.push_back(ulEnd + 1);
    std::sort(named.begin(), named.end());
    named.erase(std::unique(named.begin(), named.end()), named.end());
    return named;
}

// TRUE, and the weighings taken from what is left, where every pair of cEnds ends and cLoose
// loose clusters may still be weighed.
BOOL fnWeighAll(THOROUGH* t, size_t cEnds, size_t cLoose) {
    const uint64_t cPairs = (uint64_t)cEnds * cLoose;
    if (cPairs > t->cWeighingsLeft) return FALSE;
    t->cWeighingsLeft -= cPairs;
    return TRUE;
}

// One round of joins by place: the clusters of a directory written in one go, in their order,
// whether or not the first of them is known yet. Only the pairs the index names are weighed.
BOOL fnJoinByPlace(THOROUGH* t) {
    std::vector<ULONG> ends, loose;
    for (const auto& [k, c] : t->dirClusters) {
        if (fnIsOpenEnd(t, k, c)) ends.push_back(k);
        if (fnIsLoose(t, k, c)) loose.push_back(k);
    }
    const LOOSEINDEX index = fnIndexLoose(t, loose);
    std::vector<PAIR> pairs;
    for (ULONG ulEnd : ends) {
        if (fnStopRequested(t->pScan->pCMNData)) return FALSE;
        const ULONG ulFirst = fnFirstClusterOf(t, ulEnd);
        const PLACESAFTER after = fnPlacesAfter(t, ulEnd);
        for (ULONG ulLoose : fnNamedLoose(t, index, ulEnd, after)) {
            const int iWeight = ulLoose == ulFirst ? -1 : fnWeighPlace(t, ulEnd, ulFirst, ulLoose, after);
            if (iWeight > 0) pairs.push_back({ulEnd, ulLoose, iWeight});
        }
    }
    return fnJoinPairs(t, pairs);
}

// What ".." names in the subdirectories of a run of joined clusters from k on; FALSE where the
// names differ.
BOOL fnParentOfRun(const THOROUGH* t, ULONG k, ULONG* pulParent) {
    *pulParent = 0;
    for (; k != 0; k = t->dirClusters.at(k).ulNext)
        for (ULONG ulParent : t->dirClusters.at(k).clues.parents) {
            if (*pulParent != 0 && ulParent != *pulParent) return FALSE;
            *pulParent = ulParent;
        }
    return TRUE;
}

// One round of joins of runs that begin with a loose cluster behind the directories whose first
// cluster is known, where nothing speaks against it and a long-name run that the end cluster ends
// with goes on in the run. A run whose subdirectories' ".." names a directory goes behind that
// directory's open end (of several, the one with the oldest entries first); a run that names none
// goes behind an open end where it fits no other, that end no other run, and its entries are not
// older than the end's last. FALSE when nothing was joined, or when weighing every pair would cost
// too much.
BOOL fnJoinRuns(THOROUGH* t) {
    std::vector<ULONG> ends, runs;
    for (const auto& [k, c] : t->dirClusters) {
        if (fnIsOpenEnd(t, k, c) && t->dirClusters.at(fnFirstClusterOf(t, k)).fHead) ends.push_back(k);
        if (fnIsLoose(t, k, c)) runs.push_back(k);
    }
    if (!fnWeighAll(t, ends.size(), runs.size())) return FALSE;
    std::unordered_map<ULONG, std::vector<ULONG>> namedAt, fitAt, endsOf;
    for (ULONG ulRun : runs) {
        if (fnStopRequested(t->pScan->pCMNData)) return FALSE;
        ULONG ulParent = 0;
        if (!fnParentOfRun(t, ulRun, &ulParent)) continue;
        const DIRCLUSTER& run = t->dirClusters.at(ulRun);
        for (ULONG ulEnd : ends) {
            const DIRCLUSTER& end = t->dirClusters.at(ulEnd);
            if ((ulParent != 0 && ulParent != fnFirstClusterOf(t, ulEnd)) || fnJoinContradicts(end, run) ||
                (end.clues.fTrailingRun && !run.clues.fLeadingRun && !fnJoinedRunGivesName(t, end, run)))
                continue;
            (ulParent != 0 ? namedAt : fitAt)[ulEnd].push_back(ulRun);
            endsOf[ulRun].push_back(ulEnd);
        }
    }
    BOOL fJoined = FALSE;
    for (ULONG ulEnd : ends) {
        DIRCLUSTER& end = t->dirClusters.at(ulEnd);
        ULONG ulRun = 0;
        if (!namedAt[ulEnd].empty()) {
            ulRun = *std::min_element(namedAt[ulEnd].begin(), namedAt[ulEnd].end(), [&](ULONG a, ULONG b) {
                const CLUES &ca = t->dirClusters.at(a).clues, &cb = t->dirClusters.at(b).clues;
                return ca.ullOldest != cb.ullOldest ? ca.ullOldest < cb.ullOldest : a < b;
            });
        } else if (fitAt[ulEnd].size() == 1 && endsOf[fitAt[ulEnd][0]].size() == 1) {
            const CLUES& run = t->dirClusters.at(fitAt[ulEnd][0]).clues;
            if (!end.clues.fStamps || !run.fStamps || run.ullOldest >= end.clues.ullLastStamp) ulRun = fitAt[ulEnd][0];
        }
        if (!ulRun) continue;
        end.ulNext = ulRun;
        t->dirClusters.at(ulRun).ulPrev = ulEnd;
        fJoined = TRUE;
    }
    return fJoined;
}

// Joins the loose clusters into runs and behind the directories known, round by round as their
// ends move on; what stays loose begins an orphaned directory of its own.
void fnJoinClusters(THOROUGH* t) {
    while (fnJoinByPlace(t)) {}
    while (fnJoinRuns(t)) {}
}

// ---- Listing ----

void fnTakeEntry(THOROUGH* t, const FATDIRENT* pEntry, const LONGNAMERUN* pRun, const DIRPATH& path);

// Takes the entries of one directory cluster from iFirst on; the long-name run goes on from the
// cluster before. TRUE when the directory ends here.
BOOL fnTakeEntries(THOROUGH* t, const BYTE* pCluster, ULONG iFirst, LONGNAMERUN* pRun, const DIRPATH& path) {
    for (ULONG i = iFirst; i < t->cEntries; ++i) {
        if (fnStopRequested(t->pScan->pCMNData)) return TRUE;
        FATDIRENT entry;
        std::memcpy(&entry, pCluster + (size_t)i * sizeof entry, sizeof entry);
        const FATENTRYKIND kind = fnKind(t->pScan->pFATInfo, &entry);
        if (kind == FAT_ENTRY_END) return TRUE;
        if (kind == FAT_ENTRY_LONG_NAME) {
            fnAddLongNameEntry(pRun, &entry);
            continue;
        }
        if (kind == FAT_ENTRY_ERASED || kind == FAT_ENTRY_LIVE) fnTakeEntry(t, &entry, pRun, path);
        fnRestartLongNameRun(pRun, kind, &entry);
    }
    return FALSE;
}

// A directory's kept clusters from cluster k on, entry iFirst of k first, each followed by the
// one joined behind it; the long-name run goes on from the cluster before. A cluster is taken
// once. What ends the cluster in front of a join tells nothing of what stands in front of a run
// that begins the cluster behind it: the join is the pass's judgement, not the FAT's.
void fnWalkClusters(THOROUGH* t, ULONG k, ULONG iFirst, LONGNAMERUN* pRun, const DIRPATH& path) {
    for (; k != 0 && !fnStopRequested(t->pScan->pCMNData); iFirst = 0) {
        const auto it = t->dirClusters.find(k);
        if (it == t->dirClusters.end() || t->pScan->abVisited[k]) return;
        t->pScan->abVisited[k] = true;
        const FATDIRENT* aEntries = (const FATDIRENT*)it->second.bytes.data();
        if (iFirst > 0) fnRestartLongNameRun(pRun, fnKind(t->pScan->pFATInfo, &aEntries[iFirst - 1]), &aEntries[iFirst - 1]);
        else if (pRun->cEntries == 0) fnRestartLongNameRun(pRun, FAT_ENTRY_END, nullptr);
        fnNoteDirCluster(t->pScan, k);
        if (fnTakeEntries(t, it->second.bytes.data(), iFirst, pRun, path)) return;
        k = it->second.ulNext;
    }
}

void fnWalkErasedDir(THOROUGH* t, ULONG k, const DIRPATH& path) {
    const auto it = t->dirClusters.find(k);
    if (it == t->dirClusters.end() || !it->second.fHead) return;
    LONGNAMERUN run;
    fnWalkClusters(t, k, 2, &run, path);
}

// A live directory (one whose name the ordinary scan skipped), along its chain.
void fnWalkLiveDir(THOROUGH* t, ULONG k, const DIRPATH& path) {
    FATSCAN* s = t->pScan;
    std::vector<BYTE> cluster(t->cbCluster);
    LONGNAMERUN run;
    for (ULONG iFirst = 2; fnIsDataCluster(s->pFATInfo, k) && !s->abVisited[k]; iFirst = 0) {
        s->abVisited[k] = true;
        if (!fnReadClusters(t, k, 1, cluster.data())) return;
        const FATDIRENT* pFront = (const FATDIRENT*)cluster.data() + 1;
        if (iFirst > 0) fnRestartLongNameRun(&run, fnKind(s->pFATInfo, pFront), pFront);
        fnNoteDirCluster(s, k);
        if (fnTakeEntries(t, cluster.data(), iFirst, &run, path)) return;
        const ULONG ulNext = fnGetFATEntry(s->pFATInfo, k);
        if (ulNext == 0 || fnIsEndOfChain(s->pFATInfo, ulNext)) return;
        k = ulNext;
    }
}

// The path of the subdirectory of pEntry, as the ordinary scan makes it: its name up to the first
// blank ("?" for the first byte of an erased one), and its long name where the run gives one.
// FALSE when the short path would not fit.
BOOL fnSubDirPath(const FATINFO* pFATInfo, const DIRPATH& path, const FATDIRENT* pEntry, const LONGNAMERUN* pRun, DIRPATH* pSub) {
    FATLONGNAME name;
    const BOOL fLong = pRun && fnRebuildLongName(pRun, pEntry, &name) &&
                       path.strLong.size() + 1 + std::strlen(name.szName) <= LONG_DIR_PATH_MAX;
    ULONG cbName = 0;
    while (cbName < 8 && pEntry->achName[cbName] != ' ') ++cbName;
    std::string strLevel((const char*)pEntry->achName, cbName);
    if (cbName > 0 && fnIsErasedEntry(pFATInfo, pEntry)) strLevel[0] = '?';
    else if (cbName > 0 && pEntry->achName[0] == FAT_NAME_E5) strLevel[0] = (char)FAT_NAME_ERASED;  // a live name's 0xE5
    pSub->strShort = path.strShort + "\\" + strLevel;
    if (pSub->strShort.size() > DIR_PATH_SIZE - 1) return FALSE;
    pSub->strLong = path.strLong + "\\" + (fLong ? std::string(name.szName) : fnHostName(strLevel.c_str()));
    pSub->cLongLevels = path.cLongLevels + (fLong ? 1 : 0);
    return TRUE;
}

void fnListErasedFile(THOROUGH* t, const FATDIRENT* pEntry, const LONGNAMERUN* pRun, const DIRPATH& path) {
    FATLONGNAME name;
    const BOOL fLong = pRun && fnRebuildLongName(pRun, pEntry, &name);
    PCMNDATA pCMNData = t->pScan->pCMNData;
    fnProcessErasedFile(pCMNData, pEntry, path.strShort.empty() ? "(root)" : path.strShort.c_str(),
                        fLong ? &name : nullptr, path.cLongLevels ? path.strLong.c_str() : nullptr);
    // On FAT32 the field of the extended attributes holds the start cluster's high half.
    const PFILERECORD pLast = pCMNData->pFileRecordLast;
    if (t->pScan->pFATInfo->fType == FAT_32BIT && pLast) pLast->fHasEAs = 0;
}

// One entry of a directory, taken as the ordinary scan takes it.
void fnTakeEntry(THOROUGH* t, const FATDIRENT* pEntry, const LONGNAMERUN* pRun, const DIRPATH& path) {
    const FATINFO* pFATInfo = t->pScan->pFATInfo;
    const BOOL fErased = fnIsErasedEntry(pFATInfo, pEntry);
    const ULONG ulStart = fnFATStartCluster(pFATInfo, pEntry);
    if (fErased && pEntry->ulSize > 0) {
        // A file whose first cluster a live file took is listed too, so that it is known to be gone.
        if (fnIsReclaimableStart(pFATInfo, ulStart) || fnIsTakenStart(pFATInfo, ulStart))
            fnListErasedFile(t, pEntry, pRun, path);
        return;
    }
    if (!(pEntry->fAttribute & FAT_ATTR_DIRECTORY)) return;
    if (fErased && !fnIsReclaimableStart(pFATInfo, ulStart)) return;
    DIRPATH sub;
    if (!fnSubDirPath(pFATInfo, path, pEntry, pRun, &sub)) return;
    if (fErased) fnWalkErasedDir(t, ulStart, sub);
    else fnWalkLiveDir(t, ulStart, sub);
}

DIRPATH fnOrphanPath(ULONG k) {
    DIRPATH path;
    path.strShort = path.strLong = ORPHAN_DIR + std::to_string(k);
    return path;
}

// The parent of a directory whose first cluster is k, when it is an erased directory not
// walked yet: its own first cluster as named by "..".
BOOL fnHasUnwalkedParent(const THOROUGH* t, ULONG k) {
    const FATINFO* pFATInfo = t->pScan->pFATInfo;
    const ULONG ulParent = fnFATStartCluster(pFATInfo, (const FATDIRENT*)t->dirClusters.at(k).bytes.data() + 1);
    const auto it = ulParent != k ? t->dirClusters.find(ulParent) : t->dirClusters.end();
    return it != t->dirClusters.end() && !t->pScan->abVisited[ulParent] &&
           fnIsDirHead(pFATInfo, it->second.bytes.data(), ulParent);
}

// Erased directories no walk reached: first those whose parent is gone, each with the tree below
// it; then what is left (directories that name each other as parent); then the clusters that
// begin an orphaned directory of their own, and any joined cluster the walks did not reach.
void fnWalkOrphans(THOROUGH* t) {
    std::vector<ULONG> heads;
    for (const auto& [k, c] : t->dirClusters)
        if (!t->pScan->abVisited[k] && c.fHead && fnIsDirHead(t->pScan->pFATInfo, c.bytes.data(), k)) heads.push_back(k);
    for (BOOL fLeftOver : {FALSE, TRUE})
        for (ULONG k : heads)
            if (!t->pScan->abVisited[k] && (fLeftOver || !fnHasUnwalkedParent(t, k)))
                fnWalkErasedDir(t, k, fnOrphanPath(k));
    for (BOOL fLeftOver : {FALSE, TRUE})
        for (const auto& [k, c] : t->dirClusters)
            if (!t->pScan->abVisited[k] && !c.fHead && (fLeftOver || c.ulPrev == 0)) {
                LONGNAMERUN run;
                fnRestartLongNameRun(&run, FAT_ENTRY_END, nullptr);
                fnWalkClusters(t, k, 0, &run, fnOrphanPath(k));
            }
}

// Keeps a note of what the ordinary scan passed over, with the run in front and the directory
// the scan is in: entry pEntry, or (pEntry null) cluster ulCluster of an erased directory. The
// notes are taken in the middle of the ordinary scan's walk, which no exception may leave:
// memory running out for one stops the scan.
void fnKeepNote(FATSCAN* pScan, const FATDIRENT* pEntry, ULONG ulCluster, const LONGNAMERUN* pRun) {
    try {
        FATTHOROUGHNOTE note{};
        note.fEntry = pEntry != nullptr;
        if (pEntry) note.entry = *pEntry;
        note.ulCluster = ulCluster;
        note.run = *pRun;
        note.strDirName = pScan->szDirName;
        note.strLongDirName = pScan->strLongDirName;
        note.cLongDirLevels = pScan->cLongDirLevels;
        pScan->pThoroughNotes->push_back(std::move(note));
    } catch (const std::bad_alloc&) {
        fnScanOutOfMemory(pScan->pCMNData);
    }
}

}  // namespace

void fnNoteErasedDirGoesOn(FATSCAN* pScan, ULONG ulCluster, const LONGNAMERUN* pRun) {
    if (pScan->pThoroughNotes) fnKeepNote(pScan, nullptr, ulCluster, pRun);
}

void fnNoteSkippedEntry(FATSCAN* pScan, const FATDIRENT* pEntry, const LONGNAMERUN* pRun) {
    const FATENTRYKIND kind = fnKind(pScan->pFATInfo, pEntry);
    if (!pScan->pThoroughNotes || (kind != FAT_ENTRY_ERASED && kind != FAT_ENTRY_LIVE)) return;
    if (!(kind == FAT_ENTRY_ERASED && pEntry->ulSize > 0) && !(pEntry->fAttribute & FAT_ATTR_DIRECTORY)) return;
    fnKeepNote(pScan, pEntry, 0, pRun);
}

void fnThoroughScan(FATSCAN* pScan) {
    PCMNDATA pCMNData = pScan->pCMNData;
    const PFILERECORD pLastOrdinary = pCMNData->pFileRecordLast;
    THOROUGH t{pScan, fnFATBytesPerCluster(pScan->pFATBoot->BPB), 0, {}, {}};
    t.cEntries = t.cbCluster / sizeof(FATDIRENT);
    if (t.cEntries < 3) return;
    // Memory running out ends the pass as a stop would; the rows found so far stay, marked.
    try {
        fnReadFreeClusters(&t);
        fnKeepNotedClusters(&t);
        t.fFreeIndex = fnBuildFATFreeIndex(pScan->pFATInfo, &t.freeIndex);
        for (auto& [k, c] : t.dirClusters) fnGatherClues(&t, &c);
        if (!fnStopRequested(pCMNData)) fnJoinClusters(&t);
        for (const FATTHOROUGHNOTE& note : *pScan->pThoroughNotes) {
            if (fnStopRequested(pCMNData)) break;
            const DIRPATH path{note.strDirName, note.strLongDirName, note.cLongDirLevels};
            LONGNAMERUN run = note.run;
            if (note.fEntry) {
                fnTakeEntry(&t, &note.entry, &run, path);
            } else {
                const auto it = t.dirClusters.find(note.ulCluster);
                if (it != t.dirClusters.end()) fnWalkClusters(&t, it->second.ulNext, 0, &run, path);
            }
        }
        if (!fnStopRequested(pCMNData)) fnWalkOrphans(&t);
    } catch (const std::bad_alloc&) {
        fnScanOutOfMemory(pCMNData);
    }
    for (PFILERECORD f = pLastOrdinary ? pLastOrdinary->pNext : pCMNData->pFileRecordAnchor; f; f = f->pNext)
        f->fThorough = 1;
}
