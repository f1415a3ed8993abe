// Recovery and clearing of every selected row of the list, and the directory creation the
// recovery uses.
#pragma once
#include <chrono>
#include <string>
#include <vector>

#include "core/filesystem_ops.h"
#include "core/notify.h"
#include "list/cnr.h"

// Recovery and clearing of every selected row; each returns the batch's result (each row's
// outcome is in its row).
VRESULT fnRecoverMult(PCMNDATA pCMNData);
VRESULT fnClearMult(PCMNDATA pCMNData);

// Longest texts the batch builds, Linux's limits: a target file name (RECOVER_DATA.szRecoverFile,
// a path's 4,095 bytes), a directory path (with room for a separator and a name) and one name
// of a path (255 bytes). Longer targets are refused, never cut.
enum : size_t {
    MAX_TARGET_NAME = sizeof(RECOVER_DATA::szRecoverFile) - 1,
    MAX_DIR_PATH = MAX_TARGET_NAME - 2,
    MAX_NAME_BYTES = 255,
};

// Creates the missing directories of a full path ("D:\RESCUE\WORK\OLD"), level by level from
// the deepest one that exists; the drive's root is never queried or created. Returns the host
// code of the last creation (0 when all were created).
ULONG fnMakeDirTree(const char* pszPath);

// What a batch shows of its files, posted to the list's thread and never waited for. As a file
// begins, its notice holds its status line (pszWhat, a form of core/shown_text.h, filled with the
// file's name) together with the outcome of the file before it and the progress count of files
// done out of those selected. Notices of files that follow one another quickly travel together,
// at most one post every POST_INTERVAL_MS (a post wakes the list's thread); a file too large to
// be quick has its notice posted at once.
// The last outcome goes out when the batch ends, so every row's outcome is in place before the
// batch's done notice, which is posted after them.
class BatchNotices {
public:
    enum : ULONG { POST_INTERVAL_MS = 5, QUICK_FILE_BYTES = 256 * 1024 };
    BatchNotices(PCMNDATA pCMNData, const char* pszWhat);
    ~BatchNotices() { end(); }
    void begin(PCNRRECORD pRow);
    // The current file's outcome (OUTCOME_NONE and no reason: the row keeps its status), the
    // file it went to, why it has that outcome, and the SHA-256 of the file kept there.
    void finish(PCNRRECORD pRow, ROW_OUTCOME fOutcome, std::string target = {}, ROW_REASON fReason = REASON_NONE,
                std::string sha256 = {});
    // A row the batch does not attempt: it gets no outcome, only the reason.
    void skip(PCNRRECORD pRow, ROW_REASON fReason);
    void end();

    struct Notice {
        PCNRRECORD pRow = nullptr;  // the row whose outcome is set; null: none
        ROW_OUTCOME fOutcome = OUTCOME_NONE;
        ROW_REASON fReason = REASON_NONE;
        std::string target;
        std::string sha256;
        ULONG ulPercent = PROGRESS_NONE_SHOWN;  // no change
        std::string statusLine;     // empty: none
    };

private:
    Notice takeDone();
    void post();
    PCMNDATA pCMNData_;
    const char* pszWhat_;
    ULONG cDone_ = 0, ulShown_;
    Notice done_;
    bool fDone_ = false;
    std::vector<Notice> pending_;
    std::chrono::steady_clock::time_point lastPost_{};
};
// Loads the drive's allocation data through RECOVER_DATA.hDrive, if its file system has any;
// closes hDrive when that fails and fCloseOnFailure is set. Returns the load's result.
VRESULT fnLoadBatchAllocation(PCMNDATA pCMNData, const FILESYSTEM_OPS* pOps, bool fCloseOnFailure);
