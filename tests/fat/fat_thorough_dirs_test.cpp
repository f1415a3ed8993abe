// The thorough scan on erased directories whose clusters do not lie together: a directory grows
// by a cluster while files are written into it, so its later clusters lie behind the data of the
// files written before them, and once it is erased nothing links them any more. Volumes made by
// mkfs.fat and written by mtools, and by the FUSE driver fusefat (compared with The Sleuth Kit).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include "core/records.h"
#include "fat_helpers.h"
#include "support/fat_layout.h"

namespace fs = std::filesystem;

namespace {

std::string numbered(const char* format, int i) {
    char name[64];
    std::snprintf(name, sizeof name, format, i);
    return name;
}

// The short name mtools gave the root directory's subdirectory `name`, as mdir lists it.
std::string shortNameInRoot(const std::string& image, const std::string& name) {
    std::string out;
    vt::run("MTOOLS_SKIP_CHECK=1 mdir -a -i " + vt::sh(image) + " ::/", &out);
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string shortName, kind;
        words >> shortName >> kind;
        if (kind != "<DIR>") continue;
        if (shortName == name || (line.size() >= name.size() && line.compare(line.size() - name.size(), name.size(), name) == 0))
            return shortName;
    }
    return "";
}

std::vector<PFILERECORD> thoroughScan(vt::Session& s, char letter) {
    s.useDrive(letter);
    s.data()->fThoroughScan = 1;
    ft::scan(s);
    return s.files();
}

// Writes the files into dir with one mcopy, as a user copies a folder of photos (replacing files
// of the same names).
void copyIn(const vt::TempDir& tmp, vt::FatImage& img, const std::string& dir,
            const std::map<std::string, std::vector<uint8_t>>& files) {
    const std::string src = tmp.file("src" + std::to_string(std::hash<std::string>()(dir)));
    fs::create_directory(src);
    std::string args;
    for (const auto& [name, bytes] : files) {
        vt::writeFile(src + "/" + name, bytes);
        args += " " + vt::sh(src + "/" + name);
    }
    ASSERT_EQ(vt::run("MTOOLS_SKIP_CHECK=1 mcopy -o -i " + vt::sh(img.path()) + args + " " + vt::sh("::" + dir + "/")), 0);
    fs::remove_all(src);
}

struct ScatteredCase {
    const char* label;
    uint32_t sizeKiB;
    const char* mkfsOptions;
    char letter;
    const char* dir;         // in the root directory
    const char* nameFormat;  // of the files, numbered from 1
    int count;
};

void PrintTo(const ScatteredCase& c, std::ostream* os) { *os << c.label; }

const ScatteredCase kScatteredCases[] = {
    // 512-byte clusters: the first cluster holds 14 entries, the other 46 files lie behind.
    {"SixtyFilesOnAFloppy", 1440, "", 'A', "My Photos 2001", "PIC%02d.JPG", 60},
    {"HundredLongNamesOnAFloppy", 1440, "", 'A', "PHOTOS", "Holiday picture %03d.jpg", 100},
    {"HundredLongNamesOnFat32", 65536, "-F 32 -s 1", 'D', "Photos of 2026", "Summer holiday photo %03d.jpeg", 100},
};

class FatThoroughScatteredDirTest : public ::testing::TestWithParam<ScatteredCase> {};

