// The HPFS engine's shared rules and helpers: what the scans, recovery and clearing agree on.
#pragma once
#include <cstdint>
#include <vector>
#include "core/filesystem_ops.h"
#include "core/notify.h"
#include "core/volume_io.h"

// ---- Entry points ----

// What the worker, the batches and the front ends call through g_HPFSOps. Each returns its
// outcome as one value (core/result.h): a result code (RC_...); a failed read of the drive,
// after which what was read stands (the rows the scans found, the bytes recovery took); the
// clear's host code of the request that failed; no memory.
extern const FILESYSTEM_OPS g_HPFSOps;
VRESULT fnQueryHPFSDrive(PCMNDATA pCMNData);
VRESULT fnFastQueryHPFSDrive(PCMNDATA pCMNData);
VRESULT fnRecoverHPFSFile(PCMNDATA pCMNData);
VRESULT fnClearHPFSFile(PCMNDATA pCMNData);

enum : ULONG {
    HPFS_SCAN_CHUNK_SECTORS = 256,  // full scan: sectors per read
    HPFS_FAST_CHUNK_SECTORS = 32,   // FastScan: sectors per bitmap chunk
    HPFS_FAST_CHUNK_BYTES = 4,      // bitmap bytes per chunk
    HPFS_CHUNKS_PER_BAND = HPFS_BITMAP_BYTES / HPFS_FAST_CHUNK_BYTES,
    HPFS_TRANSFER_BYTES = 65536,    // recovery: bytes per transfer
    HPFS_DISPLAY_NAME_CHARS = 15,   // longer names are shown as their first 15 and "..."
    HPFS_DIR_NAME_BYTES = FILE_DIR_NAME_BYTES,  // FILERECORD.szDirName
};

// ---- Rules on FNODEs ----

// The sector holds the FNODE of an erased file.
bool fnIsErasedFNode(const FNODE* pFNode, ULONG culSectsOnVol);
// The FNODE is acceptable as a parent: a live or erased directory.
bool fnIsHPFSDirectory(const FNODE* pFNode);
// Display form of a name: up to 14 bytes as they are, longer ones as 15 bytes and "...".
// pszName holds at least 19 bytes.
void fnHPFSDisplayName(const FNODE* pFNode, char* pszName);
// The second-phase name test of a candidate's display name.
bool fnHPFSGoodFileName(const char* pszName);
// The FNODE records extended attributes (inside it or in a run of its own).
bool fnHPFSHasEAs(const FNODE* pFNode);
// The file's extents are held in an allocation tree outside the FNODE.
bool fnHPFSAllocInTree(const FNODE* pFNode);
// Number of extents held in the FNODE (entries before the first empty run, at most 8).
int fnHPFSExtentCount(const FNODE* pFNode);
// The file's data extents in file order: the FNODE's own (as fnHPFSExtentCount counts them), or
// the leaves of its allocation tree. RC_TOO_LARGE when the tree is unreadable or inconsistent
// (a wrong signature or back link, a loop, a sector outside the volume, leaves out of order).
// Extents are given as recorded: callers cut them at the volume's end.
VRESULT fnHPFSFileExtents(HFILE hDrive, USHORT usBytesPerSector, ULONG culSectsOnVol, const FILERECORD* pFile,
                          std::vector<ALLEAF>* pExtents);
// Sectors of a run that lie inside the volume (0 when it starts at or beyond its end).
ULONG fnHPFSSectorsInVolume(LSN lsnPhys, ULONG csecRun, ULONG culSectsOnVol);

// ---- Bands ----

ULONG fnHPFSBandCount(ULONG culSectsOnVol);
inline ULONG fnHPFSBandOf(LSN lsn) { return lsn / HPFS_BAND_SECTORS; }
inline LSN fnHPFSBandStart(ULONG ulBand) { return ulBand * HPFS_BAND_SECTORS; }

// ---- Drive access ----

inline uint64_t fnHPFSBytePos(LSN lsn, USHORT usBytesPerSector) { return (uint64_t)lsn * usBytesPerSector; }
// The first 101 bytes of the super block.
ULONG fnHPFSReadSuperBlock(HFILE hDrive, USHORT usBytesPerSector, SUPERB* pSuperB);
// The bitmap indirect block: one LSN per band, read in 2048-byte pieces. pLsnBitmaps holds
// fnHPFSIndirectEntries(culSectsOnVol) entries.
ULONG fnHPFSIndirectEntries(ULONG culSectsOnVol);
ULONG fnHPFSReadIndirect(HFILE hDrive, USHORT usBytesPerSector, const SUPERB* pSuperB, LSN* pLsnBitmaps);
// Sectors a scan walks: culSectsOnVol, but never past the drive's own size, so that a damaged
// super block cannot send the walk through billions of sectors that are not there.
ULONG fnHPFSWalkSectors(const CMNDATA* pCMNData, const SUPERB* pSuperB);
// Bytes per sector of the HPFS drive in use: the scan's value, else the drive record's.
USHORT fnHPFSBytesPerSector(const CMNDATA* pCMNData);

// ---- Scan ----

// Builds the directory path of an erased file from its parent links. 0: built; 1: broken.
ULONG fnGetHPFSParent(HFILE hDrive, USHORT usBytesPerSector, const FNODE* pFNode, char* pszDirName);

// The candidates of a scan's first phase.
struct HPFSCANDIDATES {
    PFILERECORD pFirst;
    PFILERECORD pLast;
    ULONG cFiles;
};
// Opens the scan's drive and reads its super block; RC_OPEN_DRIVE when either fails.
VRESULT fnOpenHPFSScan(PCMNDATA pCMNData, HFILE* phDrive, SUPERB* pSuperB);
// Makes a record of an erased FNODE and appends it; false when memory ran out, which stops the
// scan (fnScanOutOfMemory).
bool fnAddHPFSCandidate(PCMNDATA pCMNData, HPFSCANDIDATES* pCandidates, const BYTE* pSector, LSN lsnSector);
// The second phase: status line, name test and directory path; keeps the good candidates in
// the common record's list and frees the others.
void fnCheckHPFSCandidates(PCMNDATA pCMNData, HFILE hDrive, HPFSCANDIDATES* pCandidates);
// Sets the condition of pFirst and the records after it from the volume's band bitmaps.
void fnSetHPFSConditions(PFILERECORD pFirst, HFILE hDrive, USHORT usBytesPerSector);
