/*
 * Runs the built vandrel program through the shell on FAT images made for each test, and checks
 * what it prints, its exit status and the files it leaves. The tests cover sorting and masks in
 * scan, the names and statuses of recover, clear, targets that must not be written, and long
 * names. Exit status 0 means that all files were done, 3 that only some were, 1 that every file
 * failed, and 2 that the command was refused. The first letter lost by deletion is shown as "?"
 * and becomes "x" in target names.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "support/test_support.h"

using vt::run;
using vt::sh;

namespace {

// Three erased files whose order by size, by name and by directory differs, so that a wrong sort
// shows. Everything is written before the first deletion, so no file reuses the space of another.
struct CliVolume {
    explicit CliVolume(const vt::TempDir& tmp) : img(tmp.file("fat.img"), 4096) {
        img.mkdir("/WORK");
        img.put("/WORK/BIG.TXT", std::string(9000, 'b'));
        img.put("/apple.txt", "a");
        img.put("/ZED.BIN", std::string(300, 'z'));
        img.del("/WORK/BIG.TXT");
        img.del("/apple.txt");
        img.del("/ZED.BIN");
    }
    vt::FatImage img;
};

// Returns standard output only, since standard error is discarded. The arguments pass through a
// shell, so paths have to be quoted with sh() and masks with single quotes.
std::string vandrel(const std::string& args, int* pStatus) {
    std::string out;
    *pStatus = run(std::string(VANDREL_BINARY) + " " + args + " 2>/dev/null", &out);
    return out;
}

}  // namespace

TEST(CliBatch, ScanSortsAndFiltersButKeepsTheScanIndex) {
    vt::TempDir tmp;
    CliVolume vol(tmp);
    int status = -1;
    const std::string scanOrder = vandrel("scan " + sh(vol.img.path()) + " --format tsv", &status);
    ASSERT_EQ(status, 0);
    // Finds the name between its tabs, then takes the text from the start of that line up to the
    // first tab. In "\n2\t?IG.TXT\t" that gives "2". The header line guarantees a newline before
    // the first row.
    auto indexOf = [&](const std::string& name) {
        size_t at = scanOrder.find("\t" + name + "\t");
        EXPECT_NE(at, std::string::npos) << name;
        return scanOrder.substr(scanOrder.rfind('\n', at) + 1, at - scanOrder.rfind('\n', at) - 1);
    };
    // The indices are read from the unsorted listing. Each case below must show the same index for
    // the same file, because recover and clear select files by it.
    const std::string big = indexOf("?IG.TXT"), apple = indexOf("?PPLE.TXT"), zed = indexOf("?ED.BIN");
    const std::string header = "index\tname\tdirectory\tsize\tcondition\tlong name\trestored name\n";
    struct Case {
        std::string options, expected;
    };
    // By size the rows run 1, 300, 9000; by name ?ED, ?IG, ?PPLE. By directory, (root) comes
    // before \WORK, and the *.TXT mask drops ?ED.BIN.
    const Case cases[] = {
        {"--sort size", header + apple + "\t?PPLE.TXT\t(root)\t1\tintact\t\t\n" + zed + "\t?ED.BIN\t(root)\t300\tintact\t\t\n" + big + "\t?IG.TXT\t\\WORK\t9000\tintact\t\t\n"},
        {"--sort name", header + zed + "\t?ED.BIN\t(root)\t300\tintact\t\t\n" + big + "\t?IG.TXT\t\\WORK\t9000\tintact\t\t\n" + apple + "\t?PPLE.TXT\t(root)\t1\tintact\t\t\n"},
        {"--sort dir --files '*.TXT'", header + apple + "\t?PPLE.TXT\t(root)\t1\tintact\t\t\n" + big + "\t?IG.TXT\t\\WORK\t9000\tintact\t\t\n"},
        {"--dirs '(root)' --files ''", header + apple + "\t?PPLE.TXT\t(root)\t1\tintact\t\t\n" + zed + "\t?ED.BIN\t(root)\t300\tintact\t\t\n"},
        {"--dirs '\\WORK'", header + big + "\t?IG.TXT\t\\WORK\t9000\tintact\t\t\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vandrel("scan " + sh(vol.img.path()) + " --format tsv " + c.options, &status), c.expected) << c.options;
        EXPECT_EQ(status, 0) << c.options;
    }
    // An unknown sort key is refused with status 2.
    vandrel("scan " + sh(vol.img.path()) + " --sort age", &status);
    EXPECT_EQ(status, 2);
}

// A "*" in a mask stands for any run, across directory levels, also where the character after
// it occurs earlier in the text.
TEST(CliBatch, MaskStarsSpanAnyRun) {
    vt::TempDir tmp;
    vt::FatImage img(tmp.file("fat.img"), 4096);
    for (const char* dir : {"/DOCS", "/DOCS/OLD", "/WORK", "/WORK/OLD", "/WORK/OLDER"}) img.mkdir(dir);
    const char* files[] = {"/DOCS/OLD/NOTE.TXT", "/WORK/OLD/PLAN.TXT", "/WORK/OLDER/KEEP.TXT", "/SETUPE.EXE", "/SETUP.EXE"};
    for (const char* file : files) img.put(file, "x");
    for (const char* file : files) img.del(file);
    // "*\OLD" must end at OLD, so \WORK\OLDER is left out, while "*OLD*" takes it in. In "\W*D"
    // the star covers "ORK\OL"; \WORK\OLDER has a D too, but not at its end. For "*E.EXE" the
    // matcher must pass the first E of ?ETUPE.EXE, which is followed by T, and go on to the one
    // before the dot; ?ETUP.EXE has no E there.
    struct Case {
        std::string options;
        std::vector<std::string> rows;  // name and directory, in name order
    } cases[] = {
        {"--dirs '*\\OLD'", {"?LAN.TXT\t\\WORK\\OLD", "?OTE.TXT\t\\DOCS\\OLD"}},
        {"--dirs '*OLD*'", {"?EEP.TXT\t\\WORK\\OLDER", "?LAN.TXT\t\\WORK\\OLD", "?OTE.TXT\t\\DOCS\\OLD"}},
        {"--dirs '\\W*D'", {"?LAN.TXT\t\\WORK\\OLD"}},
        {"--files '*E.EXE'", {"?ETUPE.EXE\t(root)"}},
    };
    for (const Case& c : cases) {
        int status = -1;
        std::string out = vandrel("scan " + sh(img.path()) + " --format tsv --sort name " + c.options, &status);
        EXPECT_EQ(status, 0) << c.options;
        std::string rows;
        // Starts at the newline that ends the header and steps from newline to newline. The check
        // on at + 1 stops it at the final newline, after which no row follows.
        for (size_t at = out.find('\n'); at != std::string::npos && at + 1 < out.size(); at = out.find('\n', at + 1)) {
            std::string line = out.substr(at + 1, out.find('\n', at + 1) - at - 1);
            line = line.substr(line.find('\t') + 1);  // without the index
            // Name and directory: the two fields after the index.
            const size_t afterDir = line.find('\t', line.find('\t') + 1);
            rows += line.substr(0, afterDir) + "\n";
        }
        std::string expected;
        for (const std::string& r : c.rows) expected += r + "\n";
        // The rows are compared as one text, so their order and number count as well as their
        // contents.
        EXPECT_EQ(rows, expected) << c.options;
    }
}

TEST(CliBatch, RecoverAllPrintsEachTargetAndItsStatus) {
    vt::TempDir tmp;
    CliVolume vol(tmp);
    // The target directory is made beforehand: --create-dirs is there for the directories below
    // it, and a missing target is refused further down.
    std::filesystem::create_directory(tmp.file("out"));
    int status = -1;
    const std::string args = "recover " + sh(vol.img.path()) + " --all --to-dir " + sh(tmp.file("out"));
    std::string out = vandrel(args + " --original-dirs --create-dirs", &status);
    EXPECT_EQ(status, 0) << out;
    // The erased file's directory was not deleted, so WORK keeps its full name and only the file's
    // first letter becomes x.
    EXPECT_NE(out.find(tmp.file("out") + "/WORK/xIG.TXT: OK\n"), std::string::npos) << out;
    EXPECT_NE(out.find(tmp.file("out") + "/xPPLE.TXT: OK\n"), std::string::npos) << out;
    EXPECT_NE(out.find(tmp.file("out") + "/xED.BIN: OK\n"), std::string::npos) << out;
    // The closing message is 33 characters long with its newline, so this checks that it comes
    // last.
    EXPECT_EQ(out.substr(out.size() - 33), "Recovery complete. Check Status.\n");
    EXPECT_EQ(vt::readFile(tmp.file("out/WORK/xIG.TXT")).size(), 9000u);

    // Without --original-dirs all three files go straight into the target directory. Two of them
    // are there from the first run and are not replaced; xIG.TXT went into WORK before, so its
    // place is still free. Part of the batch done gives status 3.
    out = vandrel(args, &status);  // xPPLE.TXT and xED.BIN are there now
    EXPECT_EQ(status, 3);
    EXPECT_NE(out.find("/xPPLE.TXT: Duplicate (target exists)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("/xIG.TXT: OK\n"), std::string::npos) << out;

    // A target directory that doesn't exist is not created but refused with status 2.
    vandrel("recover " + sh(vol.img.path()) + " 1 --to-dir " + sh(tmp.file("missing")), &status);
    EXPECT_EQ(status, 2);
    vandrel("recover " + sh(vol.img.path()) + " 1 --to-dir " + sh(tmp.path()) + "/", &status);
    EXPECT_EQ(status, 0) << "a trailing slash names the same directory";
}

TEST(CliBatch, RecoverAllPrintsTheNumberedNamesItUses) {
    vt::TempDir tmp;
    vt::FatImage img(tmp.file("fat.img"), 4096);
    img.mkdir("/X");
    // Both files lose their first letter and would become xAME.TXT in the one target directory.
    img.put("/SAME.TXT", std::string(100, '1'));
    img.put("/X/SAME.TXT", std::string(5000, '2'));
    img.del("/SAME.TXT");
    img.del("/X/SAME.TXT");
    std::filesystem::create_directory(tmp.file("out"));
    int status = -1;
    const std::string out =
        vandrel("recover " + sh(img.path()) + " --all --to-dir " + sh(tmp.file("out")) + " --replace", &status);
    // Even with --replace, a file must not overwrite one recovered earlier in the same batch. The
    // second gets a number before its extension instead.
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find(tmp.file("out") + "/xAME.TXT: OK\n"), std::string::npos) << out;
    EXPECT_NE(out.find(tmp.file("out") + "/xAME (2).TXT: OK\n"), std::string::npos) << out;
    const size_t sizes[] = {vt::readFile(tmp.file("out/xAME.TXT")).size(), vt::readFile(tmp.file("out/xAME (2).TXT")).size()};
    // Which file gets the plain name depends on the scan order, so the two sizes are compared
    // without regard to it.
    EXPECT_EQ(std::min(sizes[0], sizes[1]), 100u);
    EXPECT_EQ(std::max(sizes[0], sizes[1]), 5000u);
}

TEST(CliBatch, NameWithoutExtensionKeepsNoTrailingDot) {
    vt::TempDir tmp;
    vt::FatImage img(tmp.file("fat.img"), 1440);
    img.put("/README", "read me");
    img.del("/README");
    std::filesystem::create_directory(tmp.file("out"));
    int status = -1;
    // The listing shows the short name with its dot although the extension is empty; the target
    // name must drop the dot.
    EXPECT_EQ(vandrel("scan " + sh(img.path()) + " --format tsv", &status), "index\tname\tdirectory\tsize\tcondition\tlong name\trestored name\n1\t?EADME.\t(root)\t7\tintact\t\t\n");
    std::string out = vandrel("recover " + sh(img.path()) + " --all --to-dir " + sh(tmp.file("out")), &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find(tmp.file("out") + "/xEADME: OK\n"), std::string::npos) << out;
    EXPECT_EQ(vt::readFile(tmp.file("out/xEADME")), std::vector<uint8_t>({'r', 'e', 'a', 'd', ' ', 'm', 'e'}));
}

TEST(CliBatch, ClearSeveralPrintsEachFile) {
    vt::TempDir tmp;
    CliVolume vol(tmp);
    int status = -1;
    const std::string out = vandrel("clear " + sh(vol.img.path()) + " 1 3 --yes", &status);
    EXPECT_EQ(status, 0) << out;
    // One line for each of the two files and one for the closing message, which is 30 characters
    // long with its newline.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3) << out;
    EXPECT_NE(out.find(": Clear\n"), std::string::npos) << out;
    EXPECT_EQ(out.substr(out.size() - 30), "Clear complete. Check Status.\n");
}

namespace {

// The device number is used for character devices only. Making one normally needs privileges, so
// false is an expected answer there; a FIFO needs none.
bool makeNode(const std::string& path, mode_t type) { return mknod(path.c_str(), type | 0600, type == S_IFCHR ? makedev(1, 7) : 0) == 0; }

mode_t typeOf(const std::string& path) {
    struct stat st;
    // lstat looks at the entry itself and doesn't follow a link, so a symbolic link is reported as
    // S_IFLNK. An entry that can't be examined gives 0, which is no file type.
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

}  // namespace

// A batch writes only regular files of its own: a FIFO, a device node or a file with a second
// name (a hard link) in a target's place makes that row Error, and is left as it was.
TEST(CliBatch, TargetsThatAreNoPlainFileAreRefused) {
    vt::TempDir tmp;
    CliVolume vol(tmp);
    const std::string out = tmp.file("out");
    std::filesystem::create_directory(out);
    std::filesystem::create_directory(tmp.file("keep"));
    vt::writeFile(tmp.file("keep/other.txt"), std::string("kept"));
    // The target name becomes a second name of other.txt. Writing into it in place would change
    // the file in keep as well.
    ASSERT_EQ(link(tmp.file("keep/other.txt").c_str(), (out + "/xPPLE.TXT").c_str()), 0);
    // Opening a FIFO for writing normally blocks until someone reads from it, so a batch that just
    // opened this target could hang.
    ASSERT_TRUE(makeNode(out + "/xED.BIN", S_IFIFO));
    const bool device = makeNode(out + "/xIG.TXT", S_IFCHR);  // needs the right to make nodes

    int status = -1;
    // With --replace an ordinary existing file would be overwritten, so the errors below come from
    // the kind of target and not from its mere existence.
    std::string printed = vandrel("recover " + sh(vol.img.path()) + " --all --to-dir " + sh(out) + " --replace", &status);
    EXPECT_NE(printed.find(out + "/xPPLE.TXT: Error (target exists and cannot be replaced)\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find(out + "/xED.BIN: Error (target exists and cannot be replaced)\n"), std::string::npos) << printed;
    EXPECT_EQ(typeOf(out + "/xED.BIN"), S_IFIFO);
    auto kept = vt::readFile(tmp.file("keep/other.txt"));
    // The contents are read through the other name, which shows that the shared file was not
    // written.
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "kept");
    // Without the right to make the device node, xIG.TXT is an ordinary free target. Its row and
    // the status for a batch that failed entirely are therefore checked only when the node was
    // made.
    if (device) {
        EXPECT_NE(printed.find(out + "/xIG.TXT: Error (target exists and cannot be replaced)\n"), std::string::npos) << printed;
        EXPECT_EQ(typeOf(out + "/xIG.TXT"), S_IFCHR);
        EXPECT_EQ(status, 1);  // every file failed
    }
}

// With the original directories, a level of the target tree that is a link is never followed:
// neither the file nor the directories it would need land where the link points.
TEST(CliBatch, OriginalDirectoriesDoNotGoThroughLinks) {
    vt::TempDir tmp;
    vt::FatImage img(tmp.file("fat.img"), 4096);
    img.mkdir("/WORK");
    img.mkdir("/WORK/OLD");
    // PAYLOAD.TXT would go directly into the linked directory, DEEP.TXT would first need OLD
    // created inside it, and TOP.TXT needs no directory and shows that the batch goes on.
    img.put("/WORK/PAYLOAD.TXT", "payload");
    img.put("/WORK/OLD/DEEP.TXT", "deep");
    img.put("/TOP.TXT", "top");
    for (const char* f : {"/WORK/PAYLOAD.TXT", "/WORK/OLD/DEEP.TXT", "/TOP.TXT"}) img.del(f);
    const std::string out = tmp.file("out"), elsewhere = tmp.file("elsewhere");
    std::filesystem::create_directory(out);
    std::filesystem::create_directory(elsewhere);
    // The relative link is resolved from out, so WORK leads to the sibling directory elsewhere.
    ASSERT_EQ(symlink("../elsewhere", (out + "/WORK").c_str()), 0);

    int status = -1;
    std::string printed = vandrel("recover " + sh(img.path()) + " --all --to-dir " + sh(out) +
                                      " --original-dirs --create-dirs --replace",
                                  &status);
    EXPECT_NE(printed.find(out + "/WORK/xAYLOAD.TXT: Error (link in the target path)\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find(out + "/WORK/OLD/xEEP.TXT: Error (link in the target path)\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find(out + "/xOP.TXT: OK\n"), std::string::npos) << printed;
    EXPECT_EQ(status, 3);
    // Catches a directory created through the link as well as a file.
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere)) << "written through the link";
    // The link itself must remain: --replace does not put a real directory in its place.
    EXPECT_EQ(typeOf(out + "/WORK"), S_IFLNK);
}

// Long names in the listings, and as the names of the targets and re-created directories.
TEST(CliBatch, LongNamesNameTargetsAndDirectories) {
    vt::TempDir tmp;
    vt::FatImage img(tmp.file("fat.img"), 4096);
    const std::string longest = std::string(251, 'L') + ".dat";  // 255 bytes: a Linux name's most
    std::string overlong;  // 130 characters, but 260 bytes of UTF-8: no Linux name
    // Each round adds one two-byte character, so 130 rounds give 260 bytes, over the 255 a Linux
    // file name may have.
    for (int i = 0; i < 130; ++i) overlong += "\xC3\xA9";
    img.mkdir("/My Documents");
    img.mkdir("/My Documents/Old Projects 1999");
    img.put("/My Documents/Old Projects 1999/Budget plan.xls", "budget");
    img.mkdir("/GONE");
    img.put("/GONE/Photo of the tree.jpg", "photo");
    img.put("/Quarterly report 2026.txt", "report");
    img.put("/PLAIN.TXT", "plain");
    img.put("/" + longest, "longest");
    img.put("/" + overlong, "overlong");
    // Erases the directory together with its file, so the directory's short name loses its first
    // letter too. My Documents stays live and keeps its whole name.
    img.deltree("/My Documents/Old Projects 1999");
    img.deltree("/GONE");
    for (const std::string& f : {std::string("/Quarterly report 2026.txt"), std::string("/PLAIN.TXT"), "/" + longest,
                                 "/" + overlong})
        img.del(f);

    int status = -1;
    const std::string tsv = vandrel("scan " + sh(img.path()) + " --format tsv", &status);
    // The last two fields are the long name and the short name with its first letter restored.
    // PLAIN.TXT has no long name, so both are empty in its row.
    EXPECT_NE(tsv.find("\t?UARTE~1.TXT\t(root)\t6\tintact\tQuarterly report 2026.txt\tQUARTE~1.TXT\n"), std::string::npos) << tsv;
    EXPECT_NE(tsv.find("\t?LAIN.TXT\t(root)\t5\tintact\t\t\n"), std::string::npos) << tsv;
    const std::string json = vandrel("scan " + sh(img.path()) + " --format json", &status);
    // Four backslashes in this source are two in the output, which is one backslash escaped for
    // JSON. The short directory is \MYDOCU~1\?LDPRO~1, and the long one is reported beside it.
    EXPECT_NE(json.find("\"directory\": \"\\\\MYDOCU~1\\\\?LDPRO~1\", \"size\": 6, \"condition\": \"intact\", "
                        "\"extended_attributes\": false, \"long_name\": \"Budget plan.xls\", \"long_directory\": "
                        "\"\\\\My Documents\\\\Old Projects 1999\", \"restored_name\": \"BUDGET~1.XLS\""),
              std::string::npos) << json;

    const std::string plainOut = tmp.file("plain"), longOut = tmp.file("long");
    std::filesystem::create_directory(plainOut);
    std::filesystem::create_directory(longOut);
    // The first run leaves out --long-names and goes into its own directory, so the targets of the
    // two runs can't collide.
    vandrel("recover " + sh(img.path()) + " --all --to-dir " + sh(plainOut) + " --original-dirs --create-dirs", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(vt::readFile(plainOut + "/xUARTE~1.TXT").size(), 6u) << "without the option nothing changes";
    EXPECT_TRUE(vt::fileExists(plainOut + "/MYDOCU~1/xLDPRO~1/xUDGET~1.XLS"));

    const std::string printed = vandrel("recover " + sh(img.path()) + " --all --to-dir " + sh(longOut) +
                                            " --original-dirs --create-dirs --long-names", &status);
    EXPECT_EQ(status, 0) << printed;
    // Directories follow the same rule as files: Old Projects 1999 gets its long name back, while
    // GONE never had one and becomes xONE, just as PLAIN.TXT becomes xLAIN.TXT. The 255-byte name
    // is still usable, and the 260-byte one falls back to its short name.
    const std::map<std::string, std::string> expected = {
        {"My Documents/Old Projects 1999/Budget plan.xls", "budget"},
        {"xONE/Photo of the tree.jpg", "photo"},
        {"Quarterly report 2026.txt", "report"},
        {"xLAIN.TXT", "plain"},
        {longest, "longest"},
        {"\xC3\x89\xC3\x89\xC3\x89\xC3\x89\xC3\x89\xC3\x89~1", "overlong"},  // the restored short name, as mtools made it
    };
    // Counting the regular files catches extra ones that the loop over the expected names would
    // not notice.
    size_t cFiles = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(longOut)) cFiles += entry.is_regular_file();
    EXPECT_EQ(cFiles, expected.size()) << printed;
    for (const auto& [file, content] : expected) {
        const std::vector<uint8_t> bytes = vt::readFile(longOut + "/" + file);
        // Each file holds its own text, so contents recovered under another file's name would show
        // here.
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), content) << file << "\n" << printed;
    }
}
