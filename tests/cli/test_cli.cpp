// The vandrel command end to end, on FAT volumes made by mkfs.fat and mtools.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <sstream>

#include "fat/fat_helpers.h"
#include "support/test_support.h"

namespace {

using Result = vt::CommandResult;
using vt::vandrel;

// Fixture that builds a fresh volume before each test, so a test may clear or recover files
// without disturbing the next one. The volume holds two erased files, README.TXT in the root and
// PLAN.TXT in \DOCS, and LIVE.TXT, which has to come through untouched. Tests pass img_ to the
// command and read the image back through fat_->path().
class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        fat_ = std::make_unique<vt::FatImage>(dir_.file("vol.img"), 8192);
        readme_ = vt::pattern(3000, 1);
        fat_->put("/README.TXT", readme_);
        fat_->mkdir("/DOCS");
        // 700 + 6 + 100 = 806 bytes, the size the listing test expects. The search test expects
        // "findme" at offset 700, which is counted from the start of a cluster, so it holds only
        // while a cluster is longer than 700 bytes.
        fat_->put("/DOCS/PLAN.TXT", std::string(700, 'p') + "findme" + std::string(100, 'q'));
        fat_->put("/LIVE.TXT", "live file");
        // Both files are erased only after everything has been written. Otherwise LIVE.TXT could
        // take over a freed directory entry or freed clusters, and an erased file would be lost
        // from the listing or damaged.
        fat_->del("/README.TXT");
        fat_->del("/DOCS/PLAN.TXT");
        img_ = vt::sh(fat_->path());
    }
    // Looks the name up as a whole tsv field, goes back to the start of that row and lets stoi
    // read the number up to the first tab. A name that is not listed gives 0, which is no valid
    // index, so callers can test for it. The name must be given as listed, with "?" for the lost
    // first character.
    int indexOf(const std::string& name) {
        Result r = vandrel("scan " + img_ + " --format tsv");
        size_t at = r.out.find("\t" + name + "\t");
        return at == std::string::npos ? 0 : std::stoi(r.out.substr(r.out.rfind('\n', at) + 1));
    }
    // Declared before fat_ because members are destroyed in reverse order: the image object goes
    // first, while its directory still exists.
    vt::TempDir dir_;
    std::unique_ptr<vt::FatImage> fat_;
    std::vector<uint8_t> readme_;
    // The image path already quoted for the shell. It goes into command strings as it is; file
    // helpers need the plain path instead.
    std::string img_;
};

