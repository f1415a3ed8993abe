// Reading a container's data where it lies in its files. A dynamic VDI, VHD, VMDK or qcow2
// keeps most of its disk as plain runs of bytes in the container file, and a scan's small reads
// scattered over the disk pay each library's latency (tens to hundreds of microseconds, where the
// page cache answers in one or two). `qemu-img map` tells where each run lies; reads that fall
// into such a run are read from the file itself, the rest (unallocated, compressed, what the map
// does not name) through the container's reader. qemu-img makes the map while the library opens the
// container, and a helper thread takes it: until it is there, every read goes through the reader.
// A map that qemu-img cannot make, or that is too large, is not used.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "host/container_readers.h"

namespace devices {
namespace {

const size_t kMaxRuns = 1u << 20;                // a map with more runs is not used (24 bytes each)
const size_t kMaxOutput = 256u * 1024 * 1024;    // nor one that prints more than this
const auto kMaxWait = std::chrono::seconds(5);  // qemu-img is ended after this long

int open_(const std::string& path) { return open(path.c_str(), O_RDONLY | O_CLOEXEC); }

struct Run {
    uint64_t start = 0, length = 0, offset = 0;
    int fd = -1;  // the file that holds it; -1: the run reads as zeros
};

// The number after "key": in a line of `qemu-img map --output=json`; false where it is not there.
bool jsonNumber(const std::string& line, const char* key, uint64_t* pValue) {
    const std::string k = std::string("\"") + key + "\": ";
    const size_t at = line.find(k);
    if (at == std::string::npos) return false;
    const char* p = line.c_str() + at + k.size();
    char* end = nullptr;
    errno = 0;
    *pValue = strtoull(p, &end, 10);
    return end != p && errno == 0;
}

// The runs of the JSON map: those that read as zeros whatever lies below them (unallocated, or
// in a chain of backing files that holds nothing there), and where top is a descriptor, those
// that lie in the top file itself (depth 0), which top then reads. False where a line does not
// read as qemu-img writes them.
bool jsonRuns(const std::string& json, int top, std::vector<Run>* pRuns) {
    for (size_t from = 0; from < json.size();) {
        size_t end = json.find('\n', from);
        if (end == std::string::npos) end = json.size();
        const std::string line = json.substr(from, end - from);
        from = end + 1;
        if (line.find("\"start\"") == std::string::npos) continue;
        Run r;
        uint64_t depth = 0;
        if (!jsonNumber(line, "start", &r.start) || !jsonNumber(line, "length", &r.length) || !jsonNumber(line, "depth", &depth))
            return false;
        const bool zero = line.find("\"zero\": true") != std::string::npos, data = line.find("\"data\": true") != std::string::npos;
        if (r.length == 0) continue;
        if (zero && !data) pRuns->push_back(r);
        else if (data && depth == 0 && top >= 0 && jsonNumber(line, "offset", &r.offset) && r.offset + r.length >= r.offset)
            r.fd = top, pRuns->push_back(r);
        if (pRuns->size() > kMaxRuns) return false;
    }
    return true;
}

// One line of `qemu-img map`'s table: "START LENGTH OFFSET FILE", the numbers in hex or decimal.
bool parseLine(const std::string& line, uint64_t* pStart, uint64_t* pLength, uint64_t* pOffset, std::string* pFile) {
    const char* p = line.c_str();
    uint64_t* numbers[] = {pStart, pLength, pOffset};
    for (uint64_t* n : numbers) {
        while (*p == ' ') ++p;
        char* end = nullptr;
        errno = 0;
        *n = strtoull(p, &end, 0);
        if (end == p || errno != 0 || *end != ' ') return false;
        p = end;
    }
    while (*p == ' ') ++p;
    *pFile = p;
    return !pFile->empty() && *pLength > 0;
}

// The runs of a map by start, and the files they lie in.
struct RunMap {
    std::vector<Run> runs;
    std::map<std::string, int> files;  // by real path
    ~RunMap() {
        for (const auto& [name, fd] : files) close(fd);
    }
    const Run* at(uint64_t pos) const {
        auto it = std::upper_bound(runs.begin(), runs.end(), pos, [](uint64_t p, const Run& r) { return p < r.start; });
        if (it == runs.begin()) return nullptr;
        --it;
        return pos < it->start + it->length ? &*it : nullptr;
    }
    const Run* after(uint64_t pos) const {
        auto it = std::upper_bound(runs.begin(), runs.end(), pos, [](uint64_t p, const Run& r) { return p < r.start; });
        return it == runs.end() ? nullptr : &*it;
    }
};

// The output of `qemu-img map` up to its end; empty where it took too long or said too much
// (the process is ended then).
std::string mapText(int out, pid_t pid) {
    std::string text;
    char buf[65536];
    const auto deadline = std::chrono::steady_clock::now() + kMaxWait;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || text.size() > kMaxOutput) {
            kill(pid, SIGKILL);
            return "";
        }
        pollfd pfd{out, POLLIN, 0};
        const int ready = poll(&pfd, 1, (int)left.count());
        if (ready < 0 && errno != EINTR) return "";
        if (ready <= 0) continue;
        const ssize_t n = ::read(out, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return "";
        if (n == 0) return text;
        text.append(buf, (size_t)n);
    }
}

// The map from qemu-img's outputs; null where they cannot be used.
std::unique_ptr<RunMap> buildMap(const std::string& json, const std::string& table, const std::vector<std::string>& files,
                                 uint64_t size) {
    auto map = std::make_unique<RunMap>();
    // A container of one file: the JSON alone tells where its runs lie.
    if (table.empty() && files.size() == 1)
        if (const int fd = open_(files[0]); fd >= 0) map->files[files[0]] = fd;
    std::vector<Run> runs, fromJson;
    if (json.empty() || !jsonRuns(json, map->files.empty() ? -1 : map->files.begin()->second, &fromJson)) return nullptr;
    size_t from = table.empty() ? std::string::npos : table.find('\n');  // past the heading
    while (from != std::string::npos && from + 1 < table.size()) {
        const size_t end = table.find('\n', from + 1);
        const std::string line = table.substr(from + 1, end == std::string::npos ? std::string::npos : end - from - 1);
        from = end;
        Run r;
        std::string file;
        if (!parseLine(line, &r.start, &r.length, &r.offset, &file) || r.offset + r.length < r.offset || runs.size() >= kMaxRuns)
            return nullptr;
        // Only the container's own files are read; any other run goes through the reader.
        const std::string real = realFile(file);
        if (std::find(files.begin(), files.end(), real) == files.end()) continue;
        if (!map->files.count(real)) {
            const int fd = open_(real);
            if (fd < 0) continue;
            map->files[real] = fd;
        }
        r.fd = map->files[real];
        runs.push_back(r);
    }
    // Both in one list by start, where no run meets another and all lie on the disk.
    const auto byStart = [](const Run& a, const Run& b) { return a.start < b.start; };
    if (!std::is_sorted(runs.begin(), runs.end(), byStart) || !std::is_sorted(fromJson.begin(), fromJson.end(), byStart)) return nullptr;
    std::merge(runs.begin(), runs.end(), fromJson.begin(), fromJson.end(), std::back_inserter(map->runs), byStart);
    for (size_t i = 0; i < map->runs.size(); ++i) {
        const Run& r = map->runs[i];
        if (r.start + r.length < r.start || r.start + r.length > size) return nullptr;
        if (i > 0 && r.start < map->runs[i - 1].start + map->runs[i - 1].length) return nullptr;
    }
    if (map->runs.empty() || map->runs.size() > kMaxRuns) return nullptr;
    return map;
}

// Reads through the container's reader until the map is there, through the map then.
class MappedDisk final : public VirtualDisk {
public:
    MappedDisk(std::shared_ptr<VirtualDisk> inner, std::unique_ptr<QemuMap> qemu, std::vector<std::string> files)
        : inner_(std::move(inner)), qemu_(std::move(qemu)) {
        mapper_ = std::thread([this, files = std::move(files)] {
            const std::string json = qemu_->take(0), table = qemu_->take(1);
            map_ = buildMap(json, table, files, inner_->size());
            ready_.store(map_.get(), std::memory_order_release);
            std::lock_guard<std::mutex> lock(mutex_);
            taken_ = true;
            takenChanged_.notify_all();
        });
    }
    ~MappedDisk() override {
        qemu_->end();
        mapper_.join();
    }

