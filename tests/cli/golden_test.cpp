// Golden outputs: the exact stdout and exit status of the vandrel command for a fixed set of
// commands on two fixed volumes, so that a change to the program shows at once whether any
// listing or view changed.
//
// The volumes: examples/demo.img (FAT12, made by examples/make_demo.sh) and
// tests/golden/hpfs.img (HPFS, made by makeHpfsVolume below with the project's builder). Each
// command runs from the source folder with relative arguments, as written in the table; stderr
// is not compared.
//
// When a listing is meant to change, regenerate the stored outputs and review the diff:
//   VANDREL_GOLDEN_REGENERATE=1 build/tests/test_cli --gtest_filter='*Golden*'
//   git diff tests/golden/
// The HPFS volume is written again only when tests/golden/hpfs.img is missing; delete it first
// to remake it (the builder writes the same bytes on every run).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "images/hpfs_builder.h"
#include "support/test_support.h"

namespace {

const std::string kSourceDir = VANDREL_SOURCE_DIR;
const std::string kGoldenDir = kSourceDir + "/tests/golden";

bool regenerating() {
    const char* v = std::getenv("VANDREL_GOLDEN_REGENERATE");
    return v && *v && std::string(v) != "0";
}

std::vector<uint8_t> lines(const std::string& name, int count) {
    std::string text;
    for (int i = 1; i <= count; ++i)
        text += "Line " + std::to_string(i) + " of " + name + ": the quick brown fox jumps over the lazy dog.\n";
    return std::vector<uint8_t>(text.begin(), text.end());
}

// A small HPFS volume (360 sectors) with live and erased files: a long mixed-case name, a name
// with a blank (not listed today), a file in three extents, one with extended attributes in its FNODE, one whose runs sit in an
// allocation sector, files in a live and in an erased directory, and an empty one.
void makeHpfsVolume(const std::string& path) {
    vt::HpfsImage img(path, {.sectors = 360});
    const LSN root = img.root();
    img.addFile(root, "LIVE.TXT", lines("LIVE.TXT", 20));
    img.erase(img.addFile(root, "QuarterlyReport1995.txt", lines("QuarterlyReport1995.txt", 40)));
    img.erase(img.addFile(root, "WITH BLANK.TXT", lines("WITH BLANK.TXT", 3)));
    img.erase(img.addFile(root, "PHOTO.BMP", vt::pattern(1700, 7), {.extents = 3}));
    img.erase(img.addFile(root, "STARTUP.CMD", lines("STARTUP.CMD", 2),
                          {.eaInFNode = {0, 4, 0, 1, 'K', 'E', 'Y', 0, 'v'}}));
    img.erase(img.addFile(root, "TREE.DAT", vt::pattern(5000, 11), {.extents = 4, .allocTree = true}));
    img.erase(img.addFile(root, "EMPTY.TXT", {}));
    vt::HpfsNode docs = img.addDir(root, "DOCS");
    img.addFile(docs.fnode, "KEEP.TXT", lines("KEEP.TXT", 5));
    img.erase(img.addFile(docs.fnode, "LETTER.DOC", lines("LETTER.DOC", 12)));
    vt::HpfsNode old = img.addDir(docs.fnode, "OLD");
    img.erase(img.addFile(old.fnode, "PLAN.TXT", lines("PLAN.TXT", 8)));
    img.erase(old);  // the file went with its directory
}

struct Case {
    std::string args;    // after "vandrel", run from the source folder
    std::string golden;  // file under tests/golden/ holding the expected stdout
    int status;
};
void PrintTo(const Case& c, std::ostream* os) { *os << "vandrel " << c.args; }

const Case kCases[] = {
    {"scan --no-devices examples/demo.img", "demo_scan.txt", 0},
    {"scan --no-devices examples/demo.img --format tsv", "demo_scan.tsv", 0},
    {"scan --no-devices examples/demo.img --format json", "demo_scan.json", 0},
    {"view --no-devices examples/demo.img 1", "demo_view_1.bin", 0},
    {"view --no-devices examples/demo.img 1 --hex", "demo_view_1_hex.txt", 0},
    {"view --no-devices examples/demo.img 3", "demo_view_3.bin", 0},
    {"view --no-devices examples/demo.img 3 --hex", "demo_view_3_hex.txt", 0},
    {"scan --no-devices tests/golden/hpfs.img", "hpfs_scan.txt", 0},
    {"scan --no-devices tests/golden/hpfs.img --format tsv", "hpfs_scan.tsv", 0},
    {"scan --no-devices tests/golden/hpfs.img --format json", "hpfs_scan.json", 0},
    {"view --no-devices tests/golden/hpfs.img 1", "hpfs_view_1.bin", 0},
    {"view --no-devices tests/golden/hpfs.img 1 --hex", "hpfs_view_1_hex.txt", 0},
    {"view --no-devices tests/golden/hpfs.img 2", "hpfs_view_2.bin", 0},
    {"view --no-devices tests/golden/hpfs.img 2 --hex", "hpfs_view_2_hex.txt", 0},
};

// Where two outputs first differ, for the failure message (the outputs may be binary).
std::string firstDifference(const std::string& want, const std::string& got) {
    size_t at = 0;
    while (at < want.size() && at < got.size() && want[at] == got[at]) ++at;
    size_t line = 1 + std::count(want.begin(), want.begin() + (std::ptrdiff_t)at, '\n');
    return "first difference at byte " + std::to_string(at) + " (line " + std::to_string(line) + "); expected " +
           std::to_string(want.size()) + " bytes, got " + std::to_string(got.size());
}

// When regenerating, the HPFS volume is made first if it is missing.
void makeMissingVolume() {
    if (regenerating() && !vt::fileExists(kGoldenDir + "/hpfs.img")) makeHpfsVolume(kGoldenDir + "/hpfs.img");
}

class Golden : public ::testing::TestWithParam<Case> {
public:
    static void SetUpTestSuite() { makeMissingVolume(); }
};

TEST_P(Golden, OutputAndStatusAreUnchanged) {
    const Case& c = GetParam();
    std::string out;
    int status = vt::run("cd " + vt::sh(kSourceDir) + " && " + vt::sh(VANDREL_BINARY) + " " + c.args + " 2>/dev/null", &out);
    const std::string file = kGoldenDir + "/" + c.golden;
    if (regenerating()) {
        vt::writeFile(file, out);
        EXPECT_EQ(status, c.status) << "vandrel " << c.args << ": change the status in the table if this is meant";
        return;
    }
    ASSERT_TRUE(vt::fileExists(file)) << file;
    std::vector<uint8_t> bytes = vt::readFile(file);
    std::string want(bytes.begin(), bytes.end());
    EXPECT_EQ(status, c.status) << "vandrel " << c.args;
    EXPECT_TRUE(out == want) << "vandrel " << c.args << " differs from tests/golden/" << c.golden << ": "
                             << firstDifference(want, out);
}

INSTANTIATE_TEST_SUITE_P(Cli, Golden, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string name = info.param.golden;
    for (char& ch : name)
        if (!isalnum((unsigned char)ch)) ch = '_';
    return name;
});

// The stored HPFS volume is the one the builder makes, byte for byte, and the builder makes
// the same bytes on every run, so the volume can always be made again from the source.
TEST(GoldenVolume, TheBuilderRemakesTheStoredHpfsVolume) {
    makeMissingVolume();
    vt::TempDir dir;
    makeHpfsVolume(dir.file("a.img"));
    makeHpfsVolume(dir.file("b.img"));
    const std::vector<uint8_t> made = vt::readFile(dir.file("a.img"));
    EXPECT_TRUE(made == vt::readFile(dir.file("b.img"))) << "the builder is not deterministic";
    EXPECT_TRUE(made == vt::readFile(kGoldenDir + "/hpfs.img"))
        << "tests/golden/hpfs.img is not what makeHpfsVolume makes; see the top of this file";
}

}  // namespace
