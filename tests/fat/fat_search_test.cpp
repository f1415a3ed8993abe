// The free-space text search: the Horspool search of one buffer, and the walk over free clusters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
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

// Builds the shift table afresh for each call and turns the hit pointer into an offset in text.
// The result is -1 when fnBM_Search returns false, so hit is never used while it is still null.
// Lengths are passed on their own, so a pattern may hold zero bytes.
long search(const std::string& pattern, const std::string& text) {
    BYTE jump[256];
    fnBuildCharJump(pattern.data(), (USHORT)pattern.size(), jump);
    const char* hit = nullptr;
    if (!fnBM_Search(pattern.data(), (USHORT)pattern.size(), text.data(), (ULONG)text.size(), &hit, jump)) return -1;
    return hit - text.data();
}

// The shift is the distance from a byte's last place among the first four to the final index 4: x
// at 3 gives 1, z at 2 gives 2, y at 1 gives 3. The closing y is left out, since counting it would
// give a shift of 0 and the search would stand still.
TEST(FatSearchText, ShiftTableKeepsTheLastOccurrenceBeforeTheFinalByte) {
    BYTE jump[256];
    fnBuildCharJump("xyzxy", 5, jump);
    EXPECT_EQ(jump['x'], 1);
    EXPECT_EQ(jump['y'], 3);
    EXPECT_EQ(jump['z'], 2);
    // A byte that is not among the first four lets the window jump the whole pattern length.
    for (int c = 0; c < 256; ++c)
        if (c != 'x' && c != 'y' && c != 'z') {
            EXPECT_EQ(jump[c], 5) << c;
        }
}

TEST(FatSearchText, FindsTheFirstMatch) {
    struct Case { std::string pattern, text; long hit; };
    // The xyzxy row follows the table above: the window at 0 ends in z and moves 2, the one at 2
    // ends in y and moves 3, and the one at 5 matches, ahead of the second copy at 10. The last
    // row needs its explicit lengths to keep the zero bytes, and its 0xFF must index the table as
    // an unsigned byte.
    const Case cases[] = {
        {"", "abc", -1},
        {"c", "abc", 2},                  // one byte, in the last byte
        {"q", "abc", -1},
        {"abc", "xxabc", 2},              // ends at the last byte
        {"abc", "abcxx", 0},
        {"abc", "xxABCxx", -1},           // no case folding
        {"abc", "ab", -1},                // text shorter than the pattern
        {"aab", "aaab", 1},
        {"xyzxy", "xyzxzxyzxyxyzxy", 5},
        {std::string("\x00\xFF", 2), std::string("a\x00\x00\xFF", 4), 2},
    };
    for (const Case& c : cases) EXPECT_EQ(search(c.pattern, c.text), c.hit) << c.pattern << " in " << c.text;
}

TEST(FatSearchText, AgreesWithAPlainSearchOnRandomTexts) {
    std::vector<uint8_t> noise = vt::pattern(200000, 9);
    size_t pos = 0;
    // Lengths cycle through 1 to 7 and 0 to 39, so every pairing comes up, texts shorter than the
    // pattern among them. Three letters keep full and partial matches frequent.
    for (int i = 0; i < 3000; ++i) {
        auto take = [&](size_t n) {
            std::string s;
            for (size_t j = 0; j < n; ++j) s += (char)('a' + noise[pos++ % noise.size()] % 3);
            return s;
        };
        std::string pattern = take(1 + i % 7), text = take(i % 40);
        auto it = std::search(text.begin(), text.end(), pattern.begin(), pattern.end());
        long expected = it == text.end() ? -1 : it - text.begin();
        ASSERT_EQ(search(pattern, text), expected) << pattern << " in " << text;
    }
}

// Erased files on a floppy (512-byte clusters) with the text where the search must and must
// not find it.
class FatSearchTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string live(512, '.');
        live.replace(10, 6, "NEEDLE");
        img.put("/LIVE.TXT", live);
        std::string e1(3 * 512, '.');
        e1.replace(512 - 4, 8, "SPANNING");      // across the first two clusters
        e1.replace(2 * 512 - 6, 6, "NEEDLE");    // ends at the second cluster's last byte
        e1.replace(2 * 512 + 100, 6, "NEEDLE");  // twice in the third cluster
        e1.replace(2 * 512 + 300, 6, "NEEDLE");
        // Upper case on purpose: the search for "abc" must pass over it.
        e1.replace(2 * 512 + 400, 3, "ABC");
        e1[3 * 512 - 1] = '#';
        img.put("/E1.TXT", e1);
        std::string e2(512, '.');
        e2.replace(200, 6, "NEEDLE");
        img.put("/E2.TXT", e2);
        // The cluster numbers are read while the files still exist, because erasing them frees
        // their chains.
        e1Clusters = ft::clustersOf(img.path(), "/E1.TXT");
        e2Cluster = ft::clustersOf(img.path(), "/E2.TXT")[0];
        img.del("/E1.TXT");
        img.del("/E2.TXT");
        session = std::make_unique<vt::Session>(std::vector<std::string>{img.path()});
        session->useDrive('A');
        p = session->data();
        r = p->pRecoverData;
        pd = p->pPromptData;
        ASSERT_EQ(HostOpen("A:", OPEN_IF_EXISTS, OPEN_FLAGS_DASD | OPEN_SHARE_DENYNONE | OPEN_ACCESS_READONLY,
                           &r->hDrive), 0u);
        ASSERT_EQ(fnInitFATInfo(r), RC_OK);
    }
    void TearDown() override {
        fnFreeFATInfo(r);
        HostClose(r->hDrive);
        // The buffer a search leaves behind belongs to the test. Freeing null does nothing, so
        // tests that end without a buffer need no special case.
        std::free(pd->pBuffer);
        pd->pBuffer = nullptr;
    }
    // TRUE starts from the beginning, FALSE goes on behind the cluster of the last hit. The text
    // must fit szSearchPattern with its terminator, because cbSearchPattern takes the full length.
    VRESULT find(const std::string& text, BOOL fNewSearch) {
        std::snprintf(pd->szSearchPattern, sizeof pd->szSearchPattern, "%s", text.c_str());
        pd->cbSearchPattern = (USHORT)text.size();
        pd->fNewSearch = fNewSearch;
        p->pFileRecord = nullptr;
        return fnSearchFAT(p, 0);
    }
    // Meaningful only after find returned RC_OK.
    long hitOffset() const { return pd->pHit - pd->pBuffer; }

    // The order matters: img is created inside tmp, and session, declared after both, is destroyed
    // before them.
    vt::TempDir tmp;
    vt::FatImage img{tmp.file("f.img"), 1440};
    std::vector<uint32_t> e1Clusters;
    uint32_t e2Cluster = 0;
    std::unique_ptr<vt::Session> session;
    PCMNDATA p = nullptr;
    PRECOVER_DATA r = nullptr;
    PPROMPT_DATA pd = nullptr;
};

