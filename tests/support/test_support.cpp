/*
 * Gives the tests their surroundings: scratch folders, shell commands, disk images built by
 * external tools, and engine requests run inside the test process. Commands go through run, with
 * file names quoted by sh; FatImage turns a failing command into an exception, whereas LoopDevice
 * just keeps an empty path. A Session owns the common record, and view and clear prepare its
 * recovery data before passing their request to Session::run.
 */
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "batch/batch.h"
#include "core/drive_list.h"
#include "core/records.h"
#include "engines/engines.h"
#include "list/cnr.h"
#include "core/messages.h"
#include "worker/worker.h"
#include "core/messages.h"
#include "worker/worker.h"
#include "host/drive_map.h"

namespace vt {

TempDir::TempDir() {
    std::string base = std::filesystem::temp_directory_path().string() + "/vandrel-test-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable buffer ending in a zero
    // byte.
    std::vector<char> buf(base.begin(), base.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempDir::~TempDir() {
    // With an error code, remove_all reports a failed removal there instead of throwing a
    // filesystem error out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

// Returns -1 when the pipe cannot be opened or the shell does not exit normally, for example when
// a signal ends it. Standard error is not captured unless the command redirects it.
int run(const std::string& command, std::string* pOutput) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    // The output is read to its end before closing, so a command that writes more than the pipe
    // holds is not left blocked.
    int status = pclose(pipe);
    if (pOutput) *pOutput = out;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string sh(const std::string& word) {
    std::string quoted = "'";
    for (char c : word) {
        // Nothing can be escaped inside single quotes, so a quote closes the word, adds an escaped
        // quote and reopens it: it's becomes 'it'\''s'.
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    return quoted + "'";
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
}

void writeFile(const std::string& path, const std::string& text) {
    writeFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

bool fileExists(const std::string& path) { return std::filesystem::exists(path); }

LoopDevice::LoopDevice(const std::string& image) {
    if (geteuid() != 0) return;
    std::string out;
    if (run("losetup -f --show " + sh(image) + " 2>/dev/null", &out) == 0 && !out.empty())
        path_ = out.substr(0, out.find('\n'));
}

LoopDevice::~LoopDevice() {
    if (!path_.empty()) run("losetup -d " + sh(path_));
}

FatImage::FatImage(const std::string& path, uint32_t sizeKiB, const std::string& mkfsOptions) : path_(path) {
    // mkfs.fat -C refuses to create a file that already exists.
    std::remove(path.c_str());
    // The options stay unquoted so that the shell splits them into separate arguments; the path is
    // quoted.
    std::string cmd = "mkfs.fat -C " + mkfsOptions + " " + sh(path) + " " + std::to_string(sizeKiB) + " >/dev/null 2>&1";
    if (run(cmd) != 0) throw std::runtime_error("mkfs.fat failed: " + cmd);
}

// args is a complete command line whose words the caller has already quoted. Its output is
// discarded, so the exception carries only the command.
void FatImage::mtools(const std::string& args) {
    // A UTF-8 locale, so that mtools takes names of any script.
    std::string cmd = "LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=0 " + args + " >/dev/null 2>&1";
    if (run(cmd) != 0) throw std::runtime_error("mtools failed: " + cmd);
}

// The :: prefix makes mtools look in the image given with -i rather than on the host.
void FatImage::mkdir(const std::string& dir) { mtools("mmd -i " + sh(path_) + " " + sh("::" + dir)); }

// mcopy copies from a host file, so the bytes pass through a temporary one. An existing target is
// overwritten without a prompt because of -o.
void FatImage::put(const std::string& target, const std::vector<uint8_t>& bytes) {
    TempDir tmp;
    std::string local = tmp.file("data");
    writeFile(local, bytes);
    mtools("mcopy -o -i " + sh(path_) + " " + sh(local) + " " + sh("::" + target));
}

void FatImage::put(const std::string& target, const std::string& text) {
    put(target, std::vector<uint8_t>(text.begin(), text.end()));
}

void FatImage::del(const std::string& target) { mtools("mdel -i " + sh(path_) + " " + sh("::" + target)); }

void FatImage::deltree(const std::string& dir) { mtools("mdeltree -i " + sh(path_) + " " + sh("::" + dir)); }

std::vector<uint8_t> FatImage::get(const std::string& target) {
    TempDir tmp;
    std::string local = tmp.file("data");
    mtools("mcopy -n -i " + sh(path_) + " " + sh("::" + target) + " " + sh(local));
    return readFile(local);
}

// The drive map comes first, then the common record, which fnBuildDriveList takes as its argument.
// Drive D is selected at the end; if the list has no such drive, the selection is null.
Session::Session(const std::vector<std::string>& sources) {
    DriveMapOptions options;
    options.sources = sources;
    std::string error;
    if (!HostBuildDriveMap(options, &error)) throw std::runtime_error("drive map: " + error);
    const char* argv[] = {"vandrel-test"};
    p_ = fnCreateCommonData(1, argv);
    if (!p_) throw std::runtime_error("cannot create the common record");
    fnBuildDriveList(p_);
    useDrive('D');
}

Session::~Session() {
    // The file list hangs from the common record, so it is freed while that record still exists.
    fnFreeFileList(p_);
    fnReleaseCommonData(p_);
}

PDRIVERECORD Session::drive(char letter) const {
    for (PDRIVERECORD d = p_->pDriveRecordAnchor; d; d = d->pNext)
        if (d->szDriveMode[0] == letter) return d;
    return nullptr;
}

void Session::useDrive(char letter) { p_->pDriveRecord = drive(letter); }

std::vector<PFILERECORD> Session::files() const {
    std::vector<PFILERECORD> v;
    for (PFILERECORD f = p_->pFileRecordAnchor; f; f = f->pNext) v.push_back(f);
    return v;
}

// Both names must match exactly, including case, and the first match in list order wins.
PFILERECORD Session::find(const std::string& name, const std::string& dir) const {
    for (PFILERECORD f : files())
        if (name == f->szFileName && dir == f->szDirName) return f;
    throw std::runtime_error("not listed: " + dir + " " + name);
}

// Every field is set anew for each request, so neither the selection nor a stop bit left from an
// earlier one carries over.
VRESULT Session::run(int32 action, PFILERECORD f) {
    p_->fWorkAction = action;
    p_->pFileRecord = f;
    p_->ulNumFilesSelected = f ? 1 : 0;
    p_->fTerminate.store(0);
    return fnRunWorkAction(p_, p_->hwndDLG);
}

std::vector<uint8_t> view(Session& s, PFILERECORD f, ULONG ulBytesToRecover, ULONG* pToRecover) {
    PRECOVER_DATA r = s.data()->pRecoverData;
    r->ulBytesToRecover = ulBytesToRecover;
    // The fill pattern keeps bytes of an earlier view from passing for fresh ones. The result is
    // cut to ulBytesRecovered, not to the size asked for.
    std::memset(r->pViewBuffer, 0xAA, VIEW_BUFFER_SIZE);
    // A failed expectation is recorded but does not stop the function, so the caller still gets a
    // vector.
    EXPECT_EQ(s.run(WORK_VIEW, f), RC_OK);
    if (pToRecover) *pToRecover = r->ulBytesToRecover;
    return std::vector<uint8_t>(r->pViewBuffer, r->pViewBuffer + r->ulBytesRecovered);
}

VRESULT clear(Session& s, PFILERECORD f) {
    s.data()->pRecoverData->fOpenDrive = 1;  // as after an ignored lock failure
    return s.run(WORK_CLEAR, f);
}

CommandResult vandrel(const std::string& args) {
    CommandResult r;
    r.status = run(std::string(VANDREL_BINARY) + " " + args + " --no-devices 2>&1", &r.out);
    return r;
}

// The calling process is scanned as well, so the text must not occur in the test's own command
// line.
bool processRuns(const std::string& text) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        // Plain reads: a stream throws when the process ends between the open and the read.
        const int fd = open((entry.path() / "cmdline").c_str(), O_RDONLY);
        // Entries of /proc that are not processes have no cmdline file and are skipped here too.
        if (fd < 0) continue;
        std::string cmdline;
        char buf[4096];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0) cmdline.append(buf, (size_t)n);
        close(fd);
        // The kernel separates arguments with zero bytes; blanks in their place let the text span
        // several arguments.
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        if (cmdline.find(text) != std::string::npos) return true;
    }
    return false;
}

}  // namespace vt
