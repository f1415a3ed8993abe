// Helpers for the tests: temporary folders, shell commands, file bytes, FAT images made with
// mkfs.fat and mtools, and a ready common record with one source mapped.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include "core/vandrel.h"
#include "images/pattern.h"

namespace vt {

// A fresh directory under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
private:
    std::string path_;
};

// The vandrel command run with args and --no-devices: its exit status, and its standard output
// and standard error together.
struct CommandResult {
    int status;
    std::string out;
};
CommandResult vandrel(const std::string& args);

// Runs a shell command; returns its exit status. Output (stdout) goes to *pOutput when given.
int run(const std::string& command, std::string* pOutput = nullptr);
// Quotes a word for the shell.
std::string sh(const std::string& word);
// Put in front of a command run under strace: the leak checker of a sanitizer build refuses to
// run under ptrace and fails the program at its exit; no other build reads the variable.
inline const std::string kUntracedLeaks = "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" ";

std::vector<uint8_t> readFile(const std::string& path);
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes);
void writeFile(const std::string& path, const std::string& text);
bool fileExists(const std::string& path);

// A loop device over an image, detached at the end; path() is empty where none could be set up
// (no root, no losetup, no free device).
class LoopDevice {
public:
    explicit LoopDevice(const std::string& image);
    ~LoopDevice();
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;
    const std::string& path() const { return path_; }
private:
    std::string path_;
};

// A FAT image made with mkfs.fat and changed with mtools. Paths inside the volume are mtools
// paths such as "/DOCS/README.TXT".
class FatImage {
public:
    // mkfsOptions are passed to mkfs.fat, e.g. "-F 12"; sizeKiB is the image size.
    FatImage(const std::string& path, uint32_t sizeKiB, const std::string& mkfsOptions = "");
    const std::string& path() const { return path_; }
    void mkdir(const std::string& dir);
    void put(const std::string& target, const std::vector<uint8_t>& bytes);
    void put(const std::string& target, const std::string& text);
    void del(const std::string& target);
    void deltree(const std::string& dir);
    std::vector<uint8_t> get(const std::string& target);  // reads a live file back through mtools
private:
    void mtools(const std::string& args);
    std::string path_;
};

// A common record as start-up makes it, with the drive map holding the given sources
// (D: onward) and the drive list built. The worker does not run; call the engines directly.
class Session {
public:
    explicit Session(const std::vector<std::string>& sources);
    ~Session();
    PCMNDATA data() const { return p_; }
    PDRIVERECORD drive(char letter) const;  // null when absent
    // Selects the drive for the next request (CMNDATA.pDriveRecord).
    void useDrive(char letter);
    // The erased-file list as a vector, in list order.
    std::vector<PFILERECORD> files() const;
    // The listed file of that name and directory; throws when there is none.
    PFILERECORD find(const std::string& name, const std::string& dir = "(root)") const;
    // Runs a request on file f (null: none) as the worker runs it once woken: the stop bits
    // cleared, f the one selected file. Returns the request's result.
    VRESULT run(int32 action, PFILERECORD f = nullptr);
private:
    PCMNDATA p_ = nullptr;
};

// WORK_VIEW of f, as the worker runs it: the bytes the view buffer received; *pToRecover gets
// ulBytesToRecover as the request left it.
std::vector<uint8_t> view(Session& s, PFILERECORD f, ULONG ulBytesToRecover = 4096, ULONG* pToRecover = nullptr);
// WORK_CLEAR of f through a read-write handle, as after an ignored lock failure.
VRESULT clear(Session& s, PFILERECORD f);

// Whether a process runs whose command line (its arguments joined by blanks) holds the text: a
// FUSE server still writing out after its unmount. Processes that end meanwhile are passed over.
bool processRuns(const std::string& text);

}  // namespace vt
