// The full scan and FastScan on builder volumes: which erased FNODEs become records, their
// names, paths and order, and what each scan reads.
#include <gtest/gtest.h>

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
#include "hpfs_helpers.h"

namespace {

using ht::Listed;
using vt::HpfsImage;
using vt::HpfsNode;

std::vector<uint8_t> bytes(size_t n, uint32_t seed = 1) { return vt::pattern(n, seed); }

// A volume of four bands (the last one short and odd) with erased files of every kind.
struct MixedVolume {
    // Must stay ahead of img, whose initializer takes its path from it.
    vt::TempDir dir;
    HpfsImage img{dir.file("mixed.img"), {.sectors = 3 * 16384 + 2000}};
    std::vector<Listed> expected;  // what the full scan lists, in sector order
    LSN inUse = 0;                 // erased, but its FNODE sector still marked in use

    // Adds a file, erases it and notes what the scan should show for it; an empty shown means that
    // the file must not be listed. expected grows in call order but is compared in sector order,
    // so listed files have to be added with rising FNODE sectors.
    void erasedFile(LSN parent, const std::string& name, const std::string& shown, const std::string& path,
                    size_t size, vt::HpfsFileSpec layout = {}) {
        HpfsNode n = img.addFile(parent, name, bytes(size, (uint32_t)expected.size() + 7), layout);
        img.erase(n);
        if (!shown.empty()) expected.push_back({shown, path, (ULONG)size, n.fnode});
    }

    MixedVolume() {
        LSN root = img.root();
        img.addFile(root, "LIVE.TXT", bytes(3000));
        erasedFile(root, "ROOT.TXT", "ROOT.TXT", "(root)", 1234);
        // 14 characters are shown as they are. From 15 on the name is cut to 15 and gets three
        // dots, even the next one, which has exactly 15: a name that fills the space may have been
        // longer.
        erasedFile(root, "ABCDEFGHIJ.TXT", "ABCDEFGHIJ.TXT", "(root)", 10);
        erasedFile(root, "ABCDEFGHIJK.TXT", "ABCDEFGHIJK.TXT...", "(root)", 11);
        erasedFile(root, "ABCDEFGHIJKL.TXT", "ABCDEFGHIJKL.TX...", "(root)", 12);
        // Three files that must stay off the list: a name with a blank, a name with a character
        // beyond ASCII, and a size of 0. A blank in a directory name is accepted, as MY DIR below
        // shows.
        erasedFile(root, "WITH BLANK.TXT", "", "", 100);
        erasedFile(root, "M\x84RCHEN.TXT", "", "", 100);
        erasedFile(root, "EMPTY.TXT", "", "", 0);
        erasedFile(root, "EA.TXT", "EA.TXT", "(root)", 77, {.eaInFNode = {0, 4, 0, 1, 'K', 'E', 'Y', 0, 'v'}});
        erasedFile(root, "TREE.DAT", "TREE.DAT", "(root)", 5000, {.extents = 3, .allocTree = true});

        HpfsNode tools = img.addDir(root, "TOOLS");
        HpfsNode apps = img.addDir(tools.fnode, "APPS");
        erasedFile(apps.fnode, "TOOL.EXE", "TOOL.EXE", "\\TOOLS\\APPS", 2048);
        // Erasing the directory leaves enough of its FNODE to build the path, so TOOL.EXE is still
        // expected under \TOOLS\APPS.
        img.erase(apps);  // the file went with its directory

        HpfsNode old = img.addDir(root, "OLD");
        // Expected to be dropped: its parent link will lead to a sector that is no longer a
        // directory FNODE, so no path can be built.
        erasedFile(old.fnode, "GONE.DAT", "", "", 600);
        img.erase(old);
        img.write(old.fnode, bytes(512, 99));  // the directory's sector now holds data
        img.setFree(old.fnode, 1, false);

        HpfsNode blank = img.addDir(root, "MY DIR");
        erasedFile(blank.fnode, "IN.TXT", "IN.TXT", "\\MY DIR", 5);

        erasedFile(root, "INUSE.TXT", "INUSE.TXT", "(root)", 300);
        // back() is the INUSE.TXT entry only because the call before passed a shown name and so
        // appended one.
        inUse = expected.back().fnode;
        img.setFree(inUse, 1, false);

        // One FNODE in each further band, placed by hand. The last is at sector 50652, inside the
        // short band that ends at 51152, and the rising positions keep expected in sector order.
        erasedFile(root, "BAND1.TXT", "BAND1.TXT", "(root)", 700, {.fnodeAt = 16384 + 40});
        erasedFile(root, "BAND2.TXT", "BAND2.TXT", "(root)", 700, {.fnodeAt = 2 * 16384 + 40});
        erasedFile(root, "BAND3.TXT", "BAND3.TXT", "(root)", 700, {.fnodeAt = 3 * 16384 + 1500});
    }

