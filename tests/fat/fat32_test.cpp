// FAT32 volumes made by mkfs.fat -F 32, written and erased with mtools: the scan over the root
// chain and erased directories, start clusters above 65535, the active FAT copy, and recovery.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/records.h"
#include "fat/fat_engine.h"
#include "fat_helpers.h"

namespace {

uint16_t le16(const std::vector<uint8_t>& b, size_t o) { return (uint16_t)(b[o] | b[o + 1] << 8); }
uint32_t le32(const std::vector<uint8_t>& b, size_t o) { return le16(b, o) | (uint32_t)le16(b, o + 2) << 16; }

// Where the FAT copies lie, read off the boot sector as the FAT32 format places them.
struct Fat32Layout {
    uint64_t fatPos, fatBytes;
    explicit Fat32Layout(const std::string& image) {
        const std::vector<uint8_t> boot = ft::bytesAt(image, 0, 512);
        fatPos = (uint64_t)le16(boot, 0x0E) * le16(boot, 0x0B);
        fatBytes = (uint64_t)le32(boot, 0x24) * le16(boot, 0x0B);
    }
};

ULONG startOf(const FILERECORD* f) { return (ULONG)f->FCB.DirEntry.Reserved.usEA_AU << 16 | f->FCB.DirEntry.usStartAU; }

PFILERECORD byName(vt::Session& s, const std::string& name, const std::string& dir = "(root)") {
    for (PFILERECORD f : s.files())
        if (name == f->szFileName && dir == f->szDirName) return f;
    return nullptr;
}

struct Fat32Volume {
    const char* label;
    uint32_t sizeKiB;
    const char* mkfsOptions;
};

// 512-byte clusters: the root chain spans many clusters and a 40 MiB file pushes the next one
// past cluster 65535. Default clusters on 256 MiB. A sparse image over 4 GiB.
const Fat32Volume kVolumes[] = {
    {"SmallClusters64MiB", 65536, "-F 32 -s 1"},
    {"Default256MiB", 262144, "-F 32"},
    {"Sparse5GiB", 5 * 1024 * 1024, "-F 32"},
};

class Fat32Scan : public ::testing::TestWithParam<Fat32Volume> {};

TEST_P(Fat32Scan, ListsAndRecoversErasedFilesOverTheRootChain) {
    vt::TempDir tmp;
    vt::FatImage v(tmp.file("vol.img"), GetParam().sizeKiB, GetParam().mkfsOptions);
    for (int i = 0; i < 40; ++i) v.put("/FILE" + std::to_string(i) + ".TXT", "file " + std::to_string(i));
    v.put("/FILLER.BIN", vt::pattern(40 << 20, 1));
    const std::vector<uint8_t> high = vt::pattern(70000, 2), report = vt::pattern(9000, 3), old = vt::pattern(3000, 4);
    v.put("/HIGH.BIN", high);
    v.put("/Quarterly report 2026.txt", report);
    v.mkdir("/Old projects");
    v.put("/Old projects/PLAN.TXT", old);
    const ULONG ulHighStart = ft::clustersOf(v.path(), "/HIGH.BIN").at(0);
    v.del("/HIGH.BIN");
    v.del("/FILE7.TXT");
    v.del("/Quarterly report 2026.txt");
    v.deltree("/Old projects");
    // The part that holds every byte written (the sparse image is not read whole).
    const size_t cbWritten = std::min<size_t>((size_t)GetParam().sizeKiB * 1024, 96u << 20);
    const std::vector<uint8_t> before = ft::bytesAt(v.path(), 0, cbWritten);

    vt::Session s({v.path()});
    s.useDrive('D');
    ASSERT_NE(s.data()->pDriveRecord, nullptr);
    EXPECT_EQ(s.data()->pDriveRecord->fFAT_Size, FAT_32BIT);
    VRESULT rc = fnRefusal(-1);
    std::vector<ft::Listed> list = ft::scan(s, &rc);
    EXPECT_EQ(rc, RC_OK);
    EXPECT_EQ(list.size(), 4u);
    PFILERECORD pHigh = byName(s, "?IGH.BIN"), pFile7 = byName(s, "?ILE7.TXT"), pReport = byName(s, "?UARTE~1.TXT"),
                pPlan = byName(s, "?LAN.TXT", "\\?LDPRO~1");
    ASSERT_TRUE(pHigh && pFile7 && pReport && pPlan);
    EXPECT_EQ(startOf(pHigh), ulHighStart);
    if (std::string(GetParam().label) == "SmallClusters64MiB") {
        EXPECT_GT(ulHighStart, 0xFFFFu);
    }
    EXPECT_EQ(pHigh->fHasEAs, 0) << "the high half is no extended-attribute mark";
    EXPECT_STREQ(pReport->pszLongName, "Quarterly report 2026.txt");
    EXPECT_STREQ(pPlan->pszLongDirName, "\\Old projects");

    const struct {
        PFILERECORD f;
        std::vector<uint8_t> bytes;
    } expected[] = {{pHigh, high}, {pFile7, {'f', 'i', 'l', 'e', ' ', '7'}}, {pReport, report}, {pPlan, old}};
    for (const auto& e : expected) {
        SCOPED_TRACE(e.f->szFileName);
        EXPECT_EQ(e.f->fCondition, CONDITION_INTACT);
        const std::string target = tmp.file(std::string("out-") + (e.f->szFileName + 1));
        EXPECT_EQ(ft::recover(s, e.f, target), e.bytes.size());
        EXPECT_EQ(vt::readFile(target), e.bytes);
        const std::vector<uint8_t> shown = ft::view(s, e.f);
        EXPECT_EQ(shown, std::vector<uint8_t>(e.bytes.begin(), e.bytes.begin() + std::min<size_t>(4096, e.bytes.size())));
    }
    EXPECT_EQ(ft::bytesAt(v.path(), 0, cbWritten), before) << "scan, view and recovery read only";
}

INSTANTIATE_TEST_SUITE_P(Volumes, Fat32Scan, ::testing::ValuesIn(kVolumes),
                         [](const auto& info) { return std::string(info.param.label); });

// With mirroring off only the FAT copy the flags name counts; with it on, the first. The copies
// are made to differ at the erased file's first cluster: marked in use in one of them.
TEST(Fat32Fat, TheActiveCopyIsReadWhenMirroringIsOff) {
    vt::TempDir tmp;
    vt::FatImage v(tmp.file("vol.img"), 65536, "-F 32");
    v.put("/KEEP.TXT", "keep");
    v.put("/GONE.TXT", vt::pattern(2000, 5));
    const uint32_t k = ft::clustersOf(v.path(), "/GONE.TXT").at(0);
    v.del("/GONE.TXT");
    const Fat32Layout l(v.path());
    ft::patch(v.path(), l.fatPos + 4 * k, {0x34, 0x12, 0, 0});  // copy 0: cluster k in use
    // A damaged FSInfo sector changes nothing: the scan does not rely on its counts.
    ft::patch(v.path(), 512, std::vector<uint8_t>(512, 0xEE));

    const struct {
        uint16_t flags;
        bool listed;
    } cases[] = {{0x0000, false}, {0x0081, true}, {0x0080, false}};
    for (const auto& c : cases) {
        ft::patch(v.path(), 0x28, {(uint8_t)c.flags, (uint8_t)(c.flags >> 8)});
        vt::Session s({v.path()});
        s.useDrive('D');
        ft::scan(s);
        EXPECT_EQ(byName(s, "?ONE.TXT") != nullptr, c.listed) << std::hex << c.flags;
    }
}

// The top 4 bits of a FAT32 entry are reserved: a free cluster with them set is still free.
TEST(Fat32Fat, ReservedTopBitsAreIgnored) {
    vt::TempDir tmp;
    vt::FatImage v(tmp.file("vol.img"), 65536, "-F 32");
    v.put("/GONE.TXT", vt::pattern(2000, 6));
    const uint32_t k = ft::clustersOf(v.path(), "/GONE.TXT").at(0);
    v.del("/GONE.TXT");
    const Fat32Layout l(v.path());
    for (uint64_t copy = 0; copy < 2; ++copy) ft::patch(v.path(), l.fatPos + copy * l.fatBytes + 4 * k, {0, 0, 0, 0xF0});
    vt::Session s({v.path()});
    s.useDrive('D');
    ft::scan(s);
    PFILERECORD f = byName(s, "?ONE.TXT");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->fCondition, CONDITION_INTACT);
    EXPECT_EQ(ft::recover(s, f, tmp.file("out")), 2000u);
    EXPECT_EQ(vt::readFile(tmp.file("out")), vt::pattern(2000, 6));
}

}  // namespace

