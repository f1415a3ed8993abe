// Entry points of the engines that the worker and the front ends call. Each takes the common
// record and returns a result code (RC_...), unless said otherwise.
#pragma once
#include "core/vandrel.h"

// Drive discovery and locking.
void fnBuildDriveList(PCMNDATA pCMNData);
ULONG fnLockDrive(const char* pszDrive, HFILE* phDrive);
void fnUnLockDrive(HFILE hDrive);

// FAT engine.
int32 fnInitFATInfo(PRECOVER_DATA pRecoverData);
void fnFreeFATInfo(PRECOVER_DATA pRecoverData);
int32 fnQueryFATDrive(PCMNDATA pCMNData);
int32 fnRecoverFATFile(PCMNDATA pCMNData);
int32 fnRecoverRestOfFATFile(PCMNDATA pCMNData);
void fnSetFATDateTime(const FATDIRENT* pDirEntry, const char* pszFile);
int32 fnClearFATFile(PCMNDATA pCMNData, BOOL fClearWholeFile);
int32 fnSearchFAT(PCMNDATA pCMNData, HWND hwndDlg);

// HPFS engine.
int32 fnQueryHPFSDrive(PCMNDATA pCMNData);
int32 fnFastQueryHPFSDrive(PCMNDATA pCMNData);
int32 fnRecoverHPFSFile(PCMNDATA pCMNData);
int32 fnClearHPFSFile(PCMNDATA pCMNData);

// Batches.
int32 fnRecoverMult(PCMNDATA pCMNData);
int32 fnClearMult(PCMNDATA pCMNData);

// The recoverable-file list.
void fnFillCnr(PCMNDATA pCMNData);
