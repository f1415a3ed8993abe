// The condition of erased exFAT files when their clusters were taken again, by a live file or by
// another erased one, or lie beyond the medium's end; and the valid data length's zeros.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "exfat/exfat_helpers.h"

namespace {

using vt::sh;

bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

std::vector<uint8_t> recoverRow(const vt::TempDir& dir, const std::string& img, const xt::Row& row, int* pStatus = nullptr) {
    const std::string target = dir.file("row" + std::to_string(row.index));
    const vt::CommandResult r = vt::vandrel("recover " + sh(img) + " " + std::to_string(row.index) + " --to " + sh(target));
    if (pStatus) *pStatus = r.status;
    return vt::readFile(target);
}

// A file whose first cluster a live file took is overwritten. Two erased files that wrote the
// same clusters are neither of them intact; the clusters hold the later one.
TEST(ExfatFuse, ClustersTakenAgainLeaveNoFileIntact) {
    vt::TempDir dir;
    const std::string img = dir.file("v.img");
    xt::makeVolume(img, 64, "-c 4K");
    const std::vector<uint8_t> later = vt::pattern(12000, 3);
    // exfat-fuse writes a new set into the entries of an erased one where it fits: each file goes
    // into a directory of its own, made before, so that no later set takes its entries.
    {
        xt::FuseMount m(img, dir.file("mnt"));
        XT_REQUIRE_FUSE(m);
        for (const char* d : {"a", "b", "c", "d"}) std::filesystem::create_directory(m.at(d));
        vt::writeFile(m.at("a/old.bin"), vt::pattern(20000, 1));
        std::filesystem::remove(m.at("a/old.bin"));
        vt::writeFile(m.at("b/new.bin"), vt::pattern(8000, 2));  // stays, on old.bin's first clusters
        vt::writeFile(m.at("c/first.bin"), vt::pattern(12000, 4));
        std::filesystem::remove(m.at("c/first.bin"));
        vt::writeFile(m.at("d/second.bin"), later);
        std::filesystem::remove(m.at("d/second.bin"));
        m.unmount();
    }
    const std::vector<xt::Row> rows = xt::scan(img);
    const xt::Row* oldRow = xt::findRow(rows, "a/old.bin");
    const xt::Row* first = xt::findRow(rows, "c/first.bin");
    const xt::Row* second = xt::findRow(rows, "d/second.bin");
    ASSERT_TRUE(oldRow && first && second);
    const std::vector<uint8_t> v = vt::readFile(img);
    const oracle::ExfatVolume x = oracle::exfatVolume(v);
    ASSERT_FALSE(x.clusterFree(oldRow->firstCluster)) << "new.bin was to take old.bin's first cluster";
    ASSERT_EQ(first->firstCluster, second->firstCluster) << "second.bin was to take first.bin's clusters";
    EXPECT_TRUE(startsWith(oldRow->condition, "overwritten")) << oldRow->condition;
    EXPECT_NE(first->condition, "intact");
    EXPECT_NE(second->condition, "intact");
    int status = 0;
    EXPECT_EQ(recoverRow(dir, img, *second, &status), later);
    EXPECT_EQ(status, 3);  // recovered, with a condition that asks for a check
}

// A medium shorter than its volume: the files that reach past its end are partial, and what the
// medium holds of them comes back.
TEST(ExfatFuse, AFileBeyondTheMediumsEndIsPartial) {
    vt::TempDir dir;
    const std::string img = dir.file("v.img");
    xt::makeVolume(img, 64, "-c 4K");
    const std::vector<uint8_t> big = vt::pattern(30 * 1024 * 1024, 5), small = vt::pattern(5000, 6);
    XT_WRITE_THROUGH_FUSE(img, dir.file("mnt"), (std::vector<std::pair<std::string, std::vector<uint8_t>>>{{"small.bin", small}, {"big.bin", big}}),
                          (std::vector<std::string>{"small.bin", "big.bin"}));
    ASSERT_EQ(vt::run("truncate -s 20M " + sh(img)), 0);
    const std::vector<xt::Row> rows = xt::scan(img);
    const xt::Row* b = xt::findRow(rows, "big.bin");
    const xt::Row* s = xt::findRow(rows, "small.bin");
    ASSERT_TRUE(b && s);
    EXPECT_EQ(b->condition, "partial");
    EXPECT_EQ(s->condition, "intact");
    int status = 0;
    const std::vector<uint8_t> got = recoverRow(dir, img, *b, &status);
    EXPECT_EQ(status, 3);
    ASSERT_GT(got.size(), 0u);
    ASSERT_LT(got.size(), big.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), big.begin()));
    EXPECT_EQ(recoverRow(dir, img, *s), small);
}

