// The prompted walk in the terminal, driven by scripted input on FAT volumes made by mkfs.fat
// and mtools (512-byte sectors, 4 per cluster).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "fat/fat_helpers.h"

namespace {

constexpr uint32_t kCluster = 2048;

struct Result {
    int status;
    std::string out;
};

Result vandrel(const std::string& script, const std::string& args) {
    Result r;
    r.status = vt::run("printf " + vt::sh(script) + " | " + std::string(VANDREL_BINARY) + " " + args + " --no-devices 2>&1",
                       &r.out);
    return r;
}

// F written into the holes between live files B and D (clusters 2, 4, 6 around 3 and 5), then
// all three erased: the ordinary rule reads B's and D's clusters into F.
class PromptedCliTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* spacer : {"/A.BIN", "/B.BIN", "/C.BIN", "/D.BIN", "/E.BIN"})
            img.put(spacer, std::string(kCluster, spacer[1]));
        img.del("/A.BIN");
        img.del("/C.BIN");
        img.del("/E.BIN");
        data = vt::pattern(2 * kCluster + 904, 8);
        std::copy_n("NEEDLE", 6, data.begin() + kCluster + 10);
        img.put("/F.BIN", data);
        EXPECT_EQ(ft::clustersOf(img.path(), "/F.BIN"), (std::vector<uint32_t>{2, 4, 6}));
        img.del("/B.BIN");
        img.del("/D.BIN");
        img.del("/F.BIN");
        before = vt::readFile(img.path());
    }
    std::string source() const { return vt::sh(img.path()); }
    std::string to(const std::string& name = "out.bin") const { return " --to " + vt::sh(tmp.file(name)); }
    std::vector<uint8_t> cluster(uint32_t k) const {
        return ft::bytesAt(img.path(), ft::layoutOf(img.path()).clusterPos(k), kCluster);
    }

    vt::TempDir tmp;
    vt::FatImage img{tmp.file("v.img"), 1440, "-s 4 -S 512"};
    std::vector<uint8_t> data, before;
    const std::string f = " 1";  // F's INDEX: its entry comes first in the root
};

TEST_F(PromptedCliTest, FragmentedFileComesBackThroughAScriptedWalk) {
    // F's walk takes B's erased cluster 3, so the scan does not call F intact, and says so.
    Result plain = vandrel("", "recover " + source() + f + to("plain.bin"));
    ASSERT_EQ(plain.status, 3) << plain.out;
    EXPECT_NE(plain.out.find("Condition: fragmented?"), std::string::npos) << plain.out;
    EXPECT_NE(vt::readFile(tmp.file("plain.bin")), data) << "the ordinary rule gets it wrong";

    Result walk = vandrel("r\nf\nx\nt\nr\nf\nr\n", "recover " + source() + f + to() + " --prompted");
    EXPECT_EQ(walk.status, 0) << walk.out;
    EXPECT_EQ(vt::readFile(tmp.file("out.bin")), data);
    EXPECT_NE(walk.out.find("Clusters Remaining: 3 of 3"), std::string::npos) << walk.out;
    EXPECT_NE(walk.out.find("Cluster number: 6\nClusters Remaining: 1 of 3\n---- 904 bytes"), std::string::npos);
    EXPECT_NE(walk.out.find("File successfully recovered"), std::string::npos);
    EXPECT_EQ(vt::readFile(img.path()), before);

    // Go hands the rest to the ordinary rule from the cluster shown.
    Result go = vandrel("r\nf\nr\nf\ng\n", "recover " + source() + f + to("go.bin") + " --prompted");
    EXPECT_EQ(go.status, 0) << go.out;
    EXPECT_EQ(vt::readFile(tmp.file("go.bin")), data);
}