// A file that lay past cluster 65535 and whose entry lost the high half of its start cluster is
// marked in the table and in JSON (and nowhere else), and its recovery warns and exits 3, in a
// batch too; a file below, whose possible start above lies inside another erased file, is not.
TEST(CliFat32, AStartThatLostItsHighHalfIsMarkedAndWarnedOf) {
    vt::TempDir dir;
    vt::FatImage v(dir.file("vol32.img"), 65536, "-F 32 -s 1");
    v.put("/NOTE.TXT", "a note");
    // With 512-byte clusters these 40 MiB take 81,920 clusters, which pushes LOST.BIN, written
    // next, past cluster 65,535. Only then does its start need the high half that the test
    // removes.
    v.put("/FILLER.BIN", vt::pattern(40 << 20, 3));
    v.put("/LOST.BIN", vt::pattern(3000, 4));
    for (const char* f : {"/NOTE.TXT", "/FILLER.BIN", "/LOST.BIN"}) v.del(f);
    const uint64_t lost = ft::findEntry(v.path(), "LOST    BIN");
    // Offset 0x14 of a FAT32 directory entry holds the high 16 bits of the start cluster. If they
    // were zero already, the patch below would change nothing and the test would prove nothing.
    ASSERT_NE(ft::bytesAt(v.path(), lost + 0x14, 2), (std::vector<uint8_t>{0, 0})) << "LOST.BIN lies past cluster 65535";
    // Leaves only the low 16 bits of the start. A start at cluster 81,924, for example, would now
    // read as 81,924 - 65,536 = 16,388.
    ft::patch(v.path(), lost + 0x14, {0, 0});
    const std::string img = vt::sh(v.path());

    Result json = vandrel("scan " + img + " --format json");
    ASSERT_EQ(json.status, 0) << json.out;
    std::string file = dir.file("scan.json");
    vt::writeFile(file, json.out);
    // The rows are keyed by name. For the unmarked file the key has to be absent, not merely
    // false; a failed assert or a missing name makes python3 exit with an error, which the status
    // check below catches.
    std::string check = "python3 -c \"import json,sys; d={x['name']: x for x in json.load(open(sys.argv[1]))}; "
                        "assert d['?OST.BIN']['start_cluster_uncertain'] is True; "
                        "assert 'start_cluster_uncertain' not in d['?OTE.TXT']\" ";
    EXPECT_EQ(vt::run(check + vt::sh(file)), 0) << json.out;
    Result table = vandrel("scan " + img);
    // Cuts the table from the name to the end of its row, so that a mark on another file's row
    // cannot satisfy or spoil a check.
    auto lineOf = [&](const std::string& name) {
        const size_t at = table.out.find(name);
        return at == std::string::npos ? std::string() : table.out.substr(at, table.out.find('\n', at) - at);
    };
    // The stored start lies inside FILLER.BIN's run, so the two are judged together as well.
    EXPECT_NE(lineOf("?OST.BIN").find("fragmented?, start?"), std::string::npos) << table.out;
    EXPECT_EQ(lineOf("?OTE.TXT").find("start?"), std::string::npos) << table.out;
    Result tsv = vandrel("scan " + img + " --format tsv");
    EXPECT_EQ(tsv.out.find("start?"), std::string::npos);
    auto indexOf = [&](const std::string& name) {
        const size_t at = tsv.out.find("\t" + name + "\t");
        return at == std::string::npos ? std::string("0") : std::to_string(std::stoi(tsv.out.substr(tsv.out.rfind('\n', at) + 1)));
    };
    Result marked = vandrel("recover " + img + " " + indexOf("?OST.BIN") + " --to " + vt::sh(dir.file("lost.bin")));
    // The file is written and reported as recovered, yet the status is 3 and not 0, so that a
    // script can notice the doubtful start without reading the text.
    EXPECT_EQ(marked.status, 3) << marked.out;
    EXPECT_NE(marked.out.find("File successfully recovered\n"), std::string::npos) << marked.out;
    EXPECT_NE(marked.out.find("\nWarning: start?: "), std::string::npos) << marked.out;
    Result unmarked = vandrel("recover " + img + " " + indexOf("?OTE.TXT") + " --to " + vt::sh(dir.file("note.txt")));
    EXPECT_EQ(unmarked.status, 0) << unmarked.out;
    EXPECT_EQ(unmarked.out.find("start?"), std::string::npos) << unmarked.out;
    vt::run("mkdir " + vt::sh(dir.file("all")));
    // A single index with --to-dir goes through the batch path, which prints rows. There the doubt
    // shows as marks behind OK, and the status is 3 again.
    Result batch = vandrel("recover " + img + " " + indexOf("?OST.BIN") + " --to-dir " + vt::sh(dir.file("all")));
    EXPECT_EQ(batch.status, 3) << batch.out;
    EXPECT_NE(batch.out.find("xOST.BIN: OK (fragmented?, start?)"), std::string::npos) << batch.out;
}

// Checks the three formats against the same volume: tsv by exact rows, JSON by parsing it, and the
// table by its way of writing sizes.
TEST_F(CliTest, ScanListsInEveryFormat) {
    Result tsv = vandrel("scan " + img_ + " --format tsv");
    ASSERT_EQ(tsv.status, 0) << tsv.out;
    EXPECT_NE(tsv.out.find("index\tname\tdirectory\tsize\tcondition\tlong name\trestored name\n"), std::string::npos);
    // The two tabs before the line end are the empty long name and restored name columns: a plain
    // 8.3 name has no long name, and the columns stay in place when they are empty.
    EXPECT_NE(tsv.out.find("\t?EADME.TXT\t(root)\t3000\tintact\t\t\n"), std::string::npos) << tsv.out;
    EXPECT_NE(tsv.out.find("\t?LAN.TXT\t\\DOCS\t806\tintact\t\t\n"), std::string::npos) << tsv.out;

    Result json = vandrel("scan " + img_ + " --format json");
    ASSERT_EQ(json.status, 0);
    std::string file = dir_.file("scan.json");
    vt::writeFile(file, json.out);
    // Exactly two entries proves that LIVE.TXT is not listed. The keys are compared as a subset,
    // so a further key does not fail the test while a missing one does.
    std::string check = "python3 -c \"import json,sys; d=json.load(open(sys.argv[1])); "
                        "assert len(d)==2; assert all(set(['index','name','directory','size','condition','extended_attributes','long_name','long_directory','restored_name','first_cluster'])<=set(x) for x in d)\" ";
    EXPECT_EQ(vt::run(check + vt::sh(file)), 0) << json.out;

    Result table = vandrel("scan " + img_);
    EXPECT_EQ(table.status, 0);
    // The table groups the digits of a size, whereas tsv keeps 3000 plain for programs to read.
    EXPECT_NE(table.out.find("3,000"), std::string::npos);
}

