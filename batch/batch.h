// Recovery and clearing of every selected row of the list, and the directory creation the
// recovery uses.
#pragma once
#include "core/filesystem_ops.h"

// Recovery and clearing of every selected row; each returns a result code.
int32 fnRecoverMult(PCMNDATA pCMNData);
int32 fnClearMult(PCMNDATA pCMNData);

// Longest texts the batch builds: a directory path (260-byte buffer) and a target file name
// (RECOVER_DATA.szRecoverFile). Longer targets are refused, never cut.
enum : size_t { MAX_DIR_PATH = 259, MAX_TARGET_NAME = sizeof(RECOVER_DATA::szRecoverFile) - 1 };

// Creates the missing directories of a full path ("D:\RESCUE\WORK\OLD"), level by level from
// the deepest one that exists; the drive's root is never queried or created. Returns the host
// code of the last creation (0 when all were created).
ULONG fnMakeDirTree(const char* pszPath);

// Steps both batches take per file: the status line "<pszWhat><file name>" and the progress
// count of files done out of those selected.
void fnShowFileStatus(PCMNDATA pCMNData, const char* pszWhat);
void fnPostFileProgress(PCMNDATA pCMNData, ULONG cDone, ULONG* pulShown);
// Loads the drive's allocation data through RECOVER_DATA.hDrive, if its file system has any;
// closes hDrive when that fails and fCloseOnFailure is set. Returns the load's result.
int32 fnLoadBatchAllocation(PCMNDATA pCMNData, const FILESYSTEM_OPS* pOps, bool fCloseOnFailure);
