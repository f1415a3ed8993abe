// Reads at a byte position of an open volume or file: the seek and the read the engines make
// for every structure and cluster they look at.
#pragma once
#include <cstdint>
#include "core/host_disk.h"

// Reads up to cb bytes at ullPosition; *pcbRead gets how many came (fewer at the medium's end).
// Returns 0 or the host's code of the seek or the read that failed.
ULONG fnReadAt(HFILE hFile, uint64_t ullPosition, void* pBuffer, ULONG cb, ULONG* pcbRead);
// Reads exactly cb bytes at ullPosition: 0, the host's code, or HERR_READ_FAULT when the read
// came back short.
ULONG fnReadExactlyAt(HFILE hFile, uint64_t ullPosition, void* pBuffer, ULONG cb);
