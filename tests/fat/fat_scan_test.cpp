// The erased-file scan on volumes made by mkfs.fat and changed by mtools.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <tuple>

#include "batch/batch.h"
#include "core/drive_list.h"
#include "core/records.h"
#include "engines/engines.h"
#include "fat/fat_engine.h"
#include "list/cnr.h"
#include "core/messages.h"
#include "worker/worker.h"
#include "support/fat_helpers.h"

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

// ---- Patched volumes: what the scan lists after each patch ----

// One tree, made by mtools on a FAT12 floppy and on a FAT16 volume. In disk order: three files
// in the root; DIR, whose subdirectory comes first, then two files, eighty live files that make
// it span clusters, and one file in its last cluster; and an erased directory with two files.
struct Made {
    const char* path;  // as mtools names it
    uint32_t size;
};

// The erased files, in the order the scan meets them: depth first, in disk order.
const Made kErased[] = {
    {"/ROOTA.TXT", 600},     {"/ROOTB.TXT", 610},     {"/ROOTC.TXT", 620},     {"/DIR/DEEP/LOST.TXT", 3000},
    {"/DIR/SUBA.TXT", 630},  {"/DIR/SUBB.TXT", 640},  {"/DIR/LATE.TXT", 900},  {"/GONE/INSIDE.TXT", 800},
    {"/GONE/AFTER.TXT", 810},
};
const char* const kErasedDirs[] = {"GONE"};

std::vector<uint8_t> contentOf(const std::string& path) {
    for (size_t i = 0; i < std::size(kErased); ++i)
        if (path == kErased[i].path) return vt::pattern(kErased[i].size, (int)i + 1);
    throw std::runtime_error("not in the tree: " + path);
}

void makeTree(vt::FatImage& v, const vt::TempDir& tmp) {
    for (const char* f : {"/ROOTA.TXT", "/ROOTB.TXT", "/ROOTC.TXT"}) v.put(f, contentOf(f));
    v.mkdir("/DIR");
    v.mkdir("/DIR/DEEP");
    v.put("/DIR/DEEP/LOST.TXT", contentOf("/DIR/DEEP/LOST.TXT"));
    v.put("/DIR/SUBA.TXT", contentOf("/DIR/SUBA.TXT"));
    v.put("/DIR/SUBB.TXT", contentOf("/DIR/SUBB.TXT"));
    std::string live;
    for (int i = 0; i < 80; ++i) {
        const std::string name = "F" + std::to_string(i) + ".TXT";
        vt::writeFile(tmp.file(name), vt::pattern(10, 100 + i));
        live += " " + vt::sh(tmp.file(name));
    }
    if (vt::run("MTOOLS_SKIP_CHECK=1 mcopy -i " + vt::sh(v.path()) + live + " ::/DIR/") != 0)
        throw std::runtime_error("mcopy of the live files failed");
    v.put("/DIR/LATE.TXT", contentOf("/DIR/LATE.TXT"));
    v.mkdir("/GONE");
    v.put("/GONE/INSIDE.TXT", contentOf("/GONE/INSIDE.TXT"));
    v.put("/GONE/AFTER.TXT", contentOf("/GONE/AFTER.TXT"));
    for (const Made& m : kErased)
        if (std::string(m.path).rfind("/GONE/", 0) != 0) v.del(m.path);
    v.deltree("/GONE");
}

struct TreeVolume {
    const char* label;
    uint32_t sizeKiB;
};

void PrintTo(const TreeVolume& v, std::ostream* os) { *os << v.label; }

const TreeVolume kTreeVolumes[] = {{"Fat12Floppy", 1440}, {"Fat16TenMiB", 10240}};

// The volume with the tree, made once per run of the program.
const std::vector<uint8_t>& treeImage(const TreeVolume& tv) {
    static std::map<std::string, std::vector<uint8_t>> made;
    std::vector<uint8_t>& bytes = made[tv.label];
    if (bytes.empty()) {
        vt::TempDir tmp;
        vt::FatImage v(tmp.file("tree.img"), tv.sizeKiB);
        makeTree(v, tmp);
        bytes = vt::readFile(v.path());
    }
    return bytes;
}

// How a scan shows an erased file of the tree: the first letter of an erased name is lost, in
// the file's name and in an erased directory's; the size is the file's.
std::string shown(const Made& m, const std::string& name = "") {
    std::string dir, path = m.path;
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', 1)) {
        std::string level = path.substr(1, slash - 1);
        for (const char* erased : kErasedDirs)
            if (level == erased) level[0] = '?';
        dir += "\\" + level;
        path = path.substr(slash);
    }
    return (dir.empty() ? "(root)" : dir) + "\\" + (name.empty() ? "?" + path.substr(2) : name) + ", " +
           std::to_string(m.size) + " bytes";
}

std::vector<std::string> shown(const std::vector<ft::Listed>& list) {
    std::vector<std::string> v;
    for (const ft::Listed& l : list) v.push_back(l.dir + "\\" + l.name + ", " + std::to_string(l.size) + " bytes");
    return v;
}

enum class Outcome { Lists, CannotReadTheRoot, CannotLoadTheFat };

