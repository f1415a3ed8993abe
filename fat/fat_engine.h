// What the FAT engine's parts share: volume layout, FAT entries and walks, the directory scan,
// and the text search of one buffer.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>
#include "core/filesystem_ops.h"
#include "core/free_search.h"
#include "core/notify.h"
#include "core/volume_io.h"

// ---- Entry points ----

// What the worker, the batches and the front ends call, most of it through g_FATOps. Each
// returns its outcome as one value (core/result.h): a result code (RC_...); a failed read of the
// drive, after which what was read stands (the recoveries, the view); a clear's host code of the
// write that failed, or its refusal; no memory.
extern const FILESYSTEM_OPS g_FATOps;
VRESULT fnInitFATInfo(PRECOVER_DATA pRecoverData);
void fnFreeFATInfo(PRECOVER_DATA pRecoverData);
VRESULT fnQueryFATDrive(PCMNDATA pCMNData);
VRESULT fnRecoverFATFile(PCMNDATA pCMNData);
VRESULT fnRecoverRestOfFATFile(PCMNDATA pCMNData);
void fnSetFATDateTime(const FATDIRENT* pDirEntry, HFILE hFile);
VRESULT fnClearFATFile(PCMNDATA pCMNData, BOOL fClearWholeFile);
VRESULT fnSearchFAT(PCMNDATA pCMNData, HWND hwndDlg);

// ---- Volume layout (byte positions are 64-bit: clusters of 64 KiB reach past 4 GiB) ----

ULONG fnFATTotalSectors(const FAT_BPB& bpb);
ULONG fnFATBytesPerCluster(const FAT_BPB& bpb);
uint64_t fnFATDataStart(const FAT_BPB& bpb);  // byte position of cluster 2
uint64_t fnFATClusterPos(uint64_t ullDataStart, ULONG ulBytesPerCluster, ULONG k);
uint64_t fnFATPreDataSectors(const FAT_BPB& bpb);  // physical sector of cluster 2, hidden ones included
// Cluster size the engines read and write with: the drive record's, or the boot sector's while
// the record has none (a removable drive seen without a medium).
ULONG fnFATDriveClusterBytes(const DRIVERECORD* pDrive, const FAT_BPB& bpb);

// Reads the boot sector and the first FAT copy from an open volume into the pair. FALSE when the
// boot sector is unreadable or unusable or the FAT cannot be read; nothing stays allocated then.
BOOL fnLoadFAT(HFILE hDrive, FATBOOT* pFATBoot, FATINFO* pFATInfo);

// ---- FAT entries ----

// Entry of cluster k (FAT32: its low 28 bits). A cluster outside the loaded copy reads as a
// bad-cluster mark, which is neither free nor an end of chain, so nothing follows it or takes it
// for free.
ULONG fnGetFATEntry(const FATINFO* pFATInfo, ULONG k);
BOOL fnIsEndOfChain(const FATINFO* pFATInfo, ULONG ulEntry);
// Gives a free cluster an end-of-chain mark in the loaded copy only (never on the volume), so that
// the walks over that copy take it for in use from then on; other clusters stay as they are.
void fnMarkClusterTaken(FATINFO* pFATInfo, ULONG k);
// The first cluster an entry names: on FAT32 with its high 16 bits from the entry.
ULONG fnFATStartCluster(const FATINFO* pFATInfo, const FATDIRENT* pEntry);
// A cluster of the volume's data area: 2 .. ulNumDataClusters - 1.
BOOL fnIsDataCluster(const FATINFO* pFATInfo, ULONG k);
// A data cluster whose entry is free or an end of chain: the first cluster of a file or
// directory that may still hold its erased data.
BOOL fnIsReclaimableStart(const FATINFO* pFATInfo, ULONG k);
// A data cluster whose entry names a next cluster: a live file's, whatever an erased entry says.
BOOL fnIsTakenStart(const FATINFO* pFATInfo, ULONG k);

// Next-free-cluster walks of prompted recovery's steps; they return 0 when there is none. The
// upward walk examines ulFirst, ulFirst + 1, ... and gives up on a stop request when pStop is given.
ULONG fnNextFreeCluster(const FATINFO* pFATInfo, ULONG ulFirst, const CMNDATA* pStop);
ULONG fnPrevFreeCluster(const FATINFO* pFATInfo, ULONG k);  // examines k - 1 down to 2

// FAT32 with mirroring off names the one copy in use; a number past the copies leaves it
// undefined, and the copy read is then the first (fnFATCopyInUse).
ULONG fnFATCopyInUse(const FAT_BPB& bpb);
BOOL fnIsFATCopyInUseUndefined(const FAT_BPB& bpb);

