// Clearing of erased FAT files: which clusters are written, and the volume left sound for the
// file system.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <map>
#include <set>

#include "batch/batch.h"
#include "core/drive_list.h"
#include "core/records.h"
#include "engines/engines.h"
#include "list/cnr.h"
#include "core/messages.h"
#include "worker/worker.h"
#include "fat/fat_engine.h"
#include "fat_helpers.h"
#include "support/free_space.h"

namespace {

struct Volume {
    const char* label;
    uint32_t sizeKiB;
    const char* mkfsOptions;
};

class FatClearTest : public ::testing::TestWithParam<Volume> {
protected:
    void SetUp() override {
        img = std::make_unique<vt::FatImage>(tmp.file("v.img"), GetParam().sizeKiB, GetParam().mkfsOptions);
        l = ft::layoutOf(img->path());
        cb = l.clusterBytes;
    }
    std::unique_ptr<vt::Session> session() {
        auto s = std::make_unique<vt::Session>(std::vector<std::string>{img->path()});
        s->useDrive(s->drive('D') ? 'D' : 'A');
        ft::scan(*s);
        return s;
    }
    // The clusters whose bytes differ from before, each checked to hold stamped sectors only.
    std::set<uint32_t> stampedClusters(const std::vector<uint8_t>& before) {
        std::vector<uint8_t> after = vt::readFile(img->path());
        EXPECT_EQ(after.size(), before.size());
        std::set<uint32_t> clusters;
        for (size_t i = 0; i < after.size(); ++i) {
            if (after[i] == before[i]) continue;
            EXPECT_GE(i, l.dataStart) << "only data clusters are written";
            clusters.insert((uint32_t)((i - l.dataStart) / cb + 2));
        }
        std::vector<uint8_t> first;
        for (uint32_t k : clusters)
            for (uint64_t s = l.clusterPos(k); s < l.clusterPos(k) + cb; s += l.bytesPerSector) {
                std::vector<uint8_t> sector(after.begin() + (long)s, after.begin() + (long)s + l.bytesPerSector);
                if (first.empty()) first = sector;
                EXPECT_EQ(sector, first) << "every sector carries the same stamp, cluster " << k;
            }
        if (!first.empty()) {
            EXPECT_EQ(std::string(first.begin(), first.begin() + 40), "\r\n>> Sector Cleared by File Vandrel/2 - ");
            EXPECT_EQ(std::vector<uint8_t>(first.begin() + 61, first.end()),
                      std::vector<uint8_t>(l.bytesPerSector - 61, 0));
        }
        return clusters;
    }
    void expectSoundVolume(const std::map<std::string, std::vector<uint8_t>>& live) {
        std::string out;
        EXPECT_EQ(vt::run("fsck.fat -n " + vt::sh(img->path()) + " 2>&1", &out), 0) << out;
        for (const auto& [name, bytes] : live) EXPECT_EQ(img->get(name), bytes) << name;
    }
    vt::TempDir tmp;
    std::unique_ptr<vt::FatImage> img;
    ft::Layout l;
    uint32_t cb = 0;
};

TEST_P(FatClearTest, StampsExactlyTheFreeClustersThatRecoveryWouldRead) {
    std::map<std::string, std::vector<uint8_t>> live = {{"/B.BIN", vt::pattern(cb, 2)},
                                                        {"/AFTER.BIN", vt::pattern(3 * cb, 5)}};
    img->put("/A.BIN", vt::pattern(cb, 1));
    img->put("/B.BIN", live["/B.BIN"]);
    img->put("/C.BIN", vt::pattern(cb, 3));
    img->del("/A.BIN");
    img->del("/C.BIN");
    img->put("/E.BIN", vt::pattern(2 * cb + 77, 4));  // around B: clusters b-1, b+1, b+2
    img->put("/AFTER.BIN", live["/AFTER.BIN"]);
    std::vector<uint32_t> e = ft::clustersOf(img->path(), "/E.BIN");
    img->del("/E.BIN");
    auto s = session();
    std::vector<uint8_t> before = vt::readFile(img->path());

    EXPECT_EQ(ft::clear(*s, ft::findFile(*s, "?.BIN")), RC_OK);
    EXPECT_EQ(stampedClusters(before), std::set<uint32_t>(e.begin(), e.end()));
    expectSoundVolume(live);
    EXPECT_EQ(s->data()->ulNumFiles, 1u) << "the file stays listed";
}

TEST_P(FatClearTest, SizeRoundsUpToWholeClusters) {
    img->put("/KEEP.TXT", vt::pattern(100, 1));
    img->put("/F.BIN", vt::pattern(2 * cb - 24, 2));
    std::vector<uint32_t> f = ft::clustersOf(img->path(), "/F.BIN");
    img->del("/F.BIN");
    auto s = session();
    std::vector<uint8_t> before = vt::readFile(img->path());
    EXPECT_EQ(ft::clear(*s, ft::findFile(*s, "?.BIN")), RC_OK);
    // The last cluster is written whole, also behind the file's end.
    EXPECT_EQ(stampedClusters(before), std::set<uint32_t>(f.begin(), f.end()));
}

TEST_P(FatClearTest, ClustersInUseAreNeverWrittenNotEvenTheFirst) {
    std::map<std::string, std::vector<uint8_t>> live = {{"/D/Y.BIN", vt::pattern(100, 2)},
                                                        {"/LAST.BIN", vt::pattern(cb, 3)}};
    img->mkdir("/S");
    img->put("/S/X.BIN", vt::pattern(2 * cb, 1));
    std::vector<uint32_t> x = ft::clustersOf(img->path(), "/S/X.BIN");
    img->put("/LAST.BIN", live["/LAST.BIN"]);
    img->del("/S/X.BIN");
    img->mkdir("/D");  // first fit: a directory takes X's first cluster, Y its second
    img->put("/D/Y.BIN", live["/D/Y.BIN"]);
    ASSERT_EQ(ft::clustersOf(img->path(), "/D"), std::vector<uint32_t>{x[0]});
    ASSERT_EQ(ft::clustersOf(img->path(), "/D/Y.BIN"), std::vector<uint32_t>{x[1]});
    uint32_t last = ft::clustersOf(img->path(), "/LAST.BIN")[0];
    auto s = session();
    std::vector<uint8_t> before = vt::readFile(img->path());

    // Recovery reads x[0] (D's now) and then the next free cluster, last + 1: the clear writes
    // that one only, and does not take last + 2 in place of the first cluster.
    EXPECT_EQ(ft::clear(*s, ft::findFile(*s, "?.BIN", "\\S")), RC_OK);
    EXPECT_EQ(stampedClusters(before), (std::set<uint32_t>{last + 1}));
    expectSoundVolume(live);
}

// The prompted walk's clear: exactly the cluster shown, never the free one above a cluster in use.
TEST_P(FatClearTest, OneClusterModeClearsOnlyTheClusterGivenAndOnlyWhenFree) {
    img->put("/USED.BIN", vt::pattern(cb, 1));
    uint32_t used = ft::clustersOf(img->path(), "/USED.BIN")[0];
    auto s = session();
    PCMNDATA p = s->data();
    PRECOVER_DATA r = p->pRecoverData;
    ASSERT_EQ(HostOpen(p->pDriveRecord->szDriveMode, OPEN_IF_EXISTS,
                       OPEN_FLAGS_DASD | OPEN_SHARE_DENYNONE | OPEN_ACCESS_READWRITE, &r->hDrive), 0u);
    ASSERT_EQ(fnInitFATInfo(r), RC_OK);
    p->pFileRecord = nullptr;
    for (uint32_t shown : {used, used + 3}) {
        std::vector<uint8_t> before = vt::readFile(img->path());
        p->pPromptData->ulCurAU = shown;
        EXPECT_EQ(fnClearFATFile(p, FALSE), shown == used ? fnHostResult(RESULTKIND::CLEAR, HERR_ACCESS_DENIED) : RC_OK);
        EXPECT_EQ(stampedClusters(before), shown == used ? std::set<uint32_t>{} : std::set<uint32_t>{shown});
    }
    fnFreeFATInfo(r);
    HostClose(r->hDrive);
}

INSTANTIATE_TEST_SUITE_P(Volumes, FatClearTest,
                         ::testing::Values(Volume{"Fat12Floppy", 1440, ""}, Volume{"Fat16", 10240, ""},
                                           Volume{"TracksOf17WithHiddenSectors", 2048, "-g 2/17 -s 4 -h 5"},
                                           Volume{"TracksOf63", 8192, "-g 16/63 -s 8 -h 63"}),
                         [](const auto& info) { return std::string(info.param.label); });

class FatClearFloppyTest : public ::testing::Test {
protected:
    void SetUp() override {
        img.put("/KEEP.TXT", vt::pattern(100, 1));
        img.put("/F.BIN", vt::pattern(1000, 2));
        img.put("/G.BIN", vt::pattern(3000, 3));
        img.del("/F.BIN");
        img.del("/G.BIN");
    }
    vt::TempDir tmp;
    vt::FatImage img{tmp.file("f.img"), 1440};
};

TEST_F(FatClearFloppyTest, StoppedClearEndsAfterTheFirstCluster) {
    vt::Session s({img.path()});
    s.useDrive('A');
    ft::scan(s);
    PCMNDATA p = s.data();
    PRECOVER_DATA r = p->pRecoverData;
    std::vector<uint8_t> before = vt::readFile(img.path());
    ASSERT_EQ(HostOpen("A:", OPEN_IF_EXISTS, OPEN_FLAGS_DASD | OPEN_ACCESS_READWRITE, &r->hDrive), 0u);
    ASSERT_EQ(fnInitFATInfo(r), RC_OK);
    p->pFileRecord = ft::findFile(s, "?.BIN");
    p->ulNumFilesSelected = 1;
    p->fTerminate.store(TERM_STOP);
    EXPECT_EQ(fnClearFATFile(p, TRUE), RC_OK);
    fnFreeFATInfo(r);
    HostClose(r->hDrive);
    std::vector<uint8_t> after = vt::readFile(img.path());
    ft::Layout l = ft::layoutOf(img.path());
    uint32_t k = p->pFileRecord->FCB.DirEntry.usStartAU;
    EXPECT_NE(after[l.clusterPos(k) + 5], before[l.clusterPos(k) + 5]);
    after.erase(after.begin() + (long)l.clusterPos(k), after.begin() + (long)l.clusterPos(k + 1));
    before.erase(before.begin() + (long)l.clusterPos(k), before.begin() + (long)l.clusterPos(k + 1));
    EXPECT_EQ(after, before) << "nothing but the first cluster";
}

// The volume changed after the scan (a medium of fewer sectors): the file's first cluster now
// lies outside it. The clear is refused and says so; it is no clear that wrote nothing.
TEST_F(FatClearFloppyTest, AStartOutsideTheVolumeIsRefused) {
    vt::Session s({img.path()});
    s.useDrive('A');
    ft::scan(s);
    PFILERECORD f = ft::findFile(s, "?.BIN");
    ASSERT_EQ(f->ulFileSize, 1000u);
    const uint32_t start = f->FCB.DirEntry.usStartAU;
    // Data clusters 2 up to the file's first one only, from the layout the format gives.
    const ft::Layout l = ft::layoutOf(img.path());
    const uint32_t sectors = (uint32_t)(l.dataStart / l.bytesPerSector) + (start - 2) * (l.clusterBytes / l.bytesPerSector);
    ft::patch(img.path(), 19, {(uint8_t)sectors, (uint8_t)(sectors >> 8)});
    const std::vector<uint8_t> before = vt::readFile(img.path());
    EXPECT_EQ(ft::clear(s, f), fnRefusal(CLEAR_REFUSED_START_OUTSIDE));
    EXPECT_EQ(vt::readFile(img.path()), before);
}

TEST_F(FatClearFloppyTest, RefusedOrUnaddressableWritesChangeNothing) {
    struct Case { const char* what; uint64_t offset; std::vector<uint8_t> bytes; ULONG mode; };
    const ULONG rw = OPEN_FLAGS_DASD | OPEN_ACCESS_READWRITE;
    const Case cases[] = {{"read-only handle", 0, {}, OPEN_FLAGS_DASD | OPEN_ACCESS_READONLY},
                          {"zero sectors per track", 0x18, {0, 0}, rw},
                          {"zero heads", 0x1A, {0, 0}, rw},
                          {"64 sectors per track", 0x18, {64, 0}, rw}};
    std::vector<uint8_t> good = vt::readFile(img.path());
    for (const Case& c : cases) {
        vt::writeFile(img.path(), good);
        if (!c.bytes.empty()) ft::patch(img.path(), c.offset, c.bytes);
        std::vector<uint8_t> before = vt::readFile(img.path());
        vt::Session s({img.path()});
        s.useDrive(s.drive('A') ? 'A' : 'D');
        ft::scan(s);
        ASSERT_EQ(s.files().size(), 2u) << c.what;
        PCMNDATA p = s.data();
        PRECOVER_DATA r = p->pRecoverData;
        ASSERT_EQ(HostOpen(p->pDriveRecord->szDriveMode, OPEN_IF_EXISTS, c.mode, &r->hDrive), 0u) << c.what;
        ASSERT_EQ(fnInitFATInfo(r), RC_OK);
        p->pFileRecord = s.files()[0];
        p->fTerminate.store(0);
        EXPECT_NE(fnClearFATFile(p, TRUE), RC_OK) << c.what;
        fnFreeFATInfo(r);
        HostClose(r->hDrive);
        EXPECT_EQ(vt::readFile(img.path()), before) << c.what;
    }
}

}  // namespace

