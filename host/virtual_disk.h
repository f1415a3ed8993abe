// A readable virtual disk: the bytes of a raw image or block device, or the disk that a
// container holds (a virtual machine's disk or a forensic image), read through a library made
// for its format. The drive map and the volumes read every source through it. Containers are
// only ever read.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace devices {

class VirtualDisk {
public:
    virtual ~VirtualDisk() = default;
    virtual uint64_t size() const = 0;
    // Reads cb bytes at byte pos of the disk, fewer only where the disk ends. -1 with errno set
    // when the reader fails. Safe to call from any thread.
    virtual ssize_t read(void* pBuffer, size_t cb, uint64_t pos) = 0;
    // Says that [pos, pos + cb) will be read soon; a reader may fetch it meanwhile.
    virtual void prefetch(uint64_t pos, size_t cb) {
        (void)pos;
        (void)cb;
    }
};

// A disk read ahead by helper threads, each with a reader of its own that another() opens (null
// where it cannot), past sequential runs of reads.
std::shared_ptr<VirtualDisk> readAhead(std::shared_ptr<VirtualDisk> disk,
                                       std::function<std::shared_ptr<VirtualDisk>()> another, int helpers);

// A raw image or block device over a descriptor that the caller keeps open.
std::shared_ptr<VirtualDisk> rawDisk(int fd, uint64_t size);

// What a source file holds, told by its contents.
struct Container {
    std::string format;                  // "VDI", "VHD", "VHDX", "VMDK", "QCOW", "QCOW2", "EWF", "split raw"; empty: raw
    std::vector<std::string> files;      // every file read: itself, its segments, extents, parents, backing files
    std::shared_ptr<VirtualDisk> disk;   // null for a raw image or device
};

// Recognises the container format of an open source (fd, path) and opens the disk it holds,
// read-only: through libvhdi, libvmdk, libqcow, libewf or libsmraw, or qemu-nbd for VDI and for
// what those refuse. A raw image or device gives an empty format. False with a one-line message
// where the container cannot be read: damaged, encrypted, a parent missing or looping.
bool openContainer(const std::string& path, int fd, Container* pOut, std::string* pError);

// Why a container cannot be written, and how to get a raw copy that can.
std::string containerRefusal(const std::string& format, const std::string& path);

// A sparse copy in memory of a virtual disk for libblkid, which reads only through a file
// descriptor: the disk's bytes where partition tables and file-system signatures lie, zeros
// elsewhere.
class ProbeCopy {
public:
    explicit ProbeCopy(VirtualDisk& disk);
    ~ProbeCopy();
    ProbeCopy(const ProbeCopy&) = delete;
    ProbeCopy& operator=(const ProbeCopy&) = delete;
    int fd() const { return fd_; }  // -1 when the copy could not be made
    // Copies the disk's partition tables: the first and last megabytes, the chain of extended
    // boot records and a GPT's entries.
    void copyTables();
    // Copies where a volume's signatures lie: the head and tail of the byte range.
    void copyVolumeEnds(uint64_t offset, uint64_t length);
private:
    void copy(uint64_t pos, uint64_t cb);
    void copyExtendedChain(uint64_t firstLba);
    VirtualDisk& disk_;
    int fd_ = -1;
    std::set<std::pair<uint64_t, uint64_t>> copied_;
};

}  // namespace devices
