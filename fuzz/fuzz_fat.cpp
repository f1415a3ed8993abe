// Arbitrary bytes as a FAT volume: the scan, view and recovery of every file it finds, the
// free-space search, and clearing, which may change only sectors of free clusters.
#include <cstring>

#include "core/engines.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/memory_host.h"

namespace {

// Whether a sector of the original volume lies in a free cluster, read from its own BPB and
// first FAT, independently of the engine.
struct FreeClusters {
    explicit FreeClusters(const std::vector<uint8_t>& v) : volume(v) {
        memcpy(&bpb, v.data() + 0x0B, sizeof bpb);
        width = fnFATEntryWidth(bpb);
        if (!width) return;
        uint64_t rootSectors = ((uint64_t)bpb.cRootEntries * 32 + bpb.usBytesPerSector - 1) / bpb.usBytesPerSector;
        fatStart = (uint64_t)bpb.usReservedSectors * bpb.usBytesPerSector;
        dataStart = bpb.usReservedSectors + (uint64_t)bpb.cFATs * bpb.usSectorsPerFAT + rootSectors;
    }
    uint32_t entry(uint64_t k) const {
        uint64_t at = fatStart + (width == FAT_12BIT ? k * 3 / 2 : k * 2);
        if (at + 1 >= (uint64_t)bpb.usSectorsPerFAT * bpb.usBytesPerSector + fatStart || at + 1 >= volume.size())
            return 0xFFFF;  // outside the FAT: not free
        uint32_t pair = volume[at] | (volume[at + 1] << 8);
        if (width == FAT_16BIT) return pair;
        return (k & 1) ? pair >> 4 : pair & 0xFFF;
    }
    bool isFree(uint64_t sector) const {
        if (!width || sector < dataStart) return false;
        uint64_t k = (sector - dataStart) / bpb.bSectorsPerCluster + 2;
        return entry(k) == 0;
    }
    const std::vector<uint8_t>& volume;
    FAT_BPB bpb{};
    USHORT width = 0;
    uint64_t fatStart = 0, dataStart = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzz::acceptable(size)) return 0;
    std::vector<uint8_t> original(data, data + size);
    fuzz::Session s(data, size, "FAT");
    PCMNDATA p = s.data();
    if (s.run(WORK_SCAN) == RC_OK) s.viewAndRecoverAll(16);
    if (memhost::volume() != original) abort();  // reading never writes

    PPROMPT_DATA pd = p->pPromptData;
    strcpy(pd->szSearchPattern, "FILE");
    pd->cbSearchPattern = 4;
    pd->fNewSearch = 1;
    int32 rc = s.run(WORK_SEARCH);
    for (int hits = 0; rc == RC_OK && hits < 8; ++hits) {
        pd->fNewSearch = 0;
        rc = s.run(WORK_SEARCH_NEXT);
    }
    if (rc == RC_OK) {  // a hit keeps the drive and the FAT copy for a prompted recovery
        fnFreeFATInfo(p->pRecoverData);
        HostClose(p->pRecoverData->hDrive);
        p->pRecoverData->hDrive = 0;
    }
    free(pd->pBuffer);
    pd->pBuffer = nullptr;
    if (memhost::volume() != original) abort();

    s.clearAll(16);
    FreeClusters free(original);
    fuzz::checkOnlyFreeSectorsChanged(original, memhost::volume(), free.bpb.usBytesPerSector,
                                      [&](uint64_t sector) { return free.isFree(sector); });
    return 0;
}
