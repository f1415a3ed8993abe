// Damaged volumes and the promises every operation keeps on them: each ends in bounded time
// with a clear result, reading never writes, and a clear writes only sectors that were free.
// The volumes are made by mkfs.fat, mtools and the HPFS builder, then damaged byte by byte.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "support/free_space.h"
#include "images/hpfs_builder.h"
#include "support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Byte positions of a mkfs.fat volume's structures.
struct FatGeometry {
    explicit FatGeometry(const Bytes& v) {
        memcpy(&bpb, v.data() + 0x0B, sizeof bpb);
        fat = (size_t)bpb.usReservedSectors * bpb.usBytesPerSector;
        root = fat + (size_t)bpb.cFATs * bpb.usSectorsPerFAT * bpb.usBytesPerSector;
        data = root + (size_t)bpb.cRootEntries * 32;
    }
    size_t cluster(unsigned k) const { return data + (size_t)(k - 2) * bpb.bSectorsPerCluster * bpb.usBytesPerSector; }
    FAT_BPB bpb{};
    size_t fat, root, data;
};

void put16(Bytes& v, size_t at, uint16_t x) {
    v[at] = (uint8_t)x;
    v[at + 1] = (uint8_t)(x >> 8);
}

uint16_t get16(const Bytes& v, size_t at) { return (uint16_t)(v[at] | (v[at + 1] << 8)); }

// Sets a 16-bit FAT entry in every copy.
void setFat16(Bytes& v, const FatGeometry& g, unsigned k, uint16_t value) {
    for (unsigned c = 0; c < g.bpb.cFATs; ++c) put16(v, g.fat + (size_t)c * g.bpb.usSectorsPerFAT * 512 + 2 * k, value);
}

// The directory entry named (8.3, blank padded) in the 32-byte entries from `at`.
size_t entry(const Bytes& v, size_t at, size_t count, const char* name83) {
    for (size_t i = 0; i < count; ++i)
        if (memcmp(&v[at + 32 * i], name83, 11) == 0 || (v[at + 32 * i] == 0xE5 && memcmp(&v[at + 32 * i + 1], name83 + 1, 10) == 0))
            return at + 32 * i;
    throw std::runtime_error(std::string("no entry ") + name83);
}

// A FAT16 volume: an erased file in the root, a directory with erased and live files.
Bytes healthyFat(const vt::TempDir& dir) {
    vt::FatImage img(dir.file("base.img"), 8192, "-F 16 -s 1");
    img.put("/GONE.TXT", vt::pattern(2000, 1));
    img.mkdir("/DIR");
    img.mkdir("/DIR/SUB");
    img.put("/DIR/OLD.TXT", vt::pattern(3000, 2));
    img.put("/DIR/SUB/DEEP.TXT", vt::pattern(1000, 3));
    img.put("/LIVE.TXT", vt::pattern(1500, 4));
    img.del("/GONE.TXT");
    img.del("/DIR/OLD.TXT");
    img.del("/DIR/SUB/DEEP.TXT");
    return vt::readFile(img.path());
}

struct Damage {
    const char* name;
    bool hpfs;
    std::function<void(Bytes&)> apply;
    bool fat32 = false;
};

void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

// The DIR entry in the root and the cluster its chain starts at.
unsigned dirCluster(const Bytes& v, const FatGeometry& g) { return get16(v, entry(v, g.root, 512, "DIR        ") + 0x1A); }

const Damage kFatDamages[] = {
    {"looping chain of a directory", false, [](Bytes& v) {
         FatGeometry g(v);
         unsigned k = dirCluster(v, g);
         setFat16(v, g, k, (uint16_t)k);
     }},
    {"subdirectory pointing back to the root", false, [](Bytes& v) {
         FatGeometry g(v);
         size_t sub = entry(v, g.cluster(dirCluster(v, g)), 16, "SUB        ");
         put16(v, sub + 0x1A, 0);
     }},
    {"subdirectory pointing back to its parent", false, [](Bytes& v) {
         FatGeometry g(v);
         unsigned k = dirCluster(v, g);
         put16(v, entry(v, g.cluster(k), 16, "SUB        ") + 0x1A, (uint16_t)k);
     }},
    {"start clusters 0, 1 and beyond the volume", false, [](Bytes& v) {
         FatGeometry g(v);
         put16(v, entry(v, g.root, 512, "?ONE    TXT") + 0x1A, 0);
         size_t dir = g.cluster(dirCluster(v, g));
         put16(v, entry(v, dir, 16, "?LD     TXT") + 0x1A, 1);
         put16(v, entry(v, dir, 16, "SUB        ") + 0x1A, 0xFFF0);
     }},
    {"bytes per sector 0", false, [](Bytes& v) { put16(v, 0x0B, 0); }},
    {"sectors per cluster 0", false, [](Bytes& v) { v[0x0D] = 0; }},
    {"FAT past the end of the image", false, [](Bytes& v) { put16(v, 0x16, 0xFFFF); }},
    {"truncated image", false, [](Bytes& v) { v.resize(v.size() / 3); }},
};

