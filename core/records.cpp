// The common records: created at start-up, released at the end, and the erased-file list.
#include "core/records.h"

#include <cstdlib>

namespace {

// A block of the reserve is larger than any block the allocator keeps in its own heap, so that
// it is mapped on its own and a freed block goes back to the system whole, for allocations of
// any size.
const size_t SCAN_RESERVE_BLOCK_BYTES = 32u << 20;
// What one record takes after its scan: its row, the list's order and index, the output
// (measured at about 256 bytes where the list is sorted; the rest is margin).
const uint64_t SCAN_RESERVE_BYTES_PER_RECORD = 384;

}  // namespace

PCMNDATA fnCreateCommonData(int argc, const char* const* argv) {
    void* mem = calloc(1, sizeof(CMNDATA));
    if (!mem) return nullptr;
    auto* p = static_cast<PCMNDATA>(mem);  // zero-filled: every field starts at 0
    p->cbData = sizeof(CMNDATA);
    p->fTerminate.store(0);
    p->fNoAboutDlg = 0;
    p->fNoSavedPos = 0;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (a[0] == '-' && a[1] == 'n') p->fNoAboutDlg = 1;
        if (a[0] == '-' && a[1] == 'r') p->fNoSavedPos = 1;
    }
    p->pRecoverData = static_cast<PRECOVER_DATA>(calloc(1, sizeof(RECOVER_DATA)));
    if (p->pRecoverData) p->pRecoverData->pViewBuffer = static_cast<BYTE*>(calloc(1, VIEW_BUFFER_SIZE));
    p->pPromptData = static_cast<PPROMPT_DATA>(calloc(1, sizeof(PROMPT_DATA)));
    if (p->pRecoverData) p->pRecoverData->pViewDataHexFormat = static_cast<BYTE*>(calloc(1, VIEW_HEX_BUFFER_SIZE));
    bool ok = p->pRecoverData && p->pRecoverData->pViewBuffer && p->pPromptData &&
              p->pRecoverData->pViewDataHexFormat && HostCreateEvent(&p->hevWork) == 0;
    if (!ok) {
        fnReleaseCommonData(p);
        return nullptr;
    }
    return p;
}

void fnFreeFileList(PCMNDATA p) {
    PFILERECORD f = p->pFileRecordAnchor;
    while (f) {
        PFILERECORD next = f->pNext;
        free(f);
        f = next;
    }
    p->pFileRecordAnchor = p->pFileRecordLast = nullptr;
    p->ulNumFiles = 0;
}

void fnReleaseCommonData(PCMNDATA p) {
    if (!p) return;
    fnReleaseScanReserve(p);
    if (p->pRecoverData) {
        free(p->pRecoverData->pViewBuffer);
        free(p->pRecoverData->pViewDataHexFormat);
    }
    free(p->pRecoverData);
    free(p->pPromptData);
    // The drive list lives as long as the process; it goes with the records it belongs to.
    PDRIVERECORD d = p->pDriveRecordAnchor;
    while (d) {
        PDRIVERECORD next = d->pNext;
        free(d);
        d = next;
    }
    free(p);
}

void fnAppendRecord(PFILERECORD* ppFirst, PFILERECORD* ppLast, PFILERECORD pFile) {
    pFile->pNext = nullptr;
    if (*ppFirst && *ppLast) (*ppLast)->pNext = pFile;
    else *ppFirst = pFile;
    *ppLast = pFile;
}

void fnAppendFileRecord(PCMNDATA pCMNData, PFILERECORD pFile) {
    fnAppendRecord(&pCMNData->pFileRecordAnchor, &pCMNData->pFileRecordLast, pFile);
    pFile->ulIndex = ++pCMNData->ulNumFiles;
}

BOOL fnKeepScanReserve(PCMNDATA p, ULONG cRecords) {
    const uint64_t cBlocks = 1 + (uint64_t)cRecords * SCAN_RESERVE_BYTES_PER_RECORD / SCAN_RESERVE_BLOCK_BYTES;
    while (p->cScanReserveBlocks < cBlocks) {
        // The blocks are chained through their first word; the rest of them is never touched.
        void** pBlock = static_cast<void**>(malloc(SCAN_RESERVE_BLOCK_BYTES));
        if (!pBlock) return FALSE;
        *pBlock = p->pScanReserve;
        p->pScanReserve = pBlock;
        ++p->cScanReserveBlocks;
    }
    return TRUE;
}

void fnReleaseScanReserve(PCMNDATA p) {
    while (p->pScanReserve) {
        void** pBlock = static_cast<void**>(p->pScanReserve);
        p->pScanReserve = *pBlock;
        free(pBlock);
    }
    p->cScanReserveBlocks = 0;
}

void fnScanOutOfMemory(PCMNDATA p) {
    fnReleaseScanReserve(p);
    p->fNoMemory = 1;
    p->fTerminate.fetch_or(TERM_STOP);
}
