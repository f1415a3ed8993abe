// What the exFAT engine's parts share: the volume as loaded (boot region, FAT, allocation bitmap,
// up-case table), the one walk of an erased file's clusters, names, and the directory scan.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>
#include "core/filesystem_ops.h"
#include "core/notify.h"
#include "core/volume_io.h"
#include "formats/exfat.h"

// ---- Entry points ----

// What the worker, the batches and the front ends call through g_ExFATOps.
extern const FILESYSTEM_OPS g_ExFATOps;
VRESULT fnQueryExFATDrive(PCMNDATA pCMNData);
VRESULT fnRecoverExFATFile(PCMNDATA pCMNData);
// Clears the free clusters of pFileRecord's walk; and (the prompted walk) exactly the cluster
// PROMPT_DATA.ulCurAU, refused with HERR_ACCESS_DENIED when the bitmap marks it in use. The
// writes go through RECOVER_DATA.hDrive with the drive record's geometry.
VRESULT fnClearExFATFile(PCMNDATA pCMNData);
VRESULT fnClearExFATCluster(PCMNDATA pCMNData);
// The rest of a prompted walk (Go): the file's remaining bytes along a walk that starts at
// PROMPT_DATA.ulCurAU, the cluster shown, into hOutputFile.
VRESULT fnRecoverRestOfExFATFile(PCMNDATA pCMNData);
// The free-space text search over the clusters the bitmap in use marks free (core/free_search.h).
VRESULT fnSearchExFAT(PCMNDATA pCMNData, HWND hwndDlg);
// Loads the volume read through RECOVER_DATA.hDrive into RECOVER_DATA.pExFATVolume, and frees it.
VRESULT fnInitExFATVolume(PRECOVER_DATA pRecoverData);
void fnFreeExFATVolume(PRECOVER_DATA pRecoverData);
void fnSetExFATDateTime(const EXFATFILESET* pSet, HFILE hFile);

// ---- The volume ----

struct EXFATVOLUME {
    HFILE hFile = 0;
    EXFAT_BOOT_SECTOR boot{};
    BOOL fBackupBoot = FALSE;  // the main boot region's checksum failed: the backup's is read
    ULONG cbSector = 0, cbCluster = 0;
    uint64_t ullFATPos = 0;    // byte position of the FAT in use (TexFAT: the active one)
    ULONG cFATEntries = 0;     // entries that FAT holds, 0 .. cFATEntries - 1
    uint64_t ullHeapPos = 0;   // byte position of cluster 2
    // Clusters of the heap, 2 .. cClusters + 1: the boot sector's count, kept within the volume's
    // length and the medium, so that nothing is read or allocated for clusters that are not there.
    ULONG cClusters = 0;
    uint64_t ullMediumEnd = 0;  // the first byte the medium does not hold
    std::vector<BYTE> abBitmap;  // the allocation bitmap in use, bit k - 2 for cluster k
    std::vector<USHORT> aUpcase;  // the up-case of every UTF-16 unit; empty when the volume's is unusable
    // The FAT is read in blocks as the walks reach them.
    mutable std::unordered_map<ULONG, std::vector<ULONG>> fatBlocks;
};

// Reads the boot region, the FAT's place, the bitmap and (with fUpcase) the up-case table of an
// open volume. RC_OK, or RC_OPEN_DRIVE with *ppszWhy saying what is wrong with the volume
// (fnNoMemory() where the bitmap does not fit in memory).
VRESULT fnLoadExFATVolume(HFILE hFile, EXFATVOLUME* pVol, BOOL fUpcase, const char** ppszWhy);

