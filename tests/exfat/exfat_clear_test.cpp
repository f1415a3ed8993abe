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

}  // namespace
