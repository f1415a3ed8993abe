#include <cstring>
#include <string>
#include <vector>
#include <unordered_map>
#include <unordered_set>

#include "batch/batch.h"
#include "batch/target_name.h"
#include "engines/engines.h"
#include "core/records.h"
#include "core/volume_io.h"
#include "core/shown_text.h"
#include "list/cnr.h"

namespace {

bool fnNotFound(ULONG rc) { return rc == HERR_FILE_NOT_FOUND || rc == HERR_PATH_NOT_FOUND; }

bool fnExists(const std::string& path) {
    HOSTPATHINFO info;
    return HostQueryPathInfo(path.c_str(), &info) == 0;
}

// Whether a target lies on the scanned drive, where writing it would overwrite the very data
// being recovered. The host's answer reads the system's mount table, so it is asked once per
// directory: a name that does not exist yet lies on its directory's file system. A name that
// exists may be the source itself, a link to it or a mount over it, and is asked about alone.
class TargetOnDrive {
public:
    explicit TargetOnDrive(const char* pszDrive) : pszDrive_(pszDrive) {}
    bool operator()(const std::string& target, bool fExists) {
        if (fExists) return HostTargetOnDrive(target.c_str(), pszDrive_);
        const std::string dir = target.substr(0, target.find_last_of('\\'));
        auto it = dirs_.find(dir);
        if (it == dirs_.end()) it = dirs_.emplace(dir, HostTargetOnDrive(dir.c_str(), pszDrive_) != FALSE).first;
        return it->second;
    }

private:
    const char* pszDrive_;
    std::unordered_map<std::string, bool> dirs_;
};

// Whether targets and their directories take the long names: when asked for, and always on exFAT,
// whose long names are the only names it keeps.
bool fnLongNames(PCMNDATA pCMNData) {
    return pCMNData->pRecoverData->fUseLongNames || (pCMNData->pDriveRecord->fType & DRIVE_EXFAT);
}

// The directory below the target that stands for the file's own; empty when it would not fit.
// With long names asked for, the path of long names where it fits; "?" of an erased directory
// without one becomes "x".
std::string fnOriginalDirPath(PCMNDATA pCMNData, const std::string& targetDir) {
    PFILERECORD pFile = pCMNData->pFileRecord;
    if (fnLongNames(pCMNData) && pFile->pszLongDirName) {
        std::string longDir = pFile->pszLongDirName;
        for (char& c : longDir)
            if (c == '?') c = 'x';
        const std::string path = targetDir + fnSafeHostDirPath(longDir.c_str());
        if (path.size() <= MAX_DIR_PATH && fnComponentsFit(path, MAX_NAME_BYTES)) return path;
    }
    // The list shows the directory as it is re-created. The path is shared by the rows of its
    // directory: the row is given the new text rather than the text changed.
    std::string dirName = pFile->szDirName;
    for (char& c : dirName)
        if (c == '?') c = 'x';
    if (dirName != pFile->szDirName)
        if (const char* pszShown = fnSharedListText(pCMNData, dirName.c_str())) pFile->szDirName = pszShown;
    const std::string path = targetDir + fnSafeDirPath(dirName.c_str());
    return path.size() <= MAX_DIR_PATH ? path : "";
}

// The reason a target could not be made, from the host's code.
ROW_REASON fnReasonOf(ULONG rc) {
    switch (rc) {
    case HERR_WRITE_PROTECT: return REASON_READ_ONLY;
    case HERR_DISK_FULL: return REASON_DISK_FULL;
    case HERR_FILE_NOT_FOUND:
    case HERR_PATH_NOT_FOUND: return REASON_PATH_NOT_FOUND;
    case HERR_LINK_IN_PATH: return REASON_LINK_IN_PATH;
    case HERR_NAME_TOO_LONG: return REASON_NAME_TOO_LONG;
    case HERR_ACCESS_DENIED: return REASON_ACCESS_DENIED;
    default: return REASON_WRITE_FAILED;
    }
}

// Where a file goes: a directory, or why it has none (fFailed; the directory it would have had,
// if any, names its target). A reason beside a directory that did not fail tells that it is not
// the one asked for.
struct DirChoice {
    std::string path;
    ROW_REASON fReason = REASON_NONE;
    bool fFailed = false;
};

// The original directories one batch found, created or found missing: each is asked about once
// per batch, not once per file. The files of one directory come one after another, so the last
// directory a file went into is kept with the names it was made from, and the next file of it
// is given it without its path being built again.
class OriginalDirs {
public:
    // The directory a file goes into: its original directory below the target when asked for
    // and present (or created), else the target directory itself, with the reason.
    DirChoice dirFor(PCMNDATA pCMNData, const std::string& targetDir) {
        PRECOVER_DATA pRecover = pCMNData->pRecoverData;
        PFILERECORD pFile = pCMNData->pFileRecord;
        if (!pRecover->fUseOriginalDir || strcmp(pFile->szDirName, "(root)") == 0) return {targetDir};
        const char* pszLongDir = fnLongNames(pCMNData) && pFile->pszLongDirName ? pFile->pszLongDirName : "";
        if (!lastPath_.empty() && lastDirName_ == pFile->szDirName && lastLongDir_ == pszLongDir) {
            // as the first file of it was shown
            if (const char* pszShown = fnSharedListText(pCMNData, lastShownDirName_.c_str())) pFile->szDirName = pszShown;
            return {lastPath_};
        }
        const std::string dirName = pFile->szDirName;
        const DirChoice choice = fnPresentDir(pCMNData, targetDir);
        lastPath_.clear();
        if (!choice.fFailed && !choice.fReason) {
            lastDirName_ = dirName, lastLongDir_ = pszLongDir, lastPath_ = choice.path;
            lastShownDirName_ = pFile->szDirName;
        }
        return choice;
    }

private:
    DirChoice fnPresentDir(PCMNDATA pCMNData, const std::string& targetDir) {
        PRECOVER_DATA pRecover = pCMNData->pRecoverData;
        const std::string path = fnOriginalDirPath(pCMNData, targetDir);
        if (path.empty()) return {"", REASON_NAME_TOO_LONG, true};
        if (present_.count(path)) return {path};
        // Without the directory made, the file goes into the target directory, and says so.
        if (missing_.count(path)) return {targetDir, REASON_DIR_MISSING};
        HOSTPATHINFO info;
        const ULONG rc = HostQueryPathInfo(path.c_str(), &info);
        if (rc == 0) {
            present_.insert(path);
            return {path};
        }
        if (fnNotFound(rc) && pRecover->fCreateDir) {
            // A directory that could not be made: the row names the target it would have held,
            // and says why.
            if (const ULONG rcMake = fnMakeDirTree(path.c_str())) return {path, fnReasonOf(rcMake), true};
            present_.insert(path);
            return {path};
        }
        missing_.insert(path);
        return {targetDir, REASON_DIR_MISSING};
    }

