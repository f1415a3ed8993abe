// FAT volume access: boot sector, the in-memory FAT copy, entry decoding and the walks.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include "fat/fat_engine.h"

namespace {

// No FAT12 or FAT16 of a valid volume is larger: 65536 entries of 16 bits. Reading more only
// costs memory when a damaged boot sector claims a huge FAT.
const ULONG FAT_BYTES_MAX = 65536 * 2;

const ULONG BAD_12 = 0xFF7, BAD_16 = 0xFFF7, BAD_32 = 0x0FFFFFF7;

// Cluster numbers from the bad-cluster mark up are marks, never clusters.
ULONG fnMaxClusterCount(BYTE fType) { return fType == FAT_12BIT ? BAD_12 : fType == FAT_32BIT ? BAD_32 : BAD_16; }

ULONG fnEntriesInCopy(ULONG ulBytes, BYTE fType) {
    return fType == FAT_12BIT ? ulBytes * 2 / 3 : fType == FAT_32BIT ? ulBytes / 4 : ulBytes / 2;
}

// Clusters + 2 as the layout gives them.
uint64_t fnLayoutClusters(const FAT_BPB& bpb) {
    uint64_t ullUsed = fnFATPreDataSectors(bpb) - bpb.ulHiddenSectors;
    uint64_t ullTotal = fnFATTotalSectors(bpb);
    return (ullTotal > ullUsed ? (ullTotal - ullUsed) / bpb.bSectorsPerCluster : 0) + 2;
}

// The bytes of the FAT copy that are loaded. A FAT32 copy is read only as far as the volume's
// clusters have entries, so that memory follows the volume and not a damaged FAT size.
ULONG fnFATBytesToLoad(const FAT_BPB& bpb, BYTE fType) {
    const uint64_t ullFATBytes = (uint64_t)bpb.usBytesPerSector * fnBPBSectorsPerFAT(bpb);
    if (fType != FAT_32BIT) return (ULONG)std::min<uint64_t>(ullFATBytes, FAT_BYTES_MAX);
    const uint64_t ullNeeded = std::min<uint64_t>(fnLayoutClusters(bpb), BAD_32) * 4;
    return (ULONG)std::min(ullFATBytes, ullNeeded);
}

// Clusters + 2 as the layout gives them, kept within what the loaded copy and the entry width
// can address, so that every cluster 2 .. result - 1 has an entry.
ULONG fnNumDataClusters(const FAT_BPB& bpb, ULONG ulFATBytes, BYTE fType) {
    uint64_t ullLimit = std::min<uint64_t>(fnEntriesInCopy(ulFATBytes, fType), fnMaxClusterCount(fType));
    return (ULONG)std::max<uint64_t>(2, std::min(fnLayoutClusters(bpb), ullLimit));
}

}  // namespace

ULONG fnFATTotalSectors(const FAT_BPB& bpb) { return fnBPBTotalSectors(bpb.cSectors, bpb.cLargeSectors); }

ULONG fnFATBytesPerCluster(const FAT_BPB& bpb) { return (ULONG)bpb.usBytesPerSector * bpb.bSectorsPerCluster; }

uint64_t fnFATDataStart(const FAT_BPB& bpb) {
    return (fnFATPreDataSectors(bpb) - bpb.ulHiddenSectors) * bpb.usBytesPerSector;
}

uint64_t fnFATClusterPos(uint64_t ullDataStart, ULONG ulBytesPerCluster, ULONG k) {
    return (uint64_t)(k - 2) * ulBytesPerCluster + ullDataStart;
}

uint64_t fnFATPreDataSectors(const FAT_BPB& bpb) {
    // The root directory fills whole sectors, also when its entries end inside its last one.
    uint64_t ullRootSectors = bpb.usBytesPerSector
        ? ((uint64_t)bpb.cRootEntries * 32 + bpb.usBytesPerSector - 1) / bpb.usBytesPerSector : 0;
    return (uint64_t)bpb.ulHiddenSectors + bpb.usReservedSectors + (uint64_t)bpb.cFATs * fnBPBSectorsPerFAT(bpb) +
           ullRootSectors;
}

ULONG fnFATDriveClusterBytes(const DRIVERECORD* pDrive, const FAT_BPB& bpb) {
    ULONG ulBytes = pDrive ? (ULONG)pDrive->usSectorsPerCluster * pDrive->usBytesPerSector : 0;
    return ulBytes ? ulBytes : fnFATBytesPerCluster(bpb);
}

// The FAT copy in use: the first, or on FAT32 with mirroring off the active one.
ULONG fnFATCopyInUse(const FAT_BPB& bpb) {
    if (!fnIsFAT32Layout(bpb)) return 0;
    const USHORT usFlags = fnFAT32ExtFlags(bpb);
    const ULONG ulActive = usFlags & FAT32_ACTIVE_FAT_MASK;
    return (usFlags & FAT32_MIRRORING_OFF) && ulActive < bpb.cFATs ? ulActive : 0;
}