// The same files on FAT32 (65,525 clusters or more: mtools writes to no smaller FAT32 volume).
Bytes healthyFat32(const vt::TempDir& dir) {
    vt::FatImage img(dir.file("base32.img"), 40000, "-F 32 -s 1");
    img.put("/GONE.TXT", vt::pattern(2000, 1));
    img.mkdir("/DIR");
    img.put("/DIR/OLD.TXT", vt::pattern(3000, 2));
    img.put("/LIVE.TXT", vt::pattern(1500, 4));
    img.del("/GONE.TXT");
    img.del("/DIR/OLD.TXT");
    return vt::readFile(img.path());
}

uint32_t get32(const Bytes& v, size_t at) { return get16(v, at) | (uint32_t)get16(v, at + 2) << 16; }

void put32(Bytes& v, size_t at, uint32_t x) {
    put16(v, at, (uint16_t)x);
    put16(v, at + 2, (uint16_t)(x >> 16));
}

// Byte positions of a mkfs.fat FAT32 volume with 512-byte sectors and clusters.
struct Fat32Geometry {
    explicit Fat32Geometry(const Bytes& v)
        : fat((size_t)get16(v, 0x0E) * 512), fatBytes((size_t)get32(v, 0x24) * 512),
          data(fat + v[0x10] * fatBytes), copies(v[0x10]), root(get32(v, 0x2C)) {}
    size_t cluster(uint32_t k) const { return data + (size_t)(k - 2) * 512; }
    void setFat(Bytes& v, uint32_t k, uint32_t value) const {
        for (unsigned c = 0; c < copies; ++c) put32(v, fat + c * fatBytes + 4 * k, value);
    }
    size_t fat, fatBytes, data;
    unsigned copies;
    uint32_t root;
};

uint32_t dirCluster32(const Bytes& v, const Fat32Geometry& g) {
    size_t e = entry(v, g.cluster(g.root), 16, "DIR        ");
    return get16(v, e + 0x1A) | (uint32_t)get16(v, e + 0x14) << 16;
}

const Damage kFat32Damages[] = {
    {"FAT32 root chain that loops", false, [](Bytes& v) {
         Fat32Geometry g(v);
         g.setFat(v, g.root, g.root);
     }, true},
    {"FAT32 root cluster beyond the volume", false, [](Bytes& v) { put32(v, 0x2C, 0x0FFFFFF0); }, true},
    {"FAT32 directory chain that loops", false, [](Bytes& v) {
         Fat32Geometry g(v);
         g.setFat(v, dirCluster32(v, g), dirCluster32(v, g));
     }, true},
    {"FAT32 start cluster high halves beyond the volume", false, [](Bytes& v) {
         Fat32Geometry g(v);
         put16(v, entry(v, g.cluster(g.root), 16, "?ONE    TXT") + 0x14, 0xFFFF);
         put16(v, entry(v, g.cluster(g.root), 16, "DIR        ") + 0x14, 0x0FFF);
     }, true},
    {"FAT32 FAT size past the end of the image", false, [](Bytes& v) { put32(v, 0x24, 0x00FFFFFF); }, true},
    {"FAT32 FSInfo sector past the end, active FAT 15", false, [](Bytes& v) {
         put16(v, 0x30, 0xFFFE);
         put16(v, 0x28, 0x8F);
     }, true},
};

class DamagedVolume : public ::testing::TestWithParam<Damage> {
protected:
    struct Result {
        int status;
        std::string out;
    };
    // One operation of the command line, given two minutes at most.
    Result vandrel(const std::string& args) {
        Result r;
        std::string cmd = "timeout 120 " + std::string(VANDREL_BINARY) + " " + args + " --no-devices 2>&1";
        r.status = vt::run(cmd, &r.out);
        return r;
    }
    void expectClearResult(const Result& r, const std::string& what) {
        EXPECT_NE(r.status, 124) << what << " did not end";
        EXPECT_TRUE(r.status >= 0 && r.status <= 3) << what << " ended with " << r.status << ": " << r.out;
    }
};