// mmd, one mcopy of the files, mdeltree: every file is listed once, at its directory with its
// long path, with its name, intact, and recovered byte for byte; recovering them all with long
// names into their original directories gives the one directory back as it was.
TEST_P(FatThoroughScatteredDirTest, EveryFileIsListedAtItsDirectoryAndRecovered) {
    const ScatteredCase& c = GetParam();
    vt::TempDir tmp;
    vt::FatImage img(tmp.file("vol.img"), c.sizeKiB, c.mkfsOptions);
    std::map<std::string, std::vector<uint8_t>> originals;
    for (int i = 1; i <= c.count; ++i) originals[numbered(c.nameFormat, i)] = vt::pattern(700 + 37 * i, (uint8_t)i);
    const std::string dir = std::string("/") + c.dir;
    img.mkdir(dir);
    ASSERT_NO_FATAL_FAILURE(copyIn(tmp, img, dir, originals));
    const std::vector<uint32_t> clusters = ft::clustersOf(img.path(), dir);
    ASSERT_GE(clusters.size(), 3u);
    ASSERT_NE(clusters[1], clusters[0] + 1) << "the directory's second cluster was to lie behind file data";
    const std::string shortName = shortNameInRoot(img.path(), c.dir);
    ASSERT_FALSE(shortName.empty());
    const bool fLongDir = shortName != c.dir;
    img.deltree(dir);
    const std::vector<uint8_t> before = vt::readFile(img.path());

    vt::Session s({img.path()});
    std::set<std::string> seen;
    for (PFILERECORD f : thoroughScan(s, c.letter)) {
        // A name that is a short name is listed with "?" for its first byte and has no long name.
        std::string name = f->pszLongName ? f->pszLongName : "";
        for (const auto& [original, bytes] : originals)
            if (!f->pszLongName && original.substr(1) == std::string(f->szFileName).substr(1)) name = original;
        SCOPED_TRACE(name + " listed as " + f->szFileName);
        ASSERT_EQ(originals.count(name), 1u);
        EXPECT_TRUE(seen.insert(name).second) << "listed twice";
        EXPECT_STREQ(f->szDirName, ("\\?" + shortName.substr(1)).c_str());
        EXPECT_EQ(f->pszLongDirName ? std::string(f->pszLongDirName) : "(none)",
                  fLongDir ? "\\" + std::string(c.dir) : "(none)");
        EXPECT_EQ(f->fCondition, CONDITION_INTACT);
        const std::string target = tmp.file("one.bin");
        EXPECT_EQ(ft::recover(s, f, target), originals[name].size());
        EXPECT_EQ(vt::readFile(target), originals[name]);
    }
    EXPECT_EQ(seen.size(), originals.size());

    const std::string out = tmp.file("out");
    fs::create_directory(out);
    const vt::CommandResult r = vt::vandrel("recover " + vt::sh(img.path()) + " --all --thorough --to-dir " + vt::sh(out) +
                                            " --original-dirs --create-dirs --long-names");
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string recreated = out + "/" + (fLongDir ? std::string(c.dir) : "x" + shortName.substr(1));
    std::multiset<std::vector<uint8_t>> expected, found;
    for (const auto& [name, bytes] : originals) expected.insert(bytes);
    for (const auto& e : fs::recursive_directory_iterator(out)) {
        if (e.is_directory()) {
            EXPECT_EQ(e.path().string(), recreated) << "one directory, not two";
            continue;
        }
        EXPECT_EQ(e.path().parent_path().string(), recreated);
        const std::string name = e.path().filename().string();
        if (originals.count(name)) {
            EXPECT_EQ(vt::readFile(e.path().string()), originals[name]) << name;
        }
        found.insert(vt::readFile(e.path().string()));
    }
    EXPECT_EQ(found, expected);
    EXPECT_EQ(vt::readFile(img.path()), before) << "a scan and a recovery never write";
}

INSTANTIATE_TEST_SUITE_P(Volumes, FatThoroughScatteredDirTest, ::testing::ValuesIn(kScatteredCases),
                         [](const auto& info) { return std::string(info.param.label); });

