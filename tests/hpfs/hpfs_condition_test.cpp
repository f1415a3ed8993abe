// The condition the HPFS scans give each erased file: from the band bitmaps, the share of the
// sectors recovery will read that are now in use.
#include <gtest/gtest.h>

#include <map>

#include "hpfs_helpers.h"

namespace {

TEST(HpfsCondition, TheShareOfTheFilesSectorsNowInUse) {
    vt::TempDir dir;
    vt::HpfsImage img(dir.file("c.img"), {.sectors = 4000});
    vt::HpfsNode whole = img.addFile(img.root(), "WHOLE.DAT", vt::pattern(10 * 512, 1), {.extents = 2});
    vt::HpfsNode reused = img.addFile(img.root(), "REUSED.DAT", vt::pattern(10 * 512, 2), {.extents = 2});
    vt::HpfsNode tail = img.addFile(img.root(), "TAIL.DAT", vt::pattern(8 * 512 + 100, 3));
    vt::HpfsNode tree = img.addFile(img.root(), "TREE.DAT", vt::pattern(4 * 512, 4), {.extents = 2, .allocTree = true});
    for (const vt::HpfsNode& n : {whole, reused, tail, tree}) img.erase(n);
    // Four of REUSED's ten sectors, across both extents, and one of TAIL's nine taken again.
    img.setFree(reused.runs[0].lsn + reused.runs[0].sectors - 2, 2, false);
    img.setFree(reused.runs[1].lsn, 2, false);
    img.setFree(tail.runs[0].lsn + 8, 1, false);
    img.setFree(tree.runs[1].lsn, 1, false);  // one of TREE's four, in its second extent

    vt::Session s({img.path()});
    for (bool fast : {false, true}) {
        ht::scan(s, fast);
        const std::map<std::string, std::pair<BYTE, BYTE>> expected = {
            {"WHOLE.DAT", {CONDITION_INTACT, 0}},
            {"REUSED.DAT", {CONDITION_OVERWRITTEN, 40}},
            {"TAIL.DAT", {CONDITION_OVERWRITTEN, 11}},
            {"TREE.DAT", {CONDITION_OVERWRITTEN, 25}},
        };
        for (const auto& [name, condition] : expected) {
            PFILERECORD f = ht::findFile(s, name);
            EXPECT_EQ(f->fCondition, condition.first) << name << (fast ? " (FastScan)" : "");
            EXPECT_EQ(f->bInUsePercent, condition.second) << name << (fast ? " (FastScan)" : "");
        }
    }
}

}  // namespace
