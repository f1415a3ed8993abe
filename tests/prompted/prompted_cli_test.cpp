// The prompted walk in the terminal, driven by scripted input on FAT volumes made by mkfs.fat
// and mtools (512-byte sectors, 4 per cluster).
#include <gtest/gtest.h>

#include <filesystem>

#include "fat/fat_helpers.h"

namespace {

constexpr uint32_t kCluster = 2048;

struct Result {
    int status;
    std::string out;
};

Result vandrel(const std::string& script, const std::string& args) {
    Result r;
    r.status = vt::run("printf " + vt::sh(script) + " | " + std::string(VANDREL_BINARY) + " " + args + " --no-devices 2>&1",
                       &r.out);
    return r;
}

// F written into the holes between live files B and D (clusters 2, 4, 6 around 3 and 5), then
// all three erased: the ordinary rule reads B's and D's clusters into F.
class PromptedCliTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* spacer : {"/A.BIN", "/B.BIN", "/C.BIN", "/D.BIN", "/E.BIN"})
            img.put(spacer, std::string(kCluster, spacer[1]));
        img.del("/A.BIN");
        img.del("/C.BIN");
        img.del("/E.BIN");
        data = vt::pattern(2 * kCluster + 904, 8);
        std::copy_n("NEEDLE", 6, data.begin() + kCluster + 10);
        img.put("/F.BIN", data);
        EXPECT_EQ(ft::clustersOf(img.path(), "/F.BIN"), (std::vector<uint32_t>{2, 4, 6}));
        img.del("/B.BIN");
        img.del("/D.BIN");
        img.del("/F.BIN");
        before = vt::readFile(img.path());
    }
    std::string source() const { return vt::sh(img.path()); }
    std::string to(const std::string& name = "out.bin") const { return " --to " + vt::sh(tmp.file(name)); }
    std::vector<uint8_t> cluster(uint32_t k) const {
        return ft::bytesAt(img.path(), ft::layoutOf(img.path()).clusterPos(k), kCluster);
    }

    vt::TempDir tmp;
    vt::FatImage img{tmp.file("v.img"), 1440, "-s 4 -S 512"};
    std::vector<uint8_t> data, before;
    const std::string f = " 1";  // F's INDEX: its entry comes first in the root
};

TEST_F(PromptedCliTest, FragmentedFileComesBackThroughAScriptedWalk) {
    // F's walk takes B's erased cluster 3, so the scan does not call F intact, and says so.
    Result plain = vandrel("", "recover " + source() + f + to("plain.bin"));
    ASSERT_EQ(plain.status, 3) << plain.out;
    EXPECT_NE(plain.out.find("Condition: fragmented?"), std::string::npos) << plain.out;
    EXPECT_NE(vt::readFile(tmp.file("plain.bin")), data) << "the ordinary rule gets it wrong";

    Result walk = vandrel("r\nf\nx\nt\nr\nf\nr\n", "recover " + source() + f + to() + " --prompted");
    EXPECT_EQ(walk.status, 0) << walk.out;
    EXPECT_EQ(vt::readFile(tmp.file("out.bin")), data);
    EXPECT_NE(walk.out.find("Clusters Remaining: 3 of 3"), std::string::npos) << walk.out;
    EXPECT_NE(walk.out.find("Cluster number: 6\nClusters Remaining: 1 of 3\n---- 904 bytes"), std::string::npos);
    EXPECT_NE(walk.out.find("File successfully recovered"), std::string::npos);
    EXPECT_EQ(vt::readFile(img.path()), before);

    // Go hands the rest to the ordinary rule from the cluster shown.
    Result go = vandrel("r\nf\nr\nf\ng\n", "recover " + source() + f + to("go.bin") + " --prompted");
    EXPECT_EQ(go.status, 0) << go.out;
    EXPECT_EQ(vt::readFile(tmp.file("go.bin")), data);
}

