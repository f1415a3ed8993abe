// Scans that run out of memory, under a limit on the address space: the scan ends with the files
// it found, shows them and says so (exit status 3), and never aborts. The volumes are made at
// test time with mkfs.fat, mkfs.exfat and the HPFS builder, then crowded with erased entries by
// patching.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sstream>

#include "fat/fat_helpers.h"
#include "images/hpfs_builder.h"
#include "support/free_space.h"
#include "support/test_support.h"

namespace {

// Far below what the crowded volumes need, far above what the program needs to start (some
// 80 MiB).
const unsigned FAT_LIMIT_KIB = 300 * 1024;
const unsigned HPFS_LIMIT_KIB = 200 * 1024;

// A macro, so that the skip returns from the test itself.
#if defined(__SANITIZE_ADDRESS__)
#define SKIP_UNDER_SANITIZER() GTEST_SKIP() << "AddressSanitizer's shadow memory does not run under an address-space limit"
#else
#define SKIP_UNDER_SANITIZER() (void)0
#endif

// vandrel run by a shell whose address space is limited.
vt::CommandResult limitedVandrel(const std::string& args, std::string* pErrors, unsigned limitKiB = FAT_LIMIT_KIB) {
    vt::CommandResult r;
    vt::TempDir errors;
    const std::string errorFile = errors.file("stderr");
    r.status = vt::run("ulimit -v " + std::to_string(limitKiB) + "; exec " + std::string(VANDREL_BINARY) + " " + args +
                           " --no-devices 2>" + vt::sh(errorFile),
                       &r.out);
    const std::vector<uint8_t> bytes = vt::readFile(errorFile);
    pErrors->assign(bytes.begin(), bytes.end());
    return r;
}

// The name column of a TSV listing, header left out.
std::vector<std::string> listedNames(const std::string& tsv) {
    std::vector<std::string> names;
    std::istringstream in(tsv);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        const size_t a = line.find('\t'), b = line.find('\t', a + 1);
        names.push_back(line.substr(a + 1, b - a - 1));
    }
    return names;
}

void putLE(std::vector<uint8_t>& b, size_t at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) b[at + i] = (uint8_t)(value >> (8 * i));
}

// An erased file entry ?Fnnnnnnn.TXT of 100 bytes that starts at cluster start.
void putErasedEntry(std::vector<uint8_t>& b, size_t at, uint32_t n, uint16_t start) {
    char name[16];
    snprintf(name, sizeof name, "\xE5%07u", n % 10000000);
    std::memcpy(&b[at], name, 8);
    std::memcpy(&b[at + 8], "TXT", 3);
    b[at + 11] = 0x20;
    putLE(b, at + 26, start, 2);
    putLE(b, at + 28, 100, 4);
}

std::string listedName(uint32_t n) {
    char name[16];
    snprintf(name, sizeof name, "?%07u.TXT", n % 10000000);
    return name;
}

void putDotEntries(std::vector<uint8_t>& b, uint32_t self) {
    std::memcpy(&b[0], ".          \x10", 12);
    putLE(b, 26, self, 2);
    std::memcpy(&b[32], "..         \x10", 12);
}

// A FAT16 volume with directory \D. When fErased, \D is erased and every data cluster from its
// own on reads as one erased directory (only the thorough scan follows it past the first);
// else \D is live and its chain fills 90% of the data area, each entry naming a free cluster.
// Returns the number of entries written, listed in disk order as ?0000000.TXT on.
uint32_t crowdVolume(const std::string& image, bool fErased) {
    vt::FatImage fat(image, fErased ? 48 * 1024 : 32 * 1024, "-F 16 -s 4");
    fat.mkdir("/D");
    const ft::Layout l = ft::layoutOf(image);
    std::vector<uint8_t> root = ft::bytesAt(image, l.rootPos, 512 * 32);
    size_t e = 0;
    while (std::memcmp(&root[e], "D       ", 8) != 0) e += 32;
    const uint16_t d0 = (uint16_t)(root[e + 26] | root[e + 27] << 8);
    const uint32_t cClusters = (uint32_t)((std::filesystem::file_size(image) - l.dataStart) / l.clusterBytes) + 2;
    std::vector<uint8_t> fat16 = ft::bytesAt(image, l.fatPos, l.fatBytes);
    const uint32_t last = fErased ? cClusters - 1 : d0 + (cClusters - d0) * 9 / 10;
    if (fErased) {
        root[e] = 0xE5;
        ft::patch(image, l.rootPos + e, {0xE5});
        putLE(fat16, 2 * d0, 0, 2);
    } else {
        for (uint32_t k = d0; k < last; ++k) putLE(fat16, 2 * k, k + 1, 2);
        putLE(fat16, 2 * last, 0xFFFF, 2);
    }
    for (uint32_t copy = 0; copy < l.fatCount; ++copy) ft::patch(image, l.fatPos + copy * l.fatBytes, fat16);
    uint32_t n = 0;
    std::vector<uint8_t> cluster(l.clusterBytes);
    for (uint32_t k = d0; k <= last; ++k) {
        std::fill(cluster.begin(), cluster.end(), 0);
        size_t at = 0;
        if (k == d0) {
            putDotEntries(cluster, k);
            at = 64;
        }
        for (; at < cluster.size(); at += 32, ++n)
            putErasedEntry(cluster, at, n, (uint16_t)(fErased ? k : last + 1 + n % (cClusters - last - 1)));
        ft::patch(image, l.clusterPos(k), cluster);
    }
    return n;
}

