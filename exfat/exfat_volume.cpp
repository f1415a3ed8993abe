// exFAT volume access: the boot region (main or backup, whichever checksum holds), the FAT in
// use, the allocation bitmap, the up-case table, and reads along a cluster chain.
#include <algorithm>
#include <cstring>
#include <new>
#include "core/shown_text.h"
#include "exfat/exfat_engine.h"

namespace {

enum : ULONG { FAT_BLOCK_ENTRIES = 1024, UPCASE_MAX_BYTES = 256 * 1024 };

// Reads the boot region that starts at sector ulFirst of cbSector bytes; TRUE when its checksum
// holds and its boot sector names exFAT with that sector size.
BOOL fnReadBootRegion(HFILE hFile, ULONG ulFirst, ULONG cbSector, EXFAT_BOOT_SECTOR* pBoot) {
    std::vector<BYTE> region((size_t)cbSector * EXFAT_BOOT_REGION_SECTORS);
    if (fnReadExactlyAt(hFile, (uint64_t)ulFirst * cbSector, region.data(), (ULONG)region.size()) != 0) return FALSE;
    if (!fnIsGoodExFATBootRegion(region.data(), cbSector)) return FALSE;
    std::memcpy(pBoot, region.data(), sizeof *pBoot);
    return TRUE;
}

// The main boot region where its checksum holds, else the backup's: its sector size is the one
// its own boot sector gives, tried for each size the format allows when the main one is unreadable.
BOOL fnReadBootSector(HFILE hFile, EXFATVOLUME* pVol) {
    EXFAT_BOOT_SECTOR main;
    const BOOL fMain = fnReadExactlyAt(hFile, 0, &main, sizeof main) == 0 && fnIsExFATBootSector(main);
    if (fMain && fnReadBootRegion(hFile, 0, 1u << main.bBytesPerSectorShift, &pVol->boot)) return TRUE;
    for (ULONG shift = EXFAT_MIN_SECTOR_SHIFT; shift <= EXFAT_MAX_SECTOR_SHIFT; ++shift) {
        if (fnReadBootRegion(hFile, EXFAT_BACKUP_BOOT_SECTOR, 1u << shift, &pVol->boot)) {
            pVol->fBackupBoot = TRUE;
            return TRUE;
        }
    }
    return FALSE;
}

// The first byte at or above ullFrom (a byte that reads) that the medium does not hold, found
// with reads of one sector; ullTo when the byte before it still reads.
uint64_t fnMediumEnd(HFILE hFile, uint64_t ullFrom, uint64_t ullTo, ULONG cbSector) {
    std::vector<BYTE> sector(cbSector);
    // A sector past the end reads nothing; one that fails to read is a fault of the medium, not its end.
    auto onMedium = [&](uint64_t s) {
        ULONG cbRead = 0;
        return fnReadAt(hFile, s * cbSector, sector.data(), cbSector, &cbRead) != 0 || cbRead == cbSector;
    };
    uint64_t lo = ullFrom / cbSector, hi = ullTo / cbSector;  // the first sector off the medium lies in lo .. hi
    if (hi == 0 || onMedium(hi - 1)) return ullTo;
    --hi;
    while (lo < hi) {
        const uint64_t mid = lo + (hi - lo) / 2;
        if (onMedium(mid)) lo = mid + 1;
        else hi = mid;
    }
    return lo * cbSector;
}

// The layout the boot sector gives, checked and bounded: the FAT in use, the heap, and a cluster
// count the volume's length, the FAT and the medium can hold. FALSE when it cannot be used.
BOOL fnSetLayout(EXFATVOLUME* pVol, const char** ppszWhy) {
    const EXFAT_BOOT_SECTOR& bs = pVol->boot;
    pVol->cbSector = 1u << bs.bBytesPerSectorShift;
    pVol->cbCluster = pVol->cbSector << bs.bSectorsPerClusterShift;
    const uint64_t ullFATEnd = (uint64_t)bs.ulFatOffset + (uint64_t)bs.ulFatLength * bs.bNumberOfFats;
    if (bs.bNumberOfFats < 1 || bs.bNumberOfFats > 2 || bs.ulFatOffset < 2 * EXFAT_BOOT_REGION_SECTORS ||
        bs.ulFatLength == 0 || bs.ulClusterHeapOffset < ullFATEnd || bs.ullVolumeLength <= bs.ulClusterHeapOffset) {
        *ppszWhy = VANDREL_TEXT("core", "the boot sector's layout of FATs and clusters is impossible");
        return FALSE;
    }
    // TexFAT: the volume flags name the FAT (and the bitmap) in use.
    const ULONG ulActive = (bs.usVolumeFlags & EXFAT_VOLUME_ACTIVE_FAT) && bs.bNumberOfFats == 2 ? 1 : 0;
    pVol->ullFATPos = ((uint64_t)bs.ulFatOffset + (uint64_t)ulActive * bs.ulFatLength) * pVol->cbSector;
    pVol->ullHeapPos = (uint64_t)bs.ulClusterHeapOffset * pVol->cbSector;
    // No medium holds 2^52 sectors; the cap keeps the volume's bytes within 64 bits.
    const uint64_t ullVolumeBytes = std::min<uint64_t>((uint64_t)bs.ullVolumeLength, 1ull << 52) * pVol->cbSector;
    pVol->ullMediumEnd = fnMediumEnd(pVol->hFile, 0, ullVolumeBytes, pVol->cbSector);
    if (pVol->ullMediumEnd <= pVol->ullHeapPos) {
        *ppszWhy = VANDREL_TEXT("core", "the medium ends before the volume's clusters begin");
        return FALSE;
    }
    uint64_t cClusters = bs.ulClusterCount;
    cClusters = std::min<uint64_t>(cClusters, (bs.ullVolumeLength - bs.ulClusterHeapOffset) >> bs.bSectorsPerClusterShift);
    // Clusters the medium holds a part of.
    cClusters = std::min<uint64_t>(cClusters, (pVol->ullMediumEnd - pVol->ullHeapPos + pVol->cbCluster - 1) / pVol->cbCluster);
    const uint64_t cFATEntries = (uint64_t)bs.ulFatLength * pVol->cbSector / 4;
    cClusters = std::min<uint64_t>(cClusters, cFATEntries > 2 ? cFATEntries - 2 : 0);
    cClusters = std::min<uint64_t>(cClusters, EXFAT_BAD_CLUSTER - 2);
    pVol->cClusters = (ULONG)cClusters;
    pVol->cFATEntries = (ULONG)cClusters + 2;
    if (!fnIsExFATCluster(pVol, bs.ulFirstClusterOfRootDirectory)) {
        *ppszWhy = VANDREL_TEXT("core", "the root directory lies outside the volume's clusters");
        return FALSE;
    }
    return TRUE;
}

// The allocation bitmap in use and the up-case table, as the root directory's entries name them.
struct ROOTTABLES {
    const EXFAT_BITMAP_ENTRY* pBitmap = nullptr;
    const EXFAT_UPCASE_ENTRY* pUpcase = nullptr;
};

ROOTTABLES fnFindRootTables(const EXFATVOLUME* pVol, const std::vector<BYTE>& root) {
    ROOTTABLES t;
    const BYTE bWanted = (pVol->boot.usVolumeFlags & EXFAT_VOLUME_ACTIVE_FAT) && pVol->boot.bNumberOfFats == 2
                             ? EXFAT_BITMAP_SECOND : 0;
    for (size_t i = 0; i + sizeof(EXFAT_DIRENT) <= root.size(); i += sizeof(EXFAT_DIRENT)) {
        const BYTE bType = root[i];
        if (bType == EXFAT_ENTRY_END) break;
        if (bType == EXFAT_ENTRY_BITMAP && !t.pBitmap &&
            (((const EXFAT_BITMAP_ENTRY*)&root[i])->bBitmapFlags & EXFAT_BITMAP_SECOND) == bWanted)
            t.pBitmap = (const EXFAT_BITMAP_ENTRY*)&root[i];
        if (bType == EXFAT_ENTRY_UPCASE && !t.pUpcase) t.pUpcase = (const EXFAT_UPCASE_ENTRY*)&root[i];
    }
    return t;
}

// The allocation bitmap in use, as far as the heap's clusters go.
BOOL fnLoadBitmap(EXFATVOLUME* pVol, const EXFAT_BITMAP_ENTRY* pEntry, const char** ppszWhy) {
    const uint64_t cbNeeded = ((uint64_t)pVol->cClusters + 7) / 8;
    if (!pEntry) {
        *ppszWhy = VANDREL_TEXT("core", "the root directory names no allocation bitmap");
        return FALSE;
    }
    if (!fnIsExFATCluster(pVol, pEntry->ulFirstCluster) || pEntry->ullDataLength < cbNeeded) {
        *ppszWhy = VANDREL_TEXT("core", "the allocation bitmap lies outside the volume or is too short for its clusters");
        return FALSE;
    }
    if (!fnReadExFATStream(pVol, pEntry->ulFirstCluster, cbNeeded, FALSE, &pVol->abBitmap)) {
        *ppszWhy = VANDREL_TEXT("core", "the allocation bitmap cannot be read");
        return FALSE;
    }
    return TRUE;
}

// The up-case table where its checksum holds; without it no name hash is checked.
void fnLoadUpcase(EXFATVOLUME* pVol, const EXFAT_UPCASE_ENTRY* pEntry) {
    pVol->aUpcase.clear();
    if (!pEntry || !fnIsExFATCluster(pVol, pEntry->ulFirstCluster) || pEntry->ullDataLength == 0 ||
        pEntry->ullDataLength > UPCASE_MAX_BYTES)
        return;
    std::vector<BYTE> table;
    if (!fnReadExFATStream(pVol, pEntry->ulFirstCluster, pEntry->ullDataLength, FALSE, &table)) return;
    if (fnExFATChecksum32(table.data(), table.size()) != pEntry->ulTableChecksum) return;
    fnExpandExFATUpcase(table.data(), table.size(), &pVol->aUpcase);
}

// The root directory's first cluster: the bitmap and the up-case table are named there.
BOOL fnReadRootStart(const EXFATVOLUME* pVol, std::vector<BYTE>* pRoot) {
    pRoot->assign(pVol->cbCluster, 0);
    return fnReadExactlyAt(pVol->hFile, fnExFATClusterPos(pVol, pVol->boot.ulFirstClusterOfRootDirectory), pRoot->data(),
                           pVol->cbCluster) == 0;
}

}  // namespace

