// Who else uses a source: loop devices over an image (or behind a loop device), mounts of the
// image, of such a loop device or of the source device, found through sysfs, the loop driver and
// the mount table; and the processes that hold any of these open, found through /proc.
#include <dirent.h>
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host/drive_map.h"
#include "host/handles.h"

namespace devices {
namespace {

struct Mount {
    int id = 0;
    dev_t dev = 0;
    std::string point, type, source;
};

// Mount-table fields write a space, tab, newline or backslash as a three-digit octal escape.
std::string unescape(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            out += (char)strtol(field.substr(i + 1, 3).c_str(), nullptr, 8);
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

std::vector<Mount> mounts() {
    std::vector<Mount> found;
    std::ifstream in("/proc/self/mountinfo");
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string id, parent, majorMinor, root, point, word;
        fields >> id >> parent >> majorMinor >> root >> point;
        while (fields >> word && word != "-") {}  // options and optional fields
        std::string type, source;
        fields >> type >> source;
        unsigned ma = 0, mi = 0;
        if (sscanf(majorMinor.c_str(), "%u:%u", &ma, &mi) != 2) continue;
        found.push_back({atoi(id.c_str()), makedev(ma, mi), unescape(point), type, unescape(source)});
    }
    return found;
}

bool isFuse(const Mount& m) { return m.type.compare(0, 4, "fuse") == 0; }

// File systems whose files are not asked about while processes are looked through: each
// question would go to a server that may be slow or gone.
bool servedFromElsewhere(const Mount& m) {
    static const char* const remote[] = {"nfs", "nfs4", "cifs", "smb3", "9p", "ceph", "afs", "virtiofs"};
    return isFuse(m) || std::find(std::begin(remote), std::end(remote), m.type) != std::end(remote);
}

std::string sysfsOf(dev_t d) {
    char buf[PATH_MAX];
    std::string link = "/sys/dev/block/" + std::to_string(major(d)) + ":" + std::to_string(minor(d));
    return realpath(link.c_str(), buf) ? std::string(buf) : "";
}

bool isPartitionDir(const std::string& sysDir) {
    struct stat st;
    return !sysDir.empty() && stat((sysDir + "/partition").c_str(), &st) == 0;
}

struct BlockDevice {
    dev_t dev;
    std::string name;  // as under /dev
};

BlockDevice deviceOfDir(const std::string& dir) {
    std::ifstream in(dir + "/dev");
    unsigned ma = 0, mi = 0;
    char colon = 0;
    if (in >> ma >> colon >> mi) return {makedev(ma, mi), dir.substr(dir.rfind('/') + 1)};
    return {0, ""};
}

// The devices of a disk in sysfs: the disk itself and each of its partitions.
std::vector<BlockDevice> disksAndPartitions(const std::string& sysDisk) {
    std::vector<BlockDevice> devs;
    auto add = [&](const std::string& dir) {
        BlockDevice d = deviceOfDir(dir);
        if (!d.name.empty()) devs.push_back(d);
    };
    add(sysDisk);
    if (DIR* d = opendir(sysDisk.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string sub = sysDisk + "/" + e->d_name;
            if (e->d_name[0] != '.' && isPartitionDir(sub)) add(sub);
        }
        closedir(d);
    }
    return devs;
}

struct Loop {
    std::string name;               // loop3
    std::vector<BlockDevice> devs;  // the loop device and its partitions
};

struct FileId {
    dev_t dev;
    ino_t ino;
    bool operator==(const FileId&) const = default;
};

// The file behind a loop device, from the loop driver.
bool loopBacking(const std::string& device, FileId* pFile) {
    int fd = open(device.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    loop_info64 info{};
    const bool ok = ioctl(fd, LOOP_GET_STATUS64, &info) == 0;
    close(fd);
    if (ok) *pFile = {(dev_t)info.lo_device, (ino_t)info.lo_inode};
    return ok;
}

// The loop devices whose backing file is this file.
std::vector<Loop> loopsOver(const FileId& file) {
    std::vector<Loop> loops;
    DIR* d = opendir("/sys/block");
    if (!d) return loops;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        struct stat st;
        if (name.compare(0, 4, "loop") != 0 || stat(("/sys/block/" + name + "/loop").c_str(), &st) != 0) continue;
        FileId backing{};
        if (loopBacking("/dev/" + name, &backing) && backing == file)
            loops.push_back({name, disksAndPartitions("/sys/block/" + name)});
    }
    closedir(d);
    return loops;
}

bool contains(const std::vector<BlockDevice>& devs, dev_t dev) {
    return std::any_of(devs.begin(), devs.end(), [dev](const BlockDevice& d) { return d.dev == dev; });
}

// Everything that holds a source's bytes. An image: the file and the loop devices over it. A
// block device: itself, its partitions or the disk it is a partition of; where that disk is a
// loop device, also the file behind it and the other loop devices over that file. A
// container: also every other file it reads (segments, extents, parents, backing files) and
// the loop devices over them.
struct SourceFiles {
    bool ok = false;
    struct stat source {};
    std::vector<FileId> files;
    std::vector<std::string> containerNames;  // names of files[1...] for a container's other files
    std::vector<BlockDevice> own;    // a block source's own device, its partitions, its disk
    std::vector<Loop> loops;         // loop devices over the file, but the source's own
    std::string behind;              // a loop source: the device whose backing file is in files

