// Reads at a byte position of an open volume or file: the seek and the read the engines make
// for every structure and cluster they look at; and the writes of recovered data to a target.
#pragma once
#include <cstdint>
#include "core/host_disk.h"
#include "core/vandrel.h"

// Reads up to cb bytes at ullPosition; *pcbRead gets how many came (fewer at the medium's end).
// Returns 0 or the host's code of the seek or the read that failed.
ULONG fnReadAt(HFILE hFile, uint64_t ullPosition, void* pBuffer, ULONG cb, ULONG* pcbRead);
// Reads exactly cb bytes at ullPosition: 0, the host's code, or HERR_READ_FAULT when the read
// came back short.
ULONG fnReadExactlyAt(HFILE hFile, uint64_t ullPosition, void* pBuffer, ULONG cb);

// Starts the digest of a target that was just opened into hOutputFile.
void fnStartTargetDigest(PRECOVER_DATA pRecoverData);
// Writes recovered bytes to hOutputFile at its position and adds those that were written to its
// digest (TargetDigest). Returns HostWrite's code; *pcbWritten gets the bytes written.
ULONG fnWriteRecovered(PRECOVER_DATA pRecoverData, const void* pBuffer, ULONG cb, ULONG* pcbWritten);
// The digest of the target in hexadecimal, when it covers every byte the recovery counts as
// written (ulBytesRecovered); empty when it does not, for a writer that went round it.
std::string fnTargetDigestHex(const RECOVER_DATA* pRecoverData);
