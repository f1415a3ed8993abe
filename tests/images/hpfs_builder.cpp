/*
 * Builds an HPFS volume in an image file, sector by sector, and keeps its free-sector bitmap in
 * memory beside the copy on disk. The constructor sizes the file and lets format() lay down the
 * fixed structures; after that addDir() and addFile() take sectors through allocate() or claim(),
 * write the contents and return a node that says where everything went. That node is what erase()
 * needs later to free the same sectors. Files and directories name their parent in the FNODE, but
 * no entry for them is added to the parent's directory block. Errors are thrown as
 * std::runtime_error.
 */
#include "images/hpfs_builder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <stdexcept>

namespace vt {

namespace {

constexpr LSN kBand0Bitmap = 20;
constexpr LSN kIndirect = 24;
constexpr ULONG kMinLastBand = 8;  // room for a band's bitmap and a little more
// An all-ones marker with two uses here: the logical sector in a directory FNODE's single leaf,
// and the upper bound in the last ALNODE of an allocation tree.
constexpr LSN kNoParent = 0xFFFFFFFF;

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("HPFS builder: " + what); }

FNODE blankFNode(LSN parent, const std::string& name, bool directory) {
    FNODE f{};
    f.sig = FNODE_SIG;
    if (name.size() > 254) fail("name too long");
    f.cchName = (BYTE)name.size();
    // achName takes as much of the name as fits, while cchName keeps the full length, so a long
    // name is stored cut but with its real length.
    memcpy(f.achName, name.data(), std::min<size_t>(name.size(), sizeof f.achName));
    f.lsnContDir = parent;
    f.bFlag = directory ? FNODE_DIRECTORY : 0;
    f.usACLBase = offsetof(FNODE, abFree);  // internal data starts right behind the header
    return f;
}

// Logical sectors are counted from 0 across the given runs: runs of 3 and 2 sectors get lsnLog 0
// and 3. The caller must make sure that there are no more than cMax runs, because the count is not
// checked here.
void setLeaves(ALBLK* pAlb, ALLEAF* pLeaves, ULONG cMax, const std::vector<HpfsRun>& runs) {
    ULONG lsnLog = 0;
    for (size_t i = 0; i < runs.size(); ++i) {
        pLeaves[i] = ALLEAF{lsnLog, runs[i].sectors, runs[i].lsn};
        lsnLog += runs[i].sectors;
    }
    pAlb->cUsed = (BYTE)runs.size();
    pAlb->cFree = (BYTE)(cMax - runs.size());
    // Offset of the first unused leaf, counted from the start of the ALBLK header.
    pAlb->oFree = (USHORT)(sizeof(ALBLK) + runs.size() * sizeof(ALLEAF));
}

}  // namespace

HpfsImage::HpfsImage(const std::string& path, const HpfsOptions& options) : path_(path), options_(options) {
    ULONG cul = options_.sectors;
    if (cul < 64) fail("volume too small");
    // Index of the last band, from the last sector and not the count, so that a volume of exactly
    // one band gives 0. With 49252 sectors it is band 3, which holds 100 sectors.
    ULONG lastBand = (cul - 1) / HPFS_BAND_SECTORS;
    if (cul - lastBand * HPFS_BAND_SECTORS < kMinLastBand) fail("last band too small for its bitmap");
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) fail("cannot create " + path);
    // The slack belongs to the file but not to the volume. Sectors that are not written later read
    // as zeros, since the file is truncated first and then extended.
    uint64_t bytes = ((uint64_t)cul + options_.slackSectors) * kSector;
    if (ftruncate(fd_, (off_t)bytes) != 0) fail("cannot size " + path);
    format();
}

HpfsImage::~HpfsImage() {
    if (fd_ >= 0) close(fd_);
}

