// How an exFAT volume is found and read: bare images and partitions of MBR and GPT disks, the
// boot region whose checksum holds, TexFAT's FAT and bitmap in use, and what is refused.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "exfat/exfat_helpers.h"

namespace {

using vt::sh;

const std::vector<uint8_t> kLost = vt::pattern(12345, 7);

// A volume with one live file and one erased one, "lost.txt".
void makeErased(const vt::TempDir& dir, const std::string& img) {
    xt::makeVolume(img, 64, "-c 4K");
    std::string why;
    if (!xt::writeThroughFuse(img, dir.file("mnt"), {{"keep.txt", vt::pattern(3000, 1)}, {"lost.txt", kLost}}, {"lost.txt"}, &why))
        throw std::runtime_error("exfat-fuse could not mount the volume: " + why);
}

// The source lists lost.txt, which comes back whole.
void expectLostComesBack(const vt::TempDir& dir, const std::string& source) {
    const std::vector<xt::Row> rows = xt::scan(source);
    const xt::Row* r = xt::findRow(rows, "lost.txt");
    ASSERT_TRUE(r) << source;
    EXPECT_EQ(r->condition, "intact");
    const std::string target = dir.file("lost.out");
    std::filesystem::remove(target);
    const vt::CommandResult rec = vt::vandrel("recover " + sh(source) + " " + std::to_string(r->index) + " --to " + sh(target));
    EXPECT_EQ(rec.status, 0) << rec.out;
    EXPECT_EQ(vt::readFile(target), kLost);
}

TEST(Exfat, ABareImageIsAnExFATDrive) {
    vt::TempDir dir;
    const std::string img = dir.file("v.img");
    xt::makeVolume(img, 64);
    const vt::CommandResult r = vt::vandrel("drives " + sh(img));
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("D:     exFAT "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(img + " (exFAT, 67108864 bytes)"), std::string::npos) << r.out;
    const vt::CommandResult s = vt::vandrel("scan " + sh(img));
    EXPECT_EQ(s.status, 0) << s.out;
    EXPECT_NE(s.out.find("0 recoverable files on D:"), std::string::npos) << s.out;
}

// A disk with the volume as its first partition: MBR type 0x07, or a GPT basic data partition.
TEST(ExfatFuse, PartitionsOfMbrAndGptDisksAreFoundAndRead) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for exfat-fuse over a loop device";
    vt::TempDir dir;
    const std::string img = dir.file("v.img");
    makeErased(dir, img);
    const struct {
        std::string label, table;
    } cases[] = {
        {"MBR", "label: dos\n2048,131072,7\n"},
        {"GPT", "label: gpt\nstart=2048,size=131072,type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n"},
    };
    for (const auto& c : cases) {
        const std::string disk = dir.file(c.label + ".disk");
        ASSERT_EQ(vt::run("truncate -s 80M " + sh(disk) + " && printf " + sh(c.table) + " | sfdisk -q " + sh(disk) +
                          " >/dev/null && dd if=" + sh(img) + " of=" + sh(disk) + " bs=512 seek=2048 conv=notrunc status=none"),
                  0)
            << c.label;
        const vt::CommandResult r = vt::vandrel("drives " + sh(disk));
        EXPECT_NE(r.out.find("D:     exFAT "), std::string::npos) << c.label << "\n" << r.out;
        EXPECT_NE(r.out.find(disk + "@1 (exFAT, 67108864 bytes at 1048576)"), std::string::npos) << c.label << "\n" << r.out;
        expectLostComesBack(dir, disk + "@1");
        expectLostComesBack(dir, disk);  // the disk's first volume of ours
    }
}

