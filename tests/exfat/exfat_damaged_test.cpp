// Damaged exFAT volumes: a clear error or a bounded result, never a crash, a hang or a write.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "exfat/exfat_helpers.h"

namespace {

using vt::sh;

// The bytes at `at` to `at` + 3 as a little-endian number: 00 FF FF FF gives 0xFFFFFF00. The top
// byte is cast before its shift, as a promoted int would not hold it from 0x80 on. The caller
// keeps `at` + 3 inside `v`.
uint32_t le32(const std::vector<uint8_t>& v, uint64_t at) {
    return v[at] | v[at + 1] << 8 | v[at + 2] << 16 | (uint32_t)v[at + 3] << 24;
}

// The position of the root directory's first entry of this type.
uint64_t rootEntry(const std::string& img, uint8_t type) {
    const std::vector<uint8_t> v = vt::readFile(img);
    const oracle::ExfatVolume x = oracle::exfatVolume(v);
    for (uint64_t at = x.clusterPos(x.rootCluster); v[at] != 0; at += 32)
        if (v[at] == type) return at;
    return 0;
}

// The 32 bits at `offset` of the Stream Extension of a set of the root directory changed, and the
// set given its checksum again.
void changeStream(const std::string& img, const std::string& name, unsigned offset, uint32_t value) {
    const xt::SetPlace set = xt::findSet(img, name);
    ASSERT_NE(set.pos, 0u) << name;
    xt::patch32(img, set.pos + 32 + offset, value);
    xt::fixSetChecksum(img, set);
}

// Changes the main boot region at sector 0 and its backup at sector 12 alike, so that neither copy
// keeps the old value. Each region's checksum is renewed after its patch, which leaves the field
// as the only thing wrong.
void changeBoot(const std::string& img, unsigned offset, const std::vector<uint8_t>& bytes) {
    for (uint32_t first : {0u, 12u}) {
        xt::patch(img, first * 512ull + offset, bytes);
        xt::fixBootChecksum(img, first);
    }
}

// Builds one base image, then gives each case a fresh copy to damage, scans it and, where rows are
// listed, recovers and views from it. Positions read from the base therefore hold in every copy.
TEST(ExfatFuse, DamagedVolumesGiveAClearErrorOrABoundedResult) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for exfat-fuse over a loop device";
    vt::TempDir dir;
    const std::string base = dir.file("base.img");
    xt::makeVolume(base, 16, "-c 4K");
    {
        xt::FuseMount m(base, dir.file("mnt"));
        XT_REQUIRE_FUSE(m);
        vt::writeFile(m.at("keep.txt"), vt::pattern(3000, 1));
        vt::writeFile(m.at("solo.txt"), vt::pattern(3000, 2));
        std::filesystem::create_directory(m.at("d"));
        vt::writeFile(m.at("d/inner.txt"), vt::pattern(3000, 3));
        // Each 5000-byte step ends inside a 4K cluster, and a file that stays is written after it.
        // The total of 15000 bytes takes four clusters, so the chain is long enough to be bent
        // into a loop.
        for (int i = 0; i < 3; ++i) {
            FILE* f = fopen(m.at("chain.bin").c_str(), "ab");
            const std::vector<uint8_t> step = vt::pattern(5000, 4 + i);
            fwrite(step.data(), 1, step.size(), f);
            fclose(f);
            vt::writeFile(m.at("between" + std::to_string(i)), vt::pattern(2000, 8 + i));
        }
        std::filesystem::remove(m.at("solo.txt"));
        std::filesystem::remove_all(m.at("d"));
        m.unmount();
    }
    // Erased on the unmounted image and not through the mount, because exfat-fuse zeroes the chain
    // of a file it erases and the loop case needs one that still stands.
    xt::eraseKeepingChain(base, xt::findSet(base, "chain.bin"));
    const std::vector<uint8_t> v = vt::readFile(base);
    const oracle::ExfatVolume x = oracle::exfatVolume(v);
    const uint64_t fat = x.fatPos;
    // Offset 20 of the Stream Extension holds the first cluster. The loop case makes the FAT entry
    // of the cluster after it point back here.
    const uint32_t chainFirst = le32(v, xt::findSet(base, "chain.bin").pos + 32 + 20);

