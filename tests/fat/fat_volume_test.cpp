// FAT entries, the walks, loading the FAT copy, and damaged volumes.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "batch/batch.h"
#include "core/drive_list.h"
#include "core/records.h"
#include "engines/engines.h"
#include "list/cnr.h"
#include "core/messages.h"
#include "worker/worker.h"
#include "fat/fat_engine.h"
#include "support/fat_helpers.h"

namespace {

// Checks how FAT entries are decoded, how the free-cluster walks move, and how the first FAT copy
// is loaded from a volume. The entry and walk tests run on small hand-written tables wrapped in a
// FATINFO, so no drive is opened. The load test makes a real image, maps it through a session,
// opens the drive and only then fills the FATINFO, which it compares with the layout read from the
// image.
struct MemoryFAT {
    std::vector<BYTE> bytes;
    FATINFO info{};
    MemoryFAT(std::vector<BYTE> b, BYTE fType, ULONG ulNumDataClusters) : bytes(std::move(b)) {
        // Points into the vector's own buffer, so the table is valid only while this object lives,
        // and a copy would still point at the source's bytes.
        info.pchFAT = bytes.data();
        info.ulBytes = (ULONG)bytes.size();
        // Used as an exclusive upper bound on cluster numbers: 8 means clusters 2 to 7.
        info.ulNumDataClusters = ulNumDataClusters;
        info.fType = fType;
    }
};

TEST(FatEntries, TwelveBitEntriesDecodeFromPackedBytes) {
    // Two entries share three bytes: 03 40 00 gives 0x003 (03 plus the low nibble of 40) and 0x004
    // (the high nibble of 40 plus 00).
    MemoryFAT fat({0xF8, 0xFF, 0xFF, 0x03, 0x40, 0x00, 0xF7, 0xFF, 0x0F}, FAT_12BIT, 6);
    std::vector<USHORT> entries;
    for (USHORT k = 0; k < 6; ++k) entries.push_back(fnGetFATEntry(&fat.info, k));
    EXPECT_EQ(entries, (std::vector<USHORT>{0xFF8, 0xFFF, 0x003, 0x004, 0xFF7, 0x0FF}));
    EXPECT_FALSE(fnIsEndOfChain(&fat.info, 0xFF7)) << "a bad cluster is no end of chain";
    EXPECT_TRUE(fnIsEndOfChain(&fat.info, 0xFF8));
}

TEST(FatEntries, SixteenBitEndOfChainIsJudgedOnTheFullWidth) {
    MemoryFAT fat({0xF8, 0xFF, 0xFF, 0xFF, 0x00, 0x10, 0xF8, 0x1F, 0xF8, 0x0F, 0xF8, 0xFF}, FAT_16BIT, 6);
    EXPECT_EQ(fnGetFATEntry(&fat.info, 2), 0x1000);
    // Entries 3 and 4 are 0x1FF8 and 0x0FF8; cut to 12 bits, both would pass for the end mark
    // 0xFF8.
    for (USHORT k : {2, 3, 4}) EXPECT_FALSE(fnIsEndOfChain(&fat.info, fnGetFATEntry(&fat.info, k))) << k;
    EXPECT_TRUE(fnIsEndOfChain(&fat.info, fnGetFATEntry(&fat.info, 5)));
    EXPECT_FALSE(fnIsReclaimableStart(&fat.info, 2)) << "0x1000 is a cluster in use";
    EXPECT_TRUE(fnIsReclaimableStart(&fat.info, 5));
}

TEST(FatEntries, ClustersOutsideTheCopyReadAsBad) {
    MemoryFAT fat12({0xF8, 0xFF, 0xFF}, FAT_12BIT, 2);
    MemoryFAT fat16({0xF8, 0xFF, 0xFF, 0xFF}, FAT_16BIT, 2);
    // Three bytes hold just entries 0 and 1, so entry 2 would start past the buffer.
    EXPECT_EQ(fnGetFATEntry(&fat12.info, 2), 0xFF7);
    EXPECT_EQ(fnGetFATEntry(&fat16.info, 0xFFFF), 0xFFF7);
}

TEST(FatWalks, StepOverUsedBadAndEndClustersAndStayInTheVolume) {
    // Clusters 2..7: used, bad, free, end of chain, free, used.
    MemoryFAT fat({0xF8, 0xFF, 0xFF, 0xFF, 0x03, 0x00, 0xF7, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x09, 0x00},
                  FAT_16BIT, 8);
    const FATINFO* f = &fat.info;
    EXPECT_EQ(fnNextFreeCluster(f, 2, nullptr), 4);
    EXPECT_EQ(fnNextFreeCluster(f, 4, nullptr), 4) << "from k, k included";
    EXPECT_EQ(fnNextFreeCluster(f, 5, nullptr), 6);
    EXPECT_EQ(fnNextFreeCluster(f, 7, nullptr), 0) << "the last cluster is used";
    EXPECT_EQ(fnNextFreeCluster(f, 8, nullptr), 0);
    // The downward walk leaves out its start: 6 is itself free, yet the answer is 4.
    EXPECT_EQ(fnPrevFreeCluster(f, 6), 4);
    EXPECT_EQ(fnPrevFreeCluster(f, 4), 0);
    EXPECT_EQ(fnPrevFreeCluster(f, 2), 0);
    // Cluster 8 would be free in the copy, but it is past the volume.
    MemoryFAT longer({0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00}, FAT_16BIT, 3);
    // Entry 3 is zero and inside the copy, but the bound of 3 makes 2 the last cluster.
    EXPECT_EQ(fnNextFreeCluster(&longer.info, 3, nullptr), 0);
}

TEST(FatWalks, UpwardWalkGivesUpOnAStopRequest) {
    MemoryFAT fat({0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00}, FAT_16BIT, 4);
    CMNDATA* p = (CMNDATA*)std::calloc(1, sizeof(CMNDATA));
    EXPECT_EQ(fnNextFreeCluster(&fat.info, 2, p), 3);
    p->fTerminate.store(TERM_EXIT);
    // The same call found 3 before the flag was set, so 0 can mean "stopped" as well as "none
    // free".
    EXPECT_EQ(fnNextFreeCluster(&fat.info, 2, p), 0);
    std::free(p);
}

struct WidthCase {
    uint32_t sizeKiB;
    const char* mkfsOptions;
    BYTE fType;
};

class FatLoadTest : public ::testing::TestWithParam<WidthCase> {};

// The width follows the cluster count: a 10 MiB volume (20480 sectors) may be either.
TEST_P(FatLoadTest, LoadsTheFirstCopyWithItsWidthAndClusterCount) {
    vt::TempDir tmp;
    vt::FatImage img(tmp.file("v.img"), GetParam().sizeKiB, GetParam().mkfsOptions);
    vt::Session s({img.path()});
    // The image may be mapped as either letter, so the test asks the session.
    const char* drive = s.drive('A') ? "A:" : "D:";
    RECOVER_DATA r{};
    ASSERT_EQ(HostOpen(drive, OPEN_IF_EXISTS, OPEN_FLAGS_DASD | OPEN_ACCESS_READONLY, &r.hDrive), 0u);
    ASSERT_EQ(fnInitFATInfo(&r), RC_OK);
    EXPECT_EQ(r.FATInfo.fType, GetParam().fType);
    ft::Layout l = ft::layoutOf(img.path());
    uint64_t size = std::filesystem::file_size(img.path());
    ULONG n = r.FATInfo.ulNumDataClusters;
    EXPECT_LE(l.clusterPos(n - 1), size) << "the last cluster lies inside the volume";
    // Cluster n is the first number out of range; its end must fall beyond the image.
    EXPECT_GT(l.clusterPos(n) + l.clusterBytes, size) << "and no further one fits";
    EXPECT_EQ(std::memcmp(r.FATInfo.pchFAT, ft::bytesAt(img.path(), l.fatPos, l.fatBytes).data(), l.fatBytes), 0);
    fnFreeFATInfo(&r);
    EXPECT_EQ(r.FATInfo.pchFAT, nullptr);
    HostClose(r.hDrive);
}

// At 10 MiB, 8 sectors per cluster leave at most 2560 clusters, few enough for 12 bits.
INSTANTIATE_TEST_SUITE_P(Widths, FatLoadTest,
                         ::testing::Values(WidthCase{1440, "", FAT_12BIT}, WidthCase{10240, "", FAT_16BIT},
                                           WidthCase{10240, "-F 12 -s 8", FAT_12BIT},
                                           WidthCase{8192, "-F 16 -s 1", FAT_16BIT}));

}  // namespace