    // What FastScan should list: it goes by the free bits, so the FNODE whose sector is marked in
    // use is passed over.
    std::vector<Listed> withoutInUse() const {
        std::vector<Listed> v;
        for (const Listed& l : expected)
            if (l.fnode != inUse) v.push_back(l);
        return v;
    }
};

TEST(HpfsScan, FullScanListsErasedFilesWithNamesAndPathsInSectorOrder) {
    MixedVolume v;
    std::vector<uint8_t> before = vt::readFile(v.img.path());
    vt::Session s({v.img.path()});
    // Starts as a refusal, so that RC_OK below can only come from the scan.
    VRESULT rc = fnRefusal(-1);
    std::vector<Listed> listed = ht::scan(s, false, &rc);
    EXPECT_EQ(rc, RC_OK);
    EXPECT_EQ(s.data()->usBytesPerSector, 512);
    EXPECT_EQ(listed, v.expected);
    EXPECT_EQ(ht::findFile(s, "EA.TXT")->fHasEAs, 1);
    EXPECT_EQ(ht::findFile(s, "ROOT.TXT")->fHasEAs, 0);
    PFILERECORD f = ht::findFile(s, "ROOT.TXT");
    // The record must carry the FNODE exactly as it is on the volume, since recovery later works
    // from this copy.
    EXPECT_EQ(memcmp(&f->FCB.FNode, v.img.read(f->lsnFNode, 1).data(), sizeof(FNODE)), 0);
    EXPECT_EQ(vt::readFile(v.img.path()), before);
}

TEST(HpfsScan, FastScanFindsTheSameFilesExceptThoseMarkedInUse) {
    MixedVolume v;
    std::vector<uint8_t> before = vt::readFile(v.img.path());
    vt::Session s({v.img.path()});
    VRESULT rc = fnRefusal(-1);
    EXPECT_EQ(ht::scan(s, true, &rc), v.withoutInUse());
    EXPECT_EQ(rc, RC_OK);
    EXPECT_EQ(vt::readFile(v.img.path()), before);
}

// The erased-FNODE test, one tweak per file; the parent link at culSectsOnVol still passes.
TEST(HpfsScan, ErasedFNodeTestBoundaries) {
    vt::TempDir dir;
    const ULONG cul = 2000;
    HpfsImage img(dir.file("t.img"), {.sectors = cul, .slackSectors = 8});
    // Directory FNODEs past the end, so that only the link test decides.
    std::vector<uint8_t> rootSector = img.read(img.root(), 1);
    // Sector 2000 is the first one past the volume and 2001 the next. Both hold a readable root
    // FNODE, so PASTEND cannot fail merely because its parent is unreadable.
    img.write(cul, rootSector);
    img.write(cul + 1, rootSector);
    struct Case {
        const char* name;
        std::function<void(FNODE&)> tweak;
        bool listed;
    } cases[] = {
        {"PLAIN", [](FNODE&) {}, true},
        {"LIVESIG", [](FNODE& f) { f.sig = 0x12345678; }, false},
        {"NONAME", [](FNODE& f) { f.cchName = 0; }, false},
        {"ZERONAME", [](FNODE& f) { f.achName[0] = 0; }, false},
        {"NOSIZE", [](FNODE& f) { f.fst.ulVLen = 0; }, false},
        {"ATEND", [&](FNODE& f) { f.lsnContDir = cul; }, true},
        {"PASTEND", [&](FNODE& f) { f.lsnContDir = cul + 1; }, false},
    };
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        HpfsNode n = img.addFile(img.root(), c.name, bytes(100));
        img.erase(n);
        // Applied after the erasure, so the tweak has the last word: LIVESIG ends up with a
        // nonzero signature in a sector that is marked free.
        img.tweak(n.fnode, c.tweak);
        if (c.listed) expected.push_back(c.name);
    }
    // An erased FNODE past the end, where the last bitmap still says free, is no file.
    std::vector<uint8_t> ghost = img.read(img.addFile(img.root(), "GHOST", bytes(10)).fnode, 1);
    // The first four bytes are the signature; with zeros there the sector looks like any erased
    // FNODE, and only its position at 2002 rules it out.
    ghost[0] = ghost[1] = ghost[2] = ghost[3] = 0;
    img.write(cul + 2, ghost);

    vt::Session s({img.path()});
    for (bool fast : {false, true}) {
        std::vector<std::string> names;
        for (const Listed& l : ht::scan(s, fast)) {
            names.push_back(l.name);
            // This holds for ATEND as well, because its parent link leads to a copy of the root's
            // FNODE.
            EXPECT_EQ(l.dir, "(root)");
        }
        EXPECT_EQ(names, expected) << (fast ? "FastScan" : "full scan");
    }
}