    bool holdsFile(const FileId& f) const { return std::find(files.begin(), files.end(), f) != files.end(); }
    bool holdsBlock(dev_t dev) const {
        return contains(own, dev) ||
               std::any_of(loops.begin(), loops.end(), [dev](const Loop& l) { return contains(l.devs, dev); });
    }
};

// A container's files other than its source, added after the source's own.
void addContainerFiles(const DriveMapEntry& e, SourceFiles* pS) {
    for (const std::string& name : e.containerFiles) {
        struct stat st;
        if (stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || pS->holdsFile({st.st_dev, st.st_ino})) continue;
        pS->files.push_back({st.st_dev, st.st_ino});
        pS->containerNames.push_back(name);
        for (Loop& l : loopsOver(pS->files.back())) pS->loops.push_back(std::move(l));
    }
}

SourceFiles sourceFilesOf(const DriveMapEntry& e) {
    SourceFiles s;
    if (stat(e.path.c_str(), &s.source) != 0) return s;
    s.ok = true;
    if (!e.blockDevice) {
        s.files.push_back({s.source.st_dev, s.source.st_ino});
        s.loops = loopsOver(s.files[0]);
        return s;
    }
    const std::string sys = sysfsOf(s.source.st_rdev);
    const bool fPartition = isPartitionDir(sys);
    const std::string disk = fPartition ? sys.substr(0, sys.rfind('/')) : sys;
    if (fPartition) {
        s.own.push_back(deviceOfDir(sys));
        s.own.push_back(deviceOfDir(disk));
    } else if (!sys.empty()) {
        s.own = disksAndPartitions(sys);
    }
    const std::string diskName = disk.substr(disk.rfind('/') + 1);
    struct stat st;
    FileId backing{};
    if (diskName.compare(0, 4, "loop") == 0 && stat((disk + "/loop").c_str(), &st) == 0 &&
        loopBacking("/dev/" + diskName, &backing)) {
        s.files.push_back(backing);
        s.behind = "/dev/" + diskName;
        for (Loop& l : loopsOver(backing))
            if (l.name != diskName) s.loops.push_back(std::move(l));
    }
    return s;
}

SourceFiles sourceFiles(const DriveMapEntry& e) {
    SourceFiles s = sourceFilesOf(e);
    if (s.ok) addContainerFiles(e, &s);
    return s;
}

// An exclusive open fails while the device is mounted or held by another such open; it is
// given up at once.
bool heldExclusively(const BlockDevice& device) {
    std::string path = "/dev/" + device.name;
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode) || st.st_rdev != device.dev) return false;
    int fd = open(path.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) close(fd);
    return fd < 0 && errno == EBUSY;
}

// Whether a mount's source names one of the source's files or devices (a FUSE mount of an
// image names the image where its driver passes it on).
bool namesSource(const Mount& m, const SourceFiles& s) {
    struct stat st;
    if (m.source.empty() || m.source[0] != '/' || stat(m.source.c_str(), &st) != 0) return false;
    if (S_ISBLK(st.st_mode)) return s.holdsBlock(st.st_rdev);
    return S_ISREG(st.st_mode) && s.holdsFile({st.st_dev, st.st_ino});
}

