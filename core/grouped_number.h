// Numbers with their digits grouped, as every front end shows sizes and byte counts.
#pragma once
#include <cstdint>
#include <string>
#include "formats/types.h"

// Groups the digits of pszText in place, a separator every iGroupSize characters from the right
// ("1234567" becomes "1,234,567"). The buffer must hold the longer text.
void fnAddSeparator(char* pszText, char chSeparator, int32 iGroupSize);
// A number in decimal with "," every three digits ("1,234,567").
std::string fnGroupedNumber(uint64_t n);
