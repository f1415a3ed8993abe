// The free-space text search: every free cluster in ascending order, each searched by itself
// with Boyer-Moore-Horspool and across the join with the free cluster before it, until the first
// one where the text starts.
#include <algorithm>
#include <utility>
#include <cstdlib>
#include <cstring>
#include "core/free_search.h"
#include "core/notify.h"
#include "core/volume_io.h"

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

const ULONG NO_HIT = 0xFFFFFFFF;

struct SEARCHBUFFERS {
    char* pCluster;   // the cluster read now
    char* pBefore;    // the free cluster before it, read whole, when kBefore is not 0
    char* pJoin;      // the end of the one and the start of the other
    ULONG kBefore;
};

// A text that starts in cluster k - 1 and ends in cluster k, both free, read whole and following
// one another: the last cbPattern - 1 bytes of the one and the first ones of the other are
// searched together; a hit there starts in the cluster before. Its offset in that cluster, or
// NO_HIT.
ULONG fnSearchJoin(const PROMPT_DATA* pPromptData, SEARCHBUFFERS* b, ULONG k, ULONG cbRead, USHORT cbPattern,
                   const BYTE* pchCharJump) {
    const ULONG B = pPromptData->ulBufferSize;
    if (cbPattern < 2 || b->kBefore == 0 || b->kBefore + 1 != k || B < cbPattern) return NO_HIT;
    const ULONG cbEnd = cbPattern - 1u, cbStart = std::min<ULONG>(cbEnd, cbRead);
    std::memcpy(b->pJoin, b->pBefore + B - cbEnd, cbEnd);
    std::memcpy(b->pJoin + cbEnd, b->pCluster, cbStart);
    const char* pHit = nullptr;
    if (!fnBM_Search(pPromptData->szSearchPattern, cbPattern, b->pJoin, cbEnd + cbStart, &pHit, pchCharJump))
        return NO_HIT;
    return B - cbEnd + (ULONG)(pHit - b->pJoin);
}

// Searches the free clusters from i on, each by itself and across the join with the free cluster
// before it, in the order of the hits' first bytes. Returns the cluster where the hit starts (its
// bytes in *ppHitCluster, the match's offset in *pulHitOffset), or 0.
ULONG fnSearchFreeClusters(PCMNDATA pCMNData, HWND hwndDlg, const FREESPACE& space, ULONG i, SEARCHBUFFERS* b,
                           const BYTE* pchCharJump, const char** ppHitCluster, ULONG* pulHitOffset) {
    PRECOVER_DATA pRecoverData = pCMNData->pRecoverData;
    PPROMPT_DATA pPromptData = pCMNData->pPromptData;
    const USHORT cbPattern = std::min<USHORT>(pPromptData->cbSearchPattern, SEARCH_PATTERN_MAX);
    ULONG ulShown = PROGRESS_NONE_SHOWN;
    b->kBefore = 0;
    for (; i < space.ulEnd && !fnStopRequested(pCMNData); ++i) {
        ULONG cbRead = 0;
        if (space.isFree(i) &&
            fnReadAt(pRecoverData->hDrive, space.position(i), b->pCluster, pPromptData->ulBufferSize, &cbRead) == 0) {
            // A short read at the volume's end leaves no bytes of the cluster before behind.
            std::memset(b->pCluster + cbRead, 0, pPromptData->ulBufferSize - cbRead);
            const ULONG ulJoinHit = fnSearchJoin(pPromptData, b, i, cbRead, cbPattern, pchCharJump);
            if (ulJoinHit != NO_HIT) {
                *ppHitCluster = b->pBefore;
                *pulHitOffset = ulJoinHit;
                return i - 1;
            }
            const char* pHit = nullptr;
            if (fnBM_Search(pPromptData->szSearchPattern, cbPattern, b->pCluster, cbRead, &pHit, pchCharJump)) {
                *ppHitCluster = b->pCluster;
                *pulHitOffset = (ULONG)(pHit - b->pCluster);
                return i;
            }
            std::swap(b->pCluster, b->pBefore);
            b->kBefore = cbRead == pPromptData->ulBufferSize ? i : 0;
        } else {
            b->kBefore = 0;
        }
        fnPostProgressChange(hwndDlg, fnPercent(i, space.ulProgressTotal), &ulShown);
    }
    return 0;
}

}  // namespace

VRESULT fnSearchFreeSpace(PCMNDATA pCMNData, HWND hwndDlg, const FREESPACE& space) {
    PPROMPT_DATA pPromptData = pCMNData->pPromptData;
    BYTE achCharJump[256];
    const USHORT cbPattern = std::min<USHORT>(pPromptData->cbSearchPattern, SEARCH_PATTERN_MAX);
    fnBuildCharJump(pPromptData->szSearchPattern, cbPattern, achCharJump);

    const BOOL fNewSearch = pPromptData->fNewSearch;
    ULONG i;
    if (fNewSearch) {
        pPromptData->ulBufferSize = space.cbCluster;
        pPromptData->pBuffer = (char*)std::malloc(pPromptData->ulBufferSize);
        i = space.ulFirst;
    } else {
        i = pPromptData->ulCurAU + 1;
    }
    const ULONG B = pPromptData->ulBufferSize;
    char* pWork = pPromptData->pBuffer ? (char*)std::malloc((size_t)2 * B + 2 * SEARCH_PATTERN_MAX) : nullptr;
    SEARCHBUFFERS buffers{pWork, pWork + B, pWork + 2 * (size_t)B, 0};
    const char* pHitCluster = nullptr;
    ULONG ulHitOffset = 0;
    ULONG ulHit = pWork ? fnSearchFreeClusters(pCMNData, hwndDlg, space, i, &buffers, achCharJump, &pHitCluster, &ulHitOffset) : 0;
    VRESULT iRC = pWork ? RC_NOT_FOUND : fnNoMemory();
    if (ulHit != 0) {
        std::memcpy(pPromptData->pBuffer, pHitCluster, B);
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