VRESULT fnLoadExFATVolume(HFILE hFile, EXFATVOLUME* pVol, BOOL fUpcase, const char** ppszWhy) {
    *pVol = EXFATVOLUME{};
    pVol->hFile = hFile;
    static const char* pszNone = "";
    *ppszWhy = pszNone;
    if (!fnReadBootSector(hFile, pVol)) {
        *ppszWhy = VANDREL_TEXT("core", "neither boot region of the exFAT volume has a checksum that holds");
        return RC_OPEN_DRIVE;
    }
    if (!fnSetLayout(pVol, ppszWhy)) return RC_OPEN_DRIVE;
    try {
        std::vector<BYTE> root;
        if (!fnReadRootStart(pVol, &root)) {
            *ppszWhy = VANDREL_TEXT("core", "the root directory cannot be read");
            return RC_OPEN_DRIVE;
        }
        const ROOTTABLES tables = fnFindRootTables(pVol, root);
        if (!fnLoadBitmap(pVol, tables.pBitmap, ppszWhy)) return RC_OPEN_DRIVE;
        if (fUpcase) fnLoadUpcase(pVol, tables.pUpcase);
    } catch (const std::bad_alloc&) {
        *ppszWhy = VANDREL_TEXT("core", "there is not enough memory for the volume's bitmap");
        return fnNoMemory();
    }
    return RC_OK;
}

