// Recovery and view of erased HPFS files from their FNODE copies.
#include <gtest/gtest.h>

#include <cstring>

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

// A volume in a directory of its own. dir is declared before img because members are built in that
// order and destroyed in reverse: the directory exists before the image is created and outlives
// it.
struct RecoverVolume {
    vt::TempDir dir;
    HpfsImage img;
    explicit RecoverVolume(ULONG sectors = 3 * 16384, ULONG slack = 0)
        : img(dir.file("r.img"), {.sectors = sectors, .slackSectors = slack}) {}
    // Adds and erases a file; the data it held.
    std::vector<uint8_t> erased(const std::string& name, size_t size, vt::HpfsFileSpec layout = {}) {
        // The seed is the size plus the name's length, so files of different sizes get different
        // contents: BIG.TXT with 10000 bytes uses seed 10007.
        std::vector<uint8_t> data = vt::pattern(size, (uint32_t)size + (uint32_t)name.size());
        img.erase(img.addFile(img.root(), name, data, layout));
        return data;
    }
};

// Two limits apply to a view: the 4096 bytes asked for cut the 10000-byte file, and the file's own
// size ends the other one at 100. toRecover comes back with the limit that applied.
TEST(HpfsRecover, ViewCopiesAtMostTheRequestedBytes) {
    RecoverVolume v;
    std::vector<uint8_t> big = v.erased("BIG.TXT", 10000);
    std::vector<uint8_t> small = v.erased("SMALL.TXT", 100);
    std::vector<uint8_t> before = vt::readFile(v.img.path());
    vt::Session s({v.img.path()});
    ht::scan(s, false);
    ULONG toRecover = 0;
    EXPECT_EQ(ht::view(s, ht::findFile(s, "BIG.TXT"), 4096, &toRecover),
              std::vector<uint8_t>(big.begin(), big.begin() + 4096));
    EXPECT_EQ(toRecover, 4096u);
    EXPECT_EQ(ht::view(s, ht::findFile(s, "SMALL.TXT"), 4096, &toRecover), small);
    EXPECT_EQ(toRecover, 100u);
    EXPECT_EQ(vt::readFile(v.img.path()), before);
}

TEST(HpfsRecover, AFileInOneExtentIsCopiedIn64KiBTransfers) {
    RecoverVolume v;
    std::vector<uint8_t> data = v.erased("BIG.DAT", 200000);
    std::vector<uint8_t> before = vt::readFile(v.img.path());
    vt::Session s({v.img.path()});
    ht::scan(s, false);
    // The window is attached after the scan, so w.progress holds the values of the recovery alone.
    // Each is the share copied so far, rounded down: 65536 of 200000 bytes is 32.8 percent and is
    // posted as 32.
    ht::Recorder w(s);
    vt::TempDir out;
    VRESULT rc = fnRefusal(-1);
    EXPECT_EQ(ht::recover(s, ht::findFile(s, "BIG.DAT"), out.file("big.dat"), &rc), 200000u);
    EXPECT_EQ(rc, RC_OK);
    w.pump();
    // 65536, 65536, 65536 and 3392 bytes.
    EXPECT_EQ(w.progress, (std::vector<ULONG>{32, 65, 98, 100}));
    EXPECT_EQ(vt::readFile(out.file("big.dat")), data);
    EXPECT_EQ(vt::readFile(v.img.path()), before);
}

TEST(HpfsRecover, ExtentsAreCopiedInOrderUpToTheFileSize) {
    RecoverVolume v;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
    // File n fills 9n sectors less 100 bytes. The last sector therefore holds 412 bytes of data,
    // and a copy that wrote it whole would be 100 bytes too long.
    for (int n = 1; n <= 8; ++n) {
        std::string name = "EXT" + std::to_string(n) + ".DAT";
        files.push_back({name, v.erased(name, 512 * 9 * n - 100, {.extents = n})});
    }
    // An extent that crosses from band 0 into band 1.
    files.push_back({"CROSS.DAT", v.erased("CROSS.DAT", 512 * 10, {.runs = {{16380 - 200, 100}, {16384 - 3, 10}}})});
    vt::Session s({v.img.path()});
    ht::scan(s, false);
    vt::TempDir out;
    for (const auto& [name, data] : files) {
        EXPECT_EQ(ht::recover(s, ht::findFile(s, name), out.file(name)), data.size()) << name;
        EXPECT_EQ(vt::readFile(out.file(name)), data) << name;
    }
}

