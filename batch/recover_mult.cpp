#include <cstring>
#include <string>
#include <vector>
#include <unordered_map>
#include <unordered_set>

#include "batch/batch.h"
#include "batch/target_name.h"
#include "engines/engines.h"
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

// The directory below the target that stands for the file's own; empty when it would not fit.
// With long names asked for, the path of long names where it fits; "?" of an erased directory
// without one becomes "x".
std::string fnOriginalDirPath(PCMNDATA pCMNData, const std::string& targetDir) {
    PFILERECORD pFile = pCMNData->pFileRecord;
    if (pCMNData->pRecoverData->fUseLongNames && pFile->pszLongDirName) {
        std::string longDir = pFile->pszLongDirName;
        for (char& c : longDir)
            if (c == '?') c = 'x';
        const std::string path = targetDir + fnSafeHostDirPath(longDir.c_str());
        if (path.size() <= MAX_DIR_PATH && fnComponentsFit(path, MAX_NAME_BYTES)) return path;
    }
    // The list shows the directory as it is re-created.
    for (char* pc = pFile->szDirName; *pc; ++pc)
        if (*pc == '?') *pc = 'x';
    const std::string path = targetDir + fnSafeDirPath(pFile->szDirName);
    return path.size() <= MAX_DIR_PATH ? path : "";
}

// The original directories one batch found or created: each is asked about once per batch, not
// once per file. The files of one directory come one after another, so the last directory a
// file went into is kept with the names it was made from, and the next file of it is given it
// without its path being built again.
class OriginalDirs {
public:
    // The directory a file goes into: its original directory below the target when asked for
    // and present (or created), else the target directory itself. Empty when the path is too
    // long.
    std::string dirFor(PCMNDATA pCMNData, const std::string& targetDir) {
        PRECOVER_DATA pRecover = pCMNData->pRecoverData;
        PFILERECORD pFile = pCMNData->pFileRecord;
        if (!pRecover->fUseOriginalDir || strcmp(pFile->szDirName, "(root)") == 0) return targetDir;
        const char* pszLongDir = pRecover->fUseLongNames && pFile->pszLongDirName ? pFile->pszLongDirName : "";
        if (!lastPath_.empty() && lastDirName_ == pFile->szDirName && lastLongDir_ == pszLongDir) {
            strcpy(pFile->szDirName, lastShownDirName_.c_str());  // as the first file of it was shown
            return lastPath_;
        }
        const std::string dirName = pFile->szDirName;
        const std::string path = fnPresentDir(pCMNData, targetDir);
        lastPath_.clear();
        if (!path.empty() && present_.count(path)) {
            lastDirName_ = dirName, lastLongDir_ = pszLongDir, lastPath_ = path;
            lastShownDirName_ = pFile->szDirName;
        }
        return path;
    }

private:
    std::string fnPresentDir(PCMNDATA pCMNData, const std::string& targetDir) {
        PRECOVER_DATA pRecover = pCMNData->pRecoverData;
        const std::string path = fnOriginalDirPath(pCMNData, targetDir);
        if (path.empty()) return "";
        if (present_.count(path)) return path;
        HOSTPATHINFO info;
        const ULONG rc = HostQueryPathInfo(path.c_str(), &info);
        if (rc == 0 || (fnNotFound(rc) && pRecover->fCreateDir && fnMakeDirTree(path.c_str()) == 0)) {
            present_.insert(path);
            return path;
        }
        // A directory that could not be made: the target cannot be opened, and the row says so.
        if (fnNotFound(rc) && pRecover->fCreateDir) return path;
        return targetDir;
    }

    std::unordered_set<std::string> present_;
    std::string lastDirName_, lastLongDir_, lastPath_;  // lastPath_ empty: none kept
    std::string lastShownDirName_;
};

