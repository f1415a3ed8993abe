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

void fnGetResultMessage(char* pszOutBuf, int32 fWorkAction, int32 iResult) {
    const bool fClear = fWorkAction == WORK_CLEAR;
    const bool fResultCode = iResult == RC_OK || iResult == RC_OPEN_DRIVE || iResult == RC_TOO_LARGE ||
                             iResult == RC_RECOVERY_FAILED;
    if (fClear && iResult == CLEAR_REFUSED_FAT_COPIES_DIFFER)
        strcpy(pszOutBuf, "Not cleared: the FAT copies differ and the volume does not say which is in use");
    else if (fClear && iResult == CLEAR_REFUSED_NOT_AVAILABLE)
        strcpy(pszOutBuf, "Not cleared: clearing is not available on exFAT volumes yet");
    else if (fClear && !fResultCode) sprintf(pszOutBuf, "Error %d occurred writing data to disk.", (int)iResult);
    else fnGetErrorMessage(pszOutBuf, (ULONG)iResult);
}

void fnGetConditionText(char* pszOutBuf, BYTE fCondition, BYTE bInUsePercent) {
    static const char* const texts[] = {"unknown", "intact", "fragmented?", "overwritten", "partial"};
    const char* pszText = fCondition < sizeof texts / sizeof texts[0] ? texts[fCondition] : "unknown";
    if (fCondition == CONDITION_OVERWRITTEN && bInUsePercent) sprintf(pszOutBuf, "%s %u%%", pszText, bInUsePercent);
    else strcpy(pszOutBuf, pszText);
}