// Two erased directories ONE and TWO of four clusters each, their second clusters no longer
// reading as directory clusters: the clusters behind them follow no cluster known, and either
// directory's end could take them. Without more, they are orphans, each under its first cluster.
// When a subdirectory in ONE's names ONE as its parent, they go to ONE, and TWO's are then the
// only ones that fit TWO.
TEST(FatThoroughDirs, ClustersThatCouldGoOnEitherDirectoryAreOrphansUntilASubdirectoryNamesOne) {
    for (const bool fSubDir : {false, true}) {
        SCOPED_TRACE(fSubDir ? "with a subdirectory" : "without");
        vt::TempDir tmp;
        vt::FatImage img(tmp.file("two.img"), 1440);
        const int count = 16 * 3 + 8 - 2;  // entries for four clusters of 16, "." and ".." among them
        std::map<std::string, std::vector<uint8_t>> empty, full;
        for (const char* dir : {"/ONE", "/TWO"}) {
            img.mkdir(dir);
            empty.clear();
            for (int i = 0; i < count; ++i) empty[numbered(dir[1] == 'O' ? "A%03d.TXT" : "B%03d.TXT", i)] = {};
            ASSERT_NO_FATAL_FAILURE(copyIn(tmp, img, dir, empty));  // empty files first: the clusters lie together
        }
        std::map<std::string, std::vector<uint8_t>> originals;
        for (const char* dir : {"/ONE", "/TWO"}) {
            full.clear();
            for (int i = 0; i < count; ++i) {
                const std::string name = numbered(dir[1] == 'O' ? "A%03d.TXT" : "B%03d.TXT", i);
                full[name] = originals[name] = vt::pattern(300 + 11 * i, (uint8_t)(i + dir[1]));
            }
            ASSERT_NO_FATAL_FAILURE(copyIn(tmp, img, dir, full));
        }
        if (fSubDir) {
            img.mkdir("/ONE/SUB");
            img.put("/ONE/SUB/S.TXT", originals["S.TXT"] = vt::pattern(900, 7));
        }
        const std::vector<uint32_t> one = ft::clustersOf(img.path(), "/ONE"), two = ft::clustersOf(img.path(), "/TWO");
        ASSERT_EQ(one.size(), 4u);
        ASSERT_EQ(two.size(), 4u);
        img.deltree("/ONE");
        img.deltree("/TWO");
        const ft::Layout l = ft::layoutOf(img.path());
        for (uint32_t k : {one[1], two[1]}) ft::patch(img.path(), l.clusterPos(k), {'F'});  // an entry in use

        // Where each file goes: the first cluster's 14 in the ordinary scan, the second cluster's
        // 16 nowhere, the rest to their directory or to the orphan of ONE's or TWO's third cluster.
        auto expectedDir = [&](const std::string& name) -> std::string {
            if (name == "S.TXT") return "\\?NE\\?UB";
            const int i = std::stoi(name.substr(1, 3));
            const bool fOne = name[0] == 'A';
            if (i < 14) return fOne ? "\\?NE" : "\\?WO";
            if (i < 30) return "none";
            return fSubDir ? (fOne ? "\\?NE" : "\\?WO") : "\\?ORPHAN\\" + std::to_string(fOne ? one[2] : two[2]);
        };
        std::map<std::vector<uint8_t>, std::string> nameOf;
        for (const auto& [name, bytes] : originals) nameOf[bytes] = name;
        vt::Session s({img.path()});
        size_t cListed = 0;
        for (PFILERECORD f : thoroughScan(s, 'A')) {
            const std::string target = tmp.file("out.bin");
            ft::recover(s, f, target);
            const auto it = nameOf.find(vt::readFile(target));
            SCOPED_TRACE(std::string(f->szDirName) + "\\" + f->szFileName);
            ASSERT_NE(it, nameOf.end()) << "recovered bytes of no file written";
            EXPECT_EQ(f->szFileName, "?" + it->second.substr(1));
            EXPECT_EQ(f->szDirName, expectedDir(it->second));
            ++cListed;
        }
        EXPECT_EQ(cListed, 2 * (size_t)(count - 16) + (fSubDir ? 1 : 0));
    }
}

// ---- A tree written through FUSE, against The Sleuth Kit ----

