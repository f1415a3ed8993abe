// Damaged volumes and the promises every operation keeps on them: each ends in bounded time
// with a clear result, reading never writes, and a clear writes only sectors that were free.
// The volumes are made by mkfs.fat, mtools and the HPFS builder, then damaged byte by byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "images/hpfs_builder.h"
#include "support/fat_helpers.h"
#include "support/free_space.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A FAT16 volume: an erased file in the root, a directory with erased and live files.
void makeHealthyFat(const std::string& path) {
    vt::FatImage img(path, 8192, "-F 16 -s 1");
    img.put("/GONE.TXT", vt::pattern(2000, 1));
    img.mkdir("/DIR");
    img.mkdir("/DIR/SUB");
    img.put("/DIR/OLD.TXT", vt::pattern(3000, 2));
    img.put("/DIR/SUB/DEEP.TXT", vt::pattern(1000, 3));
    img.put("/LIVE.TXT", vt::pattern(1500, 4));
    // The deletions come after all the writes, so no later file can take the clusters the erased
    // ones held.
    img.del("/GONE.TXT");
    img.del("/DIR/OLD.TXT");
    img.del("/DIR/SUB/DEEP.TXT");
}

// The same files on FAT32 (65,525 clusters or more: mtools writes to no smaller FAT32 volume).
void makeHealthyFat32(const std::string& path) {
    vt::FatImage img(path, 40000, "-F 32 -s 1");
    img.put("/GONE.TXT", vt::pattern(2000, 1));
    img.mkdir("/DIR");
    img.put("/DIR/OLD.TXT", vt::pattern(3000, 2));
    img.put("/LIVE.TXT", vt::pattern(1500, 4));
    img.del("/GONE.TXT");
    img.del("/DIR/OLD.TXT");
}

// One way to damage a volume, used as the test parameter. For FAT, apply works on a healthy image
// file that fat32 selects; for HPFS, apply is empty and the test looks the damage up by name in
// kHpfsDamages, so the names must match there.
struct Damage {
    const char* name;
    bool hpfs;
    std::function<void(const std::string& image)> apply;
    bool fat32 = false;
};

// GoogleTest finds this by argument lookup and prints the damage's name instead of the raw bytes
// of the struct.
void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

// Writes the low byte first, as FAT stores its fields: 0xFFFE goes to disk as FE FF.
void put16(const std::string& image, uint64_t at, uint16_t x) { ft::patch(image, at, {(uint8_t)x, (uint8_t)(x >> 8)}); }

void put32(const std::string& image, uint64_t at, uint32_t x) {
    put16(image, at, (uint16_t)x);
    put16(image, at + 2, (uint16_t)(x >> 16));
}

const Damage kFatDamages[] = {
    {"looping chain of a directory", false, [](const std::string& image) {
         // The directory's first cluster becomes its own successor, so a walk that only waits for
         // an end mark would read k, k, k without end.
         const uint32_t k = ft::startCluster(image, "DIR        ");
         ft::setFATEntry(image, k, k);
     }},
    {"subdirectory pointing back to the root", false,
     [](const std::string& image) { ft::setStartCluster(image, "SUB        ", 0); }},
    {"subdirectory pointing back to its parent", false, [](const std::string& image) {
         // SUB lies inside DIR, so with DIR's start cluster it contains itself: DIR/SUB/SUB and so
         // on, each level listing the same entries.
         ft::setStartCluster(image, "SUB        ", ft::startCluster(image, "DIR        "));
     }},
    {"start clusters 0, 1 and beyond the volume", false, [](const std::string& image) {
         // Data clusters are numbered from 2, so 0 and 1 name no cluster. GONE and OLD are already
         // erased here; findEntry still finds them because it accepts a changed first byte.
         ft::setStartCluster(image, "GONE    TXT", 0);
         ft::setStartCluster(image, "OLD     TXT", 1);
         ft::setStartCluster(image, "SUB        ", 0xFFF0);
     }},
    {"bytes per sector 0", false, [](const std::string& image) { put16(image, 0x0B, 0); }},
    {"sectors per cluster 0", false, [](const std::string& image) { ft::patch(image, 0x0D, {0}); }},
    {"FAT past the end of the image", false, [](const std::string& image) { put16(image, 0x16, 0xFFFF); }},
    {"truncated image", false,
     [](const std::string& image) { std::filesystem::resize_file(image, std::filesystem::file_size(image) / 3); }},
};

