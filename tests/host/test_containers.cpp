// Virtual machines' disks and forensic images as sources, made at test time from raw FAT and
// HPFS images with qemu-img, ewfacquire and split: each reads as the raw image does, is never
// written, and keeps targets off every file it reads.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <sstream>

#include "host/container_readers.h"
#include "host/drive_map.h"
#include "host/virtual_disk.h"
#include "images/hpfs_builder.h"
#include "support/test_support.h"
#include "support/vhd_writer.h"

namespace {

using vt::sh;

bool have(const char* tool) { return vt::run(std::string("command -v ") + tool + " >/dev/null 2>&1") == 0; }

void must(const std::string& command) {
    std::string out;
    if (vt::run(command + " 2>&1", &out) != 0) throw std::runtime_error(command + ": " + out);
}

std::string md5(const std::string& path) {
    std::string out;
    vt::run("md5sum " + sh(path) + " | cut -d' ' -f1", &out);
    return out;
}

// A file of /proc, empty when its process has gone meanwhile.
std::string procFile(const std::string& path) {
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, (size_t)n);
    close(fd);
    return text;
}

// The qemu-nbd processes whose command line names a path under dir: those a test left.
std::vector<std::string> nbdServersUnder(const std::string& dir) {
    std::vector<std::string> found;
    DIR* proc = opendir("/proc");
    while (dirent* p = proc ? readdir(proc) : nullptr) {
        const std::string cmdline = procFile(std::string("/proc/") + p->d_name + "/cmdline");
        if (cmdline.find("qemu-nbd") != std::string::npos && cmdline.find(dir) != std::string::npos)
            found.push_back(p->d_name);
    }
    if (proc) closedir(proc);
    return found;
}

// The children of this process that run qemu-nbd.
int nbdChildren() {
    int n = 0;
    DIR* proc = opendir("/proc");
    while (dirent* p = proc ? readdir(proc) : nullptr) {
        std::istringstream in(procFile(std::string("/proc/") + p->d_name + "/stat"));
        std::string pid, comm, state;
        long ppid = 0;
        if (in >> pid >> comm >> state >> ppid && comm == "(qemu-nbd)" && ppid == (long)getpid()) ++n;
    }
    if (proc) closedir(proc);
    return n;
}

// A FAT volume with a directory, long names and erased files, and an HPFS one built by the
// project's builder. The originals of the erased files are kept to compare with.
struct Volume {
    std::string raw;
    std::map<std::string, std::vector<uint8_t>> erased;  // recovered name -> the original bytes
};

Volume fatVolume(const vt::TempDir& dir) {
    Volume v;
    vt::FatImage fat(dir.file("fat.img"), 8192);
    fat.mkdir("/DOCS");
    v.erased["xEADME.TXT"] = vt::pattern(3000, 1);
    v.erased["xIG.BIN"] = vt::pattern(300000, 2);
    fat.put("/README.TXT", v.erased["xEADME.TXT"]);
    fat.put("/BIG.BIN", v.erased["xIG.BIN"]);
    fat.put("/DOCS/PLAN.TXT", std::string(700, 'p') + "findme");
    fat.put("/LIVE.TXT", "live file");
    fat.del("/README.TXT");
    fat.del("/BIG.BIN");
    fat.del("/DOCS/PLAN.TXT");
    v.raw = fat.path();
    return v;
}

Volume hpfsVolume(const vt::TempDir& dir) {
    Volume v;
    vt::HpfsImage hpfs(dir.file("hpfs.img"), {.sectors = 16384});
    const vt::HpfsNode docs = hpfs.addDir(hpfs.root(), "DOCS");
    v.erased["Notes.txt"] = vt::pattern(5000, 3);
    v.erased["Report.dat"] = vt::pattern(70000, 4);
    hpfs.erase(hpfs.addFile(hpfs.root(), "Notes.txt", v.erased["Notes.txt"]));
    hpfs.erase(hpfs.addFile(docs.fnode, "Report.dat", v.erased["Report.dat"], {.extents = 3}));
    hpfs.addFile(hpfs.root(), "Live.txt", vt::pattern(100, 5));
    v.raw = hpfs.path();
    return v;
}

