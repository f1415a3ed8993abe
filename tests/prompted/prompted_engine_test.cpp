// The prompted-recovery engine on FAT volumes made by mkfs.fat and mtools: 512-byte sectors, 4 per
// cluster, so 2048-byte clusters.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstring>
#include <filesystem>

#include "fat/fat_engine.h"
#include "prompted/prompted.h"
#include "fat/fat_helpers.h"

namespace {

// Calls the prompted walk's functions directly, with no terminal between, and checks their return
// codes, the shared records and the bytes on disk. A test puts and erases files on a fresh image,
// then open() scans it and selects a file, and fnPromptInit starts a walk at that file's first
// cluster. From there fnReadNextFATCluster moves and fills the buffer, and fnPromptWriteCluster
// appends that buffer to the target, so a read has to come before each write. Position, buffer and
// counts live in the session's data, reached through p, r and pd. A walk ends in fnPromptEnd, or
// in fnPromptHandOver followed by WORK_RECOVER_REST.
constexpr uint32_t kCluster = 2048;

// Open descriptors of this process: what a start that failed must not leave behind.
size_t openDescriptors() {
    // The iterator holds a descriptor of its own while it counts, so the number is one too high
    // each time; only the difference between two calls means anything.
    return (size_t)std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {});
}

// Holds one image, one session over it and the walk in progress. A non-null p tells TearDown that
// a walk may still be open, so a test that ends its walk itself sets p to null afterwards.
class PromptedEngineTest : public ::testing::Test {
protected:
    void SetUp() override { img = std::make_unique<vt::FatImage>(tmp.file("v.img"), 1440, "-s 4 -S 512"); }
    void TearDown() override {
        // Reached also when an ASSERT leaves a test early, so its walk does not stay open.
        if (p) fnPromptEnd(p, TRUE);
    }
    // Scans the volume as it is now and selects the erased file of that name.
    void open(const std::string& name) {
        // The session is built after the test has changed the image, because the scan sees the
        // volume as it is at this moment. p, r and pd belong to the session and are fetched anew
        // with it.
        s = std::make_unique<vt::Session>(std::vector<std::string>{img->path()});
        s->useDrive(s->drive('A') ? 'A' : 'D');  // floppy-size images are A:
        ft::scan(*s);
        p = s->data();
        r = p->pRecoverData;
        pd = p->pPromptData;
        // Erasing overwrites the first character of a FAT name, so F.BIN is looked up as ?.BIN. An
        // empty name selects no file, which is how the search test starts.
        p->pFileRecord = name.empty() ? nullptr : ft::findFile(*s, name);
        std::snprintf(r->szRecoverFile, sizeof r->szRecoverFile, "%s", target.c_str());
    }
    // Only the first ulBytesRead bytes count as shown; the buffer itself has room for a whole
    // cluster.
    std::vector<uint8_t> shown() const { return std::vector<uint8_t>(pd->pBuffer, pd->pBuffer + pd->ulBytesRead); }
    // Reads the image past the engine, so that what the engine shows is compared with an
    // independent copy.
    std::vector<uint8_t> onDisk(uint32_t k, size_t n) const {
        return ft::bytesAt(img->path(), ft::layoutOf(img->path()).clusterPos(k), n);
    }
    // The volume's last cluster, from its boot sector.
    uint32_t lastCluster() const {
        std::vector<uint8_t> boot = ft::bytesAt(img->path(), 0, 64);
        uint32_t sectors = boot[19] | boot[20] << 8;
        // The 16-bit sector count at byte 19 is zero when the volume needs the 32-bit one at byte
        // 32. The last byte is cast before its shift so that it cannot run into the sign bit.
        if (sectors == 0) sectors = boot[32] | boot[33] << 8 | boot[34] << 16 | (uint32_t)boot[35] << 24;
        ft::Layout l = ft::layoutOf(img->path());
        // Clusters are numbered from 2, so a data area of 10 clusters ends at cluster 11: the
        // count plus one.
        return (uint32_t)((sectors - l.dataStart / l.bytesPerSector) / (l.clusterBytes / l.bytesPerSector)) + 1;
    }

