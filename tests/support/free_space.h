// Which sectors of a volume are free, read from the volume's own structures independently of
// the engines: the oracle for "a clear writes only free sectors".
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "formats/types.h"

namespace oracle {

// A FAT volume: sectors of the data area whose cluster's entry in the first FAT is 0.
std::function<bool(uint64_t)> fatFreeSectors(const std::vector<uint8_t>& volume);
// An HPFS volume: sectors below culSectsOnVol that their band's bitmap marks free.
std::function<bool(uint64_t)> hpfsFreeSectors(const std::vector<uint8_t>& volume, ULONG bytesPerSector);
// An exFAT volume read from its own bytes: the main boot sector's layout, the FAT and the
// allocation bitmap in use (the second ones where the volume flags say so and there are two), the
// bitmap found through the root directory's entries. ok is false where the layout is unusable.
struct ExfatVolume {
    bool ok = false;
    uint32_t bytesPerSector = 0, clusterBytes = 0, clusterCount = 0, rootCluster = 0;
    uint64_t fatPos = 0, heapPos = 0;
    std::vector<uint8_t> bitmap;
    uint64_t clusterPos(uint32_t k) const { return heapPos + (uint64_t)(k - 2) * clusterBytes; }
    bool isCluster(uint32_t k) const { return k >= 2 && k - 2 < clusterCount; }
    // A cluster of the heap that the bitmap marks free.
    bool clusterFree(uint32_t k) const;
    uint32_t fatEntry(const std::vector<uint8_t>& volume, uint32_t k) const;
};
ExfatVolume exfatVolume(const std::vector<uint8_t>& volume);
// The sectors of the heap whose cluster the bitmap marks free.
std::function<bool(uint64_t)> exfatFreeSectors(const std::vector<uint8_t>& volume);

// Bytes per sector from a volume's BPB, 0 when it has none.
ULONG bpbBytesPerSector(const std::vector<uint8_t>& volume);

// The first sector that differs between before and after although isFree says it is in use,
// or -1 when every changed sector was free. A volume without a sector size may not change.
int64_t firstWrongWrite(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after, ULONG bytesPerSector,
                        const std::function<bool(uint64_t)>& isFree);

}  // namespace oracle