// The bytes beyond the valid data length read as zeros, in a recovery and in the view.
TEST(ExfatFuse, BytesBeyondTheValidDataLengthAreZeros) {
    vt::TempDir dir;
    const std::string img = dir.file("v.img");
    xt::makeVolume(img, 64, "-c 4K");
    const std::vector<uint8_t> bytes = vt::pattern(10000, 8);
    XT_WRITE_THROUGH_FUSE(img, dir.file("mnt"), (std::vector<std::pair<std::string, std::vector<uint8_t>>>{{"part.bin", bytes}}),
                          (std::vector<std::string>{"part.bin"}));
    const xt::SetPlace set = xt::findSet(img, "part.bin");
    ASSERT_NE(set.pos, 0u);
    xt::patch64(img, set.pos + 32 + 8, 1000);
    xt::fixSetChecksum(img, set);
    std::string fsck;
    EXPECT_EQ(vt::run("fsck.exfat -n " + sh(img) + " 2>&1", &fsck), 0) << fsck;

    const std::vector<xt::Row> rows = xt::scan(img);
    const xt::Row* r = xt::findRow(rows, "part.bin");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->validDataLength, 1000u);
    std::vector<uint8_t> expected(bytes.size(), 0);
    std::copy(bytes.begin(), bytes.begin() + 1000, expected.begin());
    EXPECT_EQ(recoverRow(dir, img, *r), expected);
    std::string view;
    vt::run(std::string(VANDREL_BINARY) + " view " + sh(img) + " " + std::to_string(r->index) + " --no-devices", &view);
    EXPECT_EQ(std::vector<uint8_t>(view.begin(), view.end()), std::vector<uint8_t>(expected.begin(), expected.begin() + 4096));
}

}  // namespace

