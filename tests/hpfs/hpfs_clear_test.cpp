// Clearing erased HPFS files: only sectors of their extents that are still free are stamped,
// through write-track requests addressed with the drive's geometry.
#include <gtest/gtest.h>

#include <algorithm>

#include "batch/batch.h"
#include "core/drive_list.h"
#include "core/records.h"
#include "engines/engines.h"
#include "list/cnr.h"
#include "core/messages.h"
#include "worker/worker.h"
#include "core/messages.h"
#include "worker/worker.h"
#include "hpfs_helpers.h"

namespace {

using vt::HpfsImage;
using vt::HpfsNode;

std::vector<LSN> sectorsOf(const std::vector<vt::HpfsRun>& runs) {
    std::vector<LSN> v;
    for (const vt::HpfsRun& r : runs)
        for (ULONG i = 0; i < r.sectors; ++i) v.push_back(r.lsn + i);
    return v;
}

// An extent of 10 sectors from the third-last sector of band 0; a live file has taken two of
// its sectors since, one on each side of the band boundary. Odd geometry and hidden sectors.
TEST(HpfsClear, OnlyFreeSectorsAreStampedAcrossABandBoundary) {
    vt::TempDir dir;
    HpfsImage img(dir.file("c.img"), {.sectors = 3 * 16384, .slackSectors = 0, .sectorsPerTrack = 17, .heads = 4, .hiddenSectors = 63});
    HpfsNode live = img.addFile(img.root(), "LIVE.DAT", vt::pattern(5000, 1), {.extents = 3});
    HpfsNode gone = img.addFile(img.root(), "GONE.DAT", vt::pattern(5120, 2), {.runs = {{16384 - 3, 10}}});
    HpfsNode other = img.addFile(img.root(), "OTHER.DAT", vt::pattern(512, 4), {.runs = {{100, 1}}});
    img.erase(gone);
    img.erase(other);
    HpfsNode reuse = img.addFile(img.root(), "REUSE.DAT", vt::pattern(1024, 3), {.runs = {{16384 - 2, 1}, {16384 + 2, 1}}});
    vt::Session s({img.path()});
    ht::scan(s, false);
    std::vector<uint8_t> before = vt::readFile(img.path());
    ht::Recorder w(s);
    EXPECT_EQ(ht::clear(s, ht::findFile(s, "GONE.DAT")), RC_OK);
    w.pump();

    std::vector<LSN> expected;
    for (LSN lsn : sectorsOf(gone.runs))
        if (lsn != 16384 - 2 && lsn != 16384 + 2) expected.push_back(lsn);
    std::vector<uint8_t> after = vt::readFile(img.path());
    EXPECT_EQ(ht::changedSectors(before, after), expected);
    for (LSN lsn : expected) EXPECT_TRUE(ht::isStamped(img.read(lsn, 1))) << lsn;
    EXPECT_EQ(img.readRuns(live.runs, 5000), vt::pattern(5000, 1));
    EXPECT_EQ(img.readRuns(reuse.runs, 1024), vt::pattern(1024, 3));
    EXPECT_EQ(w.progress, (std::vector<ULONG>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
    EXPECT_EQ(ht::findFile(s, "GONE.DAT")->FCB.FNode.sig, 0u);  // the record is not changed
}

// A damaged volume whose bitmap marks its own structures free, and an erased file whose
// extent runs over them: the boot, super and spare blocks, the indirect block and the band
// bitmaps are never written, or the stamp would turn the bitmap into nonsense that the next
// clear obeys (it would then write a live file's sectors).
TEST(HpfsClear, TheVolumesOwnStructuresAreNeverWritten) {
    vt::TempDir dir;
    HpfsImage img(dir.file("s.img"), {.sectors = 2000});
    HpfsNode live = img.addFile(img.root(), "LIVE.DAT", vt::pattern(3000, 5));
    std::vector<LSN> structures = {img.indirectBlock(), img.bitmapOf(0)};
    LSN last = *std::max_element(structures.begin(), structures.end()) + 4;
    HpfsNode wide = img.addFile(img.root(), "WIDE.DAT", vt::pattern(512, 6));
    HpfsNode next = img.addFile(img.root(), "NEXT.DAT", vt::pattern(512, 7), {.runs = {{1990, 1}}});
    img.erase(wide);
    img.erase(next);
    // The damage: an extent from sector 0 over the structures, which the bitmap marks free.
    img.tweak(wide.fnode, [&](FNODE& f) { f.fst.a.aall[0] = ALLEAF{0, last, 0}; });
    img.setFree(0, LSN_SPAREB + 1, true);
    for (LSN first : structures) img.setFree(first, 4, true);
    vt::Session s({img.path()});
    ht::scan(s, false);
    std::vector<uint8_t> before = vt::readFile(img.path());
    EXPECT_EQ(ht::clear(s, ht::findFile(s, "WIDE.DAT")), RC_OK);
    EXPECT_EQ(ht::clear(s, ht::findFile(s, "NEXT.DAT")), RC_OK);
    std::vector<LSN> changed = ht::changedSectors(before, vt::readFile(img.path()));
    for (LSN lsn : changed) {
        EXPECT_GT(lsn, (LSN)LSN_SPAREB);
        for (LSN first : structures) EXPECT_FALSE(lsn >= first && lsn < first + 4) << lsn;
    }
    EXPECT_NE(std::find(changed.begin(), changed.end(), (LSN)1990), changed.end());
    EXPECT_EQ(img.readRuns(live.runs, 3000), vt::pattern(3000, 5));
}

TEST(HpfsClear, AnExtentWhollyInUseWritesNothingAndStillEndsAt100) {
    vt::TempDir dir;
    HpfsImage img(dir.file("c.img"), {.sectors = 4000});
    HpfsNode gone = img.addFile(img.root(), "GONE.DAT", vt::pattern(2000, 2));
    img.erase(gone);
    img.setFree(gone.runs[0].lsn, gone.runs[0].sectors, false);
    vt::Session s({img.path()});
    ht::scan(s, false);
    std::vector<uint8_t> before = vt::readFile(img.path());
    ht::Recorder w(s);
    EXPECT_EQ(ht::clear(s, ht::findFile(s, "GONE.DAT")), RC_OK);
    w.pump();
    EXPECT_EQ(vt::readFile(img.path()), before);
    EXPECT_EQ(w.progress, (std::vector<ULONG>{25, 50, 75, 100}));
}

// Free sectors are written in runs that cross tracks and heads: with 17 sectors per track, 3 heads
// and 5 hidden sectors, two extents of 150 and 80 sectors are stamped whole and nothing else is.
TEST(HpfsClear, LongRunsAreStampedWholeAcrossTracks) {
    vt::TempDir dir;
    HpfsImage img(dir.file("c.img"), {.sectors = 4000, .slackSectors = 0, .sectorsPerTrack = 17, .heads = 3, .hiddenSectors = 5});
    HpfsNode gone = img.addFile(img.root(), "GONE.DAT", vt::pattern(230 * 512, 2), {.runs = {{1001, 150}, {1200, 80}}});
    img.erase(gone);
    vt::Session s({img.path()});
    ht::scan(s, false);
    std::vector<uint8_t> before = vt::readFile(img.path());
    EXPECT_EQ(ht::clear(s, ht::findFile(s, "GONE.DAT")), RC_OK);
    std::vector<uint8_t> after = vt::readFile(img.path());
    EXPECT_EQ(ht::changedSectors(before, after), sectorsOf(gone.runs));
    for (LSN lsn : sectorsOf(gone.runs)) EXPECT_TRUE(ht::isStamped(img.read(lsn, 1))) << lsn;
}

// The same two extents of 150 and 80 sectors, free: each is written with one request (counted
// as the calls that write to the volume under strace), whatever tracks of 17 sectors it spans.
TEST(HpfsClear, EachRunOfFreeSectorsIsWrittenWithOneRequest) {
    if (vt::run("command -v strace >/dev/null") != 0 || vt::run("strace -o /dev/null true 2>/dev/null") != 0)
        GTEST_SKIP() << "needs strace";
    vt::TempDir dir;
    const std::string image = dir.file("c.img");
    std::vector<vt::HpfsRun> runs;
    {
        HpfsImage img(image, {.sectors = 4000, .slackSectors = 0, .sectorsPerTrack = 17, .heads = 3, .hiddenSectors = 5});
        HpfsNode gone = img.addFile(img.root(), "GONE.DAT", vt::pattern(230 * 512, 2), {.runs = {{1001, 150}, {1200, 80}}});
        img.erase(gone);
        runs = gone.runs;
    }
    const std::vector<uint8_t> before = vt::readFile(image);
    const std::string log = dir.file("strace.log");
    ASSERT_EQ(vt::run(vt::kUntracedLeaks + "strace -f -qq -e trace=pwrite64,pwritev,pwritev2 -o " + vt::sh(log) + " " + vt::sh(VANDREL_BINARY) +
                      " clear " + vt::sh(image) + " --all --yes >/dev/null 2>&1"),
              0);
    EXPECT_EQ(ht::changedSectors(before, vt::readFile(image)), sectorsOf(runs));
    std::string text;
    vt::run("cat " + vt::sh(log), &text);
    size_t cWrites = 0;
    for (size_t at = 0; (at = text.find("pwrite", at)) != std::string::npos; ++at) ++cWrites;
    EXPECT_EQ(cWrites, 2u) << text;
}

// Nothing at or past culSectsOnVol is a sector of the volume, whatever the last bitmap says.
TEST(HpfsClear, NothingPastTheVolumesEndIsWritten) {
    vt::TempDir dir;
    HpfsImage img(dir.file("c.img"), {.sectors = 4000, .slackSectors = 16});
    HpfsNode edge = img.addFile(img.root(), "EDGE.DAT", vt::pattern(1024, 2), {.runs = {{4000 - 2, 2}}});
    img.erase(edge);
    vt::Session s({img.path()});
    ht::scan(s, false);
    ht::findFile(s, "EDGE.DAT")->FCB.FNode.fst.a.aall[0].csecRun = 6;
    std::vector<uint8_t> before = vt::readFile(img.path());
    EXPECT_EQ(ht::clear(s, ht::findFile(s, "EDGE.DAT")), RC_OK);
    EXPECT_EQ(ht::changedSectors(before, vt::readFile(img.path())), (std::vector<LSN>{3998, 3999}));
}

// What the write-track table cannot address is refused before anything is written, the
// extents of an allocation tree as those in the FNODE.
TEST(HpfsClear, UnaddressableDrivesWriteNothing) {
    struct Case {
        const char* what;
        USHORT sectorsPerTrack, heads;
        bool allocTree;
        ULONG sectors;
        LSN lsn;
        VRESULT rc;
    } cases[] = {
        {"64 sectors per track", 64, 16, false, 4000, 3000, fnHostResult(RESULTKIND::CLEAR, HERR_INVALID_PARAMETER)},
        {"cylinder past 16 bits", 1, 1, false, 5 * 16384, 70000, fnHostResult(RESULTKIND::CLEAR, HERR_INVALID_PARAMETER)},
        {"allocation tree, cylinder past 16 bits", 1, 1, true, 5 * 16384, 70000,
         fnHostResult(RESULTKIND::CLEAR, HERR_INVALID_PARAMETER)},
    };
    for (const Case& c : cases) {
        vt::TempDir dir;
        HpfsImage img(dir.file("c.img"), {.sectors = c.sectors, .slackSectors = 0, .sectorsPerTrack = c.sectorsPerTrack, .heads = c.heads});
        img.erase(img.addFile(img.root(), "GONE.DAT", vt::pattern(4000, 2), {.runs = {{c.lsn, 8}}, .allocTree = c.allocTree}));
        vt::Session s({img.path()});
        ht::scan(s, false);
        std::vector<uint8_t> before = vt::readFile(img.path());
        EXPECT_EQ(ht::clear(s, ht::findFile(s, "GONE.DAT")), c.rc) << c.what;
        EXPECT_EQ(vt::readFile(img.path()), before) << c.what;
    }
}

// The stop is set when the first progress arrives on this thread, while the clear runs on; the
// file is large enough that the clear, writing a track at a time, is still running then.
TEST(HpfsClear, AStopBetweenSectorsLeavesTheEarlierOnesStamped) {
    vt::TempDir dir;
    HpfsImage img(dir.file("c.img"), {.sectors = 8 * 16384});
    HpfsNode gone = img.addFile(img.root(), "GONE.DAT", vt::pattern(100000 * 512, 2), {.extents = 8});
    img.erase(gone);
    vt::Session s({img.path()});
    ht::scan(s, false);
    std::vector<uint8_t> before = vt::readFile(img.path());
    ht::Recorder w(s);
    w.onProgress = [&](ULONG) { s.data()->fTerminate.store(TERM_STOP); };
    VRESULT rc = fnRefusal(-1);
    PFILERECORD f = ht::findFile(s, "GONE.DAT");
    w.runAside([&] { rc = ht::clear(s, f); });
    EXPECT_EQ(rc, RC_OK);
    std::vector<LSN> changed = ht::changedSectors(before, vt::readFile(img.path()));
    std::vector<LSN> all = sectorsOf(gone.runs);
    ASSERT_FALSE(changed.empty());
    ASSERT_LT(changed.size(), all.size());
    EXPECT_TRUE(std::equal(changed.begin(), changed.end(), all.begin()));  // the first ones, in order
}

}  // namespace
