// Writes a FAT32 volume for the scan benchmarks directly, without a driver: the boot sector,
// FSInfo and their backups, both FATs, and every directory cluster. The tree is the root, top
// directories and leaf directories below them; a leaf holds erased and live files, a third of
// them with long names (erased long-name entries in front of erased files), and one leaf in ten
// is an erased directory (its entry and its files erased, its clusters free). Of the file data,
// only the first sector of each erased file is written (a line naming it): the scan reads it
// where it judges a FAT32 start cluster, and real erased files hold data there. With --data
// their clusters are written whole, for recovery to read. The image is sparse otherwise.
//   fat32_make_volume IMAGE ERASED_FILES [SIZE_MIB] [--data]
// Prints what it wrote: files erased and live, directories, long names.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

namespace {

const uint32_t SECTOR = 512, SECTORS_PER_CLUSTER = 8, CLUSTER = SECTOR * SECTORS_PER_CLUSTER;
const uint32_t RESERVED = 32, ENTRIES_PER_CLUSTER = CLUSTER / 32;
const uint32_t LEAF_ERASED = 100, LEAF_LIVE = 25, LEAVES_PER_TOP = 100, ERASED_LEAF_EVERY = 10;
const uint16_t DATE = ((2020 - 1980) << 9) | (1 << 5) | 1;  // 1 January 2020

#pragma pack(push, 1)
struct DirEntry {
    char name[11];
    uint8_t attr, nt, ctimeTenth;
    uint16_t ctime, cdate, adate, startHigh, mtime, mdate, startLow;
    uint32_t size;
};
struct LongEntry {
    uint8_t seq;
    uint16_t name1[5];
    uint8_t attr, type, checksum;
    uint16_t name2[6];
    uint16_t zero;
    uint16_t name3[2];
};
#pragma pack(pop)
static_assert(sizeof(DirEntry) == 32 && sizeof(LongEntry) == 32);

struct Volume {
    int fd = -1;
    uint64_t sectors = 0;
    uint32_t fatSectors = 0, clusters = 0, next = 2;
    std::vector<uint32_t> fat;
    bool data = false;
    uint64_t erasedFiles = 0, liveFiles = 0, dirs = 0, erasedDirs = 0, longNames = 0;