namespace {

// Some old boot code leaves a stale 32-bit sector count beside the valid 16-bit one. The 16-bit
// count rules; taking the sum would read this floppy's 12-bit FAT as 16-bit, and live clusters
// would look free to the clear.
TEST(FatClearStaleLargeCount, ClearLeavesLiveFilesWhole) {
    vt::TempDir tmp;
    vt::FatImage img(tmp.file("f.img"), 1440);
    std::map<std::string, std::vector<uint8_t>> live = {{"/LIVE1.BIN", vt::pattern(20000, 1)},
                                                        {"/LIVE2.BIN", vt::pattern(300000, 2)}};
    img.put("/GONE1.BIN", vt::pattern(5000, 3));
    img.put("/LIVE1.BIN", live["/LIVE1.BIN"]);
    img.put("/GONE2.BIN", vt::pattern(40000, 4));
    img.put("/LIVE2.BIN", live["/LIVE2.BIN"]);
    img.del("/GONE1.BIN");
    img.del("/GONE2.BIN");
    const std::vector<uint8_t> staleCount = {0x40, 0x0B, 0, 0};  // 2880, the 16-bit count once more
    ft::patch(img.path(), 0x20, staleCount);
    std::vector<uint8_t> before = vt::readFile(img.path());

    std::string out;
    int status = vt::run(std::string(VANDREL_BINARY) + " clear " + vt::sh(img.path()) +
                         " --all --yes --no-devices 2>&1", &out);
    EXPECT_EQ(status, 0) << out;
    std::vector<uint8_t> after = vt::readFile(img.path());
    EXPECT_NE(after, before) << "the erased files were cleared";
    EXPECT_EQ(oracle::firstWrongWrite(before, after, 512, oracle::fatFreeSectors(before)), -1);

    ft::patch(img.path(), 0x20, {0, 0, 0, 0});  // as a formatter would have left it, for the tools
    EXPECT_EQ(vt::run("fsck.fat -n " + vt::sh(img.path()) + " >/dev/null 2>&1"), 0);
    for (const auto& [name, bytes] : live) EXPECT_EQ(img.get(name), bytes) << name;
}

}  // namespace

