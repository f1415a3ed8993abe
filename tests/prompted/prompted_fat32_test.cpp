// The free-space search and the prompted walk on a FAT32 volume made by mkfs.fat -F 32 with
// 512-byte clusters, where a 40 MiB file pushes the erased one past cluster 65535.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "fat/fat_engine.h"
#include "fat/fat_helpers.h"
#include "prompted/prompted.h"

namespace {

constexpr uint32_t kCluster = 512;

uint32_t le(const std::vector<uint8_t>& b, size_t o, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | b[o + (size_t)i];
    return v;
}

// Cluster k's bytes, placed as the FAT32 boot sector lays the volume out.
std::vector<uint8_t> clusterBytes(const std::string& image, uint32_t k) {
    const std::vector<uint8_t> boot = ft::bytesAt(image, 0, 512);
    const uint64_t bps = le(boot, 0x0B, 2), reserved = le(boot, 0x0E, 2), fats = boot[0x10], fatSectors = le(boot, 0x24, 4);
    const uint64_t dataStart = (reserved + fats * fatSectors) * bps;
    return ft::bytesAt(image, dataStart + (uint64_t)(k - 2) * boot[0x0D] * bps, boot[0x0D] * bps);
}

// GONE.BIN (three clusters, "NEEDLE" at byte 10 of its second) written around the live
// LIVE.BIN, so that its clusters are k, k + 2, k + 3 with k above 65535; then erased. The
// FSInfo sector's next-free hint is set to "unknown" first, so that mtools fills the hole
// before LIVE.BIN instead of going on after it.
class PromptedFat32Test : public ::testing::Test {
protected:
    void SetUp() override {
        img.put("/FILLER.BIN", vt::pattern(40 << 20, 1));
        img.put("/HOLE1.BIN", std::string(kCluster, 'h'));
        img.put("/LIVE.BIN", std::string(kCluster, 'l'));
        img.del("/HOLE1.BIN");
        const std::vector<uint8_t> boot = ft::bytesAt(img.path(), 0, 512);
        ft::patch(img.path(), le(boot, 0x30, 2) * le(boot, 0x0B, 2) + 0x1EC, {0xFF, 0xFF, 0xFF, 0xFF});
        data = vt::pattern(3 * kCluster - 100, 2);
        std::copy_n("NEEDLE", 6, data.begin() + kCluster + 10);
        img.put("/GONE.BIN", data);
        gone = ft::clustersOf(img.path(), "/GONE.BIN");
        ASSERT_EQ(gone.size(), 3u);
        ASSERT_GT(gone[0], 0xFFFFu);
        ASSERT_EQ(gone[1], gone[0] + 2) << "LIVE.BIN lies between the first two";
        img.del("/GONE.BIN");
        before = vt::readFile(img.path());
        s = std::make_unique<vt::Session>(std::vector<std::string>{img.path()});
        s->useDrive('D');
        p = s->data();
        r = p->pRecoverData;
        pd = p->pPromptData;
    }
    void TearDown() override {
        if (p) fnPromptEnd(p, TRUE);
        if (!before.empty()) {
            EXPECT_EQ(vt::readFile(img.path()), before) << "the volume is only read";
        }
    }
    std::vector<uint8_t> shown() const { return std::vector<uint8_t>(pd->pBuffer, pd->pBuffer + pd->ulBytesRead); }