// A container of the raw image in dir, made as the tools make them; its path.
std::string makeContainer(const std::string& kind, const std::string& raw, const vt::TempDir& dir) {
    const std::string out = dir.file("disk." + kind);
    const std::string in = sh(raw);
    if (kind == "vdi") must("qemu-img convert -O vdi " + in + " " + sh(out));
    else if (kind == "vhd") must("qemu-img convert -O vpc -o force_size=on " + in + " " + sh(out));
    else if (kind == "vhd-fixed") must("qemu-img convert -O vpc -o subformat=fixed,force_size=on " + in + " " + sh(out));
    else if (kind == "vhdx") must("qemu-img convert -O vhdx " + in + " " + sh(out));
    else if (kind == "vmdk") must("qemu-img convert -O vmdk " + in + " " + sh(out));
    else if (kind == "vmdk-stream") must("qemu-img convert -O vmdk -o subformat=streamOptimized " + in + " " + sh(out));
    else if (kind == "vmdk-split") must("qemu-img convert -O vmdk -o subformat=twoGbMaxExtentSparse " + in + " " + sh(out));
    else if (kind == "vmdk-flat") must("qemu-img convert -O vmdk -o subformat=monolithicFlat " + in + " " + sh(out));
    else if (kind == "qcow") must("qemu-img convert -O qcow " + in + " " + sh(out));
    else if (kind == "qcow2") must("qemu-img convert -O qcow2 " + in + " " + sh(out));
    else if (kind == "qcow2-compressed") must("qemu-img convert -c -O qcow2 " + in + " " + sh(out));
    else if (kind == "e01") {
        // Segments of 1 MiB, uncompressed, so that the image spans several of them.
        must("ewfacquire -u -q -c none -S 1MiB -t " + sh(dir.file("disk")) + " " + in);
        return dir.file("disk.E01");
    } else if (kind == "vhd-diff") {
        // No tool of the system makes a differencing VHD. Its parent holds the raw image with
        // every seventh sector of the first 4 MiB changed; the child holds the sectors that set
        // them right, so that most sectors, and the blocks past 4 MiB whole, come from the parent.
        std::vector<uint8_t> bytes = vt::readFile(raw);
        for (size_t at = 3 * 512; at + 512 <= std::min<size_t>(bytes.size(), 4 << 20); at += 7 * 512)
            for (size_t i = 0; i < 512; i += 64) bytes[at + i] ^= 0xA5;
        vt::writeFile(dir.file("parent.img"), bytes);
        must("qemu-img convert -O vpc -o force_size=on " + sh(dir.file("parent.img")) + " " + sh(dir.file("parent.vhd")));
        vt::writeDifferencingVhd(dir.file("parent.vhd"), dir.file("parent.img"), raw, out);
    } else if (kind == "vhdx-diff") {
        // Neither: here every 512th sector of the first 2 MiB differs (a partly present block),
        // the third MiB whole (a fully present one); the rest comes from the parent.
        std::vector<uint8_t> bytes = vt::readFile(raw);
        for (size_t at = 5 * 512; at + 512 <= std::min<size_t>(bytes.size(), 2 << 20); at += 512 * 512) bytes[at] ^= 0x5A;
        for (size_t at = 2 << 20; at < std::min<size_t>(bytes.size(), 3 << 20); at += 512) bytes[at] ^= 0x5A;
        vt::writeFile(dir.file("parent.img"), bytes);
        must("qemu-img convert -O vhdx " + sh(dir.file("parent.img")) + " " + sh(dir.file("parent.vhdx")));
        vt::writeDifferencingVhdx(dir.file("parent.vhdx"), dir.file("parent.img"), raw, out);
    } else if (kind == "split") {
        must("split -b 1M -d -a 3 --numeric-suffixes=1 " + in + " " + sh(dir.file("disk.")));
        return dir.file("disk.001");
    }
    return out;
}

const char* const kKinds[] = {"vdi",  "vhd",   "vhd-fixed", "vhd-diff", "vhdx", "vhdx-diff",  "vmdk", "vmdk-stream", "vmdk-split",
                              "vmdk-flat", "qcow", "qcow2", "qcow2-compressed", "e01", "split"};

struct Case {
    std::string kind;
    bool hpfs;
};

void PrintTo(const Case& c, std::ostream* os) { *os << (c.hpfs ? "HPFS in " : "FAT in ") << c.kind; }

class ContainerReads : public ::testing::TestWithParam<Case> {};