namespace {

// The clusters in which two images differ.
std::set<uint32_t> changedClusters(const ft::Layout& l, const std::vector<uint8_t>& before,
                                   const std::vector<uint8_t>& after) {
    std::set<uint32_t> clusters;
    for (size_t i = 0; i < before.size() && i < after.size(); ++i)
        if (before[i] != after[i]) clusters.insert(i < l.dataStart ? 0 : (uint32_t)((i - l.dataStart) / l.clusterBytes + 2));
    return clusters;
}

// Every erased row but skip, recovered: name and directory to the bytes.
std::map<std::string, std::vector<uint8_t>> recoverOthers(vt::Session& s, PFILERECORD skip, const vt::TempDir& out) {
    std::map<std::string, std::vector<uint8_t>> got;
    int i = 0;
    for (PFILERECORD f : s.files()) {
        if (std::string(f->szFileName) == skip->szFileName && std::string(f->szDirName) == skip->szDirName) continue;
        const std::string target = out.file("r" + std::to_string(i++));
        ft::recover(s, f, target);
        got[std::string(f->szDirName) + "\\" + f->szFileName] = vt::readFile(target);
    }
    return got;
}

// An erased REPORT.TXT whose first cluster a live file now holds, and another erased file that
// starts right behind REPORT's clusters: recovery reads REPORT's first cluster and the free one
// after it; the clear writes that free one and nothing beyond, so every other erased file still
// recovers as it did, byte for byte the original.
TEST(FatClearOverwritten, WritesOnlyWhatRecoveryReadsAndEveryOtherFileStaysWhole) {
    vt::TempDir tmp, before, after;
    vt::FatImage img(tmp.file("v.img"), 16384, "-F 16");
    const ft::Layout l = ft::layoutOf(img.path());
    ASSERT_EQ(l.clusterBytes, 2048u);
    const std::map<std::string, std::vector<uint8_t>> originals = {
        {"\\DOCS\\?LAN1.TXT", vt::pattern(1500, 2)}, {"(root)\\?AR.BIN", vt::pattern(3 * 2048 - 5, 4)}};
    const std::vector<uint8_t> live = vt::pattern(100, 5);
    img.mkdir("/DOCS");
    img.mkdir("/LIVED");  // the live file's entry must not take an erased file's slot
    img.put("/REPORT.TXT", vt::pattern(2500, 1));
    img.put("/DOCS/PLAN1.TXT", originals.at("\\DOCS\\?LAN1.TXT"));
    img.put("/KEEP.TXT", vt::pattern(600, 3));
    img.put("/FAR.BIN", originals.at("(root)\\?AR.BIN"));
    const std::vector<uint32_t> report = ft::clustersOf(img.path(), "/REPORT.TXT");
    ASSERT_EQ(report.size(), 2u);
    ASSERT_EQ(ft::clustersOf(img.path(), "/DOCS/PLAN1.TXT"), std::vector<uint32_t>{report[1] + 1});
    for (const char* f : {"/REPORT.TXT", "/DOCS/PLAN1.TXT", "/FAR.BIN"}) img.del(f);
    img.put("/LIVED/LIVE.TXT", live);
    ASSERT_EQ(ft::clustersOf(img.path(), "/LIVED/LIVE.TXT"), std::vector<uint32_t>{report[0]}) << "first fit";

    vt::Session s({img.path()});
    s.useDrive('D');
    ft::scan(s);
    PFILERECORD f = ft::findFile(s, "?EPORT.TXT");
    EXPECT_EQ(f->fCondition, CONDITION_OVERWRITTEN);
    const auto recoveredBefore = recoverOthers(s, f, before);
    EXPECT_EQ(recoveredBefore, originals);

    const std::vector<uint8_t> image = vt::readFile(img.path());
    EXPECT_EQ(ft::clear(s, f), RC_OK);
    EXPECT_EQ(changedClusters(l, image, vt::readFile(img.path())), std::set<uint32_t>{report[1]})
        << "REPORT's free cluster, the one recovery reads after the live one";
    ft::scan(s);
    EXPECT_EQ(recoverOthers(s, ft::findFile(s, "?EPORT.TXT"), after), originals);
    EXPECT_EQ(vt::run("fsck.fat -n " + vt::sh(img.path()) + " >/dev/null 2>&1"), 0);
    EXPECT_EQ(img.get("/LIVED/LIVE.TXT"), live);
}

}  // namespace

