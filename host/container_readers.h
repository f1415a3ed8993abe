// The readers of the container formats, one per library, and qemu-nbd's.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/virtual_disk.h"

namespace devices {

struct ReaderResult {
    std::shared_ptr<VirtualDisk> disk;  // null: not opened, *error says why
    std::vector<std::string> files;     // every file the disk reads, as real paths
    std::string error;
    bool final = false;                 // a fault in the container itself: no other reader is tried
    std::function<std::shared_ptr<VirtualDisk>()> another;  // opens another reader of the same disk
    // The reader is slow enough that helpers reading ahead of it pay: qemu-nbd (one answer at a
    // time per connection), libvhdi on VHD (it reads sector by sector), libewf (it inflates).
    // The other libraries answer sooner than the helpers could hand over.
    bool slow = false;
};

// Readers of a container besides the first, for the helpers that read ahead.
const int kReadAheadHelpers = 4;

ReaderResult openVhdi(const std::string& path);   // VHD and VHDX, with their parents
ReaderResult openVmdk(const std::string& path);   // VMDK: its extents and parents
ReaderResult openQcow(const std::string& path);   // qcow and qcow2, with their backing files
ReaderResult openEwf(const std::string& path);    // EWF: the segments that belong to it
// A split raw image named by its first segment (disk.001, disk.000, disk_001, disk.aa), a regular
// file with a second segment beside it. No disk and no error: the file is a plain raw image.
ReaderResult openSplitRaw(const std::string& path);
// The container through qemu-nbd, started on a private Unix socket, read-only; it ends when the
// disk is closed. qemuFormat: qemu's name of the format ("vdi", "vpc", ...).
ReaderResult openNbd(const std::string& path, const char* qemuFormat);

// The map of where a container's data lies in its files as plain runs of bytes, made by
// `qemu-img map`, started at once and taken by mappedDisk: the runs that lie in files, and
// those that read as zeros.
class QemuMap {
public:
    // fTable: the container may read several files (qemu-img's table names them).
    QemuMap(const std::string& path, const std::string& qemuFormat, bool fTable);
    ~QemuMap();
    QemuMap(const QemuMap&) = delete;
    QemuMap& operator=(const QemuMap&) = delete;
    std::string take(int i);  // 0: the JSON, 1: the table; waits for it
    void end();               // ends the processes that still run
private:
    std::mutex mutex_;
    pid_t pid_[2] = {-1, -1};
    int out_[2] = {-1, -1};  // their outputs; -1 once taken or where it could not start
};
// A reader that reads through inner until the map is there, then the runs of the map that lie
// in files (the container's own files) from there, the runs of zeros as zeros, and the rest
// through inner.
std::shared_ptr<VirtualDisk> mappedDisk(std::shared_ptr<VirtualDisk> inner, std::unique_ptr<QemuMap> map,
                                        const std::vector<std::string>& files);
// Waits at most that long for a container's map; whether the disk now reads through one.
bool waitForMap(VirtualDisk& disk, std::chrono::milliseconds most);

// The path of a program found in PATH or the system's folders; empty where there is none.
std::string program(const char* name);
// Starts a program in a process group of its own, killed when the calling thread ends, its
// standard output (and its errors, unless fOutOnly) to out, or /dev/null where out is -1.
pid_t start(const std::string& exe, const std::vector<std::string>& args, int out, bool fOutOnly = false);

// Where a parent or backing file that a container names lies: an absolute path as it is, where
// it exists, else its last component in the container's own folder.
std::string parentPath(const std::string& child, const std::string& named);
// The real path of a file (the path itself where it has none).
std::string realFile(const std::string& path);

}  // namespace devices
