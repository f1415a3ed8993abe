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
