// The condition the scan gives each erased FAT file, on volumes where mtools wrote and erased
// the files and the FAT was then changed as live files would change it; and, on a volume with
// many files erased and new ones written, every file called intact recovers byte for byte.
#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <utility>

#include "core/messages.h"
#include "fat/fat_engine.h"
#include "fat_helpers.h"

namespace {

// Field i (from 0) of a TSV line.
std::string tsvField(const std::string& line, int i) {
    size_t at = 0;
    for (; i > 0; --i) at = line.find('\t', at) + 1;
    return line.substr(at, line.find('\t', at) - at);
}

const uint16_t kEndOfChain = 0xFFF;  // FAT12 floppies below

// Moves a live one-cluster file onto cluster k, as if it had been written there.
void moveLiveFileTo(vt::FatImage& img, const std::string& name11, const std::string& path, uint32_t k) {
    uint32_t old = ft::clustersOf(img.path(), path)[0];
    ft::patch(img.path(), ft::findEntry(img.path(), name11) + 0x1A, {(uint8_t)k, (uint8_t)(k >> 8)});
    ft::setFATEntry(img.path(), k, kEndOfChain);
    ft::setFATEntry(img.path(), old, 0);
}

TEST(FatCondition, FromTheClustersRecoveryWillTake) {
    vt::TempDir tmp;
    vt::FatImage img(tmp.file("f.img"), 1440);  // 512-byte clusters
    const uint32_t cb = ft::layoutOf(img.path()).clusterBytes;
    img.put("/INTACT.BIN", vt::pattern(3 * cb, 1));
    img.put("/FIRST.BIN", vt::pattern(3 * cb, 2));
    img.put("/MIDDLE.BIN", vt::pattern(3 * cb, 3));
    img.put("/WOVEN.BIN", vt::pattern(4 * cb, 4));
    img.put("/EMPTY.BIN", "");
    img.put("/LIVE1.BIN", vt::pattern(cb, 5));
    img.put("/LIVE2.BIN", vt::pattern(cb, 6));
    img.put("/LIVE3.BIN", vt::pattern(cb, 7));
    std::map<std::string, std::vector<uint32_t>> at;
    for (const char* f : {"/FIRST.BIN", "/MIDDLE.BIN", "/WOVEN.BIN"}) at[f] = ft::clustersOf(img.path(), f);
    for (const char* f : {"/INTACT.BIN", "/FIRST.BIN", "/MIDDLE.BIN", "/WOVEN.BIN", "/EMPTY.BIN"}) img.del(f);
    moveLiveFileTo(img, "LIVE1   BIN", "/LIVE1.BIN", at["/FIRST.BIN"][0]);   // took the first cluster
    moveLiveFileTo(img, "LIVE2   BIN", "/LIVE2.BIN", at["/MIDDLE.BIN"][1]);  // took a middle one
    moveLiveFileTo(img, "LIVE3   BIN", "/LIVE3.BIN", at["/WOVEN.BIN"][1]);   // woven with a live file
    ASSERT_EQ(vt::run("fsck.fat -n " + vt::sh(img.path()) + " >/dev/null 2>&1"), 0) << "a sound volume";

    vt::Session s({img.path()});
    s.useDrive('A');
    ft::scan(s);
    const std::map<std::string, BYTE> expected = {{"?NTACT.BIN", CONDITION_INTACT},
                                                  {"?IRST.BIN", CONDITION_OVERWRITTEN},
                                                  {"?IDDLE.BIN", CONDITION_FRAGMENTED},
                                                  {"?OVEN.BIN", CONDITION_FRAGMENTED}};
    for (const auto& [name, condition] : expected) EXPECT_EQ(ft::findFile(s, name)->fCondition, condition) << name;
}

TEST(FatCondition, FreeSpaceThatEndsBeforeTheFileIsPartial) {
    vt::TempDir tmp;
    vt::FatImage img(tmp.file("f.img"), 1440);
    const uint32_t cb = ft::layoutOf(img.path()).clusterBytes;
    img.put("/TAIL.BIN", vt::pattern(4 * cb, 1));
    const std::vector<uint32_t> tail = ft::clustersOf(img.path(), "/TAIL.BIN");
    // Every cluster above the file's first is taken by one long live file.
    const uint64_t cFree = 2847 - 2 - tail.size();  // data clusters of the floppy after TAIL
    img.put("/FILL.BIN", vt::pattern((size_t)cFree * cb, 2));
    img.del("/TAIL.BIN");
    ft::setFATEntry(img.path(), tail[1], kEndOfChain);
    ft::setFATEntry(img.path(), tail[2], kEndOfChain);
    ft::setFATEntry(img.path(), tail[3], kEndOfChain);

    vt::Session s({img.path()});
    s.useDrive('A');
    ft::scan(s);
    EXPECT_EQ(ft::findFile(s, "?AIL.BIN")->fCondition, CONDITION_PARTIAL);
}

// Writes a file with mcopy -m, so that its entry's dates are the given time's.
void putDated(vt::FatImage& img, const std::string& target, const std::vector<uint8_t>& bytes, const std::string& when) {
    vt::TempDir tmp;
    vt::writeFile(tmp.file("data"), bytes);
    ASSERT_EQ(vt::run("touch -d " + vt::sh(when) + " " + vt::sh(tmp.file("data")) +
                      " && LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 mcopy -m -i " + vt::sh(img.path()) + " " + vt::sh(tmp.file("data")) + " " +
                      vt::sh("::" + target)), 0);
}

// The single recovery of a row: its exit status and what it printed.
std::pair<int, std::string> recoverRow(const std::string& image, int index, const std::string& target) {
    std::string out;
    const int status = vt::run(std::string(VANDREL_BINARY) + " recover " + vt::sh(image) + " " + std::to_string(index) +
                                   " --to " + vt::sh(target) + " --no-devices 2>&1",
                               &out);
    return {status, out};
}

// E erased, N copied into its clusters, N erased: both walks are the same clusters, whole and
// free. Where the dates tell, the older is overwritten and the newer fragmented?; where they do
// not, both are fragmented?. Recovering E says why it is not sure, and exits 3.
TEST(FatCondition, TwoErasedFilesOnTheSameClustersAreNeitherIntact) {
    const struct {
        const char* oldTime;
        const char* newTime;
        BYTE e, n;
    } cases[] = {{"2020-01-01 10:00:00", "2021-01-01 10:00:00", CONDITION_OVERWRITTEN, CONDITION_FRAGMENTED},
                 {"2021-01-01 10:00:00", "2021-01-01 10:00:00", CONDITION_FRAGMENTED, CONDITION_FRAGMENTED}};
    for (const auto& c : cases) {
        vt::TempDir tmp;
        vt::FatImage img(tmp.file("v.img"), 16384, "-F 16 -s 4");  // 2 KiB clusters
        img.mkdir("/OLD");
        img.mkdir("/NEW");
        putDated(img, "/OLD/E.BIN", vt::pattern(16384, 1), c.oldTime);
        const std::vector<uint32_t> e = ft::clustersOf(img.path(), "/OLD/E.BIN");
        img.del("/OLD/E.BIN");
        putDated(img, "/NEW/N.BIN", vt::pattern(16384, 2), c.newTime);
        ASSERT_EQ(ft::clustersOf(img.path(), "/NEW/N.BIN"), e);
        img.del("/NEW/N.BIN");

        vt::Session s({img.path()});
        s.useDrive('D');
        ft::scan(s);
        EXPECT_EQ(ft::findFile(s, "?.BIN", "\\OLD")->fCondition, c.e) << c.oldTime;
        EXPECT_EQ(ft::findFile(s, "?.BIN", "\\NEW")->fCondition, c.n) << c.oldTime;
        const auto [status, out] = recoverRow(img.path(), 1, tmp.file("e.bin"));  // \OLD comes first
        EXPECT_EQ(status, 3) << out;
        char text[20];
        fnGetConditionText(text, c.e, 0);
        EXPECT_NE(out.find(std::string("Condition: ") + text), std::string::npos) << out;
    }
}

// The rows of the thorough pass are judged with the others: E's name holds a code-page letter,
// so only the thorough scan lists it, and only then is N seen to share E's clusters.
TEST(FatCondition, RowsOfTheThoroughScanCountToo) {
    vt::TempDir tmp;
    vt::FatImage img(tmp.file("v.img"), 16384, "-F 16 -s 4");
    img.mkdir("/OLD");
    img.mkdir("/NEW");
    putDated(img, "/OLD/E\xC3\x84.BIN", vt::pattern(16384, 1), "2020-01-01");
    img.del("/OLD/E\xC3\x84.BIN");
    putDated(img, "/NEW/N.BIN", vt::pattern(16384, 2), "2021-01-01");
    img.del("/NEW/N.BIN");

    vt::Session s({img.path()});
    s.useDrive('D');
    ft::scan(s);
    ASSERT_EQ(s.files().size(), 1u);
    EXPECT_EQ(s.files()[0]->fCondition, CONDITION_INTACT) << "the ordinary scan does not see E";
    s.data()->fThoroughScan = 1;
    ft::scan(s);
    ASSERT_EQ(s.files().size(), 2u);
    EXPECT_EQ(ft::findFile(s, "?.BIN", "\\NEW")->fCondition, CONDITION_FRAGMENTED);
    EXPECT_EQ(s.files()[1]->fCondition, CONDITION_OVERWRITTEN) << s.files()[1]->szFileName;
}

// A and B written into each other's gaps (A in 2, 4, 6 and B in 3, 5, 7, the gaps left by one-
// cluster files), then erased: each walk runs 2, 3, 4 or 3, 4, 5 and looks whole, but they
// share clusters with each other and with the erased one-cluster files.
TEST(FatCondition, InterleavedFilesAreNeitherIntact) {
    vt::TempDir tmp;
    vt::FatImage img(tmp.file("v.img"), 16384, "-F 16 -s 4");
    for (const char* spacer : {"/P1", "/S1", "/P2", "/S2", "/P3", "/S3"}) putDated(img, spacer, vt::pattern(2048, 9), "2019-06-01");
    for (const char* p : {"/P1", "/P2", "/P3"}) img.del(p);
    putDated(img, "/A.BIN", vt::pattern(6000, 1), "2020-06-01");
    for (const char* p : {"/S1", "/S2", "/S3"}) img.del(p);
    putDated(img, "/B.BIN", vt::pattern(6000, 2), "2021-06-01");
    ASSERT_EQ(ft::clustersOf(img.path(), "/A.BIN"), (std::vector<uint32_t>{2, 4, 6}));
    ASSERT_EQ(ft::clustersOf(img.path(), "/B.BIN"), (std::vector<uint32_t>{3, 5, 7}));
    img.del("/A.BIN");
    img.del("/B.BIN");

    vt::Session s({img.path()});
    s.useDrive('D');
    ft::scan(s);
    size_t cAB = 0;
    for (PFILERECORD f : s.files()) {
        if (std::string(f->szFileName) != "?.BIN") continue;
        ++cAB;
        EXPECT_NE(f->fCondition, CONDITION_INTACT) << "the file starting at " << f->FCB.DirEntry.usStartAU;
    }
    EXPECT_EQ(cAB, 2u);
    EXPECT_EQ(recoverRow(img.path(), 1, tmp.file("a.bin")).first, 3);
}

// An erased directory's cluster (its entries read by the scan) inside an erased file's walk:
// that cluster holds entries, not the file's bytes.
TEST(FatCondition, ADirectoryClusterInsideTheWalkIsNotTheFiles) {
    vt::TempDir tmp;
    vt::FatImage img(tmp.file("v.img"), 1440);
    const uint32_t cb = ft::layoutOf(img.path()).clusterBytes;
    img.mkdir("/S");
    img.put("/S/F.BIN", vt::pattern(4 * cb, 1));
    const std::vector<uint32_t> f = ft::clustersOf(img.path(), "/S/F.BIN");
    img.del("/S/F.BIN");
    img.mkdir("/D");  // first fit: F's first cluster
    img.put("/D/X.TXT", "");
    ASSERT_EQ(ft::clustersOf(img.path(), "/D"), std::vector<uint32_t>{f[0]});
    img.deltree("/D");

    vt::Session s({img.path()});
    s.useDrive('A');
    ft::scan(s);
    EXPECT_EQ(ft::findFile(s, "?.BIN", "\\S")->fCondition, CONDITION_OVERWRITTEN);
}

// The image ends inside an erased file's clusters: recovery gets only what is on the medium.
TEST(FatCondition, AWalkPastTheEndOfTheMediumIsPartial) {
    vt::TempDir tmp;
    vt::FatImage img(tmp.file("v.img"), 16384, "-F 16 -s 4");
    const ft::Layout l = ft::layoutOf(img.path());
    img.put("/FILL.BIN", vt::pattern(15000000, 1));
    img.put("/T.BIN", vt::pattern(204800, 2));
    img.put("/KEEP.BIN", vt::pattern(3000, 3));
    const uint32_t t = ft::clustersOf(img.path(), "/T.BIN").at(0);
    img.del("/T.BIN");
    img.del("/KEEP.BIN");
    ASSERT_EQ(truncate(img.path().c_str(), (off_t)(l.clusterPos(t) + 50 * l.clusterBytes + 100)), 0);

    vt::Session s({img.path()});
    s.useDrive('D');
    ft::scan(s);
    EXPECT_EQ(ft::findFile(s, "?.BIN")->fCondition, CONDITION_PARTIAL);
    const auto [status, out] = recoverRow(img.path(), 1, tmp.file("t.bin"));
    EXPECT_EQ(status, 3) << out;
    EXPECT_NE(out.find("Warning: only 102,500 bytes recovered\nCondition: partial"), std::string::npos) << out;
}

// 600 files written, 200 erased, then 60 new ones written over some of their space.
TEST(FatCondition, EveryFileCalledIntactRecoversWhole) {
    vt::TempDir tmp;
    vt::FatImage img(tmp.file("v.img"), 16384);
    std::map<std::string, std::vector<uint8_t>> original;
    std::string put, del, more;
    ASSERT_EQ(vt::run("mkdir " + vt::sh(tmp.file("in")) + " " + vt::sh(tmp.file("more")) + " " + vt::sh(tmp.file("out"))), 0);
    for (int i = 0; i < 600; ++i) {
        char name[16];
        snprintf(name, sizeof name, "F%04d.BIN", i);
        std::vector<uint8_t> bytes = vt::pattern(300 + (i * 7919) % 9000, (uint32_t)i);
        vt::writeFile(tmp.file("in/") + name, bytes);
        if (i % 3 == 0) {
            original[std::string("x") + (name + 1)] = bytes;
            del += std::string(" ::/D/") + name;
        }
    }
    for (int i = 0; i < 60; ++i) vt::writeFile(tmp.file("more/N") + std::to_string(i) + ".BIN", vt::pattern(2000 + i * 97, 9000 + i));
    ASSERT_EQ(vt::run("mmd -i " + vt::sh(img.path()) + " ::/D && mcopy -i " + vt::sh(img.path()) + " " +
                      vt::sh(tmp.file("in")) + "/* ::/D && mdel -i " + vt::sh(img.path()) + del + " && mcopy -i " +
                      vt::sh(img.path()) + " " + vt::sh(tmp.file("more")) + "/* ::/"), 0);

    std::string tsv;
    ASSERT_EQ(vt::run(std::string(VANDREL_BINARY) + " scan " + vt::sh(img.path()) + " --format tsv --no-devices", &tsv), 0);
    size_t cIntact = 0, cOther = 0;
    for (size_t at = tsv.find('\n'); at + 1 < tsv.size(); at = tsv.find('\n', at + 1)) {
        std::string line = tsv.substr(at + 1, tsv.find('\n', at + 1) - at - 1);
        (tsvField(line, 4) == "intact" ? cIntact : cOther)++;
    }
    EXPECT_GT(cIntact, 50u);
    EXPECT_GT(cOther, 0u) << "the new files took the space of some";
    // A batch that recovered files of doubtful condition names it beside each and exits 3.
    std::string batch;
    EXPECT_EQ(vt::run(std::string(VANDREL_BINARY) + " recover " + vt::sh(img.path()) + " --all --to-dir " +
                      vt::sh(tmp.file("out")) + " --no-devices", &batch), 3);
    EXPECT_TRUE(batch.find(": OK (overwritten)\n") != std::string::npos ||
                batch.find(": OK (fragmented?)\n") != std::string::npos) << batch;
    std::string intactList;
    vt::run(std::string(VANDREL_BINARY) + " scan " + vt::sh(img.path()) + " --format tsv --condition intact --no-devices",
            &intactList);
    size_t cChecked = 0;
    for (size_t at = intactList.find('\n'); at + 1 < intactList.size(); at = intactList.find('\n', at + 1)) {
        std::string line = intactList.substr(at + 1, intactList.find('\n', at + 1) - at - 1);
        std::string name = line.substr(line.find('\t') + 1);
        name = "x" + name.substr(1, name.find('\t') - 1);
        ASSERT_TRUE(original.count(name)) << name;
        vt::TempDir one;
        std::string index = line.substr(0, line.find('\t'));
        ASSERT_EQ(vt::run(std::string(VANDREL_BINARY) + " recover " + vt::sh(img.path()) + " " + index + " --to " +
                          vt::sh(one.file(name)) + " --no-devices >/dev/null 2>&1"), 0) << name;
        EXPECT_EQ(vt::readFile(one.file(name)), original[name]) << name;
        ++cChecked;
    }
    EXPECT_EQ(cChecked, cIntact);
}

}  // namespace
