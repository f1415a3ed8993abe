// The thorough scan of exFAT volumes written and erased through exfat-fuse: directories that
// grew past their first cluster and were erased with rm -r, sets whose checksum or name hash
// fails, and Stream Extensions whose File entry is gone, against the original files and the
// volume's own bytes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "exfat/exfat_helpers.h"

namespace {

using vt::sh;

std::string nameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// A directory written in one go between files that stay, two more grown side by side (their
// clusters interleave), one below the other, and four written one after another whose names are
// alike, so that the sets that run over from their first clusters go on in entries that are the
// same in each; a file of bytes that read as directory entries stays. exfat-fuse frees a
// directory's trailing clusters as it empties it, and all are erased with rm -r. The ordinary
// scan finds the files of their first clusters; the thorough scan finds every file, after the
// ordinary rows and marked: those of the directories written in one go under them, the others
// under their own directory or under \?ORPHAN\, never under another's; every one is intact, and
// recovery brings each back byte for byte.
TEST(ExfatFuseThorough, ErasedDirectoriesPastTheirFirstClusterAreFound) {
    vt::TempDir dir;
    const std::string img = dir.file("v.img");
    xt::makeVolume(img, 32, "-c 4K");
    std::map<std::string, std::vector<uint8_t>> erased;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
    const auto add = [&](const std::string& d, char c, int i, int cSpread) {
        // 3 to 5 entries a set, so that sets meet the clusters' ends at every offset.
        const std::string name = d + "/" + std::string(1 + (size_t)(i * 7) % cSpread, c) + std::to_string(i);
        erased[name] = vt::pattern(700 + 13 * i, (uint32_t)erased.size());
        files.push_back({name, erased[name]});
    };
    for (int i = 0; i < 150; ++i) {
        add("Альфа", 'f', i, 40);
        if (i % 20 == 0) files.push_back({"keep" + std::to_string(i), vt::pattern(5000, 900 + i)});
    }
    erased["Альфа/entries.bin"] = std::vector<uint8_t>(20000, 0x60);  // erased vendor extensions, read as entries
    files.push_back({"Альфа/entries.bin", erased["Альфа/entries.bin"]});
    for (int i = 0; i < 150; ++i) {
        add("beta", 'b', i, 23);
        if (i % 3 == 0) add("beta/γάμμα", 'g', i, 40);
    }
    const std::vector<std::string> alike = {"t0", "t1", "t2", "t3"};
    for (const std::string& d : alike)
        for (int i = 0; i < 40; ++i) {
            // A set of four entries, then sets of five: the 25th runs over from the first cluster
            // by its last entry, the same in each directory ("t").
            const std::string name = d + (i == 0 ? "/first file of " + d : "/file " + std::to_string(10000 + i) + " of directory " + d + "0.dat");
            erased[name] = vt::pattern(1000 + 7 * i, (uint32_t)erased.size());
            files.push_back({name, erased[name]});
        }
    XT_WRITE_THROUGH_FUSE(img, dir.file("mnt"), files, (std::vector<std::string>{"Альфа", "beta", "t0", "t1", "t2", "t3"}));

    const std::vector<xt::Row> ordinary = xt::scan(img);
    int status = -1;
    const std::vector<xt::Row> rows = xt::scan(img, &status, "--thorough");
    ASSERT_EQ(status, 0);
    ASSERT_LT(ordinary.size(), erased.size()) << "the directories were to have grown past their first clusters";
    ASSERT_GE(rows.size(), ordinary.size());
    for (size_t i = 0; i < ordinary.size(); ++i) {
        EXPECT_EQ(rows[i].path(), ordinary[i].path());
        EXPECT_FALSE(rows[i].thorough);
        EXPECT_EQ(rows[i].condition, "intact") << rows[i].path();
    }
    std::map<std::string, const xt::Row*> byName;
    size_t cOrphans = 0;
    for (size_t i = ordinary.size(); i < rows.size(); ++i) {
        const xt::Row& r = rows[i];
        EXPECT_TRUE(r.thorough) << r.path();
        EXPECT_FALSE(r.checksumFails || r.fileEntryGone) << r.path();
        const auto it = std::find_if(erased.begin(), erased.end(), [&](const auto& e) { return nameOf(e.first) == r.longName; });
        ASSERT_NE(it, erased.end()) << "no such file was erased: " << r.path();
        if (r.path() != it->first) {
            EXPECT_EQ(r.longDir.rfind("\\?ORPHAN\\", 0), 0u) << r.path() << " is " << it->first;
            EXPECT_NE(it->first.rfind("Альфа/", 0), 0u) << r.path() << " is " << it->first;
            EXPECT_NE(it->first[0], 't') << r.path() << " is " << it->first;
            ++cOrphans;
        }
    }
    for (const xt::Row& r : rows) byName[r.longName] = &r;
    for (const auto& [path, bytes] : erased) EXPECT_TRUE(byName.count(nameOf(path))) << path << " is not listed";
    EXPECT_EQ(byName.size(), rows.size()) << "a file is listed twice";
    EXPECT_LT(cOrphans * 2, erased.size() - 150) << "most later clusters are to be joined to their directories";

    const std::string out = dir.file("out");
    std::filesystem::create_directory(out);
    const vt::CommandResult rec =
        vt::vandrel("recover " + sh(img) + " --all --thorough --to-dir " + sh(out) + " --original-dirs --create-dirs");
    EXPECT_EQ(rec.status, 0) << rec.out;
    for (const xt::Row& r : rows) {
        const auto it = std::find_if(erased.begin(), erased.end(), [&](const auto& e) { return nameOf(e.first) == r.longName; });
        if (it == erased.end()) continue;
        EXPECT_EQ(r.condition, "intact") << r.path();
        if (r.path() == it->first) {
            EXPECT_EQ(vt::readFile(out + "/" + r.path()), it->second) << r.path();
            continue;
        }
        const std::string target = dir.file("orphan.out");
        std::remove(target.c_str());
        vt::vandrel("recover " + sh(img) + " " + std::to_string(r.index) + " --thorough --to " + sh(target));
        EXPECT_EQ(vt::readFile(target), it->second) << r.path();
    }
}

// A set whose checksum fails (a stamp changed), a set whose name hash fails (a name unit changed
// and the checksum made again) and a Stream Extension whose File entry is gone (its type changed
// to a benign entry's): the ordinary scan lists none of them, the thorough scan each, marked, with
// its condition judged as any row's, and each comes back whole.
TEST(ExfatFuseThorough, SetsThatFailTheirChecksumsAndOrphanNameRunsAreListedMarked) {
    vt::TempDir dir;
    const std::string img = dir.file("v.img");
    xt::makeVolume(img, 16, "-c 4K");
    const std::map<std::string, std::vector<uint8_t>> bytes = {
        {"stamp.bin", vt::pattern(9000, 1)}, {"named.bin", vt::pattern(5000, 2)}, {"orphan.bin", vt::pattern(7000, 3)},
        {"plain.bin", vt::pattern(3000, 4)}};
    XT_WRITE_THROUGH_FUSE(img, dir.file("mnt"), (std::vector<std::pair<std::string, std::vector<uint8_t>>>(bytes.begin(), bytes.end())),
                          (std::vector<std::string>{"stamp.bin", "named.bin", "orphan.bin", "plain.bin"}));
    const xt::SetPlace stamp = xt::findSet(img, "stamp.bin"), named = xt::findSet(img, "named.bin"),
                       orphan = xt::findSet(img, "orphan.bin");
    ASSERT_TRUE(stamp.pos && named.pos && orphan.pos);
    const std::vector<uint8_t> v = vt::readFile(img);
    xt::patch(img, stamp.pos + 8, {(uint8_t)(v[stamp.pos + 8] ^ 0x01)});  // the creation stamp
    xt::patch(img, named.pos + 64 + 2, {'t'});                            // "tamed.bin"
    xt::fixSetChecksum(img, named);
    xt::patch(img, orphan.pos, {0x20});
    const std::string before = xt::sha256(img);

    const std::vector<xt::Row> ordinary = xt::scan(img);
    ASSERT_EQ(ordinary.size(), 1u);
    EXPECT_EQ(ordinary[0].longName, "plain.bin");
    const std::vector<xt::Row> rows = xt::scan(img, nullptr, "--thorough");
    ASSERT_EQ(rows.size(), 4u);
    const std::map<std::string, std::pair<bool, bool>> marks = {
        {"stamp.bin", {true, false}}, {"tamed.bin", {true, false}}, {"orphan.bin", {false, true}}};
    for (size_t i = 1; i < rows.size(); ++i) {
        const xt::Row& r = rows[i];
        ASSERT_TRUE(marks.count(r.longName)) << r.longName;
        EXPECT_TRUE(r.thorough);
        EXPECT_EQ(r.checksumFails, marks.at(r.longName).first) << r.longName;
        EXPECT_EQ(r.fileEntryGone, marks.at(r.longName).second) << r.longName;
        EXPECT_EQ(r.condition, "intact") << r.longName;
        const std::string target = dir.file(r.longName + ".out");
        const vt::CommandResult rec = vt::vandrel("recover " + sh(img) + " " + std::to_string(r.index) + " --thorough --to " + sh(target));
        EXPECT_EQ(rec.status, 3) << "a marked row's recovery is doubtful: " << rec.out;
        EXPECT_EQ(vt::readFile(target), bytes.at(r.longName == "tamed.bin" ? "named.bin" : r.longName)) << r.longName;
    }
    std::string table;
    vt::run(std::string(VANDREL_BINARY) + " scan " + sh(img) + " --thorough --no-devices", &table);
    EXPECT_NE(table.find("intact, checksum?"), std::string::npos) << table;
    EXPECT_NE(table.find("intact, no entry"), std::string::npos) << table;
    EXPECT_EQ(xt::sha256(img), before) << "the volume is only read";
}

}  // namespace
