/*
 * Gives the FAT tests two kinds of access: scan, recover, view and clear drive the program's
 * engine through a vt::Session, while the other functions read or edit the disk image file
 * directly. The direct functions take their positions from layoutOf, which reads the boot sector
 * anew at each call, so nothing is cached between edits. clustersOf instead asks mtools, which
 * follows the live FAT chain, so a test must call it before it erases the file.
 */
#include "fat_helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <ostream>
#include <regex>
#include <stdexcept>

#include "batch/batch.h"
#include "core/drive_list.h"
#include "core/records.h"
#include "engines/engines.h"
#include "list/cnr.h"
#include "core/messages.h"
#include "worker/worker.h"
#include "core/messages.h"
#include "worker/worker.h"

namespace ft {


// Lets gtest print a Listed when a comparison fails; it stands in namespace ft so that
// argument-dependent lookup finds it.
std::ostream& operator<<(std::ostream& os, const Listed& l) {
    return os << "{" << l.name << ", " << l.dir << ", " << l.size << ", " << l.start << "}";
}

// Calls the engine directly instead of through s.run, so the work action and the terminate flag
// are set here. The previous list is freed first: a PFILERECORD from an earlier scan must not be
// used afterwards. The result code is not checked, only handed out through pRC when that is not
// null.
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

ULONG recover(vt::Session& s, PFILERECORD f, const std::string& target) {
    PRECOVER_DATA r = s.data()->pRecoverData;
    std::snprintf(r->szRecoverFile, sizeof r->szRecoverFile, "%s", target.c_str());
    VRESULT rc = s.run(WORK_RECOVER, f);
    if (rc != RC_RECOVERY_FAILED) {  // a FAT that cannot be loaded recovers nothing
        EXPECT_EQ(rc, RC_OK);
    }
    return r->ulBytesRecovered;
}

std::vector<uint8_t> view(vt::Session& s, PFILERECORD f, ULONG ulBytesToRecover) {
    PRECOVER_DATA r = s.data()->pRecoverData;
    r->ulBytesToRecover = ulBytesToRecover;
    // The fill pattern makes bytes that are counted as recovered but were not written show up as
    // 0xAA, not as leftovers of an earlier view.
    std::memset(r->pViewBuffer, 0xAA, VIEW_BUFFER_SIZE);
    EXPECT_EQ(s.run(WORK_VIEW, f), RC_OK);
    return std::vector<uint8_t>(r->pViewBuffer, r->pViewBuffer + r->ulBytesRecovered);
}

VRESULT clear(vt::Session& s, PFILERECORD f) {
    s.data()->pRecoverData->fOpenDrive = 1;  // as after an ignored lock failure
    return s.run(WORK_CLEAR, f);
}

// For the 1440 KiB floppy with 512-byte sectors, 1 reserved sector, two FATs of 9 sectors and 224
// root entries, fatPos is 512, rootPos 9728 and dataStart 16896; 2880 - 33 = 2847 clusters make it
// FAT12.
Layout layoutOf(const std::string& image) {
    std::vector<uint8_t> b = bytesAt(image, 0, sizeof(FATBOOT));
    FATBOOT boot;
    std::memcpy(&boot, b.data(), sizeof boot);
    const FAT_BPB& bpb = boot.BPB;
    Layout l;
    l.bytesPerSector = bpb.usBytesPerSector;
    l.clusterBytes = bpb.usBytesPerSector * bpb.bSectorsPerCluster;
    l.fatBytes = bpb.usBytesPerSector * bpb.usSectorsPerFAT;
    l.fatCount = bpb.cFATs;
    l.fatPos = (uint64_t)bpb.usReservedSectors * bpb.usBytesPerSector;
    l.rootPos = l.fatPos + (uint64_t)l.fatCount * l.fatBytes;
    // The root directory fills whole sectors: the data area starts after its last one.
    uint64_t rootSectors = ((uint64_t)bpb.cRootEntries * 32 + bpb.usBytesPerSector - 1) / bpb.usBytesPerSector;
    l.dataStart = l.rootPos + rootSectors * bpb.usBytesPerSector;
    // The FAT format's own rule: the 16-bit count unless it is 0; under 4085 clusters, 12-bit.
    uint64_t total = bpb.cSectors ? bpb.cSectors : bpb.cLargeSectors;
    uint64_t preData = bpb.usReservedSectors + (uint64_t)bpb.cFATs * bpb.usSectorsPerFAT + rootSectors;
    // The comparison keeps the unsigned subtraction from wrapping round when the areas before the
    // data exceed the total.
    l.fat12 = (total > preData ? (total - preData) / bpb.bSectorsPerCluster : 0) < 4085;
    return l;
}

void patch(const std::string& image, uint64_t offset, const std::vector<uint8_t>& bytes) {
    // Opening for both input and output keeps the existing contents and fails if the image does
    // not exist.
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
    // A read that reaches the end of the image early also fails the stream, so the caller gets all
    // n bytes or an exception.
    if (!in) throw std::runtime_error("cannot read " + image);
    return bytes;
}

// Steps through 32-byte slots from the root directory to the end of the image, so entries in
// subdirectories are found too. The first character may be erased, so names that differ only there
// are not told apart: the first match wins. name11 must hold 11 characters, padded with spaces and
// without a dot.
uint64_t findEntry(const std::string& image, const std::string& name11) {
    Layout l = layoutOf(image);
    std::vector<uint8_t> all = vt::readFile(image);
    for (uint64_t pos = l.rootPos; pos + 32 <= all.size(); pos += 32)
        if (std::memcmp(&all[pos + 1], name11.data() + 1, 10) == 0 &&
            (all[pos] == (uint8_t)name11[0] || all[pos] == 0xE5 || all[pos] == 0x05))
            return pos;
    throw std::runtime_error("no entry " + name11);
}

// Changes every FAT copy, so that they stay equal. The value must suit the FAT's width: 0xFFF ends
// a chain on FAT12 but is an ordinary cluster number on FAT16.
void setFATEntry(const std::string& image, uint32_t k, uint16_t value) {
    Layout l = layoutOf(image);
    for (uint32_t copy = 0; copy < l.fatCount; ++copy) {
        uint64_t fat = l.fatPos + (uint64_t)copy * l.fatBytes;
        if (!l.fat12) {
            patch(image, fat + 2 * k, {(uint8_t)value, (uint8_t)(value >> 8)});
            continue;
        }
        uint64_t o = fat + k * 3 / 2;
        std::vector<uint8_t> w = bytesAt(image, o, 2);
        uint16_t old = (uint16_t)(w[0] | w[1] << 8);
        // Two FAT12 entries share the middle one of three bytes, so the neighbour's four bits are
        // kept. For k = 5 the word is at byte 7; with old 0x0123 and value 0x006 it becomes
        // 0x0063, where the low 3 belongs to entry 4.
        uint16_t neu = (k & 1) ? (uint16_t)((old & 0x000F) | (value << 4)) : (uint16_t)((old & 0xF000) | (value & 0x0FFF));
        patch(image, o, {(uint8_t)neu, (uint8_t)(neu >> 8)});
    }
}

// Reads the first FAT copy only.
uint16_t fatEntry(const std::string& image, uint32_t k) {
    Layout l = layoutOf(image);
    if (!l.fat12) {
        std::vector<uint8_t> w = bytesAt(image, l.fatPos + 2 * k, 2);
        return (uint16_t)(w[0] | w[1] << 8);
    }
    std::vector<uint8_t> w = bytesAt(image, l.fatPos + k * 3 / 2, 2);
    uint16_t v = (uint16_t)(w[0] | w[1] << 8);
    return (k & 1) ? (uint16_t)(v >> 4) : (uint16_t)(v & 0x0FFF);
}

// Expands the ranges mshowfat prints, in chain order: "<2-4> <7>" gives 2, 3, 4, 7. The exit
// status is ignored, so output without a range gives an empty vector.
std::vector<uint32_t> clustersOf(const std::string& image, const std::string& file) {
    std::string out;
    vt::run("MTOOLS_SKIP_CHECK=1 mshowfat -i " + vt::sh(image) + " " + vt::sh("::" + file), &out);
    std::vector<uint32_t> clusters;
    std::regex range("<(\\d+)(?:-(\\d+))?>");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), range); it != std::sregex_iterator(); ++it) {
        uint32_t first = std::stoul((*it)[1]);
        uint32_t last = (*it)[2].matched ? std::stoul((*it)[2]) : first;
        for (uint32_t k = first; k <= last; ++k) clusters.push_back(k);
    }
    return clusters;
}

}  // namespace ft
