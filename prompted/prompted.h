// Prompted recovery of an erased FAT file: the user walks the candidate clusters one at a
// time and decides which of them go into the target. The engine prepares the walk, moves it
// from cluster to cluster, writes the clusters accepted and ends it; the front ends (the
// dialog, the terminal) ask the user. Everything here runs synchronously while the worker idles.
#pragma once
#include "core/vandrel.h"

// Starts a walk of pCMNData->pFileRecord on pDriveRecord into szRecoverFile: opens the drive
// and the target, loads the FAT copy, reads and formats the file's first cluster. RC_OK,
// RC_OPEN_DRIVE, RC_OPEN_OUTPUT (also for a target on the drive's own medium), RC_RECOVERY_FAILED
// (the FAT cannot be loaded) or no memory; on failure nothing stays open or allocated and no
// target is left.
VRESULT fnPromptInit(PCMNDATA pCMNData);
// Starts a walk from a search hit (no file record): the search left the drive open, the FAT
// copy loaded and the hit cluster in pBuffer. Formats it; RC_OK, or no memory for the dump
// (nothing else is released then).
VRESULT fnPromptInitSearch(PCMNDATA pCMNData);
// Steps to the next free cluster above (fForward) or below the one shown and reads it. 0 when
// it moved and read; 1 when there is none that way (ulCurAU unchanged) or the read failed.
int32 fnReadNextFATCluster(PCMNDATA pCMNData, BOOL fForward);
// Reads cluster ulCurAU: with a file what is still missing of it, at most one cluster; after a
// search the whole cluster. 0, or 1 when the read failed (then nothing is held: ulBytesRead 0).
int32 fnReadFATCluster(PCMNDATA pCMNData);
// A continued search hit the cluster now in pBuffer: the bytes to show (with a file what is
// still missing of it) and their dump.
void fnPromptShowSearchHit(PCMNDATA pCMNData);

// Bytes of the dump buffer for clusters of n bytes.
ULONG fnPromptDumpSize(ULONG n);

// Creates the target szRecoverFile into hOutputFile (after a search hit, at the first Recover),
// staged: an old file of that name is replaced only when fnPromptEnd keeps the target.
// RC_OPEN_OUTPUT when it cannot be created or lies on the drive's own medium.
VRESULT fnPromptOpenTarget(PCMNDATA pCMNData);
// Writes the cluster shown (ulBytesRead bytes of pBuffer) at position ulBytesRecovered of the
// target, so that a retry after a failed or short write never duplicates data; a failed write
// leaves the target cut back to ulBytesRecovered. Returns 0 (ulBytesRecovered grows by the
// bytes) or the host's error code (nothing changes). A cluster written is taken in the walk's
// FAT copy: the steps, a continued search and Go pass over it as over a live file's.
ULONG fnPromptWriteCluster(PCMNDATA pCMNData);
// Why the cluster shown may not be cleared ("the cluster shown is in use": a live file's, or one
// already written to the target), or null when it is free.
const char* fnPromptClearRefusal(const CMNDATA* pCMNData);
// Clears exactly the cluster shown through hWrite, a handle that may write to the drive (fLocked:
// locked by the caller, whose driver is told of the rewrite; else opened for writing), and reads
// it again so that the stamp shows. Returns 0, HERR_ACCESS_DENIED without a write when
// fnPromptClearRefusal refuses, or the host's error code of the refused write.
ULONG fnPromptClearCluster(PCMNDATA pCMNData, HFILE hWrite, BOOL fLocked);

// Ends the walk: the target closed and kept (with a file record dated as the erased entry;
// ulTargetError says why when it could not be kept) or discarded, leaving an old file of its
// name as it was; the drive closed; the FAT copy and both buffers released.
void fnPromptEnd(PCMNDATA pCMNData, BOOL fKeepTarget);
// Go: the drive, the target, the FAT copy and pBuffer pass to the worker (WORK_RECOVER_REST),
// which releases them; only the dump buffer is released here.
void fnPromptHandOver(PCMNDATA pCMNData);
