// Arbitrary bytes as an HPFS volume: the full scan and FastScan, view and recovery of every
// file they find, and clearing, which may change only sectors the band bitmaps mark free.
#include <cstring>

#include "batch/batch.h"
#include "core/drive_list.h"
#include "core/records.h"
#include "engines/engines.h"
#include "list/cnr.h"
#include "core/messages.h"
#include "worker/worker.h"
#include "core/messages.h"
#include "worker/worker.h"
#include "support/free_space.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/memory_host.h"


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
    ULONG bps = p->pDriveRecord->usBytesPerSector;
    fuzz::checkOnlyFreeSectorsChanged(original, memhost::volume(), bps, oracle::hpfsFreeSectors(original, bps));
    return 0;
}
