// Arbitrary bytes as an exFAT volume: the scan, view and recovery of every file it finds, the
// free-space search, and the clear of each. Reading may not change the volume, the clear may change only sectors that
// the volume's bitmap, read by the oracle, marks free, and no file it calls intact may take a
// cluster that bitmap marks in use.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engines/engines.h"
#include "support/free_space.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/memory_host.h"

namespace {

// The clusters of an intact file are free in the bitmap the oracle reads. Checked only where the
// main and the backup boot sector agree, so that the engine's layout is the oracle's whichever
// boot region it took.
void checkIntactFilesAreFree(const std::vector<uint8_t>& volume, const std::vector<PFILERECORD>& files) {
    if (volume.size() < 13 * 512 || std::memcmp(volume.data(), volume.data() + 12 * 512, 512) != 0) return;
    const oracle::ExfatVolume x = oracle::exfatVolume(volume);
    if (!x.ok) return;
    for (PFILERECORD f : files) {
        if (f->fCondition != CONDITION_INTACT) continue;
        const EXFAT_STREAM_ENTRY& s = f->FCB.ExFAT.Stream;
        const uint64_t n = (s.ullDataLength + x.clusterBytes - 1) / x.clusterBytes;
        uint32_t k = s.ulFirstCluster;
        for (uint64_t i = 0; i < n; ++i) {
            if (!x.clusterFree(k)) {
                fprintf(stderr, "an intact file takes cluster %u, which the bitmap marks in use\n", k);
                abort();
            }
            k = (s.bGeneralSecondaryFlags & EXFAT_FLAG_NO_FAT_CHAIN) ? k + 1 : x.fatEntry(volume, k);
        }
    }
}

// The main boot region given the checksum of its bytes as they came, so that a changed layout
// reaches the engine and is not turned away by the checksum alone.
void fixMainChecksum(std::vector<uint8_t>& v) {
    const unsigned shift = v[0x6C];
    if (shift < EXFAT_MIN_SECTOR_SHIFT || shift > EXFAT_MAX_SECTOR_SHIFT) return;
    const size_t cbSector = (size_t)1 << shift;
    if (v.size() < EXFAT_BOOT_REGION_SECTORS * cbSector) return;
    const ULONG ulSum = fnExFATBootChecksum(v.data(), (ULONG)cbSector);
    for (size_t i = 0; i < cbSector; i += 4) std::memcpy(&v[EXFAT_BOOT_CHECKSUM_SECTOR * cbSector + i], &ulSum, 4);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzz::acceptable(size)) return 0;
    std::vector<uint8_t> original(data, data + size);
    fixMainChecksum(original);
    fuzz::Session s(original.data(), original.size(), "exFAT");
    if (s.run(WORK_SCAN) == RC_OK) {
        checkIntactFilesAreFree(original, s.files());
        s.viewAndRecoverAll(16);
    }
    if (memhost::volume() != original) abort();  // reading never writes
    s.searchAll("FILE", 8);
    if (memhost::volume() != original) abort();
    s.clearAll(16);
    // The oracle reads the main boot region's layout: where the backup's differs, the engine may
    // have read the backup's.
    if (original.size() >= 13 * 512 && std::memcmp(original.data(), original.data() + 12 * 512, 512) == 0) {
        const oracle::ExfatVolume x = oracle::exfatVolume(original);
        fuzz::checkOnlyFreeSectorsChanged(original, memhost::volume(), x.ok ? x.bytesPerSector : 0,
                                          oracle::exfatFreeSectors(original));
    }
    return 0;
}