TEST_F(PromptedCliTest, EndingsKeepOrDiscardTheTarget) {
    struct Case {
        const char* script;
        int status;
        size_t kept;  // bytes of the target afterwards; npos: removed
    };
    const size_t gone = std::string::npos;
    for (Case c : {Case{"r\nn\n", 3, kCluster}, Case{"r\nq\nn\nn\n", 3, kCluster}, Case{"r\nq\ny\n", 1, gone},
                   Case{"r\n", 1, gone}, Case{"n\nq\n", 1, gone}}) {
        SCOPED_TRACE(c.script);
        std::filesystem::remove(tmp.file("out.bin"));
        Result r = vandrel(c.script, "recover " + source() + f + to() + " --prompted");
        EXPECT_EQ(r.status, c.status) << r.out;
        if (c.kept == gone) EXPECT_FALSE(vt::fileExists(tmp.file("out.bin")));
        else EXPECT_EQ(vt::readFile(tmp.file("out.bin")), std::vector<uint8_t>(data.begin(), data.begin() + c.kept));
    }
}

TEST_F(PromptedCliTest, SearchHitStartsAWalkOfWholeClusters) {
    // The first Recover asks for the target; the walk goes on from the hit cluster.
    Result r = vandrel("r\n" + tmp.file("hit.bin") + "\nr\nn\n", "search " + source() + " NEEDLE --prompted");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Match found for \"NEEDLE\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Match for \"NEEDLE\" at byte 10"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2048 bytes recovered"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("4,096 bytes recovered into"), std::string::npos) << r.out;
    std::vector<uint8_t> expected = cluster(4), fifth = cluster(5);
    expected.insert(expected.end(), fifth.begin(), fifth.end());
    EXPECT_EQ(vt::readFile(tmp.file("hit.bin")), expected);

    Result go = vandrel("g\nq\n", "search " + source() + " NEEDLE --prompted" + to());
    EXPECT_NE(go.out.find("Go needs an erased file"), std::string::npos) << go.out;
    EXPECT_FALSE(vt::fileExists(tmp.file("out.bin"))) << "no target before the first Recover";
}

// A hit across the join of two free clusters shows the cluster where it starts, and where.
TEST_F(PromptedCliTest, AHitAcrossAJoinShowsWhereItStarts) {
    ft::patch(img.path(), ft::layoutOf(img.path()).clusterPos(7) - 2, {'J', 'O', 'I', 'N', 'E', 'D'});
    Result r = vandrel("n\n", "search " + source() + " JOINED --prompted");
    EXPECT_NE(r.out.find("Cluster number: 6"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Match for \"JOINED\" at byte 2046, running on into the next cluster"), std::string::npos)
        << r.out;
}

TEST_F(PromptedCliTest, ContinuedSearchMovesTheWalkAndAMissLeavesItWhereItWas) {
    // After F's first cluster, over B's to the cluster that holds the text; a second search misses
    // and the walk stays there, so the next Recover writes that cluster.
    Result r = vandrel("r\ns NEEDLE\ns NEEDLE\nr\nf\nr\n", "recover " + source() + f + to() + " --prompted");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Match for \"NEEDLE\" at byte 10"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Search text not found"), std::string::npos) << r.out;
    EXPECT_EQ(vt::readFile(tmp.file("out.bin")), data);
}

TEST_F(PromptedCliTest, ClearStampsTheClusterShownAndNothingElse) {
    // Skip to B's old cluster 3 and clear it; the volume changes only there.
    Result r = vandrel("f\nc\nq\n", "recover " + source() + f + to() + " --prompted --yes");
    EXPECT_EQ(r.status, 1) << r.out;
    std::vector<uint8_t> after = vt::readFile(img.path());
    ft::Layout l = ft::layoutOf(img.path());
    ASSERT_EQ(after.size(), before.size());
    std::fill(after.begin() + l.clusterPos(3), after.begin() + l.clusterPos(4), 0);
    std::fill(before.begin() + l.clusterPos(3), before.begin() + l.clusterPos(4), 0);
    EXPECT_TRUE(after == before) << "only cluster 3 changed";
    after = vt::readFile(img.path());
    std::vector<uint8_t> cleared = cluster(3);
    EXPECT_EQ(std::string(cleared.begin() + 2, cleared.begin() + 40), ">> Sector Cleared by File Vandrel/2 - ");
    EXPECT_NE(r.out.find(">> Sector Cleared by File Vandrel/2"), std::string::npos) << "the cluster is read again";

    Result refused = vandrel("c\nn\nq\n", "recover " + source() + f + to() + " --prompted");
    EXPECT_EQ(refused.status, 1) << refused.out;
    EXPECT_EQ(vt::readFile(img.path()), after) << "no clear without a yes";
}

