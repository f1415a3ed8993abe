// Helpers of the exFAT tests: volumes made with mkfs.exfat and written through exfat-fuse, the
// scan as the command line gives it, and byte-level reads and patches that read the format
// themselves (entry sets, their checksums, the boot region's).
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include "support/free_space.h"
#include "support/test_support.h"

namespace xt {

// Makes an exFAT volume of `mib` MiB at path with mkfs.exfat (options such as "-c 4K").
void makeVolume(const std::string& path, unsigned mib, const std::string& options = "");

// The image mounted through exfat-fuse over a loop device (the driver takes block devices only
// when run as root). error says why when it could not be mounted. unmount() (or the destructor)
// waits for the FUSE server to write out and end and detaches the loop device, so that the image
// is read as the driver left it.
class FuseMount {
public:
    FuseMount(const std::string& image, const std::string& point);
    ~FuseMount();
    FuseMount(const FuseMount&) = delete;
    FuseMount& operator=(const FuseMount&) = delete;
    bool ok() const { return mounted_; }
    const std::string& error() const { return error_; }
    std::string at(const std::string& relative) const { return point_ + "/" + relative; }
    void unmount();

private:
    bool serverRuns() const;
    std::string point_, loop_, error_;
    bool mounted_ = false;
};

// Skips the test when not root; fails it, saying why, when root cannot mount through FUSE.
#define XT_REQUIRE_FUSE(mount)                                                              \
    do {                                                                                    \
        if (geteuid() != 0) GTEST_SKIP() << "needs root for exfat-fuse over a loop device"; \
        ASSERT_TRUE((mount).ok()) << "exfat-fuse could not mount the volume: " << (mount).error(); \
    } while (0)

// Writes the files (paths below the volume's root, directories made as needed) through
// exfat-fuse, then erases those named in `erase` (a directory with all below it). FALSE, with
// *pError, when the volume could not be mounted.
bool writeThroughFuse(const std::string& image, const std::string& mountPoint,
                      const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files,
                      const std::vector<std::string>& erase, std::string* pError);
#define XT_WRITE_THROUGH_FUSE(image, point, files, erase)                                   \
    do {                                                                                    \
        if (geteuid() != 0) GTEST_SKIP() << "needs root for exfat-fuse over a loop device"; \
        std::string why_;                                                                   \
        ASSERT_TRUE(xt::writeThroughFuse(image, point, files, erase, &why_))                \
            << "exfat-fuse could not mount the volume: " << why_;                           \
    } while (0)

// One row of `vandrel scan --format json`.
struct Row {
    size_t index = 0;
    std::string name, dir, longName, longDir, condition;
    uint64_t size = 0, dataLength = 0, validDataLength = 0;
    uint32_t firstCluster = 0;
    bool noFatChain = false;
    bool thorough = false, checksumFails = false, fileEntryGone = false;
    std::string path() const;  // longDir/longName with "/" and no "(root)"
};
// The scan's rows; *pStatus gets the exit status (the rows are empty unless it is 0). options:
// more of the scan's, such as "--thorough".
std::vector<Row> scan(const std::string& source, int* pStatus = nullptr, const std::string& options = "");
const Row* findRow(const std::vector<Row>& rows, const std::string& path);

// The erased regular files fls -r -d lists, by path.
std::vector<std::string> flsErasedFiles(const std::string& image);

std::string sha256(const std::string& path);
// cb bytes of the image from offset on, fewer where it ends before.
std::vector<uint8_t> bytesAt(const std::string& image, uint64_t offset, size_t cb);
void patch(const std::string& image, uint64_t offset, const std::vector<uint8_t>& bytes);
void patch32(const std::string& image, uint64_t offset, uint32_t value);
void patch64(const std::string& image, uint64_t offset, uint64_t value);

// An entry set of the root directory (or of the directory whose clusters start at dirCluster,
// contiguous): the byte position of its File entry and its entry count. Found by its name
// (ASCII); pos 0 when there is none.
struct SetPlace {
    uint64_t pos = 0;
    unsigned entries = 0;
};
SetPlace findSet(const std::string& image, const std::string& name, uint32_t dirCluster = 0);
// Gives the set its checksum again, as the format computes it, over its types with their in-use
// bits set.
void fixSetChecksum(const std::string& image, const SetPlace& set);
// Erases a live set as a system that keeps the FAT chain would: the in-use bits of its entries
// and its clusters' bits in every bitmap, nothing else.
void eraseKeepingChain(const std::string& image, const SetPlace& set);
// Writes the boot checksum of the boot region from sector `first` (of bps bytes) into its
// checksum sector.
void fixBootChecksum(const std::string& image, uint32_t first, uint32_t bps = 512);

// The clusters a file takes, as the oracle reads the volume: contiguous with NoFatChain, else
// along the FAT in use; stops at a cluster outside the heap.
std::vector<uint32_t> clustersOf(const oracle::ExfatVolume& x, const std::vector<uint8_t>& volume, const Row& row);

}  // namespace xt
