// The condition of erased FAT files, judged from the FAT copy with the rule recovery follows:
// the first cluster, then the next free clusters above it.
#include <vector>

#include "fat/fat_engine.h"

namespace {

// cFreeFrom[k]: the free data clusters from k to the end, so that "does the free space last"
// costs one look whatever the volume's size.
std::vector<ULONG> fnFreeClustersFrom(const FATINFO* pFATInfo) {
    std::vector<ULONG> cFreeFrom(pFATInfo->ulNumDataClusters + 1, 0);
    for (ULONG k = pFATInfo->ulNumDataClusters; k-- > 2;)
        cFreeFrom[k] = cFreeFrom[k + 1] + (fnGetFATEntry(pFATInfo, k) == 0 ? 1 : 0);
    return cFreeFrom;
}

BYTE fnCondition(const FATINFO* pFATInfo, const std::vector<ULONG>& cFreeFrom, ULONG ulClusterBytes,
                 const FATDIRENT& entry) {
    const ULONG k = fnFATStartCluster(pFATInfo, &entry);
    if (entry.ulSize == 0) return CONDITION_INTACT;
    if (!fnIsDataCluster(pFATInfo, k) || ulClusterBytes == 0) return CONDITION_UNKNOWN;
    if (fnGetFATEntry(pFATInfo, k) != 0) return CONDITION_OVERWRITTEN;
    const uint64_t cNeeded = ((uint64_t)entry.ulSize + ulClusterBytes - 1) / ulClusterBytes;
    if (cNeeded - 1 > cFreeFrom[k + 1]) return CONDITION_PARTIAL;
    // The next free clusters are the file's own run only when none in between is in use.
    if (k + cNeeded > pFATInfo->ulNumDataClusters) return CONDITION_FRAGMENTED;
    return cFreeFrom[k] - cFreeFrom[k + cNeeded] == cNeeded ? CONDITION_INTACT : CONDITION_FRAGMENTED;
}

}  // namespace

void fnSetFATConditions(PFILERECORD pFirst, const FATINFO* pFATInfo, ULONG ulClusterBytes) {
    if (!pFirst) return;
    const std::vector<ULONG> cFreeFrom = fnFreeClustersFrom(pFATInfo);
    for (PFILERECORD f = pFirst; f; f = f->pNext)
        f->fCondition = fnCondition(pFATInfo, cFreeFrom, ulClusterBytes, f->FCB.DirEntry);
}