TEST(HpfsRecover, ShortOrMissingExtentsGiveWhatTheyHold) {
    // 16 sectors of the image lie behind the 4000 of the volume, so a read past the volume's end
    // would succeed and show up as 0xAB bytes in the output.
    RecoverVolume v(4000, 16);
    v.erased("NORUN.DAT", 1000);
    std::vector<uint8_t> shortData = v.erased("SHORT.DAT", 3000);
    std::vector<uint8_t> edge = v.erased("EDGE.DAT", 2048, {.runs = {{4000 - 2, 2}}});
    v.img.write(4000, std::vector<uint8_t>(16 * 512, 0xAB));  // past the volume's end
    vt::Session s({v.img.path()});
    ht::scan(s, false);
    // Changes the FNODE copy in the scanned record and leaves the image alone. Recovery works from
    // that copy, so the changes must come after the scan that fills it.
    auto tweak = [&](const char* name, const std::function<void(FNODE&)>& change) {
        change(ht::findFile(s, name)->FCB.FNode);
    };
    tweak("NORUN.DAT", [](FNODE& f) { f.fst.a.aall[0].csecRun = 0; });
    // 3000 bytes need 6 sectors; with a run of 2 only 1024 bytes can be had.
    tweak("SHORT.DAT", [](FNODE& f) { f.fst.a.aall[0].csecRun = 2; });
    // The run starts at sector 3998 and now claims 4 sectors, but only 3998 and 3999 belong to the
    // volume: 1024 of the 2048 bytes.
    tweak("EDGE.DAT", [](FNODE& f) { f.fst.a.aall[0].csecRun = 4; });
    vt::TempDir out;
    VRESULT rc = fnRefusal(-1);
    EXPECT_EQ(ht::recover(s, ht::findFile(s, "NORUN.DAT"), out.file("n"), &rc), 0u);
    EXPECT_EQ(rc, RC_RECOVERY_FAILED) << "nothing recovered of a file that had data is a failure";
    EXPECT_FALSE(vt::fileExists(out.file("n")));
    EXPECT_EQ(ht::recover(s, ht::findFile(s, "SHORT.DAT"), out.file("s")), 1024u);
    EXPECT_EQ(vt::readFile(out.file("s")), std::vector<uint8_t>(shortData.begin(), shortData.begin() + 1024));
    // Nothing past culSectsOnVol is read, even where the image goes on.
    EXPECT_EQ(ht::recover(s, ht::findFile(s, "EDGE.DAT"), out.file("e")), 1024u);
    EXPECT_EQ(vt::readFile(out.file("e")), std::vector<uint8_t>(edge.begin(), edge.begin() + 1024));
}

TEST(HpfsRecover, AnAllocationTreeIsTooLargeAndTouchesNothing) {
    RecoverVolume v(4000);
    v.erased("TREE.DAT", 5000, {.extents = 2, .allocTree = true});
    vt::Session s({v.img.path()});
    ht::scan(s, false);
    PCMNDATA p = s.data();
    PRECOVER_DATA r = p->pRecoverData;
    // The engine is called directly here, without the worker, so the test fills in the record, the
    // action and the handles itself.
    p->pFileRecord = ht::findFile(s, "TREE.DAT");
    for (int32 action : {WORK_RECOVER, WORK_VIEW}) {
        p->fWorkAction = action;
        r->hDrive = 0xBAD0;  // no such handles: any use would fail
        r->hOutputFile = 0xBAD1;
        // 77 is there to be replaced: the refusal has to set the count to 0, while
        // ulBytesToRecover must keep its 4096.
        r->ulBytesRecovered = 77;
        r->ulBytesToRecover = 4096;
        EXPECT_EQ(fnRecoverHPFSFile(p), RC_TOO_LARGE);
        EXPECT_EQ(r->ulBytesRecovered, 0u);
        EXPECT_EQ(r->ulBytesToRecover, 4096u);
    }
    // The made-up handles must not stay behind in the session's data.
    r->hDrive = r->hOutputFile = 0;
}

// Byte positions are 64-bit: a volume above 4 GiB with more than 512 bands (a sparse image).
TEST(HpfsRecover, FilesBeyondFourGiBAreFoundRecoveredAndCleared) {
    vt::TempDir dir;
    const ULONG cul = 9000000;  // 550 bands
    HpfsImage img(dir.file("huge.img"), {.sectors = cul, .slackSectors = 0, .sectorsPerTrack = 63, .heads = 255});
    std::vector<uint8_t> data = vt::pattern(300000, 5);
    // Sector 8,700,000 starts at byte 4,454,400,000, above the 4,294,967,296 that 32 bits can
    // count. The FNODE at 8,699,000 lies in band 530.
    HpfsNode far = img.addFile(img.root(), "FAR.DAT", data, {.runs = {{8700000, 600}}, .fnodeAt = 8699000});
    HpfsNode mid = img.addFile(img.root(), "MID.DAT", vt::pattern(512, 6), {.runs = {{5000000, 1}}, .fnodeAt = 4999000});
    // This comes before the erasing: the free bits that the two erasures set must not be lost
    // again, as FastScan goes by them.
    img.fillUsed();
    img.erase(far);
    img.erase(mid);
    vt::Session s({img.path()});
    std::vector<ht::Listed> listed = ht::scan(s, true);
    ASSERT_EQ(listed.size(), 2u);
    // MID.DAT was added second but comes first, since the list follows the sector order of the
    // FNODEs.
    EXPECT_EQ(listed[0].fnode, 4999000u);
    EXPECT_EQ(listed[1].fnode, 8699000u);
    vt::TempDir out;
    // Recovery has to run before the clear, which overwrites the data it compares.
    EXPECT_EQ(ht::recover(s, ht::findFile(s, "FAR.DAT"), out.file("far")), data.size());
    EXPECT_EQ(vt::readFile(out.file("far")), data);
    // Sector 5,000,000 lies on track 79,365: cylinder 311, head 60, index 5.
    EXPECT_EQ(ht::clear(s, ht::findFile(s, "MID.DAT")), RC_OK);
    EXPECT_TRUE(ht::isStamped(img.read(5000000, 1)));
    // The sectors on both sides were not written before, so they read as zeros; a stamp that
    // landed one sector off would show here.
    EXPECT_EQ(img.read(4999999, 1), std::vector<uint8_t>(512, 0));
    EXPECT_EQ(img.read(5000001, 1), std::vector<uint8_t>(512, 0));
    EXPECT_EQ(ht::clear(s, ht::findFile(s, "FAR.DAT")), RC_OK);
    EXPECT_TRUE(ht::isStamped(img.read(8700000, 1)));
    // The data ends in the 586th sector of the run, yet the 600th is stamped too: the clear covers
    // the whole extent, not just the file's size.
    EXPECT_TRUE(ht::isStamped(img.read(8700599, 1)));
}

}  // namespace