    // Declared first, so it is destroyed last: the image and the session go before the directory
    // that holds their files. The target's initializer below needs it too.
    vt::TempDir tmp;
    std::string target = tmp.file("out.bin");
    std::unique_ptr<vt::FatImage> img;
    std::unique_ptr<vt::Session> s;
    PCMNDATA p = nullptr;
    PRECOVER_DATA r = nullptr;
    PPROMPT_DATA pd = nullptr;
};

// The sizes lie around the cluster's edge: 2048 bytes fill one cluster, 2049 need a second though
// the first read is still 2048, and a 1-byte file is read as 1 byte, not as a cluster.
TEST_F(PromptedEngineTest, StartCountsClustersAndShowsTheFirstBytesOfTheFile) {
    struct Case {
        uint32_t size, clusters, firstRead;
    };
    for (Case c : {Case{2048, 1, 2048}, Case{2049, 2, 2048}, Case{1, 1, 1}}) {
        SCOPED_TRACE(c.size);
        img = std::make_unique<vt::FatImage>(tmp.file("v.img"), 1440, "-s 4 -S 512");
        std::vector<uint8_t> data = vt::pattern(c.size, 3);
        img->put("/F.BIN", data);
        // Asked before the file is erased, since erasing frees its chain in the FAT.
        uint32_t first = ft::clustersOf(img->path(), "/F.BIN")[0];
        img->del("/F.BIN");
        open("?.BIN");
        ASSERT_EQ(fnPromptInit(p), RC_OK);
        EXPECT_EQ(pd->ulNumClusters, c.clusters);
        EXPECT_EQ(pd->ulCurCluster, 1u);
        EXPECT_EQ(pd->ulCurAU, first);
        EXPECT_EQ(pd->ulBufferSize, kCluster);
        // A full cluster dumps as 2048 / 16 = 128 lines of 58 characters, 7424 in all, so the
        // buffer has 10 to spare. It has this size even for the 1-byte file.
        EXPECT_EQ(pd->ulFormattedBufferSize, 7434u);
        EXPECT_EQ(r->ulBytesToRecover, c.size);
        EXPECT_EQ(r->ulBytesRecovered, 0u);
        EXPECT_EQ(pd->ulBytesRead, c.firstRead);
        EXPECT_EQ(shown(), std::vector<uint8_t>(data.begin(), data.begin() + c.firstRead));
        EXPECT_EQ(pd->ulFormattedDataSize, (c.firstRead + 15) / 16 * 58) << "one dump line per 16 bytes";
        EXPECT_TRUE(vt::fileExists(target)) << "the target is created empty";
        // FALSE discards the target, where TRUE keeps it.
        fnPromptEnd(p, FALSE);
        EXPECT_FALSE(vt::fileExists(target));
        EXPECT_EQ(pd->pBuffer, nullptr);
        EXPECT_EQ(pd->pFormattedBuffer, nullptr);
        EXPECT_EQ(r->hDrive, 0u);
    }
    // Each round ended its own walk; TearDown must not end the last one again.
    p = nullptr;
}

// Three starts fail in turn on one session. The one with the damaged FAT comes last, because it
// alters the image that the first compares byte for byte.
TEST_F(PromptedEngineTest, FailedStartsLeaveNothingOpenAndTheVolumeUnchanged) {
    img->put("/F.BIN", vt::pattern(3000, 1));
    img->del("/F.BIN");
    open("?.BIN");
    // Counted after open(), so that descriptors the session itself holds are part of the baseline.
    const size_t descriptors = openDescriptors();

    // The target is the volume's own image: creating it would wipe the volume.
    std::vector<uint8_t> before = vt::readFile(img->path());
    std::snprintf(r->szRecoverFile, sizeof r->szRecoverFile, "%s", img->path().c_str());
    EXPECT_EQ(fnPromptInit(p), RC_OPEN_OUTPUT);
    EXPECT_EQ(vt::readFile(img->path()), before);
    EXPECT_EQ(openDescriptors(), descriptors);

    std::snprintf(r->szRecoverFile, sizeof r->szRecoverFile, "%s", tmp.file("missing/out.bin").c_str());
    EXPECT_EQ(fnPromptInit(p), RC_OPEN_OUTPUT);
    EXPECT_EQ(openDescriptors(), descriptors);

    // A FAT that can no longer be loaded: the target made for it goes again.
    ft::patch(img->path(), 22, {0, 0});  // sectors per FAT
    std::snprintf(r->szRecoverFile, sizeof r->szRecoverFile, "%s", target.c_str());
    // The scan ran before the patch, so the session still lists the file and it is the start of
    // the walk that meets the bad value.
    EXPECT_EQ(fnPromptInit(p), RC_RECOVERY_FAILED);
    EXPECT_FALSE(vt::fileExists(target));
    EXPECT_EQ(openDescriptors(), descriptors);
    EXPECT_EQ(r->hDrive, 0u);
    EXPECT_EQ(r->hOutputFile, 0u);
    EXPECT_EQ(pd->pBuffer, nullptr);
    EXPECT_EQ(pd->pFormattedBuffer, nullptr);
    EXPECT_EQ(r->FATInfo.pchFAT, nullptr);
    p = nullptr;
}