// --dirs matches the directory path as it is: "\" is no character a mask's "1" or "?" stands
// for, and "\A\*" is \A and what lies below it, not \A1B.
TEST(CliMasks, DirsMatchThePathAsItIs) {
    vt::TempDir dir;
    vt::FatImage v(dir.file("dirs.img"), 4096);
    for (const char* d : {"/A", "/A/SUB", "/A1B", "/DOCS", "/DOCS/OLD"}) v.mkdir(d);
    for (const char* f : {"/A/ONE.TXT", "/A/SUB/TWO.TXT", "/A1B/TWO.TXT", "/DOCS/OLD/THREE.TXT", "/ROOT.TXT"}) {
        // Writing and erasing in one loop works here because the five files lie in five different
        // directories, so no file takes over the erased entry of an earlier one. Their clusters
        // may be reused, but only the directory column is checked.
        v.put(f, std::string("text of ") + f);
        v.del(f);
    }
    // The rows also fix that case is ignored (\a* finds \A), that "*" runs across backslashes (\a*
    // finds \A\SUB too), that a mask without wildcards finds just that one directory, and that
    // files of the root answer to the text "(root)".
    struct Case {
        const char* mask;
        std::set<std::string> dirs;
    } cases[] = {
        {"\\A\\*", {"\\A", "\\A\\SUB"}},
        {"\\A1*", {"\\A1B"}},
        {"\\A?B", {"\\A1B"}},
        {"\\a*", {"\\A", "\\A\\SUB", "\\A1B"}},
        {"*\\OLD", {"\\DOCS\\OLD"}},
        {"\\A\\SUB", {"\\A\\SUB"}},
        {"(root)", {"(root)"}},
    };
    for (const Case& c : cases) {
        Result r = vandrel("scan " + vt::sh(v.path()) + " --format tsv --dirs " + vt::sh(c.mask));
        ASSERT_EQ(r.status, 0) << r.out;
        std::set<std::string> listed;
        std::istringstream lines(r.out);
        std::string line;
        std::getline(lines, line);  // the header
        while (std::getline(lines, line)) {
            // The directory is the field between the second and the third tab. In a row of 1,
            // ?NE.TXT, \A and 18, the tabs stand at 1, 9 and 12, so the field starts at 10 and is
            // 12 - 9 - 1 = 2 characters long.
            const size_t name = line.find('\t'), directory = line.find('\t', name + 1);
            listed.insert(line.substr(directory + 1, line.find('\t', directory + 1) - directory - 1));
        }
        EXPECT_EQ(listed, c.dirs) << c.mask << "\n" << r.out;
    }
}

// The (name, directory) pairs of a tsv listing.
std::set<std::pair<std::string, std::string>> listedPairs(const std::string& tsv) {
    // A set, so neither the order of the rows nor their index numbers matter to the comparison. A
    // listing with nothing but its header gives an empty set, which is what a mask without a match
    // should produce.
    std::set<std::pair<std::string, std::string>> listed;
    std::istringstream lines(tsv);
    std::string line;
    std::getline(lines, line);  // the header
    while (std::getline(lines, line)) {
        const size_t name = line.find('\t'), directory = line.find('\t', name + 1);
        listed.insert({line.substr(name + 1, directory - name - 1),
                       line.substr(directory + 1, line.find('\t', directory + 1) - directory - 1)});
    }
    return listed;
}

// --files and --dirs match the long name and the long directory path as well as the names the
// list shows.
TEST(CliMasks, MatchLongNamesAndLongDirectoryPaths) {
    vt::TempDir dir;
    vt::FatImage v(dir.file("long.img"), 1440);
    v.mkdir("/My Documents");
    for (const char* f : {"/Quarterly report 2026.txt", "/My Documents/Quarterly report 2026.txt", "/NOTE.TXT",
                          "/My Documents/Summer.txt"})
        v.put(f, std::string("text of ") + f);
    // Erased in a loop of its own: two files share each directory, and a file written after an
    // erasure there could overwrite the erased entry and its long name.
    for (const char* f : {"/Quarterly report 2026.txt", "/My Documents/Quarterly report 2026.txt", "/NOTE.TXT",
                          "/My Documents/Summer.txt"})
        v.del(f);
    using Pairs = std::set<std::pair<std::string, std::string>>;
    // Both reports get the same short name, and only the directory tells them apart, hence pairs.
    // The folder is live, so its short name keeps its first letter, while the erased files show
    // "?" in its place.
    const std::pair<std::string, std::string> rootReport{"?UARTE~1.TXT", "(root)"}, docsReport{"?UARTE~1.TXT", "\\MYDOCU~1"},
        note{"?OTE.TXT", "(root)"}, summer{"?UMMER.TXT", "\\MYDOCU~1"};
    // A file has to pass both masks, so "Q*" with "(root)" drops the report in the folder. "Q*"
    // can match only by the long name, since the listed name begins with "?". "Report*" finds
    // nothing because a mask has to fit the name from its first character.
    struct Case {
        const char* files;
        const char* dirs;
        Pairs listed;
    } cases[] = {
        {"Quarterly*", "*", {rootReport, docsReport}},
        {"*report 2026.t*", "*", {rootReport, docsReport}},
        {"?UARTE~1.TXT", "*", {rootReport, docsReport}},
        {"*", "\\My Documents", {docsReport, summer}},
        {"*", "\\my doc*", {docsReport, summer}},
        {"*", "\\MYDOCU~1", {docsReport, summer}},
        {"Q*", "(root)", {rootReport}},
        {"Summer*", "\\My*", {summer}},
        {"Report*", "*", {}},
    };
    for (const Case& c : cases) {
        Result r = vandrel("scan " + vt::sh(v.path()) + " --format tsv --files " + vt::sh(c.files) + " --dirs " +
                           vt::sh(c.dirs));
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(listedPairs(r.out), c.listed) << c.files << " " << c.dirs << "\n" << r.out;
    }
}