inline BOOL fnIsExFATCluster(const EXFATVOLUME* pVol, ULONG k) { return k >= 2 && k - 2 < pVol->cClusters; }
inline uint64_t fnExFATClusterPos(const EXFATVOLUME* pVol, ULONG k) {
    return pVol->ullHeapPos + (uint64_t)(k - 2) * pVol->cbCluster;
}
// The FAT entry of cluster k; EXFAT_BAD_CLUSTER where the FAT has none or cannot be read.
ULONG fnExFATEntry(const EXFATVOLUME* pVol, ULONG k);
// The bitmap marks cluster k in use; a cluster outside the heap counts as in use.
BOOL fnIsExFATClusterInUse(const EXFATVOLUME* pVol, ULONG k);
// The first free cluster at or above k; 0 when there is none.
ULONG fnNextFreeExFATCluster(const EXFATVOLUME* pVol, ULONG k);
// Reads cb bytes stored from cluster ulFirst on, along the FAT or (fNoFatChain) contiguously.
// FALSE when the clusters end before or a read fails.
BOOL fnReadExFATStream(const EXFATVOLUME* pVol, ULONG ulFirst, uint64_t cb, BOOL fNoFatChain, std::vector<BYTE>* pBytes);

// ---- The clusters of an erased file ----

// The prompted walk's step from cluster k, up (fForward) or down: with the erased file's stream
// entry along its clusters as recovery reads them (where they give no step, and without one, to
// the next free cluster). 0 when there is none.
ULONG fnExFATPromptStep(const EXFATVOLUME* pVol, const EXFAT_STREAM_ENTRY* pStream, ULONG k, BOOL fForward);
// Marks cluster k in use in the loaded bitmap only (never on the volume): a cluster the prompted
// walk wrote to its target is passed over by the steps to free clusters and by the search.
void fnMarkExFATClusterTaken(EXFATVOLUME* pVol, ULONG k);

// The one walk that view, recovery and the condition take: with NoFatChain the clusters from the
// first on, one after another; otherwise the FAT's chain from the first cluster while its entries
// are whole (a cluster of the heap not met before), and where the chain breaks (an erasing
// system may zero it) the free clusters above the last one reached, in ascending order, as on
// FAT. The walk ends where the file's bytes are covered or the clusters run out.
struct EXFATWALK {
    const EXFATVOLUME* pVol = nullptr;
    ULONG ulCluster = 0;   // the current cluster; 0 once the walk has ended
    uint64_t ullLeft = 0;  // the file's bytes from the current cluster on
    BOOL fNoFatChain = FALSE;
    BOOL fBroken = FALSE;  // the chain broke: the clusters from there on are guessed
    std::unordered_set<ULONG> seen;  // the chain's clusters so far
};
// FALSE, with ulCluster 0, when there is nothing to walk: no bytes, or a first cluster outside
// the heap.
BOOL fnStartExFATWalk(EXFATWALK* pWalk, const EXFATVOLUME* pVol, const EXFAT_STREAM_ENTRY& stream);
// Moves to the next cluster; FALSE, with ulCluster 0, when the walk ends.
BOOL fnNextExFATCluster(EXFATWALK* pWalk);
inline ULONG fnExFATWalkBytes(const EXFATWALK* pWalk) {
    return pWalk->ullLeft < pWalk->pVol->cbCluster ? (ULONG)pWalk->ullLeft : pWalk->pVol->cbCluster;
}

// ---- Names ----

// A UTF-16 name in UTF-8, whole: a half of a surrogate pair standing alone becomes U+FFFD.
std::string fnExFATNameToUtf8(const USHORT* pach, ULONG cChars);
// The name hash of a name as the volume's up-case table makes it.
USHORT fnExFATHashOfName(const EXFATVOLUME* pVol, const USHORT* pach, ULONG cChars);
// A UTF-16 name in the volume code page, as the list's short columns hold it: characters the code
// page lacks, control characters, "?" and path separators become "_"; a name longer than cbMax
// bytes keeps its start, a "~" and its extension.
std::string fnExFATShortForm(const USHORT* pach, ULONG cChars, size_t cbMax);
// Sets up the up-case table from the table's bytes as the volume stores them.
void fnExpandExFATUpcase(const BYTE* pb, size_t cb, std::vector<USHORT>* pTable);

// ---- The scan ----

enum : ULONG {
    EXFAT_DIR_MAX_BYTES = 256 * 1024 * 1024,  // the largest directory the format allows
    EXFAT_MAX_DEPTH = 128,                    // directory levels followed below the root
    EXFAT_LONG_PATH_MAX = 4095,               // bytes of a directory path of whole names
};