// The main boot region is read where its checksum holds, else the backup, and the drive map says
// so; with neither the scan fails and says why.
TEST(ExfatFuse, TheBootRegionWhoseChecksumHoldsIsRead) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for exfat-fuse over a loop device";
    vt::TempDir dir;
    const std::string base = dir.file("base.img");
    makeErased(dir, base);
    const std::string note = "main boot region's checksum fails: read from the backup";
    const struct {
        std::string label;
        std::vector<std::pair<uint64_t, std::vector<uint8_t>>> patches;
        bool fReadable;
    } cases[] = {
        {"intact", {}, true},
        {"boot code", {{0x100, {0x12, 0x34}}}, true},
        {"heap offset", {{0x58, {0x00, 0x20}}}, true},
        {"extended boot sector", {{512 + 7, {0x5A}}}, true},
        {"boot sector zeroed", {{0, std::vector<uint8_t>(512, 0)}}, true},
        {"both", {{0x100, {0x12}}, {12 * 512 + 0x100, {0x12}}}, false},
    };
    for (const auto& c : cases) {
        const std::string img = dir.file("case.img");
        std::filesystem::copy_file(base, img, std::filesystem::copy_options::overwrite_existing);
        for (const auto& [at, bytes] : c.patches) xt::patch(img, at, bytes);
        const vt::CommandResult drives = vt::vandrel("drives " + sh(img));
        const bool fNoted = drives.out.find(note) != std::string::npos;
        EXPECT_EQ(fNoted, c.fReadable && !c.patches.empty()) << c.label << "\n" << drives.out;
        if (c.fReadable) {
            expectLostComesBack(dir, img);
            continue;
        }
        const vt::CommandResult s = vt::vandrel("scan " + sh(img));
        EXPECT_EQ(s.status, 1) << c.label;
        EXPECT_NE(s.out.find("neither boot region of the exFAT volume has a checksum that holds"), std::string::npos) << s.out;
    }
}