void HpfsImage::pwriteAll(uint64_t pos, const void* p, size_t n) {
    const char* c = static_cast<const char*>(p);
    for (size_t done = 0; done < n;) {
        // pwrite may take fewer bytes than asked, so the loop goes on from where it stopped; a
        // result of 0 fails too, or the loop would not end.
        ssize_t w = pwrite(fd_, c + done, n - done, (off_t)(pos + done));
        if (w <= 0) fail("write failed");
        done += (size_t)w;
    }
}

void HpfsImage::preadAll(uint64_t pos, void* p, size_t n) const {
    char* c = static_cast<char*>(p);
    for (size_t done = 0; done < n;) {
        ssize_t r = pread(fd_, c + done, n - done, (off_t)(pos + done));
        // 0 means the end of the file, so reading past the image throws instead of returning a
        // partly filled buffer.
        if (r <= 0) fail("read failed");
        done += (size_t)r;
    }
}

void HpfsImage::format() {
    ULONG cul = options_.sectors;
    ULONG cBands = (cul + HPFS_BAND_SECTORS - 1) / HPFS_BAND_SECTORS;
    // Every bit starts free, also those of the last band past the volume's end, as on real
    // volumes; nothing there is a sector of the volume.
    bits_.assign((size_t)cBands * HPFS_BITMAP_BYTES, 0xFF);
    // All bitmap positions must be known before the first setFree() below, because setFree() also
    // writes the changed bitmaps to their places on disk.
    bandBitmaps_.resize(cBands);
    for (ULONG b = 0; b < cBands; ++b) {
        LSN start = b * HPFS_BAND_SECTORS;
        // Added in 64 bits so that the end of a band near the top of the ULONG range does not wrap
        // before it is cut to the volume. For 49252 sectors band 3 runs from 49152 to 49252, and
        // its bitmap lies at 49248.
        LSN end = std::min<uint64_t>((uint64_t)start + HPFS_BAND_SECTORS, cul);
        if (b == 0) bandBitmaps_[b] = kBand0Bitmap;
        else if (b % 2 == 1) bandBitmaps_[b] = end - 4;  // a short last band keeps it inside the volume
        else bandBitmaps_[b] = start;
    }
    indirect_ = kIndirect;
    indirectSectors_ = 4 * ((cBands + HPFS_BANDS_PER_INDIRECT - 1) / HPFS_BANDS_PER_INDIRECT);
    badBlocks_ = indirect_ + indirectSectors_;
    // Reserves everything from the boot block to the end of the four-sector bad block list. With a
    // four-sector indirect block at 24 the list starts at 28, and the cursor below starts at 32.
    setFree(0, badBlocks_ + 4, false);
    for (ULONG b = 1; b < cBands; ++b) setFree(bandBitmaps_[b], 4, false);
    cursor_ = badBlocks_ + 4;

    root_.fnode = allocate(1);
    root_.dirblk = allocate(HPFS_DIRBLK_SECTORS, HPFS_DIRBLK_SECTORS);
    FNODE f = blankFNode(root_.fnode, "", true);  // the root's parent link points at itself
    // A directory FNODE has one leaf that points to its top directory block; the other 7 of the
    // FNODE's 8 leaves are free.
    f.fst.a.aall[0] = ALLEAF{kNoParent, 0, root_.dirblk};
    f.fst.alb.cUsed = 1;
    f.fst.alb.cFree = 7;
    f.fst.alb.oFree = sizeof(ALBLK) + sizeof(ALLEAF);
    writeFNode(root_.fnode, f);
    writeDirBlk(root_.dirblk, root_.fnode);

    writeBoot();
    // Has to follow the allocations above, because the super block records the root's FNODE and
    // directory block.
    writeSuperAndSpare();
    writeIndirect();
    for (ULONG b = 0; b < cBands; ++b) writeBitmap(b);
}

