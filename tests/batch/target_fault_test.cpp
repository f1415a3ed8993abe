// Batch recoveries whose targets fail on real file systems: a read-only one, a full one, a stop
// in the middle of a file, a missing original directory, and replaced files that fail or are
// stopped. Every row that is not plainly OK says why, and what is left in the target directory
// is what the rows and the summary say.
// The mounts need root; those tests are skipped without it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>

#include "batch_fixture.h"
#include "images/hpfs_builder.h"
#include "support/test_support.h"

namespace {

using vt::sh;

// A file system mounted for one test, unmounted even when the test fails.
class Mount {
public:
    Mount(const std::string& dir, const std::string& command) : dir_(dir) {
        std::filesystem::create_directories(dir);
        fMounted_ = geteuid() == 0 && vt::run(command + " " + sh(dir) + " 2>/dev/null") == 0;
    }
    // A command of two steps may have mounted before it failed.
    ~Mount() {
        if (geteuid() == 0) vt::run("mountpoint -q " + sh(dir_) + " && umount " + sh(dir_));
    }
    bool mounted() const { return fMounted_; }

private:
    std::string dir_;
    bool fMounted_ = false;
};

// The files below a directory, by their path relative to it, with their bytes.
std::map<std::string, std::vector<uint8_t>> filesBelow(const std::string& dir) {
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.is_regular_file()) files[std::filesystem::relative(e.path(), dir).string()] = vt::readFile(e.path());
    return files;
}

size_t countOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Erased files in the root of a FAT image made with mkfs.fat and mtools, in this order, and one
// in \SUB; their bytes are kept to compare the targets with.
struct Source {
    Source(const vt::TempDir& tmp, std::vector<std::pair<std::string, size_t>> files, uint32_t sizeKiB = 4096,
           const std::string& mkfs = "")
        : img(tmp.file("src.img"), sizeKiB, mkfs) {
        img.mkdir("/SUB");
        uint32_t seed = 1;
        for (const auto& [name, size] : files) {
            bytes[name] = vt::pattern(size, seed++);
            img.put("/" + name, bytes[name]);
        }
        for (const auto& [name, size] : files) img.del("/" + name);
    }
    // The name a target gets: FAT keeps no first character of an erased name.
    static std::string target(const std::string& path) {
        const size_t slash = path.find_last_of('/') + 1;
        return path.substr(0, slash) + "x" + path.substr(slash + 1);
    }
    vt::FatImage img;
    std::map<std::string, std::vector<uint8_t>> bytes;
};

