#include "list/format.h"

#include <cstdio>
#include <cstring>
#include <vector>

void fnAddSeparator(char* pszText, char chSeparator, int32 iGroupSize) {
    if (iGroupSize <= 0) return;
    const size_t cchText = strlen(pszText);
    const size_t cchGroup = (size_t)iGroupSize;
    size_t cSeparators = cchText / cchGroup;
    if (cSeparators && cchText % cchGroup == 0) --cSeparators;
    if (cSeparators == 0) return;

    // Built from the right end, one group at a time.
    std::vector<char> result(cchText + cSeparators + 1);
    size_t iOut = result.size() - 1;
    result[iOut] = 0;
    size_t iIn = cchText;
    while (iIn > 0) {
        for (size_t k = 0; k < cchGroup && iIn > 0; ++k) result[--iOut] = pszText[--iIn];
        if (iIn > 0) result[--iOut] = chSeparator;
    }
    memcpy(pszText, result.data(), result.size());
}

std::string fnGroupedNumber(uint64_t n) {
    char szText[28];  // 20 digits and 6 separators at most
    snprintf(szText, sizeof szText, "%llu", (unsigned long long)n);
    fnAddSeparator(szText, ',', 3);
    return szText;
}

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
