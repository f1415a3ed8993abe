// The VHD layout: a 512-byte footer (at the end, and a copy at the start), the dynamic disk
// header of 1024 bytes, the block allocation table (one big-endian sector number per block of
// 2 MiB, 0xFFFFFFFF where the block is not in the file), and each block as a sector bitmap
// (most significant bit first: the sector lies in this file) followed by its data. Every field
// is big-endian; the footer's and the header's checksums are the one's complement of the sum
// of their bytes.
#include "support/vhd_writer.h"

#include <cstdint>
#include <cstdio>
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

// ---------------------------------------------------------------- VHDX
//
// The VHDX layout (all little-endian): the file type identifier at 0, two headers at 64 and
// 128 KiB and two region tables at 192 and 256 KiB, each with a CRC-32C of its bytes; here the
// log at 1 MiB (empty: the headers name no log), the metadata region at 2 MiB, the block
// allocation table at 3 MiB and the blocks from 4 MiB on. The table holds one entry per block
// and, after every chunk of blocks (2^23 sectors of the disk), the entry of the chunk's sector
// bitmap, whose bits (least significant first) mark the sectors of partly present blocks that
// lie in this file.

namespace vt {
namespace {

const uint64_t kMiB = 1024 * 1024;
const uint32_t kVhdxBlock = 1024 * 1024;

uint32_t crc32c(const uint8_t* p, size_t cb) {
    uint32_t crc = ~0u;
    for (size_t i = 0; i < cb; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k) crc = crc >> 1 ^ (0x82F63B78u & (0u - (crc & 1)));
    }
    return ~crc;
}

void le16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = (uint8_t)v;
    b[at + 1] = (uint8_t)(v >> 8);
}
void le32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = (uint8_t)(v >> 8 * i);
}
void le64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + i] = (uint8_t)(v >> 8 * i);
}
uint64_t getLe64(const std::vector<uint8_t>& b, size_t at) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | b[at + i];
    return v;
}

// A GUID as written: Data1 to Data3 little-endian, Data4 as it is.
void guid(std::vector<uint8_t>& b, size_t at, uint32_t d1, uint16_t d2, uint16_t d3, uint64_t d4) {
    le32(b, at, d1);
    le16(b, at + 4, d2);
    le16(b, at + 6, d3);
    for (int i = 0; i < 8; ++i) b[at + 8 + i] = (uint8_t)(d4 >> (56 - 8 * i));
}

// A GUID's registry form, {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}, from its bytes.
std::string guidText(const uint8_t* g) {
    char text[40];
    snprintf(text, sizeof text, "{%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x}", g[3], g[2], g[1], g[0],
             g[5], g[4], g[7], g[6], g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
    return text;
}

void utf16(std::vector<uint8_t>& b, size_t at, const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) le16(b, at + 2 * i, (uint8_t)text[i]);
}

}  // namespace