    std::unordered_set<std::string> present_, missing_;
    std::string lastDirName_, lastLongDir_, lastPath_;  // lastPath_ empty: none kept
    std::string lastShownDirName_;
};

// The names a target may take, best first, each made safe: with long names asked for the long
// name and the restored short name, then the listed name with "x" for the "?" of FAT.
std::vector<std::string> fnTargetFileNames(PCMNDATA pCMNData) {
    PFILERECORD pFile = pCMNData->pFileRecord;
    std::vector<std::string> names;
    if (fnLongNames(pCMNData)) {
        if (pFile->pszLongName) names.push_back(fnSafeHostComponent(pFile->pszLongName));
        if (pFile->szRestoredName[0]) names.push_back(fnSafeComponent(pFile->szRestoredName));
    }
    char szName[sizeof(FILERECORD::szFileName)];
    strncpy(szName, pFile->szFileName, sizeof szName - 1);
    szName[sizeof szName - 1] = 0;
    if (szName[0] == '?') szName[0] = 'x';  // FAT keeps no first character of an erased name
    names.push_back(fnSafeComponent(szName));
    return names;
}

// Writing out starts in the background after this many files or bytes since it last started.
enum : ULONG { FLUSH_EVERY_FILES = 1000, FLUSH_EVERY_BYTES = 64 * 1024 * 1024 };

// What one batch keeps while it runs: where it writes, what it wrote, what it asked.
struct BatchState {
    BatchState(const std::string& dir, const char* pszDrive) : targetDir(dir), onDrive(pszDrive) {}
    std::string targetDir;
    BatchTargets written;
    TargetOnDrive onDrive;
    OriginalDirs dirs;
    ULONG cUnflushed = 0;
    uint64_t cbUnflushed = 0;

