// The list of erased files: its row record, its columns, filling and emptying it, the sort
// comparators and the include filter, and the requests other threads make of it. The list
// itself is a FileListModel (list/file_list_model.h) named by CMNDATA.hwndCnr; every request
// here is carried to the model's thread and completes before the caller goes on.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include "core/vandrel.h"

// The list's own header of a row: its selection state.
enum : ULONG { CRA_SELECTED = 0x0001 };
struct PACKED MINIRECORDCORE {
    ULONG flRecordAttr;
};

// What the last recovery or clear did to a row's file. Each front end shows it its own way: the
// desktop as an icon, the command line as a word.
enum ROW_OUTCOME : BYTE {
    OUTCOME_NONE = 0,
    OUTCOME_OK,
    OUTCOME_PARTIAL,
    OUTCOME_ERROR,
    OUTCOME_CLEAR,
    OUTCOME_DUPLICATE,
};
// The word of an outcome ("OK", "Partial", ...); "" for none.
const char* fnOutcomeName(ROW_OUTCOME fOutcome);

// Why a batch row has its outcome, where an outcome alone does not tell: a row that is not OK,
// or OK but not where it was asked to go. A row that a batch did not attempt has no outcome and
// may have a reason.
enum ROW_REASON : BYTE {
    REASON_NONE = 0,
    REASON_SOURCE_SHORT,     // Partial: the source gave less than the file's size
    REASON_NOTHING_READ,     // nothing could be taken from the source
    REASON_READ_ONLY,        // the target's file system is read-only
    REASON_DISK_FULL,        // the target's file system is full
    REASON_PATH_NOT_FOUND,   // the target's directory is not there
    REASON_TARGET_EXISTS,    // Duplicate: a file of the target's name is there, replacing is off
    REASON_CANNOT_REPLACE,   // a target's name is taken by something that is no plain file of its own
    REASON_LINK_IN_PATH,     // the target path goes through a symbolic link
    REASON_ACCESS_DENIED,    // the target's directory may not be written
    REASON_NAME_TOO_LONG,    // the target's name or path is too long
    REASON_ON_SOURCE,        // the target lies on the drive being recovered from
    REASON_WRITE_FAILED,     // the target could not be written
    REASON_NOT_WRITTEN_OUT,  // the target's file system failed to write the batch out to disk
    REASON_TOO_LARGE,        // the file's allocation is held outside its FNODE
    REASON_OVERWRITTEN,      // a live file holds the erased file's first cluster: nothing was written
    REASON_DIR_MISSING,      // OK: its original directory is missing, the file went into the target directory
    REASON_STOPPED,          // the stop came while the file was written; what was written was removed
    REASON_NOT_ATTEMPTED,    // the batch ended before the file (its target disk was full)
    REASON_READ_FAILED,      // a read of the source failed: Partial, or nothing read before it
    REASON_NO_MEMORY,        // no memory could be had for the file's recovery
};
// The text of a reason ("disk full", ...); "" for none. target is the file the row was written
// to, as the caller shows it: the directory missing names the directory it went into.
std::string fnReasonText(ROW_REASON fReason, const std::string& target = {});

// One row: the erased file it shows and what the columns show of it.
struct PACKED CNRRECORD {
    MINIRECORDCORE MiniRec;
    char* pszFileName;     // FILERECORD.szFileName, not a copy
    const char* pszDirName;  // FILERECORD.szDirName, not a copy
    ULONG ulFileSize;      // copied at fill time
    HPOINTER hStatusIcon;  // 0: no status yet
    PFILERECORD pFileRecord;
    ROW_OUTCOME fOutcome;  // the status the icon shows
    ROW_REASON fReason;    // why, where the outcome alone does not tell
};
typedef CNRRECORD* PCNRRECORD;

// Icon resource numbers of the row statuses.
enum : ULONG {
    ICON_OK = 122,
    ICON_ERROR = 123,
    ICON_PARTIAL = 124,
    ICON_CLEAR = 112,
    ICON_DUPLICATE = 125,
};

// Column definitions: what a column shows and how it aligns its title and its cells.
enum : ULONG { CFA_LEFT = 0x0001, CFA_RIGHT = 0x0002, CFA_CENTER = 0x0004 };
enum CNRFIELD { FIELD_FILENAME, FIELD_DIRNAME, FIELD_FILESIZE, FIELD_STATUSICON, FIELD_LONGNAME, FIELD_CONDITION };
struct CNRCOLUMN {
    char* pszTitle;   // heap copy, owned by the column
    ULONG flTitle;    // CFA_ alignment of the title
    ULONG flData;     // CFA_ alignment of the cells
    CNRFIELD field;
};
enum : int { CNR_COLUMNS = 6 };

typedef int16_t (*PFNCNRSORT)(const CNRRECORD* p1, const CNRRECORD* p2, void* pContext);
typedef BOOL (*PFNCNRFILTER)(const CNRRECORD* pRecord, void* pContext);

// The columns, and the order of the last sort (CMNDATA.iLastSort).
void fnInitContainer(PCMNDATA pCMNData);
void fnFillCnr(PCMNDATA pCMNData);
void fnDestroyCnr(PCMNDATA pCMNData);

int16_t fnCompareFile(const CNRRECORD* p1, const CNRRECORD* p2, void* pContext);
int16_t fnCompareDir(const CNRRECORD* p1, const CNRRECORD* p2, void* pContext);
int16_t fnCompareSize(const CNRRECORD* p1, const CNRRECORD* p2, void* pContext);
// By condition: intact first, then fragmented, overwritten (least in use first), partial, unknown,
// cleared.
int16_t fnCompareCondition(const CNRRECORD* p1, const CNRRECORD* p2, void* pContext);
// By long name: the file's long name where it has one, else its listed name, both upper-cased.
int16_t fnCompareLongName(const CNRRECORD* p1, const CNRRECORD* p2, void* pContext);
// The key fnCompareLongName compares, in UTF-8: the sort makes it once per row.
std::string fnLongNameKey(const CNRRECORD* pRecord);
// The comparator of a sort key; any value but SORT_BY_DIR, SORT_BY_SIZE, SORT_BY_CONDITION and
// SORT_BY_LONG_NAME sorts by name.
PFNCNRSORT fnSortFunction(int32 iSort);
// Nonzero when the row passes the include masks of the common record (pContext): the file
// mask matches its name and the directory mask its directory path, each as it is.
BOOL fnIncludeFiles(const CNRRECORD* pRecord, void* pContext);

// Requests from any thread.
// Every selected row, in list order, with one request: the selection does not change while a
// batch walks it (the list ignores selection input while work runs).
std::vector<PCNRRECORD> fnCnrSelectedRecords(HWND hwndCnr);
// Sets a row's outcome, its reason and the status icon (ICON_) that shows it, and redraws the
// row; target names the file the outcome was written to, if any, and sha256 the digest of what
// was written there, for those who watch the list. A row set to Clear has its file's condition
// set to cleared.
void fnCnrSetStatus(const CMNDATA* pCMNData, PCNRRECORD pRecord, ROW_OUTCOME fOutcome, const std::string& target = {},
                    ROW_REASON fReason = REASON_NONE, const std::string& sha256 = {});
