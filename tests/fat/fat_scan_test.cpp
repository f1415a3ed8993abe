// The erased-file scan on volumes made by mkfs.fat and changed by mtools.
#include <gtest/gtest.h>

#include <algorithm>

#include <memory>

#include "batch/batch.h"
#include "core/drive_list.h"
#include "core/records.h"
#include "engines/engines.h"
#include "list/cnr.h"
#include "core/messages.h"
#include "worker/worker.h"
#include "fat_helpers.h"

using ft::Listed;

namespace {

struct Volume {
    const char* label;
    uint32_t sizeKiB;
    const char* mkfsOptions;
    char letter;  // floppy images come up as A:
};

const Volume kVolumes[] = {
    {"Fat12Floppy", 1440, "", 'A'},
    {"Fat16Default10MiB", 10240, "", 'D'},
    {"Fat16Larger", 65536, "-F 16 -s 16", 'D'},
};

// One tree on every volume: live and erased files in the root and below, an erased directory,
// a long name, an empty file and a file whose first clusters a live file took.
class FatScanTest : public ::testing::TestWithParam<Volume> {
protected:
    void SetUp() override {
        img = std::make_unique<vt::FatImage>(tmp.file("vol.img"), GetParam().sizeKiB, GetParam().mkfsOptions);
        vt::FatImage& v = *img;
        uint32_t cb = ft::layoutOf(v.path()).clusterBytes;
        v.put("/KEEP.TXT", vt::pattern(100, 1));
        v.put("/TAKEN.BIN", vt::pattern(2 * cb, 2));
        v.put("/README.TXT", vt::pattern(700, 3));
        v.put("/README", vt::pattern(300, 4));
        v.mkdir("/DOCS");
        v.put("/DOCS/OLD.TXT", vt::pattern(3000, 5));
        v.mkdir("/DOCS/SUB");
        v.put("/DOCS/SUB/DEEP.DAT", vt::pattern(5000, 6));
        v.put("/DOCS/LIVE.TXT", vt::pattern(50, 7));
        v.mkdir("/ARCH.OLD");
        v.put("/ARCH.OLD/NOTE.TXT", vt::pattern(400, 8));
        v.mkdir("/GONE");
        v.put("/GONE/AAA.BIN", vt::pattern(1500, 9));
        v.put("/GONE/BBB.BIN", vt::pattern(10, 10));
        v.put("/EMPTY.TXT", std::vector<uint8_t>{});
        v.put("/Long File Name.txt", vt::pattern(900, 11));
        v.mkdir("/NEW");
        for (const char* f : {"/TAKEN.BIN", "/README.TXT", "/README", "/DOCS/OLD.TXT", "/DOCS/SUB/DEEP.DAT",
                              "/ARCH.OLD/NOTE.TXT", "/EMPTY.TXT", "/Long File Name.txt"})
            v.del(f);
        v.deltree("/GONE");
        // First fit: the new file takes TAKEN.BIN's two clusters, so its entry names a cluster in use.
        v.put("/NEW/NEWBIG.BIN", vt::pattern(2 * cb, 12));
    }

    vt::TempDir tmp;
    std::unique_ptr<vt::FatImage> img;
};

TEST_P(FatScanTest, ListsErasedFilesInDiskOrderWithTheirDirectories) {
    std::vector<uint8_t> before = vt::readFile(img->path());
    vt::Session s({img->path()});
    s.useDrive(GetParam().letter);
    ASSERT_NE(s.data()->pDriveRecord, nullptr);

    VRESULT rc = fnRefusal(-1);
    std::vector<Listed> list = ft::scan(s, &rc);
    EXPECT_EQ(rc, RC_OK);
    std::vector<Listed> expected = {
        {"?EADME.TXT", "(root)", 700, 0},
        {"?EADME.", "(root)", 300, 0},
        {"?LD.TXT", "\\DOCS", 3000, 0},
        {"?EEP.DAT", "\\DOCS\\SUB", 5000, 0},
        {"?OTE.TXT", "\\ARCH", 400, 0},
        {"?AA.BIN", "\\?ONE", 1500, 0},
        {"?BB.BIN", "\\?ONE", 10, 0},
        {"?ONGFI~1.TXT", "(root)", 900, 0},
    };
    ASSERT_EQ(list.size(), expected.size());
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].name, expected[i].name) << i;
        EXPECT_EQ(list[i].dir, expected[i].dir) << i;
        EXPECT_EQ(list[i].size, expected[i].size) << i;
    }
    PFILERECORD f = ft::findFile(s, "?EADME.TXT");
    EXPECT_EQ(f->FCB.DirEntry.achName[0], 0xE5) << "the entry is kept as found";
    EXPECT_EQ(f->fHasEAs, 0);
    EXPECT_EQ(vt::readFile(img->path()), before) << "a scan never writes";
}

