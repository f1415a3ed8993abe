// Clearing, the free-space search and the prompted walk on volumes made with mkfs.exfat and
// written through exfat-fuse, against the original files, fsck.exfat and the oracle that reads
// the allocation bitmap itself.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "exfat/exfat_helpers.h"

namespace {

using vt::sh;

const std::string kStamp = "\r\n>> Sector Cleared by File Vandrel/2 - ";

void append(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = fopen(path.c_str(), "ab");
    ASSERT_TRUE(f);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

// The clusters of the heap whose bytes differ; *pOutside: a byte before the heap differs.
std::set<uint32_t> changedClusters(const oracle::ExfatVolume& x, const std::vector<uint8_t>& before,
                                   const std::vector<uint8_t>& after, bool* pOutside) {
    std::set<uint32_t> changed;
    *pOutside = before.size() != after.size();
    for (size_t i = 0; i < std::min(before.size(), after.size()); ++i) {
        if (before[i] == after[i]) continue;
        if (i < x.heapPos) *pOutside = true;
        else changed.insert((uint32_t)((i - x.heapPos) / x.clusterBytes + 2));
    }
    return changed;
}

// Every sector of cluster k starts with the stamp.
bool stamped(const oracle::ExfatVolume& x, const std::vector<uint8_t>& v, uint32_t k) {
    for (uint64_t s = x.clusterPos(k); s < x.clusterPos(k) + x.clusterBytes; s += x.bytesPerSector)
        if (std::string(v.begin() + (long)s, v.begin() + (long)s + (long)kStamp.size()) != kStamp) return false;
    return true;
}

std::string fsck(const std::string& img) {
    std::string out;
    return vt::run("fsck.exfat -n " + sh(img) + " 2>&1", &out) == 0 ? "" : out;
}

// A volume with a live file, and erased ones: contiguous (NoFatChain) files, one grown in steps
// between live fillers (its chain zeroed on erasure), and \d\old.bin, whose first clusters the
// live new.bin took after its erasure.
class ExfatFuseClear : public testing::TestWithParam<const char*> {
protected:
    void make() {
        xt::makeVolume(img, 64, std::string("-c ") + GetParam());
        xt::FuseMount m(img, dir.file("mnt"));
        if (geteuid() != 0) GTEST_SKIP() << "needs root for exfat-fuse over a loop device";
        ASSERT_TRUE(m.ok()) << "exfat-fuse could not mount the volume: " << m.error();
        vt::writeFile(m.at("keep.txt"), vt::pattern(5000, 1));
        erased["small.txt"] = vt::pattern(300, 2);
        erased["run.bin"] = vt::pattern(70000, 3);
        erased["other.bin"] = vt::pattern(9000, 4);
        for (const auto& [n, bytes] : erased) vt::writeFile(m.at(n), bytes);
        for (int i = 0; i < 4; ++i) {
            const std::vector<uint8_t> step = vt::pattern(5000, 10 + i);
            append(m.at("grow.bin"), step);
            erased["grow.bin"].insert(erased["grow.bin"].end(), step.begin(), step.end());
            vt::writeFile(m.at("filler" + std::to_string(i)), vt::pattern(3000, 20 + i));
        }
        std::filesystem::create_directory(m.at("d"));
        vt::writeFile(m.at("d/old.bin"), vt::pattern(3 * 131072, 5));
        vt::writeFile(m.at("after.txt"), vt::pattern(100, 6));
        std::filesystem::remove(m.at("d/old.bin"));
        vt::writeFile(m.at("new.bin"), vt::pattern(5000, 7));
        for (const auto& [n, bytes] : erased) std::filesystem::remove(m.at(n));
        m.unmount();
    }
    const xt::Row& row(const std::vector<xt::Row>& rows, const std::string& path) {
        const xt::Row* r = xt::findRow(rows, path);
        if (!r) throw std::runtime_error("no row " + path);
        return *r;
    }

    vt::TempDir dir;
    const std::string img = dir.file("v.img");
    std::map<std::string, std::vector<uint8_t>> erased;  // the files erased and still whole
};

TEST_P(ExfatFuseClear, OnlyTheFreeClustersOfTheWalkAreWrittenAndTheRestStaysWhole) {
    make();
    if (HasFatalFailure() || IsSkipped()) return;
    const std::vector<xt::Row> rows = xt::scan(img);
    const std::vector<uint8_t> v0 = vt::readFile(img);
    const oracle::ExfatVolume x = oracle::exfatVolume(v0);
    ASSERT_TRUE(x.ok);
    const xt::Row& run = row(rows, "run.bin");
    ASSERT_TRUE(run.noFatChain);

    // One file: exactly its contiguous run, every sector stamped; its entry stays listed.
    const vt::CommandResult one = vt::vandrel("clear " + sh(img) + " " + std::to_string(run.index) + " --yes --no-lock");
    EXPECT_EQ(one.status, 0) << one.out;
    const std::vector<uint8_t> v1 = vt::readFile(img);
    bool outside = false;
    const std::vector<uint32_t> runClusters = xt::clustersOf(x, v0, run);
    EXPECT_EQ(changedClusters(x, v0, v1, &outside), std::set<uint32_t>(runClusters.begin(), runClusters.end()));
    EXPECT_FALSE(outside);
    for (uint32_t k : runClusters) EXPECT_TRUE(stamped(x, v1, k)) << k;
    EXPECT_EQ(fsck(img), "");
    EXPECT_TRUE(xt::findRow(xt::scan(img), "run.bin"));

    // \d\old.bin: its clusters new.bin took stay new.bin's; only the one still free is written.
    const xt::Row& old = row(rows, "d/old.bin");
    ASSERT_TRUE(old.noFatChain);
    std::vector<uint32_t> oldFree;
    const std::vector<uint32_t> oldClusters = xt::clustersOf(x, v0, old);
    for (uint32_t k : oldClusters)
        if (x.clusterFree(k)) oldFree.push_back(k);
    ASSERT_LT(oldFree.size(), oldClusters.size()) << "new.bin took none of old.bin's clusters";
    ASSERT_FALSE(oldFree.empty());
    const vt::CommandResult second = vt::vandrel("clear " + sh(img) + " " + std::to_string(old.index) + " --yes --no-lock");
    EXPECT_EQ(second.status, 0) << second.out;
    const std::vector<uint8_t> v2 = vt::readFile(img);
    EXPECT_EQ(changedClusters(x, v1, v2, &outside), std::set<uint32_t>(oldFree.begin(), oldFree.end()));

    // The others still come back byte for byte; then all of them are cleared, and nothing but free
    // sectors has changed since the start.
    const std::string out = dir.file("out");
    std::filesystem::create_directory(out);
    vt::vandrel("recover " + sh(img) + " --all --to-dir " + sh(out));
    for (const auto& [n, bytes] : erased) {
        if (n == "run.bin") continue;
        EXPECT_EQ(vt::readFile(out + "/" + n), bytes) << n;
    }
    const vt::CommandResult all = vt::vandrel("clear " + sh(img) + " --all --yes --no-lock");
    EXPECT_EQ(all.status, 0) << all.out;
    for (const char* n : {"small.txt", "grow.bin", "other.bin", "old.bin"})
        EXPECT_NE(all.out.find(std::string(n) + ": Clear"), std::string::npos) << all.out;
    const std::vector<uint8_t> v3 = vt::readFile(img);
    EXPECT_EQ(oracle::firstWrongWrite(v0, v3, x.bytesPerSector, oracle::exfatFreeSectors(v0)), -1);
    for (const char* n : {"small.txt", "other.bin"})
        for (uint32_t k : xt::clustersOf(x, v0, row(rows, n))) EXPECT_TRUE(stamped(x, v3, k)) << n << " " << k;
    EXPECT_EQ(fsck(img), "");
    EXPECT_EQ(xt::scan(img).size(), rows.size());
    // The live files read as before through the driver.
    xt::FuseMount m(img, dir.file("mnt2"));
    ASSERT_TRUE(m.ok()) << m.error();
    EXPECT_EQ(vt::readFile(m.at("keep.txt")), vt::pattern(5000, 1));
    EXPECT_EQ(vt::readFile(m.at("new.bin")), vt::pattern(5000, 7));
    EXPECT_EQ(vt::readFile(m.at("filler3")), vt::pattern(3000, 23));
}

INSTANTIATE_TEST_SUITE_P(Clusters, ExfatFuseClear, testing::Values("512", "4K", "128K"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string("c") + info.param; });

struct Walked {
    int status;
    std::string out;
};
Walked walk(const std::string& script, const std::string& args) {
    Walked w;
    w.status = vt::run("printf " + sh(script) + " | " + std::string(VANDREL_BINARY) + " " + args + " --no-devices 2>&1", &w.out);
    return w;
}

std::string times(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// 512-byte clusters: chain.bin grown between files erased as well (its chain kept), then behind
// a live file of 40 MiB, so that they lie past cluster 65,535, span.bin (NEEDLE across its first
// join and in its third cluster), the contiguous run.bin, and \d\gone.txt, whose cluster the
// live taker.txt took. The live live.txt holds NEEDLE too; being contiguous, its
// FAT entries are 0.
class ExfatFuseWalk : public testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root for exfat-fuse over a loop device";
        xt::makeVolume(img, 64, "-c 512");
        span = vt::pattern(1536, 1);
        std::copy_n("NEEDLE", 6, span.begin() + 509);
        std::copy_n("NEEDLE", 6, span.begin() + 1100);
        run = vt::pattern(2000, 2);
        std::vector<uint8_t> live = vt::pattern(700, 3);
        std::copy_n("NEEDLE", 6, live.begin() + 10);
        {
            xt::FuseMount m(img, dir.file("mnt"));
            ASSERT_TRUE(m.ok()) << "exfat-fuse could not mount the volume: " << m.error();
            // First, so that its entry set lies in the root's first cluster.
            for (int i = 0; i < 4; ++i) {
                const std::vector<uint8_t> step = vt::pattern(700, 10 + i);
                append(m.at("chain.bin"), step);
                chain.insert(chain.end(), step.begin(), step.end());
                vt::writeFile(m.at("between" + std::to_string(i)), vt::pattern(600, 20 + i));
            }
            vt::writeFile(m.at("filler.bin"), vt::pattern(40 << 20, 4));
            vt::writeFile(m.at("live.txt"), live);
            vt::writeFile(m.at("span.bin"), span);
            vt::writeFile(m.at("run.bin"), run);
            std::filesystem::create_directory(m.at("d"));
            vt::writeFile(m.at("d/gone.txt"), vt::pattern(400, 5));
            std::filesystem::remove(m.at("d/gone.txt"));
            vt::writeFile(m.at("taker.txt"), vt::pattern(300, 6));
            for (const char* n : {"span.bin", "run.bin", "between0", "between1", "between2", "between3"})
                std::filesystem::remove(m.at(n));
            m.unmount();
        }
        const xt::SetPlace set = xt::findSet(img, "chain.bin");
        ASSERT_NE(set.pos, 0u);
        xt::eraseKeepingChain(img, set);
        ASSERT_EQ(fsck(img), "");
        rows = xt::scan(img);
    }
    const xt::Row& row(const std::string& path) {
        const xt::Row* r = xt::findRow(rows, path);
        if (!r) throw std::runtime_error("no row " + path);
        return *r;
    }
    std::string prompted(const xt::Row& r, const std::string& target) const {
        return "recover " + sh(img) + " " + std::to_string(r.index) + " --to " + sh(dir.file(target)) + " --prompted";
    }

    vt::TempDir dir;
    const std::string img = dir.file("v.img");
    std::vector<uint8_t> span, run, chain;
    std::vector<xt::Row> rows;
};

// Free is what the bitmap says: the live contiguous file's NEEDLE is never found, the erased
// file's is, at the cluster where it starts, also across the join of two clusters.
TEST_F(ExfatFuseWalk, TheSearchFindsTheTextInFreeClustersOnly) {
    const std::string before = xt::sha256(img);
    const uint32_t k = row("span.bin").firstCluster;
    ASSERT_GT(k, 65535u);
    const vt::CommandResult r = vt::vandrel("search " + sh(img) + " NEEDLE --all");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "cluster\toffset\n" + std::to_string(k) + "\t509\n" + std::to_string(k + 2) + "\t76\n");
    EXPECT_EQ(xt::sha256(img), before);

