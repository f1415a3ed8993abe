// Writes HPFS volumes for the tests and benchmarks: boot block with a BPB, super block, spare
// block, band bitmaps where HPFS keeps them (band 0: after the spare block; odd bands: their
// last 4 sectors; even bands: their first 4), the bitmap indirect block, the root directory,
// and directories and files as FNODEs with extents. Erasing works as the host erases: the
// FNODE's signature becomes 0 and its sectors, FNODE included, are marked free.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>
#include "core/vandrel.h"

namespace vt {

struct HpfsOptions {
    ULONG sectors = 4096;         // culSectsOnVol
    ULONG slackSectors = 0;       // sectors of the image past the volume's end (counted in the BPB)
    USHORT sectorsPerTrack = 63;
    USHORT heads = 16;
    ULONG hiddenSectors = 0;
};

struct HpfsRun {
    LSN lsn;
    ULONG sectors;
};

struct HpfsFileSpec {
    std::vector<HpfsRun> runs = {};  // where the data goes; empty: the builder allocates
    int extents = 1;                 // allocated: this many runs, a used sector between them
    LSN fnodeAt = 0;                 // 0: allocated
    bool allocTree = false;          // the runs in allocation sectors, ALNODEs in the FNODE
    ULONG leavesPerAlsec = 40;       // allocation tree: runs per leaf allocation sector (1 to 40)
    bool nodeAlsec = false;          // allocation tree: one sector of ALNODEs between the FNODE and the leaves
    std::vector<uint8_t> eaInFNode = {};  // extended attributes stored inside the FNODE
};

// What the builder wrote for a file or directory.
struct HpfsNode {
    LSN fnode = 0;
    std::vector<HpfsRun> runs;  // data runs, in file order
    LSN alsec = 0;              // allocation sector, when used: the one the FNODE names first
    std::vector<LSN> alsecs;    // every allocation sector, top down, leaves in file order
    LSN dirblk = 0;             // directories: the top directory block
};

class HpfsImage {
public:
    static constexpr ULONG kSector = 512;

    HpfsImage(const std::string& path, const HpfsOptions& options = {});
    ~HpfsImage();
    HpfsImage(const HpfsImage&) = delete;
    HpfsImage& operator=(const HpfsImage&) = delete;

    const std::string& path() const { return path_; }
    ULONG sectors() const { return options_.sectors; }
    ULONG bands() const { return (ULONG)bandBitmaps_.size(); }
    LSN root() const { return root_.fnode; }
    LSN bitmapOf(ULONG band) const { return bandBitmaps_[band]; }
    LSN indirectBlock() const { return indirect_; }

    HpfsNode addDir(LSN parent, const std::string& name);
    HpfsNode addFile(LSN parent, const std::string& name, const std::vector<uint8_t>& data,
                     const HpfsFileSpec& layout = {});
    // As the host erases: signature 0, FNODE, data, allocation and directory sectors free.
    void erase(const HpfsNode& node);

    FNODE fnode(LSN lsn) const;
    // Changes the FNODE at lsn in place (its first 197 bytes; the rest of the sector stays).
    void tweak(LSN lsn, const std::function<void(FNODE&)>& change);
    std::vector<uint8_t> read(LSN lsn, ULONG count) const;
    // Raw sectors; the bitmaps are not touched.
    void write(LSN lsn, const std::vector<uint8_t>& bytes);
    bool isFree(LSN lsn) const;
    void setFree(LSN lsn, ULONG count, bool free);
    // Marks every free sector of the volume in use, as if data filled it.
    void fillUsed();
    // The next run of count free sectors from the allocation cursor, marked in use.
    LSN allocate(ULONG count, ULONG align = 1);
    // Damage for the edge cases: entry band of the bitmap indirect block.
    void setIndirectEntry(ULONG band, LSN lsn);
    // The file's data read back through its runs, size bytes.
    std::vector<uint8_t> readRuns(const std::vector<HpfsRun>& runs, size_t size) const;

private:
    void format();
    void writeBoot();
    void writeSuperAndSpare();
    void writeBitmap(ULONG band);
    void writeIndirect();
    void writeDirBlk(LSN dirblk, LSN dirFnode);
    void writeFNode(LSN lsn, const FNODE& fnode, const std::vector<uint8_t>& tail = {});
    void writeTree(HpfsNode* pNode, const HpfsFileSpec& layout, FNODE* pFNode);
    std::vector<HpfsRun> allocateRuns(ULONG sectors, int extents);
    void claim(const std::vector<HpfsRun>& runs);
    void writeData(const std::vector<HpfsRun>& runs, const std::vector<uint8_t>& data);
    void pwriteAll(uint64_t pos, const void* p, size_t n);
    void preadAll(uint64_t pos, void* p, size_t n) const;

    std::string path_;
    HpfsOptions options_;
    int fd_ = -1;
    std::vector<uint8_t> bits_;     // bitmap bytes of all bands, 2048 per band; set bit: free
    std::vector<LSN> bandBitmaps_;  // LSN of each band's bitmap
    LSN indirect_ = 0;
    ULONG indirectSectors_ = 0;
    LSN badBlocks_ = 0;
    HpfsNode root_;
    LSN cursor_ = 0;
};

}  // namespace vt
