/*
 * Answers from raw volume bytes whether a given sector of a FAT, HPFS or exFAT volume is free, and
 * checks two copies of a volume against such an answer. Each builder reads the layout once and
 * returns a function that maps a sector to its allocation entry or bit. The FAT and HPFS functions
 * keep a reference to the caller's bytes and read them on every call, while the exFAT one works
 * from a bitmap gathered beforehand. firstWrongWrite accepts any of these functions and calls it
 * once for a changed sector.
 */
#include "support/free_space.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "support/fat_layout.h"

namespace oracle {

namespace {

// A read that would pass the end of the bytes gives 0. The top byte is widened to unsigned first,
// because shifting it by 24 as an int could reach the sign bit.
uint32_t le32(const std::vector<uint8_t>& v, uint64_t at) {
    if (at + 4 > v.size()) return 0;
    return v[at] | (v[at + 1] << 8) | (v[at + 2] << 16) | ((uint32_t)v[at + 3] << 24);
}

uint32_t le16(const std::vector<uint8_t>& v, uint64_t at) { return at + 2 > v.size() ? 0 : v[at] | (v[at + 1] << 8); }

}  // namespace

ULONG bpbBytesPerSector(const std::vector<uint8_t>& volume) { return volume.size() < 512 ? 0 : le16(volume, 0x0B); }

// The returned function refers to volume, so the vector must outlive it; copies of the function
// share one layout.
std::function<bool(uint64_t)> fatFreeSectors(const std::vector<uint8_t>& volume) {
    auto f = std::make_shared<FatLayout>(fatLayout(volume));
    return [f, &volume](uint64_t sector) {
        // The width test comes first because an unusable layout has bytesPerSector 0, which would
        // be a division by zero.
        if (!f->width || sector < f->dataStart / f->bytesPerSector) return false;
        const uint64_t fat = f->activeFatPos();
        // Cluster numbers start at 2. With 512-byte sectors, 2048-byte clusters and the data at
        // sector 100, sector 105 is 2560 bytes in, so it belongs to cluster 3.
        uint64_t k = (sector * f->bytesPerSector - f->dataStart) / f->clusterBytes + 2;
        if (f->width == 32) {
            uint64_t at = k * 4;
            if (at + 3 >= f->fatBytes || fat + at + 3 >= volume.size()) return false;
            return (le32(volume, fat + at) & 0x0FFFFFFF) == 0;
        }
        // Two 12-bit entries share three bytes. Cluster 4 starts at byte 6 and takes the low 12
        // bits of the pair; cluster 5 starts at byte 7 and takes the high 12.
        uint64_t at = f->width == 12 ? k * 3 / 2 : k * 2;
        if (at + 1 >= f->fatBytes || fat + at + 1 >= volume.size()) return false;
        uint32_t pair = volume[fat + at] | (volume[fat + at + 1] << 8);
        uint32_t entry = f->width == 16 ? pair : (k & 1) ? pair >> 4 : pair & 0xFFF;
        return entry == 0;
    };
}

std::function<bool(uint64_t)> hpfsFreeSectors(const std::vector<uint8_t>& volume, ULONG bps) {
    uint64_t sectors = bps ? le32(volume, 16ull * bps + 0x10) : 0;
    uint64_t indirect = bps ? (uint64_t)le32(volume, 16ull * bps + 0x18) * bps : 0;
    return [=, &volume](uint64_t lsn) {
        if (!bps || lsn >= sectors) return false;
        // A band is 8 MiB, or 16384 sectors of 512 bytes: sector 20000 is bit 3616 of band 1,
        // found in byte 452 of that band's bitmap.
        uint64_t band = (lsn * bps) >> 23;
        uint64_t bit = lsn - band * (8388608 / bps);
        if (bit >= 16384) return false;
        uint64_t at = (uint64_t)le32(volume, indirect + 4 * band) * bps + bit / 8;
        // A set bit means free here, the opposite of the exFAT bitmap.
        return at < volume.size() && ((volume[at] >> (bit % 8)) & 1);
    };
}

namespace {

uint64_t le64(const std::vector<uint8_t>& v, uint64_t at) { return le32(v, at) | (uint64_t)le32(v, at + 4) << 32; }

}  // namespace

bool ExfatVolume::clusterFree(uint32_t k) const {
    if (!isCluster(k)) return false;
    // Bit 0 stands for cluster 2, so cluster 13 is bit 3 of byte 1. A cluster beyond the gathered
    // bitmap counts as in use.
    const uint32_t n = k - 2;
    return n / 8 < bitmap.size() && !((bitmap[n / 8] >> (n % 8)) & 1);
}

uint32_t ExfatVolume::fatEntry(const std::vector<uint8_t>& v, uint32_t k) const { return le32(v, fatPos + 4ull * k); }

// The layout from the boot sector's fields at their offsets: FAT offset and length (0x50, 0x54),
// heap offset (0x58), cluster count (0x5C), root cluster (0x60), volume flags (0x6A: bit 0, the
// second FAT), the shifts of the sector and the cluster (0x6C, 0x6D) and the number of FATs (0x6E).
// The bitmap is the root directory's entry of type 0x81 whose flags' bit 0 names the FAT in use.
ExfatVolume exfatVolume(const std::vector<uint8_t>& v) {
    ExfatVolume x;
    if (v.size() < 512 || std::memcmp(&v[3], "EXFAT   ", 8) != 0 || v[0x6C] < 9 || v[0x6C] > 12 || v[0x6D] > 25) return x;
    x.bytesPerSector = 1u << v[0x6C];
    x.clusterBytes = x.bytesPerSector << v[0x6D];
    const uint32_t active = (le16(v, 0x6A) & 1) && v[0x6E] == 2 ? 1 : 0;
    x.fatPos = ((uint64_t)le32(v, 0x50) + (uint64_t)active * le32(v, 0x54)) * x.bytesPerSector;
    x.heapPos = (uint64_t)le32(v, 0x58) * x.bytesPerSector;
    x.clusterCount = le32(v, 0x5C);
    x.rootCluster = le32(v, 0x60);
    // The root directory along its chain, the bitmap entry among its entries.
    for (uint32_t k = x.rootCluster, hops = 0; x.isCluster(k) && hops < 1024; k = x.fatEntry(v, k), ++hops) {
        for (uint64_t at = x.clusterPos(k); at + 32 <= x.clusterPos(k) + x.clusterBytes && at + 32 <= v.size(); at += 32) {
            // A type byte of 0 ends the directory, so no bitmap entry can follow.
            if (v[at] == 0) return x;
            if (v[at] != 0x81 || (v[at + 1] & 1) != active) continue;
            const uint64_t bytes = le64(v, at + 24);
            // The bitmap follows its own FAT chain until the entry's length is reached: 5000 bytes
            // in 4096-byte clusters take 4096, then 904.
            for (uint32_t c = le32(v, at + 20); x.isCluster(c) && x.bitmap.size() < bytes; c = x.fatEntry(v, c)) {
                const uint64_t from = x.clusterPos(c);
                const uint64_t n = std::min<uint64_t>(x.clusterBytes, bytes - x.bitmap.size());
                if (from + n > v.size()) return x;
                x.bitmap.insert(x.bitmap.end(), v.begin() + from, v.begin() + from + n);
            }
            // There must be a bit for every cluster; 1000 clusters need at least 125 bytes.
            x.ok = x.bitmap.size() * 8 >= x.clusterCount;
            return x;
        }
    }
    return x;
}

std::function<bool(uint64_t)> exfatFreeSectors(const std::vector<uint8_t>& volume) {
    // The bitmap is copied here, so later changes to volume do not alter the answers.
    auto x = std::make_shared<ExfatVolume>(exfatVolume(volume));
    return [x](uint64_t sector) {
        if (!x->ok || sector * x->bytesPerSector < x->heapPos) return false;
        return x->clusterFree((uint32_t)((sector * x->bytesPerSector - x->heapPos) / x->clusterBytes + 2));
    };
}

int64_t firstWrongWrite(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after, ULONG bytesPerSector,
                        const std::function<bool(uint64_t)>& isFree) {
    // Differing sizes are reported as sector 0, without asking isFree.
    if (before.size() != after.size()) return 0;
    for (size_t i = 0; i < before.size(); ++i) {
        if (before[i] == after[i]) continue;
        if (bytesPerSector == 0) return 0;
        uint64_t sector = i / bytesPerSector;
        if (!isFree(sector)) return (int64_t)sector;
        // Moves to the sector's last byte, so that the loop's increment lands on the next sector:
        // a change at byte 700 continues at 1024.
        i = (sector + 1) * bytesPerSector - 1;  // one verdict per sector
    }
    return -1;
}

}  // namespace oracle