    // The walk from the hit writes whole clusters from there on.
    const Walked w = walk("r\n" + dir.file("hit.bin") + "\nr\nn\n", "search " + sh(img) + " NEEDLE --prompted");
    EXPECT_EQ(w.status, 0) << w.out;
    EXPECT_NE(w.out.find("Cluster number: " + std::to_string(k) + "\n"), std::string::npos) << w.out;
    EXPECT_EQ(vt::readFile(dir.file("hit.bin")), std::vector<uint8_t>(span.begin(), span.begin() + 1024));
}

// A contiguous file walks its run and a chained one its chain (a walk over the free clusters
// would read the erased files between its runs); Go recovers the rest the same way.
TEST_F(ExfatFuseWalk, TheWalkFollowsTheRunOrTheChainAndGivesTheFileBack) {
    const xt::Row& r = row("run.bin");
    ASSERT_TRUE(r.noFatChain);
    const Walked w = walk(times("r\n", 4), prompted(r, "run.out"));
    EXPECT_EQ(w.status, 0) << w.out;
    EXPECT_EQ(vt::readFile(dir.file("run.out")), run);
    for (uint32_t k = r.firstCluster; k < r.firstCluster + 4; ++k)
        EXPECT_NE(w.out.find("Cluster number: " + std::to_string(k) + "\n"), std::string::npos) << k << "\n" << w.out;

    const xt::Row& c = row("chain.bin");
    ASSERT_FALSE(c.noFatChain);
    ASSERT_EQ(c.condition, "intact");
    const Walked wc = walk(times("r\n", 6), prompted(c, "chain.out"));
    EXPECT_EQ(wc.status, 0) << wc.out;
    EXPECT_EQ(vt::readFile(dir.file("chain.out")), chain);
    const Walked go = walk("r\nr\ng\n", prompted(c, "go.out"));
    EXPECT_EQ(go.status, 0) << go.out;
    EXPECT_EQ(vt::readFile(dir.file("go.out")), chain);
    // Back from the chain's second cluster is its first.
    const Walked back = walk("f\nb\nq\n", prompted(c, "back.out"));
    const std::string first = "Cluster number: " + std::to_string(c.firstCluster) + "\n";
    EXPECT_NE(back.out.find(first, back.out.find(first) + 1), std::string::npos) << back.out;
}