namespace {

// Clearing writes the stamp into free clusters only: every byte that changed lies in a cluster
// the FAT (read here from the image) marks free, fsck.fat finds nothing, live files are whole.
TEST(Fat32Clear, WritesOnlyFreeClustersAndLeavesTheVolumeConsistent) {
    vt::TempDir tmp;
    vt::FatImage v(tmp.file("vol.img"), 65536, "-F 32 -s 1");
    v.put("/FILLER.BIN", vt::pattern(40 << 20, 1));
    v.put("/HIGH.BIN", vt::pattern(5000, 2));
    v.put("/Long erased name.txt", vt::pattern(3000, 3));
    v.put("/LIVE.TXT", vt::pattern(1234, 4));
    v.del("/HIGH.BIN");
    v.del("/Long erased name.txt");
    const std::vector<uint8_t> before = vt::readFile(v.path());

    vt::Session s({v.path()});
    s.useDrive('D');
    ft::scan(s);
    ASSERT_EQ(s.files().size(), 2u);
    for (PFILERECORD f : s.files()) EXPECT_EQ(ft::clear(s, f), RC_OK) << f->szFileName;

    const std::vector<uint8_t> after = vt::readFile(v.path());
    ASSERT_EQ(after.size(), before.size());
    const std::vector<uint8_t> boot(before.begin(), before.begin() + 512);
    const uint64_t bps = le16(boot, 0x0B), spc = boot[0x0D];
    const Fat32Layout l(v.path());
    const uint64_t dataStart = l.fatPos + boot[0x10] * l.fatBytes;
    size_t cChanged = 0;
    for (size_t i = 0; i < after.size(); ++i) {
        if (after[i] == before[i]) continue;
        ++cChanged;
        ASSERT_GE(i, dataStart) << "a byte outside the data area changed";
        const uint64_t k = (i - dataStart) / (bps * spc) + 2;
        ASSERT_EQ(le32(before, l.fatPos + 4 * k) & 0x0FFFFFFF, 0u) << "cluster " << k << " was in use";
    }
    EXPECT_GT(cChanged, 0u);
    EXPECT_EQ(vt::run("fsck.fat -n " + vt::sh(v.path()) + " >/dev/null 2>&1"), 0);
    EXPECT_EQ(v.get("/LIVE.TXT"), vt::pattern(1234, 4));
    EXPECT_EQ(v.get("/FILLER.BIN"), vt::pattern(40 << 20, 1));
}

// Mirroring off and an active-FAT number past the copies (5 of 2): the copy in use is undefined
// and the engine reads the first. FAT 1 gives two clusters of the erased GONE.BIN to a live file
// that FAT 0 does not know: clearing GONE is refused and writes nothing; clearing OTHER.BIN,
// whose clusters both copies call free, goes ahead.
TEST(Fat32Clear, RefusedWhereTheCopyInUseIsUndefinedAndTheCopiesDiffer) {
    vt::TempDir tmp;
    vt::FatImage v(tmp.file("vol.img"), 40960, "-F 32 -s 1");
    const std::vector<uint8_t> live = vt::pattern(1000, 3);
    v.mkdir("/L");
    v.put("/GONE.BIN", vt::pattern(1500, 1));
    v.put("/KEEP.BIN", vt::pattern(700, 2));
    v.put("/OTHER.BIN", vt::pattern(1500, 4));
    const std::vector<uint32_t> gone = ft::clustersOf(v.path(), "/GONE.BIN"), other = ft::clustersOf(v.path(), "/OTHER.BIN");
    v.del("/GONE.BIN");
    v.del("/OTHER.BIN");
    ft::patch(v.path(), 512 + 0x1EC, {0xFF, 0xFF, 0xFF, 0xFF});  // FSInfo: no hint, so the next file fits in first
    v.put("/L/LIVE.BIN", live);
    const std::vector<uint32_t> taken = ft::clustersOf(v.path(), "/L/LIVE.BIN");
    ASSERT_EQ(taken, std::vector<uint32_t>(gone.begin(), gone.begin() + 2));
    const Fat32Layout l(v.path());
    for (uint32_t k : taken) ft::patch(v.path(), l.fatPos + 4 * k, {0, 0, 0, 0});  // FAT 0 forgets them
    ft::patch(v.path(), 0x28, {0x85, 0x00});                                        // mirroring off, FAT 5
    const std::vector<uint8_t> before = vt::readFile(v.path());

    const std::string clear = std::string(VANDREL_BINARY) + " clear " + vt::sh(v.path()) + " --yes --no-devices ";
    std::string out;
    EXPECT_EQ(vt::run(clear + "1 2>&1", &out), 1) << out;
    EXPECT_NE(out.find("Not cleared: the FAT copies differ"), std::string::npos) << out;
    EXPECT_EQ(vt::readFile(v.path()), before) << "nothing written";
    EXPECT_EQ(vt::run(clear + "2 2>&1", &out), 0) << out;
    std::vector<uint8_t> after = vt::readFile(v.path());
    const uint64_t dataStart = l.fatPos + 2 * l.fatBytes;
    for (size_t i = 0; i < after.size(); ++i)
        if (after[i] != before[i]) {
            ASSERT_GE(i, dataStart);
            ASSERT_TRUE(std::find(other.begin(), other.end(), (uint32_t)((i - dataStart) / 512 + 2)) != other.end()) << i;
        }
    EXPECT_NE(after, before) << "OTHER.BIN was cleared";

    // With FAT 1 made the one copy the tools see, the volume is sound and the live file whole.
    after.resize(before.size());
    std::copy(after.begin() + (long)(l.fatPos + l.fatBytes), after.begin() + (long)(l.fatPos + 2 * l.fatBytes),
              after.begin() + (long)l.fatPos);
    after[0x28] = 0;
    vt::writeFile(v.path(), after);
    std::string fsck;
    EXPECT_EQ(vt::run("fsck.fat -n " + vt::sh(v.path()) + " 2>&1", &fsck), 0) << fsck;
    EXPECT_EQ(v.get("/L/LIVE.BIN"), live);
}

#pragma pack(push, 1)
struct MbrEntry {
    uint8_t status, chsFirst[3], type, chsLast[3];
    uint32_t lbaFirst, sectors;
};
#pragma pack(pop)
static_assert(sizeof(MbrEntry) == 16);

// A FAT32 volume in a partition of type 0x0B or 0x0C is found, listed and recovered from.
TEST(Fat32Partition, IsScannedAndRecoveredFrom) {
    for (uint8_t type : {0x0B, 0x0C}) {
        SCOPED_TRACE((int)type);
        vt::TempDir tmp;
        vt::FatImage v(tmp.file("p.img"), 65536, "-F 32");
        v.put("/Report for the board.doc", vt::pattern(7000, 7));
        v.del("/Report for the board.doc");
        const std::vector<uint8_t> volume = vt::readFile(v.path());
        const uint32_t lba = 2048;
        std::vector<uint8_t> disk(lba * 512 + volume.size(), 0);
        std::copy(volume.begin(), volume.end(), disk.begin() + lba * 512);
        MbrEntry e{0, {0, 0, 0}, type, {0, 0, 0}, lba, (uint32_t)(volume.size() / 512)};
        std::memcpy(&disk[446], &e, sizeof e);
        disk[510] = 0x55;
        disk[511] = 0xAA;
        vt::writeFile(tmp.file("disk.img"), disk);

        vt::Session s({tmp.file("disk.img")});
        s.useDrive('D');
        ASSERT_NE(s.data()->pDriveRecord, nullptr);
        EXPECT_TRUE(s.data()->pDriveRecord->fType & DRIVE_FAT);
        ft::scan(s);
        ASSERT_EQ(s.files().size(), 1u);
        EXPECT_STREQ(s.files()[0]->pszLongName, "Report for the board.doc");
        EXPECT_EQ(ft::recover(s, s.files()[0], tmp.file("out")), 7000u);
        EXPECT_EQ(vt::readFile(tmp.file("out")), vt::pattern(7000, 7));
    }
}

}  // namespace