// The scan lists what the raw image's scan lists, and every erased file comes back as the raw
// image gives it, which is the original.
TEST_P(ContainerReads, AsTheRawImage) {
    const Case c = GetParam();
    if (!have("qemu-img") || !have("qemu-nbd")) GTEST_SKIP() << "qemu-utils is not installed";
    if (c.kind == "e01" && !have("ewfacquire")) GTEST_SKIP() << "ewf-tools is not installed";
    vt::TempDir dir;
    const Volume v = c.hpfs ? hpfsVolume(dir) : fatVolume(dir);
    const std::string container = makeContainer(c.kind, v.raw, dir);
    const std::string img = sh(container), raw = sh(v.raw);

    const vt::CommandResult drives = vt::vandrel("drives " + img);
    ASSERT_EQ(drives.status, 0) << drives.out;
    EXPECT_NE(drives.out.find(c.hpfs ? "HPFS" : "FAT"), std::string::npos) << drives.out;
    EXPECT_NE(drives.out.find(" container; "), std::string::npos) << drives.out;
    for (const char* format : {"tsv", "json", "table"}) {
        const vt::CommandResult want = vt::vandrel("scan " + raw + " --format " + format);
        const vt::CommandResult got = vt::vandrel("scan " + img + " --format " + format);
        ASSERT_EQ(want.status, 0) << want.out;
        EXPECT_EQ(got.status, 0) << got.out;
        EXPECT_EQ(got.out, want.out) << format;
    }
    const std::string fromRaw = dir.file("from-raw"), fromContainer = dir.file("from-container");
    mkdir(fromRaw.c_str(), 0755);
    mkdir(fromContainer.c_str(), 0755);
    ASSERT_EQ(vt::vandrel("recover " + raw + " --all --to-dir " + sh(fromRaw) + " --original-dirs --create-dirs").status, 0);
    const vt::CommandResult r =
        vt::vandrel("recover " + img + " --all --to-dir " + sh(fromContainer) + " --original-dirs --create-dirs");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(vt::run("diff -r " + sh(fromRaw) + " " + sh(fromContainer) + " >/dev/null"), 0);
    for (const auto& [name, bytes] : v.erased) {
        std::string found;
        vt::run("find " + sh(fromContainer) + " -name " + sh(name), &found);
        while (!found.empty() && found.back() == '\n') found.pop_back();
        ASSERT_FALSE(found.empty()) << name << " was not recovered";
        EXPECT_EQ(vt::readFile(found), bytes) << name;
    }
    EXPECT_TRUE(nbdServersUnder(dir.path()).empty()) << "a qemu-nbd outlived vandrel";
}

std::vector<Case> allCases() {
    std::vector<Case> cases;
    for (const char* kind : kKinds) cases.push_back({kind, false});
    for (const char* kind : kKinds) cases.push_back({kind, true});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Formats, ContainerReads, ::testing::ValuesIn(allCases()), [](const auto& info) {
    std::string name = std::string(info.param.hpfs ? "Hpfs_" : "Fat_") + info.param.kind;
    for (char& ch : name)
        if (ch == '-') ch = '_';
    return name;
});

class Containers : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have("qemu-img") || !have("qemu-nbd")) GTEST_SKIP() << "qemu-utils is not installed";
    }
    vt::TempDir dir_;
};