void HpfsImage::writeBoot() {
    HPFSBOOT boot{};
    const BYTE jump[3] = {0xEB, 0x3C, 0x90};
    memcpy(boot.uchJump, jump, 3);
    memcpy(boot.uchVendorID, "VANDREL ", 8);
    FAT_BPB& bpb = boot.BPB;
    bpb.usBytesPerSector = kSector;
    bpb.bSectorsPerCluster = 1;
    bpb.uchMediaType = 0xF8;
    bpb.usSectorsPerTrack = options_.sectorsPerTrack;
    bpb.usHeads = options_.heads;
    bpb.ulHiddenSectors = options_.hiddenSectors;
    // The BPB counts the slack as well, while the super block gives only the volume's own sectors,
    // so the two totals differ when slackSectors is not 0.
    uint64_t total = (uint64_t)options_.sectors + options_.slackSectors;
    // Only one of the two count fields is filled and the other stays 0: 40000 sectors go into the
    // 16-bit cSectors, 70000 into cLargeSectors.
    if (total < 65536) bpb.cSectors = (USHORT)total;
    else bpb.cLargeSectors = (ULONG)total;
    bpb.uchDriveNum = 0x80;
    bpb.uchExtendedBoot = 0x28;
    bpb.ulVolumeID = 0x1995062A;
    memcpy(boot.achVolumeLabel, "VANDRELTEST", 11);
    memcpy(boot.achFileSystem, "HPFS    ", 8);
    boot.usBootSignature = 0xAA55;
    pwriteAll(0, &boot, sizeof boot);
}

void HpfsImage::writeSuperAndSpare() {
    BYTE sector[kSector] = {};
    SUPERB sb{};
    sb.sig1 = SUPERB_SIG1;
    sb.sig2 = SUPERB_SIG2;
    sb.bVersion = 2;
    sb.bFuncVersion = 2;
    sb.lsnRootFNode = root_.fnode;
    sb.culSectsOnVol = options_.sectors;
    sb.rspBitMapIndBlk = RSP{indirect_, 0};
    sb.rspBadBlkList = RSP{badBlocks_, 0};
    sb.clsnDirBlkBand = HPFS_DIRBLK_SECTORS;
    // The directory band is just the root's block. Blocks that addDir() allocates later lie
    // outside it, and these fields are not updated.
    sb.lsnFirstDirBlk = root_.dirblk;
    sb.lsnLastDirBlk = root_.dirblk;
    memcpy(sector, &sb, sizeof sb);
    pwriteAll((uint64_t)LSN_SUPERB * kSector, sector, kSector);

    SPAREB spare{};
    spare.sig1 = SPAREB_SIG1;
    spare.sig2 = SPAREB_SIG2;
    // The buffer still holds the super block, whose bytes would otherwise show behind the shorter
    // spare block data.
    memset(sector, 0, kSector);
    memcpy(sector, &spare, sizeof spare);
    pwriteAll((uint64_t)LSN_SPAREB * kSector, sector, kSector);
}

void HpfsImage::writeBitmap(ULONG band) {
    pwriteAll((uint64_t)bandBitmaps_[band] * kSector, &bits_[(size_t)band * HPFS_BITMAP_BYTES], HPFS_BITMAP_BYTES);
}

void HpfsImage::writeIndirect() {
    // Entries past the last band stay 0.
    std::vector<LSN> entries((size_t)indirectSectors_ * kSector / sizeof(LSN), 0);
    std::copy(bandBitmaps_.begin(), bandBitmaps_.end(), entries.begin());
    pwriteAll((uint64_t)indirect_ * kSector, entries.data(), entries.size() * sizeof(LSN));
}

// Changes the disk only. bandBitmaps_ keeps the real position, so bitmapOf() and later bitmap
// writes are not affected by the altered entry.
void HpfsImage::setIndirectEntry(ULONG band, LSN lsn) {
    pwriteAll((uint64_t)indirect_ * kSector + (uint64_t)band * sizeof(LSN), &lsn, sizeof lsn);
}

