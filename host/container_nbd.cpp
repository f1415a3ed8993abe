// The container reader over qemu-nbd (Debian's qemu-utils) and libnbd: for VDI, which no
// library of the system reads, and for what the other libraries refuse. qemu-nbd serves the
// file read-only on a Unix socket in a private folder; once connected, the socket's name is
// removed. It ends when the disk is closed, and by itself when this process ends: it serves one
// client and stops when that one goes, and the parent's death also stops it.
#include <fcntl.h>
#include <libnbd.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "host/container_readers.h"
#include "host/lazy_library.h"

namespace devices {

// The program's path, found in PATH (and in the system folders, for a PATH without them).
std::string program(const char* name) {
    const char* env = getenv("PATH");
    std::string path = std::string(env ? env : "") + ":/usr/bin:/bin:/usr/sbin:/sbin";
    for (size_t start = 0; start <= path.size();) {
        size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        const std::string candidate = path.substr(start, end - start) + "/" + name;
        if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return "";
}

// Starts a program in a process group of its own, so that the terminal's Ctrl-C for this
// program does not reach it, and killed when this thread ends. Its output goes to the file
// descriptor out (and /dev/null where that is -1). Only calls that are safe after fork run
// before the exec.
pid_t start(const std::string& exe, const std::vector<std::string>& args, int out, bool fOutOnly) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0) return pid;
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(out >= 0 ? out : null, 1);
    dup2(out >= 0 && !fOutOnly ? out : null, 2);
    execv(exe.c_str(), argv.data());
    _exit(127);
}

namespace {

// libnbd, loaded when a container first goes to qemu-nbd.
#define NBD_FUNCTIONS(X) X(nbd_, aio_command_completed) X(nbd_, aio_pread) X(nbd_, close) X(nbd_, connect_unix) \
    X(nbd_, create) X(nbd_, get_size) X(nbd_, poll) X(nbd_, shutdown)
VANDREL_LAZY_TABLE(nbd, loadNbd, NBD_FUNCTIONS, "libnbd.so.0", "libnbd0", "reading it through qemu-nbd")

// Waits for a child up to the deadline, then ends it.
void reap(pid_t pid, std::chrono::milliseconds grace) {
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (waitpid(pid, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::string readAll(int fd) {
    std::string text;
    char buf[4096];
    lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, (size_t)n);
    return text;
}

// The last line a program wrote, for an error message.
std::string lastLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const size_t nl = text.rfind('\n');
    return nl == std::string::npos ? text : text.substr(nl + 1);
}

// A file of a private folder made for one use; the folder goes with the object.
class PrivateFolder {
public:
    PrivateFolder() {
        const char* tmp = getenv("TMPDIR");
        std::string base = tmp && *tmp && strlen(tmp) < 60 ? tmp : "/tmp";
        std::string templ = base + "/vandrel-nbd-XXXXXX";
        if (mkdtemp(templ.data())) path_ = templ;
    }
    ~PrivateFolder() {
        if (path_.empty()) return;
        unlink(file("socket").c_str());
        unlink(file("log").c_str());
        rmdir(path_.c_str());
    }
    bool ok() const { return !path_.empty(); }
    std::string file(const char* name) const { return path_ + "/" + name; }
private:
    std::string path_;
};

// The qemu-nbd process, reaped once its last connection has closed (it ends by itself then).
struct NbdServer {
    pid_t pid = -1;
    ~NbdServer() {
        if (pid > 0) reap(pid, std::chrono::milliseconds(2000));
    }
    void end() {
        if (pid > 0) kill(pid, SIGKILL);
    }
};

// One connection to the server. Announced reads (a FAT scan names the subdirectories it is
// about to enter) are sent at once and answered while the scan works: qemu-nbd serves the
// requests of a connection side by side, so the scan waits for one answer where it would wait
// for each.
class NbdDisk final : public VirtualDisk {
public:
    NbdDisk(nbd_handle* nbd, std::shared_ptr<NbdServer> server, uint64_t size)
        : nbd_(nbd), server_(std::move(server)), size_(size) {}
    ~NbdDisk() override {
        nbd.shutdown(nbd_, 0);
        nbd.close(nbd_);
    }
    uint64_t size() const override { return size_; }

    ssize_t read(void* pBuffer, size_t cb, uint64_t pos) override {
        if (pos >= size_) return 0;
        cb = (size_t)std::min<uint64_t>(cb, size_ - pos);
        std::lock_guard<std::mutex> lock(mutex_);
        if (takeAnnounced(pBuffer, cb, pos)) return (ssize_t)cb;
        const size_t kMaxRequest = 16 * 1024 * 1024;  // below the largest request servers take
        for (size_t done = 0; done < cb;) {
            const size_t n = std::min(cb - done, kMaxRequest);
            const int64_t cookie = nbd.aio_pread(nbd_, static_cast<char*>(pBuffer) + done, n, pos + done, NBD_NULL_COMPLETION, 0);
            if (cookie < 0 || !answer(cookie)) {
                errno = EIO;
                return -1;
            }
            done += n;
        }
        return (ssize_t)cb;
    }

    void prefetch(uint64_t pos, size_t cb) override {
        if (pos >= size_ || cb == 0 || cb > kMaxAnnounced) return;
        cb = (size_t)std::min<uint64_t>(cb, size_ - pos);
        std::lock_guard<std::mutex> lock(mutex_);
        if (announced_.count(pos)) return;
        if (announced_.size() >= kMaxPending) {
            // The oldest announcement that the scan passed by makes room, once answered.
            auto oldest = std::min_element(announced_.begin(), announced_.end(),
                                           [](const auto& a, const auto& b) { return a.second.cookie < b.second.cookie; });
            finish(oldest->second);
            announced_.erase(oldest);
        }
        Pending& p = announced_[pos];
        p.data.resize(cb);
        p.cookie = nbd.aio_pread(nbd_, p.data.data(), cb, pos, NBD_NULL_COMPLETION, 0);
        if (p.cookie < 0) announced_.erase(pos);
    }

private:
    static constexpr size_t kMaxAnnounced = 64 * 1024, kMaxPending = 64;
    struct Pending {
        std::vector<char> data;
        int64_t cookie = -1;
        bool answered = false, failed = false;
    };

    // Waits for the answer to a request. A server that has not answered within a minute is
    // ended (a hostile image can set qemu spinning): the request fails then, and every later one
    // of every connection.
    bool answer(int64_t cookie) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            const int r = nbd.aio_command_completed(nbd_, (uint64_t)cookie);
            if (r != 0) return r > 0;
            int ms = -1;
            if (!ended_) {
                ms = (int)std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
                if (ms <= 0) {
                    server_->end();
                    ended_ = true;
                    ms = -1;  // the closed connection fails the request
                }
            }
            if (nbd.poll(nbd_, ms) < 0) return false;
        }
    }

