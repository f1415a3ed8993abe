// What the worker, the batches and the front ends do with the file system of a drive, as one
// table of operations per file system kind. Each engine fills its table with its own entry
// points; a drive of neither kind has no table (engines/engines.h finds it).
#pragma once
#include "core/vandrel.h"

struct FILESYSTEM_OPS {
    const char* pszName;                    // "FAT", "HPFS": the begin-format request and listings
    VRESULT (*pfnScan)(PCMNDATA);           // appends the erased files to the list
    VRESULT (*pfnFastScan)(PCMNDATA);       // null: the full scan serves
    // The allocation data that recovery and clearing read through RECOVER_DATA.hDrive (the FAT
    // copy); null where the engine reads what it needs itself. pfnFree releases it.
    VRESULT (*pfnLoad)(PCMNDATA);
    void (*pfnFree)(PCMNDATA);
    VRESULT (*pfnRecover)(PCMNDATA);        // RECOVER_DATA.hOutputFile, or the view buffer
    VRESULT (*pfnRecoverRest)(PCMNDATA);    // null: no prompted recovery
    VRESULT (*pfnClear)(PCMNDATA);          // the current file, whole
    // Gives a recovered target, still open, the erased file's date and time; null: the target
    // keeps its own.
    void (*pfnDateTarget)(PCMNDATA, HFILE hTarget);
    // The free-space text search (a new one, or on from the last hit), with the allocation data
    // loaded; its progress goes to hwndRequester. Null: the file system has no search.
    VRESULT (*pfnSearch)(PCMNDATA, HWND hwndRequester);
};

// Loads the allocation data if the file system has any; RC_OK when there is nothing to load.
inline VRESULT fnLoadAllocation(const FILESYSTEM_OPS* pOps, PCMNDATA p) { return pOps->pfnLoad ? pOps->pfnLoad(p) : RC_OK; }
inline void fnFreeAllocation(const FILESYSTEM_OPS* pOps, PCMNDATA p) {
    if (pOps->pfnFree) pOps->pfnFree(p);
}