// A top directory block holding only the ".." entry and the end entry.
void HpfsImage::writeDirBlk(LSN dirblk, LSN dirFnode) {
    std::vector<uint8_t> block(HPFS_DIRBLK_BYTES, 0);
    size_t off = sizeof(DIRBLK_HEADER);
    auto addEntry = [&](BYTE flags, LSN fnode, const char* name, BYTE cchName) {
        DIRENT e{};
        // Entry lengths are rounded up to a multiple of 4, for example 33 to 36; the padding is
        // zero because the block starts zeroed.
        e.cchThisEntry = (USHORT)((sizeof(DIRENT) + cchName + 3) & ~3u);
        e.fFlags = flags;
        e.fAttr = FILE_DIRECTORY;
        e.lsnFNode = fnode;
        e.cchName = cchName;
        memcpy(&block[off], &e, sizeof e);
        memcpy(&block[off + sizeof e], name, cchName);
        off += e.cchThisEntry;
    };
    addEntry(DIRENT_SPECIAL, dirFnode, "\x01\x01", 2);
    addEntry(DIRENT_END, 0, "\xFF", 1);
    // Written last, since the offset of the first free byte is known only after both entries are
    // in place.
    DIRBLK_HEADER h{DIRBLK_SIG, (ULONG)off, 1, dirFnode, dirblk};
    memcpy(block.data(), &h, sizeof h);
    pwriteAll((uint64_t)dirblk * kSector, block.data(), block.size());
}

// Replaces the whole sector, zeros included, whereas tweak() keeps what lies behind the FNODE
// structure.
void HpfsImage::writeFNode(LSN lsn, const FNODE& fnode, const std::vector<uint8_t>& tail) {
    std::vector<uint8_t> sector(kSector, 0);
    memcpy(sector.data(), &fnode, sizeof fnode);
    if (tail.size() > kSector - offsetof(FNODE, abFree)) fail("internal data too large for the FNODE");
    // The tail starts at abFree, which is itself part of the structure, so it must be copied after
    // the FNODE or its start would be overwritten.
    std::copy(tail.begin(), tail.end(), sector.begin() + offsetof(FNODE, abFree));
    pwriteAll((uint64_t)lsn * kSector, sector.data(), kSector);
}

bool HpfsImage::isFree(LSN lsn) const {
    if (lsn >= options_.sectors) fail("sector outside the volume");
    // The bits of all bands lie one after another, so the LSN indexes them directly: sector 20 is
    // bit 4 of byte 2. The answer comes from memory, and bitmap sectors changed on disk through
    // write() do not alter it.
    return (bits_[lsn / 8] >> (lsn % 8)) & 1;
}

// Sets the state whatever it was before; callers that need the sectors to be free, such as
// claim(), check that first.
void HpfsImage::setFree(LSN lsn, ULONG count, bool free) {
    if ((uint64_t)lsn + count > options_.sectors) fail("run outside the volume");
    for (LSN s = lsn; s < lsn + count; ++s) {
        if (free) bits_[s / 8] |= (uint8_t)(1u << (s % 8));
        else bits_[s / 8] &= (uint8_t)~(1u << (s % 8));
    }
    // An empty run must leave here, because lsn + count - 1 would wrap for sector 0.
    if (count == 0 || bandBitmaps_.empty() || fd_ < 0) return;
    // A run may cross a band border: 10 sectors at 16380 end at 16389, so the bitmaps of bands 0
    // and 1 are both rewritten.
    for (ULONG b = lsn / HPFS_BAND_SECTORS; b <= (lsn + count - 1) / HPFS_BAND_SECTORS; ++b) writeBitmap(b);
}

// After this allocate() throws until something is freed, for example by erase() or setFree().
void HpfsImage::fillUsed() {
    std::fill(bits_.begin(), bits_.end(), 0);
    ULONG last = options_.sectors;  // the past-the-end bits keep saying free
    for (LSN s = last; s < bits_.size() * 8; ++s) bits_[s / 8] |= (uint8_t)(1u << (s % 8));
    for (ULONG b = 0; b < bands(); ++b) writeBitmap(b);
}