const Damage kFat32Damages[] = {
    {"FAT32 root chain that loops", false, [](const std::string& image) {
         const uint32_t root = ft::layoutOf(image).rootCluster;
         ft::setFATEntry(image, root, root);
     }, true},
    {"FAT32 root cluster beyond the volume", false, [](const std::string& image) { put32(image, 0x2C, 0x0FFFFFF0); }, true},
    {"FAT32 directory chain that loops", false, [](const std::string& image) {
         const uint32_t k = ft::startCluster(image, "DIR        ");
         ft::setFATEntry(image, k, k);
     }, true},
    {"FAT32 start cluster high halves beyond the volume", false, [](const std::string& image) {
         // Offset 0x14 in a directory entry holds the upper 16 bits of the start cluster. The
         // lower halves stay as they were, so a reader that ignored the upper ones would still
         // land on the real data.
         put16(image, ft::findEntry(image, "GONE    TXT") + 0x14, 0xFFFF);
         put16(image, ft::findEntry(image, "DIR        ") + 0x14, 0x0FFF);
     }, true},
    {"FAT32 FAT size past the end of the image", false, [](const std::string& image) { put32(image, 0x24, 0x00FFFFFF); }, true},
    {"FAT32 FSInfo sector past the end, active FAT 15", false, [](const std::string& image) {
         // 0x30 holds the FSInfo sector number. At 0x28, bit 7 of 0x8F turns FAT mirroring off and
         // the low four bits name FAT 15 as the active one.
         put16(image, 0x30, 0xFFFE);
         put16(image, 0x28, 0x8F);
     }, true},
};

// Runs the command-line program as a separate process, so a crash or an endless loop in it becomes
// a failed expectation and not the end of the test run.
class DamagedVolume : public ::testing::TestWithParam<Damage> {
protected:
    struct Result {
        int status;
        std::string out;
    };
    // One operation of the command line, given two minutes at most.
    Result vandrel(const std::string& args) {
        Result r;
        // The timeout command exits with 124 when the time is up, which expectClearResult looks
        // for. Standard error is merged into the output so that failure messages can show it.
        std::string cmd = "timeout 120 " + std::string(VANDREL_BINARY) + " " + args + " --no-devices 2>&1";
        r.status = vt::run(cmd, &r.out);
        return r;
    }
    void expectClearResult(const Result& r, const std::string& what) {
        EXPECT_NE(r.status, 124) << what << " did not end";
        // A damaged volume need not be processed successfully; an error status up to 3 is a clear
        // result too. 124 fails this line as well, but the one before names the cause.
        EXPECT_TRUE(r.status >= 0 && r.status <= 3) << what << " ended with " << r.status << ": " << r.out;
    }
};

// Builds the HPFS volume, applies the damage and returns the bytes of the image. The damage gets
// the node of GONE.TXT, which is already erased by then, so it alters what a recovery has to work
// from.
Bytes damagedHpfs(const vt::TempDir& dir, const std::function<void(vt::HpfsImage&, const vt::HpfsNode&)>& damage) {
    std::string path = dir.file("hpfs.img");
    {
        // The inner block ends the builder's life before the file is read back.
        vt::HpfsImage img(path, vt::HpfsOptions{20000});  // two bands
        vt::HpfsNode d = img.addDir(img.root(), "DIR");
        img.addFile(img.root(), "LIVE.TXT", vt::pattern(3000, 5));
        // Two extents are needed because one of the damages rewrites the second, aall[1].
        vt::HpfsNode f = img.addFile(d.fnode, "GONE.TXT", vt::pattern(5000, 6), {.extents = 2});
        img.erase(f);
        img.erase(img.addFile(img.root(), "ROOT.TXT", vt::pattern(700, 7)));
        damage(img, f);
    }
    return vt::readFile(path);
}

const std::pair<const char*, std::function<void(vt::HpfsImage&, const vt::HpfsNode&)>> kHpfsDamages[] = {
    {"parent chain that loops", [](vt::HpfsImage& img, const vt::HpfsNode& f) {
         LSN dir = img.fnode(f.fnode).lsnContDir;
         // GONE.TXT's parent is dir, and dir's parent now becomes GONE.TXT, so following
         // lsnContDir goes round between the two.
         img.tweak(dir, [&](FNODE& n) { n.lsnContDir = f.fnode; });
     }},
    {"parent link 0xFFFFFFFF", [](vt::HpfsImage& img, const vt::HpfsNode& f) {
         img.tweak(f.fnode, [](FNODE& n) { n.lsnContDir = 0xFFFFFFFF; });
     }},
    {"extents past the volume's end", [](vt::HpfsImage& img, const vt::HpfsNode& f) {
         // 19990 + 500 = 20490, beyond the 20000 the volume is built with, though the run still
         // starts inside it.
         img.tweak(f.fnode, [](FNODE& n) { n.fst.a.aall[1].lsnPhys = 19990; n.fst.a.aall[1].csecRun = 500; });
     }},
    {"band bitmap pointer past the end", [](vt::HpfsImage& img, const vt::HpfsNode&) {
         // The volume has two bands, so both bitmap pointers are spoilt.
         img.setIndirectEntry(0, 0x00FFFFFF);
         img.setIndirectEntry(1, 0xFFFFFFF0);
     }},
};