TEST_F(PromptedCliTest, EndingsKeepOrDiscardTheTarget) {
    struct Case {
        const char* script;
        int status;
        size_t kept;  // bytes of the target afterwards; npos: removed
    };
    const size_t gone = std::string::npos;
    for (Case c : {Case{"r\nn\n", 3, kCluster}, Case{"r\nq\nn\nn\n", 3, kCluster}, Case{"r\nq\ny\n", 1, gone},
                   Case{"r\n", 1, gone}, Case{"n\nq\n", 1, gone}}) {
        SCOPED_TRACE(c.script);
        std::filesystem::remove(tmp.file("out.bin"));
        Result r = vandrel(c.script, "recover " + source() + f + to() + " --prompted");
        EXPECT_EQ(r.status, c.status) << r.out;
        if (c.kept == gone) EXPECT_FALSE(vt::fileExists(tmp.file("out.bin")));
        else EXPECT_EQ(vt::readFile(tmp.file("out.bin")), std::vector<uint8_t>(data.begin(), data.begin() + c.kept));
    }
}

TEST_F(PromptedCliTest, SearchHitStartsAWalkOfWholeClusters) {
    // The first Recover asks for the target; the walk goes on from the hit cluster.
    Result r = vandrel("r\n" + tmp.file("hit.bin") + "\nr\nn\n", "search " + source() + " NEEDLE --prompted");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Match found for \"NEEDLE\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Match for \"NEEDLE\" at byte 10"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2048 bytes recovered"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("4,096 bytes recovered into"), std::string::npos) << r.out;
    std::vector<uint8_t> expected = cluster(4), fifth = cluster(5);
    expected.insert(expected.end(), fifth.begin(), fifth.end());
    EXPECT_EQ(vt::readFile(tmp.file("hit.bin")), expected);

    Result go = vandrel("g\nq\n", "search " + source() + " NEEDLE --prompted" + to());
    EXPECT_NE(go.out.find("Go needs an erased file"), std::string::npos) << go.out;
    EXPECT_FALSE(vt::fileExists(tmp.file("out.bin"))) << "no target before the first Recover";
}

TEST_F(PromptedCliTest, ContinuedSearchMovesTheWalkAndAMissLeavesItWhereItWas) {
    // After F's first cluster, over B's to the cluster that holds the text; a second search misses
    // and the walk stays there, so the next Recover writes that cluster.
    Result r = vandrel("r\ns NEEDLE\ns NEEDLE\nr\nf\nr\n", "recover " + source() + f + to() + " --prompted");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Match for \"NEEDLE\" at byte 10"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Search text not found"), std::string::npos) << r.out;
    EXPECT_EQ(vt::readFile(tmp.file("out.bin")), data);
}

TEST_F(PromptedCliTest, ClearStampsTheClusterShownAndNothingElse) {
    // Skip to B's old cluster 3 and clear it; the volume changes only there.
    Result r = vandrel("f\nc\nq\n", "recover " + source() + f + to() + " --prompted --yes");
    EXPECT_EQ(r.status, 1) << r.out;
    std::vector<uint8_t> after = vt::readFile(img.path());
    ft::Layout l = ft::layoutOf(img.path());
    ASSERT_EQ(after.size(), before.size());
    std::fill(after.begin() + l.clusterPos(3), after.begin() + l.clusterPos(4), 0);
    std::fill(before.begin() + l.clusterPos(3), before.begin() + l.clusterPos(4), 0);
    EXPECT_TRUE(after == before) << "only cluster 3 changed";
    after = vt::readFile(img.path());
    std::vector<uint8_t> cleared = cluster(3);
    EXPECT_EQ(std::string(cleared.begin() + 2, cleared.begin() + 40), ">> Sector Cleared by File Vandrel/2 - ");
    EXPECT_NE(r.out.find(">> Sector Cleared by File Vandrel/2"), std::string::npos) << "the cluster is read again";

    Result refused = vandrel("c\nn\nq\n", "recover " + source() + f + to() + " --prompted");
    EXPECT_EQ(refused.status, 1) << refused.out;
    EXPECT_EQ(vt::readFile(img.path()), after) << "no clear without a yes";
}

}  // namespace
