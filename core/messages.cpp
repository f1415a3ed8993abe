// The texts of the program's result codes.
#include "core/messages.h"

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