TEST_P(DamagedVolume, EveryOperationEndsAndWritesOnlyFreeSectors) {
    vt::TempDir dir;
    const Damage& d = GetParam();
    Bytes image;
    if (d.hpfs) {
        // The undamaged volume comes first, so a name that kHpfsDamages doesn't hold, "healthy
        // HPFS volume", keeps it.
        image = damagedHpfs(dir, [](vt::HpfsImage&, const vt::HpfsNode&) {});
        for (const auto& [name, damage] : kHpfsDamages)
            if (std::string(name) == d.name) image = damagedHpfs(dir, damage);
    }
    std::string path = dir.file("damaged.img");
    if (d.hpfs) {
        vt::writeFile(path, image);
    } else {
        if (d.fat32) makeHealthyFat32(path);
        else makeHealthyFat(path);
        d.apply(path);
        // Read after the damage: this copy is the reference for every later comparison, so the
        // damage itself never counts as a write by the program.
        image = vt::readFile(path);
    }
    std::string img = vt::sh(path);
    std::string out = vt::sh(dir.file("out"));
    vt::run("mkdir " + out);

    // The reading operations run before the clear, while the volume must still equal the reference
    // byte for byte.
    for (const std::string& op : {"scan " + img, "scan " + img + " --fast", "view " + img + " 1", "view " + img + " 2 --hex",
                                  "recover " + img + " 1 --to " + out + "/one", "recover " + img + " --all --to-dir " + out +
                                  " --original-dirs --create-dirs", "search " + img + " needle --all"}) {
        expectClearResult(vandrel(op), op);
        // A fatal check, since after one stray write the comparisons for the following operations
        // would say nothing about them.
        ASSERT_EQ(vt::readFile(path), image) << op << " wrote to the volume";
    }
    expectClearResult(vandrel("clear " + img + " --all --yes"), "clear");
    Bytes after = vt::readFile(path);
    ULONG bps = oracle::bpbBytesPerSector(image);
    // The free sectors are worked out from the bytes before the clear and by the test's own
    // oracle, not by the program under test.
    auto isFree = d.hpfs ? oracle::hpfsFreeSectors(image, bps) : oracle::fatFreeSectors(image);
    EXPECT_EQ(oracle::firstWrongWrite(image, after, bps, isFree), -1) << "the clear wrote a sector in use";
    // Without this, a clear that did nothing would pass everywhere. Damaged volumes are exempt, as
    // the program may refuse them.
    if (std::string(d.name).rfind("healthy", 0) == 0) {
        EXPECT_NE(after, image) << "the clear cleared nothing";
    }
    if (std::string(d.name) == "healthy FAT volume" || std::string(d.name) == "healthy FAT32 volume") {
        EXPECT_EQ(vt::run("fsck.fat -n " + img + " >/dev/null 2>&1"), 0);
        std::string live;
        vt::run("MTOOLS_SKIP_CHECK=1 mtype -i " + img + " ::/LIVE.TXT", &live);
        // Must repeat the size and seed that both FAT makers give LIVE.TXT.
        EXPECT_EQ(Bytes(live.begin(), live.end()), vt::pattern(1500, 4));
    }
}

std::vector<Damage> allDamages() {
    std::vector<Damage> all(std::begin(kFatDamages), std::end(kFatDamages));
    all.push_back({"healthy FAT volume", false, [](const std::string&) {}});
    all.insert(all.end(), std::begin(kFat32Damages), std::end(kFat32Damages));
    all.push_back({"healthy FAT32 volume", false, [](const std::string&) {}, true});
    // Only the name is carried over; apply stays empty and must not be called when hpfs is true.
    for (const auto& [name, damage] : kHpfsDamages) all.push_back({name, true, {}});
    all.push_back({"healthy HPFS volume", true, {}});
    return all;
}

// GoogleTest allows only letters, digits and underscores in these names and wants them distinct,
// so two damages mustn't differ in punctuation alone: "bytes per sector 0" becomes
// bytes_per_sector_0.
std::string testName(const ::testing::TestParamInfo<Damage>& info) {
    std::string n;
    for (const char* c = info.param.name; *c; ++c) n += isalnum((unsigned char)*c) ? *c : '_';
    return n;
}

INSTANTIATE_TEST_SUITE_P(Corpus, DamagedVolume, ::testing::ValuesIn(allDamages()), testName);

}  // namespace
