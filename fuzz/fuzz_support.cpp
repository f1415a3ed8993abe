/*
 * Drives the worker's requests one at a time over the in-memory host. A Session loads the volume,
 * builds the common record and picks drive D; its other methods fill in a request's fields and
 * pass it to run, which also compares the count of open handles before and after. A broken rule
 * ends in abort, which the fuzzer sees as a crash.
 */
#include "fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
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
#include "fuzz/memory_host.h"

namespace fuzz {

bool acceptable(size_t size) { return size >= 512 && size <= 4 * 1024 * 1024; }

Session::Session(const uint8_t* data, size_t size, const char* fileSystem) {
    // The host's state is global, so a new Session wipes the volume, files and handles of an
    // earlier one; two cannot be used side by side.
    memhost::reset(data, size, fileSystem);
    const char* argv[] = {"fuzz"};
    p_ = fnCreateCommonData(1, argv);
    if (!p_) abort();
    fnBuildDriveList(p_);
    for (PDRIVERECORD d = p_->pDriveRecordAnchor; d; d = d->pNext)
        if (d->szDriveMode[0] == 'D') p_->pDriveRecord = d;
    if (!p_->pDriveRecord) abort();
}

Session::~Session() {
    fnFreeFileList(p_);
    fnReleaseCommonData(p_);
}

VRESULT Session::run(int32 action) {
    p_->fTerminate.store(0);
    p_->fWorkAction = action;
    size_t before = memhost::openHandles();
    VRESULT rc = fnRunWorkAction(p_, 0);
    // A first search that hits keeps its drive open, so one handle more is expected. A continued
    // search gets no such allowance, because that handle is already in the count taken before it.
    bool keepsDrive = action == WORK_SEARCH && rc == RC_OK;
    size_t after = memhost::openHandles();
    if (after != before + (keepsDrive ? 1 : 0)) {
        fprintf(stderr, "request %d: %zu handles open before, %zu after\n", action, before, after);
        abort();
    }
    return rc;
}

// A snapshot of pointers; the records still belong to the list.
std::vector<PFILERECORD> Session::files() const {
    std::vector<PFILERECORD> v;
    for (PFILERECORD f = p_->pFileRecordAnchor; f; f = f->pNext) v.push_back(f);
    return v;
}

void Session::viewAndRecoverAll(size_t limit) {
    PRECOVER_DATA r = p_->pRecoverData;
    size_t n = 0;
    for (PFILERECORD f : files()) {
        if (n++ == limit) break;
        p_->pFileRecord = f;
        p_->ulNumFilesSelected = 1;
        r->ulBytesToRecover = VIEW_BUFFER_SIZE;
        if (run(WORK_VIEW) == RC_OK && r->ulBytesRecovered > VIEW_BUFFER_SIZE) abort();
        // n has already been raised, so the names start at RECOVERED.1 and no two records share a
        // file.
        snprintf(r->szRecoverFile, sizeof r->szRecoverFile, "C:\\RECOVERED.%zu", n);
        run(WORK_RECOVER);
        if (r->ulBytesRecovered > f->ulFileSize) abort();
    }
}

void Session::clearAll(size_t limit) {
    PRECOVER_DATA r = p_->pRecoverData;
    size_t n = 0;
    for (PFILERECORD f : files()) {
        if (n++ == limit) break;
        p_->pFileRecord = f;
        p_->ulNumFilesSelected = 1;
        // The drive handle is taken before run counts the open handles, so it is in both counts
        // and does not look like a leak.
        if (fnLockDrive("D:", &r->hDrive) != 0) abort();
        r->fOpenDrive = 0;
        run(WORK_CLEAR);
        fnUnLockDrive(r->hDrive);
        r->hDrive = 0;
    }
}

void Session::searchAll(const char* pszPattern, int hits) {
    PPROMPT_DATA pd = p_->pPromptData;
    snprintf(pd->szSearchPattern, sizeof pd->szSearchPattern, "%s", pszPattern);
    // Measured in the buffer, not in pszPattern, so it stays right when snprintf has cut a long
    // pattern.
    pd->cbSearchPattern = (USHORT)strlen(pd->szSearchPattern);
    pd->fNewSearch = 1;
    VRESULT rc = run(WORK_SEARCH);
    for (int i = 0; rc == RC_OK && i < hits; ++i) {
        pd->fNewSearch = 0;
        rc = run(WORK_SEARCH_NEXT);
    }
    // A hit keeps the drive and the allocation data for a prompted recovery, and they stay held
    // when a continued search then ends without another hit: release whatever the search holds.
    if (p_->pRecoverData->hDrive) {
        fnFreeAllocation(fnDriveOps(p_->pDriveRecord), p_);
        HostClose(p_->pRecoverData->hDrive);
        p_->pRecoverData->hDrive = 0;
    }
    free(pd->pBuffer);
    pd->pBuffer = nullptr;
    free(pd->pFormattedBuffer);
    pd->pFormattedBuffer = nullptr;
}

void checkOnlyFreeSectorsChanged(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after,
                                 ULONG bytesPerSector, const std::function<bool(uint64_t)>& isFree) {
    int64_t wrong = oracle::firstWrongWrite(before, after, bytesPerSector, isFree);
    // Sector 0 is a real verdict; only -1 means that nothing was wrong.
    if (wrong >= 0) {
        fprintf(stderr, "clearing wrote sector %lld, which was not free\n", (long long)wrong);
        abort();
    }
}

}  // namespace fuzz
