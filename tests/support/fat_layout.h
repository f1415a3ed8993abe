// Where a FAT volume keeps its structures, read straight from the boot sector's bytes as the FAT
// format defines them, apart from the engine so that it cannot share its faults.
#pragma once
#include <cstdint>
#include <vector>

namespace oracle {

struct FatLayout {
    uint32_t bytesPerSector = 0, clusterBytes = 0, fatCount = 0;
    // Bits a FAT entry: 12, 16 or 32; 0 where the boot sector describes no usable layout.
    uint32_t width = 0;
    uint32_t clusters = 0;     // data clusters: 2 to clusters + 1 lie in the volume
    uint32_t rootCluster = 0;  // FAT32: the root directory's first cluster
    uint32_t activeFat = 0;    // the copy in use: FAT32 with mirroring off may name another
    uint64_t fatPos = 0, fatBytes = 0;   // the first copy, and the size of each
    uint64_t rootPos = 0, dataStart = 0;
    uint64_t clusterPos(uint32_t k) const { return (uint64_t)(k - 2) * clusterBytes + dataStart; }
    uint64_t activeFatPos() const { return fatPos + (uint64_t)activeFat * fatBytes; }
};

// The layout from a volume's first bytes (its boot sector at least).
FatLayout fatLayout(const std::vector<uint8_t>& volume);

}  // namespace oracle
