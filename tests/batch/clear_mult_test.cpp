/*
 * Tests fnClearMult, which overwrites the data of the selected erased files. Each test builds an
 * image, scans it, selects rows, sets the drive handle mode in the recover data and runs the
 * batch. Results are checked in the status of the rows and in the raw bytes of the image, where a
 * cleared file's contents must be gone and an untouched file's must still be found. fOpenDrive
 * decides who owns the handle: with 1 the batch opens and closes its own, with 0 it uses the one
 * the caller has locked.
 */
#include <algorithm>
#include <cstring>

#include "batch_fixture.h"
#include "batch/batch.h"
#include "core/drive_list.h"
#include "core/records.h"
#include "engines/engines.h"
#include "list/cnr.h"
#include "core/messages.h"
#include "worker/worker.h"
#include "images/hpfs_builder.h"

using bt::BatchSession;
using vt::readFile;

namespace {

// Looks for the needle as one unbroken run of bytes, so a file's data must lie contiguously in the
// image to be found.
bool contains(const std::vector<uint8_t>& haystack, const std::vector<uint8_t>& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// Three erased files with distinct contents, and a live one.
struct FatVolume {
    explicit FatVolume(const vt::TempDir& tmp) : img(tmp.file("fat.img"), 4096) {
        // All files are written before the first is deleted, so no later write can reuse space
        // that a deletion has freed.
        for (int i = 0; i < 3; ++i) img.put(names[i], contents[i]);
        img.put("/LIVE.TXT", live);
        for (const char* name : names) img.del(name);
    }
    vt::FatImage img;
    // The names must differ after their first letter, because deletion loses that letter: the list
    // shows ?NE.BIN, ?WO.BIN and ?IX.BIN.
    const char* names[3] = {"/ONE.BIN", "/TWO.BIN", "/SIX.BIN"};
    std::vector<uint8_t> contents[3] = {vt::pattern(3000, 11), vt::pattern(9000, 12), vt::pattern(700, 13)};
    std::vector<uint8_t> live = vt::pattern(4000, 14);
};

bool readable(HFILE h) {
    // Seeks to the start first, so the answer doesn't depend on where the batch left the file
    // position.
    BYTE sector[512];
    ULONG cb = 0;
    return HostSeek(h, 0) == 0 && HostRead(h, sector, sizeof sector, &cb) == 0 && cb == sizeof sector;
}

}  // namespace

TEST(ClearMult, OpensItsOwnHandleAndClearsEverySelectedFile) {
    vt::TempDir tmp;
    FatVolume vol(tmp);
    BatchSession s(vol.img.path());
    s.scan();
    s.selectAll();
    s.recover()->fOpenDrive = 1;
    // Drops the progress recorded so far, so the check below sees the batch's own messages.
    s.clearProgress();
    ASSERT_EQ(fnClearMult(s.data()), RC_OK);
    // Whole percentages after each of three files: 100/3 = 33, 200/3 = 66, 300/3 = 100.
    EXPECT_EQ(s.progress(), (std::vector<ULONG>{33, 66, 100}));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(s.status(s.model().shownRecord(i)), "Clear") << i;
    // rfind with position 0 matches only at the very start, so this is a prefix test. The "?" is
    // the lost first letter of the shown name.
    EXPECT_EQ(s.statusTexts().back().rfind("Clearing file ?", 0), 0u);
    EXPECT_EQ(s.recover()->hDrive, 0u) << "its own handle is closed";
    const std::vector<uint8_t> image = readFile(vol.img.path());
    for (const auto& c : vol.contents) EXPECT_FALSE(contains(image, c));
    EXPECT_EQ(vol.img.get("/LIVE.TXT"), vol.live);
}

TEST(ClearMult, ALockedHandleStaysTheCallers) {
    vt::TempDir tmp;
    FatVolume vol(tmp);
    BatchSession s(vol.img.path());
    s.scan();
    s.select({s.row("?WO.BIN")});
    PRECOVER_DATA r = s.recover();
    // Here the test is the caller that locks the drive, and fOpenDrive = 0 tells the batch to use
    // that handle.
    ASSERT_EQ(fnLockDrive(s.data()->pDriveRecord->szDriveMode, &r->hDrive), 0u);
    r->fOpenDrive = 0;
    const HFILE hLocked = r->hDrive;
    ASSERT_EQ(fnClearMult(s.data()), RC_OK);
    EXPECT_EQ(s.status(s.row("?WO.BIN")), "Clear");
    EXPECT_EQ(s.status(s.row("?NE.BIN")), "-");
    EXPECT_EQ(r->hDrive, hLocked);
    EXPECT_TRUE(readable(hLocked));

    // Even when the FAT cannot be loaded, the caller unlocks and closes what it locked.
    std::vector<uint8_t> broken = readFile(vol.img.path());
    // Bytes 11 and 12 of the boot sector hold the bytes per sector.
    broken[11] = broken[12] = 0;  // no sector size
    vt::writeFile(vol.img.path(), broken);
    s.select({s.row("?NE.BIN")});
    EXPECT_NE(fnClearMult(s.data()), RC_OK);
    EXPECT_EQ(s.status(s.row("?NE.BIN")), "-");
    EXPECT_TRUE(readable(hLocked));
    fnUnLockDrive(hLocked);
}

TEST(ClearMult, StopEndsTheBatchAndUnreachedFilesKeepTheirData) {
    vt::TempDir tmp;
    FatVolume vol(tmp);
    BatchSession s(vol.img.path());
    s.scan();
    s.selectAll();
    s.recover()->fOpenDrive = 1;
    // The slot runs directly inside the signal, so the stop flag is set as soon as the first row
    // is redrawn. The batch finishes that file and must see the flag before it starts the second.
    QObject::connect(&s.model(), &FileListModel::recordRedrawn, [&] { s.data()->fTerminate.store(TERM_STOP); });
    ASSERT_EQ(fnClearMult(s.data()), RC_OK);
    EXPECT_EQ(s.status(s.model().shownRecord(0)), "Clear");
    const std::vector<uint8_t> image = readFile(vol.img.path());
    for (int i = 1; i < 3; ++i) {
        PCNRRECORD row = s.model().shownRecord(i);
        EXPECT_EQ(s.status(row), "-") << "not marked Clear: nothing of it was written";
        // Skips the "?", and names[k] + 2 below skips the slash and the first letter, so "?NE.BIN"
        // and "/ONE.BIN" both give "NE.BIN".
        const std::string name = row->pszFileName + 1;
        for (int k = 0; k < 3; ++k) {
            if (name == vol.names[k] + 2) {
                EXPECT_TRUE(contains(image, vol.contents[k])) << name;
            }
        }
    }
}

// A file whose allocation sector was overwritten cannot be followed: an error, nothing written.
TEST(ClearMult, HpfsBrokenAllocationTreeFileIsErrorWhileOthersAreCleared) {
    vt::TempDir tmp;
    const std::string image = tmp.file("hpfs.img");
    const std::vector<uint8_t> treeData = vt::pattern(2000, 5), plainData = vt::pattern(3000, 6);
    {
        // The inner block ends the builder's life before the session opens the same image.
        vt::HpfsImage hpfs(image);
        vt::HpfsFileSpec tree;
        tree.allocTree = true;
        vt::HpfsNode broken = hpfs.addFile(hpfs.root(), "TREE.DAT", treeData, tree);
        hpfs.erase(broken);
        // The file's allocation sector is zeroed after the erase, so its data is intact on the
        // volume but no longer reachable.
        hpfs.write(broken.alsec, std::vector<uint8_t>(512, 0));
        hpfs.erase(hpfs.addFile(hpfs.root(), "PLAIN.DAT", plainData));
    }
    BatchSession s(image);
    s.scan();
    s.selectAll();
    s.recover()->fOpenDrive = 1;
    s.clearProgress();
    ASSERT_EQ(fnClearMult(s.data()), RC_OK);
    EXPECT_EQ(s.status(s.row("TREE.DAT")), "Error");
    EXPECT_EQ(s.status(s.row("PLAIN.DAT")), "Clear");
    // The failed file counts as progress too: two files give 50 and 100.
    EXPECT_EQ(s.progress(), (std::vector<ULONG>{50, 100}));
    EXPECT_FALSE(contains(readFile(image), plainData));
    EXPECT_TRUE(contains(readFile(image), treeData));
}

TEST(ClearMult, DriveThatCannotBeOpenedChangesNoRow) {
    vt::TempDir tmp;
    FatVolume vol(tmp);
    BatchSession s(vol.img.path());
    s.scan();
    s.selectAll();
    s.recover()->fOpenDrive = 1;
    // Changed only after the scan, so the rows exist and it is the batch's own opening of the
    // drive that fails.
    strcpy(s.data()->pDriveRecord->szDriveMode, "Y:");  // nothing is mapped there
    EXPECT_EQ(fnClearMult(s.data()), RC_OPEN_DRIVE);
    EXPECT_EQ(s.status(s.model().shownRecord(0)), "-");
}
