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
// Bytes per sector from a volume's BPB, 0 when it has none.
ULONG bpbBytesPerSector(const std::vector<uint8_t>& volume);

// The first sector that differs between before and after although isFree says it is in use,
// or -1 when every changed sector was free. A volume without a sector size may not change.
int64_t firstWrongWrite(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after, ULONG bytesPerSector,
                        const std::function<bool(uint64_t)>& isFree);

}  // namespace oracle
