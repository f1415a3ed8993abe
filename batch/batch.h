// Recovery and clearing of every selected row of the list (fnRecoverMult, fnClearMult in
// core/engines.h), and the directory creation the recovery uses.
#pragma once
#include "core/vandrel.h"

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
void fnPostFileProgress(PCMNDATA pCMNData, ULONG cDone);
// On a FAT drive, loads the boot sector and the FAT through hDrive and refreshes a removable
// drive's sectors per cluster; closes hDrive when that fails and fCloseOnFailure is set.
// Returns the load's result; RC_OK on an HPFS drive.
int32 fnLoadBatchFAT(PCMNDATA pCMNData, bool fCloseOnFailure);