// c clears the cluster shown when the bitmap marks it free, and nothing else; one in use is refused.
TEST_F(ExfatFuseWalk, ClearWritesOnlyTheFreeClusterShown) {
    const std::vector<uint8_t> before = vt::readFile(img);
    const oracle::ExfatVolume x = oracle::exfatVolume(before);
    const xt::Row& gone = row("d/gone.txt");
    ASSERT_FALSE(x.clusterFree(gone.firstCluster));
    const Walked refused = walk("c\nq\n", prompted(gone, "gone.out") + " --yes");
    EXPECT_NE(refused.out.find("Nothing was cleared: the cluster shown is in use."), std::string::npos) << refused.out;
    EXPECT_TRUE(vt::readFile(img) == before);

    const xt::Row& r = row("run.bin");
    const Walked cleared = walk("f\nc\nq\n", prompted(r, "run.out") + " --yes");
    EXPECT_NE(cleared.out.find(kStamp.substr(2)), std::string::npos) << "the cluster is read again\n" << cleared.out;
    const std::vector<uint8_t> after = vt::readFile(img);
    bool outside = false;
    EXPECT_EQ(changedClusters(x, before, after, &outside), std::set<uint32_t>{r.firstCluster + 1});
    EXPECT_FALSE(outside);
    EXPECT_TRUE(stamped(x, after, r.firstCluster + 1));
    EXPECT_EQ(fsck(img), "");
}