void expectEndedWithTheFilesFound(const vt::CommandResult& r, const std::string& errors,
                                  const std::vector<std::string>& expected, size_t cAtLeast) {
    EXPECT_EQ(r.status, 3) << errors;
    EXPECT_NE(errors.find("not enough memory: the scan ended after"), std::string::npos) << errors;
    const std::vector<std::string> names = listedNames(r.out);
    EXPECT_GT(names.size(), cAtLeast) << errors;
    ASSERT_LT(names.size(), expected.size());
    for (size_t i = 0; i < names.size(); ++i) ASSERT_EQ(names[i], expected[i]) << "row " << i + 1;
    EXPECT_NE(errors.find("after " + std::to_string(names.size()) + " files"), std::string::npos) << errors;
}

TEST(ScanOutOfMemory, FatScanEndsWithTheFilesItFound) {
    SKIP_UNDER_SANITIZER();
    vt::TempDir dir;
    const std::string image = dir.file("crowded.img");
    const uint32_t cEntries = crowdVolume(image, false);
    std::vector<std::string> expected;
    for (uint32_t n = 0; n < cEntries; ++n) expected.push_back(listedName(n));
    std::string errors;
    // The listing in scan order, and one the list sorted by name (the same order here).
    for (const char* pszArgs : {" --format tsv", " --format tsv --sort name"}) {
        vt::CommandResult r = limitedVandrel("scan " + vt::sh(image) + pszArgs, &errors);
        expectEndedWithTheFilesFound(r, errors, expected, 1000);
    }
    // A file the shortened scan found is still recovered, with the same warning and status.
    const std::string target = dir.file("first.txt");
    vt::CommandResult r = limitedVandrel("recover " + vt::sh(image) + " 1 --to " + vt::sh(target), &errors);
    EXPECT_EQ(r.status, 3) << r.out << errors;
    EXPECT_NE(errors.find("not enough memory"), std::string::npos) << errors;
    EXPECT_EQ(vt::readFile(target).size(), 100u);
}

TEST(ScanOutOfMemory, ThoroughScanEndsWithTheFilesItFound) {
    SKIP_UNDER_SANITIZER();
    vt::TempDir dir;
    const std::string image = dir.file("crowded.img");
    const uint32_t cEntries = crowdVolume(image, true);
    std::vector<std::string> expected;
    for (uint32_t n = 0; n < cEntries; ++n) expected.push_back(listedName(n));
    const size_t cFirstCluster = 2048 / 32 - 2;  // what the ordinary scan finds
    std::string errors;
    vt::CommandResult ordinary = limitedVandrel("scan " + vt::sh(image) + " --format tsv", &errors);
    ASSERT_EQ(ordinary.status, 0) << errors;
    ASSERT_EQ(listedNames(ordinary.out).size(), cFirstCluster);
    vt::CommandResult r = limitedVandrel("scan " + vt::sh(image) + " --thorough --format tsv", &errors);
    expectEndedWithTheFilesFound(r, errors, expected, cFirstCluster + 1000);
}