BOOL fnIsFATCopyInUseUndefined(const FAT_BPB& bpb) {
    const USHORT usFlags = fnFAT32ExtFlags(bpb);
    return fnIsFAT32Layout(bpb) && (usFlags & FAT32_MIRRORING_OFF) && (usFlags & FAT32_ACTIVE_FAT_MASK) >= bpb.cFATs;
}

BOOL fnLoadFAT(HFILE hDrive, FATBOOT* pFATBoot, FATINFO* pFATInfo) {
    std::memset(pFATInfo, 0, sizeof *pFATInfo);
    if (fnReadExactlyAt(hDrive, 0, pFATBoot, sizeof *pFATBoot) != 0) return FALSE;
    const FAT_BPB& bpb = pFATBoot->BPB;
    // Every layout formula divides by these two.
    if (bpb.usBytesPerSector == 0 || bpb.bSectorsPerCluster == 0 || fnBPBSectorsPerFAT(bpb) == 0) return FALSE;

    pFATInfo->ulSectors = fnBPBSectorsPerFAT(bpb);
    pFATInfo->fType = (BYTE)fnFATEntryWidth(bpb);
    pFATInfo->ulBytes = fnFATBytesToLoad(bpb, pFATInfo->fType);
    pFATInfo->ulNumDataClusters = fnNumDataClusters(bpb, pFATInfo->ulBytes, pFATInfo->fType);
    pFATInfo->pchFAT = (BYTE*)std::malloc(pFATInfo->ulBytes);
    if (!pFATInfo->pchFAT) return FALSE;
    uint64_t ullFATPos = ((uint64_t)bpb.usReservedSectors + (uint64_t)fnFATCopyInUse(bpb) * pFATInfo->ulSectors) *
                         bpb.usBytesPerSector;
    if (fnReadExactlyAt(hDrive, ullFATPos, pFATInfo->pchFAT, pFATInfo->ulBytes) != 0) {
        std::free(pFATInfo->pchFAT);
        pFATInfo->pchFAT = nullptr;
        return FALSE;
    }
    return TRUE;
}

VRESULT fnInitFATInfo(PRECOVER_DATA pRecoverData) {
    return fnLoadFAT(pRecoverData->hDrive, &pRecoverData->FATBoot, &pRecoverData->FATInfo) ? RC_OK
                                                                                           : RC_RECOVERY_FAILED;
}

void fnFreeFATInfo(PRECOVER_DATA pRecoverData) {
    std::free(pRecoverData->FATInfo.pchFAT);
    pRecoverData->FATInfo.pchFAT = nullptr;
}

ULONG fnGetFATEntry(const FATINFO* pFATInfo, ULONG k) {
    const BYTE* pb = pFATInfo->pchFAT;
    if (pFATInfo->fType == FAT_12BIT) {
        ULONG o = k * 3 / 2;
        if (!pb || k >= 0x10000 || o + 1 >= pFATInfo->ulBytes) return BAD_12;
        USHORT w = (USHORT)(pb[o] | (pb[o + 1] << 8));
        return (k & 1) ? (ULONG)(w >> 4) : (ULONG)(w & 0x0FFF);
    }
    if (pFATInfo->fType == FAT_32BIT) {
        uint64_t o = (uint64_t)k * 4;
        if (!pb || o + 3 >= pFATInfo->ulBytes) return BAD_32;
        return ((ULONG)pb[o] | (ULONG)pb[o + 1] << 8 | (ULONG)pb[o + 2] << 16 | (ULONG)pb[o + 3] << 24) & FAT32_ENTRY_MASK;
    }
    uint64_t o = (uint64_t)k * 2;
    if (!pb || o + 1 >= pFATInfo->ulBytes) return BAD_16;
    return (ULONG)(pb[o] | (pb[o + 1] << 8));
}

void fnMarkClusterTaken(FATINFO* pFATInfo, ULONG k) {
    if (!fnIsDataCluster(pFATInfo, k) || fnGetFATEntry(pFATInfo, k) != 0) return;
    BYTE* pb = pFATInfo->pchFAT;
    if (pFATInfo->fType == FAT_12BIT) {
        const ULONG o = k * 3 / 2;
        USHORT w = (USHORT)(pb[o] | (pb[o + 1] << 8));
        w = (k & 1) ? (USHORT)((w & 0x000F) | 0xFFF0) : (USHORT)((w & 0xF000) | 0x0FFF);
        pb[o] = (BYTE)w;
        pb[o + 1] = (BYTE)(w >> 8);
    } else if (pFATInfo->fType == FAT_32BIT) {
        // The top four bits are reserved and keep what the volume has.
        const uint64_t o = (uint64_t)k * 4;
        pb[o] = pb[o + 1] = pb[o + 2] = 0xFF;
        pb[o + 3] = (BYTE)((pb[o + 3] & 0xF0) | 0x0F);
    } else {
        const uint64_t o = (uint64_t)k * 2;
        pb[o] = pb[o + 1] = 0xFF;
    }
}

BOOL fnIsEndOfChain(const FATINFO* pFATInfo, ULONG ulEntry) { return ulEntry > fnMaxClusterCount(pFATInfo->fType); }

