// The vandrel command: its arguments, and the session that runs requests on the worker.
#pragma once
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>
#include "core/result_text.h"
#include "core/vandrel.h"

struct CliArgs {
    std::string verb;
    std::vector<std::string> positional;               // after the verb, options removed
    std::multimap<std::string, std::string> values;    // --drive, --format, --to, --to-dir, --sort, --files, --dirs
    std::set<std::string> flags;                       // --hex, --replace, --yes, --all, ...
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
    // Runs one request on the worker and waits for it. Returns the result code.
    int32 request(int32 action);
    // Scans the drive and returns the erased files in scan order (1-based INDEX = position + 1).
    // The thorough scan's rows come after the ordinary ones, so that their indexes stay.
    const std::vector<PFILERECORD>& scan(bool fast, bool thorough);
    const std::vector<PFILERECORD>& files() const { return files_; }
    // The record of a 1-based INDEX, or throws CliUsageError.
    PFILERECORD fileAt(const std::string& index) const;
    // The 1-based INDEX of a record of the last scan; 0 when it is none of them.
    size_t indexOf(PFILERECORD f) const;
    // Volume name bytes shown in the host's encoding.
    static std::string shown(const char* pszVolumeName);

    // Draws a progress bar on standard error while requests run.
    void showProgressBar();

private:
    RequestRunner* runner_;
    PCMNDATA p_;
    std::vector<PFILERECORD> files_;
    std::unordered_map<PFILERECORD, size_t> index_;  // record -> 1-based INDEX
};

// The absolute path of a single target named by the user, checked: not existing unless
// --replace, not on the medium of drive d. Throws CliUsageError.
std::string cliCheckedTarget(const CliArgs& args, const DRIVERECORD* d, const std::string& given);
// Why a target cannot be created, in words ("PATH: cannot be created: ...").
std::string cliTargetFailure(const std::string& target);
// How a single recovery (WORK_RECOVER, WORK_RECOVER_REST) or clear of the current file ended,
// in the report's words: why its target (RECOVER_DATA.szRecoverFile) could not be kept and what
// was left there, a stop, the bytes recovered and a condition that was not intact.
RESULT_TEXT cliResultText(const CMNDATA* p, int32 fWorkAction, int32 rc, bool fStopped);
// The stop bit is set.
bool cliStopped(const CMNDATA* p);
// The exit status of such an end: 0 whole or cleared, 3 short or doubtful, 1 otherwise.
int cliExitStatus(RESULT_END end);

// The condition of an erased file in words ("intact", "fragmented?", "overwritten 40%", ...).
std::string cliCondition(const FILERECORD* f);
// Text of a result code, as the program shows it.
std::string cliErrorText(int32 rc);

// The rows of the last scan as the list shows them: sorted by --sort (name|dir|size) and
// filtered by --files / --dirs masks; scan order when none is given.
std::vector<PFILERECORD> cliOrderedRows(CliSession& session, const CliArgs& args);
// Recovers the chosen files into --to-dir (WORK_RECOVER_MULT); prints one line per file.
int cliRecoverBatch(CliSession& session, const CliArgs& args, const std::vector<PFILERECORD>& chosen);
// Clears the chosen files (WORK_CLEAR_MULT) on a drive locked by the caller (or not, with
// RECOVER_DATA.fOpenDrive = 1); prints one line per file.
int cliClearBatch(CliSession& session, const CliArgs& args, const std::vector<PFILERECORD>& chosen);
