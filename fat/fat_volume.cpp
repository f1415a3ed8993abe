// FAT volume access: boot sector, the in-memory FAT copy, entry decoding and the walks.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include "fat/fat_engine.h"

namespace {

// No FAT of a valid volume is larger: 65536 entries of 16 bits. Reading more only costs
// memory when a damaged boot sector claims a huge FAT.
const ULONG FAT_BYTES_MAX = 65536 * 2;

// Cluster numbers from 0xFF7 (12-bit) or 0xFFF7 (16-bit) up are marks, never clusters.
ULONG fnMaxClusterCount(BYTE fType) { return fType == FAT_12BIT ? 0xFF7 : 0xFFF7; }

ULONG fnEntriesInCopy(ULONG ulBytes, BYTE fType) { return fType == FAT_12BIT ? ulBytes * 2 / 3 : ulBytes / 2; }

// Clusters + 2 as the layout gives them, kept within what the loaded copy and the entry width
// can address, so that every cluster 2 .. result - 1 has an entry.
ULONG fnNumDataClusters(const FAT_BPB& bpb, ULONG ulFATBytes, BYTE fType) {
    uint64_t ullUsed = fnFATPreDataSectors(bpb) - bpb.ulHiddenSectors;
    uint64_t ullTotal = fnFATTotalSectors(bpb);
    uint64_t ullClusters = ullTotal > ullUsed ? (ullTotal - ullUsed) / bpb.bSectorsPerCluster : 0;
    uint64_t ullLimit = std::min<uint64_t>(fnEntriesInCopy(ulFATBytes, fType), fnMaxClusterCount(fType));
    return (ULONG)std::max<uint64_t>(2, std::min(ullClusters + 2, ullLimit));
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
    return (uint64_t)bpb.ulHiddenSectors + bpb.usReservedSectors + (uint64_t)bpb.cFATs * bpb.usSectorsPerFAT +
           ullRootSectors;
}

ULONG fnFATDriveClusterBytes(const DRIVERECORD* pDrive, const FAT_BPB& bpb) {
    ULONG ulBytes = pDrive ? (ULONG)pDrive->usSectorsPerCluster * pDrive->usBytesPerSector : 0;
    return ulBytes ? ulBytes : fnFATBytesPerCluster(bpb);
}

BOOL fnLoadFAT(HFILE hDrive, FATBOOT* pFATBoot, FATINFO* pFATInfo) {
    std::memset(pFATInfo, 0, sizeof *pFATInfo);
    if (fnReadExactlyAt(hDrive, 0, pFATBoot, sizeof *pFATBoot) != 0) return FALSE;
    const FAT_BPB& bpb = pFATBoot->BPB;
    // Every layout formula divides by these two.
    if (bpb.usBytesPerSector == 0 || bpb.bSectorsPerCluster == 0 || bpb.usSectorsPerFAT == 0) return FALSE;

    pFATInfo->ulSectors = bpb.usSectorsPerFAT;
    pFATInfo->ulBytes = std::min<ULONG>((ULONG)bpb.usBytesPerSector * bpb.usSectorsPerFAT, FAT_BYTES_MAX);
    pFATInfo->fType = (BYTE)fnFATEntryWidth(bpb);
    pFATInfo->ulNumDataClusters = fnNumDataClusters(bpb, pFATInfo->ulBytes, pFATInfo->fType);
    pFATInfo->pchFAT = (BYTE*)std::malloc(pFATInfo->ulBytes);
    if (!pFATInfo->pchFAT) return FALSE;
    uint64_t ullFATPos = (uint64_t)bpb.usReservedSectors * bpb.usBytesPerSector;
    if (fnReadExactlyAt(hDrive, ullFATPos, pFATInfo->pchFAT, pFATInfo->ulBytes) != 0) {
        std::free(pFATInfo->pchFAT);
        pFATInfo->pchFAT = nullptr;
        return FALSE;
    }
    return TRUE;
}

int32 fnInitFATInfo(PRECOVER_DATA pRecoverData) {
    return fnLoadFAT(pRecoverData->hDrive, &pRecoverData->FATBoot, &pRecoverData->FATInfo) ? RC_OK
                                                                                           : RC_RECOVERY_FAILED;
}

void fnFreeFATInfo(PRECOVER_DATA pRecoverData) {
    std::free(pRecoverData->FATInfo.pchFAT);
    pRecoverData->FATInfo.pchFAT = nullptr;
}

USHORT fnGetFATEntry(const FATINFO* pFATInfo, USHORT usAU) {
    const BYTE* pb = pFATInfo->pchFAT;
    if (pFATInfo->fType == FAT_12BIT) {
        ULONG o = (ULONG)usAU * 3 / 2;
        if (!pb || o + 1 >= pFATInfo->ulBytes) return 0xFF7;
        USHORT w = (USHORT)(pb[o] | (pb[o + 1] << 8));
        return (usAU & 1) ? (USHORT)(w >> 4) : (USHORT)(w & 0x0FFF);
    }
    ULONG o = (ULONG)usAU * 2;
    if (!pb || o + 1 >= pFATInfo->ulBytes) return 0xFFF7;
    return (USHORT)(pb[o] | (pb[o + 1] << 8));
}

BOOL fnIsEndOfChain(const FATINFO* pFATInfo, USHORT usEntry) {
    return pFATInfo->fType == FAT_12BIT ? usEntry >= 0xFF8 : usEntry >= 0xFFF8;
}

BOOL fnIsDataCluster(const FATINFO* pFATInfo, ULONG k) { return k >= 2 && k < pFATInfo->ulNumDataClusters; }

BOOL fnIsReclaimableStart(const FATINFO* pFATInfo, ULONG k) {
    if (!fnIsDataCluster(pFATInfo, k)) return FALSE;
    USHORT usEntry = fnGetFATEntry(pFATInfo, (USHORT)k);
    return usEntry == 0 || fnIsEndOfChain(pFATInfo, usEntry);
}

USHORT fnNextFreeCluster(const FATINFO* pFATInfo, ULONG ulFirst, const CMNDATA* pStop) {
    for (ULONG k = std::max<ULONG>(ulFirst, 2); k < pFATInfo->ulNumDataClusters; ++k) {
        if (pStop && fnStopRequested(pStop)) return 0;
        if (fnGetFATEntry(pFATInfo, (USHORT)k) == 0) return (USHORT)k;
    }
    return 0;
}

USHORT fnPrevFreeCluster(const FATINFO* pFATInfo, ULONG k) {
    for (ULONG c = std::min(k, pFATInfo->ulNumDataClusters); c-- > 2;)
        if (fnGetFATEntry(pFATInfo, (USHORT)c) == 0) return (USHORT)c;
    return 0;
}