// ---- The clusters of an erased file ----

// The free clusters of a loaded FAT counted once, so that a walk passes any number of them in
// one step: the condition walks every erased file of a scan.
struct FATFREEINDEX {
    std::vector<ULONG> aFreeBelow;  // [k]: free data clusters below k, for k = 0 .. ulNumDataClusters
};
// FALSE when the memory for it cannot be had.
BOOL fnBuildFATFreeIndex(const FATINFO* pFATInfo, FATFREEINDEX* pIndex);

// The one walk of an erased file's clusters that view, recovery, the rest of a prompted
// recovery, clearing and the condition all take: the first cluster its entry names, whatever
// the FAT now says of it, then the free clusters above it in ascending order until its bytes are
// covered. Clusters in use are stepped over. The walk ends early where the volume's free
// clusters run out or a stop is requested.
struct FATFILEWALK {
    const FATINFO* pFATInfo;
    const CMNDATA* pStop;         // null: no stop request ends the walk
    const FATFREEINDEX* pIndex;   // null: the walk reads the FAT entries one by one
    ULONG cbCluster;              // the bytes each cluster gives the file
    ULONG ulCluster;              // the current cluster; 0 once the walk has ended
    uint64_t ullLeft;             // the file's bytes from the current cluster on
};
// Starts at ulFirst for ullBytes. FALSE, with ulCluster 0, when there is nothing to walk: no
// bytes, no cluster size, or a first cluster outside the volume.
BOOL fnStartFATFileWalk(FATFILEWALK* pWalk, const FATINFO* pFATInfo, ULONG ulFirst, uint64_t ullBytes,
                        ULONG cbCluster, const CMNDATA* pStop = nullptr, const FATFREEINDEX* pIndex = nullptr);
// Moves on by cClusters of the file's clusters (1: to the next one). FALSE, with ulCluster 0,
// when the walk ends before: the file's bytes are covered, the free clusters ran out, or a stop.
BOOL fnNextFATFileCluster(FATFILEWALK* pWalk, uint64_t cClusters = 1);
// The bytes the current cluster gives the file.
inline ULONG fnFATWalkBytes(const FATFILEWALK* pWalk) {
    return pWalk->ullLeft < pWalk->cbCluster ? (ULONG)pWalk->ullLeft : pWalk->cbCluster;
}

// ---- Long names ----

enum : ULONG { LONG_NAME_UTF8_SIZE = 3 * LONG_NAME_MAX_CHARS + 1 };

// What stands in the slot in front of a run's first entry: what tells whether an erased run
// without a terminator is whole or has lost its far entries to another file.
enum RUNFRONT : BYTE {
    RUN_FRONT_UNKNOWN,    // nothing known (also where a scan joined clusters without a FAT chain)
    RUN_FRONT_DIR_START,  // the directory's first slot, or its "." or ".." entry
    RUN_FRONT_ENTRY,      // the short or long-name entry frontEntry
};

// The long-name entries standing right in front of the entry a directory scan has reached, in
// disk order; only the nearest LONG_NAME_MAX_ENTRIES + 1 are kept, enough to tell a run too long.
struct LONGNAMERUN {
    FATLONGDIRENT aEntries[LONG_NAME_MAX_ENTRIES + 1];
    ULONG cEntries;
    RUNFRONT front = RUN_FRONT_UNKNOWN;  // what stands in front of aEntries[0]
    FATDIRENT frontEntry;
};

struct FATLONGNAME {
    char szName[LONG_NAME_UTF8_SIZE];  // UTF-8
    BYTE bFirstChar;                   // the short name's first byte as it was before erasure
};

BOOL fnIsLongNameEntry(const FATDIRENT* pEntry);
void fnAddLongNameEntry(LONGNAMERUN* pRun, const FATDIRENT* pEntry);
// Empties the run: the next one begins behind pEntry, of the kind given (the scans' reading of
// it); an empty run with nothing known in front of it where pEntry is null.
void fnRestartLongNameRun(LONGNAMERUN* pRun, FATENTRYKIND kind, const FATDIRENT* pEntry);
// Empties the run: the next one begins at the directory's first slot.
void fnStartLongNameRunAtDirStart(LONGNAMERUN* pRun);
BYTE fnShortNameChecksum(const BYTE* pachName11);
// The long name the run gives the short entry: a run of erased entries for an erased one (its
// first character restored through the checksum), of live entries for a live one. FALSE when the
// run gives none: no run, or one that breaks a rule; never a name that may be another's.
BOOL fnRebuildLongName(const LONGNAMERUN* pRun, const FATDIRENT* pShort, FATLONGNAME* pName);