    vt::TempDir tmp;
    vt::FatImage img{tmp.file("v32.img"), 65536, "-F 32 -s 1"};
    std::vector<uint8_t> data, before;
    std::vector<uint32_t> gone;
    std::unique_ptr<vt::Session> s;
    PCMNDATA p = nullptr;
    PRECOVER_DATA r = nullptr;
    PPROMPT_DATA pd = nullptr;
};

TEST_F(PromptedFat32Test, SearchHitsAClusterAbove65535AndTheWalkStepsFromIt) {
    ASSERT_EQ(HostOpen("D:", OPEN_IF_EXISTS, OPEN_FLAGS_DASD | OPEN_SHARE_DENYNONE | OPEN_ACCESS_READONLY, &r->hDrive), 0u);
    ASSERT_EQ(fnInitFATInfo(r), RC_OK);
    std::strcpy(pd->szSearchPattern, "NEEDLE");
    pd->cbSearchPattern = 6;
    pd->fNewSearch = TRUE;
    p->pFileRecord = nullptr;
    ASSERT_EQ(fnSearchFAT(p, 0), RC_OK);
    EXPECT_EQ(pd->ulCurAU, gone[1]);
    EXPECT_EQ(pd->pHit - pd->pBuffer, 10);
    EXPECT_EQ(std::vector<uint8_t>(pd->pBuffer, pd->pBuffer + kCluster), clusterBytes(img.path(), gone[1]));

    ASSERT_EQ(fnPromptInitSearch(p), RC_OK);
    ASSERT_EQ(fnReadNextFATCluster(p, TRUE), 0);
    EXPECT_EQ(pd->ulCurAU, gone[2]);
    EXPECT_EQ(shown(), clusterBytes(img.path(), gone[2]));
    ASSERT_EQ(fnReadNextFATCluster(p, FALSE), 0);
    ASSERT_EQ(fnReadNextFATCluster(p, FALSE), 0);
    EXPECT_EQ(pd->ulCurAU, gone[0]) << "down past the live file's cluster";
    EXPECT_EQ(shown(), clusterBytes(img.path(), gone[0]));

    // A continued search goes on above the cluster shown: from there it meets the hit again.
    pd->fNewSearch = FALSE;
    ASSERT_EQ(fnSearchFAT(p, 0), RC_OK);
    EXPECT_EQ(pd->ulCurAU, gone[1]);
    EXPECT_EQ(fnSearchFAT(p, 0), RC_NOT_FOUND);
    EXPECT_EQ(pd->ulCurAU, gone[1]);
}

TEST_F(PromptedFat32Test, WalkOfTheErasedFileStartsAtItsFullStartCluster) {
    ft::scan(*s);
    p->pFileRecord = ft::findFile(*s, "?ONE.BIN");
    ASSERT_NE(p->pFileRecord, nullptr);
    std::snprintf(r->szRecoverFile, sizeof r->szRecoverFile, "%s", tmp.file("out.bin").c_str());
    ASSERT_EQ(fnPromptInit(p), RC_OK);
    EXPECT_EQ(pd->ulNumClusters, 3u);
    for (uint32_t k : gone) {
        if (k != gone[0]) {
            ASSERT_EQ(fnReadNextFATCluster(p, TRUE), 0);
        }
        EXPECT_EQ(pd->ulCurAU, k);
        ASSERT_EQ(fnPromptWriteCluster(p), 0u);
    }
    fnPromptEnd(p, TRUE);
    p = nullptr;
    EXPECT_EQ(vt::readFile(tmp.file("out.bin")), data);
}

// The terminal's search and prompted recovery run on FAT32 and print the whole cluster number.
TEST_F(PromptedFat32Test, TerminalSearchAndPromptedRecovery) {
    std::string out;
    const std::string vandrel = std::string(VANDREL_BINARY) + " ";
    ASSERT_EQ(vt::run(vandrel + "search " + vt::sh(img.path()) + " NEEDLE --no-devices 2>&1", &out), 0) << out;
    EXPECT_EQ(out, "cluster\toffset\n" + std::to_string(gone[1]) + "\t10\n");

    const std::string target = tmp.file("walk.bin");
    ASSERT_EQ(vt::run("printf 'r\\nr\\nr\\n' | " + vandrel + "recover " + vt::sh(img.path()) + " 1 --to " + vt::sh(target) +
                          " --prompted --no-devices 2>&1",
                      &out),
              0)
        << out;
    EXPECT_NE(out.find("Cluster number: " + std::to_string(gone[0]) + "\n"), std::string::npos) << out;
    EXPECT_EQ(vt::readFile(target), data);
    p = nullptr;
}

}  // namespace
