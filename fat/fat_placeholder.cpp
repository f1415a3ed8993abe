// Stands in for the FAT engine until it is built.
#include "core/engines.h"
int32 fnInitFATInfo(PRECOVER_DATA) { return RC_RECOVERY_FAILED; }
// Nothing to release, since fnInitFATInfo above fails without allocating.
void fnFreeFATInfo(PRECOVER_DATA) {}
// The count is zeroed even though the query fails, so one left from an earlier scan does not
// outlive it.
int32 fnQueryFATDrive(PCMNDATA p) { p->ulNumFiles = 0; return RC_OPEN_DRIVE; }
int32 fnRecoverFATFile(PCMNDATA) { return RC_RECOVERY_FAILED; }
int32 fnRecoverRestOfFATFile(PCMNDATA) { return RC_RECOVERY_FAILED; }
void fnSetFATDateTime(const FATDIRENT*, const char*) {}
int32 fnClearFATFile(PCMNDATA, BOOL) { return RC_RECOVERY_FAILED; }
int32 fnSearchFAT(PCMNDATA, HWND) { return RC_NOT_FOUND; }