    uint64_t clusterPos(uint32_t k) const {
        return ((uint64_t)RESERVED + 2ull * fatSectors) * SECTOR + (uint64_t)(k - 2) * CLUSTER;
    }
    // n clusters in a row; chained in the FAT when live, left free when erased.
    uint32_t take(uint32_t n, bool live) {
        if ((uint64_t)next + n > (uint64_t)clusters + 2) {
            fprintf(stderr, "the volume is too small for the tree: give more MiB\n");
            exit(1);
        }
        const uint32_t first = next;
        next += n;
        if (live)
            for (uint32_t k = first; k < first + n; ++k) fat[k] = k + 1 == first + n ? 0x0FFFFFFF : k + 1;
        return first;
    }
    void write(uint64_t pos, const void* p, size_t cb) {
        if (pwrite(fd, p, cb, (off_t)pos) != (ssize_t)cb) {
            perror("write");
            exit(1);
        }
    }
};

uint8_t shortChecksum(const char* name11) {
    uint8_t sum = 0;
    for (int i = 0; i < 11; ++i) sum = (uint8_t)(((sum & 1) << 7) + (sum >> 1) + (uint8_t)name11[i]);
    return sum;
}

DirEntry shortEntry(const char* name11, uint8_t attr, uint32_t start, uint32_t size) {
    DirEntry e{};
    memcpy(e.name, name11, 11);
    e.attr = attr;
    e.cdate = e.adate = e.mdate = DATE;
    e.startHigh = (uint16_t)(start >> 16);
    e.startLow = (uint16_t)start;
    e.size = size;
    return e;
}

// The entries of one name: long-name entries (last part first) where a long name is given, then
// the short entry; all of them erased where erased is set.
void addName(std::vector<DirEntry>& out, const std::string& longName, DirEntry entry, bool erased) {
    if (!longName.empty()) {
        std::vector<uint16_t> units(longName.begin(), longName.end());
        const size_t parts = (units.size() + 12) / 13;
        units.push_back(0);
        units.resize(parts * 13, 0xFFFF);
        const uint8_t sum = shortChecksum(entry.name);
        for (size_t p = parts; p-- > 0;) {
            LongEntry l{};
            l.seq = (uint8_t)((p + 1) | (p + 1 == parts ? 0x40 : 0));
            if (erased) l.seq = 0xE5;
            l.attr = 0x0F;
            l.checksum = sum;
            const uint16_t* u = &units[p * 13];
            memcpy(l.name1, u, 10);
            memcpy(l.name2, u + 5, 12);
            memcpy(l.name3, u + 11, 4);
            DirEntry raw;
            memcpy(&raw, &l, sizeof raw);
            out.push_back(raw);
        }
    }
    if (erased) entry.name[0] = (char)0xE5;
    out.push_back(entry);
}

void name11(char* out, const char* base, const char* ext) {
    memset(out, ' ', 11);
    memcpy(out, base, std::min<size_t>(strlen(base), 8));
    memcpy(out + 8, ext, std::min<size_t>(strlen(ext), 3));
}

// The short name a long name gets as systems make them: two of its letters, four hex digits
// (unique in the directory) and "~1", and its extension cut to three: the erased first character
// is restored from the long name.
void alias(char* out, const char* two, uint64_t unique, const char* ext) {
    char base[9];
    snprintf(base, sizeof base, "%.2s%04X~1", two, (unsigned)(unique & 0xFFFF));
    name11(out, base, ext);
}

uint32_t clustersFor(size_t cEntries) { return (uint32_t)((cEntries + ENTRIES_PER_CLUSTER - 1) / ENTRIES_PER_CLUSTER); }

// Writes a directory's entries to its clusters (from first on, in a row), the rest zero.
void writeDir(Volume& v, uint32_t first, uint32_t n, const std::vector<DirEntry>& entries) {
    std::vector<DirEntry> all(entries);
    all.resize((size_t)n * ENTRIES_PER_CLUSTER, DirEntry{});
    v.write(v.clusterPos(first), all.data(), all.size() * sizeof(DirEntry));
}

std::vector<DirEntry> dots(uint32_t self, uint32_t parent) {
    char dot[11], dotdot[11];
    memset(dot, ' ', 11);
    memset(dotdot, ' ', 11);
    dot[0] = dotdot[0] = dotdot[1] = '.';
    return {shortEntry(dot, 0x10, self, 0), shortEntry(dotdot, 0x10, parent, 0)};
}

// A leaf's files: their entries, in a directory whose clusters come first; their clusters follow.
struct PlannedFile {
    char name[11];
    std::string longName;
    uint32_t size;
    bool erased;
};

void makeLeaf(Volume& v, uint32_t first, uint32_t n, uint32_t parent, bool erasedDir,
              const std::vector<PlannedFile>& files, uint64_t& serial) {
    std::vector<DirEntry> entries = dots(first, parent == 2 ? 0 : parent);
    std::vector<char> pattern(CLUSTER);
    for (const PlannedFile& f : files) {
        const uint32_t cl = (f.size + CLUSTER - 1) / CLUSTER;
        const uint32_t start = v.take(cl, !f.erased);
        addName(entries, f.longName, shortEntry(f.name, 0x20, start, f.size), f.erased);
        if (f.erased) {
            snprintf(pattern.data(), pattern.size(), "erased file %llu\n", (unsigned long long)serial);
            if (v.data)
                for (uint32_t k = 0; k < cl; ++k) v.write(v.clusterPos(start + k), pattern.data(), CLUSTER);
            else v.write(v.clusterPos(start), pattern.data(), SECTOR);
        }
        ++serial;
        (f.erased ? v.erasedFiles : v.liveFiles) += 1;
        if (!f.longName.empty()) ++v.longNames;
    }
    (void)erasedDir;
    writeDir(v, first, n, entries);
}

size_t entriesOf(const std::vector<PlannedFile>& files) {
    size_t n = 2;
    for (const PlannedFile& f : files) n += 1 + (f.longName.empty() ? 0 : (f.longName.size() + 1 + 12) / 13);
    return n;
}

std::vector<PlannedFile> planLeaf(bool erasedDir, uint64_t& fileNo) {
    std::vector<PlannedFile> files;
    const uint32_t count = LEAF_ERASED + LEAF_LIVE;
    for (uint32_t i = 0; i < count; ++i, ++fileNo) {
        PlannedFile f;
        char base[9];
        snprintf(base, sizeof base, "F%07u", (unsigned)(fileNo % 10000000));
        name11(f.name, base, i % 2 ? "DAT" : "TXT");
        // Every fifth file is live in a live leaf: 100 erased and 25 live.
        f.erased = erasedDir || i % 5 != 4;
        if (i % 3 == 0) {
            f.longName = "Long file name number " + std::to_string(fileNo) + (i % 2 ? ".data" : ".text");
            alias(f.name, "LO", i, i % 2 ? "DAT" : "TEX");
        }
        f.size = 1 + (uint32_t)((fileNo * 2654435761u) % (4 * CLUSTER));
        files.push_back(f);
    }
    return files;
}

void writeBoot(Volume& v) {
    uint8_t boot[SECTOR] = {0xEB, 0x58, 0x90};
    memcpy(boot + 3, "MKBENCH ", 8);
    auto put16 = [&](int at, uint16_t x) { memcpy(boot + at, &x, 2); };
    auto put32 = [&](int at, uint32_t x) { memcpy(boot + at, &x, 4); };
    put16(11, SECTOR);
    boot[13] = SECTORS_PER_CLUSTER;
    put16(14, RESERVED);
    boot[16] = 2;
    boot[21] = 0xF8;
    put16(24, 63);
    put16(26, 255);
    put32(32, (uint32_t)v.sectors);
    put32(36, v.fatSectors);
    put32(44, 2);  // root cluster
    put16(48, 1);  // FSInfo
    put16(50, 6);  // backup boot sector
    boot[64] = 0x80;
    boot[66] = 0x29;
    put32(67, 0x20261226);
    memcpy(boot + 71, "BENCH      ", 11);
    memcpy(boot + 82, "FAT32   ", 8);
    boot[510] = 0x55;
    boot[511] = 0xAA;
    uint8_t info[SECTOR] = {};
    uint32_t x = 0x41615252;
    memcpy(info, &x, 4);
    x = 0x61417272;
    memcpy(info + 484, &x, 4);
    uint32_t cFree = 0;
    for (uint32_t k = 2; k < v.clusters + 2; ++k) cFree += v.fat[k] == 0;
    memcpy(info + 488, &cFree, 4);
    memcpy(info + 492, &v.next, 4);
    info[510] = 0x55;
    info[511] = 0xAA;
    for (uint32_t at : {0u, 6u}) {
        v.write((uint64_t)at * SECTOR, boot, SECTOR);
        v.write((uint64_t)(at + 1) * SECTOR, info, SECTOR);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args;
    Volume v;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--data") v.data = true;
        else args.push_back(argv[i]);
    }
    if (args.size() < 2 || args.size() > 3) {
        fprintf(stderr, "usage: fat32_make_volume IMAGE ERASED_FILES [SIZE_MIB] [--data]\n");
        return 2;
    }
    const uint64_t wanted = strtoull(args[1].c_str(), nullptr, 10);
    // Each leaf holds 100 erased files, or 125 where it is erased itself (one in ten).
    const uint64_t perTen = 9 * LEAF_ERASED + (LEAF_ERASED + LEAF_LIVE);
    const uint64_t leaves = std::max<uint64_t>(1, (wanted * 10 + perTen - 1) / perTen);
    const uint64_t tops = (leaves + LEAVES_PER_TOP - 1) / LEAVES_PER_TOP;
    uint64_t mib = args.size() == 3 ? strtoull(args[2].c_str(), nullptr, 10) : 0;
    if (!mib) mib = std::max<uint64_t>(1024, leaves * 125 * 4 * CLUSTER >> 20);  // files take 2.5 clusters on average
    v.sectors = mib << 11;
    if (v.sectors > 0xFFFFFFFFull) {
        fprintf(stderr, "at most 2 TiB\n");
        return 2;
    }
    // Sectors per FAT for the clusters that remain beside both FATs.
    for (int round = 0; round < 4; ++round) {
        v.clusters = (uint32_t)((v.sectors - RESERVED - 2ull * v.fatSectors) / SECTORS_PER_CLUSTER);
        v.fatSectors = (uint32_t)(((uint64_t)v.clusters + 2) * 4 / SECTOR + 1);
    }
    v.clusters = (uint32_t)((v.sectors - RESERVED - 2ull * v.fatSectors) / SECTORS_PER_CLUSTER);
    if (v.clusters < 65525) {
        fprintf(stderr, "too small for FAT32\n");
        return 2;
    }
    v.fat.assign((size_t)v.fatSectors * SECTOR / 4, 0);
    v.fat[0] = 0x0FFFFFF8;
    v.fat[1] = 0x0FFFFFFF;
    v.fd = open(args[0].c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (v.fd < 0 || ftruncate(v.fd, (off_t)(v.sectors * SECTOR)) != 0) {
        perror(args[0].c_str());
        return 1;
    }

    // The root: one long-named entry per top directory.
    std::vector<std::string> topLong(tops);
    for (uint64_t t = 0; t < tops; ++t) topLong[t] = "Top directory " + std::to_string(t);
    const uint32_t rootN = clustersFor(3 * tops + 1);
    const uint32_t root = v.take(rootN, true);
    char label[11];
    memcpy(label, "BENCH      ", 11);
    std::vector<DirEntry> rootEntries{shortEntry(label, 0x08, 0, 0)};
    uint64_t fileNo = 0, serial = 0, leaf = 0;
    for (uint64_t t = 0; t < tops; ++t) {
        const uint64_t here = std::min<uint64_t>(LEAVES_PER_TOP, leaves - leaf);
        // The top's entries: one per leaf, a third of them with long names.
        std::vector<std::vector<PlannedFile>> plans(here);
        std::vector<bool> erased(here);
        std::vector<DirEntry> topEntries;
        char nm[11], base[9];
        size_t topCount = 2;
        for (uint64_t l = 0; l < here; ++l) {
            erased[l] = (leaf + l) % ERASED_LEAF_EVERY == ERASED_LEAF_EVERY - 1;
            plans[l] = planLeaf(erased[l], fileNo);
            topCount += l % 3 == 0 ? 3 : 1;
        }
        const uint32_t topN = clustersFor(topCount);
        const uint32_t top = v.take(topN, true);
        std::vector<DirEntry> entries = dots(top, 0);
        for (uint64_t l = 0; l < here; ++l, ++leaf) {
            const uint32_t n = clustersFor(entriesOf(plans[l]));
            const uint32_t first = v.take(n, !erased[l]);
            snprintf(base, sizeof base, "L%07u", (unsigned)(leaf % 10000000));
            name11(nm, base, "");
            if (l % 3 == 0) alias(nm, "LE", l, "");
            addName(entries, l % 3 == 0 ? "Leaf directory " + std::to_string(leaf) : "", shortEntry(nm, 0x10, first, 0),
                    erased[l]);
            makeLeaf(v, first, n, top, erased[l], plans[l], serial);
            ++v.dirs;
            if (erased[l]) ++v.erasedDirs;
        }
        writeDir(v, top, topN, entries);
        ++v.dirs;
        alias(nm, "TO", t, "");
        addName(rootEntries, topLong[t], shortEntry(nm, 0x10, top, 0), false);
    }
    writeDir(v, root, rootN, rootEntries);
    for (int copy = 0; copy < 2; ++copy)
        v.write(((uint64_t)RESERVED + (uint64_t)copy * v.fatSectors) * SECTOR, v.fat.data(), v.fat.size() * 4);
    writeBoot(v);
    close(v.fd);
    printf("%s: %llu MiB, %u clusters of %u bytes (%u used): %llu erased files, %llu live, %llu directories "
           "(%llu erased), %llu long names\n",
           args[0].c_str(), (unsigned long long)mib, v.clusters, CLUSTER, v.next - 2,
           (unsigned long long)v.erasedFiles, (unsigned long long)v.liveFiles, (unsigned long long)v.dirs,
           (unsigned long long)v.erasedDirs, (unsigned long long)v.longNames);
    return 0;
}
