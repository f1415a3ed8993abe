// The free-space text search that the engines share: every free cluster of a volume in ascending
// order, each searched by itself with Boyer-Moore-Horspool and across the join with the free
// cluster before it, until the first one where the text starts. The engines say which clusters
// are free and where they lie.
#pragma once
#include <cstdint>
#include <functional>
#include "core/vandrel.h"

enum : ULONG { SEARCH_PATTERN_MAX = 49 };

void fnBuildCharJump(const char* pszPattern, USHORT cbPattern, BYTE* pchCharJump);
BOOL fnBM_Search(const char* pszPattern, USHORT cbPattern, const char* pText, ULONG cbText,
                 const char** ppHit, const BYTE* pchCharJump);

// The clusters of a volume as the search sees them: ulFirst up to ulEnd (not included), of
// cbCluster bytes; isFree says which may be read, position where each lies.
struct FREESPACE {
    ULONG ulFirst;
    ULONG ulEnd;
    ULONG cbCluster;
    ULONG ulProgressTotal;  // progress is cluster number × 100 / this
    std::function<bool(ULONG)> isFree;
    std::function<uint64_t(ULONG)> position;
};

// Searches PROMPT_DATA's pattern from the first cluster (fNewSearch: pBuffer is allocated, of
// cbCluster bytes) or after ulCurAU. RC_OK with the hit cluster in pBuffer, ulCurAU and pHit;
// RC_NOT_FOUND (a new search releases pBuffer then), also after a stop; or no memory.
VRESULT fnSearchFreeSpace(PCMNDATA pCMNData, HWND hwndDlg, const FREESPACE& space);