    // Counts a file written; now and then the disk is set to write out what the batch wrote
    // so far, beside the batch, so that the last flush has less to wait for.
    void wrote(ULONG cb) {
        ++cUnflushed;
        cbUnflushed += cb;
        if (cUnflushed < FLUSH_EVERY_FILES && cbUnflushed < FLUSH_EVERY_BYTES) return;
        HostFlushFileSystemInBackground(targetDir.c_str());
        cUnflushed = 0;
        cbUnflushed = 0;
    }
};

// What became of a row, and why.
struct RowResult {
    ROW_OUTCOME fOutcome = OUTCOME_NONE;
    ROW_REASON fReason = REASON_NONE;
};

// The full target name of the current file (the first of its names that fits) and the reason
// of its directory; an empty name when there is none.
std::pair<std::string, DirChoice> fnTargetName(PCMNDATA pCMNData, BatchState& batch) {
    DirChoice dir = batch.dirs.dirFor(pCMNData, batch.targetDir);
    if (dir.path.empty()) return {"", dir};
    for (const std::string& name : fnTargetFileNames(pCMNData)) {
        const std::string target = dir.path + "\\" + name;
        if (target.size() <= MAX_TARGET_NAME && name.size() <= MAX_NAME_BYTES) return {target, dir};
    }
    return {"", {"", REASON_NAME_TOO_LONG, true}};
}

// Opens the target: a new file, or with replacing allowed an existing one of the batch's kind
// (a regular file with one name) that does not lie on the drive. An existing file is never cut:
// its replacement is written beside it (OPEN_FLAGS_STAGED) and takes over its name only once it
// was recovered (fnCloseTarget). Returns no outcome with hOutputFile open, or the row's outcome
// and reason; *pfStaged tells which kind of target is open.
RowResult fnOpenTarget(PCMNDATA pCMNData, const std::string& target, TargetOnDrive& onDrive, bool* pfStaged) {
    PRECOVER_DATA pRecover = pCMNData->pRecoverData;
    *pfStaged = false;
    // A name that does not exist lies on its directory's file system.
    if (onDrive(target, false)) return {OUTCOME_ERROR, REASON_ON_SOURCE};
    ULONG rc = HostOpen(target.c_str(), OPEN_CREATE_NEW, OPEN_MODE_BATCH_TARGET, &pRecover->hOutputFile);
    ROW_REASON fReason = fnReasonOf(rc);
    if (rc == HERR_FILE_EXISTS) {
        if (onDrive(target, true)) {
            pRecover->hOutputFile = 0;
            return {OUTCOME_ERROR, REASON_ON_SOURCE};
        }
        // A name that leads nowhere (a dangling link) is no file to keep, and none to write.
        if (!pRecover->fOverwriteFiles)
            return fnExists(target) ? RowResult{OUTCOME_DUPLICATE, REASON_TARGET_EXISTS}
                                    : RowResult{OUTCOME_ERROR, REASON_LINK_IN_PATH};
        rc = HostOpen(target.c_str(), OPEN_CREATE_REPLACE, OPEN_MODE_BATCH_TARGET | OPEN_FLAGS_STAGED,
                      &pRecover->hOutputFile);
        fReason = rc == HERR_ACCESS_DENIED ? REASON_CANNOT_REPLACE : fnReasonOf(rc);
        *pfStaged = rc == 0;
    }
    if (rc != 0) {
        pRecover->hOutputFile = 0;
        return {OUTCOME_ERROR, fReason};
    }
    return {};
}

// The current file's target, numbered when this batch already wrote that name, and the reason
// of its directory; an empty name when it would not fit.
std::pair<std::string, DirChoice> fnBatchTarget(PCMNDATA pCMNData, BatchState& batch) {
    auto [target, dir] = fnTargetName(pCMNData, batch);
    if (target.empty()) return {"", dir};
    const std::string unwritten = batch.written.unwritten(target);
    if (unwritten.size() > MAX_TARGET_NAME || !fnComponentsFit(unwritten, MAX_NAME_BYTES)) return {"", {"", REASON_NAME_TOO_LONG, true}};
    return {unwritten, dir};
}

// What the copy into a target came to. A target that could not take the data, or a copy that
// the stop cut short, is no file to keep; only a source that ran short or could not be read on
// leaves a partial one. An empty file has nothing to read: its empty target is the whole file,
// as a single recovery keeps it.
RowResult fnCopyResult(PCMNDATA pCMNData, VRESULT rc) {
    PRECOVER_DATA pRecover = pCMNData->pRecoverData;
    const bool fWhole = pRecover->ulBytesRecovered == pRecover->ulBytesToRecover;
    const bool fReadFailed = fnIsReadFailure(rc);
    if (rc == RC_TOO_LARGE) return {OUTCOME_ERROR, REASON_TOO_LARGE};
    if (rc.kind == RESULTKIND::MEMORY) return {OUTCOME_ERROR, REASON_NO_MEMORY};
    if (rc == RC_OVERWRITTEN) return {OUTCOME_ERROR, REASON_OVERWRITTEN};
    if (pRecover->ulWriteError != 0) return {OUTCOME_ERROR, fnReasonOf(pRecover->ulWriteError)};
    if (!rc.ok() && !fReadFailed) return {OUTCOME_ERROR, REASON_WRITE_FAILED};
    if (!fWhole && fnStopRequested(pCMNData)) return {OUTCOME_ERROR, REASON_STOPPED};
    if (pRecover->ulBytesRecovered == 0 && !fWhole)
        return {OUTCOME_ERROR, fReadFailed ? REASON_READ_FAILED : REASON_NOTHING_READ};
    if (!fWhole) return {OUTCOME_PARTIAL, fReadFailed ? REASON_READ_FAILED : REASON_SOURCE_SHORT};
    return {OUTCOME_OK};
}

// Closes the target of a file whose copy came to result: a file that is kept (OK or Partial) is
// dated first; one that is not goes, and an old file it was to replace stays as it was. A close
// that fails to keep the target counts as a failed write.
//
// Durability: a new target waits for nothing here; the batch's one flush at its end makes it
// durable (fnRecoverMult). A replacement instead waits for its own data to reach the disk
// (HostCloseTarget: fdatasync) before it takes the old file's name, so that a crash never leaves
// the name with data that was not yet written while the old file is already gone. Only replaced
// files pay for that wait.
RowResult fnCloseTarget(PCMNDATA pCMNData, const std::string& target, bool fStaged, RowResult result) {
    PRECOVER_DATA pRecover = pCMNData->pRecoverData;
    const FILESYSTEM_OPS* pOps = fnDriveOps(pCMNData->pDriveRecord);
    const bool fKeep = result.fOutcome != OUTCOME_ERROR;
    if (fKeep && pOps->pfnDateTarget) pOps->pfnDateTarget(pCMNData, pRecover->hOutputFile);
    const ULONG rcClose = fStaged ? HostCloseTarget(pRecover->hOutputFile, fKeep ? TRUE : FALSE)
                                  : HostClose(pRecover->hOutputFile);
    pRecover->hOutputFile = 0;
    if (fKeep && rcClose != 0) result = {OUTCOME_ERROR, fnReasonOf(rcClose)};
    // A new target is the batch's own, created by it: it goes by its name. A staged one was
    // discarded by its close.
    if (result.fOutcome == OUTCOME_ERROR && !fStaged) HostDelete(target.c_str());
    return result;
}

// Recovers the current file below the target directory; returns the row's new outcome, and the
// SHA-256 of what was written in *pSha256 where the file was kept.
RowResult fnRecoverOne(PCMNDATA pCMNData, BatchState& batch, std::string* pSha256) {
    PRECOVER_DATA pRecover = pCMNData->pRecoverData;
    pRecover->ulBytesRecovered = 0;
    pRecover->ulBytesToRecover = 0;

    const auto [target, dir] = fnBatchTarget(pCMNData, batch);
    strcpy(pRecover->szRecoverFile, target.empty() ? batch.targetDir.c_str() : target.c_str());
    if (target.empty() || dir.fFailed) return {OUTCOME_ERROR, dir.fReason};
    bool fStaged = false;
    const RowResult refused = fnOpenTarget(pCMNData, target, batch.onDrive, &fStaged);
    if (refused.fOutcome != OUTCOME_NONE) return refused;

    pRecover->ulWriteError = 0;
    fnStartTargetDigest(pRecover);
    const VRESULT rc = fnDriveOps(pCMNData->pDriveRecord)->pfnRecover(pCMNData);
    RowResult result = fnCloseTarget(pCMNData, target, fStaged, fnCopyResult(pCMNData, rc));
    if (result.fOutcome == OUTCOME_ERROR) return result;
    *pSha256 = fnTargetDigestHex(pRecover);
    batch.written.remember(target);
    batch.wrote(pRecover->ulBytesRecovered);
    if (result.fOutcome == OUTCOME_OK) result.fReason = dir.fReason;
    return result;
}

// The name a row's outcome is shown with: its target, or the target directory where no target
// name fitted.
std::string fnShownTarget(PCMNDATA pCMNData) { return pCMNData->pRecoverData->szRecoverFile; }

}  // namespace

