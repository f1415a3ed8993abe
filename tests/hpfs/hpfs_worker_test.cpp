// The worker's actions on an HPFS drive: scan with and without FastScan, view, recover and
// clear reach the HPFS engine with the handles the worker opens.
#include <gtest/gtest.h>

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
using vt::HpfsNode;

// Three erased copies of the same 5000 bytes, which differ in how an FNODE can be found or
// followed: plain, with its runs in an allocation sector, and with its FNODE sector still marked
// in use. dir stands before img because img's initializer takes its path from it.
struct WorkerVolume {
    vt::TempDir dir;
    HpfsImage img{dir.file("w.img"), {.sectors = 4000}};
    std::vector<uint8_t> data = vt::pattern(5000, 3);
    HpfsNode gone, tree, held;
    WorkerVolume() {
        gone = img.addFile(img.root(), "GONE.DAT", data);
        tree = img.addFile(img.root(), "TREE.DAT", data, {.allocTree = true});
        held = img.addFile(img.root(), "HELD.DAT", data);
        img.erase(gone);
        img.erase(tree);
        img.erase(held);
        img.setFree(held.fnode, 1, false);  // only the full scan sees it
    }
};

// Clears fTerminate first, so that a stop request left from an earlier action cannot end this one,
// and returns the worker's own result code.
VRESULT runAction(vt::Session& s, int32 action) {
    s.data()->fWorkAction = action;
    s.data()->fTerminate.store(0);
    return fnRunWorkAction(s.data(), 0);
}

TEST(HpfsWorker, ScanRunsFastScanOnlyWhenAsked) {
    WorkerVolume v;
    vt::Session s({v.img.path()});
    for (int32 fast : {0, 1}) {
        // The list is emptied before each pass, so ulNumFiles counts the files of one scan and not
        // the sum of both.
        fnFreeFileList(s.data());
        s.data()->fFastScan = fast;
        EXPECT_EQ(runAction(s, WORK_SCAN), RC_OK);
        // HELD.DAT makes the difference, since its FNODE sector is not marked free: 3 files
        // without FastScan, 2 with it.
        EXPECT_EQ(s.data()->ulNumFiles, fast ? 2u : 3u);
    }
}

TEST(HpfsWorker, ViewRecoverAndClearGoThroughTheWorker) {
    WorkerVolume v;
    vt::Session s({v.img.path()});
    PCMNDATA p = s.data();
    PRECOVER_DATA r = p->pRecoverData;
    EXPECT_EQ(runAction(s, WORK_SCAN), RC_OK);
    p->ulNumFilesSelected = 1;
    p->pFileRecord = ht::findFile(s, "GONE.DAT");

    // The view is expected to give the first 4096 of the file's 5000 bytes, which is eight whole
    // sectors.
    r->ulBytesToRecover = VIEW_BUFFER_SIZE;
    EXPECT_EQ(runAction(s, WORK_VIEW), RC_OK);
    EXPECT_EQ(std::vector<uint8_t>(r->pViewBuffer, r->pViewBuffer + r->ulBytesRecovered),
              std::vector<uint8_t>(v.data.begin(), v.data.begin() + 4096));

    vt::TempDir out;
    snprintf(r->szRecoverFile, sizeof r->szRecoverFile, "%s", out.file("gone.dat").c_str());
    EXPECT_EQ(runAction(s, WORK_RECOVER), RC_OK);
    EXPECT_EQ(vt::readFile(out.file("gone.dat")), v.data);

    // TREE.DAT keeps its runs in an allocation sector and not in the FNODE, and recovering it is
    // expected to be refused.
    p->pFileRecord = ht::findFile(s, "TREE.DAT");
    snprintf(r->szRecoverFile, sizeof r->szRecoverFile, "%s", out.file("tree.dat").c_str());
    EXPECT_EQ(runAction(s, WORK_RECOVER), RC_TOO_LARGE);
    EXPECT_FALSE(vt::fileExists(out.file("tree.dat")));  // nothing recovered, no target left

    p->pFileRecord = ht::findFile(s, "GONE.DAT");
    r->fOpenDrive = 1;
    EXPECT_EQ(runAction(s, WORK_CLEAR), RC_OK);
    // 5000 bytes take 10 sectors, and the stamp is expected on each, the partly filled last one
    // included.
    for (const vt::HpfsRun& run : v.gone.runs)
        for (ULONG i = 0; i < run.sectors; ++i) EXPECT_TRUE(ht::isStamped(v.img.read(run.lsn + i, 1)));
    EXPECT_EQ(v.img.fnode(v.gone.fnode).sig, 0u);  // the FNODE itself is left alone
    // erase() changed only the signature, so the length written by addFile() must still be there
    // after the clear.
    EXPECT_EQ(v.img.fnode(v.gone.fnode).fst.ulVLen, 5000u);
}

}  // namespace