// Searches from the cursor to the volume's end and then once more from sector 0. Freed sectors
// behind the cursor are therefore reused only after the search wraps, which keeps the contents of
// erased files from being overwritten by the next files added.
LSN HpfsImage::allocate(ULONG count, ULONG align) {
    ULONG cul = options_.sectors;
    for (int pass = 0; pass < 2; ++pass) {
        LSN s = pass == 0 ? cursor_ : 0;
        while ((uint64_t)s + count <= cul) {
            s = (s + align - 1) / align * align;
            if ((uint64_t)s + count > cul) break;
            ULONG n = 0;
            while (n < count && isFree(s + n)) ++n;
            if (n == count) {
                setFree(s, count, false);
                cursor_ = s + count;
                return s;
            }
            // Goes on right behind the used sector that was hit, and the loop aligns again. With
            // align 4 and sector 37 in use, a try at 36 continues at 38 and is rounded up to 40.
            s += n + 1;
        }
    }
    fail("volume full");
}

std::vector<HpfsRun> HpfsImage::allocateRuns(ULONG sectors, int extents) {
    std::vector<HpfsRun> runs;
    if (sectors == 0) return runs;
    if (extents < 1 || (ULONG)extents > sectors) fail("cannot split the file into that many extents");
    for (int i = 0; i < extents; ++i) {
        // The first runs take the remainder: 10 sectors in 3 extents become 4, 3 and 3.
        ULONG n = sectors / extents + ((ULONG)i < sectors % extents ? 1 : 0);
        // Each run must fit into one free stretch, or allocate() throws. The separators written
        // between runs are not recorded in the node, so erase() leaves them in use.
        runs.push_back(HpfsRun{allocate(n), n});
        // A used sector between two runs keeps them apart, as another file's data would.
        if (i + 1 < extents) write(allocate(1), std::vector<uint8_t>(kSector, 0xEE));
    }
    return runs;
}

// Each run is marked before the next is checked, so two runs in the list that overlap each other
// are refused as well.
void HpfsImage::claim(const std::vector<HpfsRun>& runs) {
    for (const HpfsRun& r : runs) {
        for (ULONG i = 0; i < r.sectors; ++i)
            if (!isFree(r.lsn + i)) fail("run overlaps used sectors");
        setFree(r.lsn, r.sectors, false);
    }
}

void HpfsImage::writeData(const std::vector<HpfsRun>& runs, const std::vector<uint8_t>& data) {
    size_t done = 0;
    for (const HpfsRun& r : runs) {
        // The buffer covers the whole run, so the rest of the last sector becomes zeros: 700 bytes
        // in two one-sector runs give 512 bytes, then 188 bytes and 324 zeros.
        std::vector<uint8_t> bytes((size_t)r.sectors * kSector, 0);
        size_t n = std::min(bytes.size(), data.size() - done);
        std::copy(data.begin() + (ptrdiff_t)done, data.begin() + (ptrdiff_t)(done + n), bytes.begin());
        done += n;
        write(r.lsn, bytes);
    }
}

// The returned node's fnode can serve as the parent of further files and directories.
HpfsNode HpfsImage::addDir(LSN parent, const std::string& name) {
    HpfsNode node;
    node.fnode = allocate(1);
    node.dirblk = allocate(HPFS_DIRBLK_SECTORS, HPFS_DIRBLK_SECTORS);
    FNODE f = blankFNode(parent, name, true);
    f.fst.a.aall[0] = ALLEAF{kNoParent, 0, node.dirblk};
    f.fst.alb.cUsed = 1;
    f.fst.alb.cFree = 7;
    f.fst.alb.oFree = sizeof(ALBLK) + sizeof(ALLEAF);
    writeFNode(node.fnode, f);
    writeDirBlk(node.dirblk, node.fnode);
    return node;
}

