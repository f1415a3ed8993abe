// The free-space text search on FAT: the clusters whose entry in the FAT copy is 0.
#include "core/free_search.h"
#include "fat/fat_engine.h"

// Describes the volume's data clusters as a FREESPACE, with one callback that tells whether a
// cluster is free and one that gives its position, and leaves the searching to fnSearchFreeSpace.
VRESULT fnSearchFAT(PCMNDATA pCMNData, HWND hwndDlg) {
    PRECOVER_DATA pRecoverData = pCMNData->pRecoverData;
    PPROMPT_DATA pPromptData = pCMNData->pPromptData;
    const FATINFO* pFATInfo = &pRecoverData->FATInfo;
    const ULONG B = fnFATBytesPerCluster(pRecoverData->FATBoot.BPB);
    // Worked out for a new search only; a continued one reuses the stored value.
    if (pPromptData->fNewSearch) pPromptData->ulFATDataStart = (ULONG)fnFATDataStart(pRecoverData->FATBoot.BPB);
    const ULONG ulDataStart = pPromptData->ulFATDataStart;
    // FAT12 packs two entries into three bytes: 6,144 bytes hold 4,096 entries, against 3,072 of
    // 16 bits.
    const ULONG ulNumFATEntries = pFATInfo->fType == FAT_12BIT   ? pFATInfo->ulBytes * 2 / 3
                                  : pFATInfo->fType == FAT_32BIT ? pFATInfo->ulBytes / 4
                                                                 : pFATInfo->ulBytes / 2;
    // Clusters count from 2, since FAT entries 0 and 1 are reserved.
    const FREESPACE space{2, pFATInfo->ulNumDataClusters, B, ulNumFATEntries,
                          [pFATInfo](ULONG k) { return fnGetFATEntry(pFATInfo, k) == 0; },
                          [ulDataStart, B](ULONG k) { return fnFATClusterPos(ulDataStart, B, k); }};
    return fnSearchFreeSpace(pCMNData, hwndDlg, space);
}