// The byte position of a cluster, as the boot sector of a FAT12, FAT16 or FAT32 volume places it.
uint64_t clusterPos(const std::string& image, uint32_t k) {
    const std::vector<uint8_t> b = vt::readFile(image);
    auto le16 = [&](size_t o) { return (uint32_t)(b[o] | b[o + 1] << 8); };
    // The 16-bit count of sectors per FAT at 0x16 is zero on FAT32, which keeps a 32-bit count at
    // 0x24 instead.
    const uint32_t bytesPerSector = le16(0x0B), fatSectors = le16(0x16) ? le16(0x16) : le16(0x24) | le16(0x26) << 16;
    const uint64_t rootBytes = (uint64_t)le16(0x11) * 32;
    // The data area follows the reserved sectors, the FATs and the root directory rounded up to
    // whole sectors. On a 1440 KiB floppy that is (1 + 2 * 9) * 512 + 224 * 32 = 16,896. On FAT32
    // the root entry count is zero, so the last term vanishes.
    const uint64_t dataStart = ((uint64_t)le16(0x0E) + (uint64_t)b[0x10] * fatSectors) * bytesPerSector +
                               (rootBytes + bytesPerSector - 1) / bytesPerSector * bytesPerSector;
    // Cluster numbers start at 2, so k must be at least 2. Cluster 100 of the floppy lies at
    // 16,896 + 98 * 512 = 67,072.
    return dataStart + (uint64_t)(k - 2) * bytesPerSector * b[0x0D];
}

// Writes text straight into the image. Neither the FAT nor a directory changes, so a free cluster
// stays free and merely holds the text. A failed ASSERT leaves this helper but does not stop the
// calling test.
void putBytes(const std::string& image, uint64_t pos, const std::string& text) {
    // A block size of 1 makes seek count bytes, and conv=notrunc keeps the rest of the image,
    // which dd would otherwise cut off after the text.
    ASSERT_EQ(vt::run("printf %s " + vt::sh(text) + " | dd of=" + vt::sh(image) + " bs=1 seek=" + std::to_string(pos) +
                      " conv=notrunc status=none"),
              0);
}

// A text that starts in one free cluster and ends in the next is found at the cluster where it
// starts: on a fresh floppy (512-byte clusters, data from byte 16,896, so byte 67,581 is byte
// 509 of cluster 100) and at cluster 65,800 of a FAT32 volume, where --all goes on to the next hit.
TEST(CliSearch, FindsATextAcrossTheJoinOfTwoFreeClusters) {
    vt::TempDir dir;
    vt::FatImage floppy(dir.file("s.img"), 1440);
    ASSERT_EQ(clusterPos(floppy.path(), 100) + 509, 67581u);
    // Bytes 509 to 511 of cluster 100 take "NEE" and cluster 101 begins with "DLE", so a search
    // that looked at one cluster at a time would miss it.
    putBytes(floppy.path(), 67581, "NEEDLE");
    Result r = vandrel("search " + vt::sh(floppy.path()) + " NEEDLE");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "cluster\toffset\n100\t509\n");

    vt::FatImage fat32(dir.file("s32.img"), 40960, "-F 32 -s 1");
    putBytes(fat32.path(), clusterPos(fat32.path(), 65800) + 509, "NEEDLE");
    // This hit lies in the very cluster where the first one ends. With --all the search must
    // therefore still go through cluster 65,801 after reporting the join.
    putBytes(fat32.path(), clusterPos(fat32.path(), 65801) + 100, "NEEDLE");
    r = vandrel("search " + vt::sh(fat32.path()) + " NEEDLE --all");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "cluster\toffset\n65800\t509\n65801\t100\n");
}