// Leaf sectors of up to leavesPerAlsec runs each; the FNODE (or one sector of ALNODEs below it)
// names them, each ALNODE with the first file sector past its leaves, the last with 0xFFFFFFFF.
void HpfsImage::writeTree(HpfsNode* pNode, const HpfsFileSpec& layout, FNODE* pFNode) {
    const ULONG perLeaf = layout.leavesPerAlsec;
    if (perLeaf < 1 || perLeaf > 40) fail("an allocation sector holds 1 to 40 runs");
    // An empty file still gets one leaf sector, with no runs in it. 100 runs at 40 per sector need
    // 3 leaves, the last with 20 runs.
    const size_t cLeaves = std::max<size_t>(1, (pNode->runs.size() + perLeaf - 1) / perLeaf);
    if (cLeaves > (layout.nodeAlsec ? 60u : 12u)) fail("too many runs for the allocation tree");
    // 0 can stand for "no sector in between" because format() reserves sector 0. The top sector
    // goes into alsecs first, which gives the top-down order.
    LSN top = layout.nodeAlsec ? allocate(1) : 0;
    if (top) pNode->alsecs.push_back(top);
    std::vector<ALNODE> nodes;
    ULONG lsnLog = 0;
    for (size_t i = 0; i < cLeaves; ++i) {
        std::vector<HpfsRun> part(pNode->runs.begin() + (ptrdiff_t)std::min(pNode->runs.size(), i * perLeaf),
                                  pNode->runs.begin() + (ptrdiff_t)std::min(pNode->runs.size(), (i + 1) * perLeaf));
        ALSEC a{};
        a.sig = ALSEC_SIG;
        a.lsnSelf = allocate(1);
        a.lsnRent = top ? top : pNode->fnode;
        // The flag says that lsnRent names an FNODE, so a leaf carries it only when no node sector
        // lies above it.
        a.alb.bFlag = top ? 0 : ALBLK_FNODE_PARENT;
        setLeaves(&a.alb, a.a.aall, 40, part);
        // setLeaves() starts at 0 for each sector, so the leaves are moved by what earlier sectors
        // cover. lsnLog may advance only afterwards: if the first sector covers 5 file sectors,
        // the second one's first leaf starts at 5.
        for (ALLEAF& leaf : std::span(a.a.aall, part.size())) leaf.lsnLog += lsnLog;
        for (const HpfsRun& r : part) lsnLog += r.sectors;
        std::vector<uint8_t> sector(kSector, 0);
        memcpy(sector.data(), &a, sizeof a);
        write(a.lsnSelf, sector);
        pNode->alsecs.push_back(a.lsnSelf);
        nodes.push_back(ALNODE{i + 1 == cLeaves ? kNoParent : lsnLog, a.lsnSelf});
    }
    auto setNodes = [&](ALBLK* pAlb, ALNODE* pNodes, ULONG cMax, const std::vector<ALNODE>& entries) {
        std::copy(entries.begin(), entries.end(), pNodes);
        // Added with OR so that the ALBLK_FNODE_PARENT flag set on the node sector is kept.
        pAlb->bFlag |= ALBLK_NODE;
        pAlb->cUsed = (BYTE)entries.size();
        pAlb->cFree = (BYTE)(cMax - entries.size());
        pAlb->oFree = (USHORT)(sizeof(ALBLK) + entries.size() * sizeof(ALNODE));
    };
    if (top) {
        ALSEC a{};
        a.sig = ALSEC_SIG;
        a.lsnSelf = top;
        a.lsnRent = pNode->fnode;
        a.alb.bFlag = ALBLK_FNODE_PARENT;
        setNodes(&a.alb, a.a.aaln, 60, nodes);
        std::vector<uint8_t> sector(kSector, 0);
        memcpy(sector.data(), &a, sizeof a);
        write(top, sector);
        // The FNODE then names only the node sector, and the call below serves trees with and
        // without it.
        nodes = {ALNODE{kNoParent, top}};
    }
    setNodes(&pFNode->fst.alb, pFNode->fst.a.aaln, 12, nodes);
    pNode->alsec = pNode->alsecs.front();
}