void writeDifferencingVhdx(const std::string& parentVhdx, const std::string& parentRaw, const std::string& childRaw,
                           const std::string& child) {
    const std::vector<uint8_t> parent = readFile(parentVhdx), before = readFile(parentRaw), after = readFile(childRaw);
    if (parent.size() < 192 * 1024 || before.size() != after.size() || after.size() % kVhdxBlock != 0)
        throw std::runtime_error("writeDifferencingVhdx: bad input");
    // The parent's current header (the higher sequence number) holds its data write GUID.
    const size_t current = getLe64(parent, 128 * 1024 + 8) > getLe64(parent, 64 * 1024 + 8) ? 128 * 1024 : 64 * 1024;
    const std::string linkage = guidText(&parent[current + 32]);
    const uint64_t size = after.size();
    const uint32_t blocks = (uint32_t)(size / kVhdxBlock);
    const uint32_t chunkRatio = (uint32_t)((1ull << 23) * 512 / kVhdxBlock);
    const uint32_t chunks = (blocks + chunkRatio - 1) / chunkRatio;
    const uint64_t entries = (uint64_t)chunks * (chunkRatio + 1);
    const uint64_t batAt = 3 * kMiB, batBytes = (entries * 8 + kMiB - 1) / kMiB * kMiB;
    uint64_t next = batAt + batBytes;

    std::vector<uint8_t> out(next, 0);
    memcpy(&out[0], "vhdxfile", 8);
    utf16(out, 8, "vandrel tests");
    std::mt19937 random(11);
    for (size_t at : {64 * 1024, 128 * 1024}) {
        memcpy(&out[at], "head", 4);
        le64(out, at + 8, at == 64 * 1024 ? 1 : 2);
        for (int i = 16; i < 48; ++i) out[at + i] = (uint8_t)random();  // file and data write GUIDs
        le16(out, at + 64, 0);
        le16(out, at + 66, 1);
        le32(out, at + 68, (uint32_t)kMiB);
        le64(out, at + 72, kMiB);
        le32(out, at + 4, crc32c(&out[at], 4096));
    }
    for (size_t at : {192 * 1024, 256 * 1024}) {
        memcpy(&out[at], "regi", 4);
        le32(out, at + 8, 2);
        guid(out, at + 16, 0x2DC27766, 0xF623, 0x4200, 0x9D64115E9BFD4A08);  // the table
        le64(out, at + 32, batAt);
        le32(out, at + 40, (uint32_t)batBytes);
        le32(out, at + 44, 1);
        guid(out, at + 48, 0x8B7CA206, 0x4790, 0x4B9A, 0xB8FE575F050F886E);  // the metadata
        le64(out, at + 64, 2 * kMiB);
        le32(out, at + 72, (uint32_t)kMiB);
        le32(out, at + 76, 1);
        le32(out, at + 4, crc32c(&out[at], 64 * 1024));
    }

    // The metadata: a table of items, each item's bytes from 64 KiB into the region on.
    const size_t meta = 2 * kMiB;
    memcpy(&out[meta], "metadata", 8);
    le16(out, meta + 10, 6);
    size_t item = meta + 64 * 1024;
    int n = 0;
    auto entry = [&](uint32_t d1, uint16_t d2, uint16_t d3, uint64_t d4, uint32_t cb, uint32_t flags) {
        const size_t e = meta + 32 + 32 * (size_t)n++;
        guid(out, e, d1, d2, d3, d4);
        le32(out, e + 16, (uint32_t)(item - meta));
        le32(out, e + 20, cb);
        le32(out, e + 24, flags);
        const size_t at = item;
        item += (cb + 7) / 8 * 8;
        return at;
    };
    const uint32_t kVirtualDisk = 2, kRequired = 4;
    size_t at = entry(0xCAA16737, 0xFA36, 0x4D43, 0xB3B633F0AA44E76B, 8, kRequired);  // file parameters
    le32(out, at, kVhdxBlock);
    le32(out, at + 4, 2);  // has a parent
    le64(out, entry(0x2FA54224, 0xCD1B, 0x4876, 0xB2115DBED83BF4B8, 8, kVirtualDisk | kRequired), size);
    at = entry(0xBECA12AB, 0xB2E6, 0x4523, 0x93EFC309E000C746, 16, kVirtualDisk | kRequired);  // the disk's id
    for (int i = 0; i < 16; ++i) out[at + i] = (uint8_t)random();
    le32(out, entry(0x8141BF1D, 0xA96F, 0x4709, 0xBA47F233A8FAAB5F, 4, kVirtualDisk | kRequired), 512);
    le32(out, entry(0xCDA348C7, 0x445D, 0x4471, 0x9CC9E9885251C556, 4, kVirtualDisk | kRequired), 512);
    // The parent locator: its type, then keys and values in UTF-16.
    const std::string name = parentVhdx.substr(parentVhdx.rfind('/') + 1);
    const std::vector<std::pair<std::string, std::string>> keys = {
        {"parent_linkage", linkage}, {"relative_path", ".\\" + name}, {"absolute_win32_path", "C:\\VMs\\" + name}};
    const uint32_t locatorBytes = 20 + 12 * (uint32_t)keys.size() + 512;
    at = entry(0xA8D35F2D, 0xB30B, 0x454D, 0xABF7D3D84834AB0C, locatorBytes, kRequired);
    guid(out, at, 0xB04AEFB7, 0xD19E, 0x4A81, 0xB78925B8E9445913);
    le16(out, at + 18, (uint16_t)keys.size());
    size_t text = 20 + 12 * keys.size();
    for (size_t i = 0; i < keys.size(); ++i) {
        const size_t e = at + 20 + 12 * i;
        le32(out, e, (uint32_t)text);
        le16(out, e + 8, (uint16_t)(2 * keys[i].first.size()));
        utf16(out, at + text, keys[i].first);
        text += 2 * keys[i].first.size();
        le32(out, e + 4, (uint32_t)text);
        le16(out, e + 10, (uint16_t)(2 * keys[i].second.size()));
        utf16(out, at + text, keys[i].second);
        text += 2 * keys[i].second.size();
    }

    // The blocks, and for a chunk with a partly present block its sector bitmap.
    const uint32_t sectors = kVhdxBlock / 512;
    for (uint32_t c = 0; c < chunks; ++c) {
        std::vector<uint8_t> bitmap(kMiB, 0);
        bool partly = false;
        for (uint32_t b = c * chunkRatio; b < blocks && b < (c + 1) * chunkRatio; ++b) {
            std::vector<uint8_t> data(kVhdxBlock, 0);
            uint32_t present = 0;
            for (uint32_t s = 0; s < sectors; ++s) {
                const size_t byte = ((size_t)b * sectors + s) * 512;
                if (memcmp(&before[byte], &after[byte], 512) == 0) continue;
                memcpy(&data[(size_t)s * 512], &after[byte], 512);
                const uint64_t bit = (uint64_t)(b - c * chunkRatio) * sectors + s;
                bitmap[bit / 8] |= (uint8_t)(1 << (bit % 8));
                ++present;
            }
            const uint64_t e = (uint64_t)c * (chunkRatio + 1) + (b - c * chunkRatio);
            if (present == 0) continue;
            const uint64_t state = present == sectors ? 6 : 7;  // fully or partly present
            partly |= state == 7;
            le64(out, batAt + e * 8, state | next / kMiB << 20);
            out.insert(out.end(), data.begin(), data.end());
            next += kVhdxBlock;
        }
        if (!partly) continue;
        le64(out, batAt + ((uint64_t)c * (chunkRatio + 1) + chunkRatio) * 8, 6 | next / kMiB << 20);
        out.insert(out.end(), bitmap.begin(), bitmap.end());
        next += kMiB;
    }
    writeFile(child, out);
}

}  // namespace vt
