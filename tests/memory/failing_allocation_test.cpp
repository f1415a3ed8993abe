// Allocations that fail where a test says: recovery that cannot have its transfer buffer fails
// for want of memory, and says so, instead of reporting a file of which nothing was read. The
// executable replaces aligned_alloc and the non-throwing new[] so that a request of one size
// fails while the test asks for it; all others go to the allocator they would have reached.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/memory_host.h"
#include "images/hpfs_builder.h"
#include "list/cnr.h"
#include "list/file_list_model.h"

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

std::vector<uint8_t> readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class TempDir {
public:
    TempDir() {
        std::string t = (std::filesystem::temp_directory_path() / "vandrel-failalloc-XXXXXX").string();
        if (!mkdtemp(t.data())) std::abort();
        path_ = t;
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
private:
    std::string path_;
};

// A FAT12 floppy made by mkfs.fat and mtools holding one erased file of 2,000 bytes: its copy
// takes one buffer of 4,096 bytes (a page: four clusters of 512 bytes).
std::vector<uint8_t> fatVolume() {
    TempDir tmp;
    const std::string img = tmp.file("f.img"), src = tmp.file("data.bin");
    std::ofstream(src, std::ios::binary) << std::string(2000, 'd');
    const std::string cmd = "mkfs.fat -C " + img + " 1440 >/dev/null && mcopy -i " + img + " " + src +
                            " ::/DATA.BIN && mdel -i " + img + " ::/DATA.BIN";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("mkfs.fat or mtools failed");
    return readAll(img);
}

// An HPFS volume holding one erased file: its copy takes one buffer of 64 KiB.
std::vector<uint8_t> hpfsVolume() {
    TempDir tmp;
    {
        vt::HpfsImage img(tmp.file("h.img"), vt::HpfsOptions{2000});
        img.erase(img.addFile(img.root(), "DATA.BIN", std::vector<uint8_t>(2000, 'd')));
    }
    return readAll(tmp.file("h.img"));
}

struct Case {
    const char* fileSystem;
    size_t cbBuffer;
};

class FailingAllocation : public ::testing::TestWithParam<Case> {};

TEST_P(FailingAllocation, RecoveryWithoutItsBufferFailsForWantOfMemory) {
    const Case& c = GetParam();
    const std::vector<uint8_t> volume = std::string(c.fileSystem) == "FAT" ? fatVolume() : hpfsVolume();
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
    FileListModel model;
    p->hwndCnr = model.handle();
    fnFillCnr(p);
    model.setSelected(model.shownRecord(0), true);
    std::snprintf(r->szRecoverFile, sizeof r->szRecoverFile, "C:\\");
    g_cbFailing = c.cbBuffer;
    const VRESULT batch = s.run(WORK_RECOVER_MULT);
    g_cbFailing = 0;
    EXPECT_EQ(batch, RC_OK);
    EXPECT_EQ(model.shownRecord(0)->fOutcome, OUTCOME_ERROR);
    EXPECT_EQ(model.shownRecord(0)->fReason, REASON_NO_MEMORY);
    EXPECT_TRUE(memhost::files().empty());
    fnDestroyCnr(p);
    p->hwndCnr = 0;
}

INSTANTIATE_TEST_SUITE_P(FileSystems, FailingAllocation,
                         ::testing::Values(Case{"FAT", 4096}, Case{"HPFS", 65536}),
                         [](const auto& info) { return std::string(info.param.fileSystem); });

}  // namespace
