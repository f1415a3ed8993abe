// The drive map and the drive list over real images: bare volumes, a partitioned image,
// an HPFS volume, directories and missing sources.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "batch/batch.h"
#include "core/drive_list.h"
#include "core/records.h"
#include "engines/engines.h"
#include "list/cnr.h"
#include "core/messages.h"
#include "worker/worker.h"
#include "core/messages.h"
#include "worker/worker.h"
#include "host/drive_map.h"
#include "support/test_support.h"

namespace {

// The smallest volume that carries the HPFS signatures and a BPB.
std::string minimalHpfs(const vt::TempDir& dir) {
    // One megabyte of zeros, 2048 sectors of 512 bytes, so each field not set below reads as zero.
    std::vector<uint8_t> v(2048 * 512, 0);
    FAT_BPB bpb{};
    bpb.usBytesPerSector = 512;
    bpb.bSectorsPerCluster = 1;
    bpb.usSectorsPerTrack = 63;
    bpb.usHeads = 16;
    bpb.cSectors = 2048;
    // The BPB follows the 3-byte jump and the 8-byte OEM name of the boot sector. It is copied
    // bytewise because offset 0x0B is unaligned.
    memcpy(&v[0x0B], &bpb, sizeof bpb);
    memcpy(&v[0x36], "HPFS    ", 8);
    v[510] = 0x55;
    v[511] = 0xAA;
    // The order matters: the first pair goes to the super block in sector 16, the second to the
    // spare block in sector 17.
    const uint32_t sigs[] = {SUPERB_SIG1, SUPERB_SIG2, SPAREB_SIG1, SPAREB_SIG2};
    memcpy(&v[16 * 512], &sigs[0], 8);
    v[16 * 512 + 8] = 2;  // version
    v[16 * 512 + 9] = 2;
    // The super block holds its own sector count. It agrees with cSectors in the BPB and with the
    // 2048 expected of drive I.
    uint32_t sectors = 2048;
    memcpy(&v[16 * 512 + 0x10], &sectors, 4);
    memcpy(&v[17 * 512], &sigs[2], 8);
    std::string path = dir.file("hpfs.img");
    vt::writeFile(path, v);
    return path;
}

// A 64 MiB image with partitions: FAT16, FAT12, Linux, and a FAT16 as a logical partition.
std::string partitionedImage(const vt::TempDir& dir) {
    std::string path = dir.file("disk.img");
    // Starts and sizes for sfdisk are in sectors, while mkfs.fat counts blocks of 1 KiB: 20480
    // blocks fill the 40960 sectors of the first partition. Each -h value repeats the partition's
    // start, which the drive list must later report as hidden sectors. The type 5 entry is the
    // extended partition, so the FAT16 inside it is number 5.
    std::string cmd = "truncate -s 64M " + vt::sh(path) +
                      " && printf 'label: dos\\nstart=2048, size=40960, type=6\\nstart=43008, size=8192, type=1\\n"
                      "start=51200, size=20480, type=83\\nstart=71680, type=5\\nstart=73728, size=20480, type=6\\n'"
                      " | sfdisk -q " + vt::sh(path) +
                      " && mkfs.fat --offset 2048 -h 2048 " + vt::sh(path) + " 20480" +
                      " && mkfs.fat --offset 43008 -h 43008 " + vt::sh(path) + " 4096" +
                      " && mkfs.fat --offset 73728 -h 73728 " + vt::sh(path) + " 10240";
    // The steps are joined by &&, so a failure in an earlier one also ends here. It throws because
    // gtest's ASSERT macros need a function that returns void.
    if (vt::run(cmd + " >/dev/null 2>&1") != 0) throw std::runtime_error("cannot make the partitioned image");
    return path;
}

// One row per drive letter; values are 0 where the drive has no such property to report.
struct Expected {
    char letter;
    BYTE fType;
    ULONG sectors;
    USHORT sectorsPerCluster;
    USHORT fatSize;
    ULONG hidden;
};

TEST(DriveMap, ClassifiesEveryKindOfSource) {
    vt::TempDir dir;
    vt::FatImage floppy(dir.file("floppy.img"), 1440);
    vt::FatImage fat16(dir.file("fat16.img"), 10240);  // mkfs.fat's default: 16-bit entries
    std::string disk = partitionedImage(dir);
    std::string hpfs = minimalHpfs(dir);

    // The order of the sources decides the letters. The floppy takes A, and the others run on from
    // D: the bare volume, four partitions of the disk (the extended one gets no letter), then HPFS
    // at I. C and Z are listed although no source names them.
    vt::Session s({floppy.path(), fat16.path(), disk, hpfs});
    const Expected expected[] = {
        {'A', DRIVE_FAT | DRIVE_REMOVABLE, 2880, 1, FAT_12BIT, 0},
        {'C', DRIVE_CURRENT | DRIVE_UNSUPPORTED, 0, 0, 0, 0},
        {'D', DRIVE_FAT, 20480, 4, FAT_16BIT, 0},
        {'E', DRIVE_FAT, 40960, 4, FAT_16BIT, 2048},
        {'F', DRIVE_FAT, 8192, 4, FAT_12BIT, 43008},
        {'G', DRIVE_UNSUPPORTED, 20480, 0, 0, 0},
        {'H', DRIVE_FAT, 20480, 4, FAT_16BIT, 73728},
        {'I', DRIVE_HPFS, 2048, 0, 0, 0},
        {'Z', DRIVE_UNSUPPORTED, 0, 0, 0, 0},
    };
    // The lookups by letter below would not notice a surplus drive, so the list is counted first.
    size_t n = 0;
    for (PDRIVERECORD d = s.data()->pDriveRecordAnchor; d; d = d->pNext) ++n;
    EXPECT_EQ(n, std::size(expected));
    for (const Expected& e : expected) {
        PDRIVERECORD d = s.drive(e.letter);
        ASSERT_NE(d, nullptr) << e.letter;
        EXPECT_EQ(d->szDriveMode[0], e.letter);
        EXPECT_EQ(d->szDriveMode[1], ':');
        EXPECT_EQ(d->szDriveMode[2], 0);
        // The index counts from A as 0, so E is 4.
        EXPECT_EQ(d->iDriveIndex, e.letter - 'A');
        EXPECT_EQ(d->fType, e.fType) << e.letter;
        EXPECT_EQ(d->ulSectors, e.sectors) << e.letter;
        EXPECT_EQ(d->usSectorsPerCluster, e.sectorsPerCluster) << e.letter;
        EXPECT_EQ(d->fFAT_Size, e.fatSize) << e.letter;
        EXPECT_EQ(d->ulHiddenSectors, e.hidden) << e.letter;
        if (e.fType & (DRIVE_FAT | DRIVE_HPFS)) {
            EXPECT_EQ(d->usBytesPerSector, 512) << e.letter;
        }
    }
    EXPECT_EQ(HostFindDriveLetter(disk), 'E');  // first FAT or HPFS partition
    // The suffix @5 selects a partition by number, here the logical one. A number the disk lacks,
    // such as 9, gives 0.
    EXPECT_EQ(HostFindDriveLetter(disk + "@5"), 'H');
    EXPECT_EQ(HostFindDriveLetter(disk + "@9"), 0);
    EXPECT_EQ(HostFindDriveLetter("I:"), 'I');
    EXPECT_EQ(HostFindDriveLetter("Q:"), 0);
}

TEST(DriveMap, FatWidthFollowsTheClusterCount) {
    // 20,480 sectors with 4-sector clusters: about 5,100 clusters, 16-bit entries, although the
    // sector count alone would say 12-bit.
    EXPECT_EQ(fnFATEntryWidth(20480, 512, 4, 4, 2, 512, 20), FAT_16BIT);
    // The arguments are total sectors, bytes per sector, sectors per cluster, reserved sectors,
    // FAT copies, root entries and sectors per FAT. Here 1 + 2 * 9 + 14 root sectors leave 2847
    // clusters, well under 4,085.
    EXPECT_EQ(fnFATEntryWidth(2880, 512, 1, 1, 2, 224, 9), FAT_12BIT);
    // 4,084 data clusters is the last 12-bit count, 4,085 the first 16-bit one.
    EXPECT_EQ(fnFATEntryWidth(1 + 2 * 12 + 32 + 4084, 512, 1, 1, 2, 512, 12), FAT_12BIT);
    // The 32 is the root directory: 512 entries of 32 bytes in 512-byte sectors. One more data
    // sector than above is one more cluster, which tips the width.
    EXPECT_EQ(fnFATEntryWidth(1 + 2 * 12 + 32 + 4085, 512, 1, 1, 2, 512, 12), FAT_16BIT);
    // With zero bytes per sector or zero sectors per cluster no cluster count exists, so the
    // result is 0 instead of a width.
    EXPECT_EQ(fnFATEntryWidth(20480, 0, 4, 4, 2, 512, 20), 0);
    EXPECT_EQ(fnFATEntryWidth(20480, 512, 0, 4, 2, 512, 20), 0);
}

TEST(DriveMap, ExplicitLettersAndErrors) {
    vt::TempDir dir;
    vt::FatImage fat(dir.file("fat.img"), 2048);
    DriveMapOptions options;
    // A directory is accepted under an explicit letter, though the loop below shows it refused as
    // a plain source.
    options.explicitDrives = {{'Q', fat.path()}, {'T', dir.path()}};
    std::string error;
    ASSERT_TRUE(HostBuildDriveMap(options, &error)) << error;
    ASSERT_NE(HostDriveMapEntry('Q'), nullptr);
    EXPECT_EQ(HostDriveMapEntry('Q')->kind, DriveMapEntry::Volume);
    EXPECT_EQ(HostDriveMapEntry('T')->kind, DriveMapEntry::Directory);
    EXPECT_EQ(HostDriveMapEntry('Z')->path, "/");

    // The three refusals are a file that does not exist, a directory, and a partition number on a
    // bare volume, which has no partitions.
    for (const std::string& bad : {dir.file("missing.img"), dir.path(), fat.path() + "@2"}) {
        DriveMapOptions o;
        o.sources = {bad};
        EXPECT_FALSE(HostBuildDriveMap(o, &error)) << bad;
        EXPECT_FALSE(error.empty());
    }
}

TEST(DriveList, CommandLineListsAndRejects) {
    vt::TempDir dir;
    vt::FatImage floppy(dir.file("floppy.img"), 720);
    std::string out;
    // The option --no-devices keeps the machine's own drives out, so the output depends on the
    // given image alone.
    ASSERT_EQ(vt::run(std::string(VANDREL_BINARY) + " drives --no-devices " + vt::sh(floppy.path()), &out), 0);
    EXPECT_NE(out.find("A:"), std::string::npos);
    EXPECT_NE(out.find("FAT,REMOVABLE"), std::string::npos);
    EXPECT_NE(out.find("UNSUPPORTED,CURRENT"), std::string::npos);
    // A missing source and an unknown option both end with status 2.
    EXPECT_EQ(vt::run(std::string(VANDREL_BINARY) + " drives --no-devices " + vt::sh(dir.file("none.img")) + " 2>/dev/null"), 2);
    EXPECT_EQ(vt::run(std::string(VANDREL_BINARY) + " drives --bogus 2>/dev/null"), 2);
}

}  // namespace