// A differencing disk reads its parent where it holds nothing itself: the scan of a qcow2 or
// VMDK over a base, and of a qcow2 over a raw backing file, is the scan of the later state.
TEST_F(Containers, ChildrenReadThroughTheirBackingFiles) {
    vt::FatImage before(dir_.file("before.img"), 8192);
    before.put("/OLD.TXT", vt::pattern(20000, 6));
    before.put("/KEEP.TXT", "kept");
    const std::string afterImg = dir_.file("after.img"), fresh = dir_.file("fresh.bin");
    vt::writeFile(fresh, vt::pattern(9000, 7));
    must("cp " + sh(before.path()) + " " + sh(afterImg) + " && export MTOOLS_SKIP_CHECK=1 && mcopy -i " + sh(afterImg) +
         " " + sh(fresh) + " ::/NEW.TXT && mdel -i " + sh(afterImg) + " ::/OLD.TXT ::/NEW.TXT");
    const std::string want = vt::vandrel("scan " + sh(afterImg) + " --format tsv").out;
    ASSERT_NE(want.find("?LD.TXT"), std::string::npos) << want;
    ASSERT_NE(want.find("?EW.TXT"), std::string::npos) << want;
    struct Child {
        std::string name, make;
    };
    const std::string b = sh(before.path()), a = sh(afterImg);
    const Child children[] = {
        {"child.qcow2", "qemu-img convert -O qcow2 " + b + " base.qcow2 && qemu-img convert -O qcow2 -B base.qcow2 -F qcow2 " + a + " child.qcow2"},
        {"child.vmdk", "qemu-img convert -O vmdk " + b + " base.vmdk && qemu-img convert -O vmdk -B base.vmdk -F vmdk " + a + " child.vmdk"},
        {"over-raw.qcow2", "qemu-img convert -O qcow2 -B " + b + " -F raw " + a + " over-raw.qcow2"},
    };
    for (const Child& c : children) {
        must("cd " + sh(dir_.path()) + " && " + c.make);
        const vt::CommandResult got = vt::vandrel("scan " + sh(dir_.file(c.name)) + " --format tsv");
        EXPECT_EQ(got.status, 0) << c.name << ": " << got.out;
        EXPECT_EQ(got.out, want) << c.name;
        const std::string out = dir_.file(c.name + ".out");
        mkdir(out.c_str(), 0755);
        const vt::CommandResult r = vt::vandrel("recover " + sh(dir_.file(c.name)) + " --all --to-dir " + sh(out));
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(vt::readFile(out + "/xLD.TXT"), vt::pattern(20000, 6)) << c.name;
        EXPECT_EQ(vt::readFile(out + "/xEW.TXT"), vt::pattern(9000, 7)) << c.name;
    }
    // Without its parent a child is not read at all.
    must("mv " + sh(dir_.file("base.qcow2")) + " " + sh(dir_.file("gone.qcow2")));
    const vt::CommandResult orphan = vt::vandrel("scan " + sh(dir_.file("child.qcow2")));
    EXPECT_EQ(orphan.status, 2) << orphan.out;
    EXPECT_NE(orphan.out.find("base.qcow2"), std::string::npos) << orphan.out;
    EXPECT_NE(orphan.out.find("missing"), std::string::npos) << orphan.out;
}

// A 32 GiB VDI that holds two small partitions, one near its end: the drive list finds both at
// their 64-bit offsets, and each scans as the same partition of the raw disk.
TEST_F(Containers, SparseDiskWithPartitionsFarIn) {
    const std::string raw = dir_.file("disk.img"), vdi = dir_.file("disk.vdi");
    const uint64_t far = 31ull * 1024 * 1024 * 1024 / 512;  // 31 GiB in, in sectors
    must("truncate -s 32G " + sh(raw) + " && printf 'label: dos\\nstart=2048, size=40960, type=6\\nstart=" +
         std::to_string(far) + ", size=40960, type=6\\n' | sfdisk -q " + sh(raw) + " && mkfs.fat -F 16 --offset 2048 -h 2048 " +
         sh(raw) + " 20480 >/dev/null 2>&1 && mkfs.fat -F 16 --offset " + std::to_string(far) + " -h " + std::to_string(far) + " " +
         sh(raw) + " 20480 >/dev/null 2>&1");
    for (const auto& [offset, name] : {std::pair<uint64_t, const char*>{2048, "NEAR.TXT"}, {far, "FAR.TXT"}}) {
        const std::string file = dir_.file(name);
        vt::writeFile(file, vt::pattern(12000, (uint32_t)offset));
        const std::string at = "-i " + sh(raw) + "@@" + std::to_string(offset * 512);
        must("MTOOLS_SKIP_CHECK=1 mcopy " + at + " " + sh(file) + " ::/" + name + " && MTOOLS_SKIP_CHECK=1 mdel " + at +
             " ::/" + name);
    }
    must("qemu-img convert -O vdi " + sh(raw) + " " + sh(vdi));
    struct stat st;
    ASSERT_EQ(stat(vdi.c_str(), &st), 0);
    EXPECT_LT((uint64_t)st.st_size, 64ull * 1024 * 1024) << "the VDI is not sparse";
    const vt::CommandResult drives = vt::vandrel("drives " + sh(vdi));
    EXPECT_NE(drives.out.find("disk.vdi@2 (VDI container; FAT, 20971520 bytes at " + std::to_string(far * 512) + ")"),
              std::string::npos)
        << drives.out;
    for (const char* part : {"@1", "@2"}) {
        const vt::CommandResult want = vt::vandrel("scan " + sh(raw + part) + " --format tsv");
        const vt::CommandResult got = vt::vandrel("scan " + sh(vdi + part) + " --format tsv");
        EXPECT_EQ(got.status, 0) << got.out;
        EXPECT_EQ(got.out, want.out) << part;
        const std::string target = dir_.file(std::string("got") + part);
        EXPECT_EQ(vt::vandrel("recover " + sh(vdi + part) + " 1 --to " + sh(target)).status, 0);
        EXPECT_EQ(vt::readFile(target), vt::pattern(12000, part[1] == '1' ? 2048 : (uint32_t)far)) << part;
    }
}