    // Waits for the answer to an announced read. False when it failed.
    bool finish(Pending& p) {
        if (!p.answered) {
            p.failed = !answer(p.cookie);
            p.answered = true;
        }
        return !p.failed;
    }

    // The bytes of an announced read that holds all of [pos, pos + cb), which is then done with.
    bool takeAnnounced(void* pBuffer, size_t cb, uint64_t pos) {
        auto it = announced_.upper_bound(pos);
        if (it == announced_.begin()) return false;
        --it;
        Pending& p = it->second;
        if (pos + cb > it->first + p.data.size()) return false;
        const bool ok = finish(p);
        if (ok) memcpy(pBuffer, p.data.data() + (pos - it->first), cb);
        announced_.erase(it);
        return ok;
    }

    nbd_handle* nbd_;
    std::shared_ptr<NbdServer> server_;
    uint64_t size_;
    std::mutex mutex_;
    std::map<uint64_t, Pending> announced_;  // by first byte
    bool ended_ = false;
};

ReaderResult failure(const std::string& error) {
    ReaderResult r;
    r.error = error;
    return r;
}

// A JSON string that begins at text[at] (after its opening quote), unescaped as far as file
// names need.
std::string jsonString(const std::string& text, size_t at) {
    std::string out;
    for (; at < text.size() && text[at] != '"'; ++at) {
        if (text[at] != '\\' || at + 1 >= text.size()) {
            out += text[at];
            continue;
        }
        const char c = text[++at];
        if (c == 'u' && at + 4 < text.size()) {
            const unsigned code = (unsigned)strtoul(text.substr(at + 1, 4).c_str(), nullptr, 16);
            at += 4;
            if (code < 0x80) out += (char)code;
            else if (code < 0x800) out += (char)(0xC0 | code >> 6), out += (char)(0x80 | (code & 0x3F));
            else out += (char)(0xE0 | code >> 12), out += (char)(0x80 | (code >> 6 & 0x3F)), out += (char)(0x80 | (code & 0x3F));
        } else {
            out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
        }
    }
    return out;
}

