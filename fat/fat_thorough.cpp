// The thorough scan: what the ordinary scan leaves out on purpose, looked for after it and listed
// behind its rows. Erased directories are followed beyond their first cluster into the next free
// clusters for as long as those read as directory clusters; names with code-page letters are
// taken in subdirectories; erased directories whose parent entry is gone are listed as orphans.
// The free clusters are read once, in disk order; those that read as directory clusters are kept
// in memory and every walk of an erased directory is served from them.
#include <algorithm>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "core/records.h"
#include "fat/fat_engine.h"

namespace {

const ULONG READ_CHUNK_BYTES = 1024 * 1024;
const char ORPHAN_DIR[] = "\\?ORPHAN\\";

struct THOROUGH {
    FATSCAN* pScan;
    ULONG cbCluster;
    ULONG cEntries;  // directory entries per cluster
    std::map<ULONG, std::vector<BYTE>> dirClusters;  // free clusters that read as directory clusters
};

// Names are taken with the code-page letters 0x80 to 0xFE, which the ordinary scan refuses.
FATENTRYKIND fnKind(const FATINFO* pFATInfo, const FATDIRENT* pEntry) {
    return fnClassifyFATEntry(pEntry, FAT_NAMES_CODE_PAGE, pFATInfo);
}

// An entry that an erased directory may hold: erased, and either a piece of a long name or a
// file or directory with a sound name, attribute and first cluster.
BOOL fnIsErasedDirEntry(const FATINFO* pFATInfo, const FATDIRENT* pEntry) {
    switch (fnKind(pFATInfo, pEntry)) {
    // An erased long-name entry carries the erased mark in its ordinal; 0x05 there is part 5.
    case FAT_ENTRY_LONG_NAME: return pEntry->achName[0] == FAT_NAME_ERASED && pEntry->usStartAU == 0;
    case FAT_ENTRY_ERASED: break;
    default: return FALSE;
    }
    if (pEntry->fAttribute & FAT_ATTR_UNUSED) return FALSE;
    const ULONG ulStart = fnFATStartCluster(pFATInfo, pEntry);
    if (ulStart != 0 && !fnIsDataCluster(pFATInfo, ulStart)) return FALSE;
    return !(pEntry->fAttribute & FAT_ATTR_DIRECTORY) || pEntry->ulSize == 0;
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

// A cluster of an erased directory: from entry iFirst on, erased entries up to an end entry and
// nothing but end entries behind it; the first of them not an end entry.
BOOL fnReadsAsErasedDirCluster(const THOROUGH* t, const BYTE* pCluster, ULONG iFirst) {
    const FATDIRENT* a = (const FATDIRENT*)pCluster;
    if (iFirst >= t->cEntries || a[iFirst].achName[0] == 0) return FALSE;
    BOOL fEnded = FALSE;
    for (ULONG i = iFirst; i < t->cEntries; ++i) {
        if (a[i].achName[0] == 0) fEnded = TRUE;
        else if (fEnded || !fnIsErasedDirEntry(t->pScan->pFATInfo, &a[i])) return FALSE;
    }
    return TRUE;
}

void fnKeepIfDirCluster(THOROUGH* t, ULONG k, const BYTE* pCluster) {
    const ULONG iFirst = fnIsDirHead(t->pScan->pFATInfo, pCluster, k) ? 2 : 0;
    if (fnReadsAsErasedDirCluster(t, pCluster, iFirst))
        t->dirClusters.emplace(k, std::vector<BYTE>(pCluster, pCluster + t->cbCluster));
}

BOOL fnReadClusters(const THOROUGH* t, ULONG k, ULONG cClusters, BYTE* pBuffer) {
    const FATSCAN* s = t->pScan;
    return fnReadExactlyAt(s->hFile, fnFATClusterPos(s->ullDataStart, t->cbCluster, k), pBuffer,
                           cClusters * t->cbCluster) == 0;
}

// Reads every free cluster once, runs of them a chunk at a time; a chunk that cannot be read is
// read again cluster by cluster, so that one bad sector costs one cluster.
void fnReadFreeClusters(THOROUGH* t) {
    const FATINFO* pFATInfo = t->pScan->pFATInfo;
    const ULONG cPerChunk = std::max<ULONG>(1, READ_CHUNK_BYTES / t->cbCluster);
    std::vector<BYTE> buffer((size_t)cPerChunk * t->cbCluster);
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
    }
}

// A kept cluster not walked yet, or null.
const BYTE* fnUnwalkedDirCluster(const THOROUGH* t, ULONG k) {
    auto it = t->dirClusters.find(k);
    if (it == t->dirClusters.end() || t->pScan->abVisited[k]) return nullptr;
    return it->second.data();
}

void fnTakeEntry(THOROUGH* t, FATDIRENT* pEntry, const LONGNAMERUN* pRun, const std::string& strDirName);

// Takes the entries of one directory cluster from iFirst on; the long-name run goes on from the
// cluster before. TRUE when the directory ends here.
BOOL fnTakeEntries(THOROUGH* t, const BYTE* pCluster, ULONG iFirst, LONGNAMERUN* pRun, const std::string& strDirName) {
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
        if (kind == FAT_ENTRY_ERASED || kind == FAT_ENTRY_LIVE) fnTakeEntry(t, &entry, pRun, strDirName);
        pRun->cEntries = 0;
    }
    return FALSE;
}