// ---------------------------------------------------------------- processes

// What /proc/PID/fdinfo/FD tells of an open file without asking its file system.
struct FdInfo {
    int flags = 0, mountId = -1;
    ino_t ino = 0;
    bool fuse = false;      // the kernel names the FUSE connection this /dev/fuse handle serves
    dev_t fuseMount = 0;    // that connection's file system
};

FdInfo fdInfo(const std::string& path) {
    FdInfo info;
    std::ifstream in(path);
    for (std::string key; in >> key;) {
        if (key == "flags:") in >> std::oct >> info.flags >> std::dec;
        else if (key == "mnt_id:") in >> info.mountId;
        else if (key == "ino:") in >> info.ino;
        else if (key == "fuse_connection:") {
            unsigned long v = 0;
            in >> v;
            info.fuse = true;
            info.fuseMount = makedev(v >> 20, v & 0xFFFFF);  // the kernel's own device numbering
        } else {
            std::string rest;
            std::getline(in, rest);
        }
    }
    return info;
}

// A process other than this one that holds one of a source's files or devices open.
struct SourceUser {
    long pid = 0;
    std::string comm;
    bool fWrites = false;             // holds one of them open for writing
    bool fFuse = false;               // holds /dev/fuse: serves a FUSE file system
    bool fFuseUnnamed = false;        // one of its /dev/fuse handles does not say which
    std::vector<dev_t> fuseMounts;    // the file systems its /dev/fuse handles serve

    bool serves(dev_t mountDev) const {
        return fFuseUnnamed || std::find(fuseMounts.begin(), fuseMounts.end(), mountDev) != fuseMounts.end();
    }
    std::string named() const { return "process " + std::to_string(pid) + " (" + comm + ")"; }
};

std::string commOf(const std::string& procDir) {
    std::ifstream in(procDir + "/comm");
    std::string comm;
    std::getline(in, comm);
    return comm.empty() ? "?" : comm;
}

// Looks at one open file of a process: /dev/fuse, or one of the source's files.
void lookAtFd(const std::string& procDir, const std::string& fd, const SourceFiles& s,
              const std::map<int, const Mount*>& byId, dev_t fuseDevice, SourceUser* pUser, bool* pHolds) {
    const std::string link = procDir + "/fd/" + fd;
    char target[PATH_MAX];
    const ssize_t n = readlink(link.c_str(), target, sizeof target);
    if (n <= 0 || target[0] != '/') return;  // pipes, sockets and other objects that are no files
    const FdInfo info = fdInfo(procDir + "/fdinfo/" + fd);
    if (info.fuse) {
        pUser->fFuse = true;
        pUser->fuseMounts.push_back(info.fuseMount);
        return;
    }
    bool holds = false;
    auto m = byId.find(info.mountId);
    if (m != byId.end() && servedFromElsewhere(*m->second)) {
        holds = s.holdsFile({m->second->dev, info.ino});
    } else {
        struct stat st;
        if (stat(link.c_str(), &st) != 0) return;
        if (S_ISCHR(st.st_mode) && st.st_rdev == fuseDevice) {
            pUser->fFuse = pUser->fFuseUnnamed = true;
            return;
        }
        holds = S_ISBLK(st.st_mode) ? s.holdsBlock(st.st_rdev)
                                    : S_ISREG(st.st_mode) && s.holdsFile({st.st_dev, st.st_ino});
    }
    if (!holds) return;
    *pHolds = true;
    if ((info.flags & O_ACCMODE) != O_RDONLY) pUser->fWrites = true;
}