// The names a target may take, best first, each made safe: with long names asked for the long
// name and the restored short name, then the listed name with "x" for the "?" of FAT.
std::vector<std::string> fnTargetFileNames(PCMNDATA pCMNData) {
    PFILERECORD pFile = pCMNData->pFileRecord;
    std::vector<std::string> names;
    if (pCMNData->pRecoverData->fUseLongNames) {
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

// The full target name of the current file: the first of its names that fits, or empty.
std::string fnTargetName(PCMNDATA pCMNData, BatchState& batch) {
    const std::string dir = batch.dirs.dirFor(pCMNData, batch.targetDir);
    if (dir.empty()) return "";
    for (const std::string& name : fnTargetFileNames(pCMNData)) {
        const std::string target = dir + "\\" + name;
        if (target.size() <= MAX_TARGET_NAME && name.size() <= MAX_NAME_BYTES) return target;
    }
    return "";
}

// Opens the target: a new file, or with replacing allowed an existing one of the batch's kind
// (a regular file with one name) that does not lie on the drive. Returns OUTCOME_NONE with
// hOutputFile open, or the row's outcome.
ROW_OUTCOME fnOpenTarget(PCMNDATA pCMNData, const std::string& target, TargetOnDrive& onDrive) {
    PRECOVER_DATA pRecover = pCMNData->pRecoverData;
    // A name that does not exist lies on its directory's file system.
    if (onDrive(target, false)) return OUTCOME_ERROR;
    ULONG rc = HostOpen(target.c_str(), OPEN_CREATE_NEW, OPEN_MODE_BATCH_TARGET, &pRecover->hOutputFile);
    if (rc == HERR_FILE_EXISTS) {
        if (onDrive(target, true)) rc = HERR_ACCESS_DENIED;
        // A name that leads nowhere (a dangling link) is no file to keep, and none to write.
        else if (!pRecover->fOverwriteFiles) return fnExists(target) ? OUTCOME_DUPLICATE : OUTCOME_ERROR;
        else rc = HostOpen(target.c_str(), OPEN_CREATE_REPLACE, OPEN_MODE_BATCH_TARGET, &pRecover->hOutputFile);
    }
    if (rc != 0) {
        pRecover->hOutputFile = 0;
        return OUTCOME_ERROR;
    }
    return OUTCOME_NONE;
}

// Copies the current file into the open target, dates it and closes it.
int32 fnRecoverToTarget(PCMNDATA pCMNData) {
    PRECOVER_DATA pRecover = pCMNData->pRecoverData;
    const FILESYSTEM_OPS* pOps = fnDriveOps(pCMNData->pDriveRecord);
    int32 rc = pOps->pfnRecover(pCMNData);
    if (rc == RC_OK && pRecover->ulBytesRecovered != 0 && pOps->pfnDateTarget) pOps->pfnDateTarget(pCMNData, pRecover->hOutputFile);
    if (HostClose(pRecover->hOutputFile) != 0 && rc == RC_OK) rc = RC_RECOVERY_FAILED;
    pRecover->hOutputFile = 0;
    return rc;
}

// The current file's target, numbered when this batch already wrote that name; empty when it
// would not fit.
std::string fnBatchTarget(PCMNDATA pCMNData, BatchState& batch) {
    const std::string target = fnTargetName(pCMNData, batch);
    if (target.empty()) return "";
    const std::string unwritten = batch.written.unwritten(target);
    return unwritten.size() <= MAX_TARGET_NAME && fnComponentsFit(unwritten, MAX_NAME_BYTES) ? unwritten : "";
}

// Recovers the current file below the target directory; returns the row's new outcome.
ROW_OUTCOME fnRecoverOne(PCMNDATA pCMNData, BatchState& batch) {
    PRECOVER_DATA pRecover = pCMNData->pRecoverData;
    pRecover->ulBytesRecovered = 0;
    pRecover->ulBytesToRecover = 0;

    const std::string target = fnBatchTarget(pCMNData, batch);
    strcpy(pRecover->szRecoverFile, target.empty() ? batch.targetDir.c_str() : target.c_str());
    if (target.empty()) return OUTCOME_ERROR;
    if (const ROW_OUTCOME fRefused = fnOpenTarget(pCMNData, target, batch.onDrive)) return fRefused;

    const int32 rc = fnRecoverToTarget(pCMNData);
    if (rc != RC_OK || pRecover->ulBytesRecovered == 0) {
        // The target is the batch's own, created or replaced by it; one it could not open was
        // left above.
        HostDelete(target.c_str());
        return OUTCOME_ERROR;
    }
    batch.written.remember(target);
    batch.wrote(pRecover->ulBytesRecovered);
    return pRecover->ulBytesRecovered != pRecover->ulBytesToRecover ? OUTCOME_PARTIAL : OUTCOME_OK;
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

int32 fnRecoverMult(PCMNDATA pCMNData) {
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
    if (const int32 rc = fnLoadBatchAllocation(pCMNData, pOps, true)) return rc;

    // A stop ends the batch before its next file; rows not reached keep their status.
    BatchState batch(targetDir, pDrive->szDriveMode);
    std::vector<std::pair<PCNRRECORD, std::string>> recovered;
    HostCacheTargetDirectories(TRUE);
    BatchNotices notices(pCMNData, "Recovering file ");
    for (PCNRRECORD pRow : fnCnrSelectedRecords(pCMNData->hwndCnr)) {
        if (fnStopRequested(pCMNData)) break;
        notices.begin(pRow);
        if (fnStopRequested(pCMNData)) break;
        pCMNData->pFileRecord = pRow->pFileRecord;
        const ROW_OUTCOME fOutcome = fnRecoverOne(pCMNData, batch);
        notices.finish(pRow, fOutcome, fnShownTarget(pCMNData));
        if (fOutcome == OUTCOME_OK || fOutcome == OUTCOME_PARTIAL) recovered.emplace_back(pRow, fnShownTarget(pCMNData));
    }
    notices.end();
    HostCacheTargetDirectories(FALSE);

    fnFreeAllocation(pOps, pCMNData);
    HostClose(pRecover->hDrive);
    pRecover->hDrive = 0;
    // The targets were written without waiting for the disk: one flush makes them all durable,
    // and a flush that fails leaves none of them to be trusted.
    if (!recovered.empty() && HostFlushFileSystem(targetDir.c_str()) != 0) {
        for (const auto& [pRow, target] : recovered) fnCnrSetStatus(pCMNData, pRow, OUTCOME_ERROR, target);
        return RC_RECOVERY_FAILED;
    }
    return RC_OK;
}