// Every file the container reads, as qemu-img finds them: the chain of backing files and the
// extents. The container alone where qemu-img cannot tell.
std::vector<std::string> qemuFiles(const std::string& path, const char* qemuFormat) {
    std::vector<std::string> files{realFile(path)};
    const std::string exe = program("qemu-img");
    PrivateFolder folder;
    const std::string log = folder.file("log");
    const int out = folder.ok() ? open(log.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600) : -1;
    if (exe.empty() || out < 0) {
        if (out >= 0) close(out);
        return files;
    }
    unlink(log.c_str());
    const pid_t pid = start(exe, {"info", "-U", "--backing-chain", "--output=json", "-f", qemuFormat, realFile(path)}, out);
    int status = 0;
    if (pid > 0) waitpid(pid, &status, 0);
    const std::string json = readAll(out);
    close(out);
    if (pid <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return files;
    const std::string key = "\"filename\": \"";
    for (size_t at = json.find(key); at != std::string::npos; at = json.find(key, at + 1)) {
        const std::string name = jsonString(json, at + key.size());
        if (!name.empty() && name[0] == '/' && std::find(files.begin(), files.end(), realFile(name)) == files.end())
            files.push_back(realFile(name));
    }
    return files;
}

// Starts qemu-nbd over the file and makes its connections: the first, and one for each helper
// that reads ahead. *pWhy: why none could be made, with the last line qemu-nbd wrote.
std::vector<std::shared_ptr<NbdDisk>> serve(const std::string& exe, const std::string& path, const char* qemuFormat,
                                            std::string* pWhy) {
    std::vector<std::shared_ptr<NbdDisk>> disks;
    PrivateFolder folder;
    if (!folder.ok()) {
        *pWhy = std::string("cannot make a private folder: ") + strerror(errno);
        return disks;
    }
    const std::string socket = folder.file("socket"), log = folder.file("log");
    const int out = open(log.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) {
        *pWhy = std::string("cannot make its log: ") + strerror(errno);
        return disks;
    }
    unlink(log.c_str());
    auto server = std::make_shared<NbdServer>();
    const std::string clients = "--shared=" + std::to_string(1 + kReadAheadHelpers);
    server->pid = start(exe, {"--read-only", "--format", qemuFormat, "--socket", socket, clients, "--", realFile(path)}, out);
    if (server->pid < 0) {
        *pWhy = std::string("cannot start it: ") + strerror(errno);
        close(out);
        return disks;
    }
    // The socket is there once qemu-nbd has opened the file; until then it may also give up.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((int)disks.size() < 1 + kReadAheadHelpers) {
        nbd_handle* h = nbd.create();
        int64_t size = -1;
        if (h && nbd.connect_unix(h, socket.c_str()) == 0 && (size = nbd.get_size(h)) >= 0) {
            disks.push_back(std::make_shared<NbdDisk>(h, server, (uint64_t)size));
            continue;
        }
        if (h) nbd.close(h);
        if (!disks.empty()) break;  // the helpers read through the connections made
        int status = 0;
        if (waitpid(server->pid, &status, WNOHANG) == server->pid) {
            server->pid = -1;
            *pWhy = lastLine(readAll(out));
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            *pWhy = "it did not answer";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    close(out);
    unlink(socket.c_str());
    return disks;
}

}  // namespace

ReaderResult openNbd(const std::string& path, const char* qemuFormat) {
    const std::string exe = program("qemu-nbd");
    if (exe.empty()) return failure(path + ": reading it needs qemu-nbd, which is not installed (Debian: qemu-utils)");
    if (std::string why; !loadNbd(&why)) return failure(path + ": " + why);
    // qemu's io_uring would answer small reads sooner, but in qemu 7.2 a read that meets the
    // end of a truncated file never completes there: the thread pool it is.
    std::string why;
    std::vector<std::shared_ptr<NbdDisk>> disks = serve(exe, path, qemuFormat, &why);
    if (disks.empty()) return failure(path + ": cannot be read through qemu-nbd" + (why.empty() ? "" : " (" + why + ")"));
    ReaderResult r;
    r.disk = disks[0];
    r.slow = true;
    // The other connections go to the helpers, one each.
    auto spare = std::make_shared<std::pair<std::mutex, std::vector<std::shared_ptr<NbdDisk>>>>();
    spare->second.assign(disks.begin() + 1, disks.end());
    r.another = [spare]() -> std::shared_ptr<VirtualDisk> {
        std::lock_guard<std::mutex> lock(spare->first);
        if (spare->second.empty()) return nullptr;
        std::shared_ptr<VirtualDisk> d = spare->second.back();
        spare->second.pop_back();
        return d;
    };
    // qemu reads a VDI alone; other formats may have more files.
    r.files = strcmp(qemuFormat, "vdi") == 0 ? std::vector<std::string>{realFile(path)} : qemuFiles(path, qemuFormat);
    return r;
}

}  // namespace devices
