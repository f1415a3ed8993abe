// The thorough scan of exFAT: what the ordinary scan leaves out, looked for after it and listed
// behind its rows. The free clusters are read once, in disk order; those that read as directory
// clusters (every entry a plausible one of any kind, in use or erased, or zero) are kept. An
// erasing system that zeroes an erased directory's chain leaves its clusters after the first
// unlinked: each kept cluster is joined behind the one cluster the evidence points to, an entry
// set that runs over from it and whose checksum holds across both, or the place where a writer
// went on after the last file it wrote there; what no directory takes is listed under
// "\?ORPHAN\" and the number of its first cluster, as on FAT. Sets whose
// checksum or name hash fails, and Stream Extensions whose File entry is gone, come last.
#include <algorithm>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/records.h"
#include "exfat/exfat_engine.h"

namespace {

const ULONG READ_CHUNK_BYTES = 1024 * 1024;
const char ORPHAN_DIR[] = "\\?ORPHAN\\";
// Weighing a set that runs over into another cluster tries the clusters that begin with as
// many secondary entries: past this many tries in one scan no more are made.
const uint64_t SPAN_TRIES_MAX = 1u << 22;
const ULONG NO_ENTRY = 0xFFFFFFFF;

BYTE fnTypeCode(BYTE bType) { return (BYTE)(bType & ~EXFAT_ENTRY_IN_USE); }

struct DIRCLUSTER {
    std::vector<BYTE> bytes;       // up to its last entry that is not zero
    BOOL fEnds = FALSE;            // holds the end entry: no cluster follows it
    BOOL fLoose = TRUE;            // free and not read by the ordinary scan: it may be joined
    ULONG cLeading = 0;            // the secondary entries it begins with: a set begun before it
    ULONG iTrailing = NO_ENTRY;    // the File entry of a set that runs past its end
    ULONG cTrailingNeed = 0;       // the entries of that set still to come
    ULONG ulTrailingData = 0;      // the first cluster of that set's file, where its Stream Extension is here
    ULONG ulPlaceAfter = 0;        // the cluster right after its last file's clusters; 0: not known
    ULONG ulFirstData = 0;         // the first cluster of its first file with data; 0: none
    ULONG ulPrev = 0, ulNext = 0;  // joined: the clusters before and after it
};

struct THOROUGH {
    EXFATSCAN* pScan;
    const EXFATVOLUME* pVol;
    std::map<ULONG, DIRCLUSTER> clusters;  // kept clusters, and the last ones of the noted directories
    std::vector<bool> abHead;              // first clusters of directories named by kept clusters
    uint64_t cSpanTriesLeft = SPAN_TRIES_MAX;
    size_t iDirNote = 0, iSetNote = 0;     // the notes listed so far
};

// ---- Reading directory clusters ----

BOOL fnIsPlausibleEntry(const EXFATVOLUME* pVol, const EXFAT_DIRENT& e) {
    switch (e.bEntryType | EXFAT_ENTRY_IN_USE) {
    case EXFAT_ENTRY_FILE: {
        const EXFAT_FILE_ENTRY& f = (const EXFAT_FILE_ENTRY&)e;
        // Read-only, hidden, system, directory and archive are the attributes there are.
        return f.bSecondaryCount >= EXFAT_FILE_MIN_SECONDARIES && f.bSecondaryCount <= EXFAT_FILE_MAX_SECONDARIES &&
               (f.usFileAttributes & ~0x37u) == 0;
    }
    case EXFAT_ENTRY_STREAM: {
        const EXFAT_STREAM_ENTRY& s = (const EXFAT_STREAM_ENTRY&)e;
        return s.bNameLength > 0 && s.ullValidDataLength <= s.ullDataLength &&
               s.ullDataLength <= (uint64_t)pVol->cClusters * pVol->cbCluster &&
               (s.ulFirstCluster == 0 || fnIsExFATCluster(pVol, s.ulFirstCluster));
    }
    case EXFAT_ENTRY_NAME: return e.abData[0] == 0;  // its flags
    case EXFAT_ENTRY_BITMAP: case EXFAT_ENTRY_UPCASE: case EXFAT_ENTRY_LABEL:
    case 0xA0: case 0xA1: case 0xA2: case 0xE0: case 0xE1:  // GUID, padding, ACL, vendor entries
        return TRUE;
    default: return FALSE;
    }
}

// The last cluster of the file of a File entry and the Stream Extension behind it, where they
// are a file's whose clusters are known (contiguous, or one); 0 otherwise.
ULONG fnFileEnd(const EXFATVOLUME* pVol, const EXFAT_DIRENT& fileEntry, const EXFAT_DIRENT& streamEntry) {
    const EXFAT_FILE_ENTRY& f = (const EXFAT_FILE_ENTRY&)fileEntry;
    const EXFAT_STREAM_ENTRY& s = (const EXFAT_STREAM_ENTRY&)streamEntry;
    if ((f.usFileAttributes & EXFAT_ATTR_DIRECTORY) || fnTypeCode(s.bEntryType) != EXFAT_ENTRY_STREAM_ERASED ||
        s.ullDataLength == 0 || !fnIsExFATCluster(pVol, s.ulFirstCluster))
        return 0;
    const uint64_t cClusters = (s.ullDataLength + pVol->cbCluster - 1) / pVol->cbCluster;
    if (cClusters > 1 && !(s.bGeneralSecondaryFlags & EXFAT_FLAG_NO_FAT_CHAIN)) return 0;
    const uint64_t ullLast = s.ulFirstCluster + cClusters - 1;
    return ullLast - 2 < pVol->cClusters ? (ULONG)ullLast : 0;
}

// The cluster's entries: plausible ones, at least one of them a File entry or the rest of a set
// begun before, every secondary entry within the set of the File entry before it (or among
// those it begins with, the rest of a set), and after the first entry that is zero nothing but
// zeros. Fills in what it tells of its place in its directory.
BOOL fnReadsAsDirCluster(const EXFATVOLUME* pVol, const BYTE* pCluster, DIRCLUSTER* pc) {
    const EXFAT_DIRENT* a = (const EXFAT_DIRENT*)pCluster;
    const ULONG n = pVol->cbCluster / sizeof(EXFAT_DIRENT);
    ULONG iEnd = n, cFiles = 0, iLastFile = NO_ENTRY, cLeading = 0, cSecondariesLeft = EXFAT_FILE_MAX_SECONDARIES;
    BOOL fLeading = TRUE;
    for (ULONG i = 0; i < n; ++i) {
        if (a[i].bEntryType == EXFAT_ENTRY_END) {
            if (!std::all_of(pCluster + (size_t)i * sizeof(EXFAT_DIRENT), pCluster + pVol->cbCluster, [](BYTE b) { return b == 0; }))
                return FALSE;
            iEnd = i;
            break;
        }
        if (!fnIsPlausibleEntry(pVol, a[i])) return FALSE;
        if (a[i].bEntryType & EXFAT_ENTRY_SECONDARY) {
            if (cSecondariesLeft == 0) return FALSE;
            --cSecondariesLeft;
            cLeading += fLeading ? 1 : 0;
            continue;
        }
        fLeading = FALSE;
        cSecondariesLeft = 0;
        if (fnTypeCode(a[i].bEntryType) == EXFAT_ENTRY_FILE_ERASED) ++cFiles, iLastFile = i, cSecondariesLeft = a[i].abData[0];
    }
    if (cFiles == 0 && cLeading == 0) return FALSE;
    pc->bytes.assign(pCluster, pCluster + (size_t)iEnd * sizeof(EXFAT_DIRENT));
    pc->fEnds = iEnd < n;
    pc->cLeading = cLeading;
    if (iLastFile != NO_ENTRY && !pc->fEnds && iLastFile + a[iLastFile].abData[0] >= n) {
        pc->iTrailing = iLastFile;
        pc->cTrailingNeed = iLastFile + a[iLastFile].abData[0] + 1 - n;
        if (iLastFile + 1 < n && fnTypeCode(a[iLastFile + 1].bEntryType) == EXFAT_ENTRY_STREAM_ERASED)
            pc->ulTrailingData = ((const EXFAT_STREAM_ENTRY&)a[iLastFile + 1]).ulFirstCluster;
    }
    // The cluster right after the last file of the cluster, if that is a file whose clusters are
    // known (contiguous, or one), and where its first file with data begins.
    ULONG ulLastEnd = 0;
    for (ULONG i = 0; i + 1 < iEnd; ++i) {
        if (fnTypeCode(a[i].bEntryType) != EXFAT_ENTRY_FILE_ERASED) continue;
        const ULONG ulEnd = fnFileEnd(pVol, a[i], a[i + 1]);
        if (ulEnd && !pc->ulFirstData) pc->ulFirstData = ((const EXFAT_STREAM_ENTRY&)a[i + 1]).ulFirstCluster;
        if (i == iLastFile) ulLastEnd = ulEnd;
    }
    if (ulLastEnd && fnIsExFATCluster(pVol, ulLastEnd + 1)) pc->ulPlaceAfter = ulLastEnd + 1;
    return TRUE;
}

// The first clusters of the directories a kept cluster names: they begin directories of their own.
void fnNoteHeads(THOROUGH* t, const DIRCLUSTER& c) {
    const EXFAT_DIRENT* a = (const EXFAT_DIRENT*)c.bytes.data();
    const size_t n = c.bytes.size() / sizeof(EXFAT_DIRENT);
    for (size_t i = 0; i + 1 < n; ++i) {
        const EXFAT_FILE_ENTRY& f = (const EXFAT_FILE_ENTRY&)a[i];
        const EXFAT_STREAM_ENTRY& s = (const EXFAT_STREAM_ENTRY&)a[i + 1];
        if (fnTypeCode(f.bEntryType) == EXFAT_ENTRY_FILE_ERASED && (f.usFileAttributes & EXFAT_ATTR_DIRECTORY) &&
            fnTypeCode(s.bEntryType) == EXFAT_ENTRY_STREAM_ERASED && fnIsExFATCluster(t->pVol, s.ulFirstCluster))
            t->abHead[s.ulFirstCluster] = true;
    }
}

BOOL fnReadClusters(const THOROUGH* t, ULONG k, ULONG cClusters, BYTE* pBuffer) {
    return fnReadExactlyAt(t->pVol->hFile, fnExFATClusterPos(t->pVol, k), pBuffer, (uint64_t)cClusters * t->pVol->cbCluster) == 0;
}

// Reads every free cluster the ordinary scan did not read, runs of them a chunk at a time; a
// chunk that cannot be read is read again cluster by cluster, so that one bad sector costs one.
// The progress follows the share of the free clusters passed, up to below 100 (the end of the
// scan shows 100).
void fnReadFreeClusters(THOROUGH* t) {
    const EXFATVOLUME* pVol = t->pVol;
    const ULONG cb = pVol->cbCluster;
    const ULONG cPerChunk = std::max<ULONG>(1, READ_CHUNK_BYTES / cb);
    std::vector<BYTE> buffer((size_t)cPerChunk * cb);
    uint64_t cFree = 0, cPassed = 0;
    for (ULONG k = 2; fnIsExFATCluster(pVol, k); ++k) cFree += !fnIsExFATClusterInUse(pVol, k);
    ULONG ulShown = PROGRESS_NONE_SHOWN;
    for (ULONG k = fnNextFreeExFATCluster(pVol, 2); k != 0 && !fnStopRequested(t->pScan->pCMNData);) {
        ULONG cRun = 0;
        while (cRun < cPerChunk && fnIsExFATCluster(pVol, k + cRun) && !fnIsExFATClusterInUse(pVol, k + cRun) &&
               !t->pScan->abVisited[k + cRun])
            ++cRun;
        const BOOL fChunkRead = cRun > 0 && fnReadClusters(t, k, cRun, buffer.data());
        for (ULONG j = 0; j < cRun; ++j) {
            BYTE* pCluster = buffer.data() + (size_t)j * cb;
            DIRCLUSTER c;
            if ((fChunkRead || fnReadClusters(t, k + j, 1, pCluster)) && fnReadsAsDirCluster(pVol, pCluster, &c)) {
                fnNoteHeads(t, c);
                t->clusters.emplace(k + j, std::move(c));
            }
        }
        cPassed += std::max<ULONG>(cRun, 1);
        const ULONG ulPercent = THOROUGH_PROGRESS_START + (ULONG)(cPassed * (99 - THOROUGH_PROGRESS_START) / cFree);
        fnPostProgressChange(t->pScan->pCMNData->hwndDLG, ulPercent, &ulShown);
        k = fnNextFreeExFATCluster(pVol, k + std::max<ULONG>(cRun, 1));
    }
}

// The last cluster of a noted directory, read again for what it tells: it is no loose cluster.
void fnKeepNotedCluster(THOROUGH* t, const EXFATDIRNOTE& note) {
    if (t->clusters.count(note.ulLast)) return;
    std::vector<BYTE> cluster(t->pVol->cbCluster);
    DIRCLUSTER c;
    if (!fnReadClusters(t, note.ulLast, 1, cluster.data()) || !fnReadsAsDirCluster(t->pVol, cluster.data(), &c)) {
        c = DIRCLUSTER{};
        c.fEnds = TRUE;  // nothing can be told of what follows it
    }
    c.fLoose = FALSE;
    t->clusters.emplace(note.ulLast, std::move(c));
}

// ---- Joining ----

// The set that runs past the end cluster goes on in the loose cluster, and its checksum holds
// over both.
BOOL fnSetRunsOver(const DIRCLUSTER& end, const DIRCLUSTER& loose) {
    const EXFAT_DIRENT* a = (const EXFAT_DIRENT*)end.bytes.data() + end.iTrailing;
    const ULONG cHave = (ULONG)(end.bytes.size() / sizeof(EXFAT_DIRENT)) - end.iTrailing;
    std::vector<EXFAT_DIRENT> set(a, a + cHave);
    const EXFAT_DIRENT* b = (const EXFAT_DIRENT*)loose.bytes.data();
    set.insert(set.end(), b, b + end.cTrailingNeed);
    const EXFAT_FILE_ENTRY& f = (const EXFAT_FILE_ENTRY&)set[0];
    return fnExFATSetChecksum(set.data(), (ULONG)set.size(), TRUE) == f.usSetChecksum;
}

// How strongly the evidence puts the loose cluster behind the end one. Where a set runs over
// from the end, it must go on in the loose cluster with its checksum holding (2), and more so
// where the set's file begins right after the loose cluster (3): the directory grew as the file
// was written into it. Otherwise a writer that went on in one go (1): the loose cluster lies
// right after the end's last file, and its own first file right after it. 0 where nothing does,
// or where it begins with other than the rest of the end's last set.
int fnWeigh(const THOROUGH* t, ULONG ulEnd, const DIRCLUSTER& end, ULONG ulLoose, const DIRCLUSTER& loose) {
    if (ulLoose == ulEnd || !loose.fLoose || t->abHead[ulLoose] || loose.cLeading != end.cTrailingNeed) return 0;
    if (end.cTrailingNeed) return !fnSetRunsOver(end, loose) ? 0 : end.ulTrailingData == ulLoose + 1 ? 3 : 2;
    return ulLoose == end.ulPlaceAfter && loose.ulFirstData == ulLoose + 1 ? 1 : 0;
}

struct PROPOSAL {
    ULONG ulEnd, ulLoose;
    int iWeight;
};

// The loose cluster each open end's evidence points to, where it points to one only.
std::vector<PROPOSAL> fnPropose(THOROUGH* t) {
    std::unordered_map<ULONG, std::vector<ULONG>> byLeading;  // loose clusters by their leading secondaries
    for (const auto& [k, c] : t->clusters)
        if (c.fLoose && c.cLeading) byLeading[c.cLeading].push_back(k);
    std::vector<PROPOSAL> proposals;
    for (const auto& [ulEnd, end] : t->clusters) {
        if (end.fEnds || fnStopRequested(t->pScan->pCMNData)) continue;
        std::vector<ULONG> tried;
        if (end.cTrailingNeed) {
            const auto it = byLeading.find(end.cTrailingNeed);
            if (it != byLeading.end() && it->second.size() <= t->cSpanTriesLeft) {
                t->cSpanTriesLeft -= it->second.size();
                tried = it->second;
            }
        }
        if (end.ulPlaceAfter) tried.push_back(end.ulPlaceAfter);
        if (end.ulTrailingData > 2) tried.push_back(end.ulTrailingData - 1);
        PROPOSAL best{ulEnd, 0, 0};
        BOOL fTie = FALSE;
        for (ULONG k : tried) {
            const auto it = t->clusters.find(k);
            if (it == t->clusters.end() || k == best.ulLoose) continue;
            const int iWeight = fnWeigh(t, ulEnd, end, k, it->second);
            if (iWeight > best.iWeight) best = {ulEnd, k, iWeight}, fTie = FALSE;
            else if (iWeight == best.iWeight && iWeight > 0) fTie = TRUE;
        }
        if (best.iWeight > 0 && !fTie) proposals.push_back(best);
    }
    return proposals;
}

// The first cluster of the run that k ends.
ULONG fnRunStart(const THOROUGH* t, ULONG k) {
    for (size_t c = 0; c <= t->clusters.size(); ++c) {
        const ULONG ulPrev = t->clusters.at(k).ulPrev;
        if (!ulPrev) return k;
        k = ulPrev;
    }
    return k;
}

// Joins each loose cluster that one end alone points to most strongly.
void fnJoinClusters(THOROUGH* t) {
    const std::vector<PROPOSAL> proposals = fnPropose(t);
    std::unordered_map<ULONG, std::vector<const PROPOSAL*>> toLoose;
    for (const PROPOSAL& p : proposals) toLoose[p.ulLoose].push_back(&p);
    for (const auto& [ulLoose, list] : toLoose) {
        const PROPOSAL* pBest = nullptr;
        BOOL fTie = FALSE;
        for (const PROPOSAL* p : list) {
            if (!pBest || p->iWeight > pBest->iWeight) pBest = p, fTie = FALSE;
            else if (p->iWeight == pBest->iWeight) fTie = TRUE;
        }
        // A join that would close a ring is none.
        if (fTie || fnRunStart(t, pBest->ulEnd) == ulLoose) continue;
        t->clusters.at(pBest->ulEnd).ulNext = ulLoose;
        t->clusters.at(ulLoose).ulPrev = pBest->ulEnd;
    }
}

// ---- Listing ----

// Lists the entries of a directory under the path given: the bytes it begins with, then the
// joined clusters behind cluster k, up to cWanted of them (0: as many as are joined).
void fnListRun(THOROUGH* t, std::vector<BYTE> bytes, ULONG k, ULONG cWanted, const std::string& strDir,
               const std::string& strLongDir, ULONG cDepth) {
    EXFATSCAN* s = t->pScan;
    ULONG cTaken = 0;
    for (ULONG ulNext = t->clusters.at(k).ulNext; ulNext && (cWanted == 0 || cTaken < cWanted); ++cTaken) {
        if (s->abVisited[ulNext]) break;
        s->abVisited[ulNext] = true;
        fnNoteErasedExFATDirCluster(s, ulNext);
        const DIRCLUSTER& c = t->clusters.at(ulNext);
        bytes.insert(bytes.end(), c.bytes.begin(), c.bytes.end());
        if (c.bytes.size() < s->pVol->cbCluster) bytes.resize(bytes.size() + s->pVol->cbCluster - c.bytes.size(), 0);
        ulNext = c.ulNext;
    }
    s->strDir = strDir;
    s->strLongDir = strLongDir;
    s->cDepth = cDepth;
    fnScanExFATEntries(s, bytes, TRUE, FALSE);
}

void fnListDirNote(THOROUGH* t, const EXFATDIRNOTE& note) {
    fnKeepNotedCluster(t, note);
    const DIRCLUSTER& last = t->clusters.at(note.ulLast);
    std::vector<BYTE> tail;
    if (last.iTrailing != NO_ENTRY) tail.assign(last.bytes.begin() + (size_t)last.iTrailing * sizeof(EXFAT_DIRENT), last.bytes.end());
    fnListRun(t, std::move(tail), note.ulLast, note.cWanted, note.strDir, note.strLongDir, note.cDepth);
}

void fnListSetNote(THOROUGH* t, const EXFATSETNOTE& note) {
    EXFATSCAN* s = t->pScan;
    EXFAT_FILE_ENTRY file{};
    EXFATENTRYSET set;
    const EXFAT_DIRENT* a = note.entries.data();
    const ULONG cNames = note.fMark == THOROUGH_NO_FILE_ENTRY ? (ULONG)note.entries.size() - 1 : (ULONG)note.entries.size() - 2;
    if (note.fMark == THOROUGH_NO_FILE_ENTRY) {
        // The File entry is gone: the file has no stamps or attributes, and counts as erased.
        file.bEntryType = EXFAT_ENTRY_FILE_ERASED;
        file.bSecondaryCount = (BYTE)note.entries.size();
        set.pFile = &file;
        set.pStream = (const EXFAT_STREAM_ENTRY*)&a[0];
        set.fErased = TRUE;
    } else {
        set.pFile = (const EXFAT_FILE_ENTRY*)&a[0];
        set.pStream = (const EXFAT_STREAM_ENTRY*)&a[1];
        set.fErased = !(a[0].bEntryType & EXFAT_ENTRY_IN_USE);
    }
    set.pEntries = a;
    set.cEntries = (ULONG)note.entries.size();
    set.cChars = std::min<ULONG>(set.pStream->bNameLength, cNames * EXFAT_NAME_CHARS_PER_ENTRY);
    const EXFAT_DIRENT* pNames = a + note.entries.size() - cNames;
    for (ULONG k = 0; k < cNames; ++k) {
        const ULONG cTake = std::min<ULONG>(EXFAT_NAME_CHARS_PER_ENTRY, set.cChars - std::min(set.cChars, k * EXFAT_NAME_CHARS_PER_ENTRY));
        std::memcpy(set.achName + k * EXFAT_NAME_CHARS_PER_ENTRY, ((const EXFAT_NAME_ENTRY*)&pNames[k])->achFileName,
                    cTake * sizeof(USHORT));
    }
    s->strDir = note.strDir;
    s->strLongDir = note.strLongDir;
    s->cDepth = note.cDepth;
    const PFILERECORD pBefore = s->pCMNData->pFileRecordLast;
    fnTakeExFATSet(s, set, note.fErasedDir);
    const PFILERECORD pAfter = s->pCMNData->pFileRecordLast;
    if (!(set.pFile->usFileAttributes & EXFAT_ATTR_DIRECTORY) && pAfter && pAfter != pBefore) pAfter->fThorough |= note.fMark;
}

// Lists the notes taken so far, and those that listing them adds.
void fnListNotes(THOROUGH* t) {
    EXFATNOTES* pNotes = t->pScan->pNotes;
    while (!fnStopRequested(t->pScan->pCMNData)) {
        if (t->iDirNote < pNotes->dirs.size()) {
            const EXFATDIRNOTE note = pNotes->dirs[t->iDirNote++];
            fnListDirNote(t, note);
        } else if (t->iSetNote < pNotes->sets.size()) {
            const EXFATSETNOTE note = pNotes->sets[t->iSetNote++];
            fnListSetNote(t, note);
        } else {
            return;
        }
    }
}

// Kept clusters no walk reached: first those that begin a run and name no directory's first
// cluster, then what is left; each begins an orphaned directory of its own.
void fnListOrphans(THOROUGH* t) {
    for (BOOL fLeftOver : {FALSE, TRUE})
        for (const auto& [k, c] : t->clusters) {
            if (fnStopRequested(t->pScan->pCMNData)) return;
            if (!c.fLoose || t->pScan->abVisited[k] || (!fLeftOver && (c.ulPrev || t->abHead[k]))) continue;
            t->pScan->abVisited[k] = true;
            fnNoteErasedExFATDirCluster(t->pScan, k);
            std::vector<BYTE> bytes = c.bytes;
            bytes.resize(t->pVol->cbCluster, 0);
            const std::string strPath = ORPHAN_DIR + std::to_string(k);
            fnListRun(t, std::move(bytes), k, 0, strPath, strPath, 1);
            fnListNotes(t);
        }
}

}  // namespace