// A damaged bitmap that marks the bitmap itself, the up-case table and the root directory free,
// and an erased set whose clusters were made to cover them: the clear writes none of them.
TEST(ExfatFuseClearDamaged, TheVolumesOwnStructuresAreNeverWritten) {
    vt::TempDir dir;
    const std::string img = dir.file("v.img");
    xt::makeVolume(img, 64, "-c 4K");
    XT_WRITE_THROUGH_FUSE(img, dir.file("mnt"), (std::vector<std::pair<std::string, std::vector<uint8_t>>>{
                                                    {"gone.bin", vt::pattern(9000, 1)}}),
                          std::vector<std::string>{"gone.bin"});
    std::vector<uint8_t> v = vt::readFile(img);
    const oracle::ExfatVolume x = oracle::exfatVolume(v);
    ASSERT_TRUE(x.ok);
    // The bitmap, the up-case table and the root lie in the heap's first clusters.
    uint64_t bitmapPos = 0;
    for (uint64_t at = x.clusterPos(x.rootCluster); v[at] != 0; at += 32)
        if (v[at] == 0x81) bitmapPos = x.clusterPos(v[at + 20] | v[at + 21] << 8 | v[at + 22] << 16 | (uint32_t)v[at + 23] << 24);
    ASSERT_NE(bitmapPos, 0u);
    const uint32_t last = std::max<uint32_t>(x.rootCluster, 4);
    ASSERT_LT(last, 8u);
    xt::patch(img, bitmapPos, {0});  // clusters 2 to 9 free
    const xt::SetPlace set = xt::findSet(img, "gone.bin");
    ASSERT_NE(set.pos, 0u);
    xt::patch32(img, set.pos + 32 + 20, 2);
    xt::patch64(img, set.pos + 32 + 24, (uint64_t)(last - 1) * x.clusterBytes);
    xt::patch64(img, set.pos + 32 + 8, (uint64_t)(last - 1) * x.clusterBytes);
    xt::patch(img, set.pos + 33, {3});  // allocation possible, NoFatChain
    xt::fixSetChecksum(img, set);
    const std::vector<xt::Row> rows = xt::scan(img);
    const xt::Row* r = xt::findRow(rows, "gone.bin");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->firstCluster, 2u);
    v = vt::readFile(img);
    const vt::CommandResult c = vt::vandrel("clear " + sh(img) + " " + std::to_string(r->index) + " --yes --no-lock");
    EXPECT_EQ(c.status, 0) << c.out;
    EXPECT_TRUE(vt::readFile(img) == v) << "a structure of the volume was written";
}

}  // namespace
