// Long names of erased files, rebuilt by the scan from the long-name entries that mtools wrote
// and erased, on volumes made by mkfs.fat. The expected names are the ones given to mtools; the
// expected restored short names are the ones mtools chose (mshortname, before erasure).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>

#include "core/host_name.h"
#include "fat_helpers.h"

namespace {

std::string repeated(const std::string& s, size_t n) {
    std::string out;
    while (out.size() < n) out += s;
    return out.substr(0, n);
}

// The short name mtools gave a live file (code page 850 bytes, read as UTF-8), as a restored
// name is written: "NAME.EXT", "NAME".
std::string shortNameOf(const vt::FatImage& v, const std::string& file) {
    std::string out;
    EXPECT_EQ(vt::run("LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 mshortname -i " + vt::sh(v.path()) + " " + vt::sh("::" + file) + " | iconv -f CP850 -t UTF-8",
                      &out),
              0);
    std::string name = out.substr(out.rfind('/') + 1);
    name.erase(name.find_last_not_of("\n") + 1);
    return name;
}

struct Named {
    std::string longName, restored, listed, dir, longDir;
};

std::vector<Named> scanNamed(vt::Session& s) {
    ft::scan(s);
    std::vector<Named> out;
    for (PFILERECORD f : s.files())
        out.push_back({f->pszLongName ? f->pszLongName : "", fnHostName(f->szRestoredName), f->szFileName, f->szDirName,
                       f->pszLongDirName ? f->pszLongDirName : ""});
    return out;
}

const Named* byLongName(const std::vector<Named>& list, const std::string& name) {
    for (const Named& n : list)
        if (n.longName == name) return &n;
    return nullptr;
}

struct Volume {
    const char* label;
    uint32_t sizeKiB;
    const char* mkfsOptions;
    char letter;
    char longestNames;  // names of 255 characters in each directory (mtools grows a directory of
                        // 512-byte clusters by only so much)
};

// 512-byte clusters hold 16 entries, so long runs cross clusters; 8 KiB clusters are read in
// 4 KiB pieces, so with six names of 255 characters (126 entries) runs cross pieces.
const Volume kVolumes[] = {
    {"Fat12Floppy", 1440, "", 'A', 2},
    {"Fat16EightKiBClusters", 65536, "-F 16 -s 16", 'D', 6},
};

class LongNameScan : public ::testing::TestWithParam<Volume> {
protected:
    void SetUp() override {
        img = std::make_unique<vt::FatImage>(tmp.file("vol.img"), GetParam().sizeKiB, GetParam().mkfsOptions);
    }
    // Puts the files, notes their short names, then erases them: erasing each one at once would
    // let the next take its entries.
    void putAndErase(const std::vector<std::string>& files) {
        for (const std::string& file : files) {
            img->put(file, vt::pattern(300, (int)shortNames.size() + 1));
            shortNames[file] = shortNameOf(*img, file);
        }
        for (const std::string& file : files) img->del(file);
    }
    vt::TempDir tmp;
    std::unique_ptr<vt::FatImage> img;
    std::map<std::string, std::string> shortNames;
};

TEST_P(LongNameScan, RebuildsEveryNameAndRestoresItsShortName) {
    // Lengths around the 13 characters of an entry (13 and 26 have no terminator), the longest
    // name, other scripts, and names whose short form drops or replaces the first character.
    std::vector<std::string> names = {
        "ж", "Ab", "Readme.txt", "Twelve chars", "ThirteenChars", "Fourteen chars", repeated("Twenty-six ", 26),
        repeated("Twenty-seven ", 27), "Quarterly report 2026.txt", "Привет мир.txt", "日本語のファイル名.txt",
        "Élan vital.txt", ".hidden", "+plus.txt",
    };
    for (char c = '1'; c < '1' + GetParam().longestNames; ++c) names.push_back(repeated(std::string("Longest name ") + c + " ", 251) + ".dat");
    img->put("/KEEP.TXT", "live");
    img->mkdir("/Sub directory");
    std::vector<std::string> files;
    for (const std::string& dir : {std::string(""), std::string("/Sub directory")})
        for (const std::string& name : names) files.push_back(dir + "/" + name);
    putAndErase(files);
    std::vector<uint8_t> before = vt::readFile(img->path());

    vt::Session s({img->path()});
    s.useDrive(GetParam().letter);
    std::vector<Named> list = scanNamed(s);
    EXPECT_EQ(vt::readFile(img->path()), before);
    EXPECT_EQ(list.size(), 2 * names.size());
    for (const std::string& dir : {std::string("(root)"), std::string("\\SUBDIR~1")})
        for (const std::string& name : names) {
            SCOPED_TRACE(dir + " " + name);
            const std::string file = (dir == "(root)" ? "" : "/Sub directory") + std::string("/") + name;
            const Named* n = nullptr;
            for (const Named& m : list)
                if (m.longName == name && m.dir == dir) n = &m;
            ASSERT_NE(n, nullptr);
            EXPECT_EQ(n->restored, shortNames[file]);
            EXPECT_EQ(n->listed[0], '?');
            EXPECT_EQ(n->longDir, dir == "(root)" ? "" : "\\Sub directory");
        }
}

TEST_P(LongNameScan, PathsUseTheLongNamesOfLiveAndErasedDirectories) {
    img->mkdir("/My Documents");
    img->mkdir("/My Documents/Old Projects 1999");
    img->put("/My Documents/Old Projects 1999/Budget plan.xls", vt::pattern(900, 1));
    img->mkdir("/My Documents/PLAIN");
    img->put("/My Documents/PLAIN/Letter to Anna.txt", vt::pattern(900, 2));
    img->mkdir("/GONE");
    img->put("/GONE/Photo of the tree.jpg", vt::pattern(900, 3));
    img->del("/My Documents/PLAIN/Letter to Anna.txt");
    img->deltree("/My Documents/Old Projects 1999");
    img->deltree("/GONE");

    vt::Session s({img->path()});
    s.useDrive(GetParam().letter);
    std::vector<Named> list = scanNamed(s);
    const Named* budget = byLongName(list, "Budget plan.xls");
    const Named* letter = byLongName(list, "Letter to Anna.txt");
    const Named* photo = byLongName(list, "Photo of the tree.jpg");
    ASSERT_TRUE(budget && letter && photo);
    EXPECT_EQ(budget->dir, "\\MYDOCU~1\\?LDPRO~1");
    EXPECT_EQ(budget->longDir, "\\My Documents\\Old Projects 1999");
    EXPECT_EQ(letter->dir, "\\MYDOCU~1\\PLAIN");
    EXPECT_EQ(letter->longDir, "\\My Documents\\PLAIN");
    EXPECT_EQ(photo->dir, "\\?ONE");
    EXPECT_EQ(photo->longDir, "") << "no level of its path has a long name";
}

TEST_P(LongNameScan, TellsApartFilesListedUnderTheSameName) {
    putAndErase({"/Apple pie.txt", "/Bpple pie.txt"});
    vt::Session s({img->path()});
    s.useDrive(GetParam().letter);
    std::vector<Named> list = scanNamed(s);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].listed, list[1].listed);
    EXPECT_EQ(list[0].longName, "Apple pie.txt");
    EXPECT_EQ(list[0].restored, shortNames["/Apple pie.txt"]);
    EXPECT_EQ(list[1].longName, "Bpple pie.txt");
    EXPECT_EQ(list[1].restored, shortNames["/Bpple pie.txt"]);
}

