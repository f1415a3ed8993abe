// The common records, codes and messages shared by every part of the program.
#pragma once
#include <cstddef>
#include "core/host_disk.h"
#include "core/host_window.h"
#include "core/result.h"
#include "formats/types.h"
#include "formats/exfat.h"
#include "formats/fat.h"
#include "formats/hpfs.h"
#include "core/sha256.h"

typedef ULONG HPOINTER;  // an icon: its resource number

// ---- Drive classification (DRIVERECORD.fType) ----
enum : BYTE {
    DRIVE_FAT = 0x01,
    DRIVE_HPFS = 0x02,
    DRIVE_CDROM = 0x04,
    DRIVE_REMOTE = 0x08,
    DRIVE_UNSUPPORTED = 0x10,
    DRIVE_CURRENT = 0x20,
    DRIVE_REMOVABLE = 0x40,
    DRIVE_EXFAT = 0x80,
};

// ---- Work actions (CMNDATA.fWorkAction) ----
enum : int32 {
    WORK_SCAN = 1,
    WORK_RECOVER = 2,
    WORK_RECOVER_MULT = 4,
    WORK_VIEW = 8,
    WORK_RECOVER_REST = 16,
    WORK_SEARCH = 32,
    WORK_SEARCH_NEXT = 64,
    WORK_CLEAR = 128,
    WORK_CLEAR_MULT = 256,
};

// ---- Stop bits (CMNDATA.fTerminate) ----
enum : BYTE { TERM_STOP = 1, TERM_EXIT = 2 };

// ---- User messages ----
enum : ULONG {
    UM_WORK_STARTED = WM_USER + 1,  // 4097
    UM_WORK_DONE,                   // 4098
    UM_PROGRESS,                    // 4099
    UM_SET_FOCUS = WM_USER + 7,     // 4103
    UM_SHOW_CLUSTER,                // 4104
};
static_assert(UM_WORK_STARTED == 4097 && UM_SHOW_CLUSTER == 4104);

// ---- Condition of an erased file (FILERECORD.fCondition) ----
// Judged by the scan from the allocation data alone, never from the content:
// intact: the sectors recovery will read are all free and hold the file in one run;
// fragmented: its first cluster is free, but clusters in use break the run recovery takes;
// overwritten: (part of) its space now belongs to a live file; partial: the free space runs
// out before the file's size; unknown: the scan cannot tell (an HPFS allocation tree).
// Cleared is no scan's judgement: a clear of this list overwrote the file's free sectors, and
// what recovery finds there is the clear's stamp and zeros.
enum : BYTE {
    CONDITION_UNKNOWN = 0,
    CONDITION_INTACT,
    CONDITION_FRAGMENTED,
    CONDITION_OVERWRITTEN,
    CONDITION_PARTIAL,
    CONDITION_CLEARED,
};

// ---- List sort keys ----
enum : int32 { SORT_BY_NAME = 1, SORT_BY_DIR = 2, SORT_BY_SIZE = 3, SORT_BY_CONDITION = 4, SORT_BY_LONG_NAME = 5 };

// ---- View modes ----
enum : int32 { VIEW_ASCII = 1, VIEW_BINARY = 2 };

// Control id of the main window's status line.
enum : ULONG { ID_STATUS_LINE = 109 };

enum : ULONG {
    VIEW_BUFFER_SIZE = 4096,
    VIEW_HEX_BUFFER_SIZE = 14858,  // 256 lines of 58 characters and 10 spare
    WORKER_STACK_SIZE = 1024 * 1024,
};

// A byte that both threads write: indivisible loads, stores and bit operations, also when the
// record that holds it is copied.
struct AtomicByte {
    uchar8 b;
    AtomicByte() = default;
    AtomicByte(const AtomicByte& o) : b(o.load()) {}
    AtomicByte& operator=(const AtomicByte& o) {
        store(o.load());
        return *this;
    }
    uchar8 load() const { return __atomic_load_n(&b, __ATOMIC_SEQ_CST); }
    void store(uchar8 v) { __atomic_store_n(&b, v, __ATOMIC_SEQ_CST); }
    uchar8 fetch_or(uchar8 v) { return __atomic_fetch_or(&b, v, __ATOMIC_SEQ_CST); }
    uchar8 fetch_and(uchar8 v) { return __atomic_fetch_and(&b, v, __ATOMIC_SEQ_CST); }
};
static_assert(sizeof(AtomicByte) == 1);