    uint64_t size() const override { return inner_->size(); }

    bool waitForMap(std::chrono::milliseconds most) {
        std::unique_lock<std::mutex> lock(mutex_);
        takenChanged_.wait_for(lock, most, [this] { return taken_; });
        return ready_.load(std::memory_order_acquire) != nullptr;
    }

    ssize_t read(void* pBuffer, size_t cb, uint64_t pos) override {
        const RunMap* map = ready_.load(std::memory_order_acquire);
        if (!map) return inner_->read(pBuffer, cb, pos);
        if (pos >= size()) return 0;
        cb = (size_t)std::min<uint64_t>(cb, size() - pos);
        char* buf = static_cast<char*>(pBuffer);
        size_t done = 0;
        // Each piece from the run that holds it, or from the reader up to the next run.
        while (done < cb) {
            const uint64_t at = pos + done;
            const Run* run = map->at(at);
            size_t n = 0;
            if (run) {
                n = (size_t)std::min<uint64_t>(cb - done, run->start + run->length - at);
                if (run->fd < 0) memset(buf + done, 0, n);
                else if (!readFile(run->fd, buf + done, n, run->offset + (at - run->start))) run = nullptr;
            }
            if (!run) {
                const Run* next = map->after(at);
                n = (size_t)std::min<uint64_t>(cb - done, next ? next->start - at : cb - done);
                const ssize_t r = inner_->read(buf + done, n, at);
                if (r < 0) return -1;
                if ((size_t)r < n) return (ssize_t)(done + (size_t)r);
            }
            done += n;
        }
        return (ssize_t)done;
    }