// A run of clusters: first, count.
typedef std::pair<ULONG, ULONG> EXFATRUN;

struct EXFATNOTES;

struct EXFATSCAN {
    PCMNDATA pCMNData = nullptr;
    const EXFATVOLUME* pVol = nullptr;
    std::vector<bool> abVisited;        // directory clusters read: loops and directories met twice end
    std::vector<EXFATRUN> erasedDirRuns;  // the free clusters read as erased directories
    std::string strDir;                 // the directory in the volume code page: "\A\B"
    std::string strLongDir;             // the same of whole names, UTF-8
    ULONG cDepth = 0;
    EXFATNOTES* pNotes = nullptr;       // the thorough scan's: what the ordinary scan passes over
};

// An entry set read from a directory: a File entry, its Stream Extension and its name.
struct EXFATENTRYSET {
    const EXFAT_DIRENT* pEntries = nullptr;
    ULONG cEntries = 0;  // the File entry and its secondaries
    const EXFAT_FILE_ENTRY* pFile = nullptr;
    const EXFAT_STREAM_ENTRY* pStream = nullptr;
    BOOL fErased = FALSE;
    USHORT achName[EXFAT_NAME_MAX_CHARS];
    ULONG cChars = 0;
};

// The entries of a directory's bytes, each set taken: files listed, directories entered.
void fnScanExFATEntries(EXFATSCAN* pScan, const std::vector<BYTE>& dir, BOOL fErasedDir, BOOL fRoot);
// A set of a directory: a directory is entered, an erased file with data listed.
void fnTakeExFATSet(EXFATSCAN* pScan, const EXFATENTRYSET& set, BOOL fErasedDir);
// Notes cluster k as a cluster of an erased directory that the scan read.
void fnNoteErasedExFATDirCluster(EXFATSCAN* pScan, ULONG k);

// ---- The thorough scan ----

// An erased directory whose last cluster the ordinary scan read holds no end entry: the rest of
// it may lie among the free clusters.
struct EXFATDIRNOTE {
    ULONG ulLast = 0;   // the last cluster read
    ULONG cWanted = 0;  // the clusters its length gives still to come; 0: as many as are joined
    std::string strDir, strLongDir;
    ULONG cDepth = 0;
};
// What the ordinary scan passes over: a set whose checksum or name hash fails, or a Stream
// Extension with its File Name entries whose File entry is gone (an orphan name run).
struct EXFATSETNOTE {
    std::vector<EXFAT_DIRENT> entries;  // the set, or the run from its Stream Extension on
    BYTE fMark = 0;                     // THOROUGH_CHECK_FAILS or THOROUGH_NO_FILE_ENTRY
    BOOL fErasedDir = FALSE;
    std::string strDir, strLongDir;
    ULONG cDepth = 0;
};
struct EXFATNOTES {
    std::vector<EXFATDIRNOTE> dirs;
    std::vector<EXFATSETNOTE> sets;
};
// Notes a directory that may go on past the cluster ulLast (cWanted: as EXFATDIRNOTE).
void fnNoteExFATDirGoesOn(EXFATSCAN* pScan, ULONG ulLast, ULONG cWanted);
// Notes the set of cEntries entries at pEntries that the ordinary scan does not list.
void fnNoteExFATSet(EXFATSCAN* pScan, const EXFAT_DIRENT* pEntries, ULONG cEntries, BYTE fMark, BOOL fErasedDir);
// The thorough pass, after the ordinary scan and before the conditions are judged: the free
// clusters that read as directory clusters, joined behind the erased directories they continue
// or listed under \?ORPHAN\, and the sets noted. Its rows are appended and marked fThorough.
void fnThoroughExFATScan(EXFATSCAN* pScan);

// Sets the condition of pFirst and the records after it from their walks together, the bitmap
// and the erased directories the scan read.
void fnSetExFATConditions(const EXFATSCAN* pScan, PFILERECORD pFirst);
