// The prompted walk's steps on exFAT. With an erased file the walk goes as recovery reads it: a
// NoFatChain file through its contiguous run, any other along the FAT's chain while its entries
// name clusters of the heap, then on through the free clusters above. After a search, and where
// the file's clusters give no step, the steps go to the next cluster the bitmap marks free.
#include "exfat/exfat_engine.h"

namespace {

ULONG fnPrevFreeExFATCluster(const EXFATVOLUME* pVol, ULONG k) {
    while (k > 2)
        if (!fnIsExFATClusterInUse(pVol, --k)) return k;
    return 0;
}

// Entries looked at below a cluster for the one before it in a chain: a file's chain mostly
// runs upwards, and a step back must not read the whole FAT of a large volume.
enum : ULONG { PREDECESSOR_WINDOW = 1u << 20 };

// The cluster below k whose FAT entry names k: the one before it in a chain; 0 when none is near.
ULONG fnChainPredecessor(const EXFATVOLUME* pVol, ULONG k) {
    const ULONG ulLow = k > PREDECESSOR_WINDOW + 2 ? k - PREDECESSOR_WINDOW : 2;
    for (ULONG c = k; c-- > ulLow;)
        if (fnExFATEntry(pVol, c) == k) return c;
    return 0;
}

}  // namespace

ULONG fnExFATPromptStep(const EXFATVOLUME* pVol, const EXFAT_STREAM_ENTRY* pStream, ULONG k, BOOL fForward) {
    if (!fnIsExFATCluster(pVol, k)) return 0;
    if (pStream && (pStream->bGeneralSecondaryFlags & EXFAT_FLAG_NO_FAT_CHAIN)) {
        const ULONG ulNext = fForward ? k + 1 : k - 1;
        return fnIsExFATCluster(pVol, ulNext) ? ulNext : 0;
    }
    if (pStream) {
        const ULONG ulNext = fForward ? fnExFATEntry(pVol, k) : fnChainPredecessor(pVol, k);
        if (ulNext != k && fnIsExFATCluster(pVol, ulNext)) return ulNext;
    }
    return fForward ? fnNextFreeExFATCluster(pVol, k + 1) : fnPrevFreeExFATCluster(pVol, k);
}

void fnMarkExFATClusterTaken(EXFATVOLUME* pVol, ULONG k) {
    if (!fnIsExFATCluster(pVol, k)) return;
    const ULONG n = k - 2;
    if (n / 8 < pVol->abBitmap.size()) pVol->abBitmap[n / 8] |= (BYTE)(1u << (n % 8));
}
