// The drive list: one record per drive letter present at start-up; locking a drive for a clear.
#pragma once
#include "core/vandrel.h"

void fnBuildDriveList(PCMNDATA pCMNData);
ULONG fnLockDrive(const char* pszDrive, HFILE* phDrive);
void fnUnLockDrive(HFILE hDrive);