// F, LIVE and G take clusters 2, 3 and 4, and erasing F and G leaves 3 as the only one in use. A
// step returns 0 when it moved and 1 when there was nothing free that way, and then the position
// stays.
TEST_F(PromptedEngineTest, StepsGoToTheNextFreeClusterAndStopAtTheVolumesEnds) {
    img->put("/F.BIN", vt::pattern(kCluster, 1));
    img->put("/LIVE.BIN", vt::pattern(kCluster, 2));
    img->put("/G.BIN", vt::pattern(kCluster, 3));
    uint32_t f = ft::clustersOf(img->path(), "/F.BIN")[0];
    uint32_t live = ft::clustersOf(img->path(), "/LIVE.BIN")[0];
    ASSERT_EQ(f, 2u);
    ASSERT_EQ(live, 3u);
    img->del("/F.BIN");
    img->del("/G.BIN");
    open("?.BIN");
    ASSERT_EQ(fnPromptInit(p), RC_OK);
    ASSERT_EQ(pd->ulCurAU, f);

    EXPECT_EQ(fnReadNextFATCluster(p, FALSE), 1) << "nothing free below the first free cluster";
    EXPECT_EQ(pd->ulCurAU, f);
    ASSERT_EQ(fnReadNextFATCluster(p, TRUE), 0);
    EXPECT_EQ(pd->ulCurAU, live + 1) << "the live file's cluster is stepped over";
    EXPECT_EQ(shown(), onDisk(live + 1, kCluster));
    ASSERT_EQ(fnReadNextFATCluster(p, FALSE), 0);
    EXPECT_EQ(pd->ulCurAU, f);

    // Setting ulCurAU places the walk without reading; the next step counts from this number.
    pd->ulCurAU = lastCluster();
    EXPECT_EQ(fnReadNextFATCluster(p, TRUE), 1) << "nothing free above the volume's last cluster";
    EXPECT_EQ(pd->ulCurAU, lastCluster());
    ASSERT_EQ(fnReadNextFATCluster(p, FALSE), 0);
    EXPECT_EQ(pd->ulCurAU, lastCluster() - 1);
    // Reads the current cluster again without moving.
    EXPECT_EQ(fnReadFATCluster(p), 0);
    EXPECT_EQ(shown(), onDisk(lastCluster() - 1, kCluster));
}

