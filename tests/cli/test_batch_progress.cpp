// The count a batch shows on standard error: "n of N files" redrawn on a terminal, one line a
// second with --progress elsewhere, nothing otherwise.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <thread>

#include "support/test_support.h"

namespace {

// A FAT volume with count erased files in \MANY, and an empty target directory "out".
struct ManyErased {
    explicit ManyErased(int count) : img(dir.file("many.img"), 16384) {
        EXPECT_EQ(vt::run("mkdir " + vt::sh(dir.file("MANY")) + " " + vt::sh(dir.file("out")) + " && cd " +
                          vt::sh(dir.file("MANY")) + " && for i in $(seq 1 " + std::to_string(count) +
                          "); do echo $i > F$i.TXT; done"),
                  0);
        EXPECT_EQ(vt::run("mcopy -s -i " + vt::sh(img.path()) + " " + vt::sh(dir.file("MANY")) + " ::/ && mdel -i " +
                          vt::sh(img.path()) + " '::/MANY/*.TXT'"),
                  0);
    }
    std::vector<std::string> recoverAll() const {
        return {"recover", img.path(), "--all", "--to-dir", dir.file("out"), "--no-devices"};
    }
    vt::TempDir dir;
    vt::FatImage img;
};

struct Outcome {
    int status = -1;
    std::string err;
    double seconds = 0;
};

// Runs vandrel with stdout into a pipe of one page that is read one line every 1.5 ms, so that
// the batch cannot end before the reader has come through it; standard error is a file, or a
// terminal when onTerminal is set.
Outcome runPaced(const std::vector<std::string>& args, bool onTerminal) {
    Outcome result;
    int out[2];
    if (pipe(out) != 0) return result;
    fcntl(out[1], F_SETPIPE_SZ, 4096);
    int master = -1, slave = -1;
    vt::TempDir errDir;
    const std::string errFile = errDir.file("stderr");
    if (onTerminal && openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return result;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        int err = onTerminal ? slave : open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(err, STDERR_FILENO);
        std::vector<char*> argv{const_cast<char*>("vandrel")};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(VANDREL_BINARY, argv.data());
        _exit(127);
    }
    close(out[1]);
    if (onTerminal) close(slave);
    // The terminal's output is read as it comes, so that the child never waits on it.
    std::thread terminalReader;
    if (onTerminal)
        terminalReader = std::thread([&] {
            char buffer[4096];
            ssize_t n;
            while ((n = read(master, buffer, sizeof buffer)) > 0) result.err.append(buffer, (size_t)n);
        });
    FILE* from = fdopen(out[0], "r");
    char line[4096];
    while (fgets(line, sizeof line, from)) std::this_thread::sleep_for(std::chrono::microseconds(1500));
    fclose(from);
    int status = 0;
    waitpid(pid, &status, 0);
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (onTerminal) {
        terminalReader.join();  // the read ends with EIO once the child has gone
        close(master);
    } else {
        const std::vector<uint8_t> bytes = vt::readFile(errFile);
        result.err.assign(bytes.begin(), bytes.end());
    }
    return result;
}

// The counts of the "n of N files" lines, checked to have that form and the total N.
std::vector<int> countLines(const std::string& err, int total) {
    std::vector<int> counts;
    const std::regex line("([0-9]+) of " + std::to_string(total) + " files");
    size_t at = 0;
    for (size_t end; (end = err.find('\n', at)) != std::string::npos; at = end + 1) {
        std::smatch m;
        const std::string text = err.substr(at, end - at);
        EXPECT_TRUE(std::regex_match(text, m, line)) << text;
        if (!m.empty()) counts.push_back(std::stoi(m[1]));
    }
    EXPECT_EQ(at, err.size()) << "a line without its end: " << err;
    return counts;
}

TEST(CliBatchProgress, WithProgressAPipeGetsALineASecondAndTheLastCount) {
    ManyErased vol(2000);
    std::vector<std::string> args = vol.recoverAll();
    args.push_back("--progress");
    Outcome r = runPaced(args, false);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<int> counts = countLines(r.err, 2000);
    ASSERT_FALSE(counts.empty());
    EXPECT_EQ(counts.back(), 2000);
    EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end())) << r.err;
    // The reader holds the batch back for more than two seconds: a count came while it ran,
    // and not more than one a second.
    EXPECT_GT(r.seconds, 2.0);
    EXPECT_GE(counts.size(), 2u) << r.err;
    EXPECT_LT(counts.front(), 2000) << r.err;
    EXPECT_LE(counts.size(), (size_t)r.seconds + 1) << r.err;
}

TEST(CliBatchProgress, WithoutProgressAPipeGetsNoCount) {
    ManyErased vol(3);
    Outcome r = runPaced(vol.recoverAll(), false);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

TEST(CliBatchProgress, AClearWithProgressEndsWithTheLastCount) {
    ManyErased vol(5);
    Outcome r = runPaced({"clear", vol.img.path(), "--all", "--yes", "--no-devices", "--progress"}, false);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(countLines(r.err, 5), std::vector<int>{5});
}

// On a terminal the count is redrawn in place for every file and taken away at the end.
TEST(CliBatchProgress, ATerminalShowsTheCountInPlace) {
    ManyErased vol(200);
    Outcome r = runPaced(vol.recoverAll(), true);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find('\n'), std::string::npos) << "no line of its own on the terminal";
    EXPECT_EQ(r.err.rfind("\r0 of 200 files", 0), 0u) << r.err.substr(0, 80);
    for (int n : {1, 100, 200}) EXPECT_NE(r.err.find("\r" + std::to_string(n) + " of 200 files"), std::string::npos) << n;
    const std::string erase = "\r" + std::string(std::string("200 of 200 files").size(), ' ') + "\r";
    ASSERT_GE(r.err.size(), erase.size());
    EXPECT_EQ(r.err.substr(r.err.size() - erase.size()), erase);
}

}  // namespace
