// Volumes made with mkfs.exfat, written and erased through exfat-fuse: what the scan lists, the
// condition it gives and what recovery brings back, against the original files, fls and the
// free-cluster oracle.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "exfat/exfat_helpers.h"

namespace {

using vt::sh;

void put(const std::string& path, const std::vector<uint8_t>& bytes) { vt::writeFile(path, bytes); }

void append(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = fopen(path.c_str(), "ab");
    ASSERT_TRUE(f);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

std::vector<std::string> paths(const std::vector<xt::Row>& rows) {
    std::vector<std::string> out;
    for (const xt::Row& r : rows) out.push_back(r.path());
    std::sort(out.begin(), out.end());
    return out;
}

// Every cluster of the row is free in the bitmap, as the oracle reads it.
bool allFree(const oracle::ExfatVolume& x, const std::vector<uint8_t>& v, const xt::Row& row) {
    const std::vector<uint32_t> clusters = xt::clustersOf(x, v, row);
    if (clusters.size() * (uint64_t)x.clusterBytes < row.dataLength) return false;
    return std::all_of(clusters.begin(), clusters.end(), [&](uint32_t k) { return x.clusterFree(k); });
}

// Files in several scripts, a directory tree erased with rm -r, a file grown in steps between
// files that stay (its chain fragmented) and a file of several runs: every one is listed by its
// whole name and path, as fls lists them, and comes back byte for byte, dated as it was.
class ExfatFuseClusters : public testing::TestWithParam<const char*> {};

TEST_P(ExfatFuseClusters, ErasedFilesComeBackWholeWithTheirNamesAndPaths) {
    vt::TempDir dir;
    const std::string img = dir.file("v.img");
    xt::makeVolume(img, 64, std::string("-c ") + GetParam());
    std::map<std::string, std::vector<uint8_t>> erased;
    time_t mtimeSmall = 0;
    {
        xt::FuseMount m(img, dir.file("mnt"));
        XT_REQUIRE_FUSE(m);
        put(m.at("keep.txt"), vt::pattern(5000, 1));
        const std::vector<std::string> names = {
            "a.txt", "Grüße Ωμέγα.txt", "Привет мир.doc", "日本語のファイル名.txt", "emoji 😀 face.bin", "عربي.txt",
            std::string(120, 'L') + " ένα δύο τρία τέσσερα πέντε έξι επτά οκτώ εννέα δέκα.dat",
        };
        uint32_t seed = 10;
        for (const std::string& n : names) erased[n] = vt::pattern(100 + 777 * seed, seed), ++seed;
        std::filesystem::create_directories(m.at("Фото/2024"));
        erased["Фото/обзор.txt"] = vt::pattern(9000, 30);
        erased["Фото/2024/снимок 1.jpg"] = vt::pattern(30000, 31);
        erased["Фото/2024/снимок 2.jpg"] = vt::pattern(4097, 32);
        erased["big.bin"] = vt::pattern(1536 * 1024 + 5, 33);
        for (const auto& [n, bytes] : erased) put(m.at(n), bytes);
        // Grown in steps between files that stay: its clusters are in several runs.
        std::vector<uint8_t> grown;
        for (int i = 0; i < 6; ++i) {
            const std::vector<uint8_t> step = vt::pattern(6000, 40 + i);
            append(m.at("grow.bin"), step);
            grown.insert(grown.end(), step.begin(), step.end());
            put(m.at("filler" + std::to_string(i)), vt::pattern(4096, 50 + i));
        }
        erased["grow.bin"] = grown;
        struct stat st;
        ASSERT_EQ(stat(m.at("a.txt").c_str(), &st), 0);
        mtimeSmall = st.st_mtime;
        for (const auto& [n, bytes] : erased)
            if (n.find('/') == std::string::npos) std::filesystem::remove(m.at(n));
        ASSERT_EQ(vt::run("rm -r " + sh(m.at("Фото"))), 0);
        m.unmount();
    }
    const std::string before = xt::sha256(img);
    int status = -1;
    const std::vector<xt::Row> rows = xt::scan(img, &status);
    ASSERT_EQ(status, 0);
    std::vector<std::string> expected;
    for (const auto& [n, bytes] : erased) expected.push_back(n);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(paths(rows), expected);
    EXPECT_EQ(paths(rows), xt::flsErasedFiles(img));

    // exfat-fuse zeroes an erased chain: the grown file's clusters (where it has more than one)
    // are guessed as on FAT, and the guess holds here since the fillers between its runs stay.
    const std::vector<uint8_t> v = vt::readFile(img);
    const oracle::ExfatVolume x = oracle::exfatVolume(v);
    ASSERT_TRUE(x.ok);
    for (const xt::Row& r : rows) {
        const bool fGuessed = !r.noFatChain && r.dataLength > x.clusterBytes;
        EXPECT_EQ(r.condition, fGuessed ? "fragmented?" : "intact") << r.path();
        EXPECT_EQ(fGuessed, r.path() == "grow.bin" && x.clusterBytes < 36000) << r.path();
        EXPECT_EQ(r.dataLength, erased[r.path()].size()) << r.path();
        if (r.condition == "intact") {
            EXPECT_TRUE(allFree(x, v, r)) << r.path();
        }
    }

    const std::string out = dir.file("out");
    std::filesystem::create_directory(out);
    const vt::CommandResult rec = vt::vandrel("recover " + sh(img) + " --all --to-dir " + sh(out) + " --original-dirs --create-dirs");
    // A fragmented? row makes the batch a partial success.
    EXPECT_EQ(rec.status, x.clusterBytes < 36000 ? 3 : 0) << rec.out;
    for (const auto& [n, bytes] : erased) EXPECT_EQ(vt::readFile(out + "/" + n), bytes) << n;
    struct stat st;
    ASSERT_EQ(stat((out + "/a.txt").c_str(), &st), 0);
    EXPECT_LE(std::abs((long)(st.st_mtime - mtimeSmall)), 2);
    // The stamps carry their UTC offset: in another time zone the target gets the same instant.
    const xt::Row* a = xt::findRow(rows, "a.txt");
    ASSERT_TRUE(a);
    const std::string zoned = dir.file("zoned.txt");
    ASSERT_EQ(vt::run("TZ=America/New_York " + std::string(VANDREL_BINARY) + " recover " + sh(img) + " " +
                      std::to_string(a->index) + " --to " + sh(zoned) + " --no-devices >/dev/null 2>&1"),
              0);
    ASSERT_EQ(stat(zoned.c_str(), &st), 0);
    EXPECT_LE(std::abs((long)(st.st_mtime - mtimeSmall)), 2);
    EXPECT_EQ(xt::sha256(img), before);
}

INSTANTIATE_TEST_SUITE_P(ExfatFuse, ExfatFuseClusters, testing::Values("512", "4K", "128K"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string("c") + info.param; });

// A chain kept by the erasing system is followed as it stands: the files between its runs were
// erased too, so free clusters taken in order would read theirs.
TEST(ExfatFuse, AFragmentedFileWhoseChainWasKeptIsIntactAndComesBackWhole) {
    vt::TempDir dir;
    const std::string img = dir.file("v.img");
    xt::makeVolume(img, 64, "-c 4K");
    std::vector<uint8_t> grown;
    {
        xt::FuseMount m(img, dir.file("mnt"));
        XT_REQUIRE_FUSE(m);
        for (int i = 0; i < 5; ++i) {
            const std::vector<uint8_t> step = vt::pattern(5000, 60 + i);
            append(m.at("chain.bin"), step);
            grown.insert(grown.end(), step.begin(), step.end());
            put(m.at("between" + std::to_string(i)), vt::pattern(3000, 70 + i));
        }
        for (int i = 0; i < 5; ++i) std::filesystem::remove(m.at("between" + std::to_string(i)));
        m.unmount();
    }
    const xt::SetPlace set = xt::findSet(img, "chain.bin");
    ASSERT_NE(set.pos, 0u);
    xt::eraseKeepingChain(img, set);
    std::string fsck;
    EXPECT_EQ(vt::run("fsck.exfat -n " + sh(img) + " 2>&1", &fsck), 0) << fsck;

    const std::vector<xt::Row> rows = xt::scan(img);
    const xt::Row* r = xt::findRow(rows, "chain.bin");
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->noFatChain);
    EXPECT_EQ(r->condition, "intact");
    for (int i = 0; i < 5; ++i) {
        const xt::Row* b = xt::findRow(rows, "between" + std::to_string(i));
        ASSERT_TRUE(b);
        EXPECT_EQ(b->condition, "intact");
    }
    const std::string target = dir.file("chain.out");
    const vt::CommandResult rec = vt::vandrel("recover " + sh(img) + " " + std::to_string(r->index) + " --to " + sh(target));
    EXPECT_EQ(rec.status, 0) << rec.out;
    EXPECT_EQ(vt::readFile(target), grown);
}

}  // namespace