    const struct Case {
        std::string label;
        std::function<void(const std::string&)> damage;
        int status;            // of the scan
        std::string said;      // in its output, for a failed one
        bool fSolo;            // solo.txt is listed
        std::string listedNot;  // a path the scan must not list
    } cases[] = {
        {"no damage", [](const std::string&) {}, 0, "", true, ""},
        {"bitmap at cluster 0", [](const std::string& i) { xt::patch32(i, rootEntry(i, 0x81) + 20, 0); }, 1, "allocation bitmap", false, ""},
        {"bitmap past the heap", [&](const std::string& i) { xt::patch32(i, rootEntry(i, 0x81) + 20, x.clusterCount + 10); }, 1,
         "allocation bitmap", false, ""},
        {"bitmap too short", [](const std::string& i) { xt::patch64(i, rootEntry(i, 0x81) + 24, 1); }, 1, "allocation bitmap", false, ""},
        {"up-case table past the heap", [](const std::string& i) { xt::patch32(i, rootEntry(i, 0x82) + 20, 0xFFFFFF00); }, 0, "", true, ""},
        {"up-case table's checksum", [](const std::string& i) { xt::patch32(i, rootEntry(i, 0x82) + 4, 1); }, 0, "", true, ""},
        {"cluster count beyond the medium",
         [](const std::string& i) {
             // Little-endian 0xFFFFFF00 clusters.
             changeBoot(i, 0x5C, {0x00, 0xFF, 0xFF, 0xFF});
             // The volume length becomes 2^40 sectors, enough for that many clusters of 8 sectors,
             // so the count disagrees with the medium and not with the volume's own length.
             changeBoot(i, 0x48, {0, 0, 0, 0, 0, 1, 0, 0});
         },
         0, "", true, ""},
        {"a FAT of one sector", [](const std::string& i) { changeBoot(i, 0x54, {1, 0, 0, 0}); }, 0, "", true, ""},
        {"the root outside the heap", [](const std::string& i) { changeBoot(i, 0x60, {0, 0, 0, 0x7F}); }, 1, "root directory", false, ""},
        {"impossible layout", [](const std::string& i) { changeBoot(i, 0x58, {1, 0, 0, 0}); }, 1, "layout", false, ""},
        {"medium cut before the heap", [](const std::string& i) { vt::run("truncate -s 1M " + sh(i)); }, 1, "medium ends", false, ""},
        {"a loop in the root's chain", [&](const std::string& i) { xt::patch32(i, fat + 4ull * x.rootCluster, x.rootCluster); }, 0, "",
         true, ""},
        {"a loop in a kept chain", [&](const std::string& i) { xt::patch32(i, fat + 4ull * (chainFirst + 1), chainFirst); }, 0, "", true,
         ""},
        {"a set that runs past its directory", [](const std::string& i) { changeStream(i, "d", 24, 32); }, 0, "", true, "d/inner.txt"},
        {"a name hash that fails", [](const std::string& i) { changeStream(i, "solo.txt", 4, 0x1234); }, 0, "", false, ""},
        {"a set checksum that fails",
         [](const std::string& i) {
             // The stored checksum is in bytes 2 and 3 of the set's first entry. It is left wrong
             // here, unlike in the other cases that change a set.
             const xt::SetPlace s = xt::findSet(i, "solo.txt");
             xt::patch(i, s.pos + 2, {0x55, 0xAA});
         },
         0, "", false, ""},
        {"a name longer than its set",
         [](const std::string& i) {
             // A name entry holds 15 characters, so a length of 60 calls for four of them, while
             // the 8 characters of solo.txt fill only one.
             const xt::SetPlace s = xt::findSet(i, "solo.txt");
             xt::patch(i, s.pos + 32 + 3, {60});
             xt::fixSetChecksum(i, s);
         },
         0, "", false, ""},
    };
    for (const Case& c : cases) {
        const std::string img = dir.file("case.img");
        // Overwriting the copy keeps one case's damage, or its truncation, out of the next.
        std::filesystem::copy_file(base, img, std::filesystem::copy_options::overwrite_existing);
        c.damage(img);
        // Read after the damage, so that the comparison at the loop's end shows only what the
        // program's own commands wrote.
        const std::vector<uint8_t> before = vt::readFile(img);
        int status = -1;
        const std::vector<xt::Row> rows = xt::scan(img, &status);
        EXPECT_EQ(status, c.status) << c.label;
        // The scan is run again for its output, as the helper hands back only rows and status.
        if (status != 0) {
            const vt::CommandResult r = vt::vandrel("scan " + sh(img));
            EXPECT_NE(r.out.find(c.said), std::string::npos) << c.label << "\n" << r.out;
        }
        EXPECT_EQ(xt::findRow(rows, "solo.txt") != nullptr, c.fSolo) << c.label;
        // Used by the case that cuts directory d to 32 bytes, a single entry: the set of inner.txt
        // needs at least three, so it must not be read from beyond the directory's end.
        if (!c.listedNot.empty()) {
            EXPECT_EQ(xt::findRow(rows, c.listedNot), nullptr) << c.label;
        }
        const xt::Row* chain = xt::findRow(rows, "chain.bin");
        if (c.label == "no damage") {
            EXPECT_NE(xt::findRow(rows, "d/inner.txt"), nullptr);
            EXPECT_TRUE(chain && chain->condition == "intact");
        }
        // The row must still be there: a loop may cost the file its good condition, not its place
        // in the list.
        if (c.label == "a loop in a kept chain") {
            EXPECT_TRUE(chain && chain->condition != "intact") << c.label;
        }
        if (!rows.empty()) {
            const std::string out = dir.file("out");
            // Emptied for each case, so that files recovered from an earlier one are not in the
            // way.
            std::filesystem::remove_all(out);
            std::filesystem::create_directory(out);
            const vt::CommandResult rec = vt::vandrel("recover " + sh(img) + " --all --to-dir " + sh(out) + " --original-dirs --create-dirs");
            // Status 3 is a recovery whose condition asks for a check, which damage may well bring
            // about; any other status but 0 fails the case.
            EXPECT_TRUE(rec.status == 0 || rec.status == 3) << c.label << "\n" << rec.out;
            const vt::CommandResult view = vt::vandrel("view " + sh(img) + " 1 --hex");
            EXPECT_EQ(view.status, 0) << c.label;
        }
        EXPECT_TRUE(vt::readFile(img) == before) << c.label;
    }
}

}  // namespace
