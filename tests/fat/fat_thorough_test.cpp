// The thorough scan on volumes made by mkfs.fat and changed by mtools: what it adds behind the
// ordinary rows, and that those rows stay as the ordinary scan lists them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "core/records.h"
#include "engines/engines.h"
#include "fat_helpers.h"

using ft::Listed;

namespace {

std::string name3(int i) {
    char text[4];
    snprintf(text, sizeof text, "%03d", i);
    return text;
}

// Both scans of one volume; the session keeps the thorough scan's records.
struct Scans {
    std::vector<Listed> ordinary, thorough;
    std::vector<bool> flags;  // fThorough of each thorough row
};

Scans scanBoth(vt::Session& s) {
    Scans r;
    s.data()->fThoroughScan = 0;
    r.ordinary = ft::scan(s);
    s.data()->fThoroughScan = 1;
    r.thorough = ft::scan(s);
    for (PFILERECORD f : s.files()) r.flags.push_back(f->fThorough != 0);
    return r;
}

void expectOrdinaryRowsFirst(const Scans& r) {
    ASSERT_GE(r.thorough.size(), r.ordinary.size());
    for (size_t i = 0; i < r.thorough.size(); ++i) {
        if (i < r.ordinary.size()) {
            EXPECT_EQ(r.thorough[i], r.ordinary[i]) << i;
        }
        EXPECT_EQ(r.flags[i], i >= r.ordinary.size()) << i;
    }
}

struct LongDirVolume {
    const char* label;
    uint32_t sizeKiB;
    const char* mkfsOptions;
    char letter;
};

void PrintTo(const LongDirVolume& v, std::ostream* os) { *os << v.label; }

const LongDirVolume kLongDirVolumes[] = {
    {"Fat12Floppy", 1440, "", 'A'},
    {"Fat16TwoKiBClusters", 16384, "-F 16 -s 4", 'D'},
};

// An erased directory of three and a half clusters, its clusters one after the other: empty
// files first grow it, then the files' data go behind it. Ordinary files and directories around
// it give the ordinary scan rows of its own.
class FatThoroughLongDirTest : public ::testing::TestWithParam<LongDirVolume> {
protected:
    void SetUp() override {
        img = std::make_unique<vt::FatImage>(tmp.file("vol.img"), GetParam().sizeKiB, GetParam().mkfsOptions);
        const ft::Layout l = ft::layoutOf(img->path());
        perCluster = l.clusterBytes / 32;
        count = perCluster * 3 + perCluster / 2;
        img->put("/ROOTA.TXT", vt::pattern(900, 1));
        img->mkdir("/KEEP");
        img->put("/KEEP/OLD.TXT", vt::pattern(1200, 2));
        img->mkdir("/BIG");
        std::string empty = "", full = "";
        ASSERT_EQ(vt::run("mkdir " + vt::sh(tmp.file("e")) + " " + vt::sh(tmp.file("f"))), 0);
        for (uint32_t i = 0; i < count; ++i) {
            const std::string name = "F" + name3(i) + ".TXT";
            originals.push_back(vt::pattern(300 + 7 * i, (uint8_t)i));
            vt::writeFile(tmp.file("e/" + name), std::vector<uint8_t>{});
            vt::writeFile(tmp.file("f/" + name), originals.back());
            empty += " " + vt::sh(tmp.file("e/" + name));
            full += " " + vt::sh(tmp.file("f/" + name));
        }
        const std::string mcopy = "MTOOLS_SKIP_CHECK=1 mcopy -o -i " + vt::sh(img->path());
        ASSERT_EQ(vt::run(mcopy + empty + " ::/BIG/"), 0);
        ASSERT_EQ(vt::run(mcopy + full + " ::/BIG/"), 0);
        bigClusters = ft::clustersOf(img->path(), "/BIG");
        ASSERT_EQ(bigClusters.size(), 4u);
        ASSERT_EQ(bigClusters[3], bigClusters[0] + 3) << "the directory was to be stored in one run";
        img->del("/ROOTA.TXT");
        img->del("/KEEP/OLD.TXT");
        img->deltree("/BIG");
    }
    // The erased files of /BIG that a scan lists from the directory's first c clusters.
    std::vector<Listed> bigFiles(uint32_t cClusters) const {
        std::vector<Listed> v;
        for (uint32_t i = 0; i < count && i + 2 < cClusters * perCluster; ++i)
            v.push_back({"?" + name3(i) + ".TXT", "\\?IG", (uint32_t)originals[i].size(), 0});
        return v;
    }
    static std::vector<Listed> withoutStarts(std::vector<Listed> v) {
        for (Listed& l : v) l.start = 0;
        return v;
    }

