/*
 * Lets tests drive the FAT engine through a session and read or alter FAT images directly on disk.
 * The image helpers share no state: each opens the file again and takes the layout from its boot
 * sector, so anything that needs a valid layout has to run before that sector is damaged. Entries
 * are found by name, their start clusters lead to the FAT, and all changes go through patch. File
 * errors and missing entries throw, while unexpected engine results are reported as test failures.
 */
#include "support/fat_helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <ostream>
#include <regex>
#include <stdexcept>

#include "core/records.h"
#include "engines/engines.h"

namespace ft {

std::ostream& operator<<(std::ostream& os, const Listed& l) {
    return os << "{" << l.name << ", " << l.dir << ", " << l.size << ", " << l.start << "}";
}

// Empties the session's list first, so repeated scans don't add up. The result code is only handed
// to the caller through pRC, which may be null; it is not checked here.
std::vector<Listed> scan(vt::Session& s, VRESULT* pRC) {
    fnFreeFileList(s.data());
    s.data()->fWorkAction = WORK_SCAN;
    s.data()->fTerminate.store(0);
    VRESULT rc = fnQueryFATDrive(s.data());
    if (pRC) *pRC = rc;
    std::vector<Listed> list;
    for (PFILERECORD f : s.files())
        list.push_back({f->szFileName, f->szDirName, f->ulFileSize, f->FCB.DirEntry.usStartAU});
    EXPECT_EQ(list.size(), s.data()->ulNumFiles);
    return list;
}

PFILERECORD findFile(vt::Session& s, const std::string& name, const std::string& dir) { return s.find(name, dir); }

// Returns the recovered byte count even when a check fails, because EXPECT_EQ doesn't stop the
// test. A target path longer than szRecoverFile is cut short by snprintf.
ULONG recover(vt::Session& s, PFILERECORD f, const std::string& target) {
    PRECOVER_DATA r = s.data()->pRecoverData;
    std::snprintf(r->szRecoverFile, sizeof r->szRecoverFile, "%s", target.c_str());
    VRESULT rc = s.run(WORK_RECOVER, f);
    if (rc != RC_RECOVERY_FAILED) {  // a FAT that cannot be loaded recovers nothing
        EXPECT_EQ(rc, RC_OK);
    }
    return r->ulBytesRecovered;
}

Layout layoutOf(const std::string& image) { return oracle::fatLayout(bytesAt(image, 0, 512)); }

void patch(const std::string& image, uint64_t offset, const std::vector<uint8_t>& bytes) {
    // Opening for both reading and writing keeps the rest of the file; output mode alone would
    // truncate it.
    std::fstream io(image, std::ios::binary | std::ios::in | std::ios::out);
    io.seekp((std::streamoff)offset);
    io.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
    if (!io) throw std::runtime_error("cannot patch " + image);
}

std::vector<uint8_t> bytesAt(const std::string& image, uint64_t offset, size_t n) {
    std::ifstream in(image, std::ios::binary);
    in.seekg((std::streamoff)offset);
    std::vector<uint8_t> bytes(n);
    in.read(reinterpret_cast<char*>(bytes.data()), (std::streamsize)n);
    // A read that ends early sets the fail state too, so callers get all n bytes or an exception.
    if (!in) throw std::runtime_error("cannot read " + image);
    return bytes;
}

// Steps through the image in 32-byte slots from the root directory to the end, so entries in
// subdirectories are found without following chains. The first byte may also be 0xE5, which
// erasing puts there, so "GONE    TXT" matches before and after deletion. The first match wins:
// erased names differing only in their first letter can't be told apart. name11 must have 11
// characters, padded with spaces.
uint64_t findEntry(const std::string& image, const std::string& name11) {
    Layout l = layoutOf(image);
    std::vector<uint8_t> all = vt::readFile(image);
    for (uint64_t pos = l.rootPos; pos + 32 <= all.size(); pos += 32)
        if (std::memcmp(&all[pos + 1], name11.data() + 1, 10) == 0 &&
            (all[pos] == (uint8_t)name11[0] || all[pos] == 0xE5 || all[pos] == 0x05))
            return pos;
    throw std::runtime_error("no entry " + name11);
}

uint32_t startCluster(const std::string& image, const std::string& name11) {
    const uint64_t entry = findEntry(image, name11);
    const std::vector<uint8_t> low = bytesAt(image, entry + 26, 2), high = bytesAt(image, entry + 20, 2);
    const uint32_t k = (uint32_t)(low[0] | low[1] << 8);
    // Only FAT32 uses the upper half at byte 20: high 1 and low 5 give 0x10005.
    return layoutOf(image).width == 32 ? k | (uint32_t)(high[0] | high[1] << 8) << 16 : k;
}

void setStartCluster(const std::string& image, const std::string& name11, uint32_t k) {
    const uint64_t entry = findEntry(image, name11);
    patch(image, entry + 26, {(uint8_t)k, (uint8_t)(k >> 8)});
    if (layoutOf(image).width == 32) patch(image, entry + 20, {(uint8_t)(k >> 16), (uint8_t)(k >> 24)});
}

// Writes every copy of the FAT, so they agree whichever one is read.
void setFATEntry(const std::string& image, uint32_t k, uint32_t value) {
    const Layout l = layoutOf(image);
    for (uint32_t copy = 0; copy < l.fatCount; ++copy) {
        const uint64_t fat = l.fatPos + copy * l.fatBytes;
        if (l.width == 32) {
            const std::vector<uint8_t> old = bytesAt(image, fat + 4 * k, 4);
            // A FAT32 entry has 28 bits; the top four are reserved and kept. Value 5 over an old
            // top byte of 0xF8 gives 0xF0000005.
            const uint32_t neu = (value & 0x0FFFFFFF) | (old[3] & 0xF0u) << 24;
            patch(image, fat + 4 * k, {(uint8_t)neu, (uint8_t)(neu >> 8), (uint8_t)(neu >> 16), (uint8_t)(neu >> 24)});
        } else if (l.width == 16) {
            patch(image, fat + 2 * k, {(uint8_t)value, (uint8_t)(value >> 8)});
        } else {
            // FAT12 packs two entries into three bytes. Entry 3 starts at byte 3 * 3 / 2 = 4 and,
            // being odd, takes the upper 12 bits of that word; the low four belong to entry 2 and
            // must survive.
            const uint64_t o = fat + k * 3 / 2;
            const std::vector<uint8_t> w = bytesAt(image, o, 2);
            const uint16_t old = (uint16_t)(w[0] | w[1] << 8);
            const uint16_t neu = (k & 1) ? (uint16_t)((old & 0x000F) | (value << 4))
                                         : (uint16_t)((old & 0xF000) | (value & 0x0FFF));
            patch(image, o, {(uint8_t)neu, (uint8_t)(neu >> 8)});
        }
    }
}

// Reads the first copy only, and drops the reserved top four bits on FAT32.
uint32_t fatEntry(const std::string& image, uint32_t k) {
    const Layout l = layoutOf(image);
    if (l.width == 32) {
        const std::vector<uint8_t> w = bytesAt(image, l.fatPos + 4 * k, 4);
        return (uint32_t)(w[0] | w[1] << 8 | w[2] << 16 | (w[3] & 0x0F) << 24);
    }
    if (l.width == 16) {
        const std::vector<uint8_t> w = bytesAt(image, l.fatPos + 2 * k, 2);
        return (uint32_t)(w[0] | w[1] << 8);
    }
    const std::vector<uint8_t> w = bytesAt(image, l.fatPos + k * 3 / 2, 2);
    const uint32_t v = (uint32_t)(w[0] | w[1] << 8);
    return (k & 1) ? v >> 4 : v & 0x0FFF;
}

// Asks mtools for the chain, so the file must still exist: call it before erasing. The exit status
// is ignored, and output without ranges gives an empty list.
std::vector<uint32_t> clustersOf(const std::string& image, const std::string& file) {
    std::string out;
    vt::run("MTOOLS_SKIP_CHECK=1 mshowfat -i " + vt::sh(image) + " " + vt::sh("::" + file), &out);
    std::vector<uint32_t> clusters;
    // Matches a single cluster or a range: "<5-7> <9>" yields 5, 6, 7, 9, in the order printed.
    std::regex range("<(\\d+)(?:-(\\d+))?>");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), range); it != std::sregex_iterator(); ++it) {
        uint32_t first = std::stoul((*it)[1]);
        uint32_t last = (*it)[2].matched ? std::stoul((*it)[2]) : first;
        for (uint32_t k = first; k <= last; ++k) clusters.push_back(k);
    }
    return clusters;
}

}  // namespace ft