// TexFAT: the volume flags name the FAT and the bitmap in use. The second FAT lacks the kept
// chain of an erased file, the second bitmap marks another erased file's cluster in use.
TEST(ExfatFuse, TexFATReadsTheFATAndTheBitmapTheVolumeFlagsName) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for exfat-fuse over a loop device";
    vt::TempDir dir;
    const std::string img = dir.file("v.img");
    xt::makeVolume(img, 64, "-c 4K");
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files = {{"solo.txt", vt::pattern(3000, 2)}};
    std::vector<std::string> erase = {"solo.txt"};
    {
        xt::FuseMount m(img, dir.file("mnt"));
        XT_REQUIRE_FUSE(m);
        for (int i = 0; i < 4; ++i) {
            FILE* f = fopen(m.at("chain.bin").c_str(), "ab");
            const std::vector<uint8_t> step = vt::pattern(5000, 80 + i);
            fwrite(step.data(), 1, step.size(), f);
            fclose(f);
            vt::writeFile(m.at("keep" + std::to_string(i)), vt::pattern(2000, 90 + i));
        }
        vt::writeFile(m.at("solo.txt"), files[0].second);
        std::filesystem::remove(m.at("solo.txt"));
        m.unmount();
    }
    xt::eraseKeepingChain(img, xt::findSet(img, "chain.bin"));

    std::vector<uint8_t> v = vt::readFile(img);
    const oracle::ExfatVolume x = oracle::exfatVolume(v);
    auto le32 = [&](uint64_t at) { return v[at] | v[at + 1] << 8 | v[at + 2] << 16 | (uint32_t)v[at + 3] << 24; };
    const uint32_t fatOffset = le32(0x50), fatLength = le32(0x54), heapOffset = le32(0x58);
    ASSERT_LE(fatOffset + 2 * fatLength, heapOffset) << "no room for a second FAT";
    // The second FAT: the first one without the chain of chain.bin.
    const uint64_t fat2 = (uint64_t)(fatOffset + fatLength) * 512;
    std::vector<uint8_t> fat(v.begin() + fatOffset * 512ull, v.begin() + (fatOffset + fatLength) * 512ull);
    xt::Row chain;
    const xt::SetPlace chainSet = xt::findSet(img, "chain.bin");
    chain.firstCluster = le32(chainSet.pos + 32 + 20);
    chain.dataLength = 20000;
    for (uint32_t k : xt::clustersOf(x, v, chain)) std::fill_n(fat.begin() + 4 * k, 4, 0);
    // The second bitmap in the heap's last cluster, with solo.txt's first cluster in use.
    const uint32_t last = x.clusterCount + 1;
    ASSERT_TRUE(x.clusterFree(last));
    std::vector<uint8_t> bitmap = x.bitmap;
    const uint32_t solo = le32(xt::findSet(img, "solo.txt").pos + 32 + 20);
    bitmap[(solo - 2) / 8] |= (uint8_t)(1u << ((solo - 2) % 8));
    bitmap[(last - 2) / 8] |= (uint8_t)(1u << ((last - 2) % 8));
    std::fill_n(fat.begin() + 4 * last, 4, 0xFF);
    xt::patch(img, fat2, fat);
    xt::patch(img, x.clusterPos(last), bitmap);
    // Its entry where the root directory ends.
    uint64_t end = x.clusterPos(x.rootCluster);
    while (v[end] != 0) end += 32;
    std::vector<uint8_t> entry(32, 0);
    entry[0] = 0x81;
    entry[1] = 1;
    for (int i = 0; i < 4; ++i) entry[20 + i] = (uint8_t)(last >> (8 * i));
    const uint64_t cbBitmap = bitmap.size();
    for (int i = 0; i < 8; ++i) entry[24 + i] = (uint8_t)(cbBitmap >> (8 * i));
    xt::patch(img, end, entry);
    for (uint32_t first : {0u, 12u}) {
        xt::patch(img, first * 512ull + 0x6E, {2});
        xt::fixBootChecksum(img, first);
    }

    for (const bool fSecond : {false, true}) {
        xt::patch(img, 0x6A, {(uint8_t)(fSecond ? 1 : 0), 0});
        const std::vector<xt::Row> rows = xt::scan(img);
        const xt::Row* s = xt::findRow(rows, "solo.txt");
        const xt::Row* c = xt::findRow(rows, "chain.bin");
        ASSERT_TRUE(s && c) << fSecond;
        EXPECT_EQ(s->condition.rfind(fSecond ? "overwritten" : "intact", 0), 0u) << fSecond << " " << s->condition;
        EXPECT_EQ(c->condition, fSecond ? "fragmented?" : "intact") << fSecond;
        // The oracle reads the same FAT and bitmap.
        const std::vector<uint8_t> now = vt::readFile(img);
        EXPECT_EQ(oracle::exfatVolume(now).clusterFree(solo), !fSecond);
    }

    // The clear goes by the bitmap in use: with the second, solo.txt's cluster is a live one's.
    for (const bool fSecond : {true, false}) {
        xt::patch(img, 0x6A, {(uint8_t)(fSecond ? 1 : 0), 0});
        const std::vector<uint8_t> before = vt::readFile(img);
        const std::vector<xt::Row> rows = xt::scan(img);
        const xt::Row* s = xt::findRow(rows, "solo.txt");
        ASSERT_TRUE(s);
        const vt::CommandResult c = vt::vandrel("clear " + sh(img) + " " + std::to_string(s->index) + " --yes --no-lock");
        EXPECT_EQ(c.status, 0) << c.out;
        std::vector<uint8_t> after = vt::readFile(img);
        ASSERT_EQ(after.size(), before.size());
        EXPECT_EQ(std::string(after.begin() + (long)x.clusterPos(solo) + 2, after.begin() + (long)x.clusterPos(solo) + 40) ==
                      ">> Sector Cleared by File Vandrel/2 - ",
                  !fSecond);
        std::copy_n(before.begin() + (long)x.clusterPos(solo), x.clusterBytes, after.begin() + (long)x.clusterPos(solo));
        EXPECT_TRUE(after == before) << "only solo.txt's cluster may change";
    }
}

}  // namespace
