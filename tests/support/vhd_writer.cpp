// The VHD layout: a 512-byte footer (at the end, and a copy at the start), the dynamic disk
// header of 1024 bytes, the block allocation table (one big-endian sector number per block of
// 2 MiB, 0xFFFFFFFF where the block is not in the file), and each block as a sector bitmap
// (most significant bit first: the sector lies in this file) followed by its data. Every field
// is big-endian; the footer's and the header's checksums are the one's complement of the sum
// of their bytes.
#include "support/vhd_writer.h"

#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

#include "support/test_support.h"

namespace vt {
namespace {

const uint32_t kBlock = 2 * 1024 * 1024;
const uint32_t kSectorsPerBlock = kBlock / 512;

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = (uint8_t)(v >> (24 - 8 * i));
}
void put64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
    put32(b, at, (uint32_t)(v >> 32));
    put32(b, at + 4, (uint32_t)v);
}
uint64_t get64(const std::vector<uint8_t>& b, size_t at) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | b[at + i];
    return v;
}
void checksum(std::vector<uint8_t>& b, size_t at, size_t cb, size_t field) {
    uint32_t sum = 0;
    for (size_t i = 0; i < cb; ++i) sum += b[at + i];
    put32(b, at + field, ~sum);
}

}  // namespace

void writeDifferencingVhd(const std::string& parentVhd, const std::string& parentRaw, const std::string& childRaw,
                          const std::string& child) {
    const std::vector<uint8_t> parent = readFile(parentVhd), before = readFile(parentRaw), after = readFile(childRaw);
    if (parent.size() < 512 || before.size() != after.size()) throw std::runtime_error("writeDifferencingVhd: bad input");
    const std::vector<uint8_t> parentFooter(parent.end() - 512, parent.end());
    const uint64_t size = get64(parentFooter, 48);
    if (size < after.size()) throw std::runtime_error("writeDifferencingVhd: the parent is too small");
    const uint32_t blocks = (uint32_t)((size + kBlock - 1) / kBlock);
    const size_t batBytes = ((size_t)blocks * 4 + 511) / 512 * 512;

    std::vector<uint8_t> footer(512, 0);
    memcpy(&footer[0], "conectix", 8);
    put32(footer, 8, 2);
    put32(footer, 12, 0x00010000);
    put64(footer, 16, 512);                             // the dynamic header
    put32(footer, 24, 0);
    memcpy(&footer[28], "vndl", 4);
    put32(footer, 32, 0x00010000);
    memcpy(&footer[36], "Wi2k", 4);
    put64(footer, 40, size);
    put64(footer, 48, size);
    memcpy(&footer[56], &parentFooter[56], 4);          // the geometry
    put32(footer, 60, 4);                               // differencing
    std::mt19937 random(7);
    for (int i = 0; i < 16; ++i) footer[68 + i] = (uint8_t)random();
    checksum(footer, 0, 512, 64);

    // The parent's name, in the header (UTF-16 big-endian) and as a relative Windows path in a
    // locator (UTF-16 little-endian) in the sector after the header.
    const std::string name = parentVhd.substr(parentVhd.rfind('/') + 1);
    const std::string relative = ".\\" + name;
    const size_t locatorAt = 512 + 1024, batAt = locatorAt + 512;
    std::vector<uint8_t> header(1024, 0);
    memcpy(&header[0], "cxsparse", 8);
    put64(header, 8, UINT64_MAX);
    put64(header, 16, batAt);
    put32(header, 24, 0x00010000);
    put32(header, 28, blocks);
    put32(header, 32, kBlock);
    memcpy(&header[40], &parentFooter[68], 16);         // the parent's unique id
    memcpy(&header[56], &parentFooter[24], 4);          // and its time stamp
    for (size_t i = 0; i < name.size() && i < 256; ++i) header[64 + 2 * i + 1] = (uint8_t)name[i];
    memcpy(&header[576], "W2ru", 4);
    put32(header, 580, 512);                            // the space for it
    put32(header, 584, (uint32_t)(2 * relative.size()));
    put64(header, 592, locatorAt);
    checksum(header, 0, 1024, 36);
    std::vector<uint8_t> locator(512, 0);
    for (size_t i = 0; i < relative.size(); ++i) locator[2 * i] = (uint8_t)relative[i];

    std::vector<uint8_t> bat(batBytes, 0xFF), data;
    uint64_t next = batAt + batBytes;
    for (uint32_t b = 0; b < blocks; ++b) {
        std::vector<uint8_t> block(512 + kBlock, 0);
        bool any = false;
        for (uint32_t s = 0; s < kSectorsPerBlock; ++s) {
            const uint64_t at = ((uint64_t)b * kSectorsPerBlock + s) * 512;
            if (at >= after.size() || memcmp(&before[at], &after[at], 512) == 0) continue;
            block[s / 8] |= (uint8_t)(0x80 >> (s % 8));
            memcpy(&block[512 + (size_t)s * 512], &after[at], 512);
            any = true;
        }
        if (!any) continue;
        put32(bat, (size_t)b * 4, (uint32_t)(next / 512));
        data.insert(data.end(), block.begin(), block.end());
        next += block.size();
    }

    std::vector<uint8_t> out(footer);
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), locator.begin(), locator.end());
    out.insert(out.end(), bat.begin(), bat.end());
    out.insert(out.end(), data.begin(), data.end());
    out.insert(out.end(), footer.begin(), footer.end());
    writeFile(child, out);
}

}  // namespace vt
