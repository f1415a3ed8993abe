// A partition table whose first partition's range covers the second's: the drive list says so,
// and clearing an erased file of the first never writes into the second.
#include <gtest/gtest.h>

#include <cstring>

#include "support/test_support.h"

namespace {

#pragma pack(push, 1)
// Copied byte for byte into the image's partition table, so it must stay packed; the two integers
// land there in the host's byte order, which has to be little-endian.
struct MbrEntry {
    uint8_t status, chsFirst[3], type, chsLast[3];
    uint32_t lbaFirst, sectors;
};
#pragma pack(pop)
static_assert(sizeof(MbrEntry) == 16);

// In 512-byte sectors: the first partition runs from 2048 up to 10240, the second from 6144 up to
// the same end.
const uint32_t kFirstStart = 2048, kFirstSectors = 8192;   // 4 MiB
const uint32_t kSecondStart = 6144, kSecondSectors = 4096; // its last 2 MiB

// Nothing is resized here: pDisk must already reach past the image's end at lba.
void place(std::vector<uint8_t>* pDisk, const std::string& image, uint32_t lba) {
    auto bytes = vt::readFile(image);
    std::copy(bytes.begin(), bytes.end(), pDisk->begin() + (size_t)lba * 512);
}

std::vector<uint8_t> secondPartition(const std::vector<uint8_t>& disk) {
    return {disk.begin() + (size_t)kSecondStart * 512, disk.begin() + (size_t)(kSecondStart + kSecondSectors) * 512};
}

TEST(OverlappingPartitions, AreShownAndNeverClearedIntoEachOther) {
    vt::TempDir dir;
    vt::FatImage first(dir.file("p1.img"), kFirstSectors / 2);
    // The second partition begins 4096 sectors, or 2 MiB, into the first, so 3 MiB of data cannot
    // end before it.
    first.put("/BIG.BIN", vt::pattern(3 * 1024 * 1024, 5));  // runs on into the second's range
    first.del("/BIG.BIN");
    vt::FatImage second(dir.file("p2.img"), kSecondSectors / 2);
    second.put("/LIVE.TXT", "the second partition's live file");

    std::vector<uint8_t> disk((size_t)(kFirstStart + kFirstSectors) * 512, 0);
    place(&disk, first.path(), kFirstStart);
    // Placed last on purpose: it replaces the tail of the first volume, erased data included. In
    // the other order the first image would wipe out LIVE.TXT.
    place(&disk, second.path(), kSecondStart);
    MbrEntry entries[2] = {{0, {}, 0x06, {}, kFirstStart, kFirstSectors}, {0, {}, 0x06, {}, kSecondStart, kSecondSectors}};
    // The two entries fill bytes 446 to 477; the table's other two slots stay zero, that is,
    // empty.
    memcpy(&disk[446], entries, sizeof entries);
    disk[510] = 0x55;
    disk[511] = 0xAA;
    const std::string image = dir.file("disk.img");
    vt::writeFile(image, disk);

    std::string drives;
    ASSERT_EQ(vt::run(std::string(VANDREL_BINARY) + " drives " + vt::sh(image) + " --no-devices", &drives), 0);
    // Sectors times 512: 8192 gives 4194304 bytes, and 2048 gives the offset 1048576.
    EXPECT_NE(drives.find("@1 (FAT, 4194304 bytes at 1048576; overlaps partition 2)"), std::string::npos) << drives;
    EXPECT_NE(drives.find("@2 (FAT, 2097152 bytes at 3145728; overlaps partition 1)"), std::string::npos) << drives;

    std::string out;
    int status = vt::run(std::string(VANDREL_BINARY) + " clear " + vt::sh(image + "@1") + " 1 --yes --no-devices 2>&1", &out);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("partition 2, which overlaps this one"), std::string::npos) << out;
    auto after = vt::readFile(image);
    // Compared with the buffer the image was written from, so a single changed byte anywhere in
    // the second partition fails.
    EXPECT_EQ(secondPartition(after), secondPartition(disk));
    std::string live;
    ASSERT_EQ(vt::run("mtype -i " + vt::sh(image + "@@" + std::to_string(kSecondStart * 512)) + " ::LIVE.TXT", &live), 0);
    EXPECT_EQ(live, "the second partition's live file");
    // Reading stays allowed: the erased file is still listed and viewed.
    EXPECT_EQ(vt::run(std::string(VANDREL_BINARY) + " view " + vt::sh(image + "@1") + " 1 --no-devices >/dev/null"), 0);
}

}  // namespace
