// Erased HPFS files whose extents live in an allocation tree: listed with their condition,
// recovered and viewed through the tree's leaves in file order, cleared sector by free sector;
// a tree that cannot be followed is refused and nothing is read through it or written.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/free_space.h"
#include "hpfs_helpers.h"

namespace {

using vt::HpfsImage;
using vt::HpfsNode;

std::vector<LSN> sectorsOf(const std::vector<vt::HpfsRun>& runs) {
    std::vector<LSN> v;
    for (const vt::HpfsRun& r : runs)
        for (ULONG i = 0; i < r.sectors; ++i) v.push_back(r.lsn + i);
    std::sort(v.begin(), v.end());
    return v;
}

struct TreeCase {
    const char* name;
    size_t size;
    int extents;
    ULONG leavesPerAlsec;
    bool nodeAlsec;
    size_t alsecs;  // allocation sectors the builder should write
};

const TreeCase kTrees[] = {
    {"ELEVEN.DAT", 20 * 1024, 11, 40, false, 1},   // one leaf sector
    {"FIFTY2.DAT", 60 * 1024 + 7, 52, 40, false, 2},  // two leaf sectors under the FNODE
    {"DEEP.DAT", 60 * 1024 + 300, 52, 5, true, 12},   // a sector of ALNODEs over 11 leaf sectors
};

TEST(HpfsTree, FilesInATreeAreListedRecoveredViewedAndCleared) {
    for (const TreeCase& c : kTrees) {
        SCOPED_TRACE(c.name);
        vt::TempDir dir;
        HpfsImage img(dir.file("t.img"), {.sectors = 4000});
        img.addFile(img.root(), "LIVE.DAT", vt::pattern(3000, 9), {.extents = 3});
        const std::vector<uint8_t> data = vt::pattern(c.size, (uint32_t)c.size);
        HpfsNode node = img.addFile(img.root(), c.name, data,
                                    {.extents = c.extents, .allocTree = true, .leavesPerAlsec = c.leavesPerAlsec,
                                     .nodeAlsec = c.nodeAlsec});
        ASSERT_EQ(node.runs.size(), (size_t)c.extents);
        ASSERT_EQ(node.alsecs.size(), c.alsecs);
        ASSERT_EQ(img.readRuns(node.runs, data.size()), data);
        img.erase(node);

        vt::Session s({img.path()});
        for (bool fast : {true, false}) {
            EXPECT_EQ(ht::scan(s, fast), (std::vector<ht::Listed>{{c.name, "(root)", (ULONG)c.size, node.fnode}}));
            EXPECT_EQ(ht::findFile(s, c.name)->fCondition, CONDITION_INTACT) << (fast ? "FastScan" : "full scan");
        }
        const std::vector<uint8_t> before = vt::readFile(img.path());
        PFILERECORD f = ht::findFile(s, c.name);
        EXPECT_EQ(ht::view(s, f), std::vector<uint8_t>(data.begin(), data.begin() + 4096));
        vt::TempDir out;
        VRESULT rc = fnRefusal(-1);
        EXPECT_EQ(ht::recover(s, f, out.file("r"), &rc), data.size());
        EXPECT_EQ(rc, RC_OK);
        EXPECT_EQ(vt::readFile(out.file("r")), data);
        EXPECT_EQ(vt::readFile(img.path()), before) << "view and recovery read only";
        // The listing in JSON gives the tree's leaves as the builder wrote them, in file order.
        std::string extents;
        for (const vt::HpfsRun& r : node.runs)
            extents += (extents.empty() ? "" : ", ") + std::string("{\"lsn\": ") + std::to_string(r.lsn) +
                       ", \"sectors\": " + std::to_string(r.sectors) + "}";
        const vt::CommandResult json = vt::vandrel("scan " + vt::sh(img.path()) + " --format json");
        EXPECT_NE(json.out.find("\"allocation_tree\": true, \"extents\": [" + extents + "]}"), std::string::npos) << json.out;

        EXPECT_EQ(ht::clear(s, f), RC_OK);
        const std::vector<uint8_t> after = vt::readFile(img.path());
        EXPECT_EQ(oracle::firstWrongWrite(before, after, 512, oracle::hpfsFreeSectors(before, 512)), -1);
        // Every data sector, and neither the FNODE nor an allocation sector.
        EXPECT_EQ(ht::changedSectors(before, after), sectorsOf(node.runs));
        const LSN last = node.runs.back().lsn;
        EXPECT_TRUE(ht::isStamped(std::vector<uint8_t>(after.begin() + last * 512, after.begin() + (last + 1) * 512)));
    }
}

// Sectors of the tree's later extents taken by a live file: the share counts them, recovery
// still copies what the sectors hold, and the clear passes them by.
TEST(HpfsTree, SectorsTakenAgainAreCountedAndLeftByTheClear) {
    vt::TempDir dir;
    HpfsImage img(dir.file("t.img"), {.sectors = 4000});
    const std::vector<uint8_t> data = vt::pattern(100 * 512, 3);
    HpfsNode node = img.addFile(img.root(), "PART.DAT", data, {.extents = 52, .allocTree = true});
    img.erase(node);
    // The first sectors of extents 41 and 52, both in the second leaf sector.
    const LSN taken[] = {node.runs[40].lsn, node.runs[51].lsn};
    for (LSN lsn : taken) img.setFree(lsn, 1, false);

    vt::Session s({img.path()});
    ht::scan(s, false);
    PFILERECORD f = ht::findFile(s, "PART.DAT");
    EXPECT_EQ(f->fCondition, CONDITION_OVERWRITTEN);
    EXPECT_EQ(f->bInUsePercent, 2);  // 2 of 100 sectors
    const std::vector<uint8_t> before = vt::readFile(img.path());
    EXPECT_EQ(ht::clear(s, f), RC_OK);
    const std::vector<uint8_t> after = vt::readFile(img.path());
    EXPECT_EQ(oracle::firstWrongWrite(before, after, 512, oracle::hpfsFreeSectors(before, 512)), -1);
    std::vector<LSN> expected = sectorsOf(node.runs);
    std::erase_if(expected, [&](LSN lsn) { return lsn == taken[0] || lsn == taken[1]; });
    EXPECT_EQ(ht::changedSectors(before, after), expected);
}

// A damaged tree: the file is listed with an unknown condition, and view, recovery and the
// clear are refused without a target, a read through the tree or a write.
TEST(HpfsTree, ATreeThatCannotBeFollowedIsRefused) {
    struct Damage {
        const char* what;
        std::function<void(HpfsImage&, const HpfsNode&)> apply;
    };
    auto rewrite = [](HpfsImage& img, LSN lsn, const std::function<void(ALSEC&)>& change) {
        std::vector<uint8_t> sector = img.read(lsn, 1);
        ALSEC a;
        memcpy(&a, sector.data(), sizeof a);
        change(a);
        memcpy(sector.data(), &a, sizeof a);
        img.write(lsn, sector);
    };
    const Damage damages[] = {
        {"a leaf sector that names the top one again",
         [&](HpfsImage& img, const HpfsNode& n) {
             rewrite(img, n.alsecs[1], [&](ALSEC& a) {
                 a.alb.bFlag |= ALBLK_NODE;
                 a.alb.cUsed = 1;
                 a.a.aaln[0] = ALNODE{0xFFFFFFFF, n.alsecs[0]};
             });
         }},
        {"a sector that names itself",
         [&](HpfsImage& img, const HpfsNode& n) {
             rewrite(img, n.alsecs[2], [&](ALSEC& a) {
                 a.alb.bFlag |= ALBLK_NODE;
                 a.alb.cUsed = 1;
                 a.a.aaln[0] = ALNODE{0xFFFFFFFF, n.alsecs[2]};
                 a.lsnRent = n.alsecs[2];
             });
         }},
        {"an allocation sector outside the volume",
         [&](HpfsImage& img, const HpfsNode& n) {
             // A sound copy of the second leaf sector past the volume's end, where the image goes on.
             const LSN outside = 4000 + 8;
             img.write(outside, img.read(n.alsecs[2], 1));
             rewrite(img, outside, [&](ALSEC& a) { a.lsnSelf = outside; });
             rewrite(img, n.alsecs[0], [&](ALSEC& a) { a.a.aaln[1].lsnPhys = outside; });
         }},
        {"a leaf sector taken by other data",
         [&](HpfsImage& img, const HpfsNode& n) { img.write(n.alsecs[3], vt::pattern(512, 77)); }},
        {"leaves out of file order",
         [&](HpfsImage& img, const HpfsNode& n) {
             rewrite(img, n.alsecs[2], [](ALSEC& a) { std::swap(a.a.aall[0], a.a.aall[1]); });
         }},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        vt::TempDir dir;
        HpfsImage img(dir.file("t.img"), {.sectors = 4000, .slackSectors = 64});
        HpfsNode node = img.addFile(img.root(), "BROKEN.DAT", vt::pattern(60 * 1024, 5),
                                    {.extents = 52, .allocTree = true, .leavesPerAlsec = 5, .nodeAlsec = true});
        img.erase(node);
        d.apply(img, node);
        vt::Session s({img.path()});
        ht::scan(s, false);
        PFILERECORD f = ht::findFile(s, "BROKEN.DAT");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->fCondition, CONDITION_UNKNOWN);
        const std::vector<uint8_t> before = vt::readFile(img.path());
        vt::TempDir out;
        VRESULT rc = fnRefusal(-1);
        EXPECT_EQ(ht::recover(s, f, out.file("r"), &rc), 0u);
        EXPECT_EQ(rc, RC_TOO_LARGE);
        EXPECT_FALSE(vt::fileExists(out.file("r")));
        EXPECT_EQ(ht::clear(s, f), RC_TOO_LARGE);
        EXPECT_EQ(vt::readFile(img.path()), before);
    }
}

}  // namespace