// Clearing is refused on a container with the way to a writable copy (exit 2), the prompted
// walk's Clear too, and no byte of the container changes.
TEST_F(Containers, ClearingIsRefused) {
    vt::FatImage fat(dir_.file("fat.img"), 2048);
    fat.put("/GONE.TXT", vt::pattern(5000, 8));
    fat.del("/GONE.TXT");
    for (const char* kind : {"vdi", "qcow2", "split"}) {
        const std::string container = makeContainer(kind, fat.path(), dir_);
        const std::string before = md5(container);
        const vt::CommandResult r = vt::vandrel("clear " + sh(container) + " --all --yes");
        EXPECT_EQ(r.status, 2) << kind << ": " << r.out;
        EXPECT_NE(r.out.find("container, which is only read"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(std::string(kind) == "split" ? "into one file" : "qemu-img convert -O raw"), std::string::npos)
            << r.out;
        vt::writeFile(dir_.file("keys"), std::string("c\nq\n"));
        const vt::CommandResult walk = vt::vandrel("recover " + sh(container) + " 1 --to " + sh(dir_.file("walk.txt")) +
                                                   " --prompted --yes < " + sh(dir_.file("keys")));
        EXPECT_NE(walk.out.find("Nothing was cleared: "), std::string::npos) << walk.out;
        EXPECT_NE(walk.out.find("container, which is only read"), std::string::npos) << walk.out;
        EXPECT_EQ(md5(container), before) << kind;
    }
    // The host refuses a write handle as well, whoever asks.
    const std::string vdi = dir_.file("disk.vdi");
    DriveMapOptions o;
    o.sources = {vdi};
    std::string error;
    ASSERT_TRUE(HostBuildDriveMap(o, &error)) << error;
    const char drive[] = {HostFindDriveLetter(vdi), ':', 0};
    HFILE h = 0;
    EXPECT_EQ(HostOpen(drive, OPEN_IF_EXISTS, OPEN_FLAGS_DASD | OPEN_ACCESS_READWRITE, &h), (ULONG)HERR_WRITE_PROTECT);
    EXPECT_NE(HostReadOnlyReason(drive[0]).find("qemu-img convert -O raw"), std::string::npos);
    HostBuildDriveMap(DriveMapOptions{}, &error);
}

// No target lies on a file the container reads: the container, its parent, its backing file,
// a segment.
TEST_F(Containers, TargetsStayOffEveryFileRead) {
    vt::FatImage fat(dir_.file("fat.img"), 4096);
    fat.put("/GONE.TXT", vt::pattern(5000, 9));
    fat.del("/GONE.TXT");
    must("cd " + sh(dir_.path()) + " && qemu-img convert -O qcow2 fat.img base.qcow2 && qemu-img create -q -f qcow2 -b " +
         "base.qcow2 -F qcow2 child.qcow2 && qemu-img create -q -f qcow2 -b fat.img -F raw over-raw.qcow2 && " +
         "qemu-img convert -O vmdk -o subformat=twoGbMaxExtentSparse fat.img split.vmdk");
    makeContainer("split", fat.path(), dir_);
    struct Refused {
        std::string source, target;
    };
    const Refused cases[] = {
        {"child.qcow2", "base.qcow2"},      {"child.qcow2", "child.qcow2"}, {"over-raw.qcow2", "fat.img"},
        {"split.vmdk", "split-s001.vmdk"}, {"disk.001", "disk.002"},
    };
    for (const Refused& c : cases) {
        const std::string target = dir_.file(c.target), before = md5(target);
        const vt::CommandResult r =
            vt::vandrel("recover " + sh(dir_.file(c.source)) + " 1 --to " + sh(target) + " --replace");
        EXPECT_EQ(r.status, 2) << c.source << " -> " << c.target << ": " << r.out;
        EXPECT_NE(r.out.find("the target lies on the drive being recovered from"), std::string::npos) << r.out;
        EXPECT_EQ(md5(target), before) << c.target;
    }
}

// Damaged or hostile containers give a clear error or a bounded result, and never a hang: a
// truncated qcow2 or VDI reads as qemu reads it (zeros where the file ends), an EWF image with a
// segment cut short or missing is refused (libewf would read wrong bytes there), a loop of
// backing files, an encrypted image and a header that claims a petabyte are met.
TEST_F(Containers, DamagedContainersAreMetSafely) {
    if (!have("ewfacquire")) GTEST_SKIP() << "ewf-tools is not installed";
    vt::FatImage fat(dir_.file("fat.img"), 4096);
    vt::writeFile(dir_.file("noise.img"), vt::pattern(4 << 20, 10));
    const std::string d = sh(dir_.path());
    must("cd " + d + " && qemu-img convert -O qcow2 fat.img whole.qcow2 && head -c 4096 whole.qcow2 > cut.qcow2" +
         " && qemu-img convert -O vdi fat.img whole.vdi && head -c 3000 whole.vdi > cut.vdi" +
         " && qemu-img create -q -f qcow2 -u -b b.qcow2 -F qcow2 a.qcow2 16M" +
         " && qemu-img create -q -f qcow2 -u -b a.qcow2 -F qcow2 b.qcow2 16M" +
         " && qemu-img create -q -f qcow2 huge.qcow2 1P" +
         " && qemu-img create -q -f qcow2 --object secret,id=s0,data=password -o encrypt.format=luks,encrypt.key-secret=s0,encrypt.iter-time=10" +
         " secret.qcow2 16M" +
         " && ewfacquire -u -q -c none -S 1MiB -t cut noise.img >/dev/null && truncate -s 500000 cut.E03" +
         " && ewfacquire -u -q -c none -S 1MiB -t gap noise.img >/dev/null && rm gap.E04");
    struct Expect {
        const char* file;
        int status;
        const char* words;
    };
    const Expect cases[] = {
        {"cut.qcow2", 0, "QCOW2 container; unknown, 4194304 bytes"},
        {"cut.vdi", 0, "VDI container; FAT, 4194304 bytes"},
        {"cut.E01", 2, "its segments are incomplete"},
        {"gap.E01", 2, "its segments are incomplete"},
        {"a.qcow2", 2, "make a loop"},
        {"secret.qcow2", 2, "encrypted"},
        {"huge.qcow2", 0, "QCOW2 container; unknown, 1125899906842624 bytes"},
    };
    for (const Expect& c : cases) {
        const vt::CommandResult r = vt::vandrel("drives " + sh(dir_.file(c.file)));
        EXPECT_EQ(r.status, c.status) << c.file << ": " << r.out;
        EXPECT_NE(r.out.find(c.words), std::string::npos) << c.file << ": " << r.out;
    }
    const vt::CommandResult scan = vt::vandrel("scan " + sh(dir_.file("cut.vdi")) + " --format tsv");
    EXPECT_EQ(scan.status, 0) << scan.out;
    EXPECT_TRUE(nbdServersUnder(dir_.path()).empty());
}

// The qemu-nbd that serves a VDI lives while its source is in the map and ends with it.
TEST_F(Containers, TheServerEndsWithTheSource) {
    vt::FatImage fat(dir_.file("fat.img"), 2048);
    fat.put("/A.TXT", "abc");
    const std::string vdi = makeContainer("vdi", fat.path(), dir_);
    const int before = nbdChildren();
    DriveMapOptions o;
    o.sources = {vdi};
    std::string error;
    ASSERT_TRUE(HostBuildDriveMap(o, &error)) << error;
    EXPECT_EQ(nbdChildren(), before + 1);
    const char drive[] = {HostFindDriveLetter(vdi), ':', 0};
    HFILE h = 0;
    ASSERT_EQ(HostOpen(drive, OPEN_IF_EXISTS, OPEN_FLAGS_DASD | OPEN_ACCESS_READONLY, &h), 0u);
    std::vector<uint8_t> boot(512);
    ULONG cb = 0;
    EXPECT_EQ(HostRead(h, boot.data(), 512, &cb), 0u);
    EXPECT_EQ(cb, 512u);
    EXPECT_EQ(boot[510], 0x55);
    const std::vector<uint8_t> raw = vt::readFile(fat.path());
    EXPECT_EQ(std::vector<uint8_t>(raw.begin(), raw.begin() + 512), boot);
    // An open handle keeps the disk; the map alone no longer does.
    ASSERT_TRUE(HostBuildDriveMap(DriveMapOptions{}, &error)) << error;
    EXPECT_EQ(nbdChildren(), before + 1);
    EXPECT_EQ(HostClose(h), 0u);
    EXPECT_EQ(nbdChildren(), before);
    EXPECT_TRUE(nbdServersUnder(dir_.path()).empty());
}

// Runs of reads through a container, which its helpers read ahead of, give the raw image's
// bytes: reads of an odd size, a run that turns back, one that ends at the disk's end.
TEST_F(Containers, RunsOfReadsGiveTheRawBytes) {
    const std::string raw = dir_.file("noise.img");
    vt::writeFile(raw, vt::pattern(6 << 20, 11));
    for (const char* kind : {"qcow2", "vdi", "vhd"}) {
        const std::string container = makeContainer(kind, raw, dir_);
        DriveMapOptions o;
        o.sources = {container};
        std::string error;
        ASSERT_TRUE(HostBuildDriveMap(o, &error)) << error;
        const char drive[] = {HostFindDriveLetter(container), ':', 0};
        HFILE h = 0;
        ASSERT_EQ(HostOpen(drive, OPEN_IF_EXISTS, OPEN_FLAGS_DASD | OPEN_ACCESS_READONLY, &h), 0u) << kind;
        const std::vector<uint8_t> want = vt::readFile(raw);
        std::vector<uint8_t> got(want.size() + 12345);
        auto readFrom = [&](uint64_t start) {
            EXPECT_EQ(HostSeek(h, start), 0u);
            size_t at = start;
            for (ULONG cb = 0; HostRead(h, got.data() + at, 12288, &cb) == 0 && cb > 0;) at += cb;
            return at;
        };
        EXPECT_EQ(readFrom(0), want.size()) << kind;
        EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin())) << kind;
        std::fill(got.begin(), got.end(), 0);
        EXPECT_EQ(readFrom(1000000), want.size()) << kind;  // back, and on to the end again
        EXPECT_TRUE(std::equal(want.begin() + 1000000, want.end(), got.begin() + 1000000)) << kind;
        EXPECT_EQ(HostClose(h), 0u);
        ASSERT_TRUE(HostBuildDriveMap(DriveMapOptions{}, &error)) << error;
    }
}

