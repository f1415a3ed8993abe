// The common records: created at start-up, released at the end, and the erased-file list.
#include "core/records.h"

#include <cstdlib>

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
    ++pCMNData->ulNumFiles;
}
