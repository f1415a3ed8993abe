// Helpers of the tests that work on FAT volumes: the engine calls as the worker makes them, and
// byte-level reads and patches of the images mkfs.fat and mtools make.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include "support/fat_layout.h"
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
// WORK_VIEW and WORK_CLEAR are the same on every file system (support/test_support.h).
using vt::clear;
using vt::view;

// ---- Images ----

using Layout = oracle::FatLayout;
Layout layoutOf(const std::string& image);

void patch(const std::string& image, uint64_t offset, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> bytesAt(const std::string& image, uint64_t offset, size_t n);
// Position of the first 32-byte directory entry named name11 (8.3 as stored, blank-padded);
// erased entries are found by the rest of their name.
uint64_t findEntry(const std::string& image, const std::string& name11);
// The start cluster of that entry, and a new one for it (both halves on FAT32).
uint32_t startCluster(const std::string& image, const std::string& name11);
void setStartCluster(const std::string& image, const std::string& name11, uint32_t k);
// Sets cluster k's entry in every FAT copy (on FAT32 the top four bits stay).
void setFATEntry(const std::string& image, uint32_t k, uint32_t value);
uint32_t fatEntry(const std::string& image, uint32_t k);
// The clusters of a live file, in chain order (mshowfat).
std::vector<uint32_t> clustersOf(const std::string& image, const std::string& file);

}  // namespace ft