HpfsNode HpfsImage::addFile(LSN parent, const std::string& name, const std::vector<uint8_t>& data,
                            const HpfsFileSpec& layout) {
    HpfsNode node;
    if (layout.fnodeAt) {
        claim({HpfsRun{layout.fnodeAt, 1}});
        node.fnode = layout.fnodeAt;
    } else {
        // The FNODE is placed before the data. When layout.runs is given, those runs must not
        // include the sector chosen here, or claim() throws.
        node.fnode = allocate(1);
    }
    // Rounded up to whole sectors: 5000 bytes take 10, and an empty file takes none and gets no
    // runs.
    ULONG sectors = (ULONG)((data.size() + kSector - 1) / kSector);
    if (layout.runs.empty()) {
        node.runs = allocateRuns(sectors, layout.extents);
    } else {
        node.runs = layout.runs;
        claim(node.runs);
    }
    writeData(node.runs, data);

    FNODE f = blankFNode(parent, name, false);
    f.fst.ulVLen = (ULONG)data.size();
    if (layout.allocTree) {
        writeTree(&node, layout, &f);
    } else {
        // More than 8 runs need allocTree.
        if (node.runs.size() > 8) fail("an FNODE holds at most 8 extents");
        setLeaves(&f.fst.alb, f.fst.a.aall, 8, node.runs);
    }
    if (!layout.eaInFNode.empty()) f.aiEA.usFNL = (USHORT)layout.eaInFNode.size();
    writeFNode(node.fnode, f, layout.eaInFNode);
    return node;
}

// Only the signature and the bitmap change; names, extents and data stay on disk until something
// else is written there. Works from the node's own lists, so it must be the one that addFile() or
// addDir() returned for this image.
void HpfsImage::erase(const HpfsNode& node) {
    tweak(node.fnode, [](FNODE& f) { f.sig = 0; });
    setFree(node.fnode, 1, true);
    for (const HpfsRun& r : node.runs) setFree(r.lsn, r.sectors, true);
    for (LSN a : node.alsecs) setFree(a, 1, true);
    if (node.dirblk) setFree(node.dirblk, HPFS_DIRBLK_SECTORS, true);
}

FNODE HpfsImage::fnode(LSN lsn) const {
    FNODE f;
    preadAll((uint64_t)lsn * kSector, &f, sizeof f);
    return f;
}

void HpfsImage::tweak(LSN lsn, const std::function<void(FNODE&)>& change) {
    FNODE f = fnode(lsn);
    change(f);
    pwriteAll((uint64_t)lsn * kSector, &f, sizeof f);
}

std::vector<uint8_t> HpfsImage::read(LSN lsn, ULONG count) const {
    std::vector<uint8_t> bytes((size_t)count * kSector);
    preadAll((uint64_t)lsn * kSector, bytes.data(), bytes.size());
    return bytes;
}

void HpfsImage::write(LSN lsn, const std::vector<uint8_t>& bytes) {
    if (bytes.size() % kSector) fail("write of a partial sector");
    // The limit includes the slack, so sectors past the volume's end can be written here, though
    // setFree() and isFree() refuse them.
    if ((uint64_t)lsn + bytes.size() / kSector > (uint64_t)options_.sectors + options_.slackSectors)
        fail("write past the image");
    pwriteAll((uint64_t)lsn * kSector, bytes.data(), bytes.size());
}

std::vector<uint8_t> HpfsImage::readRuns(const std::vector<HpfsRun>& runs, size_t size) const {
    std::vector<uint8_t> bytes;
    for (const HpfsRun& r : runs) {
        std::vector<uint8_t> part = read(r.lsn, r.sectors);
        bytes.insert(bytes.end(), part.begin(), part.end());
    }
    // Cuts off the padding of the last sector, 5120 bytes to 5000 for example. If the runs hold
    // less than size, the result is shorter and is not filled up.
    bytes.resize(std::min(bytes.size(), size));
    return bytes;
}

}  // namespace vt
