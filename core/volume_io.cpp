/*
 * Seeks and reads as one step, and writes recovered data while keeping its SHA-256 in step, so
 * fnStartTargetDigest must come before a target's first write.
 */
#include "core/volume_io.h"

ULONG fnReadAt(HFILE hFile, uint64_t ullPosition, void* pBuffer, ULONG cb, ULONG* pcbRead) {
    *pcbRead = 0;
    if (ULONG rc = HostSeek(hFile, ullPosition)) return rc;
    return HostRead(hFile, pBuffer, cb, pcbRead);
}

ULONG fnReadExactlyAt(HFILE hFile, uint64_t ullPosition, void* pBuffer, ULONG cb) {
    ULONG cbRead = 0;
    if (ULONG rc = fnReadAt(hFile, ullPosition, pBuffer, cb, &cbRead)) return rc;
    return cbRead == cb ? 0 : (ULONG)HERR_READ_FAULT;
}

void fnStartTargetDigest(PRECOVER_DATA pRecoverData) { fnSha256Init(&pRecoverData->TargetDigest); }

ULONG fnWriteRecovered(PRECOVER_DATA pRecoverData, const void* pBuffer, ULONG cb, ULONG* pcbWritten) {
    *pcbWritten = 0;
    const ULONG rc = HostWrite(pRecoverData->hOutputFile, pBuffer, cb, pcbWritten);
    // Takes the count written, not cb, so a short or failed write adds only what went out.
    fnSha256Update(&pRecoverData->TargetDigest, pBuffer, *pcbWritten);
    return rc;
}

std::string fnTargetDigestHex(const RECOVER_DATA* pRecoverData) {
    // The 32-bit count of a target of 4 GiB or more stands at its largest, or one below it.
    const uint64_t cbCounted = pRecoverData->ulBytesRecovered, cbTaken = pRecoverData->TargetDigest.cbTotal;
    // A count of 4,294,967,295 with 5,000,000,000 bytes taken passes; a count of 1,000 with 900
    // taken gives an empty text.
    const bool fBeyond32Bits = cbCounted >= UINT32_MAX - 1 && cbTaken >= cbCounted;
    if (cbTaken != cbCounted && !fBeyond32Bits) return "";
    return fnSha256Hex(&pRecoverData->TargetDigest);
}