// The records in memory keep their fields' order and widths and are naturally aligned, so that
// a field's address can be handed to any call; the members that are images of on-disk
// structures (FCB, FATBoot) have packed types of their own.
struct DRIVERECORD;
struct FILERECORD;
struct RECOVER_DATA;
struct PROMPT_DATA;
typedef DRIVERECORD* PDRIVERECORD;
typedef FILERECORD* PFILERECORD;
typedef RECOVER_DATA* PRECOVER_DATA;
typedef PROMPT_DATA* PPROMPT_DATA;

struct DRIVERECORD {
    char szDriveMode[3];
    int32 iDriveIndex;
    BYTE fType;
    ULONG ulSectors;
    USHORT usBytesPerSector;
    USHORT usSectorsPerTrack;
    USHORT usHeads;
    ULONG ulHiddenSectors;
    USHORT usRootEntries;
    USHORT usSectorsPerFAT;
    USHORT usSectorsPerCluster;
    USHORT fFAT_Size;
    PDRIVERECORD pNext;
};
static_assert(offsetof(DRIVERECORD, szDriveMode) == 0);

union PACKED FCB_UNION {
    FNODE FNode;
    FATDIRENT DirEntry;
    EXFATFILESET ExFAT;
};

// The longest directory path a row holds, with its end.
constexpr size_t FILE_DIR_NAME_BYTES = 260;

// A listed file. Records and their texts live in the list's blocks (core/records.h): the
// directory paths once each, shared by the rows of a directory, the long names behind them.
struct FILERECORD {
    char szFileName[20];
    // The directory path in the code page ("(root)" in the root), at most FILE_DIR_NAME_BYTES
    // with its end: shared by the rows of one directory, so it is replaced, never written to.
    const char* szDirName;
    ULONG ulFileSize;
    BYTE fHasEAs;  // the erased file carried extended attributes (none is ever read)
    BYTE fInBlocks;  // made in the list's blocks (fnAddFileRow); a record of its own allocation is freed alone
    PFILERECORD pNext;
    ULONG ulIndex;  // the row's number in the list, from 1: given as the row is appended
    LSN lsnFNode;  // HPFS: the sector the FNODE was found in (listings); FAT: 0
    BYTE fCondition;     // CONDITION_...: what recovery will find, judged by the scan
    BYTE bInUsePercent;  // HPFS, exFAT, overwritten: the share of the file's sectors now in use
    BYTE fThorough;      // THOROUGH_...: found only by the thorough scan, listed after the ordinary rows
    // FAT32: the start cluster's high half reads 0 on a volume with more than 65,536 clusters, and
    // a free cluster with the same low half may hold the file's start (fat/fat_start_check.cpp);
    // the system that erased it may have zeroed the high half. Recovery still takes the stored
    // cluster: this is a warning, not a correction.
    BYTE fStartUncertain;
    // FAT, where the erased long-name entries in front of the file's entry give them: the short
    // name with its lost first character restored ("" when none), the long name in UTF-8, and the
    // directory path with each directory's long name where one is known, in UTF-8. The two texts
    // live in the list's blocks with the record; null when there is none.
    // exFAT keeps whole names only: the long name is the file's name, the long directory its path
    // (null in the root), and the short fields hold them in the code page as far as they fit.
    char szRestoredName[20];
    const char* pszLongName;
    const char* pszLongDirName;
    // Last: a FAT or exFAT record is made without the FNODE it never holds
    // (FAT_FILERECORD_SIZE, EXFAT_FILERECORD_SIZE).
    FCB_UNION FCB;
};
// The bytes of a FAT record, up to the end of its directory entry.
constexpr size_t FAT_FILERECORD_SIZE = offsetof(FILERECORD, FCB) + sizeof(FATDIRENT);
// The bytes of an exFAT record, up to the end of its File and Stream Extension entries.
constexpr size_t EXFAT_FILERECORD_SIZE = offsetof(FILERECORD, FCB) + sizeof(EXFATFILESET);

// FILERECORD.fThorough: a row of the thorough scan, and on exFAT why the ordinary scan left it
// out: its entry set's checksum or name hash fails, or its File entry is gone.
enum : BYTE { THOROUGH_ROW = 0x01, THOROUGH_CHECK_FAILS = 0x02, THOROUGH_NO_FILE_ENTRY = 0x04 };

// The masks of the include filter: in the volume's code page, as the list's short fields hold
// names, and as typed (UTF-8), which the whole names and paths of exFAT and the long names of FAT
// meet. A mask as typed that the code page cannot hold whole meets those only; none typed: the
// code page's form serves for both.
struct INCLUDESPECS {
    char szFileName[16];
    char szDirName[260];
    char szLongFileName[1024];
    char szLongDirName[4096];
};

