// Creating and releasing the common records, and emptying the erased-file list.
#pragma once
#include "core/vandrel.h"

// Creates the common record and its companions as start-up does: zero-filled, options from the
// command line ("-n", "-r": only the first two characters of an argument count), view buffers
// and the work event. Returns null when memory or the event cannot be had.
PCMNDATA fnCreateCommonData(int argc, const char* const* argv);
// Releases what fnCreateCommonData made, in start-up's order. The worker must have ended.
void fnReleaseCommonData(PCMNDATA pCMNData);
// Frees the erased-file list.
void fnFreeFileList(PCMNDATA pCMNData);
// Appends pFile to the list from *ppFirst to *ppLast; an empty list is one without a first record.
void fnAppendRecord(PFILERECORD* ppFirst, PFILERECORD* ppLast, PFILERECORD pFile);
// Appends pFile to the erased-file list and counts it.
void fnAppendFileRecord(PCMNDATA pCMNData, PFILERECORD pFile);

// ---- The list's records ----
// What a scan found of one erased file, for fnAddFileRow. Texts in the code page unless said;
// null: none.
struct FILEROW {
    const char* pszFileName;      // as listed; cut to the record's field
    const char* pszDirName;       // "(root)" in the root; cut to FILE_DIR_NAME_BYTES
    const char* pszLongName;      // UTF-8
    const char* pszLongDirName;   // UTF-8
    const char* pszRestoredName;  // cut to the record's field
    ULONG ulFileSize;
    BYTE fHasEAs;
    LSN lsnFNode;
    const void* pFCB;  // the directory entry, entry set or FNODE: cbFCB bytes
    size_t cbFCB;
};
// The one way the scans make rows: keeps the scan's reserve, makes the record and its texts in
// the list's blocks (a directory path once for all its rows) and appends it to the list. Null
// when memory runs out: fnScanOutOfMemory has been called, the scan ends with what it has.
PFILERECORD fnAddFileRow(PCMNDATA pCMNData, const FILEROW& row);
// The same record, not appended: a candidate its scan checks before it lists it (or leaves it in
// the blocks). The reserve is kept for cRows rows; a row without pszDirName has none yet.
PFILERECORD fnMakeFileRow(PCMNDATA pCMNData, const FILEROW& row, ULONG cRows);
// A text kept in the list's blocks as long as the list: one copy of each distinct text (for the
// directory paths shared by rows). Null when memory runs out.
const char* fnSharedListText(PCMNDATA pCMNData, const char* pszText);

// ---- Memory of a scan ----
// The records of a scan need memory again after it: their rows in the list, its order, the
// output. So that a scan whose records use up the memory can still show them, it keeps a
// reserve in step with its records, and gives it back when memory runs out.

// Grows the reserve to what cRecords records need. FALSE when memory for it cannot be had.
BOOL fnKeepScanReserve(PCMNDATA pCMNData, ULONG cRecords);
// Gives the reserve back to the system; the worker does so when a scan ends.
void fnReleaseScanReserve(PCMNDATA pCMNData);
// No memory for the scan to go on: the reserve is given back, fNoMemory set and the scan
// stopped as a stop request would (it ends with the records it has), with the four tones.
void fnScanOutOfMemory(PCMNDATA pCMNData);