INSTANTIATE_TEST_SUITE_P(Volumes, FatScanTest, ::testing::ValuesIn(kVolumes),
                         [](const auto& info) { return std::string(info.param.label); });

// Edge cases of single entries, made by patching the entries of a small tree.
class FatScanEntryTest : public ::testing::Test {
protected:
    void SetUp() override {
        img = std::make_unique<vt::FatImage>(tmp.file("f.img"), 1440);
        img->put("/ROOTA.TXT", vt::pattern(600, 1));
        img->put("/ROOTB.TXT", vt::pattern(600, 2));
        img->put("/ROOTC.TXT", vt::pattern(600, 3));
        img->mkdir("/DIR");
        img->put("/DIR/SUBA.TXT", vt::pattern(600, 4));
        img->put("/DIR/SUBB.TXT", vt::pattern(600, 5));
        img->mkdir("/GONE");
        img->put("/GONE/INSIDE.TXT", vt::pattern(600, 6));
        for (const char* f : {"/ROOTA.TXT", "/ROOTB.TXT", "/ROOTC.TXT", "/DIR/SUBA.TXT", "/DIR/SUBB.TXT"})
            img->del(f);
        img->deltree("/GONE");
    }
    std::vector<std::string> names() {
        vt::Session s({img->path()});
        s.useDrive('A');
        std::vector<std::string> v;
        for (const Listed& l : ft::scan(s)) v.push_back(l.dir + "\\" + l.name);
        return v;
    }
    void patchByte(const std::string& name11, int offset, uint8_t value) {
        ft::patch(img->path(), ft::findEntry(img->path(), name11) + offset, {value});
    }
    vt::TempDir tmp;
    std::unique_ptr<vt::FatImage> img;
};

TEST_F(FatScanEntryTest, AllErasedEntriesListedUnpatched) {
    EXPECT_EQ(names(), (std::vector<std::string>{"(root)\\?OOTA.TXT", "(root)\\?OOTB.TXT", "(root)\\?OOTC.TXT",
                                                 "\\DIR\\?UBA.TXT", "\\DIR\\?UBB.TXT", "\\?ONE\\?NSIDE.TXT"}));
}

TEST_F(FatScanEntryTest, FirstByte05CountsAsErased) {
    patchByte("ROOTB   TXT", 0, 0x05);
    patchByte("SUBA    TXT", 0, 0x05);
    EXPECT_EQ(names().size(), 6u);
}

TEST_F(FatScanEntryTest, InvalidNameBytesHideSubdirectoryFilesOnly) {
    patchByte("ROOTA   TXT", 3, '*');
    patchByte("SUBA    TXT", 3, '*');
    patchByte("SUBB    TXT", 2, 0x80);
    EXPECT_EQ(names(), (std::vector<std::string>{"(root)\\?OO*A.TXT", "(root)\\?OOTB.TXT", "(root)\\?OOTC.TXT",
                                                 "\\?ONE\\?NSIDE.TXT"}));
}

TEST_F(FatScanEntryTest, RootScanEndsAtFirstEmptyEntry) {
    patchByte("ROOTB   TXT", 0, 0x00);
    EXPECT_EQ(names(), (std::vector<std::string>{"(root)\\?OOTA.TXT"}));
}

TEST_F(FatScanEntryTest, OtherAttributesAreIgnored) {
    patchByte("ROOTA   TXT", 11, 0x08);  // an erased volume label with a size field
    EXPECT_EQ(names().size(), 6u);
}

TEST_F(FatScanEntryTest, ErasedDirectoryWhoseThirdEntryIsNotErasedIsSkipped) {
    uint64_t entry = ft::findEntry(img->path(), "INSIDE  TXT");
    for (uint8_t first : {(uint8_t)'X', (uint8_t)0}) {
        ft::patch(img->path(), entry, {first});
        EXPECT_EQ(names().size(), 5u) << (int)first;
    }
}

TEST_F(FatScanEntryTest, StartClustersInUseOrOutsideTheVolumeAreNotCandidates) {
    const std::string p = img->path();
    std::vector<uint8_t> startA = ft::bytesAt(p, ft::findEntry(p, "ROOTA   TXT") + 26, 2);
    uint16_t k = (uint16_t)(startA[0] | startA[1] << 8);
    ft::setFATEntry(p, k, (uint16_t)(k + 5));  // a next-cluster number: a live chain took it
    // 1 reads as an end of chain, 2849 is the first cluster past the volume but inside its FAT.
    for (uint16_t start : {0, 1, 2849, 0xFFF0}) {
        ft::patch(p, ft::findEntry(p, "ROOTB   TXT") + 26, {(uint8_t)start, (uint8_t)(start >> 8)});
        EXPECT_EQ(names(), (std::vector<std::string>{"(root)\\?OOTC.TXT", "\\DIR\\?UBA.TXT", "\\DIR\\?UBB.TXT",
                                                     "\\?ONE\\?NSIDE.TXT"}))
            << start;
    }
}