// A read-only target: every row says so, nothing is written, and the batch fails. With the
// original directories asked for, the directory that cannot be made says the same.
TEST(BatchTargetFaults, ReadOnlyTargetNamesTheReasonOnEveryRow) {
    vt::TempDir tmp;
    Source src(tmp, {{"ONE.TXT", 3000}, {"TWO.TXT", 100}, {"SUB/THREE.TXT", 700}});
    struct Case {
        const char* what;
        std::string out, mount;
    };
    const std::string writable = tmp.file("writable"), bind = tmp.file("bind");
    std::filesystem::create_directory(writable);
    const Case cases[] = {
        {"ro tmpfs", tmp.file("tmpfs"), "mount -t tmpfs -o ro,size=1m tmpfs"},
        {"read-only bind", bind, "mount --bind " + sh(writable) + " " + sh(bind) + " && mount -o remount,bind,ro"},
    };
    for (const Case& c : cases) {
        const std::string& out = c.out;
        Mount m(out, c.mount);
        if (!m.mounted()) GTEST_SKIP() << "needs root to mount " << c.what;
        for (const char* options : {"", " --original-dirs --create-dirs"}) {
            const vt::CommandResult r = vt::vandrel("recover " + sh(src.img.path()) + " --all --to-dir " + sh(out) + options);
            EXPECT_EQ(r.status, 1) << c.what << options << "\n" << r.out;
            EXPECT_EQ(countOf(r.out, ": Error (read-only file system)\n"), 3u) << c.what << options << "\n" << r.out;
            EXPECT_NE(r.out.find(out + "/xNE.TXT: Error (read-only file system)\n"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("3 of 3 files were not recovered.\n"), std::string::npos) << r.out;
            EXPECT_TRUE(std::filesystem::is_empty(out)) << c.what;
        }
    }
}

// A target that fills up: the file that did not fit is Error, not Partial, and is removed; the
// batch ends there, the rows after it say that they were not attempted, and the summary says
// how many files were not recovered. The target holds exactly the files called OK.
TEST(BatchTargetFaults, AFullTargetEndsTheBatch) {
    vt::TempDir tmp;
    // 12 KiB (three pages) hold ZERO, FIRST and the start of SECOND, never all of it. The scan
    // lists \SUB's file first.
    Source src(tmp, {{"SUB/ZERO.BIN", 100}, {"FIRST.BIN", 3000}, {"SECOND.BIN", 9000}, {"THIRD.BIN", 100}, {"FOURTH.BIN", 100}});
    const std::string out = tmp.file("full");
    Mount m(out, "mount -t tmpfs -o size=12k tmpfs");
    if (!m.mounted()) GTEST_SKIP() << "needs root to mount a tmpfs";

    const vt::CommandResult r =
        vt::vandrel("recover " + sh(src.img.path()) + " --all --to-dir " + sh(out) + " --original-dirs --create-dirs");
    EXPECT_EQ(r.status, 3) << r.out;
    const std::string expected = out + "/SUB/xERO.BIN: OK\n" + out + "/xIRST.BIN: OK\n" + out +
                                 "/xECOND.BIN: Error (disk full)\n" +
                                 "\\?HIRD.BIN: not attempted\n\\?OURTH.BIN: not attempted\n" +
                                 "Recovery ended: the target disk is full; 3 of 5 files were not recovered.\n";
    EXPECT_EQ(r.out, expected);
    const std::map<std::string, std::vector<uint8_t>> whole = {{"SUB/xERO.BIN", src.bytes["SUB/ZERO.BIN"]},
                                                               {"xIRST.BIN", src.bytes["FIRST.BIN"]}};
    EXPECT_EQ(filesBelow(out), whole);
}

// The same on HPFS, whose engine copies in transfers of its own.
TEST(BatchTargetFaults, AFullTargetEndsAnHpfsBatch) {
    vt::TempDir tmp;
    const std::vector<uint8_t> first = vt::pattern(5000, 1), second = vt::pattern(9000, 2), third = vt::pattern(100, 3);
    {
        vt::HpfsImage hpfs(tmp.file("hpfs.img"));
        hpfs.erase(hpfs.addFile(hpfs.root(), "FIRST.BIN", first));
        hpfs.erase(hpfs.addFile(hpfs.root(), "SECOND.BIN", second));
        hpfs.erase(hpfs.addFile(hpfs.root(), "THIRD.BIN", third));
    }
    const std::string out = tmp.file("full");
    Mount m(out, "mount -t tmpfs -o size=12k tmpfs");
    if (!m.mounted()) GTEST_SKIP() << "needs root to mount a tmpfs";

    const vt::CommandResult r = vt::vandrel("recover " + sh(tmp.file("hpfs.img")) + " --all --to-dir " + sh(out));
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_EQ(r.out, out + "/FIRST.BIN: OK\n" + out + "/SECOND.BIN: Error (disk full)\n\\THIRD.BIN: not attempted\n" +
                         "Recovery ended: the target disk is full; 2 of 3 files were not recovered.\n");
    const std::map<std::string, std::vector<uint8_t>> whole = {{"FIRST.BIN", first}};
    EXPECT_EQ(filesBelow(out), whole);
}

// Partial stays for a source that ran short: an erased entry that claims more than the free
// clusters after its start hold. That file is kept, with what the source gave.
TEST(BatchTargetFaults, PartialIsASourceThatRanShort) {
    vt::TempDir tmp;
    vt::FatImage img(tmp.file("short.img"), 1440, "-F 12");
    img.put("/SHORT.TXT", vt::pattern(1000, 7));
    img.put("/FILL.BIN", std::vector<uint8_t>(1400 * 1024, 'f'));  // no free cluster after SHORT.TXT
    img.del("/SHORT.TXT");
    // The erased entry now claims 100,000 bytes.
    std::vector<uint8_t> image = vt::readFile(img.path());
    const std::string entry = "HORT   TXT";
    auto at = std::search(image.begin(), image.end(), entry.begin(), entry.end());
    ASSERT_NE(at, image.end());
    ASSERT_EQ(at[-1], 0xE5);
    const uint32_t claimed = 100000;
    for (int i = 0; i < 4; ++i) at[-1 + 28 + i] = (uint8_t)(claimed >> (8 * i));
    vt::writeFile(img.path(), image);

    const std::string out = tmp.file("out");
    std::filesystem::create_directory(out);
    const vt::CommandResult r = vt::vandrel("recover " + sh(img.path()) + " --all --to-dir " + sh(out));
    EXPECT_NE(r.out.find(out + "/xHORT.TXT: Partial (source ran short)\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 1) << r.out;  // no file came back whole
    const std::vector<uint8_t> kept = vt::readFile(out + "/xHORT.TXT");
    ASSERT_GE(kept.size(), 1000u);
    EXPECT_LT(kept.size(), claimed);
    EXPECT_EQ(std::vector<uint8_t>(kept.begin(), kept.begin() + 1000), vt::pattern(1000, 7));
}

// With the original directories but without creating them, a file whose directory is missing
// goes into the target directory; its row says so, and the batch is not a plain success.
TEST(BatchTargetFaults, AMissingOriginalDirectoryIsSaid) {
    vt::TempDir tmp;
    Source src(tmp, {{"TOP.TXT", 10}, {"SUB/INNER.TXT", 20}});
    for (bool present : {true, false}) {
        const std::string out = tmp.file(present ? "with" : "without");
        std::filesystem::create_directories(present ? out + "/SUB" : out);
        const vt::CommandResult r = vt::vandrel("recover " + sh(src.img.path()) + " --all --to-dir " + sh(out) + " --original-dirs");
        EXPECT_NE(r.out.find(out + "/xOP.TXT: OK\n"), std::string::npos) << r.out;
        if (present) {
            EXPECT_NE(r.out.find(out + "/SUB/xNNER.TXT: OK\n"), std::string::npos) << r.out;
            EXPECT_EQ(r.status, 0) << r.out;
        } else {
            EXPECT_NE(r.out.find(out + "/xNNER.TXT: OK (directory missing, recovered into " + out + ")\n"), std::string::npos)
                << r.out;
            EXPECT_EQ(r.status, 3) << r.out;
        }
        EXPECT_EQ(vt::readFile(out + (present ? "/SUB" : "") + "/xNNER.TXT"), src.bytes["SUB/INNER.TXT"]);
    }
}

// Ctrl-C while a batch copies its files: the file being written is either finished (OK, whole
// on disk) or removed (its row says so), the stop's count is exactly the files on disk, and the
// stop is the last line, with no "complete" before it.
TEST(BatchTargetFaults, CtrlCInAFileFinishesOrRemovesIt) {
    vt::TempDir tmp;
    // Files long enough that the stop lands in one of them.
    std::vector<std::pair<std::string, size_t>> files;
    for (int i = 1; i <= 6; ++i) files.emplace_back("BIG" + std::to_string(i) + ".BIN", 40u << 20);
    Source src(tmp, files, 300 * 1024, "-F 32");
    const std::string out = tmp.file("out");
    std::filesystem::create_directory(out);

    bt::VandrelChild batch({"recover", src.img.path(), "--all", "--to-dir", out});
    // Stopped while the second file is copied, after the first one's line.
    batch.readLine();
    batch.interrupt();
    const int status = batch.finish();
    const std::string& printed = batch.printed;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3) << printed;

    const auto onDisk = filesBelow(out);
    size_t cOK = 0;
    for (const auto& [name, bytes] : src.bytes) {
        const std::string target = Source::target(name);
        const bool fOK = printed.find(out + "/" + target + ": OK\n") != std::string::npos;
        const bool fRemoved =
            printed.find(out + "/" + target + ": Error (stopped, the part written was removed)\n") != std::string::npos;
        EXPECT_FALSE(fOK && fRemoved) << target;
        if (fOK) {
            ++cOK;
            ASSERT_TRUE(onDisk.count(target)) << target << "\n" << printed;
            EXPECT_EQ(onDisk.at(target), bytes) << target;
        } else {
            EXPECT_FALSE(onDisk.count(target)) << target << " is on disk but not called OK\n" << printed;
        }
    }
    EXPECT_EQ(onDisk.size(), cOK) << printed;
    EXPECT_EQ(printed.find("Recovery complete"), std::string::npos) << printed;
    const std::string stop = "Stopped: " + std::to_string(cOK) + " of 6 files recovered; the rest were not recovered.\n";
    ASSERT_GE(printed.size(), stop.size());
    EXPECT_EQ(printed.substr(printed.size() - stop.size()), stop) << printed;
}


// The names in a directory, so that a test sees that no temporary file stayed behind.
std::vector<std::string> namesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Replacing files on a disk that fills up: the file that fits replaces its old one (with the
// old one's permissions), the one that does not leaves its old file byte for byte, and the rows
// after it keep theirs. No temporary file stays behind.
TEST(BatchTargetFaults, ReplacingOnAFullDiskKeepsTheOldFiles) {
    vt::TempDir tmp;
    Source src(tmp, {{"FIRST.BIN", 3000}, {"SECOND.BIN", 9000}, {"THIRD.BIN", 100}});
    // Four pages: the three old files and FIRST's new one, never SECOND's three pages.
    const std::string out = tmp.file("full");
    Mount m(out, "mount -t tmpfs -o size=16k tmpfs");
    if (!m.mounted()) GTEST_SKIP() << "needs root to mount a tmpfs";
    const std::map<std::string, std::vector<uint8_t>> old = {
        {"xIRST.BIN", vt::pattern(500, 11)}, {"xECOND.BIN", vt::pattern(1000, 12)}, {"xHIRD.BIN", vt::pattern(10, 13)}};
    for (const auto& [name, bytes] : old) vt::writeFile(out + "/" + name, bytes);
    ASSERT_EQ(chmod((out + "/xIRST.BIN").c_str(), 0640), 0);

    const vt::CommandResult r = vt::vandrel("recover " + sh(src.img.path()) + " --all --to-dir " + sh(out) + " --replace");
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_EQ(r.out, out + "/xIRST.BIN: OK\n" + out + "/xECOND.BIN: Error (disk full)\n" + "\\?HIRD.BIN: not attempted\n" +
                         "Recovery ended: the target disk is full; 2 of 3 files were not recovered.\n");
    std::map<std::string, std::vector<uint8_t>> expected = old;
    expected["xIRST.BIN"] = src.bytes["FIRST.BIN"];
    EXPECT_EQ(filesBelow(out), expected);
    EXPECT_EQ(namesIn(out), (std::vector<std::string>{"xECOND.BIN", "xHIRD.BIN", "xIRST.BIN"}));
    struct stat st;
    ASSERT_EQ(stat((out + "/xIRST.BIN").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// Ctrl-C while a batch replaces a file: the old file stays byte for byte, the part written
// goes with the temporary it was written to, and the files not reached keep theirs. The stop
// is sent as soon as the target directory changes, that is while the first file is copied.
TEST(BatchTargetFaults, AStoppedReplacementKeepsTheOldFile) {
    vt::TempDir tmp;
    Source src(tmp, {{"BIG1.BIN", 40u << 20}, {"BIG2.BIN", 40u << 20}}, 100 * 1024, "-F 32");
    const std::string out = tmp.file("small");
    Mount m(out, "mount -t tmpfs -o size=48m tmpfs");
    if (!m.mounted()) GTEST_SKIP() << "needs root to mount a tmpfs";
    const std::map<std::string, std::vector<uint8_t>> old = {{"xIG1.BIN", vt::pattern(700, 21)},
                                                             {"xIG2.BIN", vt::pattern(900, 22)}};
    for (const auto& [name, bytes] : old) vt::writeFile(out + "/" + name, bytes);
    const auto oldNames = namesIn(out);

    bt::VandrelChild batch({"recover", src.img.path(), "--all", "--to-dir", out, "--replace"});
    // A name beside the old ones, or an old file cut or grown: the copy has begun.
    auto changed = [&] {
        if (namesIn(out) != oldNames) return true;
        for (const auto& [name, bytes] : old) {
            struct stat st;
            if (stat((out + "/" + name).c_str(), &st) != 0 || (size_t)st.st_size != bytes.size()) return true;
        }
        return false;
    };
    while (!changed() && !batch.ended()) {}
    batch.interrupt();
    const int status = batch.finish();
    const std::string& printed = batch.printed;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3) << printed;
    EXPECT_NE(printed.find(out + "/xIG1.BIN: Error (stopped, the part written was removed)\n"), std::string::npos)
        << printed;
    EXPECT_EQ(filesBelow(out), old) << printed;
    EXPECT_EQ(namesIn(out), oldNames);
}

}  // namespace
