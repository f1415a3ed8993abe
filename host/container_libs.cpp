// The container readers over the libraries made for each format: libvhdi (VHD, VHDX), libvmdk,
// libqcow, libewf and libsmraw. Each opens its files read-only and follows the chain of parents
// or backing files itself, at most kMaxChain deep and never round a loop.
#include <libewf.h>
#include <libqcow.h>
#include <libsmraw.h>
#include <libvhdi.h>
#include <libvmdk.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "host/container_readers.h"
#include "host/lazy_library.h"

namespace devices {
namespace {

// Turns a container file into a VirtualDisk that reads the disk's bytes, with the list of files
// they come from, or into an error text. An open call loads its library's function table before
// the first call through it. VHD, VHDX, VMDK and qcow files that name a parent are opened
// recursively, and each child holds its parent's disk, so the parent stays open as long as the
// child. Reads go through LibraryDisk, one at a time under a lock, except in differencing VHDs,
// whose sectors are chosen here by bitmap. EWF and split raw images are sets of segments without
// parents.
const int kMaxChain = 16;

// Each library's functions, looked up when a container of its format is first opened.
#define VHDI_FUNCTIONS(X) X(libvhdi_, error_free) X(libvhdi_, error_sprint) X(libvhdi_, file_close) \
    X(libvhdi_, file_free) X(libvhdi_, file_get_disk_type) X(libvhdi_, file_get_file_type) \
    X(libvhdi_, file_get_identifier) X(libvhdi_, file_get_media_size) X(libvhdi_, file_get_parent_identifier) \
    X(libvhdi_, file_get_utf8_parent_filename) X(libvhdi_, file_get_utf8_parent_filename_size) \
    X(libvhdi_, file_initialize) X(libvhdi_, file_open) X(libvhdi_, file_read_buffer_at_offset) \
    X(libvhdi_, file_set_parent_file)
// The code below calls these without the library's prefix: vmdk.handle_open is
// libvmdk_handle_open. A function called through a table has to be in that table's list.
#define VMDK_FUNCTIONS(X) X(libvmdk_, error_free) X(libvmdk_, error_sprint) X(libvmdk_, extent_descriptor_free) \
    X(libvmdk_, extent_descriptor_get_utf8_filename) X(libvmdk_, extent_descriptor_get_utf8_filename_size) \
    X(libvmdk_, handle_close) X(libvmdk_, handle_free) X(libvmdk_, handle_get_content_identifier) \
    X(libvmdk_, handle_get_extent_descriptor) X(libvmdk_, handle_get_media_size) \
    X(libvmdk_, handle_get_number_of_extents) X(libvmdk_, handle_get_parent_content_identifier) \
    X(libvmdk_, handle_get_utf8_parent_filename) X(libvmdk_, handle_get_utf8_parent_filename_size) \
    X(libvmdk_, handle_initialize) X(libvmdk_, handle_open) X(libvmdk_, handle_open_extent_data_files) \
    X(libvmdk_, handle_read_buffer_at_offset) X(libvmdk_, handle_set_extent_data_files_path) \
    X(libvmdk_, handle_set_parent_handle)
// The backing file calls serve openQcowChain, which hands libqcow the parent's open handle instead
// of letting it look for the file.
#define QCOW_FUNCTIONS(X) X(libqcow_, error_free) X(libqcow_, error_sprint) X(libqcow_, file_close) \
    X(libqcow_, file_free) X(libqcow_, file_get_encryption_method) X(libqcow_, file_get_media_size) \
    X(libqcow_, file_get_utf8_backing_filename) X(libqcow_, file_get_utf8_backing_filename_size) \
    X(libqcow_, file_initialize) X(libqcow_, file_open) X(libqcow_, file_read_buffer_at_offset) \
    X(libqcow_, file_set_parent_file)
// libewf finds the segments of an image by itself (glob), and the list it returns has to go back
// through glob_free.
#define EWF_FUNCTIONS(X) X(libewf_, error_free) X(libewf_, error_sprint) X(libewf_, glob) X(libewf_, glob_free) \
    X(libewf_, handle_close) X(libewf_, handle_free) X(libewf_, handle_get_media_size) X(libewf_, handle_initialize) \
    X(libewf_, handle_open) X(libewf_, handle_read_random) X(libewf_, handle_segment_files_corrupted)
#define SMRAW_FUNCTIONS(X) X(libsmraw_, error_free) X(libsmraw_, error_sprint) X(libsmraw_, glob) \
    X(libsmraw_, glob_free) X(libsmraw_, handle_close) X(libsmraw_, handle_free) X(libsmraw_, handle_get_media_size) \
    X(libsmraw_, handle_initialize) X(libsmraw_, handle_open) X(libsmraw_, handle_read_buffer_at_offset)

// Each line ties a table to its loader, which the open call of that format runs first; the table's
// functions may be called only after the loader has returned true. The number at the end of the
// library's file name is its binary interface, which has to fit the header included above.
VANDREL_LAZY_TABLE(vhdi, loadVhdi, VHDI_FUNCTIONS, "libvhdi.so.1", "libvhdi1", "reading VHD and VHDX")
VANDREL_LAZY_TABLE(vmdk, loadVmdk, VMDK_FUNCTIONS, "libvmdk.so.1", "libvmdk1", "reading VMDK")
VANDREL_LAZY_TABLE(qcow, loadQcow, QCOW_FUNCTIONS, "libqcow.so.1", "libqcow1", "reading qcow and qcow2")
VANDREL_LAZY_TABLE(ewf, loadEwf, EWF_FUNCTIONS, "libewf.so.2", "libewf2", "reading EWF")
VANDREL_LAZY_TABLE(smraw, loadSmraw, SMRAW_FUNCTIONS, "libsmraw.so.1", "libsmraw1", "reading split raw images")

// What the readers need of each library: its handle and error types and the calls that read
// through a handle, end it and tell and free an error (the library is loaded by then).
struct Vhdi {
    using Handle = libvhdi_file_t;
    using Error = libvhdi_error_t;
    // The arguments go by value, which is enough for handles, numbers and pointers to pointers. A
    // plain nullptr for the error keeps its own type here and turns into the library's pointer
    // type only in the call.
    static auto read(auto... a) { return vhdi.file_read_buffer_at_offset(a...); }
    static auto close(auto... a) { return vhdi.file_close(a...); }
    // Takes the address of the handle, unlike close, which takes the handle itself; LibraryDisk
    // calls them in that order.
    static auto free(auto... a) { return vhdi.file_free(a...); }
    static auto sprint(auto... a) { return vhdi.error_sprint(a...); }
    static auto freeError(auto... a) { return vhdi.error_free(a...); }
};
struct Vmdk {
    using Handle = libvmdk_handle_t;
    using Error = libvmdk_error_t;
    // Reads through the child's handle also cover sectors that lie in a parent, once openVmdkChain
    // has set the parent handle.
    static auto read(auto... a) { return vmdk.handle_read_buffer_at_offset(a...); }
    static auto close(auto... a) { return vmdk.handle_close(a...); }
    static auto free(auto... a) { return vmdk.handle_free(a...); }
    static auto sprint(auto... a) { return vmdk.error_sprint(a...); }
    static auto freeError(auto... a) { return vmdk.error_free(a...); }
};
struct Qcow {
    using Handle = libqcow_file_t;
    using Error = libqcow_error_t;
    static auto read(auto... a) { return qcow.file_read_buffer_at_offset(a...); }
    static auto close(auto... a) { return qcow.file_close(a...); }
    static auto free(auto... a) { return qcow.file_free(a...); }
    static auto sprint(auto... a) { return qcow.error_sprint(a...); }
    static auto freeError(auto... a) { return qcow.error_free(a...); }
};
// libewf names its positioned read differently from the other four; the wrapper hides that, so
// LibraryDisk needs no case for it.
struct Ewf {
    using Handle = libewf_handle_t;
    using Error = libewf_error_t;
    static auto read(auto... a) { return ewf.handle_read_random(a...); }
    static auto close(auto... a) { return ewf.handle_close(a...); }
    static auto free(auto... a) { return ewf.handle_free(a...); }
    static auto sprint(auto... a) { return ewf.error_sprint(a...); }
    static auto freeError(auto... a) { return ewf.error_free(a...); }
};
struct Smraw {
    using Handle = libsmraw_handle_t;
    using Error = libsmraw_error_t;
    static auto read(auto... a) { return smraw.handle_read_buffer_at_offset(a...); }
    static auto close(auto... a) { return smraw.handle_close(a...); }
    static auto free(auto... a) { return smraw.handle_free(a...); }
    static auto sprint(auto... a) { return smraw.error_sprint(a...); }
    static auto freeError(auto... a) { return smraw.error_free(a...); }
};

// The message of a library's error, which is freed.
template <typename L>
std::string message(typename L::Error* e) {
    // Stays empty when there is no error to tell, so a null e gives an empty text.
    char buf[512] = "";
    if (e) {
        L::sprint(e, buf, sizeof buf);
        // Frees through this function's own copy of the pointer. The caller's pointer still names
        // the freed error afterwards, so a caller must not use it again; those below return at
        // once.
        L::freeError(&e);
    }
    // The text is put in brackets inside a longer sentence, so line ends and full stops at its end
    // are cut: "invalid signature.\n" becomes "invalid signature".
    std::string text = buf;
    while (!text.empty() && (text.back() == '\n' || text.back() == '.')) text.pop_back();
    return text;
}

// These wrappers let the error's type be told at the call without naming the template argument,
// and they free the error as message does.
std::string vhdiError(libvhdi_error_t* e) { return message<Vhdi>(e); }
std::string vmdkError(libvmdk_error_t* e) { return message<Vmdk>(e); }
std::string qcowError(libqcow_error_t* e) { return message<Qcow>(e); }
std::string ewfError(libewf_error_t* e) { return message<Ewf>(e); }
std::string smrawError(libsmraw_error_t* e) { return message<Smraw>(e); }

// Follows symbolic links and accepts a path of any kind, folders too. A path that stat cannot
// reach, for lack of rights say, counts as missing.
bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The disk stays empty, which is how callers tell a failure. In the chains final is mostly false
// where the file does not open as the format at all, and true where it does but something about it
// or its parent rules it out.
ReaderResult failure(const std::string& error, bool final) {
    ReaderResult r;
    r.error = error;
    r.final = final;
    return r;
}

// Reads [pos, pos + cb) of a disk of that size through a library's positioned read, which may
// return less than asked; fewer bytes only at the disk's end.
template <typename ReadAt>
ssize_t readWhole(uint64_t size, void* pBuffer, size_t cb, uint64_t pos, ReadAt readAt) {
    // Has to come before the subtraction below, which would wrap round for a position past the
    // end.
    if (pos >= size) return 0;
    // Cuts the request to the disk: 4096 bytes asked at 1000 bytes before the end become 1000.
    cb = (size_t)std::min<uint64_t>(cb, size - pos);
    char* buf = static_cast<char*>(pBuffer);
    size_t done = 0;
    // Asks again for the rest after a short read: if 512 of 4096 bytes came, the next call asks
    // for 3584 at pos + 512.
    while (done < cb) {
        const ssize_t n = readAt(buf + done, cb - done, (off64_t)(pos + done));
        if (n < 0) {
            // The libraries report through their own error objects, so errno is set here for the
            // caller. Bytes already read in this call are given up.
            errno = EIO;
            return -1;
        }
        // A read of nothing ends the loop, which would otherwise never finish; the caller then
        // gets the shorter count.
        if (n == 0) break;
        done += (size_t)n;
    }
    return (ssize_t)done;
}

// A disk read through an open handle of library L, one read at a time (the libraries keep
// state in the handle). parent_: the disk a differencing disk reads through, kept open with it.
template <typename L>
class LibraryDisk final : public VirtualDisk {
public:
    ~LibraryDisk() override {
        // Runs before the members are destroyed, so the child's handle is closed while parent_
        // still keeps the parent's open. The handle is null when the library could not even make
        // one.
        if (handle_) L::close(handle_, nullptr), L::free(&handle_, nullptr);
    }
    uint64_t size() const override { return size_; }
    ssize_t read(void* pBuffer, size_t cb, uint64_t pos) override {
        // Held for the whole request, including the repeated calls after short reads. A reader
        // that must not wait needs a disk with handles of its own, which another in the result
        // provides.
        std::lock_guard<std::mutex> lock(mutex_);
        return readWhole(size_, pBuffer, cb, pos, [this](void* p, size_t n, off64_t at) {
            typename L::Error* e = nullptr;
            const ssize_t r = L::read(handle_, p, n, at, &e);
            // Freed here because only the negative count goes on to readWhole, which turns it into
            // EIO; the library's text is lost.
            if (e) L::freeError(&e);
            return r;
        });
    }
    // Public because the open functions fill in the handle, the parent and the size after making
    // the object. Until size_ is set, read returns 0 bytes.
    typename L::Handle* handle_ = nullptr;
    std::shared_ptr<LibraryDisk> parent_;
    uint64_t size_ = 0;
private:
    std::mutex mutex_;
};

using VhdiDisk = LibraryDisk<Vhdi>;
using VmdkDisk = LibraryDisk<Vmdk>;
using QcowDisk = LibraryDisk<Qcow>;
using EwfDisk = LibraryDisk<Ewf>;
using SplitRawDisk = LibraryDisk<Smraw>;

// The chain of a differencing disk: the real paths of the files above the one being opened.
struct Chain {
    // Real paths, so that a file reached by a link or by another spelling is still recognised as
    // the same one.
    std::vector<std::string> above;
    // Why the parent cannot be opened as a link of this chain; empty when it can.
    std::string refusal(const std::string& child, const std::string& parent) const {
        // Tested first, because realFile gives a missing path back unchanged and the comparison
        // below would then mean little.
        if (!exists(parent)) return "the parent " + parent + " of " + child + " is missing";
        // A parent may be neither a file further up the chain nor the child itself, which is not
        // in above yet.
        if (std::find(above.begin(), above.end(), realFile(parent)) != above.end() || realFile(parent) == realFile(child))
            return "the parents of " + child + " make a loop";
        // The child counts as one link: with 15 files above it, it is the sixteenth, 15 + 1 >= 16,
        // and its parent is refused. This also bounds the recursion of the open functions.
        if ((int)above.size() + 1 >= kMaxChain) return child + " has more than " + std::to_string(kMaxChain) + " parents";
        return "";
    }
    // Returns a longer copy and leaves this chain as it is, so each level of the recursion has its
    // own list.
    Chain below(const std::string& child) const {
        Chain c = *this;
        c.above.push_back(realFile(child));
        return c;
    }
};

// ---------------------------------------------------------------- VHD and VHDX

uint32_t be32(const uint8_t* p) { return (uint32_t)p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
// VHD stores its numbers with the most significant byte first: the bytes 00 20 00 00 read by be32
// give 0x200000, a block of 2 MiB.
uint64_t be64(const uint8_t* p) { return (uint64_t)be32(p) << 32 | be32(p + 4); }

// A differencing VHD, read here: libvhdi 20210425 reads the sectors of a block wrongly where
// a byte of the block's sector bitmap has only some bits set (from the first set bit on it
// reads the rest of the byte's sectors from the child). The block allocation table names the
// child's blocks; each block begins with its bitmap, whose bits (most significant first) mark
// the sectors that lie in the child; all others are the parent's.
class VhdDifferencingDisk final : public VirtualDisk {
public:
    // *pWhy: why the child's tables cannot be read.
    static std::shared_ptr<VhdDifferencingDisk> open(const std::string& path, std::shared_ptr<VhdiDisk> self,
                                                     std::shared_ptr<VirtualDisk> parent, std::string* pWhy) {
        // The constructor is private, so make_shared cannot reach it. Each return of null below
        // destroys this object, which closes the file if it was opened.
        auto d = std::shared_ptr<VhdDifferencingDisk>(new VhdDifferencingDisk);
        d->self_ = std::move(self);
        d->parent_ = std::move(parent);
        // The size is the one the library found for the child; the block count and the limits of
        // read follow from it.
        d->size_ = d->self_->size();
        d->fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        uint8_t footer[512], header[1024];
        // Becomes -1 when the file did not open, so the size test below also covers that case.
        const off_t end = d->fd_ >= 0 ? lseek(d->fd_, 0, SEEK_END) : -1;
        // The footer is the last 512 bytes of the file and holds at byte 16 the offset of the
        // dynamic disk header. The order of the tests matters: the offset is used only once the
        // footer has been read and its mark has matched.
        if (end < 512 + 1024 || !d->readAt(footer, sizeof footer, (uint64_t)end - 512) || memcmp(footer, "conectix", 8) != 0 ||
            !d->readAt(header, sizeof header, be64(footer + 16)) || memcmp(header, "cxsparse", 8) != 0) {
            *pWhy = path + ": its footer or its dynamic disk header cannot be read";
            return nullptr;
        }
        d->blockBytes_ = be32(header + 32);
        const uint32_t entries = be32(header + 28);
        // Rounded up, so a last block that is only partly used counts: a 5 MiB disk with 2 MiB
        // blocks has 3. A block size of 0 gives 0 blocks instead of a division by zero and is
        // refused just below.
        const uint64_t blocks = d->blockBytes_ ? (d->size_ + d->blockBytes_ - 1) / d->blockBytes_ : 0;
        // read divides by the block size and indexes the table by block number, so both are
        // checked before use. The size has to be a power of two from 4 KiB to 256 MiB, and the
        // table needs an entry for every block of the disk. The limit of 2^24 blocks keeps the
        // table read below to 64 MiB.
        if (d->blockBytes_ < 4096 || d->blockBytes_ > (1u << 28) || (d->blockBytes_ & (d->blockBytes_ - 1)) != 0 || entries < blocks ||
            blocks > (1u << 24)) {
            *pWhy = path + ": its dynamic disk header is damaged (block size " + std::to_string(d->blockBytes_) + ", " +
                    std::to_string(entries) + " blocks)";
            return nullptr;
        }
        // Only the entries that the disk's size needs are read; a table with more is accepted and
        // the rest ignored.
        std::vector<uint8_t> bat(blocks * 4);
        if (!d->readAt(bat.data(), bat.size(), be64(header + 16))) {
            *pWhy = path + ": its block allocation table cannot be read";
            return nullptr;
        }
        for (uint64_t i = 0; i < blocks; ++i) d->bat_.push_back(be32(&bat[i * 4]));
        // One bit for each sector, rounded up to whole sectors. A 2 MiB block has 4096 sectors, so
        // 512 bytes; a 4 KiB block needs a single byte and still takes 512.
        d->bitmapBytes_ = (d->blockBytes_ / 512 / 8 + 511) / 512 * 512;
        return d;
    }
    ~VhdDifferencingDisk() override {
        if (fd_ >= 0) close(fd_);
    }
    uint64_t size() const override { return size_; }

    // Fills the request run by run, from the child's file or from the parent, and returns either
    // all the bytes up to the disk's end or -1.
    ssize_t read(void* pBuffer, size_t cb, uint64_t pos) override {
        if (pos >= size_) return 0;
        cb = (size_t)std::min<uint64_t>(cb, size_ - pos);
        char* buf = static_cast<char*>(pBuffer);
        // Guards the kept bitmaps; bitmapOf may drop one and so end the life of a pointer it
        // returned earlier. It is still held while the parent reads, which takes the parent's own
        // lock; locks go down the chain only, and the chain has no loop.
        std::lock_guard<std::mutex> lock(mutex_);
        // Each run of sectors of one block that lie all in the child or all in the parent.
        for (size_t done = 0; done < cb;) {
            // first is the sector within the block, not within the disk. With 2 MiB blocks, byte
            // 2097852 is in block 1 at offset 700, so first is 1.
            const uint64_t at = pos + done, block = at / blockBytes_, first = at % blockBytes_ / 512;
            // Counts the sector that holds the position even if the read starts inside it: at
            // offset 700 of a 2 MiB block, sectors 1 to 4095 are left, 4095 of them.
            const uint64_t sectorsLeft = (blockBytes_ - at % blockBytes_ + 511) / 512;
            // Valid only until the next call of bitmapOf, so it is fetched anew for each run.
            const std::vector<uint8_t>* bitmap = bitmapOf(block);
            if (!bitmap) {
                errno = EIO;
                return -1;
            }
            // An empty bitmap means that the child does not hold the block, so it goes to the
            // parent. Otherwise 0x80 >> (first % 8) picks the bit: sector 10 is the third highest
            // bit of byte 1.
            const bool inChild = !bitmap->empty() && ((*bitmap)[first / 8] & (0x80 >> (first % 8)));
            uint64_t run = 1;
            // Grows the run while the next sector lies on the same side as the first, never past
            // the block's end.
            while (run < sectorsLeft && !bitmap->empty() &&
                   (((*bitmap)[(first + run) / 8] & (0x80 >> ((first + run) % 8))) != 0) == inChild)
                ++run;
            // Without a bitmap there are no bits to compare, and the rest of the block is the
            // parent's in one read.
            if (bitmap->empty()) run = sectorsLeft;
            // The run ends on a sector boundary but may start inside a sector. At offset 700 with
            // a run of 2, the end is (1 + 2) * 512 = 1536, so at most 836 bytes are read.
            const size_t n = (size_t)std::min<uint64_t>(cb - done, (first + run) * 512 - at % blockBytes_);
            if (inChild) {
                // The table's entry gives the sector where the block's bitmap starts; the data
                // follows the bitmap, hence bitmapBytes_ is added.
                if (!readAt(buf + done, n, (uint64_t)bat_[block] * 512 + bitmapBytes_ + at % blockBytes_)) {
                    errno = EIO;
                    return -1;
                }
            } else if (parent_->read(buf + done, n, at) != (ssize_t)n) {
                errno = EIO;
                return -1;
            }
            done += n;
        }
        return (ssize_t)cb;
    }

    // Lets this disk serve as a parent in turn: the identity check in openVhdiChain asks for the
    // library's handle.
    libvhdi_file_t* handle() const { return self_->handle_; }

private:
    VhdDifferencingDisk() = default;

    // Reads all of the bytes or returns false. An interrupted call is repeated; the end of the
    // file is a failure, so a truncated child does not pass for zeros.
    bool readAt(void* p, size_t cb, uint64_t offset) const {
        for (size_t done = 0; done < cb;) {
            const ssize_t n = pread(fd_, static_cast<char*>(p) + done, cb - done, (off_t)(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += (size_t)n;
        }
        return true;
    }

    // The bitmap of a block, empty for a block the child does not hold; null where it cannot be
    // read. The last few are kept.
    const std::vector<uint8_t>* bitmapOf(uint64_t block) {
        static const std::vector<uint8_t> none;
        // Tested before anything is read, as this entry stands for no block rather than a sector
        // number. The shared empty vector keeps the case apart from null, the read error.
        if (bat_[block] == 0xFFFFFFFF) return &none;
        for (const auto& [b, bits] : bitmaps_)
            if (b == block) return &bits;
        std::vector<uint8_t> bits(bitmapBytes_);
        if (!readAt(bits.data(), bits.size(), (uint64_t)bat_[block] * 512)) return nullptr;
        // At 64 bitmaps the one read first goes, even if it was used recently. With 2 MiB blocks
        // 64 bitmaps cover 128 MiB of the disk.
        if (bitmaps_.size() >= 64) bitmaps_.erase(bitmaps_.begin());
        bitmaps_.emplace_back(block, std::move(bits));
        return &bitmaps_.back().second;
    }

    std::shared_ptr<VhdiDisk> self_;        // the library's handle of the child, for its identity
    std::shared_ptr<VirtualDisk> parent_;
    // Opened beside the library's handle, for the tables, the bitmaps and the child's sectors.
    int fd_ = -1;
    uint64_t size_ = 0;
    uint32_t blockBytes_ = 0, bitmapBytes_ = 0;
    std::vector<uint32_t> bat_;              // each block's first sector in the child; 0xFFFFFFFF: none
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> bitmaps_;
    std::mutex mutex_;
};

// The library's handle of a disk of this reader's, for the parent's identity and for a VHDX
// child's reads through it.
libvhdi_file_t* vhdiHandle(const std::shared_ptr<VirtualDisk>& disk) {
    if (auto* d = dynamic_cast<VhdiDisk*>(disk.get())) return d->handle_;
    if (auto* d = dynamic_cast<VhdDifferencingDisk*>(disk.get())) return d->handle();
    return nullptr;
}

// Opens one file and, if it is a differencing disk, its parents by calling itself; a failure
// further down is returned as it is. The disk is made before the handle, so each early return
// closes what was opened.
ReaderResult openVhdiChain(const std::string& path, const Chain& chain) {
    auto d = std::make_shared<VhdiDisk>();
    libvhdi_error_t* e = nullptr;
    size64_t size = 0;
    uint32_t type = 0;
    if (vhdi.file_initialize(&d->handle_, &e) != 1 || vhdi.file_open(d->handle_, path.c_str(), LIBVHDI_OPEN_READ, &e) != 1 ||
        vhdi.file_get_media_size(d->handle_, &size, &e) != 1 || vhdi.file_get_disk_type(d->handle_, &type, &e) != 1)
        return failure(path + ": cannot be read as VHD or VHDX (" + vhdiError(e) + ")", false);
    d->size_ = size;
    ReaderResult r;
    int fileType = 0;
    // Where the file type cannot be read, the file is treated as VHDX, so a parent is then joined
    // through the library.
    const bool fVhd = vhdi.file_get_file_type(d->handle_, &fileType, nullptr) == 1 && fileType == LIBVHDI_FILE_TYPE_VHD;
    r.slow = fVhd;
    r.disk = d;
    if (type == LIBVHDI_DISK_TYPE_DIFFERENTIAL) {
        size_t cbName = 0;
        if (vhdi.file_get_utf8_parent_filename_size(d->handle_, &cbName, &e) != 1 || cbName == 0)
            return failure(path + " is a differencing disk that names no parent" + (e ? " (" + vhdiError(e) + ")" : ""), true);
        std::string name(cbName, '\0');
        if (vhdi.file_get_utf8_parent_filename(d->handle_, (uint8_t*)name.data(), cbName, &e) != 1)
            return failure(path + ": its parent's name cannot be read (" + vhdiError(e) + ")", true);
        // The size the library reports includes the closing zero, which is cut off before the name
        // is used as a path.
        name.resize(strlen(name.c_str()));
        const std::string parent = parentPath(path, name);
        // Has to precede the recursive call: it stops a loop or an overlong chain before the next
        // file is opened.
        if (std::string why = chain.refusal(path, parent); !why.empty()) return failure(why, true);
        ReaderResult p = openVhdiChain(parent, chain.below(path));
        if (!p.disk) return p;
        // The parent is either a plain library disk or a differencing VHD read by this code; both
        // can give the library's handle.
        libvhdi_file_t* parentHandle = vhdiHandle(p.disk);
        uint8_t want[16] = {}, have[16] = {};
        // The child records the identifier of the parent it was made from. Only two identifiers
        // that were both read and differ refuse the parent; if either cannot be read, the check is
        // passed over.
        if (vhdi.file_get_parent_identifier(d->handle_, want, sizeof want, &e) == 1 &&
            vhdi.file_get_identifier(parentHandle, have, sizeof have, &e) == 1 && memcmp(want, have, 16) != 0)
            return failure(parent + " is not the parent that " + path + " was made from", true);
        // Drops an error left by an identifier that could not be read, so that a later message
        // does not carry it.
        if (e) vhdi.error_free(&e);
        if (fVhd) {
            // The parent's own runs are read from its file, as for any VHD of one file.
            std::shared_ptr<VirtualDisk> below = p.disk;
            // One file means that the parent has no parent itself. A parent with several files is
            // a differencing disk and is read through its own disk object.
            if (p.files.size() == 1) below = mappedDisk(below, std::make_unique<QemuMap>(parent, "vpc", false), p.files);
            std::string why;
            r.disk = VhdDifferencingDisk::open(path, d, below, &why);
            if (!r.disk) return failure(why, true);
        } else {
            // The library reads a VHDX child's missing sectors through the parent's handle, so the
            // child has to own the parent. The cast gives null where the parent is a differencing
            // VHD, and that is refused below.
            d->parent_ = std::dynamic_pointer_cast<VhdiDisk>(p.disk);
            if (!d->parent_ || vhdi.file_set_parent_file(d->handle_, d->parent_->handle_, &e) != 1)
                return failure(path + ": its parent cannot be used (" + vhdiError(e) + ")", true);
        }
        r.files = p.files;
    }
    // Puts the child before its parents: child, parent, grandparent.
    r.files.insert(r.files.begin(), realFile(path));
    return r;
}

// ---------------------------------------------------------------- VMDK

std::string folderOf(const std::string& path) {
    // "disk.vmdk" gives ".", "/disk.vmdk" gives "/", and "/vm/disk.vmdk" gives "/vm".
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The extent files of an open VMDK, as real paths.
std::vector<std::string> vmdkExtents(libvmdk_handle_t* handle, const std::string& path) {
    std::vector<std::string> files;
    int count = 0;
    if (vmdk.handle_get_number_of_extents(handle, &count, nullptr) != 1) return files;
    for (int i = 0; i < count; ++i) {
        libvmdk_extent_descriptor_t* extent = nullptr;
        size_t cb = 0;
        // An extent that cannot be described is left out of the list. The list names files only;
        // the library has opened the extents by itself.
        if (vmdk.handle_get_extent_descriptor(handle, i, &extent, nullptr) != 1) continue;
        if (vmdk.extent_descriptor_get_utf8_filename_size(extent, &cb, nullptr) == 1 && cb > 0) {
            std::string name(cb, '\0');
            if (vmdk.extent_descriptor_get_utf8_filename(extent, (uint8_t*)name.data(), cb, nullptr) == 1) {
                name.resize(strlen(name.c_str()));
                // Relative extent names are taken from the folder of the VMDK, as openVmdkChain
                // tells the library too, not from the process's current folder.
                files.push_back(realFile(name[0] == '/' ? name : folderOf(path) + "/" + name));
            }
        }
        vmdk.extent_descriptor_free(&extent, nullptr);
    }
    return files;
}

ReaderResult openVmdkChain(const std::string& path, const Chain& chain) {
    auto d = std::make_shared<VmdkDisk>();
    libvmdk_error_t* e = nullptr;
    size64_t size = 0;
    const std::string folder = folderOf(path);
    // The order matters: the library has to know the folder before it opens the extents, whose
    // names are often relative to it.
    if (vmdk.handle_initialize(&d->handle_, &e) != 1 || vmdk.handle_open(d->handle_, path.c_str(), LIBVMDK_OPEN_READ, &e) != 1 ||
        vmdk.handle_set_extent_data_files_path(d->handle_, folder.c_str(), folder.size(), &e) != 1 ||
        vmdk.handle_open_extent_data_files(d->handle_, &e) != 1 || vmdk.handle_get_media_size(d->handle_, &size, &e) != 1)
        return failure(path + ": cannot be read as VMDK (" + vmdkError(e) + ")", false);
    d->size_ = size;
    ReaderResult r;
    size_t cbName = 0;
    // The size includes the closing zero, so 1 is an empty name and means no parent.
    if (vmdk.handle_get_utf8_parent_filename_size(d->handle_, &cbName, &e) == 1 && cbName > 1) {
        std::string name(cbName, '\0');
        if (vmdk.handle_get_utf8_parent_filename(d->handle_, (uint8_t*)name.data(), cbName, &e) != 1)
            return failure(path + ": its parent's name cannot be read (" + vmdkError(e) + ")", true);
        name.resize(strlen(name.c_str()));
        const std::string parent = parentPath(path, name);
        if (std::string why = chain.refusal(path, parent); !why.empty()) return failure(why, true);
        ReaderResult p = openVmdkChain(parent, chain.below(path));
        if (!p.disk) return p;
        // A plain static cast is enough, as openVmdkChain puts no other kind of disk in its
        // result.
        d->parent_ = std::static_pointer_cast<VmdkDisk>(p.disk);
        uint32_t want = 0, have = 0;
        // The child keeps the content identifier its parent had. Different values mean that the
        // parent is another disk or has other contents now; as with VHD, an identifier that cannot
        // be read skips the check.
        if (vmdk.handle_get_parent_content_identifier(d->handle_, &want, &e) == 1 &&
            vmdk.handle_get_content_identifier(d->parent_->handle_, &have, &e) == 1 && want != have)
            return failure(parent + " is not the parent that " + path + " was made from", true);
        if (e) vmdk.error_free(&e);
        if (vmdk.handle_set_parent_handle(d->handle_, d->parent_->handle_, &e) != 1)
            return failure(path + ": its parent cannot be used (" + vmdkError(e) + ")", true);
        r.files = p.files;
    }
    // Frees what a failed question about the parent's name may have left; having no parent is no
    // failure.
    if (e) vmdk.error_free(&e);
    std::vector<std::string> own = vmdkExtents(d->handle_, path);
    own.insert(own.begin(), realFile(path));
    // The parents' files are already in the list, so the child's come after them. A file named
    // twice, such as a single VMDK that is its own extent, is listed once.
    for (const std::string& f : own)
        if (std::find(r.files.begin(), r.files.end(), f) == r.files.end()) r.files.push_back(f);
    r.disk = d;
    return r;
}

// ---------------------------------------------------------------- qcow and qcow2

ReaderResult openQcowChain(const std::string& path, const Chain& chain) {
    auto d = std::make_shared<QcowDisk>();
    libqcow_error_t* e = nullptr;
    size64_t size = 0;
    uint32_t encryption = 0;
    if (qcow.file_initialize(&d->handle_, &e) != 1 || qcow.file_open(d->handle_, path.c_str(), LIBQCOW_OPEN_READ, &e) != 1 ||
        qcow.file_get_media_size(d->handle_, &size, &e) != 1)
        return failure(path + ": cannot be read as qcow (" + qcowError(e) + ")", false);
    // Refused before the backing file is looked for, since opening and asking for the size can
    // succeed without the key. An encryption method that cannot be read does not stop the open.
    if (qcow.file_get_encryption_method(d->handle_, &encryption, &e) == 1 && encryption != LIBQCOW_ENCRYPTION_METHOD_NONE)
        return failure(path + " is an encrypted qcow container: it cannot be read without its key", true);
    if (e) qcow.error_free(&e);
    d->size_ = size;
    ReaderResult r;
    size_t cbName = 0;
    if (qcow.file_get_utf8_backing_filename_size(d->handle_, &cbName, &e) == 1 && cbName > 1) {
        std::string name(cbName, '\0');
        if (qcow.file_get_utf8_backing_filename(d->handle_, (uint8_t*)name.data(), cbName, &e) != 1)
            return failure(path + ": its backing file's name cannot be read (" + qcowError(e) + ")", true);
        name.resize(strlen(name.c_str()));
        const std::string backing = parentPath(path, name);
        if (std::string why = chain.refusal(path, backing); !why.empty()) return failure(why, true);
        // A backing file of another format (a raw image, say) is for qemu-nbd.
        ReaderResult p = openQcowChain(backing, chain.below(path));
        if (!p.disk) return p;
        d->parent_ = std::static_pointer_cast<QcowDisk>(p.disk);
        // The library takes sectors that the child does not hold from this handle; parent_, set
        // just before, keeps it open.
        if (qcow.file_set_parent_file(d->handle_, d->parent_->handle_, &e) != 1)
            return failure(path + ": its backing file cannot be used (" + qcowError(e) + ")", false);
        r.files = p.files;
    }
    if (e) qcow.error_free(&e);
    r.files.insert(r.files.begin(), realFile(path));
    r.disk = d;
    return r;
}

}  // namespace

// Resolves links and dots, so that two paths to one file compare equal. Where that fails, for a
// missing file say, the path comes back unchanged.
std::string realFile(const std::string& path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? std::string(buf) : path;
}

// Finds the parent by the name the child recorded, which may come from another machine. Only the
// first two forms are checked to exist; the last may name a missing file, which Chain::refusal
// then reports.
std::string parentPath(const std::string& child, const std::string& named) {
    if (named.empty()) return named;
    if (named[0] == '/' && exists(named)) return named;
    const std::string folder = folderOf(child);
    // A backslash anywhere or a colon as second character marks a Windows path, whose folders mean
    // nothing here.
    const bool fWindows = named.find('\\') != std::string::npos || (named.size() > 1 && named[1] == ':');
    // Keeps the folders of a relative name: "../base.qcow2" in a child in /vm/a is tried as
    // /vm/a/../base.qcow2.
    if (!fWindows && named[0] != '/' && exists(folder + "/" + named)) return folder + "/" + named;
    const size_t last = named.find_last_of(fWindows ? "\\/" : "/");
    // Falls back to the bare file name beside the child: "C:\\disks\\base.vhd" named by
    // /vm/child.vhd becomes /vm/base.vhd.
    return folder + "/" + (last == std::string::npos ? named : named.substr(last + 1));
}

namespace {

// The reader, with the way to open it again for the helpers that read ahead.
ReaderResult again(ReaderResult r, std::function<ReaderResult()> open) {
    // Each call opens the whole chain anew, with its own handles and locks, so that its reads do
    // not wait for those of the first disk. It gives null if the files no longer open. A failed
    // result gets no such function.
    if (r.disk) r.another = [open] { return open().disk; };
    return r;
}

}  // namespace

// The library is loaded once here and not in the function kept for later, which can exist only
// after a successful load. A library that cannot be loaded is no final failure.
ReaderResult openVhdi(const std::string& path) {
    if (std::string why; !loadVhdi(&why)) return failure(path + ": " + why, false);
    return again(openVhdiChain(path, {}), [path] { return openVhdiChain(path, {}); });
}
ReaderResult openVmdk(const std::string& path) {
    if (std::string why; !loadVmdk(&why)) return failure(path + ": " + why, false);
    return again(openVmdkChain(path, {}), [path] { return openVmdkChain(path, {}); });
}
// The empty chain marks the file as the top one, with nothing above it.
ReaderResult openQcow(const std::string& path) {
    if (std::string why; !loadQcow(&why)) return failure(path + ": " + why, false);
    return again(openQcowChain(path, {}), [path] { return openQcowChain(path, {}); });
}

namespace {

ReaderResult openEwfOnce(const std::string& path) {
    libewf_error_t* e = nullptr;
    char** names = nullptr;
    int count = 0;
    if (ewf.glob(path.c_str(), path.size(), LIBEWF_FORMAT_UNKNOWN, &names, &count, &e) != 1 || count < 1)
        return failure(path + ": its segments cannot be found (" + ewfError(e) + ")", true);
    ReaderResult r;
    // Copied as real paths now, because the names themselves are freed below.
    for (int i = 0; i < count; ++i) r.files.push_back(realFile(names[i]));
    auto d = std::make_shared<EwfDisk>();
    size64_t size = 0;
    // Kept in a variable so that the names are freed on success and failure alike, after the last
    // call that needs them.
    const bool ok = ewf.handle_initialize(&d->handle_, &e) == 1 &&
                    ewf.handle_open(d->handle_, names, count, LIBEWF_OPEN_READ, &e) == 1 &&
                    ewf.handle_get_media_size(d->handle_, &size, &e) == 1;
    ewf.glob_free(names, count, nullptr);
    if (!ok) return failure(path + ": cannot be read as EWF (" + ewfError(e) + ")", true);
    // libewf opens an image with a segment missing or cut short, and reads wrong bytes there.
    if (ewf.handle_segment_files_corrupted(d->handle_, &e) != 0) {
        if (e) ewf.error_free(&e);
        return failure(path + ": its segments are incomplete (one is missing or cut short)", true);
    }
    d->size_ = size;
    r.disk = d;
    r.slow = true;
    return r;
}

// The first segment of a split image is a regular file named as splitters name it: disk.001 (or
// .000), disk.aa, disk_001. Any other raw image, a block device above all (/dev/loop0 and
// /dev/loop1 would look like two segments), stands alone.
bool firstSegmentName(const std::string& path) {
    // Looks at the name and the kind of file only; whether further segments exist is left to
    // openSplitRawOnce or hasSecondSegment.
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    for (const char* suffix : {".000", ".001", "_000", "_001", ".aa", ".aaa"}) {
        const size_t n = strlen(suffix);
        if (path.size() > n && path.compare(path.size() - n, n, suffix) == 0) return true;
    }
    return false;
}

// Whether the segment after a first segment's name lies beside it (disk.001: disk.002).
bool hasSecondSegment(std::string path) {
    // Changes its own copy of the path: disk.000 becomes disk.001, and disk.aa becomes disk.ab. It
    // relies on firstSegmentName having accepted the path, so that it is not empty.
    path.back() = (char)(path.back() + 1);  // its names end in 0, 1 or a
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

ReaderResult openSplitRawOnce(const std::string& path) {
    libsmraw_error_t* e = nullptr;
    char** names = nullptr;
    int count = 0;
    // No segments found means no split image: the empty result, with neither disk nor error, is
    // told apart from a failure.
    if (smraw.glob(path.c_str(), path.size(), &names, &count, &e) != 1) {
        if (e) smraw.error_free(&e);
        return {};
    }
    // Only the first of two or more segments stands for a split image.
    ReaderResult r;
    for (int i = 0; i < count; ++i) r.files.push_back(realFile(names[i]));
    const bool allFiles = std::all_of(r.files.begin(), r.files.end(), [](const std::string& f) {
        struct stat st;
        return stat(f.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    });
    // The count is tested first, so files[0] is not touched when the list is empty. Comparing real
    // paths lets a link to the first segment pass.
    if (count < 2 || r.files[0] != realFile(path) || !allFiles) {
        smraw.glob_free(names, count, nullptr);
        return {};
    }
    auto d = std::make_shared<SplitRawDisk>();
    size64_t size = 0;
    const bool ok = smraw.handle_initialize(&d->handle_, &e) == 1 &&
                    smraw.handle_open(d->handle_, names, count, LIBSMRAW_OPEN_READ, &e) == 1 &&
                    smraw.handle_get_media_size(d->handle_, &size, &e) == 1;
    smraw.glob_free(names, count, nullptr);
    // Past the tests above the file counts as a split image, so a failure from here on is final.
    if (!ok) return failure(path + ": cannot be read as a split raw image (" + smrawError(e) + ")", true);
    d->size_ = size;
    r.disk = d;
    return r;
}

}  // namespace

// All failures of this reader are final, even a missing library, unlike those of the VHD, VMDK and
// qcow readers.
ReaderResult openEwf(const std::string& path) {
    if (std::string why; !loadEwf(&why)) return failure(path + ": " + why, true);
    return again(openEwfOnce(path), [path] { return openEwfOnce(path); });
}

ReaderResult openSplitRaw(const std::string& path) {
    // The name is tested before the library is loaded, so ordinary raw images do not need libsmraw
    // at all.
    if (!firstSegmentName(path)) return {};
    // Without the library a split image is still told from a raw image that stands alone.
    if (std::string why; !loadSmraw(&why)) return hasSecondSegment(path) ? failure(path + ": " + why, true) : ReaderResult{};
    return again(openSplitRawOnce(path), [path] { return openSplitRawOnce(path); });
}

}  // namespace devices