// The processes, this one aside, that hold the source's files or devices open. Only processes
// whose open files may be looked at are seen: all of them as root, a user's own otherwise.
std::vector<SourceUser> sourceUsers(const SourceFiles& s) {
    std::vector<SourceUser> users;
    const std::vector<Mount> all = mounts();
    std::map<int, const Mount*> byId;
    for (const Mount& m : all) byId[m.id] = &m;
    struct stat fuse;
    const dev_t fuseDevice = stat("/dev/fuse", &fuse) == 0 ? fuse.st_rdev : makedev(10, 229);
    const long self = (long)getpid();
    DIR* proc = opendir("/proc");
    if (!proc) return users;
    while (dirent* p = readdir(proc)) {
        char* end = nullptr;
        const long pid = strtol(p->d_name, &end, 10);
        if (pid <= 0 || *end || pid == self) continue;
        const std::string procDir = std::string("/proc/") + p->d_name;
        DIR* fds = opendir((procDir + "/fd").c_str());
        if (!fds) continue;
        SourceUser user;
        user.pid = pid;
        bool holds = false;
        while (dirent* f = readdir(fds))
            if (f->d_name[0] != '.') lookAtFd(procDir, f->d_name, s, byId, fuseDevice, &user, &holds);
        closedir(fds);
        if (!holds) continue;
        user.comm = commOf(procDir);
        users.push_back(std::move(user));
    }
    closedir(proc);
    return users;
}

// ---------------------------------------------------------------- targets

// The target's device is the source device, one of its partitions, or its disk.
bool onSourceDisk(dev_t target, dev_t source) {
    auto disk = [](const std::string& p) { return isPartitionDir(p) ? p.substr(0, p.rfind('/')) : p; };
    const std::string t = sysfsOf(target), d = sysfsOf(source);
    return !t.empty() && disk(t) == disk(d);
}

}  // namespace

std::string volumeInUse(const DriveMapEntry& e) {
    const SourceFiles s = sourceFiles(e);
    if (!s.ok) return "";
    for (const Mount& m : mounts()) {
        for (const Loop& l : s.loops)
            if (contains(l.devs, m.dev)) return "/dev/" + l.name + " over it is mounted on " + m.point;
        if (namesSource(m, s) || contains(s.own, m.dev)) return "it is mounted on " + m.point;
    }
    for (const Loop& l : s.loops)
        for (const BlockDevice& d : l.devs)
            if (heldExclusively(d)) return "/dev/" + l.name + " over it is in use";
    // A writer, or a FUSE server (which may write whenever its file system is written), would
    // write beside the clear; readers that serve nothing do not stand in its way.
    for (const SourceUser& u : sourceUsers(s)) {
        if (u.fWrites) return u.named() + " has it open for writing";
        if (u.fFuse) return u.named() + " has it open and serves a FUSE file system";
    }
    return "";
}

std::string targetOnSource(const DriveMapEntry& e, const struct stat& target) {
    const SourceFiles s = sourceFiles(e);
    if (!s.ok) return "";
    if (S_ISREG(target.st_mode) && s.holdsFile({target.st_dev, target.st_ino})) {
        const size_t at = (size_t)(std::find(s.files.begin(), s.files.end(), FileId{target.st_dev, target.st_ino}) - s.files.begin());
        const size_t own = s.files.size() - s.containerNames.size();
        if (at >= own) return "it is " + s.containerNames[at - own] + ", a file of the " + e.container + " container read";
        return s.behind.empty() ? "it is the source itself" : "it is the file behind " + s.behind;
    }
    for (const Loop& l : s.loops)
        if (contains(l.devs, target.st_dev)) return "it lies on /dev/" + l.name + " over the source";
    if (contains(s.own, target.st_dev)) return "it lies on a file system of the source's own device";
    const std::vector<Mount> all = mounts();
    for (const Mount& m : all)
        if (m.dev == target.st_dev && namesSource(m, s)) return "it lies on " + m.point + ", a mount of the source";
    if (e.blockDevice && onSourceDisk(target.st_dev, s.source.st_rdev)) return "it lies on the source's disk";
    // A FUSE mount names no device: it writes into the source when the process that serves it
    // holds the source open.
    auto fuse = std::find_if(all.begin(), all.end(),
                             [&](const Mount& m) { return m.dev == target.st_dev && isFuse(m); });
    if (fuse == all.end()) return "";
    for (const SourceUser& u : sourceUsers(s))
        if (u.fFuse && u.serves(target.st_dev))
            return "it lies on the FUSE file system on " + fuse->point + ", served by " + u.named() +
                   ", which has the source open";
    return "";
}

}  // namespace devices

std::string HostVolumeInUse(char letter) {
    const DriveMapEntry* e = HostDriveMapEntry(letter);
    return e && e->kind == DriveMapEntry::Volume ? devices::volumeInUse(*e) : "";
}
