// Allocations that fail where a test says: recovery that cannot have its transfer buffer fails
// for want of memory, and says so, instead of reporting a file of which nothing was read. The
// executable replaces aligned_alloc and the non-throwing new[] so that a request of one size
// fails while the test asks for it; all others go to the allocator they would have reached.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/memory_host.h"
#include "memory/memory_volumes.h"

namespace {
size_t g_cbFailing = 0;  // 0: nothing fails
}

extern "C" void* aligned_alloc(size_t alignment, size_t size) {
    using Fn = void* (*)(size_t, size_t);
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "aligned_alloc"));
    return size == g_cbFailing ? nullptr : real(alignment, size);
}

void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    using Fn = void* (*)(std::size_t, const std::nothrow_t&);
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "_ZnamRKSt9nothrow_t"));
    return size == g_cbFailing ? nullptr : real(size, tag);
}

namespace {

using namespace memtest;

struct Case {
    const char* fileSystem;
    size_t cbBuffer;
};

class FailingAllocation : public ::testing::TestWithParam<Case> {};

TEST_P(FailingAllocation, RecoveryWithoutItsBufferFailsForWantOfMemory) {
    const Case& c = GetParam();
    // One erased file of 2,000 bytes: FAT copies it through a buffer of 4,096 bytes (a page: four
    // clusters of 512 bytes), HPFS through one of 64 KiB.
    uint64_t second = 0;
    const std::vector<uint8_t> data(2000, 'd');
    const std::vector<uint8_t> volume =
        std::string(c.fileSystem) == "FAT" ? fatVolume(data, &second) : hpfsVolume(data, &second);
    fuzz::Session s(volume.data(), volume.size(), c.fileSystem);
    PCMNDATA p = s.data();
    PRECOVER_DATA r = p->pRecoverData;
    ASSERT_EQ(s.run(WORK_SCAN), RC_OK);
    ASSERT_EQ(s.files().size(), 1u);
    p->pFileRecord = s.files()[0];
    p->ulNumFilesSelected = 1;
    std::snprintf(r->szRecoverFile, sizeof r->szRecoverFile, "C:\\OUT.BIN");
    g_cbFailing = c.cbBuffer;
    const VRESULT single = s.run(WORK_RECOVER);
    g_cbFailing = 0;
    EXPECT_EQ(single, fnNoMemory());
    EXPECT_TRUE(memhost::files().empty()) << "no target is left";

    // The batch's row says why it has no file.
    SelectedList list(p);
    std::snprintf(r->szRecoverFile, sizeof r->szRecoverFile, "C:\\");
    g_cbFailing = c.cbBuffer;
    const VRESULT batch = s.run(WORK_RECOVER_MULT);
    g_cbFailing = 0;
    EXPECT_EQ(batch, RC_OK);
    EXPECT_EQ(list.row(0)->fOutcome, OUTCOME_ERROR);
    EXPECT_EQ(list.row(0)->fReason, REASON_NO_MEMORY);
    EXPECT_TRUE(memhost::files().empty());
}

INSTANTIATE_TEST_SUITE_P(FileSystems, FailingAllocation,
                         ::testing::Values(Case{"FAT", 4096}, Case{"HPFS", 65536}),
                         [](const auto& info) { return std::string(info.param.fileSystem); });

}  // namespace
