#include "support/fat_layout.h"

namespace oracle {

namespace {

uint32_t le16(const std::vector<uint8_t>& v, uint64_t at) { return at + 2 > v.size() ? 0 : v[at] | (v[at + 1] << 8); }

uint32_t le32(const std::vector<uint8_t>& v, uint64_t at) {
    return at + 4 > v.size() ? 0 : le16(v, at) | le16(v, at + 2) << 16;
}

}  // namespace

// The 16-bit sector count at 0x13 unless it is 0, then the 32-bit one at 0x20; fewer than 4085
// data clusters mean 12-bit entries. A FAT size of 0 at 0x16 with no root entries and a 32-bit
// FAT size at 0x24 is FAT32 (28-bit entries); with mirroring off (bit 7 of the flags at 0x28)
// the FAT in use is the one the low 4 bits name.
FatLayout fatLayout(const std::vector<uint8_t>& v) {
    FatLayout f;
    if (v.size() < 512) return f;
    const uint32_t bps = le16(v, 0x0B), spc = v[0x0D], reserved = le16(v, 0x0E), fats = v[0x10];
    const uint32_t rootEntries = le16(v, 0x11);
    const uint64_t total = le16(v, 0x13) ? le16(v, 0x13) : le32(v, 0x20);
    const bool fat32 = le16(v, 0x16) == 0 && rootEntries == 0 && le32(v, 0x24) != 0;
    const uint64_t sectorsPerFat = fat32 ? le32(v, 0x24) : le16(v, 0x16);
    if (bps == 0 || spc == 0 || sectorsPerFat == 0) return f;
    if (fat32) {
        const uint32_t flags = le16(v, 0x28);
        if ((flags & 0x80) && (flags & 0x0F) < fats) f.activeFat = flags & 0x0F;
        f.rootCluster = le32(v, 0x2C);
    }
    const uint64_t rootSectors = ((uint64_t)rootEntries * 32 + bps - 1) / bps;
    const uint64_t dataSector = reserved + fats * sectorsPerFat + rootSectors;
    f.bytesPerSector = bps;
    f.clusterBytes = bps * spc;
    f.fatCount = fats;
    f.fatPos = (uint64_t)reserved * bps;
    f.fatBytes = sectorsPerFat * bps;
    f.rootPos = f.fatPos + fats * f.fatBytes;
    f.dataStart = dataSector * bps;
    f.clusters = (uint32_t)(total > dataSector ? (total - dataSector) / spc : 0);
    f.width = fat32 ? 32 : f.clusters < 4085 ? 12 : 16;
    if (fat32 && f.rootCluster >= 2) f.rootPos = f.clusterPos(f.rootCluster);
    return f;
}

}  // namespace oracle