// ---- Erased-file scan ----

enum : ULONG { DIR_PATH_SIZE = 260 };
// Longest directory path with long names; a level that would pass it goes in by its short name.
enum : size_t { LONG_DIR_PATH_MAX = 4095 };

struct FATSCAN {
    HFILE hFile;
    PCMNDATA pCMNData;
    const FATINFO* pFATInfo;
    const FATBOOT* pFATBoot;
    uint64_t ullDataStart;
    std::vector<bool> abVisited;  // directory clusters already read: loops end
    std::vector<bool> abDirClusters;  // clusters whose entries the scan read: the condition's
    char szDirName[DIR_PATH_SIZE];
    std::string strLongDirName;  // szDirName with long names, UTF-8
    ULONG cLongDirLevels = 0;    // levels of strLongDirName named by a long name
    std::vector<struct FATTHOROUGHNOTE>* pThoroughNotes = nullptr;  // null: no thorough pass
    // The FAT32 walk's progress: the directory clusters the FAT tells of (0: the walk posts
    // none), those walked so far, and the percentage last posted.
    ULONG cWalkClusters = 0;
    ULONG cWalked = 0;
    ULONG ulWalkShown = PROGRESS_NONE_SHOWN;
};

// What the ordinary scan passed over and the thorough pass takes up: an erased directory whose
// first cluster ran out without an end entry, or an entry skipped for code-page letters.
struct FATTHOROUGHNOTE {
    BOOL fEntry;  // TRUE: entry was skipped; FALSE: the directory's cluster ulCluster had no end entry
    FATDIRENT entry;
    LONGNAMERUN run;  // the long-name entries in front of entry, or those the cluster ends with
    ULONG ulCluster;
    std::string strDirName;      // the directory that holds the entry, or the directory itself
    std::string strLongDirName;  // the same with long names, as FATSCAN keeps it
    ULONG cLongDirLevels;
};

BOOL fnIsValidNameByte(BYTE b);
// An entry erased: its first byte 0xE5, or 0x05 with a free first cluster. A live name whose
// first character is 0xE5 keeps 0x05 there, and the clusters of a live file are in use.
BOOL fnIsErasedEntry(const FATINFO* pFATInfo, const FATDIRENT* pEntry);
// What the entry is (formats/fat.h), its name checked as check says: the one reading of a
// directory entry that the ordinary and the thorough scan share.
FATENTRYKIND fnClassifyFATEntry(const FATDIRENT* pEntry, FATNAMECHECK check, const FATINFO* pFATInfo);
void fnScanSubDir(FATSCAN* pScan, ULONG ulStartAU, BOOL fErasedDir);
// Builds and appends the record of an erased entry; pName and pszLongDir (UTF-8) may be null.
void fnProcessErasedFile(PCMNDATA pCMNData, const FATDIRENT* pDirEntry, const char* pszDirName,
                         const FATLONGNAME* pName = nullptr, const char* pszLongDir = nullptr);
// The thorough pass's notes, taken while the ordinary scan runs; each does nothing without a pass.
void fnNoteErasedDirGoesOn(FATSCAN* pScan, ULONG ulCluster, const LONGNAMERUN* pRun);
void fnNoteSkippedEntry(FATSCAN* pScan, const FATDIRENT* pEntry, const LONGNAMERUN* pRun);
// FAT32: marks pFirst and the records after it whose start cluster may have lost its high half
// (it reads 0 on a volume with more than 65,536 clusters) where another cluster with the same
// low half could be the file's start (fat_start_check.cpp says when). ulClusterBytes is the
// cluster size recovery uses.
void fnMarkUncertainStarts(const FATSCAN* pScan, PFILERECORD pFirst, ULONG ulClusterBytes);
// The thorough pass, after the ordinary scan: its rows are appended and marked fThorough.
void fnThoroughScan(FATSCAN* pScan);
// Marks cluster k as one whose entries the scan read (a directory cluster, for the condition).
void fnNoteDirCluster(FATSCAN* pScan, ULONG k);
// Sets the condition of pFirst and the records after it, with the cluster size recovery uses,
// from their walks together and the directory clusters the scan read.
void fnSetFATConditions(const FATSCAN* pScan, PFILERECORD pFirst, ULONG ulClusterBytes);
