// The condition the scan gives each erased FAT file, on volumes where mtools wrote and erased
// the files and the FAT was then changed as live files would change it; and, on a volume with
// many files erased and new ones written, every file called intact recovers byte for byte.
#include <gtest/gtest.h>

#include <map>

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
