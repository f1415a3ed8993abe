// Recovery and view of erased FAT files, and the target's date and time.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <memory>

#include "batch/batch.h"
#include "core/drive_list.h"
#include "core/records.h"
#include "engines/engines.h"
#include "list/cnr.h"
#include "core/messages.h"
#include "worker/worker.h"
#include "fat/fat_engine.h"
#include "fat_helpers.h"

namespace {

// Checks recovery and view of erased files against images whose contents are known byte for byte.
// A test puts files on a fresh image and erases them, and only then opens a session, whose scan
// yields the records handed to recovery or view. An erased name has lost its first letter, so
// records are looked up with a question mark in its place. Results are compared with the generated
// pattern, and the erased entry is sometimes patched first to set a size or a date.
struct Volume {
    const char* label;
    uint32_t sizeKiB;
    const char* mkfsOptions;
    char letter;
};

class FatRecoverTest : public ::testing::TestWithParam<Volume> {
protected:
    void SetUp() override {
        img = std::make_unique<vt::FatImage>(tmp.file("v.img"), GetParam().sizeKiB, GetParam().mkfsOptions);
        cb = ft::layoutOf(img->path()).clusterBytes;
    }
    // The scan runs here, so the image must be in its final state before the call. A test that
    // erases more files afterwards calls this again for a new scan.
    std::unique_ptr<vt::Session> session() {
        auto s = std::make_unique<vt::Session>(std::vector<std::string>{img->path()});
        s->useDrive(GetParam().letter);
        ft::scan(*s);
        return s;
    }
    vt::TempDir tmp;
    std::unique_ptr<vt::FatImage> img;
    // Bytes per cluster, read from the image so that file sizes can be given in clusters on
    // volumes of any cluster size.
    uint32_t cb = 0;
};

TEST_P(FatRecoverTest, ContiguousFileComesBackWhole) {
    // Fills three clusters and part of a fourth, so recovery must stop at the entry's size and not
    // at a cluster's end. With 512-byte clusters that is 1659 bytes.
    std::vector<uint8_t> data = vt::pattern(3 * cb + 123, 1);
    img->put("/KEEP.TXT", vt::pattern(cb + 1, 2));
    img->put("/DATA.BIN", data);
    img->del("/DATA.BIN");
    std::vector<uint8_t> before = vt::readFile(img->path());
    auto s = session();
    std::string target = tmp.file("data.bin");
    EXPECT_EQ(ft::recover(*s, ft::findFile(*s, "?ATA.BIN"), target), data.size());
    // Checked before the view below, which sets the same field to the number of bytes it shows.
    EXPECT_EQ(s->data()->pRecoverData->ulBytesToRecover, data.size());
    EXPECT_EQ(vt::readFile(target), data);
    EXPECT_EQ(ft::view(*s, ft::findFile(*s, "?ATA.BIN")),
              std::vector<uint8_t>(data.begin(), data.begin() + std::min<size_t>(4096, data.size())));
    EXPECT_EQ(vt::readFile(img->path()), before) << "recovery and view never write the source";
}

// Clusters c, c+2, c+3 around a live file in c+1, as first fit lays them out.
TEST_P(FatRecoverTest, ClustersTakenByLiveFilesAreSteppedOver) {
    img->put("/A.BIN", vt::pattern(cb, 1));
    img->put("/B.BIN", vt::pattern(cb, 2));
    img->put("/C.BIN", vt::pattern(cb, 3));
    img->del("/A.BIN");
    img->del("/C.BIN");
    // Needs three clusters, but erasing A.BIN and C.BIN leaves only one free cluster on each side
    // of B.BIN, so the file is split around it.
    std::vector<uint8_t> data = vt::pattern(2 * cb + 77, 4);
    img->put("/E.BIN", data);
    std::vector<uint32_t> b = ft::clustersOf(img->path(), "/B.BIN");
    std::vector<uint32_t> e = ft::clustersOf(img->path(), "/E.BIN");
    // Everything after this relies on the split, so the test stops here if the clusters were laid
    // out otherwise.
    ASSERT_EQ(e, (std::vector<uint32_t>{b[0] - 1, b[0] + 1, b[0] + 2}));
    img->del("/E.BIN");

    auto s = session();
    std::string target = tmp.file("e.bin");
    // Files with one-letter names all turn into the same pattern once erased. The size and content
    // checks show that the record found is that of E.BIN.
    EXPECT_EQ(ft::recover(*s, ft::findFile(*s, "?.BIN"), target), data.size());
    EXPECT_EQ(vt::readFile(target), data);

    // A free cluster of another erased file between them is taken as the file's own.
    img->del("/B.BIN");
    s = session();
    ft::recover(*s, ft::findFile(*s, "?.BIN"), target);
    // The size still limits the result to 2 * cb + 77 bytes: E's first cluster, all of B's, then
    // 77 bytes of E's second. E's last cluster is no longer reached.
    std::vector<uint8_t> expected(data.begin(), data.begin() + cb);
    std::vector<uint8_t> other = vt::pattern(cb, 2);
    expected.insert(expected.end(), other.begin(), other.end());
    expected.insert(expected.end(), data.begin() + cb, data.begin() + cb + 77);
    EXPECT_EQ(vt::readFile(target), expected);
}

TEST_P(FatRecoverTest, RecoveryEndsAtTheVolumesLastCluster) {
    img->put("/BIG.BIN", vt::pattern(cb * 2, 1));
    img->del("/BIG.BIN");
    uint64_t entry = ft::findEntry(img->path(), "BIG     BIN");
    // Offset 28 holds the file size, low byte first. 0x7FFFFFFF is far more than any of these
    // volumes holds, so recovery must run out of clusters before it runs out of bytes.
    ft::patch(img->path(), entry + 28, {0xFF, 0xFF, 0xFF, 0x7F});
    auto s = session();
    RECOVER_DATA* r = s->data()->pRecoverData;
    ULONG got = ft::recover(*s, ft::findFile(*s, "?IG.BIN"), tmp.file("big"));
    EXPECT_GT(got, 0u);
    // The requested size stays as the entry gives it, so a shortfall shows as the difference
    // between the two counts.
    EXPECT_LT(got, r->ulBytesToRecover);
    EXPECT_EQ(r->ulBytesToRecover, 0x7FFFFFFFu);
}

TEST_P(FatRecoverTest, RestOfPromptedRecoveryWritesFromTheShownCluster) {
    std::vector<uint8_t> data = vt::pattern(3 * cb + 5, 7);
    img->put("/P.BIN", data);
    // Read before the file is erased, because erasing frees the chain in the FAT.
    std::vector<uint32_t> clusters = ft::clustersOf(img->path(), "/P.BIN");
    img->del("/P.BIN");
    auto s = session();
    PCMNDATA p = s->data();
    PRECOVER_DATA r = p->pRecoverData;
    PPROMPT_DATA pd = p->pPromptData;
    std::string target = tmp.file("p.bin");
    // As the prompted recovery leaves it after writing the first cluster and stepping to the second.
    vt::writeFile(target, std::vector<uint8_t>(data.begin(), data.begin() + cb));
    ASSERT_EQ(HostOpen(p->pDriveRecord->szDriveMode, OPEN_IF_EXISTS, OPEN_FLAGS_DASD | OPEN_ACCESS_READONLY, &r->hDrive), 0u);
    ASSERT_EQ(HostOpen(target.c_str(), OPEN_IF_EXISTS, OPEN_ACCESS_READWRITE, &r->hOutputFile), 0u);
    // The first cluster is already in the target. Without the seek, the rest would be written over
    // it from position 0.
    HostSeek(r->hOutputFile, cb);
    ASSERT_EQ(fnInitFATInfo(r), RC_OK);
    p->pFileRecord = ft::findFile(*s, "?.BIN");
    r->ulBytesToRecover = (ULONG)data.size();
    // This count includes the cluster already written, so 2 * cb + 5 bytes remain, and it must end
    // at the full file size.
    r->ulBytesRecovered = cb;
    // The cluster on show has not been written yet, so the rest begins with this one and not with
    // the one after it.
    pd->ulCurAU = clusters[1];
    pd->ulBufferSize = cb;
    pd->pBuffer = (char*)std::malloc(cb);
    pd->ulFATDataStart = (ULONG)ft::layoutOf(img->path()).dataStart;
    EXPECT_EQ(fnRecoverRestOfFATFile(p), RC_OK);
    EXPECT_EQ(r->ulBytesRecovered, data.size());
    fnFreeFATInfo(r);
    std::free(pd->pBuffer);
    // The session outlives this buffer, so it must not keep a pointer to freed memory.
    pd->pBuffer = nullptr;
    HostClose(r->hDrive);
    HostClose(r->hOutputFile);
    EXPECT_EQ(vt::readFile(target), data);
}

// With 128 sectors of 512 bytes, the last volume's clusters are 65,536 bytes, one more than a
// 16-bit number can hold and far larger than the 4096-byte view.
INSTANTIATE_TEST_SUITE_P(Volumes, FatRecoverTest,
                         ::testing::Values(Volume{"Fat12Floppy", 1440, "", 'A'}, Volume{"Fat16", 10240, "", 'D'},
                                           Volume{"Clusters64KiB", 8192, "-s 128", 'D'}),
                         [](const auto& info) { return std::string(info.param.label); });

class FatViewTest : public ::testing::Test {
protected:
    vt::TempDir tmp;
    // Declared after tmp because its path comes from tmp. It is also destroyed first, while the
    // directory still exists.
    vt::FatImage img{tmp.file("f.img"), 1440};
};

TEST_F(FatViewTest, ViewReadsAtMost4096BytesAcrossClusters) {
    std::vector<uint8_t> large = vt::pattern(10000, 1), small = vt::pattern(1000, 2);
    img.put("/LARGE.BIN", large);
    img.put("/SMALL.BIN", small);
    img.del("/LARGE.BIN");
    img.del("/SMALL.BIN");
    vt::Session s({img.path()});
    s.useDrive('A');
    ft::scan(s);
    PRECOVER_DATA r = s.data()->pRecoverData;

    EXPECT_EQ(ft::view(s, ft::findFile(s, "?ARGE.BIN")), std::vector<uint8_t>(large.begin(), large.begin() + 4096))
        << "eight clusters of 512 bytes";
    // After a view this field holds the smaller of the file size and 4096: 4096 for the 10000-byte
    // file, 1000 for the small one.
    EXPECT_EQ(r->ulBytesToRecover, 4096u);
    EXPECT_EQ(ft::view(s, ft::findFile(s, "?MALL.BIN")), small);
    EXPECT_EQ(r->ulBytesToRecover, 1000u);
    EXPECT_EQ(ft::view(s, ft::findFile(s, "?ARGE.BIN"), 9000).size(), 4096u) << "the view buffer holds 4096";
}

TEST_F(FatViewTest, TargetGetsTheEntrysDateAndTime) {
    img.put("/DATED.TXT", vt::pattern(700, 1));
    img.del("/DATED.TXT");
    uint64_t entry = ft::findEntry(img.path(), "DATED   TXT");
    // Seconds are stored in units of two, so 19 stands for 38 and an odd second could not be
    // expected back. The year below counts from 1980, so 15 gives 1995.
    const uint16_t time = 14 << 11 | 5 << 5 | 19;    // 14:05:38
    const uint16_t date = 15 << 9 | 6 << 5 | 29;     // 29 June 1995
    // Time is at 0x16 and date at 0x18, both low byte first: B3 70 and DD 1E.
    ft::patch(img.path(), entry + 0x16, {(uint8_t)time, (uint8_t)(time >> 8), (uint8_t)date, (uint8_t)(date >> 8)});
    vt::Session s({img.path()});
    s.useDrive('A');
    ft::scan(s);
    std::string target = tmp.file("dated.txt");
    ASSERT_EQ(ft::recover(s, ft::findFile(s, "?ATED.TXT"), target), 700u);
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    for (time_t t : {st.st_mtime, st.st_atime}) {
        std::tm tm{};
        // FAT times carry no time zone and are taken as local time, so the check uses local time
        // too.
        localtime_r(&t, &tm);
        EXPECT_EQ(tm.tm_year + 1900, 1995);
        EXPECT_EQ(tm.tm_mon + 1, 6);
        EXPECT_EQ(tm.tm_mday, 29);
        EXPECT_EQ(tm.tm_hour, 14);
        EXPECT_EQ(tm.tm_min, 5);
        EXPECT_EQ(tm.tm_sec, 38);
    }
}

// 100 root entries end a quarter into the root's seventh sector; the data area starts after that
// sector (the format's rule, and fsck.fat's). mtools starts it one sector early, after the sixth,
// so the test moves the data area it wrote to where the format has it.
TEST(FatRootEndingInsideASector, ScanViewAndRecoveryReadTheDataAreaAfterTheRoot) {
    vt::TempDir tmp;
    vt::FatImage img(tmp.file("r.img"), 1440, "-r 100");
    std::vector<uint8_t> data = vt::pattern(1500, 1), inner = vt::pattern(700, 2);
    img.mkdir("/SUB");
    img.put("/SUB/INNER.TXT", inner);
    img.put("/DATA.BIN", data);
    img.del("/SUB/INNER.TXT");
    img.del("/DATA.BIN");
    // The mtools changes must all be done by now, since mtools would look for the data one sector
    // too early once it is moved.
    ft::Layout l = ft::layoutOf(img.path());
    ASSERT_EQ(l.dataStart - l.rootPos, 7u * 512);
    std::vector<uint8_t> all = vt::readFile(img.path());
    const uint64_t mtoolsDataStart = l.rootPos + 6 * 512;
    // Inserting one sector of zeros shifts the data area up by 512 bytes. Cluster numbers count
    // from the start of that area, so the FAT and the entries stay valid. Cutting as much from the
    // end keeps the image's size.
    all.insert(all.begin() + (long)mtoolsDataStart, l.dataStart - mtoolsDataStart, 0);
    all.resize(all.size() - (l.dataStart - mtoolsDataStart));
    vt::writeFile(img.path(), all);

    vt::Session s({img.path()});
    s.useDrive('A');
    std::vector<ft::Listed> listed = ft::scan(s);
    ASSERT_EQ(listed.size(), 2u) << "the live directory's entries are read from its cluster";
    // At 1500 bytes the file fits in the view buffer, so the view must equal the whole file.
    EXPECT_EQ(ft::view(s, ft::findFile(s, "?ATA.BIN")), data);
    EXPECT_EQ(ft::recover(s, ft::findFile(s, "?ATA.BIN"), tmp.file("data.bin")), data.size());
    EXPECT_EQ(vt::readFile(tmp.file("data.bin")), data);
    EXPECT_EQ(ft::recover(s, ft::findFile(s, "?NNER.TXT", "\\SUB"), tmp.file("inner.txt")), inner.size());
    EXPECT_EQ(vt::readFile(tmp.file("inner.txt")), inner);
}

}  // namespace
