// The erased-file scan of an exFAT drive: the root directory, then every directory below it,
// depth first in disk order, erased directories included while their clusters are free. An
// erased file is an erased entry set whose checksum and name hash still hold.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include "core/records.h"
#include "core/shown_text.h"
#include "exfat/exfat_engine.h"

namespace {

// Directories are read in pieces up to their end entry: a small directory in a large cluster is
// read only as far as it goes.
const ULONG DIR_PIECE_BYTES = 64 * 1024;

typedef EXFATENTRYSET ENTRYSET;

BYTE fnTypeCode(const EXFAT_DIRENT& e) { return (BYTE)(e.bEntryType & ~EXFAT_ENTRY_IN_USE); }
BOOL fnIsInUse(const EXFAT_DIRENT& e) { return (e.bEntryType & EXFAT_ENTRY_IN_USE) != 0; }

enum SETREAD { NO_SET, SET_HOLDS, SET_CHECK_FAILS };

// The File entry at a[i] and the n - i - 1 entries behind it make a whole set: its secondaries
// (erased or live, as the File entry is) stand inside the directory, the Stream Extension and
// enough File Name entries for the name come first, and the checksum and the name hash hold
// (SET_CHECK_FAILS where all else holds but they do not).
SETREAD fnReadSet(const EXFATVOLUME* pVol, const EXFAT_DIRENT* a, size_t n, size_t i, ENTRYSET* pSet) {
    if (fnTypeCode(a[i]) != EXFAT_ENTRY_FILE_ERASED) return NO_SET;
    const EXFAT_FILE_ENTRY* pFile = (const EXFAT_FILE_ENTRY*)&a[i];
    const ULONG cSecondaries = pFile->bSecondaryCount;
    // A set that runs past its directory is no set.
    if (cSecondaries < EXFAT_FILE_MIN_SECONDARIES || cSecondaries > EXFAT_FILE_MAX_SECONDARIES || i + cSecondaries >= n)
        return NO_SET;
    for (ULONG k = 1; k <= cSecondaries; ++k)
        if (!(a[i + k].bEntryType & EXFAT_ENTRY_SECONDARY) || fnIsInUse(a[i + k]) != fnIsInUse(a[i])) return NO_SET;
    const EXFAT_STREAM_ENTRY* pStream = (const EXFAT_STREAM_ENTRY*)&a[i + 1];
    const ULONG cChars = pStream->bNameLength;
    const ULONG cNameEntries = (cChars + EXFAT_NAME_CHARS_PER_ENTRY - 1) / EXFAT_NAME_CHARS_PER_ENTRY;
    if (fnTypeCode(a[i + 1]) != EXFAT_ENTRY_STREAM_ERASED || cChars == 0 || 1 + cNameEntries > cSecondaries) return NO_SET;
    for (ULONG k = 0; k < cNameEntries; ++k) {
        const EXFAT_NAME_ENTRY* pName = (const EXFAT_NAME_ENTRY*)&a[i + 2 + k];
        if (fnTypeCode(a[i + 2 + k]) != EXFAT_ENTRY_NAME_ERASED) return NO_SET;
        const ULONG cTake = std::min<ULONG>(EXFAT_NAME_CHARS_PER_ENTRY, cChars - k * EXFAT_NAME_CHARS_PER_ENTRY);
        std::memcpy(pSet->achName + k * EXFAT_NAME_CHARS_PER_ENTRY, pName->achFileName, cTake * sizeof(USHORT));
    }
    BOOL fHolds = fnExFATSetChecksum(&a[i], cSecondaries + 1, TRUE) == pFile->usSetChecksum;
    // Without a usable up-case table the hash cannot be taken; the set's checksum covers the name.
    if (!pVol->aUpcase.empty() && fnExFATHashOfName(pVol, pSet->achName, cChars) != pStream->usNameHash) fHolds = FALSE;
    pSet->pEntries = &a[i];
    pSet->cEntries = cSecondaries + 1;
    pSet->pFile = pFile;
    pSet->pStream = pStream;
    pSet->fErased = !fnIsInUse(a[i]);
    pSet->cChars = cChars;
    return fHolds ? SET_HOLDS : SET_CHECK_FAILS;
}

// An erased Stream Extension at a[i] with the File Name entries its name takes behind it, inside
// the directory, whose File entry is gone (the entry before it is none) and whose name's hash holds
// where it can be taken: *pcEntries gets the run's entries.
BOOL fnIsOrphanNameRun(const EXFATVOLUME* pVol, const EXFAT_DIRENT* a, size_t n, size_t i, ULONG* pcEntries) {
    if (a[i].bEntryType != EXFAT_ENTRY_STREAM_ERASED || (i > 0 && fnTypeCode(a[i - 1]) == EXFAT_ENTRY_FILE_ERASED))
        return FALSE;
    const EXFAT_STREAM_ENTRY* pStream = (const EXFAT_STREAM_ENTRY*)&a[i];
    const ULONG cChars = pStream->bNameLength;
    const ULONG cNameEntries = (cChars + EXFAT_NAME_CHARS_PER_ENTRY - 1) / EXFAT_NAME_CHARS_PER_ENTRY;
    if (cChars == 0 || i + cNameEntries >= n) return FALSE;
    USHORT achName[EXFAT_NAME_MAX_CHARS];
    for (ULONG k = 0; k < cNameEntries; ++k) {
        if (a[i + 1 + k].bEntryType != EXFAT_ENTRY_NAME_ERASED) return FALSE;
        const ULONG cTake = std::min<ULONG>(EXFAT_NAME_CHARS_PER_ENTRY, cChars - k * EXFAT_NAME_CHARS_PER_ENTRY);
        std::memcpy(achName + k * EXFAT_NAME_CHARS_PER_ENTRY, ((const EXFAT_NAME_ENTRY*)&a[i + 1 + k])->achFileName,
                    cTake * sizeof(USHORT));
    }
    if (!pVol->aUpcase.empty() && fnExFATHashOfName(pVol, achName, cChars) != pStream->usNameHash) return FALSE;
    *pcEntries = 1 + cNameEntries;
    return TRUE;
}

// Reads one cluster of a directory into pBytes, a piece at a time up to cbWanted bytes; TRUE
// when the directory's end entry was among them (*pfEnded) or a piece could not be read.
BOOL fnReadDirCluster(const EXFATSCAN* pScan, ULONG k, ULONG cbWanted, std::vector<BYTE>* pBytes, BOOL* pfEnded) {
    const EXFATVOLUME* pVol = pScan->pVol;
    for (ULONG ulOffset = 0; ulOffset < cbWanted;) {
        const ULONG cb = std::min(DIR_PIECE_BYTES, cbWanted - ulOffset);
        const size_t cbBefore = pBytes->size();
        pBytes->resize(cbBefore + cb);
        if (fnReadExactlyAt(pVol->hFile, fnExFATClusterPos(pVol, k) + ulOffset, pBytes->data() + cbBefore, cb) != 0) {
            pBytes->resize(cbBefore);
            return TRUE;
        }
        for (ULONG e = 0; e < cb; e += sizeof(EXFAT_DIRENT))
            if ((*pBytes)[cbBefore + e] == EXFAT_ENTRY_END) return *pfEnded = TRUE;
        ulOffset += cb;
    }
    return FALSE;
}

// The bytes of a directory from cluster ulFirst on, cbLength of them (0: as far as its chain
// goes, the root's), up to its end entry. A cluster outside the heap or read before ends it, and
// so does, for an erased directory, a cluster that is now in use: it holds something else. An
// erased directory whose last cluster read is full of entries is noted for the thorough scan:
// an erasing system may have zeroed its chain, or shrunk it as it emptied it (exfat-fuse frees
// a directory's trailing clusters once their entries are erased, and its length says so).
void fnReadDirectory(EXFATSCAN* pScan, ULONG ulFirst, uint64_t cbLength, BOOL fNoFatChain, BOOL fErased,
                     std::vector<BYTE>* pBytes) {
    const EXFATVOLUME* pVol = pScan->pVol;
    const uint64_t cbMax = std::min<uint64_t>(cbLength ? cbLength : (uint64_t)EXFAT_DIR_MAX_BYTES, EXFAT_DIR_MAX_BYTES);
    ULONG k = ulFirst, ulLast = 0;
    BOOL fEnded = FALSE;
    while (pBytes->size() < cbMax && !fnStopRequested(pScan->pCMNData)) {
        if (!fnIsExFATCluster(pVol, k) || pScan->abVisited[k] || (fErased && fnIsExFATClusterInUse(pVol, k))) break;
        pScan->abVisited[k] = true;
        ulLast = k;
        if (fErased) fnNoteErasedExFATDirCluster(pScan, k);
        const ULONG cbWanted = (ULONG)std::min<uint64_t>(pVol->cbCluster, cbMax - pBytes->size());
        if (fnReadDirCluster(pScan, k, cbWanted, pBytes, &fEnded)) break;
        k = fNoFatChain ? k + 1 : fnExFATEntry(pVol, k);
    }
    const uint64_t cbLeft = cbMax - std::min<uint64_t>(cbMax, pBytes->size());
    if (fErased && ulLast && !fEnded && cbLength && (cbLeft == 0 || !fNoFatChain) && pBytes->size() % pVol->cbCluster == 0)
        fnNoteExFATDirGoesOn(pScan, ulLast, (ULONG)((cbLeft + pVol->cbCluster - 1) / pVol->cbCluster));
}

// The record of an erased file: its whole name and path behind it, in UTF-8, and their code-page
// forms in the fields of the list's short columns.
void fnListFile(EXFATSCAN* pScan, const ENTRYSET& set) {
    const std::string strName = fnExFATNameToUtf8(set.achName, set.cChars);
    const BOOL fRoot = pScan->strDir.empty();
    const std::string strShort = fnExFATShortForm(set.achName, set.cChars, sizeof FILERECORD::szFileName - 1);
    EXFATFILESET entries;
    std::memcpy(&entries.File, set.pFile, sizeof(EXFAT_FILE_ENTRY));
    std::memcpy(&entries.Stream, set.pStream, sizeof(EXFAT_STREAM_ENTRY));
    // Sizes from 4 GiB on do not fit the record's field: it holds the largest; recovery takes the
    // Stream Extension's.
    const ULONG ulSize = (ULONG)std::min<uint64_t>((uint64_t)set.pStream->ullDataLength, UINT32_MAX);
    fnAddFileRow(pScan->pCMNData, {strShort.c_str(), fRoot ? "(root)" : pScan->strDir.c_str(), strName.c_str(),
                                   fRoot ? nullptr : pScan->strLongDir.c_str(), nullptr, ulSize, 0, 0, &entries,
                                   sizeof entries});
}

// Scans the directory of the set with its level added to both paths. An erased directory is
// entered only while its first cluster is free and not read before; the depth and the path's
// length are bounded.
void fnEnterDir(EXFATSCAN* pScan, const ENTRYSET& set, BOOL fErased) {
    const EXFAT_STREAM_ENTRY& stream = *set.pStream;
    if (pScan->cDepth >= EXFAT_MAX_DEPTH) return;
    if (fErased && fnIsExFATClusterInUse(pScan->pVol, stream.ulFirstCluster)) return;
    if (fnIsExFATCluster(pScan->pVol, stream.ulFirstCluster) && pScan->abVisited[stream.ulFirstCluster]) return;
    const std::string strLong = fnExFATNameToUtf8(set.achName, set.cChars);
    if (pScan->strLongDir.size() + 1 + strLong.size() > EXFAT_LONG_PATH_MAX) return;
    const size_t cbDir = pScan->strDir.size(), cbLongDir = pScan->strLongDir.size();
    pScan->strDir += "\\" + fnExFATShortForm(set.achName, set.cChars, EXFAT_NAME_MAX_CHARS);
    pScan->strLongDir += "\\" + strLong;
    ++pScan->cDepth;
    std::vector<BYTE> bytes;
    fnReadDirectory(pScan, stream.ulFirstCluster, stream.ullDataLength,
                    (stream.bGeneralSecondaryFlags & EXFAT_FLAG_NO_FAT_CHAIN) != 0, fErased, &bytes);
    fnScanExFATEntries(pScan, bytes, fErased, FALSE);
    --pScan->cDepth;
    pScan->strDir.resize(cbDir);
    pScan->strLongDir.resize(cbLongDir);
}

}  // namespace

