/*
 * Works out from a volume's own bytes which sectors are free, for FAT and HPFS, and finds a
 * changed sector that was not. Each of the two free-sector functions returns a predicate over
 * sector numbers, which firstWrongWrite takes as isFree. The predicates hold the volume by
 * reference, so it must outlive them and stay as it was before the writes.
 */
#include "fuzz/free_space.h"

#include <cstring>
#include <memory>

#include "fat/fat.h"

namespace oracle {

namespace {

// Gives 0 unless all four bytes lie inside the volume.
uint32_t le32(const std::vector<uint8_t>& v, uint64_t at) {
    if (at + 4 > v.size()) return 0;
    return v[at] | (v[at + 1] << 8) | (v[at + 2] << 16) | ((uint32_t)v[at + 3] << 24);
}

struct FatLayout {
    FAT_BPB bpb{};
    USHORT width = 0;
    uint64_t fatStart = 0, fatBytes = 0, dataStart = 0;
};

}  // namespace

ULONG bpbBytesPerSector(const std::vector<uint8_t>& volume) {
    if (volume.size() < 512) return 0;
    FAT_BPB bpb;
    memcpy(&bpb, volume.data() + 0x0B, sizeof bpb);
    return bpb.usBytesPerSector;
}

std::function<bool(uint64_t)> fatFreeSectors(const std::vector<uint8_t>& volume) {
    auto f = std::make_shared<FatLayout>();
    if (volume.size() >= 512) memcpy(&f->bpb, volume.data() + 0x0B, sizeof f->bpb);
    f->width = fnFATEntryWidth(f->bpb);
    if (f->width) {
        const FAT_BPB& b = f->bpb;
        // Rounds up: at 512 bytes per sector, 512 entries take 32 sectors and 513 take 33.
        uint64_t rootSectors = ((uint64_t)b.cRootEntries * 32 + b.usBytesPerSector - 1) / b.usBytesPerSector;
        f->fatStart = (uint64_t)b.usReservedSectors * b.usBytesPerSector;
        f->fatBytes = (uint64_t)b.usSectorsPerFAT * b.usBytesPerSector;
        f->dataStart = b.usReservedSectors + (uint64_t)b.cFATs * b.usSectorsPerFAT + rootSectors;
    }
    return [f, &volume](uint64_t sector) {
        if (!f->width || sector < f->dataStart) return false;
        uint64_t k = (sector - f->dataStart) / f->bpb.bSectorsPerCluster + 2;
        // FAT12 packs two entries into three bytes: cluster 4 starts at byte 6 and takes the low
        // 12 bits of the pair, cluster 5 starts at byte 7 and takes the high 12.
        uint64_t at = f->width == FAT_12BIT ? k * 3 / 2 : k * 2;
        if (at + 1 >= f->fatBytes || f->fatStart + at + 1 >= volume.size()) return false;
        uint32_t pair = volume[f->fatStart + at] | (volume[f->fatStart + at + 1] << 8);
        uint32_t entry = f->width == FAT_16BIT ? pair : (k & 1) ? pair >> 4 : pair & 0xFFF;
        return entry == 0;
    };
}

std::function<bool(uint64_t)> hpfsFreeSectors(const std::vector<uint8_t>& volume, ULONG bps) {
    uint64_t sectors = bps ? le32(volume, 16ull * bps + 0x10) : 0;
    uint64_t indirect = bps ? (uint64_t)le32(volume, 16ull * bps + 0x18) * bps : 0;
    return [=, &volume](uint64_t lsn) {
        if (!bps || lsn >= sectors) return false;
        // A band spans 2^23 bytes. At 512 bytes per sector, LSN 20000 is bit 3616 of band 1, so
        // bit 0 of byte 452 in that band's bitmap; a set bit means free.
        uint64_t band = (lsn * bps) >> 23;
        uint64_t bit = lsn - band * (8388608 / bps);
        if (bit >= 16384) return false;
        uint64_t at = (uint64_t)le32(volume, indirect + 4 * band) * bps + bit / 8;
        return at < volume.size() && ((volume[at] >> (bit % 8)) & 1);
    };
}

// Returns -1 when nothing is wrong. Volumes of different sizes, or a difference with a zero sector
// size, are reported as sector 0.
int64_t firstWrongWrite(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after, ULONG bytesPerSector,
                        const std::function<bool(uint64_t)>& isFree) {
    if (before.size() != after.size()) return 0;
    for (size_t i = 0; i < before.size(); ++i) {
        if (before[i] == after[i]) continue;
        if (bytesPerSector == 0) return 0;
        uint64_t sector = i / bytesPerSector;
        if (!isFree(sector)) return (int64_t)sector;
        i = (sector + 1) * bytesPerSector - 1;  // one verdict per sector
    }
    return -1;
}

}  // namespace oracle
