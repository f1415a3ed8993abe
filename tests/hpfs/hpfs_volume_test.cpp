// The builder's volumes are HPFS volumes to the host: blkid names them, the drive list takes
// them as HPFS drives with the BPB's geometry, and the bitmaps lie where HPFS keeps them.
#include <gtest/gtest.h>

#include "images/hpfs_builder.h"
#include "support/test_support.h"

namespace {

TEST(HpfsVolume, BlkidAndTheDriveListSeeHpfs) {
    vt::TempDir dir;
    vt::HpfsImage img(dir.file("v.img"), {.sectors = 40000, .slackSectors = 0, .sectorsPerTrack = 17, .heads = 4, .hiddenSectors = 63});
    std::string out;
    ASSERT_EQ(vt::run("blkid -p -o export " + vt::sh(img.path()), &out), 0);
    EXPECT_NE(out.find("TYPE=hpfs"), std::string::npos) << out;

    vt::Session s({img.path()});
    PDRIVERECORD d = s.drive('D');
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->fType & (DRIVE_HPFS | DRIVE_FAT | DRIVE_UNSUPPORTED), DRIVE_HPFS);
    EXPECT_EQ(d->ulSectors, 40000u);
    EXPECT_EQ(d->usBytesPerSector, 512);
    EXPECT_EQ(d->usSectorsPerTrack, 17);
    EXPECT_EQ(d->usHeads, 4);
    EXPECT_EQ(d->ulHiddenSectors, 63u);
}

TEST(HpfsVolume, BitmapsLieWhereHpfsKeepsThem) {
    vt::TempDir dir;
    vt::HpfsImage img(dir.file("v.img"), {.sectors = 3 * 16384 + 100});
    ASSERT_EQ(img.bands(), 4u);
    EXPECT_EQ(img.bitmapOf(1), 32764u);           // odd: the band's last 4 sectors
    EXPECT_EQ(img.bitmapOf(2), 32768u);           // even: its first 4
    EXPECT_EQ(img.bitmapOf(3), 3u * 16384 + 96);  // a short odd last band keeps it inside the volume
    std::vector<uint8_t> sb = img.read(16, 1);
    SUPERB super;
    memcpy(&super, sb.data(), sizeof super);
    EXPECT_EQ(super.sig1, (ULONG)SUPERB_SIG1);
    EXPECT_EQ(super.culSectsOnVol, 3u * 16384 + 100);
    std::vector<uint8_t> ind = img.read(super.rspBitMapIndBlk.lsnMain, 4);
    for (ULONG b = 0; b < 4; ++b) {
        LSN lsn;
        memcpy(&lsn, &ind[b * 4], 4);
        EXPECT_EQ(lsn, img.bitmapOf(b));
        EXPECT_FALSE(img.isFree(lsn));
    }
    FNODE root = img.fnode(img.root());
    EXPECT_EQ(root.sig, (ULONG)FNODE_SIG);
    EXPECT_EQ(root.lsnContDir, img.root());
    EXPECT_EQ(root.bFlag & FNODE_DIRECTORY, FNODE_DIRECTORY);
    std::vector<uint8_t> dirblk = img.read(root.fst.a.aall[0].lsnPhys, 4);
    ULONG sig;
    memcpy(&sig, dirblk.data(), 4);
    EXPECT_EQ(sig, (ULONG)DIRBLK_SIG);
}

}  // namespace
