// The erased-file scan of a FAT drive: the root directory, then every directory below it, depth
// first in disk order, erased directories included.
#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>
#include <cstring>
#include <new>
#include "core/host_name.h"
#include "core/records.h"
#include "core/shown_text.h"
#include "fat/fat_engine.h"

namespace {

// The name's bytes up to the first blank, at most cbMax of them.
ULONG fnNameLength(const BYTE* pb, ULONG cbMax) {
    ULONG cb = 0;
    while (cb < cbMax && pb[cb] != ' ') ++cb;
    return cb;
}

// A root file's name is not checked, so its bytes may hold path separators or control
// characters; a shown name must stay one harmless path component, whatever a target makes of it.
char fnSafeNameChar(BYTE b) { return (b < 0x20 || b == '/' || b == '\\') ? '_' : (char)b; }

void fnBuildFileName(const FATDIRENT* pEntry, char* pszName) {
    ULONG n = 0;
    pszName[n++] = '?';
    ULONG cbName = fnNameLength(pEntry->achName + 1, 7);
    for (ULONG i = 0; i < cbName; ++i) pszName[n++] = fnSafeNameChar(pEntry->achName[1 + i]);
    pszName[n++] = '.';
    ULONG cbExt = fnNameLength(pEntry->achExt, 3);
    for (ULONG i = 0; i < cbExt; ++i) pszName[n++] = fnSafeNameChar(pEntry->achExt[i]);
    pszName[n] = 0;
}

// Appends "\NAME" (the name up to its first blank) to the path; FALSE when it would not fit, so
// that the depth of the tree stays bounded by the path's size.
BOOL fnAppendDirName(char* pszPath, const FATDIRENT* pEntry) {
    ULONG cbPath = (ULONG)std::strlen(pszPath);
    ULONG cbName = fnNameLength(pEntry->achName, 8);
    if (cbPath + 1 + cbName > DIR_PATH_SIZE - 1) return FALSE;
    pszPath[cbPath] = '\\';
    std::memcpy(pszPath + cbPath + 1, pEntry->achName, cbName);
    pszPath[cbPath + 1 + cbName] = 0;
    return TRUE;
}

// Appends the directory's level to the long path: its long name where the run gives one, else
// its name as the short path shows it.
void fnAppendLongDirName(FATSCAN* pScan, const FATDIRENT* pEntry, const LONGNAMERUN* pRun, const char* pszShortName) {
    FATLONGNAME name;
    const BOOL fLong = fnRebuildLongName(pRun, pEntry, &name) &&
                       pScan->strLongDirName.size() + 1 + std::strlen(name.szName) <= LONG_DIR_PATH_MAX;
    pScan->strLongDirName += "\\" + (fLong ? std::string(name.szName) : fnHostName(pszShortName));
    if (fLong) ++pScan->cLongDirLevels;
}

// Scans the directory of entry pEntry (checked already) with its level added to both paths.
void fnEnterDir(FATSCAN* pScan, FATDIRENT* pEntry, const LONGNAMERUN* pRun, BOOL fErased) {
    const ULONG cbPath = (ULONG)std::strlen(pScan->szDirName);
    const size_t cbLongPath = pScan->strLongDirName.size();
    const ULONG cLongLevels = pScan->cLongDirLevels;
    // The checksum of a live run covers the entry's first byte, so the run is read before it changes.
    const BYTE bFirst = pEntry->achName[0];
    if (fErased) pEntry->achName[0] = '?';
    if (!fnAppendDirName(pScan->szDirName, pEntry)) return;
    pEntry->achName[0] = bFirst;
    try {
        fnAppendLongDirName(pScan, pEntry, pRun, pScan->szDirName + cbPath + 1);
    } catch (const std::bad_alloc&) {
        fnScanOutOfMemory(pScan->pCMNData);
    }
    if (!fnStopRequested(pScan->pCMNData)) fnScanSubDir(pScan, fnFATStartCluster(pScan->pFATInfo, pEntry), fErased);
    pScan->szDirName[cbPath] = 0;
    pScan->strLongDirName.resize(cbLongPath);
    pScan->cLongDirLevels = cLongLevels;
}

void fnListErasedFile(FATSCAN* pScan, const FATDIRENT* pEntry, const LONGNAMERUN* pRun) {
    FATLONGNAME name;
    const BOOL fLong = fnRebuildLongName(pRun, pEntry, &name);
    const BOOL fRoot = pScan->szDirName[0] == 0;
    fnProcessErasedFile(pScan->pCMNData, pEntry, fRoot ? VANDREL_TEXT("core", "(root)") : pScan->szDirName, fLong ? &name : nullptr,
                        pScan->cLongDirLevels ? pScan->strLongDirName.c_str() : nullptr);
    // On FAT32 the field of the extended attributes holds the start cluster's high half.
    const PFILERECORD pLast = pScan->pCMNData->pFileRecordLast;
    if (pScan->pFATInfo->fType == FAT_32BIT && pLast) pLast->fHasEAs = 0;
}

// An erased or live entry: an erased file is listed, a directory scanned. A directory's name is
// checked here where the entry's was not (files of the root directory are listed unchecked).
void fnScanDirEntry(FATSCAN* pScan, FATDIRENT* pEntry, const LONGNAMERUN* pRun, BOOL fErased, BOOL fCheckDirName) {
    const FATINFO* pFATInfo = pScan->pFATInfo;
    const ULONG ulStart = fnFATStartCluster(pFATInfo, pEntry);
    if (fErased && pEntry->ulSize > 0) {
        if (fnIsReclaimableStart(pFATInfo, ulStart)) fnListErasedFile(pScan, pEntry, pRun);
        // Its first cluster is a live file's now: the thorough scan lists it as overwritten.
        else if (fnIsTakenStart(pFATInfo, ulStart)) fnNoteSkippedEntry(pScan, pEntry, pRun);
        return;
    }
    if (!(pEntry->fAttribute & FAT_ATTR_DIRECTORY)) return;
    if (fErased && !fnIsReclaimableStart(pFATInfo, ulStart)) return;
    if (fCheckDirName && fnClassifyFATEntry(pEntry, FAT_NAMES_PLAIN, pFATInfo) == FAT_ENTRY_INVALID)
        fnNoteSkippedEntry(pScan, pEntry, pRun);
    else fnEnterDir(pScan, pEntry, pRun, fErased);
}

// An erased file of a subdirectory whose name holds code-page letters, which the name check
// refuses: listed all the same where an erased long-name run vouches for its short name.
BOOL fnScanVouchedFile(FATSCAN* pScan, FATDIRENT* pEntry, const LONGNAMERUN* pRun) {
    FATLONGNAME name;
    if (pEntry->ulSize == 0 || fnClassifyFATEntry(pEntry, FAT_NAMES_CODE_PAGE, pScan->pFATInfo) != FAT_ENTRY_ERASED ||
        !fnRebuildLongName(pRun, pEntry, &name))
        return FALSE;
    fnScanDirEntry(pScan, pEntry, pRun, TRUE, FALSE);
    return TRUE;
}

// Directory clusters are read in pieces up to their end entry: a small directory in a large
// cluster is read only as far as it goes.
const ULONG DIR_PIECE_BYTES = 4096;

// Takes cluster k of a directory unless it is outside the volume or was taken before.
BOOL fnTakeDirCluster(FATSCAN* pScan, ULONG k) {
    if (!fnIsDataCluster(pScan->pFATInfo, k) || pScan->abVisited[k]) return FALSE;
    pScan->abVisited[k] = true;
    return TRUE;
}

BOOL fnReadDirPiece(FATSCAN* pScan, ULONG k, ULONG cbCluster, ULONG ulOffset, BYTE* pBuffer, ULONG cb) {
    return fnReadExactlyAt(pScan->hFile, fnFATClusterPos(pScan->ullDataStart, cbCluster, k) + ulOffset, pBuffer, cb) == 0;
}

// An erased directory held only erased entries: any other third entry means that its cluster
// now belongs to something else.
BOOL fnIsLiveDirCluster(const BYTE* pBuffer, ULONG cb, BOOL fErasedDir) {
    if (!fErasedDir) return TRUE;
    return cb >= 3 * sizeof(FATDIRENT) && fnIsErasedFATEntry((const FATDIRENT*)pBuffer + 2);
}

// The first cluster of an entry the walk enters as a subdirectory, live or erased; 0 for any other
// entry (no data cluster is 0). Directories have no size: an erased entry with one is listed as a file.
ULONG fnSubDirStart(const FATSCAN* pScan, const FATDIRENT* pEntry, FATENTRYKIND kind) {
    if ((kind != FAT_ENTRY_ERASED && kind != FAT_ENTRY_LIVE) || !(pEntry->fAttribute & FAT_ATTR_DIRECTORY) ||
        pEntry->ulSize != 0)
        return 0;
    const ULONG k = fnFATStartCluster(pScan->pFATInfo, pEntry);
    return fnIsDataCluster(pScan->pFATInfo, k) ? k : 0;
}

// The directories among entries i on are scanned one after another, each read when its turn
// comes: the host is told of their first pieces before, so that reading them can begin while
// the scan is elsewhere, as it would not in the order of a scan that goes deep first.
void fnPrefetchSubDirs(FATSCAN* pScan, const FATDIRENT* aEntries, ULONG cEntries, ULONG i) {
    const ULONG cb = fnFATBytesPerCluster(pScan->pFATBoot->BPB);
    for (; i < cEntries; ++i) {
        const FATDIRENT* pEntry = &aEntries[i];
        const FATENTRYKIND kind = fnClassifyFATEntry(pEntry, FAT_NAMES_UNCHECKED, pScan->pFATInfo);
        if (kind == FAT_ENTRY_END) break;
        const ULONG k = fnSubDirStart(pScan, pEntry, kind);
        if (k == 0 || pScan->abVisited[k]) continue;
        HostPrefetch(pScan->hFile, fnFATClusterPos(pScan->ullDataStart, cb, k), std::min(cb, DIR_PIECE_BYTES));
    }
}

// Scans the entries of one directory cluster from index i on; the long-name run goes on from
// the cluster before. TRUE when the directory ends here (an empty entry or a stop request). The
// root directory of FAT32 is read by the rules of the fixed root: its files are not checked.
BOOL fnScanDirCluster(FATSCAN* pScan, FATDIRENT* aEntries, ULONG cEntries, ULONG i, LONGNAMERUN* pRun) {
    const BOOL fRoot = pScan->szDirName[0] == 0;
    fnPrefetchSubDirs(pScan, aEntries, cEntries, i);
    for (; i < cEntries; ++i) {
        if (fnStopRequested(pScan->pCMNData)) return TRUE;
        FATDIRENT* pEntry = &aEntries[i];
        const FATENTRYKIND kind = fnClassifyFATEntry(pEntry, fRoot ? FAT_NAMES_UNCHECKED : FAT_NAMES_PLAIN, pScan->pFATInfo);
        switch (kind) {
        case FAT_ENTRY_END: return TRUE;
        case FAT_ENTRY_LONG_NAME: fnAddLongNameEntry(pRun, pEntry); continue;
        case FAT_ENTRY_INVALID:
            if (!fnScanVouchedFile(pScan, pEntry, pRun)) fnNoteSkippedEntry(pScan, pEntry, pRun);
            break;
        case FAT_ENTRY_ERASED: fnScanDirEntry(pScan, pEntry, pRun, TRUE, fRoot); break;
        case FAT_ENTRY_LIVE: fnScanDirEntry(pScan, pEntry, pRun, FALSE, fRoot); break;
        case FAT_ENTRY_DOT:
        case FAT_ENTRY_VOLUME_LABEL: break;
        }
        fnRestartLongNameRun(pRun, kind, pEntry);
    }
    return FALSE;
}

void fnScanRoot(FATSCAN* pScan, FATDIRENT* aEntries, ULONG cEntries) {
    PCMNDATA pCMNData = pScan->pCMNData;
    ULONG cUsed = 0;
    while (cUsed < cEntries && fnClassifyFATEntry(&aEntries[cUsed], FAT_NAMES_UNCHECKED, pScan->pFATInfo) != FAT_ENTRY_END)
        ++cUsed;
    pScan->szDirName[0] = 0;
    LONGNAMERUN run;
    fnStartLongNameRunAtDirStart(&run);
    ULONG ulShown = PROGRESS_NONE_SHOWN;
    fnPrefetchSubDirs(pScan, aEntries, cUsed, 0);
    for (ULONG i = 0; i < cUsed && !fnStopRequested(pCMNData); ++i) {
        // Root files are listed without a name check; directories are checked before descending.
        FATDIRENT* pEntry = &aEntries[i];
        const FATENTRYKIND kind = fnClassifyFATEntry(pEntry, FAT_NAMES_UNCHECKED, pScan->pFATInfo);
        if (kind == FAT_ENTRY_LONG_NAME) {
            fnAddLongNameEntry(&run, pEntry);
        } else {
            if (kind == FAT_ENTRY_ERASED || kind == FAT_ENTRY_LIVE)
                fnScanDirEntry(pScan, pEntry, &run, kind == FAT_ENTRY_ERASED, TRUE);
            fnRestartLongNameRun(&run, kind, pEntry);
        }
        const ULONG ulShare = pScan->pThoroughNotes ? (ULONG)THOROUGH_PROGRESS_START : 100;
        fnPostProgressChange(pCMNData->hwndDLG, fnPercent(i, cUsed) * ulShare / 100, &ulShown);
    }
}

void fnScanDirChain(FATSCAN* pScan, ULONG ulStart, BOOL fErasedDir, ULONG iFirst);

// ---- Directories read ahead ----
// The walk goes deep first and reads each directory when it comes to it: from a cold disk that
// is one small read after another, each waiting for the last. Before it, the tree is read
// breadth first: the FAT gives every directory's chain, so all clusters of one level of the tree
// are announced at once (the device gets them together, in its own order) and then read in runs
// of adjacent clusters; their entries give the next level. The walk then finds its directories
// in the cache. What is read ahead is a superset of what the walk reads, and changes nothing it
// finds.

const ULONG READ_AHEAD_RUN_BYTES = 1u << 20;

struct READAHEADDIR {
    ULONG k;       // the directory's first cluster
    bool fErased;  // an erased directory: its chain is gone, only the first cluster is its own
};

// The subdirectories among the entries, as the walk will enter them (erased ones whose first
// cluster is free).
void fnSubDirsOf(const FATSCAN* pScan, const FATDIRENT* aEntries, ULONG cEntries, std::vector<READAHEADDIR>* pNext) {
    for (ULONG i = 0; i < cEntries; ++i) {
        const FATDIRENT* pEntry = &aEntries[i];
        const FATENTRYKIND kind = fnClassifyFATEntry(pEntry, FAT_NAMES_UNCHECKED, pScan->pFATInfo);
        if (kind == FAT_ENTRY_END) return;
        const ULONG k = fnSubDirStart(pScan, pEntry, kind);
        if (k == 0) continue;
        if (kind == FAT_ENTRY_ERASED && !fnIsReclaimableStart(pScan->pFATInfo, k)) continue;
        pNext->push_back({k, kind == FAT_ENTRY_ERASED});
    }
}

// The clusters of one level's directories along their chains, each once, ascending.
std::vector<ULONG> fnLevelClusters(const FATSCAN* pScan, const std::vector<READAHEADDIR>& level, std::vector<bool>* pSeen) {
    std::vector<ULONG> clusters;
    for (const READAHEADDIR& dir : level) {
        for (ULONG k = dir.k; fnIsDataCluster(pScan->pFATInfo, k) && !(*pSeen)[k];) {
            (*pSeen)[k] = true;
            clusters.push_back(k);
            if (dir.fErased) break;
            const ULONG ulNext = fnGetFATEntry(pScan->pFATInfo, k);
            if (ulNext == 0 || fnIsEndOfChain(pScan->pFATInfo, ulNext)) break;
            k = ulNext;
        }
    }
    std::sort(clusters.begin(), clusters.end());
    return clusters;
}

// Runs of adjacent clusters, at most READ_AHEAD_RUN_BYTES each: (first index, count) in clusters.
std::vector<std::pair<size_t, size_t>> fnClusterRuns(const std::vector<ULONG>& clusters, ULONG cbCluster) {
    const size_t cMax = std::max<size_t>(1, READ_AHEAD_RUN_BYTES / cbCluster);
    std::vector<std::pair<size_t, size_t>> runs;
    for (size_t i = 0; i < clusters.size(); ++i) {
        if (!runs.empty() && clusters[i] == clusters[i - 1] + 1 && runs.back().second < cMax) ++runs.back().second;
        else runs.push_back({i, 1});
    }
    return runs;
}

// Returns the number of directory clusters it found: those the walk will read, or fewer where
// reading ahead was cut short.
ULONG fnReadAheadDirTree(FATSCAN* pScan, std::vector<READAHEADDIR> level) {
    const ULONG cbCluster = fnFATBytesPerCluster(pScan->pFATBoot->BPB);
    ULONG cFound = 0;
    if (cbCluster < sizeof(FATDIRENT)) return cFound;
    try {
        std::vector<bool> seen(pScan->pFATInfo->ulNumDataClusters);
        std::vector<BYTE> buffer;
        while (!level.empty() && !fnStopRequested(pScan->pCMNData)) {
            const std::vector<ULONG> clusters = fnLevelClusters(pScan, level, &seen);
            cFound += (ULONG)clusters.size();
            const auto runs = fnClusterRuns(clusters, cbCluster);
            for (const auto& [i, n] : runs)
                HostPrefetch(pScan->hFile, fnFATClusterPos(pScan->ullDataStart, cbCluster, clusters[i]), (ULONG)(n * cbCluster));
            std::vector<READAHEADDIR> next;
            for (const auto& [i, n] : runs) {
                if (fnStopRequested(pScan->pCMNData)) return cFound;
                buffer.resize(n * cbCluster);
                if (fnReadExactlyAt(pScan->hFile, fnFATClusterPos(pScan->ullDataStart, cbCluster, clusters[i]), buffer.data(),
                                    (ULONG)buffer.size()) != 0)
                    continue;  // the walk meets the failure itself and tells of it
                for (size_t j = 0; j < n; ++j)
                    fnSubDirsOf(pScan, (const FATDIRENT*)(buffer.data() + j * cbCluster), cbCluster / sizeof(FATDIRENT), &next);
            }
            level = std::move(next);
        }
    } catch (const std::bad_alloc&) {
        // Reading ahead is no part of the result: the walk reads what it needs on its own.
    }
    return cFound;
}

// The fixed root directory of FAT12 and FAT16, read whole; FALSE when it cannot be read.
BOOL fnScanFixedRoot(FATSCAN* pScan) {
    const FAT_BPB& bpb = pScan->pFATBoot->BPB;
    const ULONG cRootEntries = bpb.cRootEntries;
    const uint64_t ullRootPos = ((uint64_t)bpb.usReservedSectors + (uint64_t)bpb.cFATs * bpb.usSectorsPerFAT) *
                                bpb.usBytesPerSector;
    FATDIRENT* aRoot = (FATDIRENT*)std::malloc((size_t)cRootEntries * sizeof(FATDIRENT) + 1);
    const BOOL fRead = aRoot && fnReadExactlyAt(pScan->hFile, ullRootPos, aRoot, cRootEntries * sizeof(FATDIRENT)) == 0;
    if (fRead) {
        std::vector<READAHEADDIR> level;
        try {
            fnSubDirsOf(pScan, aRoot, cRootEntries, &level);
        } catch (const std::bad_alloc&) {
            level.clear();
        }
        fnReadAheadDirTree(pScan, std::move(level));
        fnScanRoot(pScan, aRoot, cRootEntries);
    }
    std::free(aRoot);
    return fRead;
}

// The root directory of FAT32: a cluster chain from the boot sector's root cluster, scanned from
// its first entry by the rules of a subdirectory. FALSE when the boot sector cannot be read.
BOOL fnScanRootChain(FATSCAN* pScan) {
    FAT32_BPB_EXT ext;
    if (fnReadExactlyAt(pScan->hFile, FAT32_BPB_EXT_OFFSET, &ext, sizeof ext) != 0) return FALSE;
    // The FAT told the read-ahead every directory cluster the walk will read: the walk's
    // progress is the share of them walked.
    pScan->cWalkClusters = fnReadAheadDirTree(pScan, {{ext.ulRootCluster, false}});
    pScan->cWalked = 0;
    pScan->szDirName[0] = 0;
    fnScanDirChain(pScan, ext.ulRootCluster, FALSE, 0);
    pScan->cWalkClusters = 0;  // what the thorough pass walks is its own
    return TRUE;
}

// The walks take care that memory running out stops them in good order (the records found
// stay); what is left to catch here comes before or after them, where nothing is half done.
BOOL fnScanLoadedVolume(HFILE hFile, PCMNDATA pCMNData, const FATBOOT* pFATBoot, const FATINFO* pFATInfo) {
    const FAT_BPB& bpb = pFATBoot->BPB;
    const PFILERECORD pBefore = pCMNData->pFileRecordLast;
    const ULONG cbCluster = fnFATDriveClusterBytes(pCMNData->pDriveRecord, bpb);
    BOOL fRead = FALSE;
    try {
        FATSCAN scan{hFile, pCMNData, pFATInfo, pFATBoot, fnFATDataStart(bpb),
                     std::vector<bool>(pFATInfo->ulNumDataClusters), std::vector<bool>(pFATInfo->ulNumDataClusters),
                     {}, {}, 0};
        std::vector<FATTHOROUGHNOTE> thoroughNotes;
        if (pCMNData->fThoroughScan) scan.pThoroughNotes = &thoroughNotes;
        fRead = pFATInfo->fType == FAT_32BIT ? fnScanRootChain(&scan) : fnScanFixedRoot(&scan);
        if (fRead && scan.pThoroughNotes) fnThoroughScan(&scan);
        const PFILERECORD pFirst = pBefore ? pBefore->pNext : pCMNData->pFileRecordAnchor;
        if (fRead) fnMarkUncertainStarts(&scan, pFirst, cbCluster);
        if (fRead) {
            try {
                fnSetFATConditions(&scan, pFirst, cbCluster);
            } catch (const std::bad_alloc&) {
                fnScanOutOfMemory(pCMNData);  // the conditions not judged stay unknown
            }
        }
    } catch (const std::bad_alloc&) {
        fnScanOutOfMemory(pCMNData);
        fRead = TRUE;
    }
    return fRead;
}

VRESULT fnScanVolume(HFILE hFile, PCMNDATA pCMNData) {
    FATBOOT FATBoot;
    FATINFO FATInfo;
    if (!fnLoadFAT(hFile, &FATBoot, &FATInfo)) return RC_OPEN_DRIVE;
    const BOOL fRead = fnScanLoadedVolume(hFile, pCMNData, &FATBoot, &FATInfo);
    std::free(FATInfo.pchFAT);
    return fRead ? RC_OK : RC_OPEN_DRIVE;
}

}  // namespace

