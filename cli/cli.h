// The vandrel command: its arguments, and the session that runs requests on the worker.
#pragma once
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>
#include <cstdio>
#include "core/result_text.h"
#include "core/vandrel.h"
#include "list/recovery_report.h"

struct CliArgs {
    std::string verb;
    std::vector<std::string> positional;               // after the verb, options removed
    std::multimap<std::string, std::string> values;    // --drive, --format, --to, --to-dir, --sort, --files, --dirs
    std::set<std::string> flags;                       // --hex, --replace, --yes, --all, ...
    std::string commandLine;                           // as typed, for the recovery report
    bool has(const std::string& flag) const { return flags.count(flag) != 0; }
    std::string value(const std::string& option, const std::string& fallback = "") const;
};

// Exit statuses.
enum { EXIT_OK = 0, EXIT_FAILED = 1, EXIT_USAGE = 2, EXIT_PARTIAL = 3 };

// A usage error or bad input: printed as one line on standard error, exit status 2.
struct CliUsageError {
    std::string message;
};
// An operation that failed: its text on standard error, exit status 1.
struct CliFailure {
    std::string message;
};

class RequestRunner;

class CliSession {
public:
    explicit CliSession(RequestRunner* runner);
    PCMNDATA data() const { return p_; }
    PDRIVERECORD drive() const { return p_->pDriveRecord; }
    // Runs one request on the worker and waits for it. Returns its result.
    VRESULT request(int32 action);
    // Asks the request that runs, and the front end's wait, to stop; safe in a signal handler.
    void stop();
    // Scans the drive; files() then gives the erased files in scan order (1-based INDEX =
    // position + 1). The thorough scan's rows come after the ordinary ones, so that their
    // indexes stay. Returns the scan's result; a scan that could not read part of the drive
    // lists the files it found all the same, and scanReadFailure() then holds the failure
    // (else RC_OK).
    VRESULT scan(bool fast, bool thorough);
    VRESULT scanReadFailure() const { return scanRead_; }
    // The last scan ran out of memory and ended early, with the files it had found.
    bool scanRanOutOfMemory() const { return noMemory_; }
    // What the engine said of a failed scan that listed nothing ("" when it said nothing).
    const std::string& scanFailureReason() const { return scanWhy_; }
    const std::vector<PFILERECORD>& files() const { return files_; }
    // The record of a 1-based INDEX, or throws CliUsageError.
    PFILERECORD fileAt(const std::string& index) const;
    // The 1-based INDEX of a record of the last scan; 0 when it is none of them.
    size_t indexOf(PFILERECORD f) const;
    // Volume name bytes in the host's encoding, as a terminal may show them: control characters
    // replaced (cliShownText).
    static std::string shown(const char* pszVolumeName);
    // The same, appended to out.
    static void appendShown(std::string& out, const char* pszVolumeName);

    // Draws a progress bar on standard error while requests run.
    void showProgressBar();

private:
    RequestRunner* runner_;
    PCMNDATA p_;
    std::vector<PFILERECORD> files_;
    VRESULT scanRead_;
    bool noMemory_ = false;
    std::string scanWhy_;
};

// The absolute path of a single target named by the user, checked: not existing unless
// --replace, not on the medium of drive d. Throws CliUsageError.
std::string cliCheckedTarget(const CliArgs& args, const DRIVERECORD* d, const std::string& given);
// Why a target cannot be created, in words ("PATH: cannot be created: ...").
std::string cliTargetFailure(const std::string& target);
// How a single recovery (WORK_RECOVER, WORK_RECOVER_REST) or clear of the current file ended,
// in the report's words: why its target (RECOVER_DATA.szRecoverFile) could not be kept and what
// was left there, a stop, the bytes recovered (and why a failed read left no more), a condition
// that was not intact and a start cluster that may lie elsewhere.
RESULT_TEXT cliResultText(const CMNDATA* p, int32 fWorkAction, VRESULT rc, bool fStopped);
// The stop bit is set.
bool cliStopped(const CMNDATA* p);
// The exit status of such an end: 0 whole or cleared, 3 short or doubtful, 1 otherwise.
int cliExitStatus(RESULT_END end);

// A UTF-8 text read from a volume (or made of one), as a terminal may show it: every control
// character (U+0000 to U+001F, DEL, U+0080 to U+009F) becomes U+FFFD, so that no name moves the
// cursor, changes colours or starts an escape sequence, and a TSV row stays one row.
std::string cliShownText(const std::string& text);
// The same, of cb bytes of UTF-8 at pText, appended to out.
void cliAppendShownText(std::string& out, const char* pText, size_t cb);

// The condition of an erased file in words ("intact", "fragmented?", "overwritten 40%", ...).
std::string cliCondition(const FILERECORD* f);
// The condition as the table and the lines of a batch show it: with ", start?" where the FAT32
// start cluster may have lost its high half.
std::string cliRowCondition(const FILERECORD* f);
// A file recovered whole may still hold other data: its condition is not intact, or its start
// cluster is uncertain. Its recovery exits 3.
bool cliDoubtful(const FILERECORD* f);
// Text of a result, as the program shows it.
std::string cliErrorText(VRESULT rc);

// The rows of the last scan as the list shows them: sorted by --sort (name|dir|size) and
// filtered by --files / --dirs masks; scan order when none is given.
std::vector<PFILERECORD> cliOrderedRows(CliSession& session, const CliArgs& args);
// The recovery report of --report FILE ("-": standard output). Without --report it does nothing.
class CliReport {
public:
    // Checks the report's file and creates it, before anything is recovered: not the target
    // (a single recovery's file; a batch's host directory, which it must lie outside of), not on
    // the medium being recovered from. Throws CliUsageError or CliFailure.
    CliReport(CliSession& session, const CliArgs& args, const std::string& target, bool fBatch);
    ~CliReport();
    CliReport(const CliReport&) = delete;
    CliReport& operator=(const CliReport&) = delete;
    // Where recover's own lines go: standard error while the report takes standard output.
    FILE* lines() const;
    void add(RecoveryReportRow row);
    // Writes the report and closes its file: "" when that worked, else why not.
    std::string write();

private:
    CliSession& session_;
    RecoveryReport report_;
    std::string path_;
    FILE* file_ = nullptr;
};

// Recovers the chosen files into --to-dir (WORK_RECOVER_MULT); prints one line per file.
int cliRecoverBatch(CliSession& session, const CliArgs& args, const std::vector<PFILERECORD>& chosen);
// Clears the chosen files (WORK_CLEAR_MULT) on a drive locked by the caller (or not, with
// RECOVER_DATA.fOpenDrive = 1); prints one line per file.
int cliClearBatch(CliSession& session, const CliArgs& args, const std::vector<PFILERECORD>& chosen);