// Clusters that do not follow one another, or a live one after the free one, have no join.
TEST(CliSearch, FindsNoJoinWithALiveCluster) {
    vt::TempDir dir;
    vt::FatImage v(dir.file("s.img"), 1440);
    v.put("/A.BIN", vt::pattern(99 * 512, 1));  // clusters 2 to 100
    v.put("/B.BIN", vt::pattern(512, 2));       // cluster 101
    v.del("/A.BIN");
    // The two halves of NEEDLE stand at the end of free cluster 100 and the start of free cluster
    // 102, with live cluster 101 between them. A search that simply strung the free clusters
    // together would report a match that is not on the disk.
    putBytes(v.path(), clusterPos(v.path(), 101) - 3, "NEE");
    putBytes(v.path(), clusterPos(v.path(), 102), "DLE");
    // The counterpart: clusters 99 and 100 are both free and adjacent, so PINNED must be found. It
    // shows that the miss above comes from the live cluster and not from joins failing altogether.
    putBytes(v.path(), clusterPos(v.path(), 99) + 509, "PIN");
    putBytes(v.path(), clusterPos(v.path(), 100), "NED");
    Result r = vandrel("search " + vt::sh(v.path()) + " NEEDLE");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("Search text not found"), std::string::npos) << r.out;
    r = vandrel("search " + vt::sh(v.path()) + " PINNED");
    EXPECT_EQ(r.out, "cluster\toffset\n99\t509\n") << "the free clusters 99 and 100 do join";
}

TEST_F(CliTest, ViewShowsTheFirstBytes) {
    int i = indexOf("?EADME.TXT");
    ASSERT_GT(i, 0);
    std::string raw;
    // Run without 2>&1, so that a message on standard error cannot mix with the file's bytes,
    // which are compared exactly.
    ASSERT_EQ(vt::run(std::string(VANDREL_BINARY) + " view --no-devices " + img_ + " " + std::to_string(i), &raw), 0);
    EXPECT_EQ(std::vector<uint8_t>(raw.begin(), raw.end()), readme_);
    Result hex = vandrel("view " + img_ + " " + std::to_string(i) + " --hex");
    ASSERT_EQ(hex.status, 0);
    // Each row of the dump is 58 characters with its line end, and a short last row is as long as
    // the others: 3000 bytes make 188 rows, the last one with 8 bytes, or 10,904 characters.
    EXPECT_EQ(hex.out.size(), 58u * ((3000 + 15) / 16));
}

TEST_F(CliTest, RecoverWritesTheFileOnceAndKeepsAnExistingOne) {
    int i = indexOf("?EADME.TXT");
    std::string target = dir_.file("readme.out");
    // A copy of the whole image, compared after the recoveries, because recovering must not change
    // a byte of the source.
    auto source = vt::readFile(fat_->path());
    Result r = vandrel("recover " + img_ + " " + std::to_string(i) + " --to " + vt::sh(target));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("File successfully recovered"), std::string::npos);
    EXPECT_EQ(vt::readFile(target), readme_);
    EXPECT_EQ(vt::readFile(fat_->path()), source);

    Result again = vandrel("recover " + img_ + " " + std::to_string(i) + " --to " + vt::sh(target));
    EXPECT_EQ(again.status, 2);
    EXPECT_NE(again.out.find("Filename specified already exists."), std::string::npos);
    EXPECT_EQ(vandrel("recover " + img_ + " " + std::to_string(i) + " --to " + vt::sh(target) + " --replace").status, 0);
    // the image itself is never a target
    EXPECT_EQ(vandrel("recover " + img_ + " " + std::to_string(i) + " --to " + img_ + " --replace").status, 2);
    EXPECT_EQ(vt::readFile(fat_->path()), source);
}

// A target must be a regular file: a FIFO, a device node or a link is refused by name, even
// with --replace, and stays as it was. A file with a second name is replaced only because the
// user named it with --to and --replace; the name is replaced, and the other name keeps the
// old data.
TEST_F(CliTest, RecoverRefusesATargetThatIsNoRegularFile) {
    const std::string index = std::to_string(indexOf("?EADME.TXT"));
    const std::string fifo = dir_.file("fifo"), device = dir_.file("device"), link = dir_.file("link");
    const std::string other = dir_.file("other.txt");
    vt::writeFile(other, std::string("other"));
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(symlink(other.c_str(), link.c_str()), 0);
    // Each target is kept with its file type, so that the loop can check that the refused target
    // is still the same kind of thing.
    std::vector<std::pair<std::string, mode_t>> targets = {{fifo, S_IFIFO}, {link, S_IFLNK}};
    // Making a device node needs privileges. Without them this target is left out and the other
    // two are still tested.
    if (mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 7)) == 0) targets.push_back({device, S_IFCHR});
    for (const auto& [target, type] : targets) {
        std::string out;
        // Opening a FIFO for writing blocks until a reader comes. The time limit turns such a hang
        // into status 124, which fails the check below.
        int status = vt::run("timeout 10 " + std::string(VANDREL_BINARY) + " recover --no-devices " + img_ + " " +
                                 index + " --to " + vt::sh(target) + " --replace 2>&1",
                             &out);
        EXPECT_EQ(status, 2) << target << ": " << out;
        EXPECT_NE(out.find(target), std::string::npos) << out;
        struct stat st;
        // lstat looks at the link itself; stat would follow it and report the regular file behind
        // it.
        ASSERT_EQ(lstat(target.c_str(), &st), 0) << target << " was deleted";
        EXPECT_EQ(st.st_mode & S_IFMT, type) << target;
    }
    auto kept = vt::readFile(other);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "other");

    const std::string second = dir_.file("second.txt");
    // The leading colons are needed because the local string named link hides the system call.
    // Both names now share one file, so writing the recovered data in place would change other.txt
    // as well; the checks below require that only the name second.txt gets the new data.
    ASSERT_EQ(::link(other.c_str(), second.c_str()), 0);
    EXPECT_EQ(vandrel("recover " + img_ + " " + index + " --to " + vt::sh(second) + " --replace").status, 0);
    EXPECT_EQ(vt::readFile(second), readme_);
    kept = vt::readFile(other);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "other");
}

