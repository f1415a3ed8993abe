// The texts of the program's result codes.
#include "core/messages.h"

#include "core/vandrel.h"

#include <cstdio>
#include <cstring>

void fnGetErrorMessage(char* pszOutBuf, ULONG ulMsgID) {
    static const char* const texts[] = {
        "",
        "Error: can't open drive",
        "Error: can't open output file",
        "Error: file too large to recover",
        "Error occurred during recovery",
        "Error: no diskette in drive",
        "Search text not found",
        "Error: can't lock drive",
    };
    if (ulMsgID < sizeof texts / sizeof texts[0]) strcpy(pszOutBuf, texts[ulMsgID]);
    else sprintf(pszOutBuf, "Error: message %d not found", (int)ulMsgID);
}

BOOL fnIsWriteErrorResult(int32 fWorkAction, int32 iResult) {
    const bool fResultCode = iResult == RC_OK || iResult == RC_OPEN_DRIVE || iResult == RC_TOO_LARGE ||
                             iResult == RC_RECOVERY_FAILED;
    return fWorkAction == WORK_CLEAR && !fResultCode && iResult != CLEAR_REFUSED_FAT_COPIES_DIFFER;
}

void fnGetResultMessage(char* pszOutBuf, int32 fWorkAction, int32 iResult) {
    if (fWorkAction == WORK_CLEAR && iResult == CLEAR_REFUSED_FAT_COPIES_DIFFER)
        strcpy(pszOutBuf, "Not cleared: the FAT copies differ and the volume does not say which is in use");
    else if (fnIsWriteErrorResult(fWorkAction, iResult)) sprintf(pszOutBuf, "Error %d occurred writing data to disk.", (int)iResult);
    else fnGetErrorMessage(pszOutBuf, (ULONG)iResult);
}

void fnGetHostErrorText(char* pszOutBuf, ULONG ulHostError) {
    switch (ulHostError) {
    case HERR_FILE_NOT_FOUND: case HERR_PATH_NOT_FOUND: strcpy(pszOutBuf, "not found"); break;
    case HERR_ACCESS_DENIED: strcpy(pszOutBuf, "access denied"); break;
    case HERR_NOT_ENOUGH_MEMORY: strcpy(pszOutBuf, "not enough memory"); break;
    case HERR_WRITE_PROTECT: strcpy(pszOutBuf, "write-protected"); break;
    case HERR_NOT_READY: strcpy(pszOutBuf, "not ready"); break;
    case HERR_SEEK: strcpy(pszOutBuf, "a position outside the medium"); break;
    case HERR_WRITE_FAULT: strcpy(pszOutBuf, "write fault"); break;
    case HERR_READ_FAULT: strcpy(pszOutBuf, "read fault"); break;
    case HERR_SHARING_VIOLATION: strcpy(pszOutBuf, "in use"); break;
    case HERR_LOCK_VIOLATION: strcpy(pszOutBuf, "locked"); break;
    case HERR_INVALID_PARAMETER: strcpy(pszOutBuf, "a request the device refuses"); break;
    default: sprintf(pszOutBuf, "host error %u", (unsigned)ulHostError); break;
    }
}

void fnGetRowConditionText(char* pszOutBuf, const FILERECORD* pFile) {
    fnGetConditionText(pszOutBuf, pFile->fCondition, pFile->bInUsePercent);
    if (pFile->fStartUncertain) strcat(pszOutBuf, ", start?");
}

void fnGetConditionText(char* pszOutBuf, BYTE fCondition, BYTE bInUsePercent) {
    static const char* const texts[] = {"unknown", "intact", "fragmented?", "overwritten", "partial", "cleared"};
    const char* pszText = fCondition < sizeof texts / sizeof texts[0] ? texts[fCondition] : "unknown";
    if (fCondition == CONDITION_OVERWRITTEN && bInUsePercent) sprintf(pszOutBuf, "%s %u%%", pszText, bInUsePercent);
    else strcpy(pszOutBuf, pszText);
}