// Once qemu-img's map is there, the runs it finds are read from the container's files
// themselves and its zero runs as zeros: every byte of the disk is still the raw image's, in a
// container of one file, of several (extents), and in a chain whose top file writes over part
// of its backing file's data and of its hole.
TEST(ContainerMap, ReadsAsTheRawImageOnceMapped) {
    if (!have("qemu-img") || !have("qemu-io")) GTEST_SKIP() << "qemu-utils is not installed";
    vt::TempDir dir;
    std::vector<uint8_t> raw = vt::pattern(6 << 20, 21);
    std::fill(raw.begin() + (2 << 20), raw.begin() + (4 << 20), 0);  // a hole in the middle
    vt::writeFile(dir.file("noise.img"), raw);
    for (const std::string kind : {"vdi", "vhd", "vmdk", "vmdk-split", "vmdk-flat", "qcow2", "qcow2-compressed", "backed"}) {
        SCOPED_TRACE(kind);
        std::vector<uint8_t> want = raw;
        std::string path;
        if (kind == "backed") {
            const std::string base = makeContainer("qcow2", dir.file("noise.img"), dir);
            path = dir.file("top.qcow2");
            must("qemu-img create -q -f qcow2 -b " + sh(base) + " -F qcow2 " + sh(path));
            must("qemu-io -f qcow2 -c 'write -q -P 0x5a 1536k 1m' " + sh(path));
            std::fill(want.begin() + (1536 << 10), want.begin() + (2560 << 10), 0x5a);
        } else {
            path = makeContainer(kind, dir.file("noise.img"), dir);
        }
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        devices::Container c;
        std::string error;
        ASSERT_TRUE(devices::openContainer(path, fd, &c, &error)) << error;
        ASSERT_TRUE(c.disk);
        const bool mapped = devices::waitForMap(*c.disk, std::chrono::seconds(20));
        EXPECT_TRUE(mapped || kind == "qcow2-compressed");
        want.resize(c.disk->size(), 0);
        std::vector<uint8_t> got(want.size());
        const size_t piece = 100000;  // pieces that cross the runs' ends
        for (size_t at = 0; at < got.size(); at += piece) {
            const size_t cb = std::min(piece, got.size() - at);
            ASSERT_EQ(c.disk->read(got.data() + at, cb, at), (ssize_t)cb) << at;
        }
        EXPECT_TRUE(got == want);
        c.disk.reset();
        close(fd);
    }
}