ULONG fnExFATEntry(const EXFATVOLUME* pVol, ULONG k) {
    if (k >= pVol->cFATEntries) return EXFAT_BAD_CLUSTER;
    const ULONG ulBlock = k / FAT_BLOCK_ENTRIES;
    auto it = pVol->fatBlocks.find(ulBlock);
    if (it == pVol->fatBlocks.end()) {
        const ULONG cEntries = std::min<ULONG>(FAT_BLOCK_ENTRIES, pVol->cFATEntries - ulBlock * FAT_BLOCK_ENTRIES);
        std::vector<ULONG> block(cEntries);
        const uint64_t ullPos = pVol->ullFATPos + (uint64_t)ulBlock * FAT_BLOCK_ENTRIES * 4;
        if (fnReadExactlyAt(pVol->hFile, ullPos, block.data(), cEntries * 4) != 0)
            std::fill(block.begin(), block.end(), (ULONG)EXFAT_BAD_CLUSTER);
        it = pVol->fatBlocks.emplace(ulBlock, std::move(block)).first;
    }
    return it->second[k % FAT_BLOCK_ENTRIES];
}

BOOL fnIsExFATClusterInUse(const EXFATVOLUME* pVol, ULONG k) {
    if (!fnIsExFATCluster(pVol, k)) return TRUE;
    const ULONG n = k - 2;
    return (n / 8 < pVol->abBitmap.size() && (pVol->abBitmap[n / 8] >> (n % 8)) & 1) ? TRUE : FALSE;
}

