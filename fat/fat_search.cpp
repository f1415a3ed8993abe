// The free-space text search: every free cluster in ascending order, each searched by itself
// with Boyer-Moore-Horspool, until the first one that holds the text.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include "fat/fat_engine.h"

void fnBuildCharJump(const char* pszPattern, USHORT cbPattern, BYTE* pchCharJump) {
    std::memset(pchCharJump, (BYTE)cbPattern, 256);
    for (USHORT j = 0; j + 1 < cbPattern; ++j) pchCharJump[(BYTE)pszPattern[j]] = (BYTE)(cbPattern - 1 - j);
}

BOOL fnBM_Search(const char* pszPattern, USHORT cbPattern, const char* pText, ULONG cbText,
                 const char** ppHit, const BYTE* pchCharJump) {
    const BYTE* p = (const BYTE*)pszPattern;
    const BYTE* t = (const BYTE*)pText;
    const ULONG m = cbPattern;
    if (m == 0) return FALSE;
    if (m == 1) {
        const void* pFound = std::memchr(t, p[0], cbText);
        if (pFound) *ppHit = (const char*)pFound;
        return pFound != nullptr;
    }
    const BYTE bLast = p[m - 1];
    const ULONG ulPartialShift = pchCharJump[bLast];
    for (ULONG k = m - 1; k < cbText;) {
        if (t[k] != bLast) {
            k += pchCharJump[t[k]];
            continue;
        }
        ULONG j = 1;
        while (j < m && p[m - 1 - j] == t[k - j]) ++j;
        if (j == m) {
            *ppHit = pText + (k - m + 1);
            return TRUE;
        }
        k += ulPartialShift;
    }
    return FALSE;
}

namespace {

// Searches the free clusters from i on; returns the hit cluster and the match's offset, or 0.
ULONG fnSearchFreeClusters(PCMNDATA pCMNData, HWND hwndDlg, ULONG i, char* pWork, const BYTE* pchCharJump,
                           ULONG* pulHitOffset) {
    PRECOVER_DATA pRecoverData = pCMNData->pRecoverData;
    PPROMPT_DATA pPromptData = pCMNData->pPromptData;
    const FATINFO* pFATInfo = &pRecoverData->FATInfo;
    const ULONG B = fnFATBytesPerCluster(pRecoverData->FATBoot.BPB);
    const ULONG ulNumFATEntries = pFATInfo->fType == FAT_12BIT   ? pFATInfo->ulBytes * 2 / 3
                                  : pFATInfo->fType == FAT_32BIT ? pFATInfo->ulBytes / 4
                                                                 : pFATInfo->ulBytes / 2;
    const USHORT cbPattern = std::min<USHORT>(pPromptData->cbSearchPattern, SEARCH_PATTERN_MAX);
    ULONG ulShown = PROGRESS_NONE_SHOWN;
    for (; i < pFATInfo->ulNumDataClusters && !fnStopRequested(pCMNData); ++i) {
        ULONG cbRead = 0;
        if (fnGetFATEntry(pFATInfo, i) == 0 &&
            fnReadAt(pRecoverData->hDrive, fnFATClusterPos(pPromptData->ulFATDataStart, B, i), pWork,
                     pPromptData->ulBufferSize, &cbRead) == 0) {
            // A short read at the volume's end leaves no bytes of the cluster before behind.
            std::memset(pWork + cbRead, 0, pPromptData->ulBufferSize - cbRead);
            const char* pHit = nullptr;
            if (fnBM_Search(pPromptData->szSearchPattern, cbPattern, pWork, cbRead, &pHit, pchCharJump)) {
                *pulHitOffset = (ULONG)(pHit - pWork);
                return i;
            }
        }
        fnPostProgressChange(hwndDlg, fnPercent(i, ulNumFATEntries), &ulShown);
    }
    return 0;
}

}  // namespace

VRESULT fnSearchFAT(PCMNDATA pCMNData, HWND hwndDlg) {
    PRECOVER_DATA pRecoverData = pCMNData->pRecoverData;
    PPROMPT_DATA pPromptData = pCMNData->pPromptData;
    BYTE achCharJump[256];
    const USHORT cbPattern = std::min<USHORT>(pPromptData->cbSearchPattern, SEARCH_PATTERN_MAX);
    fnBuildCharJump(pPromptData->szSearchPattern, cbPattern, achCharJump);

    const BOOL fNewSearch = pPromptData->fNewSearch;
    ULONG i;
    if (fNewSearch) {
        pPromptData->ulBufferSize = fnFATBytesPerCluster(pRecoverData->FATBoot.BPB);
        pPromptData->pBuffer = (char*)std::malloc(pPromptData->ulBufferSize);
        pPromptData->ulFATDataStart = (ULONG)fnFATDataStart(pRecoverData->FATBoot.BPB);
        i = 2;
    } else {
        i = pPromptData->ulCurAU + 1;
    }
    char* pWork = pPromptData->pBuffer ? (char*)std::malloc(pPromptData->ulBufferSize) : nullptr;
    ULONG ulHitOffset = 0;
    ULONG ulHit = pWork ? fnSearchFreeClusters(pCMNData, hwndDlg, i, pWork, achCharJump, &ulHitOffset) : 0;
    VRESULT iRC = pWork ? RC_NOT_FOUND : fnNoMemory();
    if (ulHit != 0) {
        std::memcpy(pPromptData->pBuffer, pWork, pPromptData->ulBufferSize);
        pPromptData->ulCurAU = ulHit;
        pPromptData->pHit = pPromptData->pBuffer + ulHitOffset;
        iRC = RC_OK;
    } else if (fNewSearch) {
        std::free(pPromptData->pBuffer);
        pPromptData->pBuffer = nullptr;
    }
    std::free(pWork);
    return iRC;
}
