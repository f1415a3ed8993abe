// Damaged and truncated HPFS volumes: the scans refuse what they cannot read, end where the
// medium ends, and never hang.
#include <gtest/gtest.h>

#include <unistd.h>

#include "batch/batch.h"
#include "core/drive_list.h"
#include "core/records.h"
#include "engines/engines.h"
#include "list/cnr.h"
#include "core/messages.h"
#include "worker/worker.h"
#include "core/messages.h"
#include "worker/worker.h"
#include "hpfs_helpers.h"

namespace {

using vt::HpfsImage;

// The drive is mapped as HPFS first; then the image loses its super block.
TEST(HpfsDamaged, AnUnreadableSuperBlockRefusesTheDrive) {
    vt::TempDir dir;
    HpfsImage img(dir.file("d.img"), {.sectors = 2000});
    img.erase(img.addFile(img.root(), "ONE", vt::pattern(10, 1)));
    vt::Session s({img.path()});
    ASSERT_EQ(truncate(img.path().c_str(), 16 * 512 + 50), 0);
    for (bool fast : {false, true}) {
        VRESULT rc = fnRefusal(-1);
        EXPECT_TRUE(ht::scan(s, fast, &rc).empty());
        EXPECT_EQ(rc, RC_OPEN_DRIVE);
    }
}

TEST(HpfsDamaged, ATruncatedImageIsScannedAsFarAsItGoes) {
    vt::TempDir dir;
    HpfsImage img(dir.file("d.img"), {.sectors = 3 * 16384});
    img.erase(img.addFile(img.root(), "EARLY", vt::pattern(10, 1)));
    img.erase(img.addFile(img.root(), "LATE", vt::pattern(10, 1), {.fnodeAt = 2 * 16384 + 100}));
    ASSERT_EQ(truncate(img.path().c_str(), 20000 * 512), 0);
    vt::Session s({img.path()});
    for (bool fast : {false, true}) {
        VRESULT rc = fnRefusal(-1);
        std::vector<ht::Listed> listed = ht::scan(s, fast, &rc);
        EXPECT_EQ(rc, RC_OK);
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0].name, "EARLY");
    }
}

// A super block that claims billions of sectors: the walk stops at the drive's end.
TEST(HpfsDamaged, ASuperBlockClaimingTooManySectorsEndsAtTheDrivesEnd) {
    vt::TempDir dir;
    HpfsImage img(dir.file("d.img"), {.sectors = 4000});
    img.erase(img.addFile(img.root(), "ONE", vt::pattern(10, 1)));
    std::vector<uint8_t> sb = img.read(16, 1);
    ULONG huge = 0xFFFFFF00;
    memcpy(&sb[offsetof(SUPERB, culSectsOnVol)], &huge, 4);
    img.write(16, sb);
    vt::Session s({img.path()});
    for (bool fast : {false, true}) {
        VRESULT rc = fnRefusal(-1);
        EXPECT_EQ(ht::scan(s, fast, &rc).size(), 1u);
        EXPECT_EQ(rc, RC_OK);
    }
    // The BPB may lie as well: the drive's size is the medium's, and the scans end there.
    std::vector<uint8_t> boot = img.read(0, 1);
    memcpy(&boot[0x20], &huge, 4);
    boot[0x13] = boot[0x14] = 0;
    img.write(0, boot);
    vt::Session s2({img.path()});
    ASSERT_EQ(s2.drive('D')->ulSectors, 4000u);
    for (bool fast : {false, true}) EXPECT_EQ(ht::scan(s2, fast).size(), 1u);
}

}  // namespace