namespace {

// Directories of many clusters, grown side by side so that their chains are fragmented, with
// entry sets that cross from one cluster into the next: every erased file is found.
TEST(ExfatFuse, DirectoriesOfManyClustersAreReadAlongTheirChains) {
    vt::TempDir dir;
    const std::string img = dir.file("v.img");
    xt::makeVolume(img, 64, "-c 4K");
    std::map<std::string, std::vector<uint8_t>> erased;
    {
        xt::FuseMount m(img, dir.file("mnt"));
        XT_REQUIRE_FUSE(m);
        std::filesystem::create_directory(m.at("one"));
        std::filesystem::create_directory(m.at("two"));
        for (int i = 0; i < 120; ++i) {
            for (const char* d : {"one", "two"}) {
                // 3 to 5 entries a set, so that sets meet the clusters' ends at every offset.
                const std::string name = std::string(d) + "/" + std::string(1 + (i * 7) % 40, 'n') + std::to_string(i);
                const std::vector<uint8_t> bytes = vt::pattern(100 + i, (uint32_t)i * 2 + (d[0] == 't'));
                put(m.at(name), bytes);
                if (i % 2 == 0) erased[name] = bytes;
            }
        }
        for (const auto& [n, bytes] : erased) std::filesystem::remove(m.at(n));
        m.unmount();
    }
    const std::vector<uint8_t> v = vt::readFile(img);
    for (const char* d : {"one", "two"}) {
        const xt::SetPlace set = xt::findSet(img, d);
        ASSERT_NE(set.pos, 0u);
        EXPECT_EQ(v[set.pos + 32 + 1] & 2, 0) << d << " was to have a FAT chain";
        EXPECT_GT(v[set.pos + 32 + 24] | v[set.pos + 32 + 25] << 8, 3 * 4096) << d << " was to have several clusters";
    }
    const std::vector<xt::Row> rows = xt::scan(img);
    std::vector<std::string> expected;
    for (const auto& [n, bytes] : erased) expected.push_back(n);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(paths(rows), expected);
    const std::string out = dir.file("out");
    std::filesystem::create_directory(out);
    const vt::CommandResult rec = vt::vandrel("recover " + sh(img) + " --all --to-dir " + sh(out) + " --original-dirs --create-dirs");
    EXPECT_EQ(rec.status, 0) << rec.out;
    for (const auto& [n, bytes] : erased) EXPECT_EQ(vt::readFile(out + "/" + n), bytes) << n;
}

}  // namespace