// A differencing VHD reads its parent where the parent is the one it was made from, and says
// so where the parent is missing or another disk.
TEST(ContainerChain, DifferencingVhdNeedsItsOwnParent) {
    if (!have("qemu-img")) GTEST_SKIP() << "qemu-utils is not installed";
    vt::TempDir dir;
    const Volume v = fatVolume(dir);
    const std::string child = makeContainer("vhd-diff", v.raw, dir);
    EXPECT_EQ(vt::vandrel("drives " + sh(child)).status, 0);
    must("mv " + sh(dir.file("parent.vhd")) + " " + sh(dir.file("kept.vhd")));
    vt::CommandResult r = vt::vandrel("drives " + sh(child));
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.out.find("parent.vhd of " + child + " is missing"), std::string::npos) << r.out;
    must("qemu-img convert -O vpc -o force_size=on " + sh(dir.file("parent.img")) + " " + sh(dir.file("parent.vhd")));
    r = vt::vandrel("drives " + sh(child));
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.out.find("is not the parent that " + child + " was made from"), std::string::npos) << r.out;

    // A block that the child's table puts far past its end is an error of the read, not bytes.
    must("mv " + sh(dir.file("kept.vhd")) + " " + sh(dir.file("parent.vhd")));
    std::vector<uint8_t> bytes = vt::readFile(child);
    const size_t bat = 512 + 1024 + 512;  // where the writer puts it
    ASSERT_NE(bytes[bat], 0xFF);
    bytes[bat] = 0x7F;
    vt::writeFile(child, bytes);
    r = vt::vandrel("scan " + sh(child));
    EXPECT_NE(r.status, 0);
    EXPECT_LT(r.status, 128) << r.out;
    EXPECT_NE(r.out.find("cannot be read"), std::string::npos) << r.out;
}

}  // namespace

