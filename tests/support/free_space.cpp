#include "support/free_space.h"

#include <cstring>
#include <memory>

#include "support/fat_layout.h"

namespace oracle {

namespace {

uint32_t le32(const std::vector<uint8_t>& v, uint64_t at) {
    if (at + 4 > v.size()) return 0;
    return v[at] | (v[at + 1] << 8) | (v[at + 2] << 16) | ((uint32_t)v[at + 3] << 24);
}

uint32_t le16(const std::vector<uint8_t>& v, uint64_t at) { return at + 2 > v.size() ? 0 : v[at] | (v[at + 1] << 8); }

}  // namespace

ULONG bpbBytesPerSector(const std::vector<uint8_t>& volume) { return volume.size() < 512 ? 0 : le16(volume, 0x0B); }

std::function<bool(uint64_t)> fatFreeSectors(const std::vector<uint8_t>& volume) {
    auto f = std::make_shared<FatLayout>(fatLayout(volume));
    return [f, &volume](uint64_t sector) {
        if (!f->width || sector < f->dataStart / f->bytesPerSector) return false;
        const uint64_t fat = f->activeFatPos();
        uint64_t k = (sector * f->bytesPerSector - f->dataStart) / f->clusterBytes + 2;
        if (f->width == 32) {
            uint64_t at = k * 4;
            if (at + 3 >= f->fatBytes || fat + at + 3 >= volume.size()) return false;
            return (le32(volume, fat + at) & 0x0FFFFFFF) == 0;
        }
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
        uint64_t band = (lsn * bps) >> 23;
        uint64_t bit = lsn - band * (8388608 / bps);
        if (bit >= 16384) return false;
        uint64_t at = (uint64_t)le32(volume, indirect + 4 * band) * bps + bit / 8;
        return at < volume.size() && ((volume[at] >> (bit % 8)) & 1);
    };
}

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