// In an erased directory every set is erased, whatever its types say: its clusters are free.
void fnTakeExFATSet(EXFATSCAN* pScan, const ENTRYSET& set, BOOL fErasedDir) {
    const BOOL fErased = set.fErased || fErasedDir;
    if (set.pFile->usFileAttributes & EXFAT_ATTR_DIRECTORY) {
        fnEnterDir(pScan, set, fErased);
        return;
    }
    if (fErased && set.pStream->ullDataLength > 0 && fnIsExFATCluster(pScan->pVol, set.pStream->ulFirstCluster))
        fnListFile(pScan, set);
}

void fnNoteErasedExFATDirCluster(EXFATSCAN* pScan, ULONG k) {
    std::vector<EXFATRUN>& runs = pScan->erasedDirRuns;
    if (!runs.empty() && runs.back().first + runs.back().second == k) ++runs.back().second;
    else runs.push_back({k, 1});
}

// A set whose checksum fails, and an orphan name run, are noted for the thorough scan; the
// ordinary scan goes on with the next entry, as after any entry that begins no set.
void fnScanExFATEntries(EXFATSCAN* pScan, const std::vector<BYTE>& dir, BOOL fErasedDir, BOOL fRoot) {
    const EXFAT_DIRENT* a = (const EXFAT_DIRENT*)dir.data();
    const size_t n = dir.size() / sizeof(EXFAT_DIRENT);
    ULONG ulShown = PROGRESS_NONE_SHOWN;
    ENTRYSET* pSet = new (std::nothrow) ENTRYSET;
    if (!pSet) {
        fnScanOutOfMemory(pScan->pCMNData);
        return;
    }
    for (size_t i = 0; i < n && !fnStopRequested(pScan->pCMNData);) {
        if (a[i].bEntryType == EXFAT_ENTRY_END) break;
        if (fRoot) {
            const ULONG ulShare = pScan->pNotes ? (ULONG)THOROUGH_PROGRESS_START : 100;
            fnPostProgressChange(pScan->pCMNData->hwndDLG, fnPercent((ULONG)i, (ULONG)n) * ulShare / 100, &ulShown);
        }
        const SETREAD read = fnReadSet(pScan->pVol, a, n, i, pSet);
        if (read == SET_HOLDS) {
            fnTakeExFATSet(pScan, *pSet, fErasedDir);
            i += pSet->cEntries;
            continue;
        }
        ULONG cRun = 0;
        if (read == SET_CHECK_FAILS && (pSet->fErased || fErasedDir || (pSet->pFile->usFileAttributes & EXFAT_ATTR_DIRECTORY)))
            fnNoteExFATSet(pScan, pSet->pEntries, pSet->cEntries, THOROUGH_CHECK_FAILS, fErasedDir);
        else if (pScan->pNotes && fnIsOrphanNameRun(pScan->pVol, a, n, i, &cRun))
            fnNoteExFATSet(pScan, &a[i], cRun, THOROUGH_NO_FILE_ENTRY, fErasedDir);
        ++i;
    }
    delete pSet;
}