// The erased directory's clusters after cluster k, walked as an erased file's of no end (the
// next free clusters), as long as they read as clusters of an erased directory and none is the
// first cluster of another directory.
void fnFollowErasedDir(THOROUGH* t, ULONG k, LONGNAMERUN* pRun, const std::string& strDirName) {
    FATFILEWALK walk;
    fnStartFATFileWalk(&walk, t->pScan->pFATInfo, k, UINT64_MAX, t->cbCluster, t->pScan->pCMNData);
    while (!fnStopRequested(t->pScan->pCMNData) && fnNextFATFileCluster(&walk)) {
        k = walk.ulCluster;
        const BYTE* pCluster = fnUnwalkedDirCluster(t, k);
        if (!pCluster || fnIsDirHead(t->pScan->pFATInfo, pCluster, k)) return;
        t->pScan->abVisited[k] = true;
        fnNoteDirCluster(t->pScan, k);
        if (fnTakeEntries(t, pCluster, 0, pRun, strDirName)) return;
    }
}

void fnWalkErasedDir(THOROUGH* t, ULONG k, const std::string& strDirName) {
    const BYTE* pCluster = fnUnwalkedDirCluster(t, k);
    if (!pCluster || !fnIsDirHead(t->pScan->pFATInfo, pCluster, k)) return;
    t->pScan->abVisited[k] = true;
    fnNoteDirCluster(t->pScan, k);
    LONGNAMERUN run;
    run.cEntries = 0;
    if (!fnTakeEntries(t, pCluster, 2, &run, strDirName)) fnFollowErasedDir(t, k, &run, strDirName);
}

// A live directory (one whose name the ordinary scan skipped), along its chain.
void fnWalkLiveDir(THOROUGH* t, ULONG k, const std::string& strDirName) {
    FATSCAN* s = t->pScan;
    std::vector<BYTE> cluster(t->cbCluster);
    LONGNAMERUN run;
    run.cEntries = 0;
    for (ULONG iFirst = 2; fnIsDataCluster(s->pFATInfo, k) && !s->abVisited[k]; iFirst = 0) {
        s->abVisited[k] = true;
        if (!fnReadClusters(t, k, 1, cluster.data())) return;
        fnNoteDirCluster(s, k);
        if (fnTakeEntries(t, cluster.data(), iFirst, &run, strDirName)) return;
        const ULONG ulNext = fnGetFATEntry(s->pFATInfo, k);
        if (ulNext == 0 || fnIsEndOfChain(s->pFATInfo, ulNext)) return;
        k = ulNext;
    }
}

// strDirName + "\NAME" (the name up to its first blank); empty when it would not fit the path.
std::string fnSubDirName(const std::string& strDirName, const FATDIRENT* pEntry) {
    ULONG cbName = 0;
    while (cbName < 8 && pEntry->achName[cbName] != ' ') ++cbName;
    std::string strName((const char*)pEntry->achName, cbName);
    if (cbName && pEntry->achName[0] == FAT_NAME_E5) strName[0] = (char)FAT_NAME_ERASED;  // a live name's 0xE5
    std::string strSub = strDirName + "\\" + strName;
    return strSub.size() > DIR_PATH_SIZE - 1 ? std::string() : strSub;
}

void fnListErasedFile(THOROUGH* t, const FATDIRENT* pEntry, const LONGNAMERUN* pRun, const std::string& strDirName) {
    FATLONGNAME name;
    const BOOL fLong = pRun && fnRebuildLongName(pRun, pEntry, &name);
    PCMNDATA pCMNData = t->pScan->pCMNData;
    fnProcessErasedFile(pCMNData, pEntry, strDirName.empty() ? "(root)" : strDirName.c_str(), fLong ? &name : nullptr);
    // On FAT32 the field of the extended attributes holds the start cluster's high half.
    const PFILERECORD pLast = pCMNData->pFileRecordLast;
    if (t->pScan->pFATInfo->fType == FAT_32BIT && pLast) pLast->fHasEAs = 0;
}