Bytes damagedHpfs(const vt::TempDir& dir, const std::function<void(vt::HpfsImage&, const vt::HpfsNode&)>& damage) {
    std::string path = dir.file("hpfs.img");
    {
        vt::HpfsImage img(path, vt::HpfsOptions{20000});  // two bands
        vt::HpfsNode d = img.addDir(img.root(), "DIR");
        img.addFile(img.root(), "LIVE.TXT", vt::pattern(3000, 5));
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
         img.tweak(dir, [&](FNODE& n) { n.lsnContDir = f.fnode; });
     }},
    {"parent link 0xFFFFFFFF", [](vt::HpfsImage& img, const vt::HpfsNode& f) {
         img.tweak(f.fnode, [](FNODE& n) { n.lsnContDir = 0xFFFFFFFF; });
     }},
    {"extents past the volume's end", [](vt::HpfsImage& img, const vt::HpfsNode& f) {
         img.tweak(f.fnode, [](FNODE& n) { n.fst.a.aall[1].lsnPhys = 19990; n.fst.a.aall[1].csecRun = 500; });
     }},
    {"band bitmap pointer past the end", [](vt::HpfsImage& img, const vt::HpfsNode&) {
         img.setIndirectEntry(0, 0x00FFFFFF);
         img.setIndirectEntry(1, 0xFFFFFFF0);
     }},
};

TEST_P(DamagedVolume, EveryOperationEndsAndWritesOnlyFreeSectors) {
    vt::TempDir dir;
    const Damage& d = GetParam();
    Bytes image;
    if (d.hpfs) {
        image = damagedHpfs(dir, [](vt::HpfsImage&, const vt::HpfsNode&) {});
        for (const auto& [name, damage] : kHpfsDamages)
            if (std::string(name) == d.name) image = damagedHpfs(dir, damage);
    } else {
        image = d.fat32 ? healthyFat32(dir) : healthyFat(dir);
        d.apply(image);
    }
    std::string path = dir.file("damaged.img");
    vt::writeFile(path, image);
    std::string img = vt::sh(path);
    std::string out = vt::sh(dir.file("out"));
    vt::run("mkdir " + out);

    for (const std::string& op : {"scan " + img, "scan " + img + " --fast", "view " + img + " 1", "view " + img + " 2 --hex",
                                  "recover " + img + " 1 --to " + out + "/one", "recover " + img + " --all --to-dir " + out +
                                  " --original-dirs --create-dirs", "search " + img + " needle --all"}) {
        expectClearResult(vandrel(op), op);
        ASSERT_EQ(vt::readFile(path), image) << op << " wrote to the volume";
    }
    expectClearResult(vandrel("clear " + img + " --all --yes"), "clear");
    Bytes after = vt::readFile(path);
    ULONG bps = oracle::bpbBytesPerSector(image);
    auto isFree = d.hpfs ? oracle::hpfsFreeSectors(image, bps) : oracle::fatFreeSectors(image);
    EXPECT_EQ(oracle::firstWrongWrite(image, after, bps, isFree), -1) << "the clear wrote a sector in use";
    if (std::string(d.name).rfind("healthy", 0) == 0) {
        EXPECT_NE(after, image) << "the clear cleared nothing";
    }
    if (std::string(d.name) == "healthy FAT volume" || std::string(d.name) == "healthy FAT32 volume") {
        EXPECT_EQ(vt::run("fsck.fat -n " + img + " >/dev/null 2>&1"), 0);
        std::string live;
        vt::run("MTOOLS_SKIP_CHECK=1 mtype -i " + img + " ::/LIVE.TXT", &live);
        EXPECT_EQ(Bytes(live.begin(), live.end()), vt::pattern(1500, 4));
    }
}

std::vector<Damage> allDamages() {
    std::vector<Damage> all(std::begin(kFatDamages), std::end(kFatDamages));
    all.push_back({"healthy FAT volume", false, [](Bytes&) {}});
    all.insert(all.end(), std::begin(kFat32Damages), std::end(kFat32Damages));
    all.push_back({"healthy FAT32 volume", false, [](Bytes&) {}, true});
    for (const auto& [name, damage] : kHpfsDamages) all.push_back({name, true, {}});
    all.push_back({"healthy HPFS volume", true, {}});
    return all;
}

std::string testName(const ::testing::TestParamInfo<Damage>& info) {
    std::string n;
    for (const char* c = info.param.name; *c; ++c) n += isalnum((unsigned char)*c) ? *c : '_';
    return n;
}

INSTANTIATE_TEST_SUITE_P(Corpus, DamagedVolume, ::testing::ValuesIn(allDamages()), testName);

}  // namespace