namespace {

// The libraries that only containers and udisks2 need are opened on first use, not linked.
TEST(LazyLibraries, TheProgramLinksNoneOfThem) {
    std::string needed;
    ASSERT_EQ(vt::run(std::string("readelf -d ") + VANDREL_BINARY + " | grep NEEDED", &needed), 0);
    EXPECT_NE(needed.find("libblkid"), std::string::npos) << needed;
    for (const char* lib : {"libvhdi", "libvmdk", "libqcow", "libewf", "libsmraw", "libnbd", "libsystemd"})
        EXPECT_EQ(needed.find(lib), std::string::npos) << lib << " is linked:\n" << needed;
}

// A machine where a library cannot be opened: the library's file is hidden in a mount namespace
// of the command alone (a bind mount of /dev/null over it).
vt::CommandResult withoutLibrary(const std::string& soname, const std::string& args) {
    std::string file;
    vt::run("ldconfig -p | awk '$1 == \"" + soname + "\" && /x86-64/ {print $NF; exit}'", &file);
    while (!file.empty() && file.back() == '\n') file.pop_back();
    vt::CommandResult r;
    r.out = "no " + soname + " in the loader's cache";
    r.status = -1;
    if (file.empty()) return r;
    std::string out;
    const int status = vt::run("unshare --mount sh -c 'mount --bind /dev/null " + file + " && " + VANDREL_BINARY + " " + args +
                                   "' 2>&1",
                               &out);
    return {status, out};
}

TEST(LazyLibraries, AMissingLibraryIsNamedWithItsPackage) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root (a mount namespace)";
    if (!have("ewfacquire") || !have("qemu-img") || !have("unshare")) GTEST_SKIP() << "needs ewf-tools, qemu-utils, unshare";
    vt::TempDir dir;
    const Volume v = fatVolume(dir);
    const std::string e01 = makeContainer("e01", v.raw, dir);
    vt::CommandResult r = withoutLibrary("libewf.so.2", "scan " + sh(e01));
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_LT(r.status, 128) << r.out;
    EXPECT_NE(r.out.find("reading EWF needs libewf2: apt-get install libewf2"), std::string::npos) << r.out;
    // The other commands do not need it, and a format that qemu-nbd also reads goes there.
    EXPECT_EQ(withoutLibrary("libewf.so.2", "scan " + sh(v.raw)).status, 0);
    const std::string qcow2 = makeContainer("qcow2", v.raw, dir);
    r = withoutLibrary("libqcow.so.1", "scan " + sh(qcow2));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("EADME.TXT  (root)"), std::string::npos) << r.out;
}

}  // namespace