// One entry of a directory, taken as the ordinary scan takes it.
void fnTakeEntry(THOROUGH* t, FATDIRENT* pEntry, const LONGNAMERUN* pRun, const std::string& strDirName) {
    const FATINFO* pFATInfo = t->pScan->pFATInfo;
    const BOOL fErased = fnIsErasedEntry(pFATInfo, pEntry);
    const ULONG ulStart = fnFATStartCluster(pFATInfo, pEntry);
    if (fErased && pEntry->ulSize > 0) {
        // A file whose first cluster a live file took is listed too, so that it is known to be gone.
        if (fnIsReclaimableStart(pFATInfo, ulStart) || fnIsTakenStart(pFATInfo, ulStart))
            fnListErasedFile(t, pEntry, pRun, strDirName);
        return;
    }
    if (!(pEntry->fAttribute & FAT_ATTR_DIRECTORY)) return;
    if (fErased) {
        if (!fnIsReclaimableStart(pFATInfo, ulStart)) return;
        pEntry->achName[0] = '?';
    }
    const std::string strSub = fnSubDirName(strDirName, pEntry);
    if (strSub.empty()) return;
    if (fErased) fnWalkErasedDir(t, ulStart, strSub);
    else fnWalkLiveDir(t, ulStart, strSub);
}

// The parent of a directory whose first cluster is k, when it is an erased directory not
// walked yet: its own first cluster as named by "..".
BOOL fnHasUnwalkedParent(const THOROUGH* t, ULONG k) {
    const ULONG ulParent = fnFATStartCluster(t->pScan->pFATInfo, (const FATDIRENT*)t->dirClusters.at(k).data() + 1);
    const BYTE* pParent = ulParent != k ? fnUnwalkedDirCluster(t, ulParent) : nullptr;
    return pParent && fnIsDirHead(t->pScan->pFATInfo, pParent, ulParent);
}

// Erased directories no walk reached: first those whose parent is gone, each with the tree below
// it; then what is left (directories that name each other as parent).
void fnWalkOrphans(THOROUGH* t) {
    std::vector<ULONG> heads;
    for (const auto& [k, cluster] : t->dirClusters)
        if (!t->pScan->abVisited[k] && fnIsDirHead(t->pScan->pFATInfo, cluster.data(), k)) heads.push_back(k);
    for (BOOL fLeftOver : {FALSE, TRUE})
        for (ULONG k : heads)
            if (!t->pScan->abVisited[k] && (fLeftOver || !fnHasUnwalkedParent(t, k)))
                fnWalkErasedDir(t, k, ORPHAN_DIR + std::to_string(k));
}

}  // namespace

// The notes are taken in the middle of the ordinary scan's walk, which no exception may leave:
// memory running out for one stops the scan.
void fnNoteErasedDirGoesOn(FATSCAN* pScan, ULONG ulCluster) {
    if (!pScan->pThoroughNotes) return;
    try {
        FATTHOROUGHNOTE note{};
        note.ulCluster = ulCluster;
        note.strDirName = pScan->szDirName;
        pScan->pThoroughNotes->push_back(std::move(note));
    } catch (const std::bad_alloc&) {
        fnScanOutOfMemory(pScan->pCMNData);
    }
}

void fnNoteSkippedEntry(FATSCAN* pScan, const FATDIRENT* pEntry, const LONGNAMERUN* pRun) {
    const FATENTRYKIND kind = fnKind(pScan->pFATInfo, pEntry);
    if (!pScan->pThoroughNotes || (kind != FAT_ENTRY_ERASED && kind != FAT_ENTRY_LIVE)) return;
    if (!(kind == FAT_ENTRY_ERASED && pEntry->ulSize > 0) && !(pEntry->fAttribute & FAT_ATTR_DIRECTORY)) return;
    try {
        FATTHOROUGHNOTE note{};
        note.fEntry = TRUE;
        note.entry = *pEntry;
        note.run = *pRun;
        note.strDirName = pScan->szDirName;
        pScan->pThoroughNotes->push_back(std::move(note));
    } catch (const std::bad_alloc&) {
        fnScanOutOfMemory(pScan->pCMNData);
    }
}

void fnThoroughScan(FATSCAN* pScan) {
    PCMNDATA pCMNData = pScan->pCMNData;
    const PFILERECORD pLastOrdinary = pCMNData->pFileRecordLast;
    THOROUGH t{pScan, fnFATBytesPerCluster(pScan->pFATBoot->BPB), 0, {}};
    t.cEntries = t.cbCluster / sizeof(FATDIRENT);
    if (t.cEntries < 3) return;
    // Memory running out ends the pass as a stop would; the rows found so far stay, marked.
    try {
        fnReadFreeClusters(&t);
        for (FATTHOROUGHNOTE& note : *pScan->pThoroughNotes) {
            if (fnStopRequested(pCMNData)) break;
            LONGNAMERUN run;
            run.cEntries = 0;
            if (note.fEntry) fnTakeEntry(&t, &note.entry, &note.run, note.strDirName);
            else fnFollowErasedDir(&t, note.ulCluster, &run, note.strDirName);
        }
        if (!fnStopRequested(pCMNData)) fnWalkOrphans(&t);
    } catch (const std::bad_alloc&) {
        fnScanOutOfMemory(pCMNData);
    }
    for (PFILERECORD f = pLastOrdinary ? pLastOrdinary->pNext : pCMNData->pFileRecordAnchor; f; f = f->pNext)
        f->fThorough = 1;
}
