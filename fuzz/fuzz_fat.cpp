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

    PPROMPT_DATA pd = p->pPromptData;
    strcpy(pd->szSearchPattern, "FILE");
    pd->cbSearchPattern = 4;
    pd->fNewSearch = 1;
    VRESULT rc = s.run(WORK_SEARCH);
    for (int hits = 0; rc == RC_OK && hits < 8; ++hits) {
        pd->fNewSearch = 0;
        rc = s.run(WORK_SEARCH_NEXT);
    }
    // A hit keeps the drive and the FAT copy for a prompted recovery, and they stay held when a
    // continued search then ends without another hit: release whatever the search still holds.
    if (p->pRecoverData->hDrive) {
        fnFreeFATInfo(p->pRecoverData);
        HostClose(p->pRecoverData->hDrive);
        p->pRecoverData->hDrive = 0;
    }
    free(pd->pBuffer);
    pd->pBuffer = nullptr;
    free(pd->pFormattedBuffer);
    pd->pFormattedBuffer = nullptr;
    if (memhost::volume() != original) abort();

    s.clearAll(16);
    fuzz::checkOnlyFreeSectorsChanged(original, memhost::volume(), oracle::bpbBytesPerSector(original),
                                      oracle::fatFreeSectors(original));
    return 0;
}