struct Patched {
    const char* name;
    std::function<void(const std::string& image)> patch;
    std::vector<std::string> hidden;                              // erased files of the tree not listed
    std::vector<std::pair<std::string, std::string>> shownAs = {};  // files listed under another name
    Outcome outcome = Outcome::Lists;
    bool dataCut = false;  // the listed files' data lies past the end of the image
};

void PrintTo(const Patched& p, std::ostream* os) { *os << p.name; }

// The listing a row expects: the erased files of the tree less the hidden ones.
std::vector<std::string> expectedListing(const Patched& p) {
    std::vector<std::string> v;
    if (p.outcome != Outcome::Lists) return v;
    for (const Made& m : kErased) {
        if (std::find(p.hidden.begin(), p.hidden.end(), m.path) != p.hidden.end()) continue;
        std::string name;
        for (const auto& [path, as] : p.shownAs)
            if (path == m.path) name = as;
        v.push_back(shown(m, name));
    }
    return v;
}

void setByte(const std::string& image, const std::string& name11, int offset, uint8_t value) {
    ft::patch(image, ft::findEntry(image, name11) + offset, {value});
}

void truncate(const std::string& image, uint64_t size) { std::filesystem::resize_file(image, size); }

std::function<void(const std::string&)> startAt(uint32_t k) {
    return [k](const std::string& image) { ft::setStartCluster(image, "ROOTB   TXT", k); };
}

const std::vector<std::string> kBelowTheRoot = {"/DIR/DEEP/LOST.TXT", "/DIR/SUBA.TXT", "/DIR/SUBB.TXT",
                                                "/DIR/LATE.TXT", "/GONE/INSIDE.TXT", "/GONE/AFTER.TXT"};

const Patched kPatched[] = {
    {"Unpatched", [](const std::string&) {}, {}},
    {"FirstByte05CountsAsErased",
     [](const std::string& image) {
         setByte(image, "ROOTB   TXT", 0, 0x05);
         setByte(image, "SUBA    TXT", 0, 0x05);
     },
     {}},
    {"InvalidNameBytesHideSubdirectoryFilesOnly",
     [](const std::string& image) {
         setByte(image, "ROOTA   TXT", 3, '*');
         setByte(image, "SUBA    TXT", 3, '*');
         setByte(image, "SUBB    TXT", 2, 0x80);
     },
     {"/DIR/SUBA.TXT", "/DIR/SUBB.TXT"},
     {{"/ROOTA.TXT", "?OO*A.TXT"}}},
    {"RootNamesCannotCarryPathSeparators",
     [](const std::string& image) {
         // A root file's name is listed unchecked; a separator in it would split a target path.
         const uint64_t entry = ft::findEntry(image, "ROOTA   TXT");
         ft::patch(image, entry + 2, {'/', '\\'});
         ft::patch(image, entry + 8, {0x01});
     },
     {},
     {{"/ROOTA.TXT", "?O__A._XT"}}},
    {"RootScanEndsAtTheFirstEmptyEntry", [](const std::string& image) { setByte(image, "ROOTB   TXT", 0, 0); },
     {"/ROOTB.TXT", "/ROOTC.TXT", "/DIR/DEEP/LOST.TXT", "/DIR/SUBA.TXT", "/DIR/SUBB.TXT", "/DIR/LATE.TXT",
      "/GONE/INSIDE.TXT", "/GONE/AFTER.TXT"}},
    {"OtherAttributesAreIgnored",  // an erased volume label with a size field
     [](const std::string& image) { setByte(image, "ROOTA   TXT", 11, 0x08); }, {}},
    {"ErasedDirectoryWhoseThirdEntryIsLiveIsSkipped",
     [](const std::string& image) { setByte(image, "INSIDE  TXT", 0, 'X'); }, {"/GONE/INSIDE.TXT", "/GONE/AFTER.TXT"}},
    {"ErasedDirectoryWhoseThirdEntryIsEmptyIsSkipped",
     [](const std::string& image) { setByte(image, "INSIDE  TXT", 0, 0); }, {"/GONE/INSIDE.TXT", "/GONE/AFTER.TXT"}},
    {"StartClusterThatALiveChainTookIsNoCandidate",
     [](const std::string& image) {
         const uint32_t k = ft::startCluster(image, "ROOTA   TXT");
         ft::setFATEntry(image, k, k + 5);  // a next-cluster number
     },
     {"/ROOTA.TXT"}},
    {"StartCluster0IsNoCandidate", startAt(0), {"/ROOTB.TXT"}},
    {"StartCluster1IsNoCandidate", startAt(1), {"/ROOTB.TXT"}},  // reads as an end of chain
    {"StartClusterPastTheVolumeButInsideItsFatIsNoCandidate",
     [](const std::string& image) {
         const ft::Layout l = ft::layoutOf(image);
         EXPECT_LT((uint64_t)(l.clusters + 2) * l.width / 8, l.fatBytes) << "the FAT has an entry for it";
         startAt(l.clusters + 2)(image);
     },
     {"/ROOTB.TXT"}},
    {"StartClusterFFF0IsNoCandidate", startAt(0xFFF0), {"/ROOTB.TXT"}},
    {"SecondFatCopyIsIgnored",
     [](const std::string& image) {
         const ft::Layout l = ft::layoutOf(image);
         ft::patch(image, l.fatPos + l.fatBytes + 3, std::vector<uint8_t>(l.fatBytes - 3, 0xFF));
     },
     {}},
    {"LoopingDirectoryChainEnds",
     [](const std::string& image) {
         const std::vector<uint32_t> chain = ft::clustersOf(image, "/DIR");
         EXPECT_GE(chain.size(), 2u) << "the live files need more than one cluster";
         ft::setFATEntry(image, chain.back(), chain.front());
     },
     {}},
    {"SubdirectoryLeadingBackToItsParentIsNotEntered",
     [](const std::string& image) { ft::setStartCluster(image, "DEEP       ", ft::startCluster(image, "DIR        ")); },
     {"/DIR/DEEP/LOST.TXT"}},
    {"DirectoryChainGoingPastTheVolumeEnds",
     [](const std::string& image) { ft::setFATEntry(image, ft::startCluster(image, "DIR        "), 0xFFF0); },
     {"/DIR/LATE.TXT"}},
    {"SubdirectoryStartingPastTheVolumeIsNotEntered",
     [](const std::string& image) { ft::setStartCluster(image, "DEEP       ", 0xFFF0); }, {"/DIR/DEEP/LOST.TXT"}},
    {"ZeroBytesPerSector", [](const std::string& image) { ft::patch(image, 0x0B, {0, 0}); }, {},
     {}, Outcome::CannotLoadTheFat},
    {"ZeroSectorsPerCluster", [](const std::string& image) { ft::patch(image, 0x0D, {0}); }, {},
     {}, Outcome::CannotLoadTheFat},
    {"ZeroSectorsPerFat", [](const std::string& image) { ft::patch(image, 0x16, {0, 0}); }, {},
     {}, Outcome::CannotLoadTheFat},
    {"WholeBpbZero", [](const std::string& image) { ft::patch(image, 0x0B, std::vector<uint8_t>(32, 0)); }, {},
     {}, Outcome::CannotLoadTheFat},
    {"TruncatedInsideTheBootSector", [](const std::string& image) { truncate(image, 20); }, {},
     {}, Outcome::CannotLoadTheFat},
    {"TruncatedInsideTheFat", [](const std::string& image) { truncate(image, ft::layoutOf(image).fatPos + 100); },
     {}, {}, Outcome::CannotLoadTheFat},
    {"TruncatedInsideTheRootDirectory",
     [](const std::string& image) { truncate(image, ft::layoutOf(image).rootPos + 64); }, {},
     {}, Outcome::CannotReadTheRoot},
    {"TruncatedRightAfterTheRootDirectory",
     [](const std::string& image) { truncate(image, ft::layoutOf(image).dataStart); }, kBelowTheRoot,
     {}, Outcome::Lists, true},
};

