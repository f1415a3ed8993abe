// Arbitrary bytes as a FAT volume: the scan with its thorough pass, view and recovery of every
// file it finds, the free-space search, and clearing, which may change only sectors of free
// clusters.
#include <cstring>

#include "batch/batch.h"
#include "core/drive_list.h"
#include "core/records.h"
#include "engines/engines.h"
#include "list/cnr.h"
#include "core/messages.h"
#include "worker/worker.h"
#include "support/free_space.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/memory_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzz::acceptable(size)) return 0;
    std::vector<uint8_t> original(data, data + size);
    fuzz::Session s(data, size, "FAT");
    PCMNDATA p = s.data();
    p->fThoroughScan = 1;  // the ordinary scan, then free clusters parsed as directories
    if (s.run(WORK_SCAN) == RC_OK) s.viewAndRecoverAll(16);
    if (memhost::volume() != original) abort();  // reading never writes

    s.searchAll("FILE", 8);
    if (memhost::volume() != original) abort();

    s.clearAll(16);
    fuzz::checkOnlyFreeSectorsChanged(original, memhost::volume(), oracle::bpbBytesPerSector(original),
                                      oracle::fatFreeSectors(original));
    return 0;
}
