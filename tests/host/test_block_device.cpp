// A FAT volume on a real block device (a loop device over an image): mapped, scanned and
// locked exclusively. Needs root and losetup; skipped elsewhere.
#include <gtest/gtest.h>

#include "batch/batch.h"
#include "core/drive_list.h"
#include "core/records.h"
#include "engines/engines.h"
#include "list/cnr.h"
#include "core/messages.h"
#include "worker/worker.h"
#include "host/drive_map.h"
#include "support/test_support.h"

namespace {

TEST(BlockDevice, IsMappedScannedAndLockedExclusively) {
    vt::TempDir dir;
    vt::FatImage fat(dir.file("fat.img"), 8192);
    fat.put("/GONE.TXT", vt::pattern(5000, 9));
    fat.del("/GONE.TXT");
    vt::LoopDevice loop(fat.path());
    if (loop.path().empty()) GTEST_SKIP() << "no loop device (needs root and losetup)";

    vt::Session s({loop.path()});
    const DriveMapEntry* e = HostDriveMapEntry('D');
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(e->blockDevice);
    ASSERT_NE(s.drive('D'), nullptr);
    EXPECT_EQ(s.drive('D')->fType, DRIVE_FAT);
    EXPECT_EQ(fnQueryFATDrive(s.data()), RC_OK);
    ASSERT_EQ(s.files().size(), 1u);
    EXPECT_STREQ(s.files()[0]->szFileName, "?ONE.TXT");

    HFILE first = 0, second = 0;
    ASSERT_EQ(fnLockDrive("D:", &first), 0u);
    EXPECT_NE(fnLockDrive("D:", &second), 0u);  // O_EXCL is held
    fnUnLockDrive(first);
    ASSERT_EQ(fnLockDrive("D:", &second), 0u);
    fnUnLockDrive(second);
}

}  // namespace