// Covers the three outcomes of a search by their status: 0 for a hit, 1 for a text that is not
// there, and 2 for a volume the search does not support.
TEST_F(CliTest, SearchReportsClusterAndOffset) {
    Result r = vandrel("search " + img_ + " findme --all");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\t700\n"), std::string::npos) << r.out;
    Result none = vandrel("search " + img_ + " absent-text");
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.out.find("Search text not found"), std::string::npos);
    Result hpfs = vandrel("search " + vt::sh(std::string(VANDREL_SOURCE_DIR) + "/tests/golden/hpfs.img") + " findme");
    EXPECT_EQ(hpfs.status, 2);
    EXPECT_NE(hpfs.out.find("the free-space search runs on FAT and exFAT volumes only"), std::string::npos) << hpfs.out;
}

TEST_F(CliTest, ClearNeedsConsentAndReportsEachFile) {
    int i = indexOf("?EADME.TXT");
    // Without --yes the command refuses and the file stays erased but recoverable, so the same
    // index still works in the next call.
    EXPECT_EQ(vandrel("clear " + img_ + " " + std::to_string(i)).status, 2);
    Result r = vandrel("clear " + img_ + " " + std::to_string(i) + " --yes");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("File successfully cleared"), std::string::npos);
    // With -n fsck.fat only checks and writes nothing. Status 0 means that clearing left the FAT
    // and the directories consistent.
    EXPECT_EQ(vt::run("fsck.fat -n " + img_ + " >/dev/null 2>&1"), 0);
    auto live = fat_->get("/LIVE.TXT");
    EXPECT_EQ(std::string(live.begin(), live.end()), "live file");
}

TEST_F(CliTest, AClearThatTrackWritesCannotAddressNamesTheErrorAndItsReason) {
    // The geometry is 16 heads and 64 sectors per track. Track addressing has six bits for a
    // sector number, counted from 1, so it reaches 63 at most and cannot name the last sector of
    // such a track.
    vt::FatImage wide(dir_.file("wide.img"), 8192, "-g 16/64");
    wide.put("/GONE.TXT", std::string(5000, 'g'));
    wide.del("/GONE.TXT");
    std::vector<uint8_t> before = vt::readFile(wide.path());
    Result r = vandrel("clear " + vt::sh(wide.path()) + " 1 --yes");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("vandrel: " + wide.path() + ": Error 87 occurred writing data to disk: "), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("64 sectors per track"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("not found"), std::string::npos) << r.out;
    // The clear must fail before it writes anything; a half-cleared file would show up as a
    // difference here.
    EXPECT_EQ(vt::readFile(wide.path()), before);
}

TEST_F(CliTest, BadInputIsAUsageError) {
    // Status 2 stands for a command that cannot be carried out as given, unlike 1 for one that ran
    // and failed. The volume has two erased files, so index 1 exists and "+1" and the quoted " 1"
    // are refused for their form alone, while 99 and 0 are out of range. Repeated options and
    // contradictory ones, such as --all with an index, are refused as well.
    struct Case {
        std::string args;
        int status;
    } cases[] = {
        {"scan", 2},
        {"scan Q:", 2},
        {"scan " + img_ + " --format xml", 2},
        {"view " + img_ + " 99", 2},
        {"view " + img_ + " 0", 2},
        {"view " + img_ + " x", 2},
        {"recover " + img_ + " 1", 2},
        {"frobnicate", 2},
        {"scan C:", 2},
        {"", 2},
        {"scan " + img_ + " extra", 2},
        {"scan " + img_ + " --format tsv --format json", 2},
        {"scan " + img_ + " --fast --fast", 2},
        {"recover " + img_ + " 1 --to a --to-dir " + dir_.path(), 2},
        {"recover " + img_ + " --all 1 --to-dir " + dir_.path(), 2},
        {"view " + img_ + " +1", 2},
        {"view " + img_ + " ' 1'", 2},
        {"scan " + img_ + "@0", 2},
    };
    for (const Case& c : cases) EXPECT_EQ(vandrel(c.args).status, c.status) << c.args;
}