// The path holds 259 characters: a chain that needs more, or loops, drops the candidate.
TEST(HpfsScan, ParentChainsThatLoopOrRunTooDeepAreDropped) {
    vt::TempDir dir;
    HpfsImage img(dir.file("p.img"), {.sectors = 4000});
    LSN parent = img.root();
    std::string path;
    for (int i = 0; i < 17; ++i) {  // 17 levels of 15 characters: 255
        // 14 characters, which with the backslash make 15 per level. The letter changes from A to
        // Q, so each level has its own name.
        std::string name = "LEVEL" + std::string(8, 'A' + i) + "X";
        parent = img.addDir(parent, name).fnode;
        path += "\\" + name.substr(0, 15);
    }
    // 255 characters plus the 4 of \ABC reach the limit exactly; \ABCD needs 5 and goes one over.
    LSN fits = img.addDir(parent, "ABC").fnode;    // 259
    LSN toolong = img.addDir(parent, "ABCD").fnode;  // 260
    img.erase(img.addFile(fits, "FITS.TXT", bytes(10)));
    img.erase(img.addFile(toolong, "LONG.TXT", bytes(10)));

    HpfsNode a = img.addDir(img.root(), "A");
    HpfsNode b = img.addDir(a.fnode, "B");
    // B's parent is A, and now A's parent is B. The walk up from LOOP.TXT goes round between the
    // two and never meets the root.
    img.tweak(a.fnode, [&](FNODE& f) { f.lsnContDir = b.fnode; });
    img.erase(img.addFile(b.fnode, "LOOP.TXT", bytes(10)));

    vt::Session s({img.path()});
    std::vector<Listed> listed = ht::scan(s, false);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].name, "FITS.TXT");
    EXPECT_EQ(listed[0].dir, path + "\\ABC");
    EXPECT_EQ(listed[0].dir.size(), 259u);
}

// Names from the volume become parts of target paths: names that could climb out of a
// directory never reach the list.
TEST(HpfsScan, NamesThatCouldLeaveTheTargetDirectoryAreDropped) {
    vt::TempDir dir;
    HpfsImage img(dir.file("n.img"), {.sectors = 2000});
    for (const char* name : {"..", ".", "A\\B", "A/B", "C:X"}) img.erase(img.addFile(img.root(), name, bytes(10)));
    // Here the file names are harmless and the directory names are not: the parts of the path have
    // to pass the same kind of test as the name.
    HpfsNode up = img.addDir(img.root(), "..");
    img.erase(img.addFile(up.fnode, "UP.TXT", bytes(10)));
    HpfsNode slash = img.addDir(img.root(), "X/..");
    img.erase(img.addFile(slash.fnode, "SL.TXT", bytes(10)));
    img.erase(img.addFile(img.root(), "...", bytes(10)));  // an odd but harmless name
    vt::Session s({img.path()});
    std::vector<Listed> listed = ht::scan(s, false);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].name, "...");
}

TEST(HpfsScan, ProgressAndStatusOfAThousandSectorVolume) {
    vt::TempDir dir;
    HpfsImage img(dir.file("k.img"), {.sectors = 1000});
    vt::Session s({img.path()});
    {
        ht::Recorder w(s);
        EXPECT_TRUE(ht::scan(s, false).empty());
        w.pump();
        // The values fit a post every 256 sectors, rounded down: 0, 256, 512 and 768 of 1000
        // sectors give 0, 25, 51 and 76. With no file found, the check afterwards posts nothing.
        EXPECT_EQ(w.progress, (std::vector<ULONG>{0, 25, 51, 76}));
        EXPECT_EQ(w.status, std::vector<std::string>{"Scan complete ... checking files"});
    }
    img.erase(img.addFile(img.root(), "ONE", bytes(10)));
    img.erase(img.addFile(img.root(), "TWO", bytes(10)));
    {
        ht::Recorder w(s);
        EXPECT_EQ(ht::scan(s, false).size(), 2u);
        w.pump();
        // The check of the found files starts again at 0 and posts once per file: 0 and 50 for two
        // files.
        EXPECT_EQ(w.progress, (std::vector<ULONG>{0, 25, 51, 76, 0, 50}));
    }
    {
        ht::Recorder w(s);
        EXPECT_EQ(ht::scan(s, true).size(), 2u);
        w.pump();
        // 1000 sectors make 32 chunks, the last one partial, and the two files add 2 posts. Chunk
        // 1 starts at sector 32, which is 3 percent; chunk 31 starts at 992, which is 99.
        ASSERT_EQ(w.progress.size(), 32u + 2);  // one post per 32-sector chunk, read or not
        EXPECT_EQ(w.progress[1], 3u);
        EXPECT_EQ(w.progress[31], 99u);
    }
}

