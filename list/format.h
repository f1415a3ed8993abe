// The hex-and-characters dump shared by the windows that show data.
#pragma once
#include <cstdint>
#include <string>
#include "core/grouped_number.h"
#include "formats/types.h"

// Width of one dump line: 16 bytes as hex and as characters, two bars, CR LF.
enum : ULONG { VIEW_LINE_SIZE = 58, VIEW_BYTES_PER_LINE = 16 };

// Bytes needed for the dump of ulBytes bytes: one 58-byte line per 16 bytes or part of them.
inline ULONG fnViewDataSize(ULONG ulBytes) {
    return (ulBytes + VIEW_BYTES_PER_LINE - 1) / VIEW_BYTES_PER_LINE * VIEW_LINE_SIZE;
}

// Writes the dump of ulBytes bytes of pData to pOutput (fnViewDataSize(ulBytes) bytes, no
// terminating zero) and stores its length in *pulOutputSize.
void fnFormatViewData(const void* pData, void* pOutput, ULONG ulBytes, ULONG* pulOutputSize);