// A source that is neither an image file nor a block device is refused at once; a FIFO used to
// block the open for ever, so the command runs under a time limit.
TEST_F(CliTest, ASourceThatIsNoFileNorBlockDeviceIsRefused) {
    std::string fifo = dir_.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The two sources fail differently when opened blindly: a FIFO without a writer blocks, while
    // /dev/null opens at once and reads as empty. Both must be refused for their type, with the
    // path as the user gave it.
    for (const std::string& source : {fifo, std::string("/dev/null")}) {
        std::string out;
        int status = vt::run("timeout 10 " + std::string(VANDREL_BINARY) + " scan " + vt::sh(source) + " --no-devices 2>&1", &out);
        EXPECT_EQ(status, 2) << source << " (124: it blocked): " << out;
        EXPECT_NE(out.find(source + " is not an image file or a block device"), std::string::npos) << out;
    }
}

TEST_F(CliTest, SourcesThatHoldNoReadableVolumeAreBadInputNamedAsGiven) {
    vt::writeFile(dir_.file("empty.img"), std::vector<uint8_t>{});
    vt::writeFile(dir_.file("random.img"), vt::pattern(100000, 7));
    // Where mkfs.ext2 is missing or fails, dd writes 64 KiB of zeros instead. Either way the file
    // is no volume the command knows, so the expected message is the same.
    ASSERT_EQ(vt::run("mkfs.ext2 -q " + vt::sh(dir_.file("ext2.img")) + " 2048 >/dev/null 2>&1 || "
                      "dd if=/dev/zero of=" + vt::sh(dir_.file("ext2.img")) + " bs=1k count=64 2>/dev/null"), 0);
    const struct {
        const char* file;
        const char* says;
    } cases[] = {
        {"empty.img", "not a FAT12, FAT16, FAT32, exFAT or HPFS volume"},
        {"random.img", "not a FAT12, FAT16, FAT32, exFAT or HPFS volume"},
        {"ext2.img", "not a FAT12, FAT16, FAT32, exFAT or HPFS volume"},
    };
    for (const auto& c : cases) {
        Result r = vandrel("scan " + vt::sh(dir_.file(c.file)));
        EXPECT_EQ(r.status, 2) << c.file << ": " << r.out;
        EXPECT_NE(r.out.find("vandrel: " + dir_.file(c.file) + ": " + c.says), std::string::npos) << r.out;
    }
}

TEST_F(CliTest, HelpOfEachVerbAndTheVersion) {
    for (const char* verb : {"drives", "scan", "view", "recover", "clear", "search"}) {
        Result byHelp = vandrel(std::string("help ") + verb), byOption = vandrel(std::string(verb) + " --help");
        EXPECT_EQ(byHelp.status, 0) << verb;
        // Both ways of asking must print the same text, so that the help of a verb cannot drift
        // into two versions.
        EXPECT_EQ(byHelp.out, byOption.out) << verb;
        EXPECT_NE(byHelp.out.find(std::string("usage: vandrel ") + verb), std::string::npos) << byHelp.out;
        EXPECT_NE(byHelp.out.find("Exit status"), std::string::npos) << verb;
    }
    EXPECT_NE(vandrel("help recover").out.find("\"x\""), std::string::npos);
    EXPECT_NE(vandrel("help search").out.find("cluster<TAB>offset"), std::string::npos);
    Result version = vandrel("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "vandrel 1.33\n") << "the release the window title and the about box show";
    EXPECT_EQ(vandrel("help frobnicate").status, 2);
}

TEST_F(CliTest, AFailedTargetSaysWhichAndWhy) {
    Result r = vandrel("recover " + img_ + " " + std::to_string(indexOf("?EADME.TXT")) + " --to " +
                       vt::sh(dir_.file("no/such/dir/x.txt")));
    // The command line is valid here and the failure comes from the file system, hence status 1,
    // where a target that already exists gives 2. The message must carry both the path and the
    // system's reason.
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("vandrel: Error: can't open output file: " + dir_.file("no/such/dir/x.txt") +
                         ": cannot be created: No such file or directory"), std::string::npos) << r.out;
}

}  // namespace