// Cluster k's bytes laid beside the image's others: the image with k's bytes zeroed.
std::vector<uint8_t> without(std::vector<uint8_t> image, const ft::Layout& l, uint32_t k) {
    std::fill(image.begin() + (long)l.clusterPos(k), image.begin() + (long)l.clusterPos(k + 1), 0);
    return image;
}

// The erased \D\TAIL.TXT (clusters 32 to 34) whose first cluster the live ONE.TXT took since:
// the walk starts on a cluster in use, and only the cluster shown may ever be cleared.
TEST(PromptedCliClear, OnlyTheClusterShownAndOnlyWhileItIsFree) {
    vt::TempDir tmp;
    vt::FatImage img{tmp.file("prompt.img"), 1440, "-s 4 -S 512"};
    img.mkdir("/D");
    img.put("/BIG.BIN", vt::pattern(29 * kCluster, 1));
    img.put("/D/TAIL.TXT", std::string(kCluster, 'T') + std::string(kCluster, 'U') + std::string(1000, 'V'));
    ASSERT_EQ(ft::clustersOf(img.path(), "/D/TAIL.TXT"), (std::vector<uint32_t>{32, 33, 34}));
    img.del("/D/TAIL.TXT");
    img.put("/ONE.TXT", "hi\n");
    ASSERT_EQ(ft::clustersOf(img.path(), "/ONE.TXT"), std::vector<uint32_t>{32});
    const std::vector<uint8_t> before = vt::readFile(img.path());
    const std::string walk = "recover " + vt::sh(img.path()) + " 1 --to " + vt::sh(tmp.file("o")) + " --prompted --yes";

    Result refused = vandrel("c\nq\n", walk);
    EXPECT_EQ(refused.status, 1) << refused.out;
    EXPECT_NE(refused.out.find("Cluster number: 32\n"), std::string::npos) << refused.out;
    EXPECT_NE(refused.out.find("Nothing was cleared: the cluster shown is in use."), std::string::npos) << refused.out;
    EXPECT_EQ(refused.out.find("Do you want to clear it?"), std::string::npos) << "refused before the question";
    EXPECT_TRUE(vt::readFile(img.path()) == before) << "nothing of the volume changed";

    Result cleared = vandrel("f\nc\nq\n", walk);
    EXPECT_EQ(cleared.status, 1) << cleared.out;
    EXPECT_NE(cleared.out.find("Cluster number: 33\n"), std::string::npos) << cleared.out;
    const std::vector<uint8_t> after = vt::readFile(img.path());
    const ft::Layout l = ft::layoutOf(img.path());
    ASSERT_EQ(after.size(), before.size());
    EXPECT_TRUE(without(after, l, 33) == without(before, l, 33)) << "only cluster 33 changed";
    const std::vector<uint8_t> stamp = ft::bytesAt(img.path(), l.clusterPos(33), kCluster);
    EXPECT_EQ(std::string(stamp.begin() + 2, stamp.begin() + 40), ">> Sector Cleared by File Vandrel/2 - ");
    EXPECT_EQ(ft::bytesAt(img.path(), l.clusterPos(32), 3), (std::vector<uint8_t>{'h', 'i', '\n'}));
}