namespace {

VRESULT fnScanVolume(HFILE hFile, PCMNDATA pCMNData) {
    EXFATVOLUME vol;
    const char* pszWhy = nullptr;
    if (VRESULT rc = fnLoadExFATVolume(hFile, &vol, TRUE, &pszWhy); !rc.ok()) {
        fnSetStatusLine(pCMNData->hwndDLG, pszWhy);
        return rc;
    }
    if (vol.fBackupBoot) fnSetStatusLine(pCMNData->hwndDLG, VANDREL_TEXT("core", "The main boot region's checksum fails: read from the backup"));
    const PFILERECORD pBefore = pCMNData->pFileRecordLast;
    try {
        EXFATSCAN scan;
        scan.pCMNData = pCMNData;
        scan.pVol = &vol;
        scan.abVisited.assign((size_t)vol.cClusters + 2, false);
        EXFATNOTES notes;
        if (pCMNData->fThoroughScan) scan.pNotes = &notes;
        std::vector<BYTE> root;
        fnReadDirectory(&scan, vol.boot.ulFirstClusterOfRootDirectory, 0, FALSE, FALSE, &root);
        fnScanExFATEntries(&scan, root, FALSE, TRUE);
        if (scan.pNotes && !fnStopRequested(pCMNData)) fnThoroughExFATScan(&scan);
        try {
            fnSetExFATConditions(&scan, pBefore ? pBefore->pNext : pCMNData->pFileRecordAnchor);
        } catch (const std::bad_alloc&) {
            fnScanOutOfMemory(pCMNData);  // the conditions not judged stay unknown
        }
    } catch (const std::bad_alloc&) {
        fnScanOutOfMemory(pCMNData);
    }
    return RC_OK;
}

}  // namespace

VRESULT fnQueryExFATDrive(PCMNDATA pCMNData) {
    pCMNData->ulNumFiles = 0;
    if (!pCMNData->pFileRecordAnchor) pCMNData->pFileRecordLast = nullptr;
    const char* pszDrive = pCMNData->pDriveRecord->szDriveMode;
    ULONG fAttach = 0;
    char szFileSystem[100];
    if (HostQueryFileSystem(pszDrive, &fAttach, szFileSystem, sizeof szFileSystem) != 0) return RC_NO_DISKETTE;
    HFILE hFile = 0;
    if (HostOpen(pszDrive, OPEN_IF_EXISTS, OPEN_FLAGS_DASD | OPEN_SHARE_DENYNONE | OPEN_ACCESS_READONLY, &hFile) != 0)
        return RC_OPEN_DRIVE;
    const VRESULT iRC = fnScanVolume(hFile, pCMNData);
    HostClose(hFile);
    return iRC;
}