BOOL fnIsErasedEntry(const FATINFO* pFATInfo, const FATDIRENT* pEntry) {
    if (pEntry->achName[0] == FAT_NAME_ERASED) return TRUE;
    if (pEntry->achName[0] != FAT_NAME_E5) return FALSE;
    const ULONG ulStart = fnFATStartCluster(pFATInfo, pEntry);
    return fnIsDataCluster(pFATInfo, ulStart) && fnGetFATEntry(pFATInfo, ulStart) == 0;
}

FATENTRYKIND fnClassifyFATEntry(const FATDIRENT* pEntry, FATNAMECHECK check, const FATINFO* pFATInfo) {
    const BYTE bFirst = pEntry->achName[0];
    if (bFirst == FAT_NAME_END) return FAT_ENTRY_END;
    if (fnIsLongNameEntry(pEntry)) return FAT_ENTRY_LONG_NAME;
    if (bFirst == FAT_NAME_DOT) return FAT_ENTRY_DOT;
    const BOOL fErased = fnIsErasedEntry(pFATInfo, pEntry);
    if (!fErased && (pEntry->fAttribute & (FAT_ATTR_VOLUME_LABEL | FAT_ATTR_DIRECTORY)) == FAT_ATTR_VOLUME_LABEL)
        return FAT_ENTRY_VOLUME_LABEL;
    // Only the name is checked, never the extension; the erased mark is no byte of the name, and
    // a live name's first 0x05 stands for 0xE5.
    for (ULONG i = fErased ? 1 : 0; i < sizeof pEntry->achName && check != FAT_NAMES_UNCHECKED; ++i) {
        const BYTE b = i == 0 && bFirst == FAT_NAME_E5 ? (BYTE)FAT_NAME_ERASED : pEntry->achName[i];
        if (!fnIsValidNameByte(b) && !(check == FAT_NAMES_CODE_PAGE && b >= 0x80 && b <= 0xFE)) return FAT_ENTRY_INVALID;
    }
    return fErased ? FAT_ENTRY_ERASED : FAT_ENTRY_LIVE;
}