// A FUSE mount of an image, undone when it goes out of scope; the server has written out and
// ended by then.
struct FuseMount {
    std::string point;
    bool mounted = false;
    FuseMount(const std::string& image, const std::string& dir) : point(dir) {
        fs::create_directory(point);
        mounted = vt::run("fusefat -o rw+ " + vt::sh(image) + " " + vt::sh(point) + " >/dev/null 2>&1") == 0;
    }
    ~FuseMount() {
        if (!mounted) return;
        if (vt::run("fusermount -u " + vt::sh(point) + " 2>/dev/null") != 0) vt::run("umount -l " + vt::sh(point));
        for (int i = 0; i < 200 && serverRuns(); ++i) usleep(25000);
    }
    bool serverRuns() const {
        for (const auto& entry : fs::directory_iterator("/proc")) {
            std::ifstream file(entry.path() / "cmdline");
            std::string cmdline((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
            if (cmdline.find(point) != std::string::npos) return true;
        }
        return false;
    }
};

// The erased long-name entry e holds the part-th 13 characters of the ASCII name, in their
// places (terminator and padding after the last character).
bool holdsNamePart(const uint8_t* e, const std::string& name, size_t part) {
    static const int kCharAt[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    if (e[0] != 0xE5 || e[11] != 0x0F) return false;
    for (size_t c = 0; c < 13; ++c) {
        const size_t i = part * 13 + c;
        const unsigned want = i < name.size() ? (uint8_t)name[i] : i == name.size() ? 0 : 0xFFFF;
        if ((unsigned)(e[kCharAt[c]] | e[kCharAt[c] + 1] << 8) != want) return false;
    }
    return true;
}

// The image holds the erased long-name entries of the ASCII name: every part of it, all with
// one checksum.
bool holdsErasedLongName(const std::vector<uint8_t>& image, const std::string& name) {
    const size_t cParts = (name.size() + 12) / 13;
    std::vector<std::set<uint8_t>> sums(cParts);
    for (size_t pos = 0; pos + 32 <= image.size(); pos += 32)
        for (size_t part = 0; part < cParts; ++part)
            if (holdsNamePart(image.data() + pos, name, part)) sums[part].insert(image[pos + 13]);
    for (uint8_t sum : sums[0])
        if (std::all_of(sums.begin(), sums.end(), [sum](const std::set<uint8_t>& s) { return s.count(sum) > 0; }))
            return true;
    return false;
}

// When a short entry was created, and last written, in units of two seconds as the format
// keeps them; 0 for none.
uint64_t stampAt(const uint8_t* e, int datePos, int timePos) {
    const uint64_t date = e[datePos] | e[datePos + 1] << 8, time = e[timePos] | e[timePos + 1] << 8;
    return date ? date << 16 | time : 0;
}
uint64_t created(const uint8_t* e) { return stampAt(e, 0x10, 0x0E); }
uint64_t written(const uint8_t* e) { return stampAt(e, 0x18, 0x16); }

// A name whose length is a multiple of 13 has no terminator, so only what stands in front of
// its run tells that the run is whole and no later file took its far entries: "." or "..", a
// long-name entry of another checksum, or a short entry created and last written two seconds
// or more before the file was created (one stamp may hold a file made, erased and followed). TRUE
// when the image holds the file's run (in front of its short entry of cbFile bytes) with one
// of these in front, inside the run's cluster (which cluster came before it in the directory
// only the FAT told, and the erasure freed it).
bool holdsWholeRun(const std::vector<uint8_t>& image, const oracle::FatLayout& l, const std::string& name,
                   size_t cbFile) {
    const size_t cParts = name.size() / 13;
    for (uint64_t pos = l.dataStart + 32 * cParts; pos + 64 <= image.size(); pos += 32) {
        const uint8_t* shortEntry = image.data() + pos + 32;
        if (shortEntry[0] != 0xE5 || shortEntry[11] == 0x0F ||
            (size_t)(shortEntry[28] | shortEntry[29] << 8 | shortEntry[30] << 16 | (size_t)shortEntry[31] << 24) != cbFile)
            continue;
        bool fRun = true;
        for (size_t part = 0; part < cParts && fRun; ++part)
            fRun = holdsNamePart(image.data() + pos - 32 * part, name, part) && image[pos - 32 * part + 13] == image[pos + 13];
        const uint64_t front = pos - 32 * cParts;
        if (!fRun || (front + 32 - l.dataStart) % l.clusterBytes == 0) continue;
        const uint8_t* e = image.data() + front;
        if (e[0] == '.' || (e[11] == 0x0F && e[13] != image[pos + 13])) return true;
        if (e[11] != 0x0F && created(e) != 0 && written(e) != 0 && created(e) < created(shortEntry) &&
            written(e) < created(shortEntry))
            return true;
    }
    return false;
}

// Folders of photos and notes with long names, two levels deep, copied with `cp -r` onto the
// volume through fusefat, then erased with mdeltree: the thorough scan lists as many erased files
// as `fls -r -d`, each once, byte for byte, each directory's files under one directory of their
// own. Every long name it gives is the file's own, and it gives one wherever the erased entries
// hold it, for the file and its directory path; a run of whole entries (a name of 26 characters)
// has no terminator and the driver's alias "~N" shows nothing of the name, so there it gives one
// where what stands in front of the run tells it whole (holdsWholeRun).
TEST(FatThoroughDirs, ATreeCopiedThroughFuseIsFoundAsFlsFindsIt) {
    if (geteuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0 ||
        vt::run("command -v fusefat >/dev/null && command -v fls >/dev/null") != 0)
        GTEST_SKIP() << "needs root, /dev/fuse, fusefat and fls";
    vt::TempDir tmp;
    vt::FatImage img(tmp.file("fuse.img"), 8192);
    std::map<std::vector<uint8_t>, std::string> originals;  // bytes -> path below the tree
    const std::string tree = tmp.file("tree");
    const std::vector<std::pair<std::string, int>> dirs = {
        {"My Photos 2001", 40}, {"My Photos 2001/Summer Holiday", 25}, {"Documents and Notes", 30}, {"Documents and Notes/Old", 9}};
    for (size_t d = 0; d < dirs.size(); ++d) {
        fs::create_directories(tree + "/" + dirs[d].first);
        for (int i = 1; i <= dirs[d].second; ++i) {
            const std::string path = dirs[d].first + "/" + numbered(d % 2 ? "snapshot number %d.jpeg" : "Picture of the beach %d.jpg", i);
            const std::vector<uint8_t> bytes = vt::pattern(300 + 97 * i + 1000 * (int)d, (uint8_t)(i * 7 + d));
            vt::writeFile(tree + "/" + path, bytes);
            originals[bytes] = path;
        }
    }
    {
        FuseMount mount(img.path(), tmp.file("m"));
        if (!mount.mounted) GTEST_SKIP() << "fusefat cannot mount here";
        ASSERT_EQ(vt::run("cp -r " + vt::sh(tree + "/My Photos 2001") + " " + vt::sh(tree + "/Documents and Notes") + " " +
                          vt::sh(mount.point + "/")),
                  0);
    }
    for (const char* top : {"My Photos 2001", "Documents and Notes"}) img.deltree(std::string("/") + shortNameInRoot(img.path(), top));
    std::string flsOut;
    ASSERT_EQ(vt::run("fls -r -d " + vt::sh(img.path()), &flsOut), 0);
    size_t cFls = 0;
    std::istringstream lines(flsOut);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("r/r * ", 0) == 0 || line.rfind("-/r * ", 0) == 0) ++cFls;
    ASSERT_GT(cFls, originals.size() / 2);

    const std::vector<uint8_t> image = vt::readFile(img.path());
    const oracle::FatLayout layout = oracle::fatLayout(image);
    vt::Session s({img.path()});
    std::map<std::string, std::set<std::string>> originalDirsOf;  // listed directory -> original ones
    std::set<std::string> seen;
    const std::vector<PFILERECORD> files = thoroughScan(s, 'D');
    for (PFILERECORD f : files) {
        const std::string target = tmp.file("one.bin");
        ft::recover(s, f, target);
        const auto it = originals.find(vt::readFile(target));
        SCOPED_TRACE(std::string(f->szDirName) + "\\" + f->szFileName);
        ASSERT_NE(it, originals.end()) << "recovered bytes of no file of the tree";
        EXPECT_TRUE(seen.insert(it->second).second) << "listed twice";
        EXPECT_EQ(f->fCondition, CONDITION_INTACT);
        const fs::path original(it->second);
        originalDirsOf[f->szDirName].insert(original.parent_path().string());
        const std::string name = original.filename().string();
        const bool fLongHeld = holdsErasedLongName(image, name) &&
                               (name.size() % 13 != 0 || holdsWholeRun(image, layout, name, it->first.size()));
        EXPECT_TRUE(f->pszLongName || !fLongHeld) << "the erased entries hold the long name " << name;
        EXPECT_EQ(f->pszLongName ? std::string(f->pszLongName) : name, name);
        bool fLongDirHeld = false;
        for (const fs::path& level : original.parent_path()) fLongDirHeld |= holdsErasedLongName(image, level.string());
        EXPECT_TRUE(f->pszLongDirName || !fLongDirHeld) << "the erased entries hold the directory's long name";
        if (f->pszLongDirName) {
            std::string dir = "\\" + original.parent_path().string();
            std::replace(dir.begin(), dir.end(), '/', '\\');
            EXPECT_EQ(f->pszLongDirName, dir);
        }
        EXPECT_EQ(std::string(f->szDirName).find("ORPHAN"), std::string::npos);
    }
    EXPECT_EQ(files.size(), cFls);
    EXPECT_EQ(seen.size(), originals.size());
    std::set<std::string> originalDirs;
    for (const auto& [listed, originalSet] : originalDirsOf) {
        EXPECT_EQ(originalSet.size(), 1u) << listed << " holds the files of more than one directory";
        originalDirs.insert(*originalSet.begin());
    }
    EXPECT_EQ(originalDirs.size(), originalDirsOf.size()) << "a directory was split";
    EXPECT_EQ(originalDirs.size(), dirs.size());
}

}  // namespace