// 5000 bytes are 2048 + 2048 + 904. A read takes the smaller of a cluster and what the target
// still lacks, so after two writes it is 5000 - 4096 = 904 bytes, wherever the walk stands.
TEST_F(PromptedEngineTest, ClustersShowWhatIsStillMissingAndSkipsWriteNothing) {
    std::vector<uint8_t> data = vt::pattern(5000, 4);
    img->put("/F.BIN", data);
    img->del("/F.BIN");
    open("?.BIN");
    ASSERT_EQ(fnPromptInit(p), RC_OK);
    ASSERT_EQ(pd->ulNumClusters, 3u);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(fnPromptWriteCluster(p), 0u);
        ASSERT_EQ(fnReadNextFATCluster(p, TRUE), 0);
    }
    EXPECT_EQ(r->ulBytesRecovered, 4096u);
    EXPECT_EQ(pd->ulBytesRead, 904u);
    EXPECT_EQ(shown(), std::vector<uint8_t>(data.begin() + 4096, data.end()));
    const ULONG third = pd->ulCurAU;
    for (BOOL fForward : {TRUE, TRUE, FALSE, FALSE, FALSE}) {
        // The result is not asserted: the third step back has only the two written clusters below
        // it, and those count as taken.
        fnReadNextFATCluster(p, fForward);
        EXPECT_EQ(r->ulBytesRecovered, 4096u);
        EXPECT_EQ(pd->ulBytesRead, 904u) << "every cluster is read with the same length until one is written";
    }
    EXPECT_EQ(vt::readFile(target).size(), 4096u);
    pd->ulCurAU = third;
    // The write takes what is in the buffer, so the third cluster must be read again after the
    // jump.
    ASSERT_EQ(fnReadFATCluster(p), 0);
    ASSERT_EQ(fnPromptWriteCluster(p), 0u);
    fnPromptEnd(p, TRUE);
    EXPECT_EQ(vt::readFile(target), data);
    p = nullptr;
}

TEST_F(PromptedEngineTest, AfterASearchEveryClusterIsShownWhole) {
    img->put("/F.BIN", std::string(100, 'a') + "NEEDLE" + std::string(5000, 'b'));
    img->del("/F.BIN");
    open("");
    std::snprintf(pd->szSearchPattern, sizeof pd->szSearchPattern, "NEEDLE");
    // The pattern's length is passed beside the text and has to match it.
    pd->cbSearchPattern = 6;
    pd->fNewSearch = 1;
    ASSERT_EQ(s->run(WORK_SEARCH), RC_OK);
    // A drive record that tells another cluster size: the dump must still hold the search's cluster.
    p->pDriveRecord->usSectorsPerCluster = 1;
    // A walk from a search hit starts without a target, which fnPromptOpenTarget supplies later,
    // before the first write.
    ASSERT_EQ(fnPromptInitSearch(p), RC_OK);
    EXPECT_EQ(pd->ulCurAU, 2u);
    EXPECT_EQ(pd->ulBytesRead, kCluster);
    EXPECT_EQ(pd->ulFormattedDataSize, kCluster / 16 * 58);
    // A buffer sized by the altered drive record would be made for 512 bytes, 32 lines or 1856
    // characters, while the dump of the search's cluster takes 7424.
    EXPECT_GE(pd->ulFormattedBufferSize, pd->ulFormattedDataSize);
    EXPECT_EQ(r->ulBytesRecovered, 0u);
    ASSERT_EQ(fnReadNextFATCluster(p, TRUE), 0);
    EXPECT_EQ(pd->ulBytesRead, kCluster);
    EXPECT_EQ(shown(), onDisk(3, kCluster));
    ASSERT_EQ(fnPromptOpenTarget(p), RC_OK);
    ASSERT_EQ(fnPromptWriteCluster(p), 0u);
    ASSERT_EQ(fnReadNextFATCluster(p, TRUE), 0);
    EXPECT_EQ(pd->ulBytesRead, kCluster) << "no file size limits the reads after a search";
    fnPromptEnd(p, TRUE);
    // Cluster 2 was shown but never written, so the target holds cluster 3 alone.
    EXPECT_EQ(vt::readFile(target), onDisk(3, kCluster));
    p = nullptr;
}

