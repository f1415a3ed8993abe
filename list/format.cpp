/*
 * Turns raw bytes into dump text, up to sixteen bytes a line: fnFormatViewData cuts the input into
 * pieces and has fnFormatLine lay each one out, at fixed columns, straight into the caller's
 * buffer.
 */
#include "list/format.h"

#include <cstring>

namespace {

char fnShownChar(BYTE b) { return (b >= 0x20 && b <= 0x7E) ? (char)b : '.'; }

// One line of up to 16 bytes; the positions of missing bytes stay blank.
void fnFormatLine(const BYTE* pb, ULONG cb, char* pLine) {
    static const char achHex[] = "0123456789abcdef";
    memset(pLine, ' ', VIEW_LINE_SIZE);
    pLine[36] = '|';
    pLine[55] = '|';
    pLine[56] = '\r';
    pLine[57] = '\n';
    for (ULONG k = 0; k < cb; ++k) {
        // Four bytes form a group of eight digits and a blank: for k = 5, 9 * 1 + 2 * 1 puts the
        // digits at columns 11 and 12.
        char* pHex = pLine + 9 * (k / 4) + 2 * (k % 4);
        pHex[0] = achHex[pb[k] >> 4];
        pHex[1] = achHex[pb[k] & 0x0F];
        pLine[38 + k] = fnShownChar(pb[k]);
    }
}

}  // namespace

void fnFormatViewData(const void* pData, void* pOutput, ULONG ulBytes, ULONG* pulOutputSize) {
    const BYTE* pb = static_cast<const BYTE*>(pData);
    char* pOut = static_cast<char*>(pOutput);
    ULONG ulWritten = 0;
    for (ULONG ulDone = 0; ulDone < ulBytes; ulDone += VIEW_BYTES_PER_LINE) {
        ULONG cb = ulBytes - ulDone < VIEW_BYTES_PER_LINE ? ulBytes - ulDone : VIEW_BYTES_PER_LINE;
        fnFormatLine(pb + ulDone, cb, pOut + ulWritten);
        ulWritten += VIEW_LINE_SIZE;
    }
    *pulOutputSize = ulWritten;
}