BOOL fnIsValidNameByte(BYTE b) {
    if (b < 0x20 || b >= 0x80) return FALSE;
    switch (b) {
    case 0x22: case 0x2A: case 0x2B: case 0x2C: case 0x2F: case 0x3A: case 0x3B: case 0x3C:
    case 0x3D: case 0x3E: case 0x3F: case 0x5B: case 0x5C: case 0x5D: case 0x7C:
        return FALSE;
    default:
        return TRUE;
    }
}

void fnProcessErasedFile(PCMNDATA pCMNData, const FATDIRENT* pDirEntry, const char* pszDirName,
                         const FATLONGNAME* pName, const char* pszLongDir) {
    char szName[sizeof FILERECORD::szFileName], szRestored[sizeof FILERECORD::szRestoredName] = "";
    fnBuildFileName(pDirEntry, szName);
    if (pName) {
        // The listed name's dot stands for an extension; a name without one has none.
        std::strcpy(szRestored, szName);
        szRestored[0] = (char)pName->bFirstChar;
        const size_t cb = std::strlen(szRestored);
        if (szRestored[cb - 1] == '.') szRestored[cb - 1] = 0;
    }
    fnAddFileRow(pCMNData, {szName, pszDirName, pName ? pName->szName : nullptr, pszLongDir, szRestored,
                            pDirEntry->ulSize, (BYTE)(pDirEntry->Reserved.usEA_AU != 0 ? 1 : 0), 0, pDirEntry,
                            sizeof(FATDIRENT)});
}

