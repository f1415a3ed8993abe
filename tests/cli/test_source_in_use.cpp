// A partitioned image whose second partition is in use through a loop device over the image:
// mounted (ext2) or held open exclusively. Clearing its FAT partition is refused, and so is a
// recovery target on that mount. Needs root, losetup and a kernel that mounts ext2; skipped
// where the machine cannot make them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/test_support.h"

namespace {

// Start and size of the second partition in bytes, 3,145,728 and 4,194,304, which losetup takes as
// offset and limit. They must agree with the sfdisk entry 6144,8192 and the 4M ext2 image in
// SetUp, or the loop device would not line up with the file system.
const uint64_t kSecondStart = 6144 * 512ull, kSecondSize = 8192 * 512ull;

using Result = vt::CommandResult;
using vt::vandrel;

class SourceInUse : public ::testing::Test {
protected:
    // A skip or a failed ASSERT returns from here and the test body does not run, but TearDown
    // still does; loop_ therefore stays empty until a device exists.
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root for loop devices";
        vt::FatImage first(dir_.file("p1.img"), 2048);
        first.put("/GONE.TXT", vt::pattern(3000, 4));
        first.put("/LIVE.TXT", "live");
        first.del("/GONE.TXT");
        disk_ = dir_.file("disk.img");
        std::string second = dir_.file("p2.img");
        // conv=notrunc keeps dd from cutting the disk image off where its copy ends.
        ASSERT_EQ(vt::run("truncate -s 8M " + vt::sh(disk_) + " && truncate -s 4M " + vt::sh(second) +
                          " && mkfs.ext2 -q -F " + vt::sh(second) + " && printf '2048,4096,6\\n6144,8192,83\\n' | sfdisk -q " +
                          vt::sh(disk_) + " >/dev/null && dd if=" + vt::sh(first.path()) + " of=" + vt::sh(disk_) +
                          " bs=512 seek=2048 conv=notrunc status=none && dd if=" + vt::sh(second) + " of=" + vt::sh(disk_) +
                          " bs=512 seek=6144 conv=notrunc status=none"),
                  0);
        std::string out;
        // The device covers just the second partition, so it shares no sector with the FAT
        // partition to be cleared, only the image file beneath both.
        if (vt::run("losetup -f --show -o " + std::to_string(kSecondStart) + " --sizelimit " + std::to_string(kSecondSize) +
                        " " + vt::sh(disk_) + " 2>/dev/null",
                    &out) != 0 || out.empty())
            GTEST_SKIP() << "no loop device";
        loop_ = out.substr(0, out.find('\n'));
        source_ = vt::sh(disk_ + "@1");
    }
    void TearDown() override {
        // Unmounting comes first, as a mounted file system keeps the loop device busy.
        if (mounted_) vt::run("umount " + vt::sh(mnt_));
        if (!loop_.empty()) vt::run("losetup -d " + vt::sh(loop_));
    }
    bool mount() {
        mnt_ = dir_.file("mnt");
        std::filesystem::create_directory(mnt_);
        mounted_ = vt::run("mount " + vt::sh(loop_) + " " + vt::sh(mnt_) + " 2>/dev/null") == 0;
        return mounted_;
    }
    vt::TempDir dir_;
    std::string disk_, source_, loop_, mnt_;
    bool mounted_ = false;
};

TEST_F(SourceInUse, ClearIsRefusedWhileALoopDeviceOverTheImageIsHeld) {
    auto before = vt::readFile(disk_);
    // Without O_CREAT, O_EXCL on a Linux block device claims it exclusively, and the claim lasts
    // until close.
    int fd = open(loop_.c_str(), O_RDONLY | O_EXCL);
    ASSERT_GE(fd, 0);
    for (const char* options : {"", " --no-lock"}) {
        Result r = vandrel("clear " + source_ + " 1 --yes" + options);
        EXPECT_EQ(r.status, 1) << options << ": " << r.out;
        EXPECT_NE(r.out.find(loop_ + " over it is in use"), std::string::npos) << r.out;
    }
    // Compared before the last clear, which is expected to succeed and so to write.
    EXPECT_EQ(vt::readFile(disk_), before);
    close(fd);
    Result free = vandrel("clear " + source_ + " 1 --yes");  // no longer held: cleared
    EXPECT_EQ(free.status, 0) << free.out;
}

TEST_F(SourceInUse, ClearAndTargetsAreRefusedOnAMountThroughALoopDevice) {
    if (!mount()) GTEST_SKIP() << "cannot mount ext2 here";
    // Read after mounting, because mounting ext2 can itself update the superblock in the image.
    auto before = vt::readFile(disk_);
    Result clear = vandrel("clear " + source_ + " 1 --yes --no-lock");
    EXPECT_EQ(clear.status, 1) << clear.out;
    EXPECT_NE(clear.out.find(loop_ + " over it is mounted on " + mnt_), std::string::npos) << clear.out;

    // mnt_ lives in the same image as the source, so a recovered file would land on the disk it is
    // read from. A refused target exits with 2, a refused clear with 1.
    Result one = vandrel("recover " + source_ + " 1 --to " + vt::sh(mnt_ + "/gone.txt"));
    EXPECT_EQ(one.status, 2) << one.out;
    EXPECT_FALSE(vt::fileExists(mnt_ + "/gone.txt"));
    Result batch = vandrel("recover " + source_ + " --all --to-dir " + vt::sh(mnt_));
    EXPECT_EQ(batch.status, 2) << batch.out;
    EXPECT_EQ(vt::readFile(disk_), before);
}

}  // namespace