TEST_F(FatSearchTest, WalksTheFreeClustersHitByHit) {
    std::vector<uint8_t> before = vt::readFile(img.path());
    ASSERT_EQ(find("NEEDLE", TRUE), RC_OK) << "the live file's copy is never read";
    EXPECT_EQ(pd->ulCurAU, e1Clusters[1]);
    EXPECT_EQ(hitOffset(), 512 - 6);
    EXPECT_EQ(pd->ulBufferSize, 512u);
    EXPECT_EQ(pd->ulFATDataStart, ft::layoutOf(img.path()).dataStart);
    EXPECT_EQ(std::string(pd->pHit, 6), "NEEDLE");

    ASSERT_EQ(find("NEEDLE", FALSE), RC_OK);
    EXPECT_EQ(pd->ulCurAU, e1Clusters[2]);
    EXPECT_EQ(hitOffset(), 100) << "the first match of the cluster";
    ASSERT_EQ(find("NEEDLE", FALSE), RC_OK) << "the next cluster, not the second match";
    EXPECT_EQ(pd->ulCurAU, e2Cluster);
    EXPECT_EQ(hitOffset(), 200);

    EXPECT_EQ(find("NEEDLE", FALSE), RC_NOT_FOUND);
    EXPECT_NE(pd->pBuffer, nullptr) << "a continued search keeps the dialog's buffer";
    // A continued search that finds nothing leaves the position at the last hit.
    EXPECT_EQ(pd->ulCurAU, e2Cluster);
    EXPECT_EQ(vt::readFile(img.path()), before);
}

TEST_F(FatSearchTest, MatchesAtTheEdgesOfACluster) {
    ASSERT_EQ(find("#", TRUE), RC_OK);
    EXPECT_EQ(pd->ulCurAU, e1Clusters[2]);
    EXPECT_EQ(hitOffset(), 511);
    // The next search is a new one and sets pBuffer again, so the old buffer is released first.
    std::free(pd->pBuffer);
    ASSERT_EQ(find("SPAN", TRUE), RC_OK);
    EXPECT_EQ(pd->ulCurAU, e1Clusters[0]);
    EXPECT_EQ(hitOffset(), 508);
    // Across the join of two free clusters that follow one another: the cluster where it starts,
    // its bytes in the buffer; the search goes on after that cluster.
    ASSERT_EQ(e1Clusters[1], e1Clusters[0] + 1);
    std::free(pd->pBuffer);
    ASSERT_EQ(find("SPANNING", TRUE), RC_OK);
    EXPECT_EQ(pd->ulCurAU, e1Clusters[0]);
    EXPECT_EQ(hitOffset(), 508);
    // Only 512 - 508 = 4 bytes of the match lie in the buffer; the other four are in the next
    // cluster.
    EXPECT_EQ(std::string(pd->pHit, 4), "SPAN");
    EXPECT_EQ(find("SPANNING", FALSE), RC_NOT_FOUND);
    std::free(pd->pBuffer);
    ASSERT_EQ(find("NNING", TRUE), RC_OK) << "one byte in the first cluster";
    EXPECT_EQ(pd->ulCurAU, e1Clusters[0]);
    EXPECT_EQ(hitOffset(), 511);
    std::free(pd->pBuffer);
    ASSERT_EQ(find("NING", TRUE), RC_OK) << "wholly in the second cluster";
    EXPECT_EQ(pd->ulCurAU, e1Clusters[1]);
    EXPECT_EQ(hitOffset(), 0);
}

TEST_F(FatSearchTest, NewSearchWithoutAHitHoldsNoBuffer) {
    // "SPANNINGS" agrees for eight bytes across the cluster join and fails on the ninth, a dot.
    for (const char* text : {"abc", "SPANNINGS"}) {
        EXPECT_EQ(find(text, TRUE), RC_NOT_FOUND) << text;
        EXPECT_EQ(pd->pBuffer, nullptr) << text;
    }
}

// The stop is set before the search begins, so even a text that is present gives RC_NOT_FOUND; the
// return code alone does not tell a stop from a miss.
TEST_F(FatSearchTest, StoppedSearchReportsNotFound) {
    p->fTerminate.store(TERM_STOP);
    EXPECT_EQ(find("NEEDLE", TRUE), RC_NOT_FOUND);
    EXPECT_EQ(pd->pBuffer, nullptr);
    p->fTerminate.store(0);
}

}  // namespace