ULONG fnFATStartCluster(const FATINFO* pFATInfo, const FATDIRENT* pEntry) {
    // On FAT32 the field FAT12 and FAT16 give the extended attributes holds the high half.
    const ULONG ulHigh = pFATInfo->fType == FAT_32BIT ? (ULONG)pEntry->Reserved.usEA_AU << 16 : 0;
    return ulHigh | pEntry->usStartAU;
}

BOOL fnIsDataCluster(const FATINFO* pFATInfo, ULONG k) { return k >= 2 && k < pFATInfo->ulNumDataClusters; }

BOOL fnIsReclaimableStart(const FATINFO* pFATInfo, ULONG k) {
    if (!fnIsDataCluster(pFATInfo, k)) return FALSE;
    ULONG ulEntry = fnGetFATEntry(pFATInfo, k);
    return ulEntry == 0 || fnIsEndOfChain(pFATInfo, ulEntry);
}

BOOL fnIsTakenStart(const FATINFO* pFATInfo, ULONG k) {
    return fnIsDataCluster(pFATInfo, k) && fnIsDataCluster(pFATInfo, fnGetFATEntry(pFATInfo, k));
}

ULONG fnNextFreeCluster(const FATINFO* pFATInfo, ULONG ulFirst, const CMNDATA* pStop) {
    for (ULONG k = std::max<ULONG>(ulFirst, 2); k < pFATInfo->ulNumDataClusters; ++k) {
        if (pStop && fnStopRequested(pStop)) return 0;
        if (fnGetFATEntry(pFATInfo, k) == 0) return k;
    }
    return 0;
}

ULONG fnPrevFreeCluster(const FATINFO* pFATInfo, ULONG k) {
    for (ULONG c = std::min(k, pFATInfo->ulNumDataClusters); c-- > 2;)
        if (fnGetFATEntry(pFATInfo, c) == 0) return c;
    return 0;
}

BOOL fnBuildFATFreeIndex(const FATINFO* pFATInfo, FATFREEINDEX* pIndex) {
    try {
        pIndex->aFreeBelow.assign((size_t)pFATInfo->ulNumDataClusters + 1, 0);
    } catch (const std::bad_alloc&) {
        pIndex->aFreeBelow.clear();
        return FALSE;
    }
    std::vector<ULONG>& a = pIndex->aFreeBelow;
    for (ULONG k = 2; k < pFATInfo->ulNumDataClusters; ++k) a[k + 1] = a[k] + (fnGetFATEntry(pFATInfo, k) == 0 ? 1 : 0);
    return TRUE;
}

namespace {

// The free cluster m free clusters after the first one at or above c (m = 0: that first one);
// 0 when there is none, or on a stop request.
ULONG fnFreeClusterFrom(const FATFILEWALK* pWalk, ULONG c, uint64_t m) {
    const FATINFO* pFATInfo = pWalk->pFATInfo;
    if (c >= pFATInfo->ulNumDataClusters) return 0;
    if (pWalk->pIndex) {
        const std::vector<ULONG>& a = pWalk->pIndex->aFreeBelow;
        const uint64_t r = (uint64_t)a[c] + m;  // the wanted cluster's place among the free ones
        if (r >= a.back()) return 0;
        // The first j with more than r free clusters below it: j - 1 is the free cluster at place r.
        return (ULONG)(std::upper_bound(a.begin() + c + 1, a.end(), (ULONG)r) - a.begin()) - 1;
    }
    for (ULONG k = std::max<ULONG>(c, 2); k < pFATInfo->ulNumDataClusters; ++k) {
        if (pWalk->pStop && fnStopRequested(pWalk->pStop)) return 0;
        if (fnGetFATEntry(pFATInfo, k) != 0) continue;
        if (m == 0) return k;
        --m;
    }
    return 0;
}

}  // namespace

BOOL fnStartFATFileWalk(FATFILEWALK* pWalk, const FATINFO* pFATInfo, ULONG ulFirst, uint64_t ullBytes,
                        ULONG cbCluster, const CMNDATA* pStop, const FATFREEINDEX* pIndex) {
    *pWalk = FATFILEWALK{pFATInfo, pStop, pIndex, cbCluster, 0, ullBytes};
    if (ullBytes == 0 || cbCluster == 0 || !fnIsDataCluster(pFATInfo, ulFirst)) return FALSE;
    pWalk->ulCluster = ulFirst;
    return TRUE;
}

BOOL fnNextFATFileCluster(FATFILEWALK* pWalk, uint64_t cClusters) {
    if (pWalk->ulCluster == 0 || cClusters == 0) return pWalk->ulCluster != 0;
    const uint64_t cLeft = pWalk->ullLeft / pWalk->cbCluster + (pWalk->ullLeft % pWalk->cbCluster != 0);
    const ULONG ulNext = cClusters < cLeft ? fnFreeClusterFrom(pWalk, pWalk->ulCluster + 1, cClusters - 1) : 0;
    pWalk->ulCluster = ulNext;
    if (ulNext != 0) pWalk->ullLeft -= cClusters * pWalk->cbCluster;
    return ulNext != 0;
}
