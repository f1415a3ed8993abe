// Helpers of the FAT engine tests: the engine calls as the worker makes them, and byte-level
// reads and patches of FAT images.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include "support/test_support.h"

namespace ft {

// ---- Engine calls, as the worker makes them ----

struct Listed {
    std::string name, dir;
    uint32_t size;
    uint16_t start;
    bool operator==(const Listed&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Listed& l);

// Scans the session's current drive; the list as name, directory, size and first cluster.
std::vector<Listed> scan(vt::Session& s, VRESULT* pRC = nullptr);
PFILERECORD findFile(vt::Session& s, const std::string& name, const std::string& dir = "(root)");

// WORK_RECOVER into target; returns the bytes recovered (the target is removed when 0).
ULONG recover(vt::Session& s, PFILERECORD f, const std::string& target);
// WORK_VIEW: the bytes the view buffer received.
std::vector<uint8_t> view(vt::Session& s, PFILERECORD f, ULONG ulBytesToRecover = 4096);
// WORK_CLEAR of one file through a read-write handle, as after an ignored lock failure.
VRESULT clear(vt::Session& s, PFILERECORD f);

// ---- Images ----

struct Layout {
    uint32_t bytesPerSector, clusterBytes, fatBytes, fatCount;
    uint64_t fatPos, rootPos, dataStart;
    bool fat12;
    uint64_t clusterPos(uint32_t k) const { return (uint64_t)(k - 2) * clusterBytes + dataStart; }
};
Layout layoutOf(const std::string& image);

void patch(const std::string& image, uint64_t offset, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> bytesAt(const std::string& image, uint64_t offset, size_t n);
// Position of the first 32-byte directory entry named name11 (8.3 as stored, blank-padded);
// erased entries are found by the rest of their name.
uint64_t findEntry(const std::string& image, const std::string& name11);
// Sets cluster k's entry in every FAT copy.
void setFATEntry(const std::string& image, uint32_t k, uint16_t value);
uint16_t fatEntry(const std::string& image, uint32_t k);
// The clusters of a live file, in chain order (mshowfat).
std::vector<uint32_t> clustersOf(const std::string& image, const std::string& file);

}  // namespace ft