namespace {

// Copies count files F1.TXT ... into the volume's folder MANY and erases them; file i holds
// "<text>i" and a line feed. Makes the empty target folder "out" beside the image.
void putErasedFiles(const vt::TempDir& dir, const vt::FatImage& img, int count, const std::string& text) {
    // The text goes into the shell command unquoted: "file " makes file 12 hold "file 12" and a
    // line feed. It must not contain characters special to the shell, and runs of blanks would
    // shrink to one. A failed ASSERT only leaves this helper, so callers check HasFatalFailure
    // before they go on.
    ASSERT_EQ(vt::run("mkdir " + vt::sh(dir.file("MANY")) + " && cd " + vt::sh(dir.file("MANY")) + " && for i in $(seq 1 " +
                      std::to_string(count) + "); do echo " + text + "$i > F$i.TXT; done"),
              0);
    // The mask is quoted so that mdel matches it inside the image and the shell does not expand
    // it. The folder MANY itself stays live.
    ASSERT_EQ(vt::run("mcopy -s -i " + vt::sh(img.path()) + " " + vt::sh(dir.file("MANY")) + " ::/ && mdel -i " +
                      vt::sh(img.path()) + " '::/MANY/*.TXT'"),
              0);
    ASSERT_EQ(vt::run("mkdir " + vt::sh(dir.file("out"))), 0);
}

// A batch long enough to start writing out in the background while it runs, whose files follow
// one another quickly enough that their outcomes travel to the list together: every file comes
// back whole, and every outcome is reported before the batch's end.
TEST(CliBatch, ALongBatchRecoversEveryFile) {
    vt::TempDir dir;
    vt::FatImage img(dir.file("many.img"), 16384);
    putErasedFiles(dir, img, 2500, "file ");
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    Result r = vandrel("recover " + vt::sh(img.path()) + " --all --to-dir " + vt::sh(dir.file("out")) +
                       " --original-dirs --create-dirs");
    ASSERT_EQ(r.status, 0) << r.out;
    // Erased names lose their first character: "F12.TXT" comes back as "x12.TXT".
    int checked = 0;
    for (int i = 1; i <= 2500; ++i) {
        const std::string target = dir.file("out/MANY/x" + std::to_string(i) + ".TXT");
        const std::string want = "file " + std::to_string(i) + "\n";
        ASSERT_EQ(vt::readFile(target), std::vector<uint8_t>(want.begin(), want.end())) << target;
        ++checked;
    }
    EXPECT_EQ(checked, 2500);
    size_t reported = 0;
    // Counting the OK rows apart from the files on disk catches an outcome that was lost on its
    // way to the list although its file was written.
    for (size_t at = r.out.find(".TXT: OK\n"); at != std::string::npos; at = r.out.find(".TXT: OK\n", at + 1)) ++reported;
    EXPECT_EQ(reported, 2500u);
    EXPECT_NE(r.out.find(".TXT: OK\nRecovery complete. Check Status.\n"), std::string::npos) << "the last outcome before the end";
}

// A stopped batch: Ctrl-C after the first file's line. The rest of the batch is not recovered,
// and the command says how far it came and exits 3.
TEST(CliStop, ACtrlCDuringABatchIsReportedAsAStop) {
    vt::TempDir dir;
    vt::FatImage img(dir.file("many.img"), 16384);
    putErasedFiles(dir, img, 2000, "");
    ASSERT_FALSE(::testing::Test::HasFatalFailure());

    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        // Started directly and not through a shell, so that pid is the command itself and the
        // signal below reaches it.
        execl(VANDREL_BINARY, "vandrel", "recover", img.path().c_str(), "--all", "--to-dir", dir.file("out").c_str(),
              "--no-devices", (char*)nullptr);
        // Reached only if the command could not be started. _exit ends the child at once, without
        // running the test program's own exit handlers a second time.
        _exit(127);
    }
    // The parent has to give up its write end, or the reading loop below would never see the end
    // of the output.
    close(out[1]);
    FILE* from = fdopen(out[0], "r");
    char line[4096];
    // Waiting for the first row makes sure that the batch is under way before the signal is sent.
    ASSERT_TRUE(fgets(line, sizeof line, from));
    kill(pid, SIGINT);
    std::string rest;
    while (fgets(line, sizeof line, from)) rest += line;
    // The output has been read to its end before waitpid; the other way round, a child blocked on
    // a full pipe and a waiting parent would hold each other up for ever.
    fclose(from);
    int status = 0;
    waitpid(pid, &status, 0);
    // The command has to handle the signal and exit by itself. A process killed by SIGINT would
    // fail here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3) << rest;
    // A stopped batch is not complete: the stop is its last line.
    EXPECT_EQ(rest.find("Recovery complete."), std::string::npos) << rest;
    const size_t stopped = rest.find("Stopped: ");
    ASSERT_NE(stopped, std::string::npos) << rest;
    // The number before " of 2000" is left open, because it depends on how far the batch got
    // before the signal arrived.
    EXPECT_NE(rest.find(" of 2000 files recovered; the rest were not recovered.\n", stopped), std::string::npos) << rest;
    EXPECT_EQ(rest.find('\n', stopped) + 1, rest.size()) << rest;
}

}  // namespace
