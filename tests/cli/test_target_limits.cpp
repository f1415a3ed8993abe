// Targets within Linux's limits: a path of up to 4,095 bytes, names of up to 255 bytes. Longer
// ones are refused by name, never cut; a long name that fits them is kept.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_support.h"

namespace {

using vt::sh;
using vt::vandrel;

// A directory below base whose path has exactly cb bytes, made of names of at most 200 bytes.
std::string directoryOfLength(const std::string& base, size_t cb) {
    std::string dir = base;
    while (dir.size() < cb) dir += "/" + std::string(std::min<size_t>(200, cb - dir.size() - 1), 'd');
    std::filesystem::create_directories(dir);
    return dir;
}

TEST(TargetLimits, ASingleTargetMayHaveLinuxsLengths) {
    vt::TempDir tmp;
    vt::FatImage img(tmp.file("fat.img"), 4096);
    const std::vector<uint8_t> data = vt::pattern(3000, 5);
    img.put("/GONE.TXT", data);
    img.del("/GONE.TXT");
    const std::string deep = directoryOfLength(tmp.path(), 270);
    const std::string deepest = directoryOfLength(tmp.path() + "/x", 4095 - 6);  // + "/f.txt": 4,095 bytes
    struct Case {
        std::string target;
        int status;
        const char* message;  // for a refusal
    } cases[] = {
        {deep + "/f.txt", 0, nullptr},
        {deep + "/" + std::string(255, 'n'), 0, nullptr},
        {deepest + "/f.txt", 0, nullptr},
        {deep + "/" + std::string(256, 'n'), 2, "a name in the target path is longer than 255 bytes"},
        {deepest + "/ff.txt", 2, "target path is too long"},
    };
    for (const Case& c : cases) {
        vt::CommandResult r = vandrel("recover " + sh(img.path()) + " 1 --to " + sh(c.target));
        EXPECT_EQ(r.status, c.status) << c.target.size() << " bytes: " << r.out;
        if (c.status == 0) {
            EXPECT_EQ(vt::readFile(c.target), data) << c.target.size() << " bytes";
        } else {
            EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        }
    }
}

// A long name of 204 bytes under a folder path of 207 bytes, below the target or re-created
// from the volume's long directory names, keeps its long name.
TEST(TargetLimits, ABatchKeepsALongNameThatFits) {
    vt::TempDir tmp;
    vt::FatImage img(tmp.file("fat.img"), 4096);
    const std::string name = std::string(200, 'L') + ".txt";
    const std::string first = std::string(100, 'A'), second = std::string(105, 'B');  // "\A...\B...": 207 bytes
    img.put("/" + name, "flat");
    img.mkdir("/" + first);
    img.mkdir("/" + first + "/" + second);
    img.put("/" + first + "/" + second + "/" + name, "nested");
    img.del("/" + name);
    img.del("/" + first + "/" + second + "/" + name);

    const std::string flat = directoryOfLength(tmp.path() + "/flat", 207);
    vt::CommandResult r = vandrel("recover " + sh(img.path()) + " --all --to-dir " + sh(flat) + " --long-names");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(vt::readFile(flat + "/" + name), std::vector<uint8_t>({'f', 'l', 'a', 't'})) << r.out;

    const std::string tree = tmp.file("tree");
    std::filesystem::create_directory(tree);
    r = vandrel("recover " + sh(img.path()) + " --all --to-dir " + sh(tree) + " --original-dirs --create-dirs --long-names");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(vt::readFile(tree + "/" + first + "/" + second + "/" + name),
              std::vector<uint8_t>({'n', 'e', 's', 't', 'e', 'd'}))
        << r.out;
}

}  // namespace
