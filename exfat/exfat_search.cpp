// The free-space text search on exFAT: the clusters that the allocation bitmap in use marks free
// (a FAT entry of 0 says nothing there).
#include "core/free_search.h"
#include "exfat/exfat_engine.h"

VRESULT fnSearchExFAT(PCMNDATA pCMNData, HWND hwndDlg) {
    const EXFATVOLUME* pVol = pCMNData->pRecoverData->pExFATVolume;
    if (!pVol) return RC_RECOVERY_FAILED;
    const FREESPACE space{2, pVol->cClusters + 2, pVol->cbCluster, pVol->cClusters + 2,
                          [pVol](ULONG k) { return !fnIsExFATClusterInUse(pVol, k); },
                          [pVol](ULONG k) { return fnExFATClusterPos(pVol, k); }};
    return fnSearchFreeSpace(pCMNData, hwndDlg, space);
}