// Scans cluster k of a directory from entry i on, a piece at a time; the first piece is in
// pBuffer already when fFirstRead is set. TRUE when the directory ends here, also where a piece
// cannot be read.
BOOL fnScanDirClusterPieces(FATSCAN* pScan, ULONG k, ULONG cb, BYTE* pBuffer, ULONG i, BOOL fFirstRead,
                            LONGNAMERUN* pRun) {
    const ULONG cbPiece = std::min(cb, DIR_PIECE_BYTES), cPerPiece = cbPiece / sizeof(FATDIRENT);
    for (ULONG ulOffset = 0; ulOffset < cb; ulOffset += cbPiece, i = 0) {
        if (!(fFirstRead && ulOffset == 0) && !fnReadDirPiece(pScan, k, cb, ulOffset, pBuffer, cbPiece)) return TRUE;
        if (fnScanDirCluster(pScan, (FATDIRENT*)pBuffer, cPerPiece, i, pRun)) return TRUE;
    }
    return FALSE;
}

namespace {

// Counts a directory cluster the FAT32 walk takes, and posts the share of the known ones walked
// before it, as the fixed root's scan posts its entries: the bar ends where the other scans end.
// With a thorough pass to come the walk fills the bar's first part only.
void fnWalkProgress(FATSCAN* pScan) {
    if (pScan->cWalkClusters == 0) return;
    const ULONG cDone = std::min(pScan->cWalked++, pScan->cWalkClusters - 1);
    const ULONG ulShare = pScan->pThoroughNotes ? (ULONG)THOROUGH_PROGRESS_START : 100;
    fnPostProgressChange(pScan->pCMNData->hwndDLG, fnPercent(cDone, pScan->cWalkClusters) * ulShare / 100,
                         &pScan->ulWalkShown);
}

// Scans a directory along its chain, from entry iFirst of its first cluster on.
void fnScanDirChain(FATSCAN* pScan, ULONG ulStart, BOOL fErasedDir, ULONG iFirst) {
    const ULONG cb = fnFATBytesPerCluster(pScan->pFATBoot->BPB);
    const ULONG cbPiece = std::min(cb, DIR_PIECE_BYTES);
    BYTE* pBuffer = (BYTE*)std::malloc(cbPiece);
    LONGNAMERUN* pRun = (LONGNAMERUN*)std::calloc(1, sizeof(LONGNAMERUN));
    ULONG k = ulStart;
    if (pBuffer && pRun && fnTakeDirCluster(pScan, k) && fnReadDirPiece(pScan, k, cb, 0, pBuffer, cbPiece) &&
        fnIsLiveDirCluster(pBuffer, cbPiece, fErasedDir)) {
        // The first entry scanned begins the directory or follows the one in front of it.
        const FATDIRENT* pFront = iFirst > 0 && iFirst <= cbPiece / sizeof(FATDIRENT) ? (const FATDIRENT*)pBuffer + iFirst - 1 : nullptr;
        if (iFirst == 0) fnStartLongNameRunAtDirStart(pRun);
        else if (pFront) fnRestartLongNameRun(pRun, fnClassifyFATEntry(pFront, FAT_NAMES_UNCHECKED, pScan->pFATInfo), pFront);
        fnNoteDirCluster(pScan, k);
        fnWalkProgress(pScan);
        BOOL fEnd = fnScanDirClusterPieces(pScan, k, cb, pBuffer, iFirst, TRUE, pRun);
        if (fErasedDir && !fEnd) fnNoteErasedDirGoesOn(pScan, k, pRun);
        while (!fEnd) {
            const ULONG ulNext = fnGetFATEntry(pScan->pFATInfo, k);
            if (ulNext == 0 || fnIsEndOfChain(pScan->pFATInfo, ulNext)) break;
            k = ulNext;
            if (!fnTakeDirCluster(pScan, k)) break;
            fnNoteDirCluster(pScan, k);
            fnWalkProgress(pScan);
            fEnd = fnScanDirClusterPieces(pScan, k, cb, pBuffer, 0, FALSE, pRun);
        }
    }
    std::free(pRun);
    std::free(pBuffer);
}

}  // namespace

