// FAT32 volumes made by mkfs.fat -F 32, written and erased with mtools: the scan over the root
// chain and erased directories, start clusters above 65535, the active FAT copy, and recovery.
#include <gtest/gtest.h>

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
    int32 rc = -1;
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
    EXPECT_EQ(pHigh->ulEA_Size, 0u) << "the high half is no extended-attribute mark";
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
