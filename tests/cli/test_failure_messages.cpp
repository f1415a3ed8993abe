// Failures of damaged volumes named by their source and their cause, in one line: a volume cut
// short inside its FAT or before its root directory, one whose boot sector counts more sectors
// than its partition holds, and one whose hidden sectors the track writes cannot address.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "fat/fat_helpers.h"
#include "support/test_support.h"

namespace {

const uint32_t kVolumeSectors = 16384;  // the 8 MiB that mkfs.fat is given
const uint32_t kPartitionStart = 2048, kPartitionSectors = 4096;

std::string copyOf(const vt::TempDir& dir, const std::string& image, const std::string& name) {
    const std::string copy = dir.file(name);
    std::filesystem::copy_file(image, copy);
    return copy;
}

// A disk with one partition that holds the volume's first kPartitionSectors sectors only.
std::string shortPartitionDisk(const vt::TempDir& dir, const std::string& image) {
    std::vector<uint8_t> volume = vt::readFile(image);
    std::vector<uint8_t> disk((size_t)(kPartitionStart + kPartitionSectors + 2048) * 512, 0);
    std::copy(volume.begin(), volume.begin() + (size_t)kPartitionSectors * 512, disk.begin() + (size_t)kPartitionStart * 512);
    const uint8_t entry[16] = {0, 0, 0, 0, 0x06, 0, 0, 0, (uint8_t)kPartitionStart, (uint8_t)(kPartitionStart >> 8), 0, 0,
                               (uint8_t)kPartitionSectors, (uint8_t)(kPartitionSectors >> 8), 0, 0};
    std::memcpy(&disk[446], entry, sizeof entry);
    disk[510] = 0x55;
    disk[511] = 0xAA;
    const std::string path = dir.file("disk.img");
    vt::writeFile(path, disk);
    return path;
}

std::string bytes(uint64_t first, uint64_t end) {
    auto grouped = [](uint64_t n) {
        std::string t = std::to_string(n);
        for (size_t i = t.size(); i > 3; i -= 3) t.insert(i - 3, ",");
        return t;
    };
    return "(bytes " + grouped(first) + " to " + grouped(end - 1) + ")";
}

TEST(FailureMessages, NameTheSourceAndTheCause) {
    vt::TempDir dir;
    vt::FatImage fat(dir.file("base.img"), kVolumeSectors / 2, "-F 16 -s 1");
    fat.put("/BIG.BIN", vt::pattern(3000000, 7));  // runs on past the partition's end
    fat.del("/BIG.BIN");
    const ft::Layout l = ft::layoutOf(fat.path());

    const std::string disk = shortPartitionDisk(dir, fat.path());
    const std::string hidden = copyOf(dir, fat.path(), "hidden.img");
    ft::patch(hidden, 0x1C, {0x00, 0xF0, 0xFF, 0xFF});  // hidden sectors 0xFFFFF000
    const std::string fatCut = copyOf(dir, fat.path(), "fatcut.img");
    std::filesystem::resize_file(fatCut, 10000);
    const std::string rootCut = copyOf(dir, fat.path(), "rootcut.img");
    std::filesystem::resize_file(rootCut, 40000);

    struct Case {
        std::string image, args, message;  // args follow the source
        bool fUnchanged;                   // the image's bytes stay as they were
    } cases[] = {
        {disk, "@1 1 --yes",
         disk + "@1: Error 25 occurred writing data to disk: the boot sector counts 16,384 sectors, but " + disk +
             "@1 holds only 4,096: the clear reached a cluster past its end and ended there",
         false},
        {hidden, " 1 --yes",
         hidden + ": Error 87 occurred writing data to disk: with 32 sectors per track and 2 heads, track writes reach "
                  "the disk's first 4,194,304 sectors, and the boot sector puts the volume behind 4,294,963,200 hidden "
                  "sectors: nothing was written",
         true},
        {fatCut, "",
         fatCut + ": Error: can't open drive: the volume ends at byte 10,000, inside its FAT " +
             bytes(l.fatPos, l.fatPos + l.fatBytes),
         true},
        {rootCut, "",
         rootCut + ": Error: can't open drive: the volume ends at byte 40,000, before its root directory " +
             bytes(l.rootPos, l.dataStart),
         true},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> before = vt::readFile(c.image);
        const std::string verb = c.args.empty() ? "scan " : "clear ";
        vt::CommandResult r = vt::vandrel(verb + vt::sh(c.image) + c.args);
        EXPECT_EQ(r.status, 1) << c.image << "\n" << r.out;
        EXPECT_EQ(r.out, "vandrel: " + c.message + "\n") << c.image;
        if (c.fUnchanged) {
            EXPECT_EQ(vt::readFile(c.image), before) << c.image;
        }
    }
}

}  // namespace