namespace {

// A clear writes each run of adjacent free clusters that it clears with one request, however
// many clusters and tracks the run holds: counted as the calls that write to the volume, under
// strace, for each file cleared alone on the erased volume; the runs are those of the clusters
// whose bytes changed. Z's walk takes P's old cluster, steps over Y and goes on into Q's.
TEST(FatClearRequests, EachRunOfFreeClustersIsWrittenWithOneRequest) {
    if (vt::run("command -v strace >/dev/null") != 0 || vt::run("strace -o /dev/null true 2>/dev/null") != 0)
        GTEST_SKIP() << "needs strace";
    vt::TempDir tmp;
    vt::FatImage img(tmp.file("v.img"), 16384, "-F 16 -s 4");
    const ft::Layout l = ft::layoutOf(img.path());
    const uint32_t cb = l.clusterBytes;
    img.put("/P.BIN", vt::pattern(cb, 1));
    img.put("/Y.BIN", vt::pattern(cb, 2));
    img.put("/Q.BIN", vt::pattern(40 * cb, 3));  // 160 sectors: across tracks of 32 or 63
    img.del("/P.BIN");
    img.put("/Z.BIN", vt::pattern(3 * cb, 4));  // P's cluster, then behind Q
    img.put("/KEEP.BIN", vt::pattern(cb, 5));
    img.del("/Z.BIN");
    img.del("/Q.BIN");
    const std::vector<uint8_t> before = vt::readFile(img.path());

    size_t cCleared = 0, cAllRuns = 0;
    for (const char* index : {"1", "2"}) {
        SCOPED_TRACE(index);
        vt::writeFile(img.path(), before);
        const std::string log = tmp.file("strace.log");
        ASSERT_EQ(vt::run(vt::kUntracedLeaks + "strace -f -qq -e trace=pwrite64,pwritev,pwritev2 -o " + vt::sh(log) + " " +
                          vt::sh(VANDREL_BINARY) + " clear " + vt::sh(img.path()) + " " + index + " --yes >/dev/null 2>&1"),
                  0);
        const std::vector<uint8_t> after = vt::readFile(img.path());
        std::set<uint32_t> changed;
        for (size_t i = 0; i < after.size(); ++i)
            if (after[i] != before[i]) changed.insert((uint32_t)((i - l.dataStart) / cb + 2));
        size_t cRuns = 0;
        for (uint32_t k : changed) cRuns += changed.count(k - 1) == 0;
        std::string text;
        vt::run("cat " + vt::sh(log), &text);
        size_t cWrites = 0;
        for (size_t at = 0; (at = text.find("pwrite", at)) != std::string::npos; ++at) ++cWrites;
        EXPECT_GT(cRuns, 0u);
        EXPECT_EQ(cWrites, cRuns) << text;
        cCleared += changed.size();
        cAllRuns += cRuns;
    }
    EXPECT_EQ(cCleared, 40u + 3u);
    EXPECT_EQ(cAllRuns, 1u + 2u);
}

}  // namespace