INSTANTIATE_TEST_SUITE_P(Volumes, LongNameScan, ::testing::ValuesIn(kVolumes),
                         [](const auto& info) { return std::string(info.param.label); });

// One erased file whose entries a case changes; its long name is "Quarterly report 2026.txt",
// written by mtools in two long-name entries in front of the short entry QUARTE~1.TXT.
struct BrokenRun {
    const char* label;
    void (*change)(vt::FatImage& v, uint64_t shortPos);
};

void patch16(const std::string& image, uint64_t pos, uint16_t c) { ft::patch(image, pos, {(uint8_t)c, (uint8_t)(c >> 8)}); }

// The checksum that long-name entries keep of their short name, as the FAT format defines it.
uint8_t checksumOf(const std::string& name11) {
    uint8_t sum = 0;
    for (unsigned char c : name11) sum = (uint8_t)(((sum & 1) << 7) + (sum >> 1) + c);
    return sum;
}

const BrokenRun kBroken[] = {
    {"ChecksumDiffers", [](vt::FatImage& v, uint64_t p) { ft::patch(v.path(), p - 64 + 13, {0x11}); }},
    // The far entry holds "ort 2026.txt" and the terminator as its 13th character; here the
    // terminator comes one earlier and a character follows it.
    {"CharacterAfterTerminator", [](vt::FatImage& v, uint64_t p) {
         patch16(v.path(), p - 64 + 28, 0);
         patch16(v.path(), p - 64 + 30, 'x');
     }},
    {"EntryOfALiveFile", [](vt::FatImage& v, uint64_t p) { ft::patch(v.path(), p - 32, {0x01}); }},
    {"ForbiddenCharacter", [](vt::FatImage& v, uint64_t p) { patch16(v.path(), p - 32 + 3, '/'); }},
    {"LoneSurrogate", [](vt::FatImage& v, uint64_t p) { patch16(v.path(), p - 32 + 1, 0xD83D); }},
    // The short entry of another erased file, one without long name, stands where this one's was.
    {"ShortEntryReused", [](vt::FatImage& v, uint64_t p) {
         ft::patch(v.path(), p, ft::bytesAt(v.path(), ft::findEntry(v.path(), "XOTHER  TXT"), 32));
     }},
    // A file put after the erasure takes the first free entry, the far long-name entry; what is
    // left reads as a name of 13 characters without extension.
    {"FarEntryReused", [](vt::FatImage& v, uint64_t) { v.put("/B.TXT", "new"); }},
    // The same under an alias that shows nothing of the name ("~1", no extension, as a driver
    // that names every file so writes it): the 13 characters left are no name of their own.
    {"FarEntryReusedUnderATailAlone", [](vt::FatImage& v, uint64_t p) {
         ft::patch(v.path(), p + 1, {'1', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '});
         for (uint64_t entry : {p - 32, p - 64}) ft::patch(v.path(), entry + 13, {checksumOf("~1         ")});
         v.put("/B.TXT", "new");
     }},
};

class LongNameRules : public ::testing::TestWithParam<BrokenRun> {};

TEST_P(LongNameRules, ARunThatBreaksARuleGivesNoName) {
    vt::TempDir tmp;
    vt::FatImage v(tmp.file("vol.img"), 1440);
    v.put("/Quarterly report 2026.txt", vt::pattern(700, 1));
    v.put("/XOTHER.TXT", vt::pattern(100, 2));
    v.put("/KEEP.TXT", "live");
    v.del("/Quarterly report 2026.txt");
    v.del("/XOTHER.TXT");
    GetParam().change(v, ft::findEntry(v.path(), "QUARTE~1TXT"));

    vt::Session s({v.path()});
    s.useDrive('A');
    ft::scan(s);
    for (PFILERECORD f : s.files()) {
        SCOPED_TRACE(f->szFileName);
        EXPECT_EQ(f->pszLongName, nullptr);
        EXPECT_STREQ(f->szRestoredName, "");
    }
    EXPECT_FALSE(s.files().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, LongNameRules, ::testing::ValuesIn(kBroken),
                         [](const auto& info) { return std::string(info.param.label); });

// A name of 26 characters fills two long-name entries and has no terminator, and under the alias
// "~1" (a driver that names every file so) the short name shows nothing of it: only what stands
// in the slot in front of the run tells whether the run is whole or a later file took its far
// entries. mtools writes the other file first and then the erased one; a case changes the slot
// in front (the entry of the other file) and the stamps, which the format keeps in units of two
// seconds: date at 0x10 and 0x18, time at 0x0E and 0x16 for the creation and the last write.
enum Stamp { NONE, SAME, OLDER };  // no date; the file's creation stamp; a year earlier

struct RunFront {
    const char* label;
    const char* dir;  // "" for the root, where the other file is written when fOther
    bool fOther;
    Stamp created, written;            // the other file's stamps
    bool fLongFront;                   // the other file's entry made a long-name entry of another name
    bool fName;
};

const RunFront kRunFronts[] = {
    {"RunBeginsTheRootDirectory", "", false, SAME, SAME, false, true},
    {"RunFollowsDotDot", "/SUB", false, SAME, SAME, false, true},
    {"OtherFileMadeAndWrittenBefore", "", true, OLDER, OLDER, false, true},
    {"OtherFileInTheSameStamp", "", true, SAME, SAME, false, false},  // it may have come after the erasure
    {"OtherFileWrittenAsTheFileWasMade", "", true, OLDER, SAME, false, false},
    {"OtherFileWithoutCreationDate", "", true, NONE, OLDER, false, false},
    {"LongNameEntryOfAnotherName", "", true, SAME, SAME, true, true},
};

void putStamp(const std::string& image, uint64_t entry, int datePos, int timePos, uint32_t units) {
    ft::patch(image, entry + datePos, {(uint8_t)(units >> 16), (uint8_t)(units >> 24)});
    ft::patch(image, entry + timePos, {(uint8_t)units, (uint8_t)(units >> 8)});
}

// The stamp at datePos and timePos as one number of two-second units (date above time).
uint32_t stampOf(const std::string& image, uint64_t entry, int datePos, int timePos) {
    const std::vector<uint8_t> e = ft::bytesAt(image, entry, 32);
    return (uint32_t)(e[datePos] | e[datePos + 1] << 8) << 16 | (uint32_t)(e[timePos] | e[timePos + 1] << 8);
}

uint32_t stampFor(Stamp kind, uint32_t fileStamp) {
    return kind == NONE ? 0 : kind == SAME ? fileStamp : fileStamp - (1u << (16 + 9));  // a year: date bit 9
}

class LongNameRunFronts : public ::testing::TestWithParam<RunFront> {};

TEST_P(LongNameRunFronts, ARunWithoutTerminatorGivesItsNameWhereTheSlotInFrontTellsItWhole) {
    const RunFront& c = GetParam();
    const std::string name = "Picture of the beach 1.jpg";
    ASSERT_EQ(name.size(), 26u);
    vt::TempDir tmp;
    vt::FatImage v(tmp.file("vol.img"), 1440);
    if (*c.dir) v.mkdir(c.dir);
    if (c.fOther) v.put(std::string(c.dir) + "/OTHER.TXT", vt::pattern(300, 2));
    v.put(std::string(c.dir) + "/" + name, vt::pattern(700, 1));
    v.put("/KEEP.TXT", "live");
    v.del(std::string(c.dir) + "/" + name);
    const uint64_t pos = ft::findEntry(v.path(), "PICTUR~1JPG");
    ft::patch(v.path(), pos + 1, {'1', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '});
    for (uint64_t entry : {pos - 32, pos - 64}) ft::patch(v.path(), entry + 13, {checksumOf("~1         ")});
    const uint64_t front = pos - 96;
    if (c.fOther) {
        ASSERT_EQ(front, ft::findEntry(v.path(), "OTHER   TXT"));
        const uint32_t created = stampOf(v.path(), pos, 0x10, 0x0E);
        putStamp(v.path(), front, 0x10, 0x0E, stampFor(c.created, created));
        ft::patch(v.path(), front + 0x0D, {0});
        ft::patch(v.path(), pos + 0x0D, {0});
        putStamp(v.path(), front, 0x18, 0x16, stampFor(c.written, created));
        if (c.fLongFront) {
            std::vector<uint8_t> entry = ft::bytesAt(v.path(), pos - 64, 32);
            entry[13] = checksumOf("OTHER   TXT");
            ft::patch(v.path(), front, entry);
        }
    }

    vt::Session s({v.path()});
    s.useDrive('A');
    ft::scan(s);
    bool fListed = false;
    for (PFILERECORD f : s.files()) {
        if (f->ulFileSize != 700) continue;
        fListed = true;
        EXPECT_STREQ(f->pszLongName, c.fName ? name.c_str() : nullptr);
        EXPECT_STREQ(f->szRestoredName, c.fName ? "~1" : "");
    }
    EXPECT_TRUE(fListed);
}

INSTANTIATE_TEST_SUITE_P(Cases, LongNameRunFronts, ::testing::ValuesIn(kRunFronts),
                         [](const auto& info) { return std::string(info.param.label); });

// Another system's alias of "Quarterly report 2026.txt" in place of the one mtools wrote, the
// checksums of both long-name entries made to fit it: a scheme the scan must know, or a short
// name no scheme makes of that long name.
struct Alias {
    const char* label;
    const char* name11;
    const char* restored;  // "" where the run must give no name
};

const Alias kAliases[] = {
    {"HashedTail", "QU1A2B~1TXT", "QU1A2B~1.TXT"},
    {"HashedTailOfAShortBasis", "Q0F3C~12TXT", "Q0F3C~12.TXT"},
    {"TwoDigitTail", "QUART~12TXT", "QUART~12.TXT"},
    {"BasisCutWithoutTail", "QUARTERLTXT", "QUARTERL.TXT"},
    {"TailWithoutExtension", "QUARTE~1   ", "QUARTE~1"},
    {"TailAlone", "~1         ", "~1"},
    {"OtherBasis", "QUXRTE~1TXT", ""},
    {"OtherExtension", "QUARTE~1DOC", ""},
    {"BasisWithoutTailTooShort", "QUARTE  TXT", ""},
    {"TailNotAtTheEnd", "QUA~1RTETXT", ""},
    {"HashWithLowerCaseDigits", "QU1a2b~1TXT", ""},
};

class LongNameAliases : public ::testing::TestWithParam<Alias> {};

TEST_P(LongNameAliases, TheRunGivesItsNameToAnAliasOfAnyCommonScheme) {
    const Alias& a = GetParam();
    vt::TempDir tmp;
    vt::FatImage v(tmp.file("vol.img"), 1440);
    v.put("/Quarterly report 2026.txt", vt::pattern(700, 1));
    v.put("/KEEP.TXT", "live");
    v.del("/Quarterly report 2026.txt");
    const uint64_t pos = ft::findEntry(v.path(), "QUARTE~1TXT");
    ft::patch(v.path(), pos + 1, std::vector<uint8_t>(a.name11 + 1, a.name11 + 11));
    for (uint64_t entry : {pos - 32, pos - 64}) ft::patch(v.path(), entry + 13, {checksumOf(a.name11)});

    vt::Session s({v.path()});
    s.useDrive('A');
    ft::scan(s);
    ASSERT_EQ(s.files().size(), 1u);
    const FILERECORD* f = s.files()[0];
    EXPECT_STREQ(f->szRestoredName, a.restored);
    EXPECT_STREQ(f->pszLongName, *a.restored ? "Quarterly report 2026.txt" : nullptr);
}

INSTANTIATE_TEST_SUITE_P(Schemes, LongNameAliases, ::testing::ValuesIn(kAliases),
                         [](const auto& info) { return std::string(info.param.label); });

// A FUSE mount of an image by fusefat, undone however the test ends.
struct FuseMount {
    std::string point;
    bool mounted = false;
    FuseMount(const std::string& image, const std::string& dir) : point(dir) {
        std::filesystem::create_directory(point);
        mounted = vt::run("fusefat -o rw+ " + vt::sh(image) + " " + vt::sh(point) + " >/dev/null 2>&1") == 0;
    }
    ~FuseMount() { unmount(); }
    // The unmount returns before the server has written out and ended: wait for it.
    void unmount() {
        if (!mounted) return;
        mounted = false;
        if (vt::run("fusermount -u " + vt::sh(point) + " 2>/dev/null") != 0) vt::run("umount -l " + vt::sh(point));
        for (int i = 0; i < 200 && serverRuns(); ++i) usleep(25000);
    }
    bool serverRuns() const { return vt::processRuns("fusefat") && vt::processRuns(point); }
};

// fusefat names every file "~N" without extension: the short name shows nothing of the long
// one, and the run's checksum still ties the two together. Written, erased and followed by live
// files through the driver itself, so that the erased entries are not the directory's last
// (which fusefat cuts off).
TEST(LongNamesOfOtherDrivers, NumericTailsOfAFuseDriverGiveTheirLongNames) {
    if (geteuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0 || vt::run("command -v fusefat >/dev/null") != 0)
        GTEST_SKIP() << "needs root, /dev/fuse and fusefat";
    vt::TempDir tmp;
    vt::FatImage v(tmp.file("vol.img"), 1440);
    const std::vector<std::string> names = {"Quarterly report 2026.txt", "Holiday photo.jpg", "Twelve chars",
                                            "a.b.c.txt", repeated("Twenty-seven ", 27)};
    std::map<std::string, std::string> shortNames;
    {
        FuseMount m(v.path(), tmp.file("m"));
        if (!m.mounted) GTEST_SKIP() << "fusefat cannot mount here";
        std::filesystem::create_directory(m.point + "/Sub dir");
        for (const std::string& dir : {std::string(""), std::string("/Sub dir")}) {
            for (size_t i = 0; i < names.size(); ++i)
                vt::writeFile(m.point + dir + "/" + names[i], vt::pattern(600 + 100 * i, (int)i + 1));
            vt::writeFile(m.point + dir + "/keep", "live");
        }
        m.unmount();
        for (const std::string& dir : {std::string(""), std::string("/Sub dir")})
            for (const std::string& name : names) shortNames[dir + "/" + name] = shortNameOf(v, dir + "/" + name);
    }
    {
        FuseMount m(v.path(), tmp.file("m"));
        ASSERT_TRUE(m.mounted);
        for (const auto& [file, shortName] : shortNames) ASSERT_EQ(std::remove((m.point + file).c_str()), 0) << file;
    }

    vt::Session s({v.path()});
    s.useDrive('A');
    std::vector<Named> list = scanNamed(s);
    EXPECT_EQ(list.size(), shortNames.size());
    for (const auto& [file, shortName] : shortNames) {
        SCOPED_TRACE(file);
        ASSERT_EQ(shortName[0], '~') << "fusefat's own scheme";
        const std::string dir = file.rfind("/Sub dir/", 0) == 0 ? "\\" + shortNameOf(v, "/Sub dir") : "(root)";
        const std::string name = file.substr(file.rfind('/') + 1);
        const Named* n = nullptr;
        for (const Named& m : list)
            if (m.longName == name && m.dir == dir) n = &m;
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->restored, shortName);
        EXPECT_EQ(n->listed, "?" + shortName.substr(1) + ".") << "the listed name keeps its dot";
    }
}

// An erased run of "Holiday.jpg" whose short entry now holds another erased file, HAKZ.JPG,
// without a long name of its own: its checksum is the checksum of HOLIDAY.JPG, so the run
// restores an "H" in front of it, yet HAKZ is no alias of Holiday.
TEST(LongNameOrphans, ARunInFrontOfAnUnrelatedShortNameOfTheSameChecksumGivesNoName) {
    ASSERT_EQ(checksumOf("HAKZ    JPG"), checksumOf("HOLIDAY JPG"));
    vt::TempDir tmp;
    vt::FatImage v(tmp.file("vol.img"), 1440);
    v.put("/Holiday.jpg", vt::pattern(700, 1));
    v.put("/HAKZ.JPG", vt::pattern(900, 2));
    v.put("/KEEP.TXT", "live");
    v.del("/Holiday.jpg");
    v.del("/HAKZ.JPG");
    const uint64_t holiday = ft::findEntry(v.path(), "HOLIDAY JPG");
    ASSERT_EQ(ft::bytesAt(v.path(), holiday - 32, 32)[11], 0x0F) << "a long-name entry in front of it";
    ft::patch(v.path(), holiday, ft::bytesAt(v.path(), ft::findEntry(v.path(), "HAKZ    JPG"), 32));

    vt::Session s({v.path()});
    s.useDrive('A');
    ft::scan(s);
    ASSERT_EQ(s.files().size(), 2u);
    for (PFILERECORD f : s.files()) {
        SCOPED_TRACE(f->szFileName);
        EXPECT_STREQ(f->szFileName, "?AKZ.JPG");
        EXPECT_EQ(f->pszLongName, nullptr);
        EXPECT_STREQ(f->szRestoredName, "");
    }
}

TEST(LongNameChars, ASurrogatePairIsOneCharacterOutsideTheBasicPlane) {
    vt::TempDir tmp;
    vt::FatImage v(tmp.file("vol.img"), 1440);
    v.put("/Smile here.txt", vt::pattern(700, 1));
    v.del("/Smile here.txt");
    // The nearest entry holds "Smile here.tx"; its characters 7 and 8, "er", become U+1F600,
    // behind the characters the short name SMILEH~1 keeps.
    const uint64_t pos = ft::findEntry(v.path(), "SMILEH~1TXT");
    patch16(v.path(), pos - 32 + 18, 0xD83D);
    patch16(v.path(), pos - 32 + 20, 0xDE00);

    vt::Session s({v.path()});
    s.useDrive('A');
    ft::scan(s);
    ASSERT_EQ(s.files().size(), 1u);
    ASSERT_NE(s.files()[0]->pszLongName, nullptr);
    EXPECT_STREQ(s.files()[0]->pszLongName, "Smile h\xF0\x9F\x98\x80" "e.txt");
}

}  // namespace