TEST(HpfsScan, AStopBeforeTheWalkStillChecksAndReportsTheStop) {
    vt::TempDir dir;
    HpfsImage img(dir.file("s.img"), {.sectors = 2000});
    img.erase(img.addFile(img.root(), "ONE", bytes(10)));
    vt::Session s({img.path()});
    ht::Recorder w(s);
    for (bool fast : {false, true}) {
        // Each round must see its own status line alone, so the one from the round before is
        // dropped.
        w.status.clear();
        s.data()->fTerminate.store(TERM_STOP);
        VRESULT rc = fnRefusal(-1);
        EXPECT_TRUE(ht::scan(s, fast, &rc).empty());
        // A stop asked for by the user is no error: the scan returns RC_OK with an empty list.
        EXPECT_EQ(rc, RC_OK);
        w.pump();  // the status line is queued, in order with the other notifications
        EXPECT_EQ(w.status, std::vector<std::string>{"Scan stopped ... checking files"});
    }
}

// A stop during the walk keeps what was found before it, checked.
TEST(HpfsScan, AStopDuringTheWalkKeepsTheFilesFoundSoFar) {
    vt::TempDir dir;
    HpfsImage img(dir.file("s.img"), {.sectors = 8 * 16384});
    img.erase(img.addFile(img.root(), "FIRST", bytes(10)));
    // Sector 131062, ten before the end of eight bands, which leaves the stop nearly the whole
    // volume to take effect before the walk gets here.
    img.erase(img.addFile(img.root(), "LAST", bytes(10), {.fnodeAt = 8 * 16384 - 10}));
    vt::Session s({img.path()});
    ht::Recorder w(s);
    // The first progress message to be delivered asks for the stop.
    w.onProgress = [&](ULONG) { s.data()->fTerminate.store(TERM_STOP); };
    std::vector<Listed> listed;
    s.data()->fTerminate.store(0);
    // The scan has to run on another thread: if it ran here, its posts would wait in the queue
    // until it had ended, and the stop would come too late.
    w.runAside([&] { listed = ht::scan(s, false); });
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].name, "FIRST");
    EXPECT_EQ(w.status, std::vector<std::string>{"Scan stopped ... checking files"});
}

// FastScan reads a chunk only for its set bits and tests only those sectors.
TEST(HpfsScan, FastScanTestsOnlyTheSectorsItsBitmapMarksFree) {
    vt::TempDir dir;
    HpfsImage img(dir.file("b.img"), {.sectors = 4000});
    std::vector<LSN> at = {320, 321, 341, 351};  // chunk 10: bits 0, 1, 21, 31
    for (LSN lsn : at) img.addFile(img.root(), "F" + std::to_string(lsn), bytes(10), {.fnodeAt = lsn});
    img.fillUsed();
    // Only the signature is cleared, without erase(), so the bitmap is left as it is: all four
    // sectors look like erased FNODEs while still marked in use.
    for (LSN lsn : at) img.tweak(lsn, [](FNODE& f) { f.sig = 0; });
    // Frees two of the four. FastScan may list just 320 and 341; 321 and 351 share their chunk and
    // must still be passed over, though the full scan finds them.
    img.setFree(320, 1, true);
    img.setFree(341, 1, true);
    vt::Session s({img.path()});
    std::vector<LSN> fast, full;
    for (const Listed& l : ht::scan(s, true)) fast.push_back(l.fnode);
    for (const Listed& l : ht::scan(s, false)) full.push_back(l.fnode);
    EXPECT_EQ(fast, (std::vector<LSN>{320, 341}));
    EXPECT_EQ(full, at);
}

// A band whose bitmap cannot be read is tested sector by sector.
TEST(HpfsScan, FastScanTestsEverySectorOfABandWithoutBitmap) {
    vt::TempDir dir;
    HpfsImage img(dir.file("u.img"), {.sectors = 3 * 16384});
    HpfsNode one = img.addFile(img.root(), "BAND1", bytes(10), {.fnodeAt = 16384 + 7});
    HpfsNode two = img.addFile(img.root(), "BAND2", bytes(10), {.fnodeAt = 2 * 16384 + 7});
    img.erase(one);
    img.erase(two);
    // Marked in use, so BAND2 could not be found through its bitmap; only a test of every sector
    // in the band brings it up.
    img.setFree(two.fnode, 1, false);
    // Points the bitmap of band 2 far beyond the 49152 sectors of the volume, where it cannot be
    // read. Band 1 keeps its bitmap, so both ways of testing a band occur in one scan.
    img.setIndirectEntry(2, 0xFFFFFF00);
    vt::Session s({img.path()});
    std::vector<std::string> names;
    for (const Listed& l : ht::scan(s, true)) names.push_back(l.name);
    EXPECT_EQ(names, (std::vector<std::string>{"BAND1", "BAND2"}));
}

}  // namespace
