// Single targets that would write into the source, and targets that exist: a loop device's
// backing file, a FUSE mount served by the process that holds the source, a replaced file whose
// recovery fails on a full file system. Loop devices, mounts and FUSE need root (and fusefat);
// the tests skip where the machine cannot make them, and undo every mount and loop device.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/test_support.h"

namespace {

using Result = vt::CommandResult;
using vt::sh;
using vt::vandrel;

// vandrel with standard input from a file holding text.
Result vandrelWithInput(const vt::TempDir& dir, const std::string& text, const std::string& args) {
    const std::string input = dir.file("input.txt");
    vt::writeFile(input, text);
    Result r;
    r.status = vt::run(std::string(VANDREL_BINARY) + " " + args + " --no-devices < " + sh(input) + " 2>&1", &r.out);
    return r;
}

// The names in a directory, so that a test sees that no temporary file stayed behind.
std::vector<std::string> namesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A FAT16 image holding one erased file, GONE.BIN (40,000 bytes), and one live file with a text
// that the search finds.
struct ErasedImage {
    ErasedImage(const vt::TempDir& dir, const std::string& name) : image(dir.file(name), 16384, "-F 16") {
        data = vt::pattern(40000, 7);
        image.put("/GONE.BIN", data);
        image.put("/LIVE.TXT", "live NEEDLE");
        image.del("/GONE.BIN");
    }
    vt::FatImage image;
    std::vector<uint8_t> data;
};

struct LoopDevice {
    std::string device;
    explicit LoopDevice(const std::string& file) {
        std::string out;
        if (vt::run("losetup -f --show " + sh(file) + " 2>/dev/null", &out) == 0)
            device = out.substr(0, out.find('\n'));
    }
    ~LoopDevice() {
        if (!device.empty()) vt::run("losetup -d " + sh(device));
    }
};

struct Mount {
    std::string point;
    bool mounted = false;
    Mount(const std::string& dir, const std::string& command) : point(dir) {
        std::filesystem::create_directory(point);
        mounted = vt::run(command + " " + sh(point) + " >/dev/null 2>&1") == 0;
    }
    ~Mount() {
        if (!mounted) return;
        if (vt::run("fusermount -u " + sh(point) + " 2>/dev/null") != 0) vt::run("umount -l " + sh(point));
        // The unmount returns before a FUSE server has written out and ended: wait for it, so
        // that the image is read as the server left it.
        for (int i = 0; i < 200 && serverRuns(); ++i) usleep(25000);
    }
    bool serverRuns() const { return vt::processRuns(point); }
};

// The backing file of a loop device is the source's medium: recovering into it is refused before
// anything is opened for writing, whichever verb names the target, and the file stays whole.
TEST(SafeTargets, TheFileBehindALoopSourceIsRefusedAndKept) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for loop devices";
    vt::TempDir dir;
    ErasedImage fat(dir, "f.img");
    // The same volume as partition 1 of a disk image.
    const std::string disk = dir.file("disk.img");
    ASSERT_EQ(vt::run("truncate -s 20M " + sh(disk) + " && printf '2048,34816,6\\n' | sfdisk -q " + sh(disk) +
                      " >/dev/null && dd if=" + sh(fat.image.path()) + " of=" + sh(disk) +
                      " bs=512 seek=2048 conv=notrunc status=none"),
              0);
    LoopDevice whole(fat.image.path()), partitioned(disk);
    if (whole.device.empty() || partitioned.device.empty()) GTEST_SKIP() << "no loop device";
    struct Case {
        std::string source, target, input, verb;
    } cases[] = {
        {whole.device, fat.image.path(), "", "recover " + whole.device + " 1"},
        {whole.device, fat.image.path(), "r\nn\n", "recover " + whole.device + " 1 --prompted"},
        {whole.device, fat.image.path(), "r\nn\n", "search " + whole.device + " NEEDLE --prompted"},
        {partitioned.device + "@1", disk, "", "recover " + partitioned.device + "@1 1"},
    };
    const auto imageBefore = vt::readFile(fat.image.path()), diskBefore = vt::readFile(disk);
    for (const Case& c : cases) {
        Result r = vandrelWithInput(dir, c.input, c.verb + " --to " + sh(c.target) + " --replace");
        EXPECT_EQ(r.status, 2) << c.verb << ": " << r.out;
        EXPECT_NE(r.out.find("it is the file behind"), std::string::npos) << c.verb << ": " << r.out;
        EXPECT_EQ(vt::readFile(fat.image.path()), imageBefore) << c.verb;
        EXPECT_EQ(vt::readFile(disk), diskBefore) << c.verb;
    }
    // Another target still recovers from the loop devices.
    for (const std::string& source : {whole.device, partitioned.device + "@1"}) {
        const std::string out = dir.file("out.bin");
        Result r = vandrel("recover " + source + " 1 --to " + sh(out) + " --replace");
        EXPECT_EQ(r.status, 0) << source << ": " << r.out;
        EXPECT_EQ(vt::readFile(out), fat.data) << source;
    }
}

