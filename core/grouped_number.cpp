/*
 * Writes numbers with their digits in groups counted from the right. The number function prints
 * plain decimal into a stack buffer, which the separator function then widens in place.
 */
#include "core/grouped_number.h"

#include <cstdio>
#include <cstring>
#include <vector>

void fnAddSeparator(char* pszText, char chSeparator, int32 iGroupSize) {
    if (iGroupSize <= 0) return;
    const size_t cchText = strlen(pszText);
    const size_t cchGroup = (size_t)iGroupSize;
    size_t cSeparators = cchText / cchGroup;
    // A length that divides evenly needs one separator fewer, or the text would begin with one:
    // six digits in threes give 6 / 3 = 2, less 1, "123,456".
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