// A write that stops short (the target's file-size limit here) leaves the target whole up to
// ulBytesRecovered, and the retry writes the cluster once.
TEST_F(PromptedEngineTest, RetriedWriteAfterAShortOneDoesNotDuplicateData) {
    std::vector<uint8_t> data = vt::pattern(3 * kCluster, 5);
    img->put("/F.BIN", data);
    img->del("/F.BIN");
    open("?.BIN");
    ASSERT_EQ(fnPromptInit(p), RC_OK);
    ASSERT_EQ(fnPromptWriteCluster(p), 0u);
    ASSERT_EQ(fnReadNextFATCluster(p, TRUE), 0);

    rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // 2048 + 952 = 3000 bytes: the second cluster's write gets 952 bytes in before the limit stops
    // it. Only the soft limit is lowered, so it can be raised again.
    small.rlim_cur = kCluster + 952;
    // By default SIGXFSZ ends the process; ignored, it lets the write fail with an error instead.
    // Limit and handler hold for the whole process and are put back before anything is checked.
    auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    ULONG rc = fnPromptWriteCluster(p);
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    EXPECT_NE(rc, 0u);
    EXPECT_EQ(r->ulBytesRecovered, kCluster);
    EXPECT_EQ(std::filesystem::file_size(target), kCluster) << "the partial tail is cut";

    // The retry needs no new read: the buffer still holds the cluster.
    ASSERT_EQ(fnPromptWriteCluster(p), 0u);
    EXPECT_EQ(r->ulBytesRecovered, 2 * kCluster);
    EXPECT_EQ(vt::readFile(target), std::vector<uint8_t>(data.begin(), data.begin() + 2 * kCluster));

    // Go after it: the worker goes on where the target is whole.
    ASSERT_EQ(fnReadNextFATCluster(p, TRUE), 0);
    // The worker continues from the cluster shown, hence the step before this. It also finishes
    // the walk, so fnPromptEnd is not called.
    fnPromptHandOver(p);
    EXPECT_EQ(s->run(WORK_RECOVER_REST, p->pFileRecord), RC_OK);
    EXPECT_EQ(vt::readFile(target), data);
    EXPECT_EQ(pd->pBuffer, nullptr);
    p = nullptr;
}

// Two files written interleaved, cluster by cluster, then both erased: the ordinary rule reads
// the other file's clusters, the walk skips them.
TEST_F(PromptedEngineTest, FragmentedFileComesBackThroughAWalkOfRecoverAndSkip) {
    // The five files take clusters 2 to 6, and erasing A, C and E opens holes at 2, 4 and 6 for F
    // to fall into.
    for (const char* spacer : {"/A.BIN", "/B.BIN", "/C.BIN", "/D.BIN", "/E.BIN"}) img->put(spacer, vt::pattern(kCluster, 9));
    img->del("/A.BIN");
    img->del("/C.BIN");
    img->del("/E.BIN");
    std::vector<uint8_t> data = vt::pattern(2 * kCluster + 904, 6);
    img->put("/F.BIN", data);
    ASSERT_EQ(ft::clustersOf(img->path(), "/F.BIN"), (std::vector<uint32_t>{2, 4, 6}));
    // With B and D erased too, clusters 3 and 5 look free, and nothing in the FAT tells them from
    // F's own.
    img->del("/B.BIN");
    img->del("/D.BIN");
    img->del("/F.BIN");
    std::vector<uint8_t> before = vt::readFile(img->path());
    open("?.BIN");
    PFILERECORD f = nullptr;
    // Every erased file is now called ?.BIN, so F is told by its size, 5000 bytes against 2048.
    for (PFILERECORD c : s->files())
        if (c->ulFileSize == data.size()) f = c;
    ASSERT_NE(f, nullptr);
    ft::recover(*s, f, tmp.file("plain.bin"));
    EXPECT_NE(vt::readFile(tmp.file("plain.bin")), data) << "the ordinary rule gets it wrong";

    // The ordinary recovery wrote to plain.bin; file and target are set again for the walk.
    p->pFileRecord = f;
    std::snprintf(r->szRecoverFile, sizeof r->szRecoverFile, "%s", target.c_str());
    ASSERT_EQ(fnPromptInit(p), RC_OK);
    // Traced: r writes 2 and moves to 3, f skips to 4, r writes 4 and moves to 5, f skips to 6, r
    // writes 6 and ends the loop.
    for (char command : std::string("rfrfr")) {
        if (command == 'f') {
            ASSERT_EQ(fnReadNextFATCluster(p, TRUE), 0);
            continue;
        }
        ASSERT_EQ(fnPromptWriteCluster(p), 0u);
        if (pd->ulCurCluster == pd->ulNumClusters) break;
        ASSERT_EQ(fnReadNextFATCluster(p, TRUE), 0);
        // The step does not count file clusters; the caller advances the number after a write, and
        // a skip leaves it alone.
        ++pd->ulCurCluster;
    }
    fnPromptEnd(p, TRUE);
    p = nullptr;
    EXPECT_EQ(vt::readFile(target), data);
    EXPECT_EQ(vt::readFile(img->path()), before);
    HOSTPATHINFO info;
    ASSERT_EQ(HostQueryPathInfo(target.c_str(), &info), 0u);
    EXPECT_EQ(info.fdateLastWrite, f->FCB.DirEntry.usDateStamp) << "the target carries the erased entry's date";
    EXPECT_EQ(info.ftimeLastWrite, f->FCB.DirEntry.usTimeStamp);
}