ULONG fnNextFreeExFATCluster(const EXFATVOLUME* pVol, ULONG k) {
    if (k < 2) k = 2;
    const std::vector<BYTE>& a = pVol->abBitmap;
    for (uint64_t n = k - 2; n < pVol->cClusters;) {
        // Whole bytes in use are passed at once.
        if (n % 8 == 0 && n / 8 < a.size() && a[n / 8] == 0xFF) {
            n += 8;
            continue;
        }
        if (!fnIsExFATClusterInUse(pVol, (ULONG)n + 2)) return (ULONG)n + 2;
        ++n;
    }
    return 0;
}

BOOL fnReadExFATStream(const EXFATVOLUME* pVol, ULONG ulFirst, uint64_t cb, BOOL fNoFatChain, std::vector<BYTE>* pBytes) {
    pBytes->assign((size_t)cb, 0);
    std::unordered_set<ULONG> seen;
    ULONG k = ulFirst;
    for (uint64_t ullDone = 0; ullDone < cb;) {
        if (!fnIsExFATCluster(pVol, k) || !seen.insert(k).second) return FALSE;
        const ULONG cbPart = (ULONG)std::min<uint64_t>(pVol->cbCluster, cb - ullDone);
        if (fnReadExactlyAt(pVol->hFile, fnExFATClusterPos(pVol, k), pBytes->data() + ullDone, cbPart) != 0) return FALSE;
        ullDone += cbPart;
        k = fNoFatChain ? k + 1 : fnExFATEntry(pVol, k);
    }
    return TRUE;
}

VRESULT fnInitExFATVolume(PRECOVER_DATA pRecoverData) {
    fnFreeExFATVolume(pRecoverData);
    EXFATVOLUME* pVol = new (std::nothrow) EXFATVOLUME;
    if (!pVol) return fnNoMemory();
    const char* pszWhy = nullptr;
    if (VRESULT rc = fnLoadExFATVolume(pRecoverData->hDrive, pVol, FALSE, &pszWhy); !rc.ok()) {
        delete pVol;
        return rc.kind == RESULTKIND::MEMORY ? rc : VRESULT{RC_RECOVERY_FAILED};
    }
    pRecoverData->pExFATVolume = pVol;
    return RC_OK;
}

void fnFreeExFATVolume(PRECOVER_DATA pRecoverData) {
    delete pRecoverData->pExFATVolume;
    pRecoverData->pExFATVolume = nullptr;
}