class FatScanPatched : public ::testing::TestWithParam<std::tuple<TreeVolume, Patched>> {};

// Each patch ends with a clear result, quickly, lists the files it leaves and writes nothing.
TEST_P(FatScanPatched, ListsTheFilesThePatchLeaves) {
    const auto& [volume, row] = GetParam();
    vt::TempDir tmp;
    const std::string image = tmp.file("patched.img");
    vt::writeFile(image, treeImage(volume));
    row.patch(image);
    const std::vector<uint8_t> before = vt::readFile(image);

    vt::Session s({image});
    s.useDrive(s.drive('A') ? 'A' : 'D');
    ASSERT_NE(s.data()->pDriveRecord, nullptr);
    VRESULT rc;
    const auto start = std::chrono::steady_clock::now();
    const std::vector<ft::Listed> list = ft::scan(s, &rc);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << "no endless walk";
    EXPECT_EQ(shown(list), expectedListing(row));
    EXPECT_EQ(rc == RC_OK, row.outcome == Outcome::Lists) << rc;
    EXPECT_EQ(vt::readFile(image), before) << "a scan never writes";

    PRECOVER_DATA r = s.data()->pRecoverData;
    ASSERT_EQ(HostOpen(s.data()->pDriveRecord->szDriveMode, OPEN_IF_EXISTS, OPEN_FLAGS_DASD | OPEN_ACCESS_READONLY,
                       &r->hDrive), 0u);
    EXPECT_EQ(fnInitFATInfo(r) == RC_OK, row.outcome != Outcome::CannotLoadTheFat);
    fnFreeFATInfo(r);
    HostClose(r->hDrive);
    if (!row.dataCut) return;
    for (PFILERECORD f : s.files()) {
        EXPECT_EQ(ft::recover(s, f, tmp.file("out")), 0u) << "no data behind the end: " << f->szFileName;
        EXPECT_FALSE(vt::fileExists(tmp.file("out")));
    }
}

INSTANTIATE_TEST_SUITE_P(Tree, FatScanPatched, ::testing::Combine(::testing::ValuesIn(kTreeVolumes),
                                                                ::testing::ValuesIn(kPatched)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).label) + "_" + std::get<1>(info.param).name;
                         });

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