namespace {

// --files and --dirs meet exFAT's whole names and paths in UTF-8, whatever the script, with
// case ignored as the name's letters have case; the code-page fields alone would turn each
// character they lack into one that matches any other.
TEST(ExfatFuse, FileAndDirectoryMasksMeetWholeNamesInAnyScript) {
    vt::TempDir dir;
    const std::string img = dir.file("v.img");
    xt::makeVolume(img, 16, "-c 4K");
    const std::vector<std::string> names = {"Отчёт 2024.txt", "отчёт старый.txt", "Фото/снимок.jpg", "日本語/報告書.txt",
                                            "日本語/写真.jpg", "Ελληνικά/Αναφορά.doc", "Ελληνικά/αναφορά2.doc", "plain.txt"};
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
    for (size_t i = 0; i < names.size(); ++i) files.push_back({names[i], vt::pattern(1000 + 100 * i, (uint32_t)i)});
    XT_WRITE_THROUGH_FUSE(img, dir.file("mnt"), files, names);
    const struct {
        std::string options;
        std::vector<std::string> paths;
    } cases[] = {
        {"--files 'отчёт*'", {"Отчёт 2024.txt", "отчёт старый.txt"}},
        {"--files '*.txt' --dirs '\\日本語'", {"日本語/報告書.txt"}},
        {"--files '報告*'", {"日本語/報告書.txt"}},
        {"--files 'ΑΝΑΦΟΡΆ*'", {"Ελληνικά/Αναφορά.doc", "Ελληνικά/αναφορά2.doc"}},
        {"--dirs '\\фото'", {"Фото/снимок.jpg"}},
        {"--files 'Отчё? 2024.txt'", {"Отчёт 2024.txt"}},  // "?" is one character, not one byte
        {"--files '*.jpg' --dirs '\\*'", {"Фото/снимок.jpg", "日本語/写真.jpg"}},
        {"--files 'plain.txt'", {"plain.txt"}},
    };
    for (const auto& c : cases) {
        int status = -1;
        std::vector<std::string> got = paths(xt::scan(img, &status, c.options));
        EXPECT_EQ(status, 0) << c.options;
        std::vector<std::string> want = c.paths;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << c.options;
    }
}

}  // namespace
