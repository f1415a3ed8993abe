// A batch writes its targets without waiting for the disk and makes them durable with one
// flush at its end. When that flush fails, no target of the batch can be trusted: every row it
// recovered becomes Error and the batch fails. A single or prompted recovery flushes its one
// target as it keeps it: a flush that fails discards the target and is the recovery's failure.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/memory_host.h"
#include "memory/memory_volumes.h"
#include "prompted/prompted.h"

namespace {

using memtest::SelectedList;

std::vector<uint8_t> floppyWithTwoErasedFiles() {
    std::string dir = (std::filesystem::temp_directory_path() / "vandrel-flush-XXXXXX").string();
    if (!mkdtemp(dir.data())) std::abort();
    const std::string img = dir + "/f.img";
    const std::string cmd = "mkfs.fat -C " + img + " 1440 >/dev/null && echo one > " + dir + "/A.TXT && echo two > " +
                            dir + "/B.TXT && mcopy -i " + img + " " + dir + "/A.TXT " + dir + "/B.TXT :: && mdel -i " +
                            img + " ::/A.TXT ::/B.TXT";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("mkfs.fat or mtools failed");
    std::ifstream in(img, std::ios::binary);
    std::vector<uint8_t> v{std::istreambuf_iterator<char>(in), {}};
    std::filesystem::remove_all(dir);
    return v;
}

TEST(BatchFlush, AFailedFlushFailsTheBatchAndEveryRowItRecovered) {
    const std::vector<uint8_t> volume = floppyWithTwoErasedFiles();
    for (bool fFail : {false, true}) {
        fuzz::Session s(volume.data(), volume.size(), "FAT");
        PCMNDATA p = s.data();
        ASSERT_EQ(s.run(WORK_SCAN), RC_OK);
        SelectedList list(p);
        ASSERT_EQ(p->ulNumFilesSelected, 2u);
        std::snprintf(p->pRecoverData->szRecoverFile, sizeof p->pRecoverData->szRecoverFile, "C:\\");
        memhost::failFlushes(fFail);
        EXPECT_EQ(s.run(WORK_RECOVER_MULT), fFail ? RC_RECOVERY_FAILED : RC_OK);
        for (int i = 0; i < list.rows(); ++i) EXPECT_EQ(list.row(i)->fOutcome, fFail ? OUTCOME_ERROR : OUTCOME_OK) << i;
    }
}

TEST(TargetFlush, AFailedFlushOfASingleTargetIsTheRecoverysFailureAndKeepsNothing) {
    const std::vector<uint8_t> volume = floppyWithTwoErasedFiles();
    for (bool fPrompted : {false, true}) {
        fuzz::Session s(volume.data(), volume.size(), "FAT");
        PCMNDATA p = s.data();
        PRECOVER_DATA r = p->pRecoverData;
        ASSERT_EQ(s.run(WORK_SCAN), RC_OK);
        p->pFileRecord = s.files()[0];
        p->ulNumFilesSelected = 1;
        p->fWorkAction = WORK_RECOVER;
        std::snprintf(r->szRecoverFile, sizeof r->szRecoverFile, "C:\\OUT.BIN");
        memhost::failFlushes(true);
        if (fPrompted) {
            ASSERT_EQ(fnPromptInit(p), RC_OK);
            ASSERT_EQ(fnPromptWriteCluster(p), 0u);
            fnPromptEnd(p, TRUE);
        } else {
            EXPECT_EQ(s.run(WORK_RECOVER), fnHostResult(RESULTKIND::TARGET, HERR_WRITE_FAULT));
        }
        EXPECT_EQ(r->ulTargetError, (ULONG)HERR_WRITE_FAULT) << fPrompted;
        EXPECT_EQ(memhost::files().count("C:/OUT.BIN"), 0u) << fPrompted;
        EXPECT_EQ(memhost::openHandles(), 0u) << fPrompted;
    }
}

}  // namespace
