// Recovery and clearing of every selected row of the list, and the directory creation the
// recovery uses.
#pragma once
#include <string>

#include "core/filesystem_ops.h"
#include "list/cnr.h"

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

// What a batch shows of its files, with one notice a file posted to the list's thread and never
// waited for: as a file begins, its status line "<pszWhat><file name>" together with the outcome
// of the file before it and the progress count of files done out of those selected. The last
// outcome goes out when the batch ends, so every row's outcome is in place before the batch's
// done notice, which is posted after them.
class BatchNotices {
public:
    BatchNotices(PCMNDATA pCMNData, const char* pszWhat);
    ~BatchNotices() { end(); }
    void begin(PCNRRECORD pRow);
    // The current file's outcome (OUTCOME_NONE: the row keeps its status) and the file it went to.
    void finish(PCNRRECORD pRow, ROW_OUTCOME fOutcome, std::string target = {});
    void end();

private:
    void post(std::string statusLine);
    PCMNDATA pCMNData_;
    const char* pszWhat_;
    ULONG cDone_ = 0, ulShown_;
    PCNRRECORD pDoneRow_ = nullptr;
    ROW_OUTCOME fDoneOutcome_ = OUTCOME_NONE;
    std::string doneTarget_;
    bool fProgress_ = false;
};
// Loads the drive's allocation data through RECOVER_DATA.hDrive, if its file system has any;
// closes hDrive when that fails and fCloseOnFailure is set. Returns the load's result.
int32 fnLoadBatchAllocation(PCMNDATA pCMNData, const FILESYSTEM_OPS* pOps, bool fCloseOnFailure);
