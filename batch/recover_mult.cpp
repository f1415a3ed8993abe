#include <cstring>
#include <string>
#include <vector>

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
        if (path.size() <= MAX_DIR_PATH) return path;
    }
    // The list shows the directory as it is re-created.
    for (char* pc = pFile->szDirName; *pc; ++pc)
        if (*pc == '?') *pc = 'x';
    const std::string path = targetDir + fnSafeDirPath(pFile->szDirName);
    return path.size() <= MAX_DIR_PATH ? path : "";
}

// The directory a file goes into: its original directory below the target when asked for and
// present (or created), else the target directory itself. Empty when the path is too long.
std::string fnTargetDir(PCMNDATA pCMNData, const std::string& targetDir) {
    PRECOVER_DATA pRecover = pCMNData->pRecoverData;
    PFILERECORD pFile = pCMNData->pFileRecord;
    if (!pRecover->fUseOriginalDir || strcmp(pFile->szDirName, "(root)") == 0) return targetDir;

    const std::string path = fnOriginalDirPath(pCMNData, targetDir);
    if (path.empty()) return "";

    HOSTPATHINFO info;
    const ULONG rc = HostQueryPathInfo(path.c_str(), &info);
    if (rc == 0) return path;
    if (fnNotFound(rc) && pRecover->fCreateDir) {
        fnMakeDirTree(path.c_str());  // a failure shows when the target cannot be opened
        return path;
    }
    return targetDir;
}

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

// The full target name of the current file: the first of its names that fits, or empty.
std::string fnTargetName(PCMNDATA pCMNData, const std::string& targetDir) {
    const std::string dir = fnTargetDir(pCMNData, targetDir);
    if (dir.empty()) return "";
    for (const std::string& name : fnTargetFileNames(pCMNData)) {
        const std::string target = dir + "\\" + name;
        if (target.size() <= MAX_TARGET_NAME) return target;
    }
    return "";
}

int32 fnRecoverToTarget(PCMNDATA pCMNData, const char* pszTarget, bool* pfOpened) {
    PRECOVER_DATA pRecover = pCMNData->pRecoverData;
    if (HostOpen(pszTarget, OPEN_CREATE_REPLACE, OPEN_MODE_TARGET, &pRecover->hOutputFile) != 0) {
        pRecover->hOutputFile = 0;
        return RC_OPEN_OUTPUT;
    }
    *pfOpened = true;
    const int32 rc = fnDriveOps(pCMNData->pDriveRecord)->pfnRecover(pCMNData);
    HostClose(pRecover->hOutputFile);
    pRecover->hOutputFile = 0;
    return rc;
}

// Recovers the current file below the target directory; returns the row's new outcome.
ROW_OUTCOME fnRecoverOne(PCMNDATA pCMNData, const std::string& targetDir) {
    PRECOVER_DATA pRecover = pCMNData->pRecoverData;
    pRecover->ulBytesRecovered = 0;
    pRecover->ulBytesToRecover = 0;

    const std::string target = fnTargetName(pCMNData, targetDir);
    strcpy(pRecover->szRecoverFile, target.empty() ? targetDir.c_str() : target.c_str());
    fnShowFileStatus(pCMNData, "Recovering file ");
    // Writing onto the scanned device would overwrite the very data being recovered.
    if (target.empty() || HostTargetOnDrive(target.c_str(), pCMNData->pDriveRecord->szDriveMode))
        return OUTCOME_ERROR;
    if (!pRecover->fOverwriteFiles && fnExists(target)) return OUTCOME_DUPLICATE;

    bool fOpened = false;
    const int32 rc = fnRecoverToTarget(pCMNData, target.c_str(), &fOpened);
    if (rc != RC_OK || pRecover->ulBytesRecovered == 0) {
        // Only a target this batch created or replaced is removed; a file it could not open
        // is not its own to delete.
        if (fOpened) HostDelete(target.c_str());
        return OUTCOME_ERROR;
    }
    const FILESYSTEM_OPS* pOps = fnDriveOps(pCMNData->pDriveRecord);
    if (pOps->pfnDateTarget) pOps->pfnDateTarget(pCMNData, target.c_str());
    return pRecover->ulBytesRecovered != pRecover->ulBytesToRecover ? OUTCOME_PARTIAL : OUTCOME_OK;
}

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
    ULONG cDone = 0, ulShown = PROGRESS_NONE_SHOWN;
    for (PCNRRECORD pRow = fnCnrFirstSelected(pCMNData->hwndCnr); pRow && !fnStopRequested(pCMNData);) {
        pCMNData->pFileRecord = pRow->pFileRecord;
        fnCnrSetStatus(pCMNData, pRow, fnRecoverOne(pCMNData, targetDir));
        pRow = fnCnrNextSelected(pCMNData->hwndCnr, pRow);
        fnPostFileProgress(pCMNData, ++cDone, &ulShown);
    }

    fnFreeAllocation(pOps, pCMNData);
    HostClose(pRecover->hDrive);
    pRecover->hDrive = 0;
    return RC_OK;
}