namespace {

// On a volume of more than 65,536 clusters a start cluster whose high half reads 0 may have lost
// it. LOST.JPG started past cluster 65535; its high half is zeroed here as some systems do on
// erasure, which points it into the erased FILLER.BIN. Only LOST.JPG is marked: the other files'
// possible starts above lie inside FILLER.BIN's run, which claims them, and FILLER.BIN's own
// inside itself. The stored value is what recovery takes.
TEST(Fat32StartCluster, OnlyARowWithAnotherFreeUnclaimedStartIsMarked) {
    vt::TempDir tmp;
    vt::FatImage v(tmp.file("vol.img"), 65536, "-F 32 -s 1");
    v.put("/SHOT.PNG", vt::pattern(2000, 1));
    v.put("/NOTE.TXT", "a note");
    v.put("/FILLER.BIN", vt::pattern(40 << 20, 3));
    v.put("/HIGH.TXT", "high");
    v.put("/LOST.JPG", vt::pattern(3000, 4));
    const uint32_t ulLost = ft::clustersOf(v.path(), "/LOST.JPG").at(0);
    const uint32_t ulFiller = ft::clustersOf(v.path(), "/FILLER.BIN").at(0);
    ASSERT_GT(ulLost, 0xFFFFu);
    for (const char* f : {"/SHOT.PNG", "/NOTE.TXT", "/FILLER.BIN", "/HIGH.TXT", "/LOST.JPG"}) v.del(f);
    ft::patch(v.path(), ft::findEntry(v.path(), "LOST    JPG") + 0x14, {0, 0});
    const uint32_t ulStored = ulLost & 0xFFFF;
    ASSERT_GE(ulStored, ulFiller) << "the stored value points into the erased filler";

    vt::Session s({v.path()});
    s.useDrive('D');
    ft::scan(s);
    const struct {
        const char* name;
        bool marked;
    } cases[] = {{"?HOT.PNG", false}, {"?OTE.TXT", false}, {"?ILLER.BIN", false}, {"?IGH.TXT", false}, {"?OST.JPG", true}};
    for (const auto& c : cases) {
        PFILERECORD f = byName(s, c.name);
        ASSERT_NE(f, nullptr) << c.name;
        EXPECT_EQ(f->fStartUncertain != 0, c.marked) << c.name;
    }
    PFILERECORD pLost = byName(s, "?OST.JPG");
    const std::string target = tmp.file("lost.jpg");
    ASSERT_EQ(ft::recover(s, pLost, target), 3000u);
    const Fat32Layout l(v.path());
    EXPECT_EQ(vt::readFile(target), ft::bytesAt(v.path(), l.fatPos + 2 * l.fatBytes + (uint64_t)(ulStored - 2) * 512, 3000))
        << "recovery takes the stored cluster";
}

// Where no cluster lies past 65535 (65,534 clusters: 2 to 65535) a high half of 0 is the only
// value there is: nothing is marked.
TEST(Fat32StartCluster, NothingIsMarkedWhereEveryClusterIsBelow65536) {
    vt::TempDir tmp;
    vt::FatImage v(tmp.file("vol.img"), 33296, "-F 32 -s 1");
    v.put("/NOTE.TXT", "a note");
    v.del("/NOTE.TXT");
    vt::Session s({v.path()});
    s.useDrive('D');
    ft::scan(s);
    ASSERT_NE(byName(s, "?OTE.TXT"), nullptr);
    EXPECT_EQ(byName(s, "?OTE.TXT")->fStartUncertain, 0);
}

}  // namespace