void fnNoteDirCluster(FATSCAN* pScan, ULONG k) {
    if (k < pScan->abDirClusters.size()) pScan->abDirClusters[k] = true;
}

void fnScanSubDir(FATSCAN* pScan, ULONG ulStartAU, BOOL fErasedDir) {
    // The first two entries are "." and ".."; they are never looked at.
    fnScanDirChain(pScan, ulStartAU, fErasedDir, 2);
}

VRESULT fnQueryFATDrive(PCMNDATA pCMNData) {
    pCMNData->ulNumFiles = 0;
    if (!pCMNData->pFileRecordAnchor) pCMNData->pFileRecordLast = nullptr;
    const char* pszDrive = pCMNData->pDriveRecord->szDriveMode;
    ULONG fAttach = 0;
    char szFileSystem[100];
    if (HostQueryFileSystem(pszDrive, &fAttach, szFileSystem, sizeof szFileSystem) != 0) return RC_NO_DISKETTE;
    HFILE hFile = 0;
    ULONG rc = HostOpen(pszDrive, OPEN_IF_EXISTS, OPEN_FLAGS_DASD | OPEN_SHARE_DENYNONE | OPEN_ACCESS_READONLY,
                        &hFile);
    if (rc != 0) return RC_OPEN_DRIVE;
    VRESULT iRC = fnScanVolume(hFile, pCMNData);
    HostClose(hFile);
    return iRC;
}
