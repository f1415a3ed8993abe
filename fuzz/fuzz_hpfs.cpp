// Arbitrary bytes as an HPFS volume: the full scan and FastScan, view and recovery of every
// file they find, and clearing, which may change only sectors the band bitmaps mark free.
#include <cstring>

#include "core/engines.h"
#include "core/worker.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/memory_host.h"

namespace {

uint32_t le32(const std::vector<uint8_t>& v, uint64_t at) {
    if (at + 4 > v.size()) return 0;
    return v[at] | (v[at + 1] << 8) | (v[at + 2] << 16) | ((uint32_t)v[at + 3] << 24);
}

// Whether the original volume's bitmaps mark a sector free, read independently of the engine.
struct FreeSectors {
    FreeSectors(const std::vector<uint8_t>& v, ULONG bytesPerSector) : volume(v), bps(bytesPerSector) {
        if (!bps) return;
        uint64_t super = 16ull * bps;
        sectors = le32(v, super + 0x10);
        indirect = (uint64_t)le32(v, super + 0x18) * bps;
    }
    bool isFree(uint64_t lsn) const {
        if (!bps || lsn >= sectors) return false;
        uint64_t band = (lsn * bps) >> 23;
        uint64_t first = band * (8388608 / bps);
        uint64_t bit = lsn - first;
        if (bit >= 16384) return false;
        uint64_t bitmap = (uint64_t)le32(volume, indirect + 4 * band) * bps;
        uint64_t at = bitmap + bit / 8;
        return at < volume.size() && (volume[at] >> (bit % 8)) & 1;
    }
    const std::vector<uint8_t>& volume;
    ULONG bps;
    uint64_t sectors = 0, indirect = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzz::acceptable(size)) return 0;
    std::vector<uint8_t> original(data, data + size);
    fuzz::Session s(data, size, "HPFS");
    PCMNDATA p = s.data();
    for (int32 fast : {1, 0}) {
        fnFreeFileList(p);
        p->fFastScan = fast;
        if (s.run(WORK_SCAN) == RC_OK) s.viewAndRecoverAll(16);
        if (memhost::volume() != original) abort();  // reading never writes
    }
    s.clearAll(16);
    FreeSectors free(original, p->pDriveRecord->usBytesPerSector);
    fuzz::checkOnlyFreeSectorsChanged(original, memhost::volume(), p->pDriveRecord->usBytesPerSector,
                                      [&](uint64_t lsn) { return free.isFree(lsn); });
    return 0;
}