// A file in clusters 2 to 5: going back after a Recover finds the written cluster taken, so
// neither the next Recovers nor Go write it again, and the target is the file.
TEST(PromptedCliWalk, AClusterWrittenIsNeverWrittenAgain) {
    vt::TempDir tmp;
    vt::FatImage img{tmp.file("fr.img"), 1440, "-s 4 -S 512"};
    img.put("/F.BIN", vt::pattern(3 * kCluster + 500, 3));
    const std::vector<uint8_t> data = img.get("/F.BIN");
    ASSERT_EQ(ft::clustersOf(img.path(), "/F.BIN"), (std::vector<uint32_t>{2, 3, 4, 5}));
    img.del("/F.BIN");
    for (const char* script : {"r\nb\nr\nr\nr\nr\n", "r\nb\nf\nb\ng\n"}) {
        SCOPED_TRACE(script);
        std::filesystem::remove(tmp.file("o"));
        Result r = vandrel(script, "recover " + vt::sh(img.path()) + " 1 --to " + vt::sh(tmp.file("o")) + " --prompted");
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("No more free clusters available in backward direction."), std::string::npos) << r.out;
        EXPECT_TRUE(vt::readFile(tmp.file("o")) == data);
    }
}

// The walk of F as a child: its commands through the pipe in, its standard output to out (a
// file or a pipe), its standard error to the file err. It starts with the signals' defaults,
// whatever this process inherited (nohup).
pid_t spawnWalk(const std::string& image, const std::string& target, const std::vector<const char*>& more, int in,
                int out, const std::string& err) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string binary = VANDREL_BINARY;
    std::vector<char*> argv;
    for (const char* a : {binary.c_str(), "recover", image.c_str(), "1", "--to", target.c_str(), "--prompted",
                          "--no-devices"})
        argv.push_back(const_cast<char*>(a));
    for (const char* a : more) argv.push_back(const_cast<char*>(a));
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGHUP, SIGTERM, SIGINT, SIGPIPE}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    if (posix_spawn(&pid, binary.c_str(), &actions, &attributes, argv.data(), environ) != 0) pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return pid;
}

// The child's wait status once it ended; a child that does not end within ten seconds is
// killed, and the status says so.
int endOf(pid_t pid) {
    int status = 0;
    for (int i = 0; i < 1000; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid) return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    ADD_FAILURE() << "the walk did not end";
    return status;
}

std::string textOf(const std::string& file) {
    const std::vector<uint8_t> o = vt::readFile(file);
    return std::string(o.begin(), o.end());
}

