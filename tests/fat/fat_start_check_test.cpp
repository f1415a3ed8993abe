// The start? mark on FAT32 volumes of plain data files (random bytes and text, no signature to
// go by), made by mkfs.fat and filled, thinned and refilled with mtools. Then the high half of
// erased entries that started past cluster 65535 is zeroed in the image, as some systems do on
// erasure. The oracle is the entries as mtools left them: a row is wrong where its start lost
// its high half. Every wrong row whose real start is still free must be marked, and at most one
// marked row in 20 may be right.
#include <gtest/gtest.h>

#include <map>

#include "fat_helpers.h"

namespace {

uint16_t le16(const std::vector<uint8_t>& b, size_t o) { return (uint16_t)(b[o] | b[o + 1] << 8); }
uint32_t le32(const std::vector<uint8_t>& b, size_t o) { return le16(b, o) | (uint32_t)le16(b, o + 2) << 16; }

struct Rng {
    uint32_t x;
    uint32_t next() {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    }
    uint32_t below(uint32_t n) { return next() % n; }
};

// The FAT32 layout and FAT as the boot sector gives them.
struct Fat32 {
    std::vector<uint8_t> fat;
    uint64_t dataPos;
    uint32_t clusterBytes, rootCluster;
    explicit Fat32(const std::string& image) {
        const std::vector<uint8_t> boot = ft::bytesAt(image, 0, 512);
        const uint32_t bps = le16(boot, 0x0B), fatPos = le16(boot, 0x0E) * bps, fatBytes = le32(boot, 0x24) * bps;
        clusterBytes = bps * boot[0x0D];
        dataPos = fatPos + (uint64_t)boot[0x10] * fatBytes;
        rootCluster = le32(boot, 0x2C);
        fat = ft::bytesAt(image, fatPos, fatBytes);
    }
    uint32_t entry(uint32_t k) const { return le32(fat, 4 * (size_t)k) & 0x0FFFFFFF; }
    uint64_t pos(uint32_t k) const { return dataPos + (uint64_t)(k - 2) * clusterBytes; }
};

struct Erased {
    uint64_t entryPos;
    uint32_t start;
};

// The erased short entries of the root directory by their listed name ("?0123.TXT").
std::map<std::string, Erased> erasedEntries(const std::string& image) {
    const Fat32 v(image);
    std::map<std::string, Erased> entries;
    for (uint32_t k = v.rootCluster; k >= 2 && k < 0x0FFFFFF8; k = v.entry(k)) {
        const std::vector<uint8_t> dir = ft::bytesAt(image, v.pos(k), v.clusterBytes);
        for (size_t o = 0; o + 32 <= dir.size(); o += 32) {
            if (dir[o] != 0xE5 || dir[o + 11] == 0x0F) continue;
            std::string name = "?" + std::string((const char*)&dir[o + 1], 7);
            name.erase(name.find_last_not_of(' ') + 1);
            name += "." + std::string((const char*)&dir[o + 8], 3);
            entries[name] = {v.pos(k) + o, (uint32_t)le16(dir, o + 20) << 16 | le16(dir, o + 26)};
        }
    }
    return entries;
}

struct PlainVolume {
    const char* label;
    uint32_t sizeMiB;
    uint32_t fillPercent;  // of the volume written at first
    uint32_t zeroOneIn;    // erased entries past cluster 65535 whose high half is zeroed: 1 in n
    uint32_t cRefill;      // files written after the erasure, into the freed entries and clusters
};

// All erased files past cluster 65535 lose their high half, as one system does; 1 in 10, where
// only some were erased so; the same after new files took freed entries and clusters; and a
// volume whose files reach past cluster 131071.
const PlainVolume kVolumes[] = {
    {"AllZeroed", 48, 90, 1, 0},
    {"SomeZeroed", 48, 90, 10, 0},
    {"AllZeroedThenRefilled", 48, 80, 1, 200},
    {"ThreeHighHalves", 100, 90, 2, 0},
};

class StartMark : public ::testing::TestWithParam<PlainVolume> {};

// A file of plain data: random bytes or lines of words, 500 bytes to 60,000.
void writePlainFile(const std::string& path, Rng& rng) {
    std::vector<uint8_t> bytes = vt::pattern(500 + rng.below(59500), rng.next());
    if (rng.below(2))
        for (uint8_t& b : bytes) b = " abcdefghijklmnopqrstuvwxyz\n"[b % 28];
    vt::writeFile(path, bytes);
}

// Copies the files into the root with one mtools call; its exit status.
int mcopyAll(const std::string& image, const vt::TempDir& dir, const std::vector<std::string>& names) {
    std::string command = "MTOOLS_SKIP_CHECK=1 mcopy -i " + vt::sh(image);
    for (const std::string& n : names) command += " " + vt::sh(dir.file(n));
    return vt::run(command + " ::/");
}

TEST_P(StartMark, MarksEveryRowThatLostItsHighHalfAndFewOthers) {
    const PlainVolume& p = GetParam();
    vt::TempDir tmp, files;
    vt::FatImage v(tmp.file("vol.img"), p.sizeMiB * 1024, "-F 32 -s 1");
    Rng rng{p.sizeMiB * 7919 + p.zeroOneIn * 31 + p.cRefill + 1};
    std::vector<std::string> names, refill;
    for (uint64_t total = 0; total < (uint64_t)p.sizeMiB * p.fillPercent * 1024 * 1024 / 100;) {
        names.push_back("F" + std::to_string(10000 + names.size()) + (rng.below(2) ? ".TXT" : ".DAT"));
        writePlainFile(files.file(names.back()), rng);
        total += vt::readFile(files.file(names.back())).size();
    }
    ASSERT_EQ(mcopyAll(v.path(), files, names), 0);
    std::string command = "MTOOLS_SKIP_CHECK=1 mdel -i " + vt::sh(v.path());
    for (const std::string& n : names)
        if (rng.below(2)) command += " ::/" + n;
    ASSERT_EQ(vt::run(command), 0);
    for (uint32_t i = 0; i < p.cRefill; ++i) {
        refill.push_back("N" + std::to_string(10000 + i) + ".DAT");
        writePlainFile(files.file(refill.back()), rng);
    }
    if (!refill.empty()) {
        ASSERT_EQ(mcopyAll(v.path(), files, refill), 0);
    }

    std::map<std::string, uint32_t> realStart;  // the rows that lose their high half
    for (const auto& [name, e] : erasedEntries(v.path()))
        if (e.start > 0xFFFF && rng.below(p.zeroOneIn) == 0) {
            ft::patch(v.path(), e.entryPos + 0x14, {0, 0});
            realStart[name] = e.start;
        }
    const Fat32 fat(v.path());

    vt::Session s({v.path()});
    s.useDrive('D');
    ft::scan(s);
    size_t cMarked = 0, cMarkedRight = 0, cWrong = 0;
    std::vector<std::string> unmarkedWrong;
    for (PFILERECORD f : s.files()) {
        const auto it = realStart.find(f->szFileName);
        if (f->fStartUncertain) ++cMarked;
        if (it == realStart.end()) {
            if (f->fStartUncertain) ++cMarkedRight;
            continue;
        }
        // A real start that files written later took is no start to point to.
        if (fat.entry(it->second) != 0) continue;
        ++cWrong;
        if (!f->fStartUncertain) unmarkedWrong.push_back(f->szFileName);
    }
    EXPECT_GT(cWrong, 10u) << "the volume has rows that lost their high half";
    EXPECT_EQ(unmarkedWrong, std::vector<std::string>{}) << cWrong << " rows lost their high half";
    EXPECT_LE(cMarkedRight * 20, cMarked) << cMarkedRight << " of " << cMarked << " marked rows are right";
}

INSTANTIATE_TEST_SUITE_P(PlainData, StartMark, ::testing::ValuesIn(kVolumes),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
