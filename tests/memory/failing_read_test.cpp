// Reads that fail on the medium, through the fuzzers' in-memory host: recovery and view end at
// the first cluster (FAT) or run of sectors (HPFS) that cannot be read, so the outcome is the
// partial one and no later bytes land where the unread ones belong; the result is the read's
// failure, which tells why the file is partial.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/records.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/memory_host.h"
#include "memory/memory_volumes.h"

namespace {

using namespace memtest;

struct Case {
    const char* fileSystem;
    size_t size;
    ULONG bytesBeforeTheFault;
};

class FailingRead : public ::testing::TestWithParam<Case> {};

TEST_P(FailingRead, RecoveryAndViewEndAtTheUnreadablePlace) {
    const Case& c = GetParam();
    const std::vector<uint8_t> data = pattern(c.size, 3);
    uint64_t second = 0;
    std::vector<uint8_t> volume = std::string(c.fileSystem) == "FAT" ? fatVolume(data, &second) : hpfsVolume(data, &second);
    fuzz::Session s(volume.data(), volume.size(), c.fileSystem);
    ASSERT_EQ(s.run(WORK_SCAN), RC_OK);
    ASSERT_EQ(s.files().size(), 1u);
    memhost::failReadsAt(second);

    PCMNDATA p = s.data();
    PRECOVER_DATA r = p->pRecoverData;
    p->pFileRecord = s.files()[0];
    p->ulNumFilesSelected = 1;
    std::snprintf(r->szRecoverFile, sizeof r->szRecoverFile, "C:\\OUT.BIN");
    EXPECT_EQ(s.run(WORK_RECOVER), fnHostResult(RESULTKIND::READ, HERR_READ_FAULT));
    EXPECT_EQ(r->ulBytesToRecover, c.size);
    EXPECT_EQ(r->ulBytesRecovered, c.bytesBeforeTheFault) << "the copy ends at the failed read: partial";
    const std::vector<uint8_t>& target = memhost::files().at("C:/OUT.BIN");
    EXPECT_EQ(target, std::vector<uint8_t>(data.begin(), data.begin() + c.bytesBeforeTheFault));

    r->ulBytesToRecover = VIEW_BUFFER_SIZE;
    // The view's 4,096 bytes reach the fault only on FAT.
    EXPECT_EQ(s.run(WORK_VIEW),
              c.bytesBeforeTheFault < VIEW_BUFFER_SIZE ? fnHostResult(RESULTKIND::READ, HERR_READ_FAULT) : VRESULT{});
    const ULONG shown = std::min<ULONG>(c.bytesBeforeTheFault, VIEW_BUFFER_SIZE);
    EXPECT_EQ(r->ulBytesRecovered, shown);
    EXPECT_EQ(std::memcmp(r->pViewBuffer, data.data(), shown), 0);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, FailingRead,
                         ::testing::Values(Case{"FAT", 2000, 512}, Case{"HPFS", 100000, 65536}),
                         [](const auto& info) { return std::string(info.param.fileSystem); });

// A batch keeps what was read before the fault, and its row says why the file is partial.
TEST(FailingReadInABatch, TheRowIsPartialForTheReadThatFailed) {
    const std::vector<uint8_t> data = pattern(2000, 5);
    uint64_t second = 0;
    std::vector<uint8_t> volume = fatVolume(data, &second);
    fuzz::Session s(volume.data(), volume.size(), "FAT");
    PCMNDATA p = s.data();
    ASSERT_EQ(s.run(WORK_SCAN), RC_OK);
    SelectedList list(p);
    ASSERT_EQ(list.rows(), 1);
    std::snprintf(p->pRecoverData->szRecoverFile, sizeof p->pRecoverData->szRecoverFile, "C:\\");
    memhost::failReadsAt(second);
    EXPECT_EQ(s.run(WORK_RECOVER_MULT), RC_OK);
    EXPECT_EQ(list.row(0)->fOutcome, OUTCOME_PARTIAL);
    EXPECT_EQ(list.row(0)->fReason, REASON_READ_FAILED);
    ASSERT_EQ(memhost::files().size(), 1u);
    EXPECT_EQ(memhost::files().begin()->second, std::vector<uint8_t>(data.begin(), data.begin() + 512));
}

// Both HPFS scans go on past sectors they cannot read: the file whose FNODE lies there is not
// found, the other one is, and the scan's result is the read that failed.
TEST(FailingReadInAScan, HpfsScansListWhatTheyReadAndSayWhatTheyCouldNot) {
    TempDir tmp;
    {
        vt::HpfsImage img(tmp.file("h.img"), vt::HpfsOptions{4096});
        img.erase(img.addFile(img.root(), "LOST.BIN", pattern(3000, 1), {.fnodeAt = 1000}));
        img.erase(img.addFile(img.root(), "FOUND.BIN", pattern(3000, 2), {.fnodeAt = 3000}));
    }
    const std::vector<uint8_t> volume = readAll(tmp.file("h.img"));
    for (bool fFast : {false, true}) {
        fuzz::Session s(volume.data(), volume.size(), "HPFS");
        s.data()->fFastScan = fFast;
        ASSERT_EQ(s.run(WORK_SCAN), RC_OK) << fFast;
        ASSERT_EQ(s.files().size(), 2u) << fFast;
        fnFreeFileList(s.data());
        memhost::failReadsAt(1000 * 512);
        EXPECT_EQ(s.run(WORK_SCAN), fnHostResult(RESULTKIND::READ, HERR_READ_FAULT)) << fFast;
        ASSERT_EQ(s.files().size(), 1u) << fFast;
        EXPECT_STREQ(s.files()[0]->szFileName, "FOUND.BIN") << fFast;
    }
}

}  // namespace