namespace {

// A file of 4 GiB or more, on a sparse volume of 8 GiB: listed with the largest size the list's
// field holds and the whole length in JSON, viewed, and recovered whole, its digest in the
// report. The set is made larger by patching its lengths (valid data: the bytes written), so
// that nothing but zeros lies beyond what was written.
const uint64_t cbHuge = (4ull << 30) + 4101;

// The sparse volume of 8 GiB with the erased huge.bin of cbHuge bytes, of which the first are
// bytes. Called through ASSERT_NO_FATAL_FAILURE; skips where FUSE is missing.
void makeHugeFile(const vt::TempDir& dir, const std::string& img, const std::vector<uint8_t>& bytes) {
    xt::makeVolume(img, 8192, "-c 128K");
    XT_WRITE_THROUGH_FUSE(img, dir.file("mnt"), (std::vector<std::pair<std::string, std::vector<uint8_t>>>{{"huge.bin", bytes}}),
                          (std::vector<std::string>{"huge.bin"}));
    const xt::SetPlace set = xt::findSet(img, "huge.bin");
    ASSERT_NE(set.pos, 0u);
    ASSERT_TRUE(xt::bytesAt(img, set.pos + 32 + 1, 1).at(0) & 2) << "exfat-fuse was to write it in one run";
    xt::patch64(img, set.pos + 32 + 24, cbHuge);
    xt::fixSetChecksum(img, set);
}

TEST(ExfatFuse, AFileOfFourGiBOrMoreIsListedAndRecoveredWhole) {
    vt::TempDir dir;
    const std::string img = dir.file("v.img");
    const std::vector<uint8_t> bytes = vt::pattern(5000, 11);
    ASSERT_NO_FATAL_FAILURE(makeHugeFile(dir, img, bytes));
    if (::testing::Test::IsSkipped()) return;
    const std::vector<xt::Row> rows = xt::scan(img);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].size, 0xFFFFFFFFu);
    EXPECT_EQ(rows[0].dataLength, cbHuge);
    EXPECT_EQ(rows[0].condition, "intact");
    std::string view;
    EXPECT_EQ(vt::run(std::string(VANDREL_BINARY) + " view " + sh(img) + " 1 --no-devices", &view), 0);
    EXPECT_EQ(std::vector<uint8_t>(view.begin(), view.begin() + 4096), std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4096));
    const std::string target = dir.file("huge.out"), report = dir.file("report.xml");
    const vt::CommandResult r = vt::vandrel("recover " + sh(img) + " 1 --to " + sh(target) + " --report " + sh(report));
    EXPECT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(std::filesystem::file_size(target), cbHuge);
    // What the target should hold: the bytes written, then zeros.
    FILE* f = fopen(target.c_str(), "rb");
    ASSERT_TRUE(f);
    std::vector<uint8_t> chunk(1 << 20), expected(1 << 20, 0);
    std::copy(bytes.begin(), bytes.end(), expected.begin());
    bool fSame = true;
    for (size_t n; fSame && (n = fread(chunk.data(), 1, chunk.size(), f)) > 0;) {
        fSame = std::memcmp(chunk.data(), expected.data(), n) == 0;
        std::fill(expected.begin(), expected.begin() + (ptrdiff_t)bytes.size(), 0);
    }
    fclose(f);
    EXPECT_TRUE(fSame) << "the target differs from what was written and the zeros behind it";
    const std::vector<uint8_t> xml = vt::readFile(report);
    EXPECT_NE(std::string(xml.begin(), xml.end()).find("<hashdigest type=\"sha256\">"), std::string::npos)
        << "the report holds its digest";
    EXPECT_NE(std::string(xml.begin(), xml.end()).find("<filesize>" + std::to_string(cbHuge) + "</filesize>"), std::string::npos);
    std::filesystem::remove(target);
}

// The prompted walk of that file: a few clusters written one by one, then Go; the target is the
// whole file, as the ordinary recovery gives it.
TEST(ExfatFuse, APromptedWalkOfAFileOfFourGiBOrMoreGivesItWhole) {
    vt::TempDir dir;
    const std::string img = dir.file("v.img");
    const std::vector<uint8_t> bytes = vt::pattern(300 * 1024, 12);
    ASSERT_NO_FATAL_FAILURE(makeHugeFile(dir, img, bytes));
    if (::testing::Test::IsSkipped()) return;
    // The original: the bytes written, then zeros up to its length (a sparse file).
    const std::string original = dir.file("original.bin"), target = dir.file("walk.out");
    vt::writeFile(original, bytes);
    std::filesystem::resize_file(original, cbHuge);
    std::string out;
    const int status = vt::run("printf 'r\\nr\\nr\\ng\\n' | " + std::string(VANDREL_BINARY) + " recover " + sh(img) +
                                   " 1 --to " + sh(target) + " --prompted --no-devices 2>&1",
                               &out);
    EXPECT_EQ(status, 0) << out;
    ASSERT_EQ(std::filesystem::file_size(target), cbHuge) << out;
    EXPECT_EQ(xt::sha256(target), xt::sha256(original));
    std::filesystem::remove(target);
    std::filesystem::remove(original);
}

}  // namespace