// fusefat serves the image: a target on its mount would be written into the source, and a clear
// would write beside it. A target on another FUSE mount, served by a process that does not hold
// the source, is fine.
TEST(SafeTargets, AFuseMountOfTheSourceIsSeen) {
    if (geteuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0 || vt::run("command -v fusefat >/dev/null") != 0)
        GTEST_SKIP() << "needs root, /dev/fuse and fusefat";
    vt::TempDir dir;
    ErasedImage fat(dir, "f.img"), other(dir, "other.img");
    const std::string img = sh(fat.image.path());
    std::vector<uint8_t> afterUnmount;
    {
        Mount source(dir.file("m"), "fusefat -o rw+ " + img);
        Mount elsewhere(dir.file("o"), "fusefat -o rw+ " + sh(other.image.path()));
        if (!source.mounted || !elsewhere.mounted) GTEST_SKIP() << "fusefat cannot mount here";
        Result onSource = vandrel("recover " + img + " 1 --to " + sh(source.point + "/OUT.BIN"));
        EXPECT_EQ(onSource.status, 2) << onSource.out;
        EXPECT_NE(onSource.out.find("served by process"), std::string::npos) << onSource.out;
        EXPECT_NE(onSource.out.find("(fusefat)"), std::string::npos) << onSource.out;
        EXPECT_FALSE(vt::fileExists(source.point + "/OUT.BIN"));

        for (const char* options : {"", " --no-lock"}) {
            Result clear = vandrel("clear " + img + " 1 --yes" + options);
            EXPECT_EQ(clear.status, 1) << clear.out;
            EXPECT_NE(clear.out.find("(fusefat) has it open for writing, so it is not cleared"), std::string::npos)
                << clear.out;
        }
        Result walkClear = vandrelWithInput(dir, "c\nq\n", "recover " + img + " 1 --to " + sh(dir.file("w.bin")) +
                                                               " --prompted --yes");
        EXPECT_NE(walkClear.out.find("nothing was cleared"), std::string::npos) << walkClear.out;

        Result elsewhereOk = vandrel("recover " + img + " 1 --to " + sh(elsewhere.point + "/OUT.BIN"));
        EXPECT_EQ(elsewhereOk.status, 0) << elsewhereOk.out;
        EXPECT_EQ(vt::readFile(elsewhere.point + "/OUT.BIN"), fat.data);
    }
    afterUnmount = vt::readFile(fat.image.path());
    Result scan = vandrel("scan " + img + " --format tsv");
    EXPECT_NE(scan.out.find("\t?ONE.BIN\t(root)\t40000\tintact"), std::string::npos) << "the erased file is untouched\n"
                                                                                     << scan.out;

    // Mounted read-only, the FUSE server still holds the image: no clear.
    {
        Mount readOnly(dir.file("m"), "fusefat -o ro " + img);
        if (!readOnly.mounted) GTEST_SKIP() << "fusefat cannot mount read-only here";
        Result clear = vandrel("clear " + img + " 1 --yes");
        EXPECT_EQ(clear.status, 1) << clear.out;
        EXPECT_NE(clear.out.find("(fusefat) has it open and serves a FUSE file system"), std::string::npos) << clear.out;
    }
    EXPECT_EQ(vt::readFile(fat.image.path()), afterUnmount);
}

// A recovery that fails leaves an old target byte for byte and no file of its own; a full disk
// is a failure (exit status 1) that says so, also when nothing at all could be written.
TEST(SafeTargets, AFailedRecoveryLeavesTheOldTargetAsItWas) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs";
    vt::TempDir dir;
    ErasedImage fat(dir, "f.img");
    const std::string img = sh(fat.image.path());
    Mount small(dir.file("t"), "mount -t tmpfs -o size=16k tmpfs");
    if (!small.mounted) GTEST_SKIP() << "cannot mount tmpfs";
    const std::string old = small.point + "/OLD.BIN", fresh = small.point + "/NEW.BIN";
    const std::vector<uint8_t> oldData = vt::pattern(8000, 3);
    vt::writeFile(old, oldData);
    struct Case {
        const char* what;
        std::string input, args;
        bool full;  // the disk filled up
    } cases[] = {
        {"replace", "", "recover " + img + " 1 --to " + sh(old) + " --replace", true},
        {"prompted go", "g\n", "recover " + img + " 1 --to " + sh(old) + " --replace --prompted", true},
        {"prompted cancel", "r\nq\n", "recover " + img + " 1 --to " + sh(old) + " --replace --prompted --yes", false},
        {"new target", "", "recover " + img + " 1 --to " + sh(fresh), true},
    };
    for (const Case& c : cases) {
        Result r = vandrelWithInput(dir, c.input, c.args);
        EXPECT_EQ(r.status, 1) << c.what << ": " << r.out;
        EXPECT_EQ(r.out.find("the disk is full") != std::string::npos, c.full) << c.what << ": " << r.out;
        EXPECT_EQ(vt::readFile(old), oldData) << c.what;
        EXPECT_EQ(namesIn(small.point), std::vector<std::string>{"OLD.BIN"}) << c.what;
    }
    // With no room at all nothing is written: not a partial result.
    vt::writeFile(small.point + "/FILL", std::vector<uint8_t>(8192, 0));
    Result none = vandrel("recover " + img + " 1 --to " + sh(fresh));
    EXPECT_EQ(none.status, 1) << none.out;
    EXPECT_NE(none.out.find(fresh + ": the disk is full: nothing was recovered, no file was left"), std::string::npos)
        << none.out;
    EXPECT_EQ(none.out.find("Warning: only"), std::string::npos) << none.out;
    EXPECT_FALSE(vt::fileExists(fresh));
}

// A replacement that succeeds takes over the name, with the old file's permissions, and leaves
// nothing else in the directory.
TEST(SafeTargets, ASuccessfulReplacementTakesOverTheName) {
    vt::TempDir dir;
    ErasedImage fat(dir, "f.img");
    const std::string out = dir.file("out");
    std::filesystem::create_directory(out);
    const std::string old = out + "/OLD.BIN";
    vt::writeFile(old, std::string("old"));
    ASSERT_EQ(chmod(old.c_str(), 0640), 0);
    Result r = vandrel("recover " + sh(fat.image.path()) + " 1 --to " + sh(old) + " --replace");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(vt::readFile(old), fat.data);
    struct stat st;
    ASSERT_EQ(stat(old.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(namesIn(out), std::vector<std::string>{"OLD.BIN"});
}

}  // namespace