// An HPFS volume whose free sectors all hold a copy of one erased FNODE, in both scans.
TEST(ScanOutOfMemory, HpfsScansEndWithTheFilesTheyFound) {
    SKIP_UNDER_SANITIZER();
    vt::TempDir dir;
    const std::string path = dir.file("crowded.img");
    vt::HpfsOptions options;
    options.sectors = 200000;
    std::vector<LSN> copies;
    {
        vt::HpfsImage image(path, options);
        vt::HpfsNode file = image.addFile(image.root(), "CROWD.TXT", std::vector<uint8_t>(700, 'c'));
        image.erase(file);
        const std::vector<uint8_t> fnode = image.read(file.fnode, 1);
        for (LSN lsn = 0; lsn < image.sectors(); ++lsn)
            if (image.isFree(lsn) && lsn != file.runs[0].lsn && lsn != file.runs[0].lsn + 1) copies.push_back(lsn);
        for (LSN lsn : copies) image.write(lsn, fnode);
    }
    for (const char* pszArgs : {" --format tsv", " --format tsv --fast"}) {
        std::string errors;
        vt::CommandResult r = limitedVandrel("scan " + vt::sh(path) + pszArgs, &errors, HPFS_LIMIT_KIB);
        EXPECT_EQ(r.status, 3) << pszArgs << errors;
        EXPECT_NE(errors.find("not enough memory: the scan ended after"), std::string::npos) << errors;
        const std::vector<std::string> names = listedNames(r.out);
        EXPECT_GT(names.size(), 1000u) << pszArgs;
        EXPECT_LT(names.size(), copies.size()) << pszArgs;
        for (const std::string& name : names) ASSERT_EQ(name, "CROWD.TXT");
    }
}

// exFAT's set checksum and name hash, as the format defines them.
uint16_t exfatSum(uint16_t sum, uint8_t b) { return (uint16_t)(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + b); }

std::string exfatListedName(uint32_t n) {
    char name[16];
    snprintf(name, sizeof name, "F%07u", n);
    return name;
}

// An exFAT volume whose root holds an erased directory \D of contiguous clusters (NoFatChain)
// that fill most of the heap, crowded with erased sets of three entries, one after another
// across the clusters' ends, each naming a file of 100 bytes. Returns the number of sets, listed
// in disk order as F0000000 on.
uint32_t crowdExfatVolume(const std::string& image) {
    vt::run("truncate -s 128M " + vt::sh(image) + " && mkfs.exfat -c 4K " + vt::sh(image) + " >/dev/null 2>&1");
    std::vector<uint8_t> v = vt::readFile(image);
    const oracle::ExfatVolume x = oracle::exfatVolume(v);
    const uint32_t first = x.clusterCount / 4, count = x.clusterCount / 2;
    const auto putSet = [&](uint64_t at, uint8_t attributes, uint8_t flags, const std::string& name, uint32_t cluster,
                            uint64_t length) {
        std::fill(&v[at], &v[at + 96], 0);
        v[at] = 0x05, v[at + 1] = 2, v[at + 4] = attributes;
        v[at + 32] = 0x40, v[at + 33] = flags, v[at + 35] = (uint8_t)name.size();
        uint16_t hash = 0;
        for (char c : name) hash = exfatSum(exfatSum(hash, (uint8_t)std::toupper((unsigned char)c)), 0);
        putLE(v, at + 36, hash, 2);
        putLE(v, at + 40, (uint32_t)length, 4);  // the valid data length
        putLE(v, at + 52, cluster, 4);
        putLE(v, at + 56, (uint32_t)length, 4);
        v[at + 64] = 0x41;
        for (size_t i = 0; i < name.size(); ++i) v[at + 66 + 2 * i] = (uint8_t)name[i];
        uint16_t sum = 0;
        for (unsigned i = 0; i < 96; ++i)
            if (i != 2 && i != 3) sum = exfatSum(sum, i % 32 == 0 ? (uint8_t)(v[at + i] | 0x80) : v[at + i]);
        putLE(v, at + 2, sum, 2);
    };
    uint64_t slot = x.clusterPos(x.rootCluster);
    while (v[slot] != 0) slot += 32;
    putSet(slot, 0x10, 0x03, "D", first, (uint64_t)count * x.clusterBytes);
    const uint64_t begin = x.clusterPos(first), end = x.clusterPos(first + count);
    uint32_t n = 0;
    for (uint64_t at = begin; at + 96 <= end; at += 96, ++n) putSet(at, 0x20, 0x03, exfatListedName(n), first + count, 100);
    for (uint64_t at = begin + 96ull * n; at < end; at += 32) v[at] = 0x41;  // no end entry
    vt::writeFile(image, v);
    return n;
}

TEST(ScanOutOfMemory, ExfatScansEndWithTheFilesTheyFound) {
    SKIP_UNDER_SANITIZER();
    vt::TempDir dir;
    const std::string image = dir.file("crowded.img");
    const uint32_t cSets = crowdExfatVolume(image);
    std::vector<std::string> expected;
    for (uint32_t n = 0; n < cSets; ++n) expected.push_back(exfatListedName(n));
    for (const char* pszArgs : {" --format tsv", " --format tsv --thorough"}) {
        std::string errors;
        vt::CommandResult r = limitedVandrel("scan " + vt::sh(image) + pszArgs, &errors);
        SCOPED_TRACE(pszArgs);
        expectEndedWithTheFilesFound(r, errors, expected, 1000);
    }
}

}  // namespace
