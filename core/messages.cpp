// The texts of the program's results.
#include "core/messages.h"

#include "core/shown_text.h"
#include "core/vandrel.h"

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>

// Looks the code up by position, so the order of the table is part of the result codes' meaning: 6
// gives "Search text not found", and 0 an empty text.
void fnGetErrorMessage(char* pszOutBuf, ULONG ulMsgID) {
    static const char* const texts[] = {
        "",
        VANDREL_TEXT("core", "Error: can't open drive"),
        VANDREL_TEXT("core", "Error: can't open output file"),
        VANDREL_TEXT("core", "Error: file too large to recover"),
        VANDREL_TEXT("core", "Error occurred during recovery"),
        VANDREL_TEXT("core", "Error: no diskette in drive"),
        VANDREL_TEXT("core", "Search text not found"),
        VANDREL_TEXT("core", "Error: can't lock drive"),
        VANDREL_TEXT("core", "Error: the target file already exists"),
        VANDREL_TEXT("core", "Error: overwritten: a live file holds its first cluster"),
    };
    // The unsigned comparison also keeps negative codes out of the table: -1 arrives as
    // 0xFFFFFFFF, fails the test and is shown as "-1" through the cast to int.
    if (ulMsgID < sizeof texts / sizeof texts[0]) strcpy(pszOutBuf, texts[ulMsgID]);
    else strcpy(pszOutBuf, fnFillForm(kFormNoMessage, {std::to_string((int)ulMsgID)}).c_str());
}

// The kind decides how the number is read, so equal codes of different kinds give different texts:
// only CODE uses the table of fnGetErrorMessage, READ, CLEAR and TARGET put the number into a
// form, and MEMORY ignores it. No buffer size is passed, so the caller's buffer must hold the
// longest text, number included.
void fnGetResultMessage(char* pszOutBuf, VRESULT result) {
    const int iCode = (int)result.code;
    switch (result.kind) {
    case RESULTKIND::CODE: fnGetErrorMessage(pszOutBuf, (ULONG)result.code); break;
    case RESULTKIND::READ: strcpy(pszOutBuf, fnFillForm(kFormReadError, {std::to_string(iCode)}).c_str()); break;
    case RESULTKIND::CLEAR:
    case RESULTKIND::TARGET: strcpy(pszOutBuf, fnFillForm(kFormWriteError, {std::to_string(iCode)}).c_str()); break;
    case RESULTKIND::MEMORY: strcpy(pszOutBuf, VANDREL_TEXT("core", "Error: not enough memory")); break;
    case RESULTKIND::REFUSAL:
        if (result.code == CLEAR_REFUSED_FAT_COPIES_DIFFER)
            strcpy(pszOutBuf, VANDREL_TEXT("core", "Not cleared: the FAT copies differ and the volume does not say which is in use"));
        else if (result.code == CLEAR_REFUSED_START_OUTSIDE)
            strcpy(pszOutBuf, VANDREL_TEXT("core", "Not cleared: the file's first cluster lies outside the volume"));
        else if (result.code == REFUSED_NOT_AVAILABLE_ON_EXFAT)
            strcpy(pszOutBuf, VANDREL_TEXT("core", "Not cleared: clearing is not available on exFAT volumes yet"));
        else if (result.code == REFUSED_UNKNOWN_REQUEST) strcpy(pszOutBuf, VANDREL_TEXT("core", "Error: unknown request"));
        else strcpy(pszOutBuf, fnFillForm(kFormNoMessage, {std::to_string(iCode)}).c_str());
        break;
    // A kind without a case of its own still leaves a text with its number, so the buffer is
    // filled on every path.
    default: strcpy(pszOutBuf, fnFillForm(kFormNoMessage, {std::to_string(iCode)}).c_str()); break;
    }
}

// Prints the message, the kind and the raw code, for example "Search text not found" (code 6).
std::ostream& operator<<(std::ostream& os, const VRESULT& r) {
    static const char* const kinds[] = {"code", "read", "clear", "target", "memory", "refusal"};
    // The kind's numeric value is the index, so the names must stand in the order of RESULTKIND; a
    // value past the end prints as "kind?".
    const size_t i = (size_t)r.kind;
    char text[100];
    fnGetResultMessage(text, r);
    return os << '"' << text << "\" (" << (i < sizeof kinds / sizeof kinds[0] ? kinds[i] : "kind?") << ' ' << r.code << ')';
}

// Gives a short phrase without a prefix. Codes not listed, even named ones such as HERR_DISK_FULL,
// show their number: "host error 112".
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

// Starts from the plain condition text and wraps it once for each flag that is set, so several
// remarks can nest, the missing file entry outermost. The buffer needs room for all of them
// together.
void fnGetRowConditionText(char* pszOutBuf, const FILERECORD* pFile) {
    fnGetConditionText(pszOutBuf, pFile->fCondition, pFile->bInUsePercent);
    // The buffer is both source and target: the form is filled completely from its old text before
    // strcpy overwrites it.
    if (pFile->fStartUncertain) strcpy(pszOutBuf, fnFillForm(kFormStartUncertain, {pszOutBuf}).c_str());
    if (pFile->fThorough & THOROUGH_CHECK_FAILS) strcpy(pszOutBuf, fnFillForm(kFormChecksumFails, {pszOutBuf}).c_str());
    if (pFile->fThorough & THOROUGH_NO_FILE_ENTRY) strcpy(pszOutBuf, fnFillForm(kFormNoFileEntry, {pszOutBuf}).c_str());
}

void fnGetConditionText(char* pszOutBuf, BYTE fCondition, BYTE bInUsePercent) {
    static const char* const texts[] = {VANDREL_TEXT("core", "unknown"),     VANDREL_TEXT("core", "intact"),
                                        VANDREL_TEXT("core", "fragmented?"), VANDREL_TEXT("core", "overwritten"),
                                        VANDREL_TEXT("core", "partial"),     VANDREL_TEXT("core", "cleared")};
    // A condition byte beyond the table, 6 or more, reads as "unknown" instead of indexing past
    // its end.
    const char* pszText = fCondition < sizeof texts / sizeof texts[0] ? texts[fCondition] : "unknown";
    // The percentage counts only for an overwritten file and only when it isn't 0: 40 is put into
    // the form, while 0 leaves the plain word.
    if (fCondition == CONDITION_OVERWRITTEN && bInUsePercent)
        strcpy(pszOutBuf, fnFillForm(kFormOverwritten, {std::to_string(bInUsePercent)}).c_str());
    else strcpy(pszOutBuf, pszText);
}