// The walk as a child on a pipe, ended by a signal while it waits for a command or an answer
// (Ctrl-C where standard input is no terminal among them): it ends as a stopped recovery does,
// the target goes, and the volume stays as it was.
TEST_F(PromptedCliTest, HangUpTerminationOrInterruptRemovesTheTarget) {
    struct Case {
        const char* script;
        const char* waitsAfter;  // the output's end once the walk waits
        int signal;
        const char* told;
    };
    for (Case c : {Case{"", "----\n", SIGHUP, "hang-up"}, Case{"r\n", "----\n", SIGHUP, "hang-up"},
                   Case{"r\nq\n", "[y/n] ", SIGTERM, "terminated"}, Case{"", "----\n", SIGTERM, "terminated"},
                   Case{"r\n", "----\n", SIGINT, "interrupted"}}) {
        SCOPED_TRACE(std::string(c.script) + " " + c.told);
        const std::string target = tmp.file("out.bin"), out = tmp.file("walk.out"), err = tmp.file("walk.err");
        std::filesystem::remove(target);
        int in[2];
        ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
        const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const pid_t pid = spawnWalk(img.path(), target, {}, in[0], outFd, err);
        close(in[0]);
        close(outFd);
        ASSERT_NE(pid, 0);
        ASSERT_EQ(write(in[1], c.script, strlen(c.script)), (ssize_t)strlen(c.script));

        auto waiting = [&] {
            const std::string text = textOf(out), end = c.waitsAfter;
            return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0 &&
                   (c.script[0] == 0 || text.find("Clusters Remaining: 2 of 3") != std::string::npos);
        };
        for (int i = 0; i < 2000 && !waiting(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(waiting()) << "the walk did not come to wait";
        EXPECT_TRUE(vt::fileExists(target));
        kill(pid, c.signal);
        const int status = endOf(pid);
        close(in[1]);
        EXPECT_TRUE(WIFEXITED(status)) << "the walk ends itself";
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1);
        EXPECT_FALSE(vt::fileExists(target));
        EXPECT_TRUE(vt::readFile(img.path()) == before) << "the volume is unchanged";
        EXPECT_EQ(textOf(err), "vandrel: " + std::string(c.told) + ": " + target + ": recovery stopped: nothing was kept\n");
    }
}

// The reader of the walk's output goes away (a pipe into head) while a file of the target's
// name is to be replaced: the next output ends the walk as a stop, and the old file stays.
TEST_F(PromptedCliTest, ABrokenPipeOnTheOutputStopsTheWalkAndReplacesNothing) {
    const std::string target = tmp.file("old.bin"), err = tmp.file("walk.err");
    vt::writeFile(target, std::string("the old file\n"));
    int in[2], out[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    const pid_t pid = spawnWalk(img.path(), target, {"--replace"}, in[0], out[1], err);
    close(in[0]);
    close(out[1]);
    ASSERT_NE(pid, 0);
    ASSERT_EQ(write(in[1], "r\n", 2), 2);
    // Read until the walk shows the next cluster and waits.
    std::string text;
    for (char buffer[4096]; text.find("Clusters Remaining: 2 of 3") == std::string::npos ||
                            text.compare(text.size() - 5, 5, "----\n") != 0;) {
        pollfd fd{out[0], POLLIN, 0};
        if (poll(&fd, 1, 10000) != 1) break;
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, (size_t)n);
    }
    EXPECT_NE(text.find("Clusters Remaining: 2 of 3"), std::string::npos) << text;
    close(out[0]);
    ASSERT_EQ(write(in[1], "r\n", 2), 2);
    const int status = endOf(pid);
    close(in[1]);
    EXPECT_TRUE(WIFEXITED(status)) << "the walk ends itself";
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1);
    EXPECT_EQ(textOf(target), "the old file\n");
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(tmp.path())) names.insert(e.path().filename());
    EXPECT_EQ(names, (std::set<std::string>{"old.bin", "v.img", "walk.err"})) << "nothing left beside it";
    EXPECT_TRUE(vt::readFile(img.path()) == before) << "the volume is unchanged";
    EXPECT_EQ(textOf(err), "vandrel: broken pipe: " + target +
                               ": recovery stopped: nothing was kept, the file that was there is kept\n");
}

// A termination while Go copies the rest of a large file stops the worker: the copy is either
// finished before the signal (whole, exit 0) or stopped and its target removed (exit 1), never
// left behind as the end of a stopped walk.
TEST(PromptedCliGo, ATerminationDuringGoStopsTheCopy) {
    vt::TempDir tmp;
    vt::FatImage img{tmp.file("big.img"), 100 * 1024, "-F 32"};
    const std::vector<uint8_t> data = vt::pattern(40u << 20, 5);
    img.put("/BIG.BIN", data);
    img.del("/BIG.BIN");
    const std::string target = tmp.file("big.bin"), err = tmp.file("walk.err");
    int in[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    const int outFd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t pid = spawnWalk(img.path(), target, {}, in[0], outFd, err);
    close(in[0]);
    close(outFd);
    ASSERT_NE(pid, 0);
    ASSERT_EQ(write(in[1], "g\n", 2), 2);
    // The copy has begun once the target holds more than the cluster shown.
    struct stat st;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((stat(target.c_str(), &st) != 0 || st.st_size <= 4096) && std::chrono::steady_clock::now() < limit) {}
    kill(pid, SIGTERM);
    const int status = endOf(pid);
    close(in[1]);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 0) {
        EXPECT_TRUE(vt::readFile(target) == data) << "finished before the signal";
    } else {
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_FALSE(vt::fileExists(target)) << textOf(err);
        EXPECT_EQ(textOf(err), "vandrel: terminated: " + target + ": recovery stopped: nothing was kept\n");
    }
}

}  // namespace