TEST_F(FatScanEntryTest, RootNamesCannotCarryPathSeparators) {
    // A root file's name is listed unchecked; a separator in it would split a target path.
    uint64_t entry = ft::findEntry(img->path(), "ROOTA   TXT");
    ft::patch(img->path(), entry + 2, {'/', '\\'});
    ft::patch(img->path(), entry + 8, {0x01});
    EXPECT_EQ(names()[0], "(root)\\?O__A._XT");
}

TEST_F(FatScanEntryTest, SecondFatCopyIsIgnored) {
    ft::Layout l = ft::layoutOf(img->path());
    std::vector<uint8_t> used(l.fatBytes - 3, 0xFF);
    ft::patch(img->path(), l.fatPos + l.fatBytes + 3, used);
    EXPECT_EQ(names().size(), 6u);
}

TEST(FatScan, StopsWhenAStopIsRequested) {
    vt::TempDir tmp;
    vt::FatImage img(tmp.file("f.img"), 1440);
    img.put("/A.TXT", "a");
    img.del("/A.TXT");
    vt::Session s({img.path()});
    s.useDrive('A');
    s.data()->fTerminate.store(TERM_STOP);
    EXPECT_EQ(fnQueryFATDrive(s.data()), RC_OK);
    EXPECT_EQ(s.data()->ulNumFiles, 0u);
}

}  // namespace

namespace {

// Each level adds nine characters to the path; directories whose path would pass 259 are not
// entered, which also bounds the depth of the scan.
TEST(FatScan, DirectoriesBeyondThePathLimitAreNotEntered) {
    vt::TempDir tmp;
    vt::FatImage img(tmp.file("f.img"), 1440);
    std::string dir;
    std::vector<std::string> deep;
    for (int level = 1; level <= 29; ++level) {
        dir += "/LEVEL" + std::string(level < 10 ? "00" : "0") + std::to_string(level);
        img.mkdir(dir);
        if (level >= 27) deep.push_back(dir + "/X.TXT");
    }
    for (const std::string& f : deep) img.put(f, "x");
    for (const std::string& f : deep) img.del(f);
    vt::Session s({img.path()});
    s.useDrive('A');
    std::vector<Listed> list = ft::scan(s);
    ASSERT_EQ(list.size(), 2u);
    // Depth first: LEVEL028 comes before the file of LEVEL027 that was made after it.
    EXPECT_EQ(list[0].dir.size(), 28u * 9);
    EXPECT_EQ(list[0].dir.substr(list[0].dir.size() - 9), "\\LEVEL028");
    EXPECT_EQ(list[1].dir.size(), 27u * 9);
}

}  // namespace

namespace {

// A directory whose entries fill several pieces of a large cluster, and whose end entry lies
// inside a later piece: every erased file listed, in directory order, none after the end.
TEST(FatScanPieces, EntriesAcrossThePiecesOfALargeCluster) {
    vt::TempDir tmp;
    vt::FatImage img(tmp.file("big.img"), 65536, "-F 12 -s 64");  // 32 KiB clusters
    ASSERT_EQ(ft::layoutOf(img.path()).clusterBytes, 32768u);
    ASSERT_EQ(vt::run("mkdir " + vt::sh(tmp.file("D")) + " && cd " + vt::sh(tmp.file("D")) +
                      " && for i in $(seq 100 399); do echo $i > F$i.TXT; done"), 0);
    ASSERT_EQ(vt::run("mcopy -s -i " + vt::sh(img.path()) + " " + vt::sh(tmp.file("D")) + " ::/"), 0);
    std::vector<std::string> erased;
    std::string del;
    for (int i = 100; i < 400; i += 3) {
        erased.push_back("?" + std::to_string(i) + ".TXT");
        del += " ::/D/F" + std::to_string(i) + ".TXT";
    }
    ASSERT_EQ(vt::run("mdel -i " + vt::sh(img.path()) + del), 0);
    vt::Session s({img.path()});
    s.useDrive('D');
    std::vector<std::string> listed;
    for (const ft::Listed& l : ft::scan(s)) {
        EXPECT_EQ(l.dir, "\\D");
        listed.push_back(l.name);
    }
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, erased);
}

}  // namespace