struct RECOVER_DATA {
    ULONG ulBytesRecovered;
    char szRecoverFile[4096];  // a target: a host path has at most 4,095 bytes
    BOOL fOverwriteFiles;
    BOOL fOpenDrive;
    BOOL fUseOriginalDir;
    BOOL fCreateDir;
    ULONG ulBytesToRecover;
    BYTE* pViewBuffer;
    BYTE* pViewDataHexFormat;
    ULONG ulBytesFormattedData;
    HFILE hOutputFile;
    HFILE hDrive;
    FATBOOT FATBoot;
    FATINFO FATInfo;
    BOOL fUseLongNames;  // batch targets and directories named by the files' long names
    // The host code of the first write to hOutputFile that failed in the last recovery; 0: none.
    // It tells a target that could not take the data from a source that ran short.
    ULONG ulWriteError;
    // A single or prompted recovery: why its target was not kept, the host's code of the failed
    // write, flush or renaming (HERR_DISK_FULL: the disk had no room); 0 when nothing failed.
    ULONG ulTargetError;
    // exFAT: the volume loaded for a recovery or a batch (exfat/exfat_engine.h); null otherwise.
    struct EXFATVOLUME* pExFATVolume;
    // The SHA-256 of the bytes written to hOutputFile since it was opened (fnWriteRecovered):
    // the recovery report's digest of a target, taken as the data went out.
    SHA256_STATE TargetDigest;
    // The desktop program: the target dialog asked for a recovery report of the recovery it
    // starts (never of a prompted one).
    BOOL fSaveReport;
};

struct PROMPT_DATA {
    ULONG ulCurCluster;
    ULONG ulNumClusters;
    ULONG ulCurAU;  // the cluster shown or hit: 28 bits on FAT32
    char* pBuffer;
    ULONG ulBufferSize;
    ULONG ulBytesRead;
    char* pFormattedBuffer;
    ULONG ulFormattedBufferSize;
    ULONG ulFormattedDataSize;
    ULONG ulFATDataStart;
    // The walk's byte counts: an exFAT file may hold 4 GiB or more. ulBytesRecovered and
    // ulBytesToRecover of the recover data follow them, at their largest beyond 32 bits.
    uint64_t ullBytesRecovered;
    uint64_t ullBytesToRecover;
    char szSearchPattern[50];
    USHORT cbSearchPattern;
    char* pHit;
    BOOL fNewSearch;
};

// What the worker and the front ends share: a request's parameters, its results, the lists and
// the settings the dialogs take. The window keeps its own widgets, icons and the bird.
struct CMNDATA {
    USHORT cbData;
    uchar8 fNoAboutDlg;
    uchar8 fNoSavedPos;
    uchar8 fSaveWindow;
    HWND hwndDLG;
    HWND hwndPromptDLG;
    HWND hwndCnr;
    ULONG cxSlider;  // the progress bar's width: the worker sets the arm there when a scan is done
    PFILERECORD pFileRecordAnchor;
    PDRIVERECORD pDriveRecordAnchor;
    ULONG ulNumFiles;
    HEV hevWork;
    AtomicByte fTerminate;  // the one field both threads write while work runs
    int32 fWorkAction;
    int32 fFastScan;
    int32 fThoroughScan;  // FAT, exFAT: the thorough pass follows the ordinary scan
    INCLUDESPECS IncludeSpecs;
    int32 iLastSort;
    int32 iViewMode;
    PDRIVERECORD pDriveRecord;
    PFILERECORD pFileRecord;
    PFILERECORD pFileRecordLast;
    USHORT usBytesPerSector;
    ULONG ulNumFilesSelected;
    PRECOVER_DATA pRecoverData;
    PPROMPT_DATA pPromptData;
    // The last scan ran out of memory: it ended early, with the records it had (or the list
    // could not hold them all). Set by the scans and the list fill, cleared when a scan starts.
    uchar8 fNoMemory;
    // Room a scan keeps in reserve for its records' later needs (core/records.h).
    void* pScanReserve;
    ULONG cScanReserveBlocks;
    // The blocks the erased-file list's records and texts live in (core/records.h); null while
    // the list holds none. Made by the scan, freed with the list.
    struct LISTBLOCKS* pListBlocks;
};
typedef CMNDATA* PCMNDATA;

// Stop requested (either bit).
inline bool fnStopRequested(const CMNDATA* p) { return (p->fTerminate.load() & (TERM_STOP | TERM_EXIT)) != 0; }

// Progress percentage: done * 100 / total, truncated. The product is taken in 64 bits: in 32 it
// wraps above 42,949,672 (bytes of a 41 MiB file, sectors of a 20 GiB volume).
inline ULONG fnPercent(ULONG ulDone, ULONG ulTotal) {
    return ulTotal ? (ULONG)((uint64_t)ulDone * 100u / ulTotal) : 0;
}