// A cluster written to the target is taken for the rest of the walk: the steps and Go pass over
// it, on every FAT width (FAT12 packs two entries into three bytes), and the volume's FAT keeps
// it free.
TEST_F(PromptedEngineTest, WrittenClustersAreNeverShownOrWrittenAgain) {
    struct Case {
        const char* what;
        uint32_t sizeKiB;
        const char* mkfs;
    };
    for (Case c : {Case{"FAT12", 1440, "-s 4 -S 512"}, Case{"FAT16", 16384, "-F 16 -s 4 -S 512"},
                   Case{"FAT32", 65536, "-F 32 -s 1 -S 512"}}) {
        SCOPED_TRACE(c.what);
        img = std::make_unique<vt::FatImage>(tmp.file("v.img"), c.sizeKiB, c.mkfs);
        const std::vector<uint8_t> boot = ft::bytesAt(img->path(), 0, 16);
        // Bytes per sector times sectors per cluster: 2048 for the first two volumes, 512 for
        // FAT32.
        const size_t n = (size_t)(boot[11] | boot[12] << 8) * boot[13];
        img->put("/F.BIN", vt::pattern(4 * n, 7));
        const std::vector<uint8_t> data = img->get("/F.BIN");
        const std::vector<uint32_t> k = ft::clustersOf(img->path(), "/F.BIN");
        ASSERT_EQ(k.size(), 4u);
        // The expected target is put together from slices of the file, which is right only if its
        // four clusters lie in a row.
        ASSERT_EQ(k[3], k[0] + 3);
        img->del("/F.BIN");
        const std::vector<uint8_t> before = vt::readFile(img->path());
        std::filesystem::remove(target);
        open("?.BIN");
        ASSERT_EQ(fnPromptInit(p), RC_OK);
        // Stepping past the first cluster before writing leaves the written one with a free
        // neighbour on either side.
        ASSERT_EQ(fnReadNextFATCluster(p, TRUE), 0);
        ASSERT_EQ(pd->ulCurAU, k[1]);
        ASSERT_EQ(fnPromptWriteCluster(p), 0u);
        ASSERT_EQ(fnReadNextFATCluster(p, TRUE), 0);
        EXPECT_EQ(pd->ulCurAU, k[2]);
        ASSERT_EQ(fnReadNextFATCluster(p, FALSE), 0);
        // On FAT12 the written cluster's entry shares a byte with a neighbour's, so finding both
        // neighbours still free shows that marking it left theirs intact.
        EXPECT_EQ(pd->ulCurAU, k[0]) << "back over the written cluster to its free neighbour";
        EXPECT_EQ(fnPromptClearRefusal(p), nullptr);
        // Go from below the written cluster: the ordinary rule steps over it.
        fnPromptHandOver(p);
        EXPECT_EQ(s->run(WORK_RECOVER_REST, p->pFileRecord), RC_OK);
        p = nullptr;
        // The target follows the order of writing: the second cluster by hand, then Go takes the
        // first, passes over the second and goes on with the third and fourth. With 2048-byte
        // clusters these are bytes 2048 to 4095, 0 to 2047 and 4096 to 8191.
        std::vector<uint8_t> expected(data.begin() + (long)n, data.begin() + 2 * (long)n);
        expected.insert(expected.end(), data.begin(), data.begin() + (long)n);
        expected.insert(expected.end(), data.begin() + 2 * (long)n, data.end());
        EXPECT_EQ(vt::readFile(target), expected);
        EXPECT_TRUE(vt::readFile(img->path()) == before) << "only the walk's copy of the FAT changed";
    }
}

}  // namespace