// The notes are taken in the middle of the ordinary scan's walk, which no exception may leave:
// memory running out for one stops the scan.
void fnNoteExFATDirGoesOn(EXFATSCAN* pScan, ULONG ulLast, ULONG cWanted) {
    if (!pScan->pNotes) return;
    try {
        pScan->pNotes->dirs.push_back({ulLast, cWanted, pScan->strDir, pScan->strLongDir, pScan->cDepth});
    } catch (const std::bad_alloc&) {
        fnScanOutOfMemory(pScan->pCMNData);
    }
}

void fnNoteExFATSet(EXFATSCAN* pScan, const EXFAT_DIRENT* pEntries, ULONG cEntries, BYTE fMark, BOOL fErasedDir) {
    if (!pScan->pNotes) return;
    try {
        EXFATSETNOTE note;
        note.entries.assign(pEntries, pEntries + cEntries);
        note.fMark = fMark;
        note.fErasedDir = fErasedDir;
        note.strDir = pScan->strDir;
        note.strLongDir = pScan->strLongDir;
        note.cDepth = pScan->cDepth;
        pScan->pNotes->sets.push_back(std::move(note));
    } catch (const std::bad_alloc&) {
        fnScanOutOfMemory(pScan->pCMNData);
    }
}

void fnThoroughExFATScan(EXFATSCAN* pScan) {
    PCMNDATA pCMNData = pScan->pCMNData;
    const PFILERECORD pLastOrdinary = pCMNData->pFileRecordLast;
    if (pScan->pVol->cbCluster < 3 * sizeof(EXFAT_DIRENT)) return;
    // Memory running out ends the pass as a stop would; the rows found so far stay, marked.
    try {
        THOROUGH t{pScan, pScan->pVol, {}, std::vector<bool>((size_t)pScan->pVol->cClusters + 2, false)};
        fnReadFreeClusters(&t);
        for (const EXFATDIRNOTE& note : pScan->pNotes->dirs) fnKeepNotedCluster(&t, note);
        if (!fnStopRequested(pCMNData)) fnJoinClusters(&t);
        fnListNotes(&t);
        fnListOrphans(&t);
    } catch (const std::bad_alloc&) {
        fnScanOutOfMemory(pCMNData);
    }
    pScan->strDir.clear();
    pScan->strLongDir.clear();
    pScan->cDepth = 0;
    for (PFILERECORD f = pLastOrdinary ? pLastOrdinary->pNext : pCMNData->pFileRecordAnchor; f; f = f->pNext)
        f->fThorough |= THOROUGH_ROW;
}