ULONG fnMakeDirTree(const char* pszPath) {
    const size_t cch = strlen(pszPath);
    const size_t iRoot = 2;  // the "\" after the drive's colon
    auto prefix = [&](size_t i) { return std::string(pszPath, i); };

    // Back to the deepest directory that exists (or cannot be asked about).
    size_t i = cch;
    while (i > iRoot) {
        --i;
        while (i > iRoot && pszPath[i] != '\\') --i;
        if (i <= iRoot) break;
        HOSTPATHINFO info;
        if (!fnNotFound(HostQueryPathInfo(prefix(i).c_str(), &info))) break;
    }
    // Forward, creating each level.
    ULONG rc = 0;
    while (i < cch) {
        ++i;
        if (i < cch) ++i;
        while (i < cch && pszPath[i] != '\\') ++i;
        rc = HostCreateDir(prefix(i).c_str());
        if (rc != 0) break;
    }
    return rc;
}

VRESULT fnRecoverMult(PCMNDATA pCMNData) {
    PRECOVER_DATA pRecover = pCMNData->pRecoverData;
    PDRIVERECORD pDrive = pCMNData->pDriveRecord;

    std::string targetDir = pRecover->szRecoverFile;
    if (!targetDir.empty() && targetDir.back() == '\\') targetDir.pop_back();
    if (HostTargetOnDrive(targetDir.c_str(), pDrive->szDriveMode)) return RC_OPEN_OUTPUT;

    if (HostOpen(pDrive->szDriveMode, OPEN_IF_EXISTS, OPEN_MODE_DRIVE_READ, &pRecover->hDrive) != 0) {
        pRecover->hDrive = 0;
        return RC_OPEN_DRIVE;
    }
    const FILESYSTEM_OPS* pOps = fnDriveOps(pDrive);
    if (!pOps) return RC_OPEN_DRIVE;
    if (const VRESULT rc = fnLoadBatchAllocation(pCMNData, pOps, true); !rc.ok()) return rc;

    // A stop ends the batch before its next file; rows not reached keep their status. A full
    // target disk ends it too: the rows after it say that they were not attempted.
    BatchState batch(targetDir, pDrive->szDriveMode);
    std::vector<std::pair<PCNRRECORD, std::string>> recovered;
    HostCacheTargetDirectories(TRUE);
    BatchNotices notices(pCMNData, kFormRecoveringFile);
    bool fDiskFull = false;
    for (PCNRRECORD pRow : fnCnrSelectedRecords(pCMNData->hwndCnr)) {
        if (fDiskFull) {
            notices.skip(pRow, REASON_NOT_ATTEMPTED);
            continue;
        }
        if (fnStopRequested(pCMNData)) break;
        notices.begin(pRow);
        if (fnStopRequested(pCMNData)) break;
        pCMNData->pFileRecord = pRow->pFileRecord;
        std::string sha256;
        const RowResult result = fnRecoverOne(pCMNData, batch, &sha256);
        pRow->pszDirName = pRow->pFileRecord->szDirName;  // as its directory was re-created
        notices.finish(pRow, result.fOutcome, fnShownTarget(pCMNData), result.fReason, std::move(sha256));
        if (result.fOutcome == OUTCOME_OK || result.fOutcome == OUTCOME_PARTIAL)
            recovered.emplace_back(pRow, fnShownTarget(pCMNData));
        fDiskFull = result.fReason == REASON_DISK_FULL;
    }
    notices.end();
    HostCacheTargetDirectories(FALSE);

    fnFreeAllocation(pOps, pCMNData);
    HostClose(pRecover->hDrive);
    pRecover->hDrive = 0;
    // The targets were written without waiting for the disk: one flush makes them all durable,
    // and a flush that fails leaves none of them to be trusted. Replaced files waited for their
    // own data before they took their names (fnCloseTarget); the flush covers those names too.
    if (!recovered.empty() && HostFlushFileSystem(targetDir.c_str()) != 0) {
        for (const auto& [pRow, target] : recovered)
            fnCnrSetStatus(pCMNData, pRow, OUTCOME_ERROR, target, REASON_NOT_WRITTEN_OUT);
        return RC_RECOVERY_FAILED;
    }
    return RC_OK;
}