    vt::TempDir tmp;
    std::unique_ptr<vt::FatImage> img;
    uint32_t perCluster = 0, count = 0;
    std::vector<uint32_t> bigClusters;
    std::vector<std::vector<uint8_t>> originals;
};

TEST_P(FatThoroughLongDirTest, FindsEveryFileOfTheDirectoryAndRecoversThem) {
    const std::vector<uint8_t> before = vt::readFile(img->path());
    vt::Session s({img->path()});
    s.useDrive(GetParam().letter);
    const Scans r = scanBoth(s);
    std::vector<Listed> expected = {{"?OOTA.TXT", "(root)", 900, 0}, {"?LD.TXT", "\\KEEP", 1200, 0}};
    const std::vector<Listed> firstCluster = bigFiles(1);
    expected.insert(expected.end(), firstCluster.begin(), firstCluster.end());
    EXPECT_EQ(withoutStarts(r.ordinary), expected);
    expectOrdinaryRowsFirst(r);
    const std::vector<Listed> all = bigFiles(4);
    ASSERT_EQ(all.size(), count);
    std::vector<Listed> added(all.begin() + (long)firstCluster.size(), all.end());
    EXPECT_EQ(withoutStarts(std::vector<Listed>(r.thorough.begin() + (long)r.ordinary.size(), r.thorough.end())), added);

    const std::vector<PFILERECORD> files = s.files();
    for (size_t i = r.ordinary.size(); i < files.size(); ++i) {
        const size_t n = i - r.ordinary.size() + firstCluster.size();
        const std::string target = tmp.file("out" + std::to_string(i));
        EXPECT_EQ(ft::recover(s, files[i], target), originals[n].size()) << files[i]->szFileName;
        EXPECT_EQ(vt::readFile(target), originals[n]) << files[i]->szFileName;
        EXPECT_EQ(files[i]->fCondition, CONDITION_INTACT) << files[i]->szFileName;
    }
    EXPECT_EQ(vt::readFile(img->path()), before) << "a scan never writes";
}

// The walk goes on only through clusters that read as clusters of an erased directory.
TEST_P(FatThoroughLongDirTest, FollowingEndsAtAClusterThatIsNoErasedDirectory) {
    const ft::Layout l = ft::layoutOf(img->path());
    const uint64_t third = l.clusterPos(bigClusters[2]);
    struct Case {
        const char* why;
        uint32_t entry, offset;
        uint8_t value;
    };
    const Case cases[] = {
        {"an entry in use", 0, 0, 'F'},
        {"a name byte below 0x80 that names reject", 5, 2, '*'},
        {"a byte 0xFF in a name", 5, 2, 0xFF},
        {"an end entry followed by an entry", 7, 0, 0x00},
        {"a directory with a size", 9, 11, 0x10},
    };
    for (const Case& c : cases) {
        const uint64_t at = third + 32 * c.entry;
        const std::vector<uint8_t> old = ft::bytesAt(img->path(), at, 32);
        ft::patch(img->path(), at + c.offset, {c.value});
        vt::Session s({img->path()});
        s.useDrive(GetParam().letter);
        const Scans r = scanBoth(s);
        const std::vector<Listed> firstTwo = bigFiles(2);
        ASSERT_EQ(r.thorough.size(), 2 + firstTwo.size()) << c.why;
        EXPECT_EQ(withoutStarts(std::vector<Listed>(r.thorough.begin() + 2, r.thorough.end())), firstTwo) << c.why;
        ft::patch(img->path(), at, old);
    }
}

INSTANTIATE_TEST_SUITE_P(Volumes, FatThoroughLongDirTest, ::testing::ValuesIn(kLongDirVolumes),
                         [](const auto& info) { return std::string(info.param.label); });

// Names with code-page letters: a file in a subdirectory, and a live directory whose name the
// ordinary scan rejects, with its erased file. Bytes the ordinary scan rejects below 0x80, and
// 0xFF, keep a name out of both scans.
TEST(FatThorough, TakesCodePageLettersInSubdirectoryNames) {
    vt::TempDir tmp;
    vt::FatImage img(tmp.file("c.img"), 1440);
    const std::vector<uint8_t> cafe = vt::pattern(2000, 1);
    img.mkdir("/DOCS");
    img.put("/DOCS/PLAIN.TXT", vt::pattern(100, 2));
    img.put("/DOCS/CAFE.TXT", cafe);
    img.put("/DOCS/STAR.TXT", vt::pattern(100, 3));
    img.put("/DOCS/FF.TXT", vt::pattern(100, 4));
    img.mkdir("/ETE");
    img.put("/ETE/NOTE.TXT", vt::pattern(700, 5));
    for (const char* f : {"/DOCS/PLAIN.TXT", "/DOCS/CAFE.TXT", "/DOCS/STAR.TXT", "/DOCS/FF.TXT", "/ETE/NOTE.TXT"})
        img.del(f);
    const std::string p = img.path();
    ft::patch(p, ft::findEntry(p, "CAFE    TXT") + 3, {0x90});  // CAFÉ in code page 850
    ft::patch(p, ft::findEntry(p, "STAR    TXT") + 2, {'*'});
    ft::patch(p, ft::findEntry(p, "FF      TXT") + 1, {0xFF});
    const uint64_t ete = ft::findEntry(p, "ETE        ");
    ft::patch(p, ete, {0x90});
    ft::patch(p, ete + 2, {0x90});

    vt::Session s({p});
    s.useDrive('A');
    const Scans r = scanBoth(s);
    EXPECT_EQ(r.ordinary, (std::vector<Listed>{{"?LAIN.TXT", "\\DOCS", 100, r.ordinary.at(0).start}}));
    expectOrdinaryRowsFirst(r);
    ASSERT_EQ(r.thorough.size(), 3u);
    EXPECT_EQ(r.thorough[1].name, "?AF\x90.TXT");
    EXPECT_EQ(r.thorough[1].dir, "\\DOCS");
    EXPECT_EQ(r.thorough[2].name, "?OTE.TXT");
    EXPECT_EQ(r.thorough[2].dir, "\\\x90T\x90");
    EXPECT_EQ(ft::recover(s, s.files()[1], tmp.file("cafe")), cafe.size());
    EXPECT_EQ(vt::readFile(tmp.file("cafe")), cafe);
}

// OLD.TXT, SUB\OLD2.TXT and KEPT.TXT erased, then NEW.BIN takes the first free clusters (as
// mtools does), OLD's and OLD2's among them, and PAD's entry in front of OLD's: the first
// clusters of OLD and OLD2 link into NEW's chain, and the free clusters after them are KEPT's.
// The ordinary scan leaves both out; the thorough scan lists them as overwritten, recovery
// refuses them, neither it nor a clear writes anything, and their walks count against no other
// file.
TEST(FatThorough, ListsAFileWhoseFirstClusterALiveFileTookAsOverwritten) {
    vt::TempDir tmp;
    vt::FatImage img(tmp.file("o.img"), 1440);
    const std::string p = img.path();
    img.mkdir("/SUB");
    const std::vector<uint8_t> kept = vt::pattern(1000, 2);
    img.put("/PAD.TXT", "pad");
    img.put("/OLD.TXT", vt::pattern(1500, 1));
    img.put("/SUB/OLD2.TXT", vt::pattern(1100, 3));
    img.put("/KEPT.TXT", kept);
    const uint32_t old = ft::clustersOf(p, "/OLD.TXT").at(0), old2 = ft::clustersOf(p, "/SUB/OLD2.TXT").at(0);
    for (const char* f : {"/PAD.TXT", "/OLD.TXT", "/SUB/OLD2.TXT", "/KEPT.TXT"}) img.del(f);
    img.put("/NEW.BIN", vt::pattern(3500, 4));
    const std::vector<uint32_t> chain = ft::clustersOf(p, "/NEW.BIN");
    ASSERT_LT(std::find(chain.begin(), chain.end(), old2) - chain.begin() + 1, (long)chain.size());
    ASSERT_NE(std::find(chain.begin(), chain.end(), old), chain.end());
    const std::vector<uint8_t> before = vt::readFile(p);

    vt::Session s({p});
    s.useDrive('A');
    const Scans r = scanBoth(s);
    ASSERT_EQ(r.ordinary, (std::vector<Listed>{{"?EPT.TXT", "(root)", 1000, r.ordinary.at(0).start}}));
    expectOrdinaryRowsFirst(r);
    ASSERT_EQ(r.thorough.size(), 3u) << ::testing::PrintToString(r.thorough);
    EXPECT_EQ(r.thorough[1], (Listed{"?LD2.TXT", "\\SUB", 1100, (uint16_t)old2}));
    EXPECT_EQ(r.thorough[2], (Listed{"?LD.TXT", "(root)", 1500, (uint16_t)old}));
    const std::vector<PFILERECORD> files = s.files();
    EXPECT_EQ(files[0]->fCondition, CONDITION_INTACT);
    EXPECT_EQ(files[1]->fCondition, CONDITION_OVERWRITTEN);
    EXPECT_EQ(files[2]->fCondition, CONDITION_OVERWRITTEN);

    const std::string target = tmp.file("old.txt");
    std::snprintf(s.data()->pRecoverData->szRecoverFile, sizeof s.data()->pRecoverData->szRecoverFile, "%s",
                  target.c_str());
    EXPECT_EQ(s.run(WORK_RECOVER, files[2]), RC_OVERWRITTEN);
    EXPECT_FALSE(vt::fileExists(target));
    // Its walk would clear KEPT's clusters: the clear writes nothing.
    EXPECT_EQ(ft::clear(s, files[2]), RC_OK);
    EXPECT_EQ(vt::readFile(p), before);
    EXPECT_EQ(ft::recover(s, files[0], tmp.file("kept.txt")), kept.size());
    EXPECT_EQ(vt::readFile(tmp.file("kept.txt")), kept);
    EXPECT_EQ(vt::readFile(p), before);
}

// mtools writes ÕDATA.TXT (code page 850: 0xE5 is "Õ") with 0x05 in the name's first byte, a
// live file whose cluster is in use; the same for the directory ÕDIR. Neither is erased, and the
// erased file inside ÕDIR is found by the thorough scan under the directory's name.
TEST(FatThorough, ALiveNameBeginningWith0xE5IsNoErasedEntry) {
    vt::TempDir tmp;
    vt::FatImage img(tmp.file("e5.img"), 1440);
    const std::string p = img.path();
    img.put("/ÕDATA.TXT", vt::pattern(300, 1));
    img.put("/ÕLARGE.TXT", vt::pattern(1500, 2));
    img.mkdir("/ÕDIR");
    img.put("/ÕDIR/INSIDE.TXT", vt::pattern(400, 3));
    img.put("/ÕDIR/KEEP.TXT", "live");
    img.put("/GONE.TXT", vt::pattern(200, 4));
    img.del("/ÕDIR/INSIDE.TXT");
    img.del("/GONE.TXT");
    ASSERT_EQ(ft::bytesAt(p, ft::findEntry(p, "\x05" "DATA   TXT"), 1)[0], 0x05);
    ASSERT_EQ(ft::bytesAt(p, ft::findEntry(p, "\x05" "DIR       "), 1)[0], 0x05);

    vt::Session s({p});
    s.useDrive('A');
    const Scans r = scanBoth(s);
    EXPECT_EQ(r.ordinary, (std::vector<Listed>{{"?ONE.TXT", "(root)", 200, r.ordinary.at(0).start}}));
    expectOrdinaryRowsFirst(r);
    ASSERT_EQ(r.thorough.size(), 2u);
    EXPECT_EQ(r.thorough[1].name, "?NSIDE.TXT");
    EXPECT_EQ(r.thorough[1].dir, "\\\xE5" "DIR");
}

struct CodePageVolume {
    const char* label;
    uint32_t sizeKiB;
    const char* mkfsOptions;
    char letter;
};

void PrintTo(const CodePageVolume& v, std::ostream* os) { *os << v.label; }

class FatCodePageNames : public ::testing::TestWithParam<CodePageVolume> {};

// Names with code-page letters (code page 850: "É" is 0x90), with a long name and without. The
// ordinary scan lists them in the root directory, FAT32's root chain as the fixed root, and in a
// subdirectory where the erased long-name run vouches for the short name; the thorough scan adds
// only the one without, and lists no file twice.
TEST_P(FatCodePageNames, TheRootAndAVouchingLongNameAdmitThem) {
    vt::TempDir tmp;
    vt::FatImage img(tmp.file("v.img"), GetParam().sizeKiB, GetParam().mkfsOptions);
    const std::vector<uint8_t> resume = vt::pattern(900, 1), cafe = vt::pattern(700, 2);
    img.mkdir("/DOCS");
    for (const std::string dir : {"", "/DOCS"}) {
        img.put(dir + "/résumé final.doc", resume);
        img.put(dir + "/CAFÉ.TXT", cafe);
        img.put(dir + "/KEEP.TXT", "live");
    }
    for (const std::string dir : {"", "/DOCS"}) {
        img.del(dir + "/résumé final.doc");
        img.del(dir + "/CAFÉ.TXT");
    }
    vt::Session s({img.path()});
    s.useDrive(GetParam().letter);
    const Scans r = scanBoth(s);
    // DOCS stands first in the root directory: its tree comes first.
    const std::vector<Listed> expected = {{"?\x90SUM\x90~1.DOC", "\\DOCS", 900, r.ordinary.at(0).start},
                                          {"?\x90SUM\x90~1.DOC", "(root)", 900, r.ordinary.at(1).start},
                                          {"?AF\x90.TXT", "(root)", 700, r.ordinary.at(2).start}};
    EXPECT_EQ(r.ordinary, expected);
    expectOrdinaryRowsFirst(r);
    ASSERT_EQ(r.thorough.size(), 4u);
    EXPECT_EQ(r.thorough[3].name, "?AF\x90.TXT");
    EXPECT_EQ(r.thorough[3].dir, "\\DOCS");
    for (size_t i : {0, 1}) {
        EXPECT_STREQ(s.files()[i]->pszLongName, "résumé final.doc") << i;
        EXPECT_STREQ(s.files()[i]->szRestoredName, "R\x90SUM\x90~1.DOC") << i;
        EXPECT_EQ(ft::recover(s, s.files()[i], tmp.file("out")), resume.size()) << i;
        EXPECT_EQ(vt::readFile(tmp.file("out")), resume) << i;
    }
}

const CodePageVolume kCodePageVolumes[] = {
    {"Fat12Floppy", 1440, "", 'A'},
    {"Fat32", 65536, "-F 32 -s 1", 'D'},
};
INSTANTIATE_TEST_SUITE_P(Volumes, FatCodePageNames, ::testing::ValuesIn(kCodePageVolumes),
                         [](const auto& info) { return std::string(info.param.label); });

// TOP holds MID, MID holds LOW, whose first cluster lies below MID's. TOP erased with all below
// it, then a new file takes TOP's entry and its cluster: MID is an orphan, LOW is listed below it.
TEST(FatThorough, ListsOrphanedDirectoriesUnderTheirFirstCluster) {
    vt::TempDir tmp;
    vt::FatImage img(tmp.file("o.img"), 1440);
    const std::string p = img.path();
    img.mkdir("/TOP");
    img.put("/PAD.BIN", vt::pattern(512, 1));
    img.mkdir("/TOP/MID");
    img.del("/PAD.BIN");
    img.mkdir("/TOP/MID/LOW");
    const std::vector<uint8_t> lowa = vt::pattern(1500, 2), mida = vt::pattern(800, 3), midb = vt::pattern(40, 4);
    img.put("/TOP/MID/MIDA.DAT", mida);
    img.put("/TOP/MID/LOW/LOWA.DAT", lowa);
    img.put("/TOP/MID/MIDB.DAT", midb);
    const uint32_t top = ft::clustersOf(p, "/TOP").at(0), mid = ft::clustersOf(p, "/TOP/MID").at(0);
    ASSERT_LT(ft::clustersOf(p, "/TOP/MID/LOW").at(0), mid);
    img.deltree("/TOP");
    img.put("/NEW.TXT", vt::pattern(300, 5));
    ASSERT_EQ(ft::clustersOf(p, "/NEW.TXT"), std::vector<uint32_t>{top});
    ASSERT_EQ(ft::findEntry(p, "NEW     TXT"), ft::layoutOf(p).rootPos) << "NEW.TXT was to take TOP's entry";

    vt::Session s({p});
    s.useDrive('A');
    const Scans r = scanBoth(s);
    // PAD.BIN's erased entry names LOW's cluster, free again: the ordinary scan lists it.
    ASSERT_EQ(r.ordinary, (std::vector<Listed>{{"?AD.BIN", "(root)", 512, r.ordinary.at(0).start}}));
    expectOrdinaryRowsFirst(r);
    const std::string orphan = "\\?ORPHAN\\" + std::to_string(mid);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"?OWA.DAT", orphan + "\\?OW"}, {"?IDA.DAT", orphan}, {"?IDB.DAT", orphan}};
    const std::vector<const std::vector<uint8_t>*> contents = {&lowa, &mida, &midb};
    ASSERT_EQ(r.thorough.size(), 1 + expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(r.thorough[1 + i].name, expected[i].first) << i;
        EXPECT_EQ(r.thorough[1 + i].dir, expected[i].second) << i;
        const std::string target = tmp.file("out" + std::to_string(i));
        EXPECT_EQ(ft::recover(s, s.files()[1 + i], target), contents[i]->size()) << i;
        EXPECT_EQ(vt::readFile(target), *contents[i]) << i;
    }
}

}  // namespace
