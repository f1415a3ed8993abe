// The common records: created at start-up, released at the end, and the erased-file list.
#include "core/records.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <unordered_set>

// The list's memory: records and texts laid one after another in large blocks, freed together
// with the list. A million rows are a few hundred blocks instead of a million allocations, and
// a directory's path is kept once for all its rows.
struct LISTBLOCKS {
    void* pBlocks = nullptr;  // the chain, through each block's first word
    char* pFree = nullptr;    // the room left in the newest block
    size_t cbFree = 0;
    std::unordered_set<std::string_view> shared;  // the texts of fnSharedListText
    const char* pszLastShared = nullptr;          // rows of one directory come one after another
};

namespace {

// Large enough that the allocator maps each block on its own and gives it back whole.
const size_t LIST_BLOCK_BYTES = 1u << 20;

LISTBLOCKS* fnListBlocks(PCMNDATA p) {
    if (!p->pListBlocks) p->pListBlocks = new (std::nothrow) LISTBLOCKS;
    return p->pListBlocks;
}

// cb bytes in the list's blocks, zero-filled and aligned for a record; null when memory runs out.
void* fnListAlloc(PCMNDATA p, size_t cb) {
    LISTBLOCKS* b = fnListBlocks(p);
    if (!b) return nullptr;
    cb = (cb + 7) & ~(size_t)7;
    if (cb > b->cbFree) {
        const size_t cbBlock = std::max(LIST_BLOCK_BYTES, cb + 8);
        void** pBlock = static_cast<void**>(std::malloc(cbBlock));
        if (!pBlock) return nullptr;
        *pBlock = b->pBlocks;
        b->pBlocks = pBlock;
        b->pFree = reinterpret_cast<char*>(pBlock) + 8;
        b->cbFree = cbBlock - 8;
    }
    void* pv = b->pFree;
    b->pFree += cb;
    b->cbFree -= cb;
    return std::memset(pv, 0, cb);
}

const char* fnListText(PCMNDATA p, const char* psz, size_t cch) {
    char* pCopy = static_cast<char*>(fnListAlloc(p, cch + 1));
    if (!pCopy) return nullptr;
    std::memcpy(pCopy, psz, cch);
    return pCopy;
}

void fnFreeListBlocks(PCMNDATA p) {
    LISTBLOCKS* b = p->pListBlocks;
    if (!b) return;
    while (b->pBlocks) {
        void** pBlock = static_cast<void**>(b->pBlocks);
        b->pBlocks = *pBlock;
        std::free(pBlock);
    }
    delete b;
    p->pListBlocks = nullptr;
}

// Copies at most cbField - 1 bytes of the text and its end into a field.
void fnCopyField(char* pField, size_t cbField, const char* psz) {
    if (!psz) return;
    const size_t cch = strnlen(psz, cbField - 1);
    std::memcpy(pField, psz, cch);
    pField[cch] = 0;
}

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
        if (!f->fInBlocks) free(f);
        f = next;
    }
    fnFreeListBlocks(p);
    p->pFileRecordAnchor = p->pFileRecordLast = nullptr;
    p->ulNumFiles = 0;
}

const char* fnSharedListText(PCMNDATA p, const char* pszText) {
    LISTBLOCKS* b = fnListBlocks(p);
    if (!b) return nullptr;
    if (b->pszLastShared && std::strcmp(b->pszLastShared, pszText) == 0) return b->pszLastShared;
    try {
        auto it = b->shared.find(std::string_view(pszText));
        if (it == b->shared.end()) {
            const size_t cch = std::strlen(pszText);
            const char* pCopy = fnListText(p, pszText, cch);
            if (!pCopy) return nullptr;
            it = b->shared.insert(std::string_view(pCopy, cch)).first;
        }
        b->pszLastShared = it->data();
        return b->pszLastShared;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

PFILERECORD fnMakeFileRow(PCMNDATA p, const FILEROW& row, ULONG cRows) {
    char szDir[FILE_DIR_NAME_BYTES];
    fnCopyField(szDir, sizeof szDir, row.pszDirName ? row.pszDirName : "");
    PFILERECORD f = nullptr;
    const char* pszDir = nullptr;
    if (fnKeepScanReserve(p, cRows) && (!row.pszDirName || (pszDir = fnSharedListText(p, szDir)) != nullptr))
        f = static_cast<PFILERECORD>(fnListAlloc(p, offsetof(FILERECORD, FCB) + row.cbFCB));
    if (f && row.pszLongName && !(f->pszLongName = fnListText(p, row.pszLongName, std::strlen(row.pszLongName))))
        f = nullptr;
    if (f && row.pszLongDirName && !(f->pszLongDirName = fnSharedListText(p, row.pszLongDirName))) f = nullptr;
    if (!f) {
        fnScanOutOfMemory(p);
        return nullptr;
    }
    f->fInBlocks = 1;
    f->szDirName = pszDir;
    fnCopyField(f->szFileName, sizeof f->szFileName, row.pszFileName);
    fnCopyField(f->szRestoredName, sizeof f->szRestoredName, row.pszRestoredName);
    f->ulFileSize = row.ulFileSize;
    f->fHasEAs = row.fHasEAs;
    f->lsnFNode = row.lsnFNode;
    if (row.cbFCB) std::memcpy(&f->FCB, row.pFCB, row.cbFCB);
    return f;
}

PFILERECORD fnAddFileRow(PCMNDATA p, const FILEROW& row) {
    PFILERECORD f = fnMakeFileRow(p, row, p->ulNumFiles + 1);
    if (f) fnAppendFileRecord(p, f);
    return f;
}

void fnReleaseCommonData(PCMNDATA p) {
    if (!p) return;
    fnReleaseScanReserve(p);
    fnFreeListBlocks(p);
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