    void prefetch(uint64_t pos, size_t cb) override {
        const RunMap* map = ready_.load(std::memory_order_acquire);
        if (!map || !map->at(pos)) inner_->prefetch(pos, cb);
    }

private:
    // A whole piece of a file; false where the file holds less (it changed, or the map lied).
    static bool readFile(int fd, char* buf, size_t cb, uint64_t offset) {
        size_t done = 0;
        while (done < cb) {
            const ssize_t n = pread(fd, buf + done, cb - done, (off_t)(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += (size_t)n;
        }
        return true;
    }

    std::shared_ptr<VirtualDisk> inner_;
    std::unique_ptr<QemuMap> qemu_;
    std::unique_ptr<RunMap> map_;  // set by the mapper, then read only
    std::atomic<const RunMap*> ready_{nullptr};
    std::mutex mutex_;
    std::condition_variable takenChanged_;
    bool taken_ = false;  // the mapper is done, with a map or without
    std::thread mapper_;
};

}  // namespace

// qemu-img's JSON says which runs read as zeros and where the top file's runs lie in it, but
// names no files; its table names the file of each run, for a container of several files.
QemuMap::QemuMap(const std::string& path, const std::string& qemuFormat, bool fTable) {
    const std::string exe = program("qemu-img");
    if (exe.empty()) return;
    const char* outputs[] = {"--output=json", "--output=human"};
    for (int i = 0; i < (fTable ? 2 : 1); ++i) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        pid_[i] = start(exe, {"map", "-U", outputs[i], "-f", qemuFormat, "--", realFile(path)}, fds[1], true);
        close(fds[1]);
        if (pid_[i] > 0) out_[i] = fds[0];
        else close(fds[0]);
    }
}

QemuMap::~QemuMap() {
    end();
    for (int i = 0; i < 2; ++i) take(i);
}

void QemuMap::end() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (pid_t pid : pid_)
        if (pid > 0) kill(pid, SIGKILL);
}

// The output of one of the processes, once, and the process reaped: empty where it failed. It
// is killed (under the lock) only before it is reaped.
std::string QemuMap::take(int i) {
    if (out_[i] < 0) return "";
    std::string text = mapText(out_[i], pid_[i]);
    close(out_[i]);
    out_[i] = -1;
    int status = 0;
    std::lock_guard<std::mutex> lock(mutex_);
    waitpid(pid_[i], &status, 0);
    pid_[i] = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "";
}

std::shared_ptr<VirtualDisk> mappedDisk(std::shared_ptr<VirtualDisk> inner, std::unique_ptr<QemuMap> map,
                                        const std::vector<std::string>& files) {
    return std::make_shared<MappedDisk>(std::move(inner), std::move(map), files);
}

bool waitForMap(VirtualDisk& disk, std::chrono::milliseconds most) {
    auto* mapped = dynamic_cast<MappedDisk*>(&disk);
    return mapped && mapped->waitForMap(most);
}

}  // namespace devices
