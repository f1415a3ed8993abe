// Who else uses a source: loop devices over an image, and mounts of the image, of such a loop
// device or of the source device, found through sysfs, the loop driver and the mount table.
#include <dirent.h>
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/drive_map.h"
#include "host/handles.h"

namespace devices {
namespace {

struct Mount {
    dev_t dev = 0;
    std::string point, source;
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
        found.push_back({makedev(ma, mi), unescape(point), unescape(source)});
    }
    return found;
}

std::string sysfsOf(dev_t d) {
    char buf[PATH_MAX];
    std::string link = "/sys/dev/block/" + std::to_string(major(d)) + ":" + std::to_string(minor(d));
    return realpath(link.c_str(), buf) ? std::string(buf) : "";
}

struct BlockDevice {
    dev_t dev;
    std::string name;  // as under /dev
};

// The devices of a disk in sysfs: the disk itself and each of its partitions.
std::vector<BlockDevice> disksAndPartitions(const std::string& sysDisk) {
    std::vector<BlockDevice> devs;
    auto add = [&](const std::string& dir) {
        std::ifstream in(dir + "/dev");
        unsigned ma = 0, mi = 0;
        char colon = 0;
        if (in >> ma >> colon >> mi) devs.push_back({makedev(ma, mi), dir.substr(dir.rfind('/') + 1)});
    };
    add(sysDisk);
    if (DIR* d = opendir(sysDisk.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string sub = sysDisk + "/" + e->d_name;
            struct stat st;
            if (e->d_name[0] != '.' && stat((sub + "/partition").c_str(), &st) == 0) add(sub);
        }
        closedir(d);
    }
    return devs;
}

struct Loop {
    std::string name;               // loop3
    std::vector<BlockDevice> devs;  // the loop device and its partitions
};

// The loop devices whose backing file is the image (same device and inode).
std::vector<Loop> loopsOver(const struct stat& image) {
    std::vector<Loop> loops;
    DIR* d = opendir("/sys/block");
    if (!d) return loops;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        struct stat st;
        if (name.compare(0, 4, "loop") != 0 || stat(("/sys/block/" + name + "/loop").c_str(), &st) != 0) continue;
        int fd = open(("/dev/" + name).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) continue;
        loop_info64 info{};
        bool over = ioctl(fd, LOOP_GET_STATUS64, &info) == 0 && info.lo_inode == image.st_ino &&
                    info.lo_device == image.st_dev;
        close(fd);
        if (over) loops.push_back({name, disksAndPartitions("/sys/block/" + name)});
    }
    closedir(d);
    return loops;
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

bool sameFile(const std::string& path, const struct stat& file) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    if (S_ISBLK(file.st_mode)) return S_ISBLK(st.st_mode) && st.st_rdev == file.st_rdev;
    return st.st_dev == file.st_dev && st.st_ino == file.st_ino;
}

bool contains(const std::vector<BlockDevice>& devs, dev_t dev) {
    for (const BlockDevice& d : devs)
        if (d.dev == dev) return true;
    return false;
}

}  // namespace

std::string volumeInUse(const DriveMapEntry& e) {
    struct stat source;
    if (stat(e.path.c_str(), &source) != 0) return "";
    std::vector<Loop> loops = e.blockDevice ? std::vector<Loop>{} : loopsOver(source);
    std::vector<BlockDevice> ownDevs;  // a block source's own device and partitions
    if (e.blockDevice) ownDevs = disksAndPartitions(sysfsOf(source.st_rdev));
    for (const Mount& m : mounts()) {
        if (sameFile(m.source, source) || contains(ownDevs, m.dev)) return "it is mounted on " + m.point;
        for (const Loop& l : loops)
            if (contains(l.devs, m.dev)) return "/dev/" + l.name + " over it is mounted on " + m.point;
    }
    for (const Loop& l : loops)
        for (const BlockDevice& d : l.devs)
            if (heldExclusively(d)) return "/dev/" + l.name + " over it is in use";
    return "";
}

bool onLoopOrMountOf(const DriveMapEntry& e, dev_t targetDev) {
    struct stat source;
    if (stat(e.path.c_str(), &source) != 0) return false;
    if (!e.blockDevice)
        for (const Loop& l : loopsOver(source))
            if (contains(l.devs, targetDev)) return true;
    for (const Mount& m : mounts())
        if (m.dev == targetDev && sameFile(m.source, source)) return true;
    return false;
}

}  // namespace devices

std::string HostVolumeInUse(char letter) {
    const DriveMapEntry* e = HostDriveMapEntry(letter);
    return e && e->kind == DriveMapEntry::Volume ? devices::volumeInUse(*e) : "";
}
