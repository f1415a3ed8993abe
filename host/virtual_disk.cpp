// Virtual disks: the raw image, the content probe that tells a container's format, and the
// copy of a disk's tables that libblkid reads.
#include "host/virtual_disk.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/shown_text.h"
#include "host/container_readers.h"

namespace devices {
namespace {

class RawDisk final : public VirtualDisk {
public:
    RawDisk(int fd, uint64_t size) : fd_(fd), size_(size) {}
    uint64_t size() const override { return size_; }
    ssize_t read(void* pBuffer, size_t cb, uint64_t pos) override {
        char* buf = static_cast<char*>(pBuffer);
        size_t done = 0;
        while (done < cb) {
            ssize_t n = pread(fd_, buf + done, cb - done, (off_t)(pos + done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return -1;
            if (n == 0) break;
            done += (size_t)n;
        }
        return (ssize_t)done;
    }
private:
    int fd_;
    uint64_t size_;
};

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
uint32_t be32(const uint8_t* p) { return (uint32_t)p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
uint64_t le64(const uint8_t* p) { return le32(p) | (uint64_t)le32(p + 4) << 32; }

bool startsWith(const std::vector<uint8_t>& head, const char* magic, size_t cb) {
    return head.size() >= cb && memcmp(head.data(), magic, cb) == 0;
}

// The formats told by their first bytes, or a fixed VHD by its footer at the end.
enum class Kind { Raw, Vdi, Vhd, Vhdx, Vmdk, Qcow, Qcow2, Ewf, Ewf2, LogicalEwf };

Kind kindOf(const std::vector<uint8_t>& head, const std::vector<uint8_t>& tail) {
    if (startsWith(head, "conectix", 8)) return Kind::Vhd;
    if (startsWith(head, "vhdxfile", 8)) return Kind::Vhdx;
    if (startsWith(head, "KDMV", 4) || startsWith(head, "COWD", 4)) return Kind::Vmdk;
    if (startsWith(head, "QFI\xfb", 4) && head.size() >= 8) return be32(&head[4]) == 1 ? Kind::Qcow : Kind::Qcow2;
    if (startsWith(head, "EVF\x09\x0d\x0a\xff\x00", 8)) return Kind::Ewf;
    if (startsWith(head, "EVF2\x0d\x0a\x81\x00", 8)) return Kind::Ewf2;
    if (startsWith(head, "LVF\x09\x0d\x0a\xff\x00", 8) || startsWith(head, "LEF2\x0d\x0a\x81\x00", 8)) return Kind::LogicalEwf;
    if (startsWith(head, "<<< ", 4) && head.size() >= 0x44 && le32(&head[0x40]) == 0xBEDA107F) return Kind::Vdi;
    // A VMDK descriptor is a text file that names its extents.
    const std::string text(head.begin(), head.begin() + (long)std::min<size_t>(head.size(), 1024));
    if (text.substr(0, text.find('\0')).find("# Disk DescriptorFile") != std::string::npos) return Kind::Vmdk;
    // A fixed VHD is the raw disk with a footer behind it (511 bytes long in old files).
    if (tail.size() == 512 && (memcmp(&tail[0], "conectix", 8) == 0 || memcmp(&tail[1], "conectix", 8) == 0))
        return Kind::Vhd;
    return Kind::Raw;
}

// qcow's encryption method: a field of the header (AES or LUKS where it is not 0).
uint32_t qcowEncryption(Kind kind, const std::vector<uint8_t>& head) {
    const size_t at = kind == Kind::Qcow ? 36 : 32;
    return head.size() >= at + 4 ? be32(&head[at]) : 0;
}

std::vector<uint8_t> readAt(int fd, uint64_t pos, size_t cb) {
    std::vector<uint8_t> buf(cb);
    RawDisk raw(fd, UINT64_MAX);
    ssize_t n = raw.read(buf.data(), cb, pos);
    buf.resize(n > 0 ? (size_t)n : 0);
    return buf;
}

const char* qemuFormat(Kind kind) {
    switch (kind) {
    case Kind::Vdi: return "vdi";
    case Kind::Vhd: return "vpc";
    case Kind::Vhdx: return "vhdx";
    case Kind::Vmdk: return "vmdk";
    case Kind::Qcow: return "qcow";
    case Kind::Qcow2: return "qcow2";
    default: return nullptr;
    }
}

const char* formatName(Kind kind) {
    switch (kind) {
    case Kind::Vdi: return "VDI";
    case Kind::Vhd: return "VHD";
    case Kind::Vhdx: return "VHDX";
    case Kind::Vmdk: return "VMDK";
    case Kind::Qcow: return "QCOW";
    case Kind::Qcow2: return "QCOW2";
    case Kind::Ewf: case Kind::Ewf2: return "EWF";
    default: return "";
    }
}

// libqcow 20201213 overruns its heap when a cluster it reads is cut short by the end of the
// file: a qcow file that does not end on a cluster boundary goes to qemu-nbd alone.
bool qcowCutInACluster(Kind kind, const std::vector<uint8_t>& head, off_t end) {
    if (head.size() < 36) return false;
    const uint32_t bits = kind == Kind::Qcow ? head[32] : be32(&head[20]);
    return bits >= 9 && bits <= 30 && end % ((off_t)1 << bits) != 0;
}

uint64_t be64(const uint8_t* p) { return (uint64_t)be32(p) << 32 | be32(p + 4); }

// Why the chain of backing files from a qcow file cannot be read: a file missing, a loop, a
// chain too long; empty when it can. Walked through their headers before any reader opens
// them: qemu-nbd 7.2 spins for ever on a loop.
std::string qcowChainFault(const std::string& path) {
    const int kMaxChain = 16;
    std::vector<std::string> seen;
    std::string at = path;
    for (;;) {
        const int fd = open(at.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return seen.empty() ? "" : "the backing file " + at + " of " + seen.back() + " is missing";
        const std::vector<uint8_t> head = readAt(fd, 0, 512);
        std::string name;
        if (head.size() >= 20 && memcmp(head.data(), "QFI\xfb", 4) == 0 && be64(&head[8]) != 0 && be32(&head[16]) < 4096) {
            const std::vector<uint8_t> bytes = readAt(fd, be64(&head[8]), be32(&head[16]));
            name.assign(bytes.begin(), bytes.end());
        }
        close(fd);
        seen.push_back(realFile(at));
        if (name.empty()) return "";  // the chain ends here, in a base or a raw image
        const std::string next = parentPath(at, name);
        if (std::find(seen.begin(), seen.end(), realFile(next)) != seen.end())
            return "the backing files of " + path + " make a loop";
        if ((int)seen.size() >= kMaxChain) return path + " has more than " + std::to_string(kMaxChain) + " backing files";
        at = next;
    }
}

ReaderResult openWithLibrary(Kind kind, const std::string& path) {
    switch (kind) {
    case Kind::Vhd: case Kind::Vhdx: return openVhdi(path);
    case Kind::Vmdk: return openVmdk(path);
    case Kind::Qcow: case Kind::Qcow2: return openQcow(path);
    case Kind::Ewf: case Kind::Ewf2: return openEwf(path);
    default: return {};
    }
}

}  // namespace

std::shared_ptr<VirtualDisk> rawDisk(int fd, uint64_t size) { return std::make_shared<RawDisk>(fd, size); }

bool openContainer(const std::string& path, int fd, Container* pOut, std::string* pError) {
    *pOut = Container{};
    const std::vector<uint8_t> head = readAt(fd, 0, 4096);
    const off_t end = lseek(fd, 0, SEEK_END);
    const std::vector<uint8_t> tail = end >= 512 ? readAt(fd, (uint64_t)end - 512, 512) : std::vector<uint8_t>{};
    const Kind kind = kindOf(head, tail);
    if (kind == Kind::LogicalEwf) {
        *pError = path + " is a logical evidence file (L01): it holds files, not a disk";
        return false;
    }
    if ((kind == Kind::Qcow || kind == Kind::Qcow2) && qcowEncryption(kind, head) != 0) {
        *pError = path + " is an encrypted " + formatName(kind) + " container: it cannot be read without its key";
        return false;
    }
    if (kind == Kind::Raw) {
        ReaderResult split = openSplitRaw(path);
        if (!split.disk && split.error.empty()) return true;  // a plain raw image
        if (!split.disk) {
            *pError = split.error;
            return false;
        }
        *pOut = {VANDREL_TEXT("core", "split raw"), split.files, split.disk};
        return true;
    }
    if (kind == Kind::Qcow || kind == Kind::Qcow2) {
        const std::string fault = qcowChainFault(path);
        if (!fault.empty()) {
            *pError = fault;
            return false;
        }
    }
    // A differencing VHD's sectors may lie in its parent even inside a block it holds, which the
    // map does not say; VHDX's reader is as quick as the map. Known once the chain is open.
    std::unique_ptr<QemuMap> map;
    if (qemuFormat(kind) && kind != Kind::Vhdx) {
        // VMDK may name extents and a parent, qcow a backing file, qcow2 version 3 an external
        // data file (incompatible feature bit 2); VDI and VHD here are one file.
        const bool fQcow = kind == Kind::Qcow || kind == Kind::Qcow2;
        const bool fTable = kind == Kind::Vmdk || (fQcow && head.size() >= 16 && be64(&head[8]) != 0) ||
                            (kind == Kind::Qcow2 && head.size() >= 80 && be32(&head[4]) >= 3 && (be64(&head[72]) & 4) != 0);
        map = std::make_unique<QemuMap>(path, qemuFormat(kind), fTable);
    }
    const bool fLibrary = !((kind == Kind::Qcow || kind == Kind::Qcow2) && qcowCutInACluster(kind, head, end));
    ReaderResult r = fLibrary ? openWithLibrary(kind, path) : ReaderResult{};
    // qemu-nbd reads VDI, and what the libraries refuse of the formats it knows too; a fault
    // that it would meet the same way (a parent missing, a loop of parents) ends here.
    if (!r.disk && !r.final && qemuFormat(kind)) {
        ReaderResult q = openNbd(path, qemuFormat(kind));
        if (q.disk || r.error.empty()) r = q;
    }
    uint8_t first[512];
    if (r.disk && r.disk->size() >= sizeof first && r.disk->read(first, sizeof first, 0) != (ssize_t)sizeof first) {
        r.disk = nullptr;
        r.error = path + ": the first sector of the " + formatName(kind) + " container cannot be read";
    }
    if (!r.disk) {
        *pError = r.error.empty() ? path + ": the " + formatName(kind) + " container cannot be read" : r.error;
        return false;
    }
    std::shared_ptr<VirtualDisk> disk = r.slow && r.another ? readAhead(r.disk, r.another, kReadAheadHelpers) : r.disk;
    if (map && !(kind == Kind::Vhd && r.files.size() > 1)) {
        disk = mappedDisk(disk, std::move(map), r.files);
        // The opening waits for the map a while: the probe's reads of the tables and volume
        // signatures, and a scan's first reads, would take longer through the reader than
        // qemu-img takes over the map (which costs the command some 20 ms either way). A map
        // that takes longer serves once it is there.
        waitForMap(*disk, std::chrono::seconds(2));
    }
    *pOut = {formatName(kind), r.files, disk};
    return true;
}

std::string containerRefusal(const std::string& format, const std::string& path) {
    std::string copy;
    if (format == "EWF") copy = "ewfexport -f raw -t copy '" + path + "'";
    else if (format == "split raw") copy = fnFillForm(kFormSegmentsCopy, {path});
    else copy = "qemu-img convert -O raw '" + path + "' copy.img";
    return fnFillForm(kFormContainerRefusal, {path, format, copy});
}

// ---------------------------------------------------------------- the copy for libblkid

namespace {
const uint64_t kMiB = 1024 * 1024;
const uint64_t kTail = 256 * 1024;
}

ProbeCopy::ProbeCopy(VirtualDisk& disk) : disk_(disk) {
    fd_ = memfd_create("vandrel-probe", MFD_CLOEXEC);
    if (fd_ >= 0 && ftruncate(fd_, (off_t)std::min<uint64_t>(disk.size(), (uint64_t)INT64_MAX)) != 0) {
        close(fd_);
        fd_ = -1;
    }
}

ProbeCopy::~ProbeCopy() {
    if (fd_ >= 0) close(fd_);
}

void ProbeCopy::copy(uint64_t pos, uint64_t cb) {
    const uint64_t size = disk_.size();
    if (fd_ < 0 || pos >= size) return;
    cb = std::min(cb, size - pos);
    for (const auto& [first, bytes] : copied_)
        if (first <= pos && pos + cb <= first + bytes) return;
    copied_.insert({pos, cb});
    std::vector<char> buf(cb);
    const ssize_t n = disk_.read(buf.data(), cb, pos);
    if (n > 0 && pwrite(fd_, buf.data(), (size_t)n, (off_t)pos) != n) return;  // a short copy reads as zeros
}

void ProbeCopy::copyTables() {
    const uint64_t size = disk_.size();
    copyVolumeEnds(0, size);
    uint8_t sector[512];
    if (disk_.read(sector, sizeof sector, 0) != (ssize_t)sizeof sector || sector[510] != 0x55 || sector[511] != 0xAA)
        return;
    for (int i = 0; i < 4; ++i) {
        const uint8_t* entry = sector + 446 + 16 * i;
        if (entry[4] == 0x05 || entry[4] == 0x0F || entry[4] == 0x85) copyExtendedChain(le32(entry + 8));
    }
    // A GPT's entries where its header puts them, for a table that lies beyond the first megabytes.
    for (uint64_t lbaSize : {512u, 4096u}) {
        uint8_t header[512];
        if (disk_.read(header, sizeof header, lbaSize) != (ssize_t)sizeof header || memcmp(header, "EFI PART", 8) != 0)
            continue;
        const uint64_t entries = le64(header + 72);
        const uint64_t bytes = std::min<uint64_t>((uint64_t)le32(header + 80) * le32(header + 84), 4 * kMiB);
        if (entries < size / lbaSize) copy(entries * lbaSize, bytes);
    }
}

// The extended boot records: each names a logical partition and the next record, relative to
// the extended partition's start. A chain that loops or runs on is cut.
void ProbeCopy::copyExtendedChain(uint64_t firstLba) {
    std::set<uint64_t> seen;
    uint64_t lba = firstLba;
    for (int n = 0; n < 256 && lba && seen.insert(lba).second; ++n) {
        uint8_t ebr[512];
        if (lba > disk_.size() / 512) return;
        copy(lba * 512, 512);
        if (disk_.read(ebr, sizeof ebr, lba * 512) != (ssize_t)sizeof ebr || ebr[510] != 0x55 || ebr[511] != 0xAA) return;
        uint64_t next = 0;
        for (int i = 0; i < 4 && !next; ++i) {
            const uint8_t* entry = ebr + 446 + 16 * i;
            if (entry[4] == 0x05 || entry[4] == 0x0F || entry[4] == 0x85) next = firstLba + le32(entry + 8);
        }
        lba = next;
    }
}

// File systems keep their signatures in their first 64 KiB, a few up to 1 MiB in (UDF with
// 4 KiB sectors); RAID members and a GPT's copy keep theirs in the last sectors.
void ProbeCopy::copyVolumeEnds(uint64_t offset, uint64_t length) {
    copy(offset, std::min(length, kMiB));
    if (length > kMiB) copy(offset + length - std::min(length - kMiB, kTail), std::min(length - kMiB, kTail));
}

}  // namespace devices
