/*
 * Builds small FAT and HPFS images in a temporary directory, erases files in them and checks what
 * a batch recovery brings back. An image test opens its image in a BatchSession, scans it, selects
 * rows, hands the target over with prepareRecovery and then calls fnRecoverMult; rows exist only
 * after the scan. The return code speaks for the batch as a whole, so RC_OK can stand beside rows
 * that end as Error or Duplicate. Results per file are read from the row's status and fReason and
 * from the target directory. The tests of target names and of directory creation call their
 * helpers directly, without an image.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "batch/batch.h"
#include "batch/target_name.h"
#include "batch_fixture.h"
#include "batch/batch.h"
#include "core/drive_list.h"
#include "core/records.h"
#include "engines/engines.h"
#include "list/cnr.h"
#include "core/messages.h"
#include "worker/worker.h"
#include "host/drive_map.h"
#include "images/hpfs_builder.h"

using bt::BatchSession;
using bt::driveForm;
using vt::fileExists;
using vt::readFile;

namespace {

// Turns text into the byte vector that readFile results are compared with.
std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

// A FAT volume with files in the root, in \WORK and in an erased \WORK\OLD, all erased.
struct FatVolume {
    // The body can use report, notes and data although they are declared below img, because the
    // members are initialised before the body runs. Files are put first and erased afterwards, so
    // their data stays in the image to be found.
    explicit FatVolume(const vt::TempDir& tmp) : img(tmp.file("fat.img"), 4096) {
        img.mkdir("/WORK");
        img.mkdir("/WORK/OLD");
        img.put("/REPORT.TXT", report);
        img.put("/WORK/NOTES.TXT", notes);
        img.put("/WORK/OLD/DATA.BIN", data);
        img.del("/REPORT.TXT");
        img.del("/WORK/NOTES.TXT");
        // Erasing the directory as well costs it its first character, so DATA.BIN is listed under
        // \WORK\?LD.
        img.deltree("/WORK/OLD");
    }
    vt::FatImage img;
    std::vector<uint8_t> report = vt::pattern(5000, 1), notes = bytes("notes\n"), data = vt::pattern(70000, 3);
};

}  // namespace

TEST(RecoverMult, FlatIntoTheTargetDirectoryWithOrWithoutTrailingBackslash) {
    // Each pass has its own directory and image, so the second finds no targets left by the first.
    for (const char* trailing : {"", "\\"}) {
        vt::TempDir tmp;
        FatVolume vol(tmp);
        BatchSession s(vol.img.path());
        s.scan();
        s.selectAll();
        std::filesystem::create_directory(tmp.file("out"));
        s.prepareRecovery(tmp.file("out"));
        // prepareRecovery has already filled szRecoverFile with the target directory, so the
        // backslash is appended after it. Both spellings must lead to the same file names.
        strcat(s.recover()->szRecoverFile, trailing);
        ASSERT_EQ(fnRecoverMult(s.data()), RC_OK);
        // Erasing a FAT file overwrites the first byte of its name. The list shows ? for it and
        // the target gets x: REPORT.TXT is listed as ?EPORT.TXT and written as xEPORT.TXT.
        EXPECT_EQ(readFile(tmp.file("out/xEPORT.TXT")), vol.report);
        EXPECT_EQ(readFile(tmp.file("out/xOTES.TXT")), vol.notes);
        EXPECT_EQ(readFile(tmp.file("out/xATA.BIN")), vol.data);
        for (const char* name : {"?EPORT.TXT", "?OTES.TXT", "?ATA.BIN"}) EXPECT_EQ(s.status(s.row(name)), "OK") << name;
        EXPECT_STREQ(s.row("?ATA.BIN")->pszDirName, "\\WORK\\?LD") << "flat recovery leaves the directory alone";
        // Both handle fields must be back to 0 when the batch returns, so that nobody takes an old
        // handle for an open one.
        EXPECT_EQ(s.recover()->hDrive, 0u);
        EXPECT_EQ(s.recover()->hOutputFile, 0u);
        // The volume has three erased files, so row 2 is the last one written. szRecoverFile goes
        // in as the directory and comes out as the full name of that file, with x in place of the
        // leading ?.
        const std::string last = s.model().shownRecord(2)->pszFileName;
        EXPECT_EQ(s.recover()->szRecoverFile, driveForm(tmp.file("out/x" + last.substr(1)))) << "the last target stays";
    }
}

TEST(RecoverMult, OriginalDirectoriesPresentCreatedOrMissing) {
    vt::TempDir tmp;
    FatVolume vol(tmp);
    struct Case {
        bool createDirs;
        bool workExists;
        const char* notesAt;
        const char* dataAt;
    };
    // In the second case only out/WORK exists. NOTES.TXT finds its directory there, while DATA.BIN
    // lacks out/WORK/xLD and falls back to out itself, not to the nearest parent out/WORK.
    const Case cases[] = {
        {true, false, "out/WORK/xOTES.TXT", "out/WORK/xLD/xATA.BIN"},
        {false, true, "out/WORK/xOTES.TXT", "out/xATA.BIN"},  // \WORK\xLD is missing: the target itself
        {false, false, "out/xOTES.TXT", "out/xATA.BIN"},
    };
    for (const Case& c : cases) {
        // Directories made by the first case would otherwise still be there and hide the fallback
        // in the later ones.
        std::filesystem::remove_all(tmp.file("out"));
        std::filesystem::create_directory(tmp.file("out"));
        if (c.workExists) std::filesystem::create_directory(tmp.file("out/WORK"));
        BatchSession s(vol.img.path());
        s.scan();
        s.selectAll();
        // The arguments after the target are: replace present files, use the original directories,
        // create those that are missing.
        s.prepareRecovery(tmp.file("out"), false, true, c.createDirs);
        ASSERT_EQ(fnRecoverMult(s.data()), RC_OK);
        EXPECT_EQ(readFile(tmp.file("out/xEPORT.TXT")), vol.report) << "a root file goes into the target itself";
        EXPECT_EQ(readFile(tmp.file(c.notesAt)), vol.notes) << c.notesAt;
        EXPECT_EQ(readFile(tmp.file(c.dataAt)), vol.data) << c.dataAt;
        // This holds in all three cases, also where xLD is neither present nor created; only
        // fReason tells whether the file went there.
        EXPECT_STREQ(s.row("?ATA.BIN")->pszDirName, "\\WORK\\xLD") << "the record shows the directory re-created";
        // A file that went into the target directory instead of its own says so.
        EXPECT_EQ(s.row("?ATA.BIN")->fReason, c.createDirs ? REASON_NONE : REASON_DIR_MISSING) << c.dataAt;
        // In the second case this row has REASON_NONE because out/WORK exists, while ?ATA.BIN of
        // the same batch has REASON_DIR_MISSING.
        EXPECT_EQ(s.row("?OTES.TXT")->fReason, c.workExists || c.createDirs ? REASON_NONE : REASON_DIR_MISSING) << c.notesAt;
        EXPECT_EQ(s.row("?EPORT.TXT")->fReason, REASON_NONE);
    }
}

// The rows of one directory share its path: the row recovered into the re-created directory
// shows it so, the row of the same directory not recovered keeps the path it was listed with.
TEST(RecoverMult, ARecreatedDirectoryShowsOnlyInTheRowsRecovered) {
    vt::TempDir tmp;
    vt::FatImage img(tmp.file("fat.img"), 4096);
    img.mkdir("/WORK");
    img.mkdir("/WORK/OLD");
    img.put("/WORK/OLD/DATA.BIN", vt::pattern(3000, 5));
    img.put("/WORK/OLD/MORE.BIN", vt::pattern(2000, 6));
    img.deltree("/WORK/OLD");
    std::filesystem::create_directory(tmp.file("out"));
    BatchSession s(img.path());
    s.scan();
    PCNRRECORD data = s.row("?ATA.BIN"), more = s.row("?ORE.BIN");
    ASSERT_NE(data, nullptr);
    ASSERT_NE(more, nullptr);
    // Comparing two char pointers with EXPECT_EQ compares addresses, so this shows that the string
    // is shared and not merely equal. Without sharing, the checks on the second row below would
    // prove nothing.
    EXPECT_EQ(data->pFileRecord->szDirName, more->pFileRecord->szDirName) << "one copy of the path for both rows";
    s.select({data});
    s.prepareRecovery(tmp.file("out"), false, true, true);
    ASSERT_EQ(fnRecoverMult(s.data()), RC_OK);
    EXPECT_EQ(readFile(tmp.file("out/WORK/xLD/xATA.BIN")), vt::pattern(3000, 5));
    // The batch has to give this row a path of its own. Writing x into the shared string would
    // change the other row too. The row's pszDirName and the record's szDirName must agree
    // afterwards.
    EXPECT_STREQ(data->pszDirName, "\\WORK\\xLD");
    EXPECT_STREQ(data->pFileRecord->szDirName, "\\WORK\\xLD");
    EXPECT_STREQ(more->pszDirName, "\\WORK\\?LD");
    EXPECT_STREQ(more->pFileRecord->szDirName, "\\WORK\\?LD");
}

// Where the target directory is gone when the batch writes, every row says that its path was
// not found.
TEST(RecoverMult, RowsCarryTheirReasonToTheList) {
    vt::TempDir tmp;
    FatVolume vol(tmp);
    BatchSession s(vol.img.path());
    s.scan();
    s.selectAll();
    std::filesystem::create_directory(tmp.file("gone"));
    s.prepareRecovery(tmp.file("gone"));
    // The directory goes only after prepareRecovery, so that its loss is met by the batch itself
    // while it writes.
    std::filesystem::remove(tmp.file("gone"));
    // Every single file fails here, yet the batch has run to its end and returns RC_OK.
    ASSERT_EQ(fnRecoverMult(s.data()), RC_OK);
    for (int i = 0; i < s.model().shownCount(); ++i) {
        PCNRRECORD row = s.model().shownRecord(i);
        EXPECT_EQ(s.status(row), "Error") << row->pszFileName;
        EXPECT_EQ(row->fReason, REASON_PATH_NOT_FOUND) << row->pszFileName;
    }
    // The text names the directory of the path it is given, so out/sub/A.TXT is shown as out/sub.
    EXPECT_EQ(fnReasonText(REASON_DIR_MISSING, "out/sub/A.TXT"), "directory missing, recovered into out/sub");
}

TEST(RecoverMult, DuplicatesKeepThePresentFileUnlessReplacing) {
    vt::TempDir tmp;
    FatVolume vol(tmp);
    std::filesystem::create_directory(tmp.file("out"));
    vt::writeFile(tmp.file("out/xEPORT.TXT"), "present");
    // A target that cannot be opened is not the batch's to delete.
    ASSERT_EQ(symlink("/nonexistent-vandrel-dir/file", tmp.file("out/xOTES.TXT").c_str()), 0);
    // Both passes use the same target directory, so the order counts. The pass that keeps files
    // has to come first, since the replacing pass overwrites the text "present" that the first one
    // looks for.
    for (bool replace : {false, true}) {
        BatchSession s(vol.img.path());
        s.scan();
        s.select({s.row("?EPORT.TXT"), s.row("?OTES.TXT")});
        s.prepareRecovery(tmp.file("out"), replace);
        ASSERT_EQ(fnRecoverMult(s.data()), RC_OK);
        if (!replace) {
            EXPECT_EQ(s.status(s.row("?EPORT.TXT")), "Duplicate");
            EXPECT_EQ(readFile(tmp.file("out/xEPORT.TXT")), bytes("present"));
        } else {
            EXPECT_EQ(s.status(s.row("?EPORT.TXT")), "OK");
            EXPECT_EQ(readFile(tmp.file("out/xEPORT.TXT")), vol.report);
        }
        EXPECT_EQ(s.status(s.row("?OTES.TXT")), "Error");
        // is_symlink looks at the link itself. A check that follows the link would find nothing,
        // as its destination does not exist.
        EXPECT_TRUE(std::filesystem::is_symlink(tmp.file("out/xOTES.TXT")));
        EXPECT_EQ(s.status(s.row("?ATA.BIN")), "-") << "an unselected row is not touched";
        EXPECT_FALSE(fileExists(tmp.file("out/xATA.BIN")));
    }
}

TEST(RecoverMult, ProgressPerFileAndStatusLine) {
    vt::TempDir tmp;
    vt::FatImage img(tmp.file("fat.img"), 4096);
    const char* names[] = {"/A1.TXT", "/A2.TXT", "/A3.TXT", "/A4.TXT", "/A5.TXT"};
    // Each file holds its own name as content.
    for (const char* name : names) img.put(name, name);
    for (const char* name : names) img.del(name);
    BatchSession s(img.path());
    s.scan();
    s.selectAll();
    // The row's selection and the number of selected files are kept apart, so both are set: five
    // rows less one leaves 4.
    s.model().setSelected(s.row("?5.TXT"), false);
    s.data()->ulNumFilesSelected = 4;
    std::filesystem::create_directory(tmp.file("out"));
    s.prepareRecovery(tmp.file("out"));
    // Drops what was reported up to here, so that the comparison below sees the batch's own steps
    // only.
    s.clearProgress();
    ASSERT_EQ(fnRecoverMult(s.data()), RC_OK);
    // One report for each finished file: with four files a step is 100 / 4 = 25, and the last one
    // reaches 100.
    EXPECT_EQ(s.progress(), (std::vector<ULONG>{25, 50, 75, 100}));
    ASSERT_EQ(s.statusTexts().size(), 4u);
    // The status line shows the name as listed, with ?, and not the target name with x.
    EXPECT_EQ(s.statusTexts()[0], "Recovering file ?1.TXT");
    EXPECT_FALSE(fileExists(tmp.file("out/x5.TXT")));
}

TEST(RecoverMult, StopEndsTheBatchBeforeItsNextFile) {
    vt::TempDir tmp;
    FatVolume vol(tmp);
    std::filesystem::create_directory(tmp.file("out"));
    BatchSession s(vol.img.path());
    s.scan();
    s.selectAll();
    // The + 1 skips the leading ?, which makes this the name the third row would be written to.
    const std::string third = std::string("x") + (s.model().shownRecord(2)->pszFileName + 1);
    // The batch below runs with replace on, so this file survives only if the third row is not
    // reached.
    vt::writeFile(tmp.file("out/" + third), "keep me");
    s.prepareRecovery(tmp.file("out"), true);
    // The user stops while the first file is reported.
    QObject::connect(&s.model(), &FileListModel::recordRedrawn, [&] { s.data()->fTerminate.store(TERM_STOP); });
    // The connection has no receiver object, so Qt runs the lambda inside the emitting call. The
    // stop is therefore set before the batch turns to its second row. A stopped batch still
    // returns RC_OK.
    ASSERT_EQ(fnRecoverMult(s.data()), RC_OK);
    EXPECT_EQ(s.status(s.model().shownRecord(0)), "OK");
    EXPECT_EQ(s.status(s.model().shownRecord(1)), "-");
    EXPECT_EQ(s.status(s.model().shownRecord(2)), "-");
    EXPECT_EQ(readFile(tmp.file("out/" + third)), bytes("keep me")) << "a file not reached is not replaced";
    // Two entries: the first recovered file and the one kept for the third row. The second row has
    // left nothing behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.file("out")), {}), 2);
}

// The files of a target directory and their bytes.
std::map<std::string, std::vector<uint8_t>> filesIn(const std::string& dir) {
    std::map<std::string, std::vector<uint8_t>> files;
    for (auto& e : std::filesystem::directory_iterator(dir)) files[e.path().filename().string()] = readFile(e.path());
    return files;
}

// Collects the contents without regard to which name holds which, because the numbers follow the
// order of the rows. The result is a multiset, so equal contents would still count separately. A
// missing name is reported with ADD_FAILURE, as gtest's ASSERT macros cannot be used in a function
// that returns a value.
std::multiset<std::vector<uint8_t>> contentsOf(const std::map<std::string, std::vector<uint8_t>>& files,
                                               const std::vector<std::string>& names) {
    std::multiset<std::vector<uint8_t>> contents;
    for (const std::string& name : names) {
        auto it = files.find(name);
        if (it == files.end()) ADD_FAILURE() << "no target " << name;
        else contents.insert(it->second);
    }
    return contents;
}

TEST(RecoverMult, FilesOfOneTargetNameAreNumberedNotReplacedByEachOther) {
    vt::TempDir tmp;
    vt::FatImage img(tmp.file("fat.img"), 4096);
    // The five contents differ in length, so each recovered file can be told by its bytes alone.
    const std::vector<uint8_t> report = vt::pattern(5000, 1), zeport = vt::pattern(3000, 2);
    const std::vector<uint8_t> same[] = {vt::pattern(700, 3), vt::pattern(9000, 4), vt::pattern(1, 5)};
    img.mkdir("/X");
    img.mkdir("/Y");
    img.put("/REPORT.TXT", report);
    // REPORT.TXT and ZEPORT.TXT differ only in the character that erasing destroys, so both want
    // xEPORT.TXT. The three SAME.TXT meet at xAME.TXT because this batch is flat.
    img.put("/ZEPORT.TXT", zeport);
    img.put("/SAME.TXT", same[0]);
    img.put("/X/SAME.TXT", same[1]);
    img.put("/Y/SAME.TXT", same[2]);
    for (const char* f : {"/REPORT.TXT", "/ZEPORT.TXT", "/SAME.TXT", "/X/SAME.TXT", "/Y/SAME.TXT"}) img.del(f);
    const std::vector<uint8_t> before = bytes("there before the batch");

    for (bool replace : {true, false}) {
        const std::string out = tmp.file(replace ? "replace" : "keep");
        std::filesystem::create_directory(out);
        vt::writeFile(out + "/xEPORT.TXT", before);
        vt::writeFile(out + "/xAME (2).TXT", before);  // as an earlier batch left it
        BatchSession s(img.path());
        s.scan();
        s.selectAll();
        s.prepareRecovery(out, replace);
        ASSERT_EQ(fnRecoverMult(s.data()), RC_OK);

        const auto files = filesIn(out);
        std::vector<std::string> statuses;
        // The name alone fits three rows, so the directory picks the one meant; files of the root
        // are listed under (root).
        for (const char* dir : {"(root)", "\\X", "\\Y"}) statuses.push_back(s.status(s.row("?AME.TXT", dir)));
        // Which of the three rows meets the occupied number depends on the list order, so the
        // statuses are compared sorted.
        std::sort(statuses.begin(), statuses.end());
        if (replace) {
            // Files there before are replaced; what the batch wrote itself never is.
            EXPECT_EQ(files.size(), 5u);
            // The earlier xEPORT.TXT gives way to one of the two files and the other becomes
            // number 2. The old xAME (2).TXT is replaced in the same way.
            EXPECT_EQ(contentsOf(files, {"xEPORT.TXT", "xEPORT (2).TXT"}), (std::multiset{report, zeport}));
            EXPECT_EQ(contentsOf(files, {"xAME.TXT", "xAME (2).TXT", "xAME (3).TXT"}),
                      (std::multiset{same[0], same[1], same[2]}));
            EXPECT_EQ(s.status(s.row("?EPORT.TXT")), "OK");
            EXPECT_EQ(statuses, (std::vector<std::string>{"OK", "OK", "OK"}));
        } else {
            // The two earlier files plus xAME.TXT and xAME (3).TXT. Number 2 is held by the
            // earlier file, so one SAME.TXT ends as Duplicate and another goes to number 3.
            // Neither ?EPORT.TXT row gets a numbered file.
            EXPECT_EQ(files.size(), 4u);
            EXPECT_EQ(files.at("xEPORT.TXT"), before);
            EXPECT_EQ(files.at("xAME (2).TXT"), before);
            const auto recovered = contentsOf(files, {"xAME.TXT", "xAME (3).TXT"});
            EXPECT_EQ(recovered.size(), 2u);
            for (const auto& c : recovered) EXPECT_TRUE(c == same[0] || c == same[1] || c == same[2]);
            // begin and rbegin are the smallest and largest of the two contents; if they differ,
            // the same file was not written twice.
            EXPECT_NE(*recovered.begin(), *recovered.rbegin());
            EXPECT_EQ(statuses, (std::vector<std::string>{"Duplicate", "OK", "OK"}));
        }
    }
}

TEST(RecoverMult, HpfsNamesSharingTheirListedCharactersAreNumbered) {
    vt::TempDir tmp;
    const std::string image = tmp.file("hpfs.img");
    const std::vector<uint8_t> data[] = {vt::pattern(2000, 1), vt::pattern(600, 2), vt::pattern(4100, 3)};
    {
        // The block ends the builder's life before the session opens the same image.
        vt::HpfsImage hpfs(image);
        LSN dir = hpfs.addDir(hpfs.root(), "OLD").fnode;
        // An HPFS FNODE keeps only the first 15 characters of a long name. QUARTERLY_REPORT_1.TXT
        // is found as QUARTERLY_REPOR, so the digit that told the files apart is gone.
        hpfs.erase(hpfs.addFile(hpfs.root(), "QUARTERLY_REPORT_1.TXT", data[0]));
        hpfs.erase(hpfs.addFile(hpfs.root(), "QUARTERLY_REPORT_2.TXT", data[1]));
        // The volume sees names in any case as one, as a FAT target directory would.
        hpfs.erase(hpfs.addFile(dir, "Quarterly_Report_3.txt", data[2]));
    }
    const std::string out = tmp.file("out");
    std::filesystem::create_directory(out);
    BatchSession s(image);
    s.scan();
    s.selectAll();
    ASSERT_EQ(s.model().shownCount(), 3);
    s.prepareRecovery(out, true);
    ASSERT_EQ(fnRecoverMult(s.data()), RC_OK);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(s.status(s.model().shownRecord(i)), "OK") << i;
    const auto files = filesIn(out);
    EXPECT_EQ(files.size(), 3u);
    std::multiset<std::vector<uint8_t>> contents;
    for (const auto& [name, content] : files) {
        // Both spellings are accepted, each in its own case, so numbering must not change the
        // letters of a name.
        EXPECT_EQ(name.substr(0, 15), name[0] == 'Q' && name[1] == 'u' ? "Quarterly_Repor" : "QUARTERLY_REPOR") << name;
        contents.insert(content);
    }
    EXPECT_EQ(contents, (std::multiset{data[0], data[1], data[2]}));
    // The mixed-case file is the last row, and it gets number 3 although no other file is spelled
    // like it. Names are counted together regardless of case.
    ASSERT_EQ(std::string(s.model().shownRecord(2)->pszFileName).substr(0, 15), "Quarterly_Repor");
    EXPECT_EQ(s.recover()->szRecoverFile, driveForm(out + "/Quarterly_Repor (3)"))
        << "the name used is the one reported";
}

// An erased empty file: the scans pass such FNODEs by, so the listed record of an erased file
// is made empty as its FNODE would be. A batch keeps its empty target as OK, as the single
// recovery of the same record does.
TEST(RecoverMult, AnEmptyHpfsFileComesBackEmptyAsInASingleRecovery) {
    vt::TempDir tmp;
    const std::string image = tmp.file("hpfs.img");
    {
        vt::HpfsImage hpfs(image);
        hpfs.erase(hpfs.addFile(hpfs.root(), "EMPTY.TXT", vt::pattern(100, 4)));
    }
    // Taken before either recovery, to show at the end that neither wrote to the source image.
    const std::vector<uint8_t> before = readFile(image);
    const std::string out = tmp.file("out");
    std::filesystem::create_directory(out);
    BatchSession s(image);
    s.scan();
    ASSERT_EQ(s.model().shownCount(), 1);
    PFILERECORD f = s.model().shownRecord(0)->pFileRecord;
    // Only the record in memory is changed. Both lengths have to be 0, so that the FNODE copy and
    // the listed size agree.
    f->FCB.FNode.fst.ulVLen = 0;
    f->ulFileSize = 0;

    PCMNDATA p = s.data();
    // A single recovery takes its file from pFileRecord and reads szRecoverFile as the full target
    // name, where the batch takes a directory there.
    p->pFileRecord = f;
    p->ulNumFilesSelected = 1;
    snprintf(s.recover()->szRecoverFile, sizeof s.recover()->szRecoverFile, "%s", tmp.file("single.txt").c_str());
    p->fWorkAction = WORK_RECOVER;
    p->fTerminate.store(0);
    EXPECT_EQ(fnRunWorkAction(p, 0), RC_OK);
    ASSERT_TRUE(fileExists(tmp.file("single.txt")));
    EXPECT_TRUE(readFile(tmp.file("single.txt")).empty());

    s.selectAll();
    // Puts the directory into szRecoverFile again, which still holds the name used by the single
    // recovery.
    s.prepareRecovery(out);
    ASSERT_EQ(fnRecoverMult(s.data()), RC_OK);
    EXPECT_EQ(s.status(s.model().shownRecord(0)), "OK");
    EXPECT_EQ(s.model().shownRecord(0)->fReason, REASON_NONE);
    ASSERT_TRUE(fileExists(out + "/EMPTY.TXT"));
    EXPECT_TRUE(readFile(out + "/EMPTY.TXT").empty());
    EXPECT_EQ(readFile(image), before);
}

TEST(TargetNames, NumberedNamesGoBeforeTheExtension) {
    // The number goes before the last dot of the file name, so archive.tar.gz becomes archive.tar
    // (2).gz. It goes to the end where there is no real extension: with no dot at all, with only a
    // leading dot as in .profile, or with trailing dots. A dot in a directory, as in OUT.D, does
    // not count.
    const std::pair<const char*, const char*> names[] = {
        {"D:\\OUT\\xEPORT.TXT", "D:\\OUT\\xEPORT (2).TXT"},
        {"D:\\OUT\\README", "D:\\OUT\\README (2)"},
        {"D:\\OUT\\archive.tar.gz", "D:\\OUT\\archive.tar (2).gz"},
        {"D:\\OUT\\.profile", "D:\\OUT\\.profile (2)"},
        {"D:\\OUT.D\\NOTES", "D:\\OUT.D\\NOTES (2)"},
        {"D:\\OUT\\QUARTERLY_REPOR...", "D:\\OUT\\QUARTERLY_REPOR... (2)"},
    };
    for (auto [name, numbered] : names) EXPECT_EQ(fnNumberedName(name, 2), numbered) << name;
}

TEST(RecoverMult, DriveOrFatFailuresChangeNoRow) {
    vt::TempDir tmp;
    FatVolume vol(tmp);
    BatchSession s(vol.img.path());
    s.scan();
    s.selectAll();
    std::filesystem::create_directory(tmp.file("out"));
    s.prepareRecovery(tmp.file("out"));
    // Sector size 0 in the boot sector: the FAT cannot be loaded any more.
    {
        // The image is spoiled only after the scan, so the rows are listed and selected and the
        // failure comes when the batch loads the FAT for itself.
        std::vector<uint8_t> image = readFile(vol.img.path());
        image[11] = image[12] = 0;
        vt::writeFile(vol.img.path(), image);
    }
    // Unlike the failure of one file, this ends the batch before its first row. The caller gets an
    // error code and the rows keep their "-".
    EXPECT_NE(fnRecoverMult(s.data()), RC_OK);
    EXPECT_EQ(s.status(s.model().shownRecord(0)), "-");
    EXPECT_EQ(s.recover()->hDrive, 0u);
    EXPECT_TRUE(std::filesystem::is_empty(tmp.file("out")));
}

TEST(RecoverMult, TargetsOnTheScannedDeviceAreRefused) {
    vt::TempDir tmp;
    // The volume's image lies where a recovered file would be written.
    vt::FatImage img(tmp.file("xEPORT.TXT"), 4096);
    img.put("/REPORT.TXT", "report");
    img.put("/OTHER.TXT", "other");
    img.del("/REPORT.TXT");
    img.del("/OTHER.TXT");
    BatchSession s(img.path());
    s.scan();
    s.selectAll();
    const std::vector<uint8_t> before = readFile(img.path());
    // Replace is on, so the file already present is not simply reported as Duplicate. Only the
    // refusal to write to the scanned device protects the image.
    s.prepareRecovery(tmp.path(), true);
    ASSERT_EQ(fnRecoverMult(s.data()), RC_OK);
    EXPECT_EQ(s.status(s.row("?EPORT.TXT")), "Error");
    EXPECT_EQ(readFile(img.path()), before) << "the scanned volume is never written";
    // The refusal concerns the one target and not its directory: a neighbouring file is recovered
    // as usual.
    EXPECT_EQ(s.status(s.row("?THER.TXT")), "OK");
}

TEST(RecoverMult, OverlongTargetsAreRefusedNotCut) {
    vt::TempDir tmp;
    vt::FatImage img(tmp.file("fat.img"), 4096);
    img.put("/BA.TXT", "fits");
    img.put("/BAB.TXT", "one too many");
    img.del("/BA.TXT");
    img.del("/BAB.TXT");
    // "Z:" + directory + "\xA.TXT" is exactly 4,095 bytes, the most a target name (a Linux path)
    // holds.
    std::string dir = tmp.path();
    while (dir.size() < 4086) dir += "/" + std::string(std::min<size_t>(200, 4086 - dir.size() - 1), 'd');
    // 2 bytes for "Z:", 4086 for the directory and 7 for "\xA.TXT" make 4095. "\xAB.TXT" is one
    // byte longer, 4096, and must fail. The directory is built from parts of at most 200
    // characters, because Linux limits a single name to 255 bytes.
    ASSERT_EQ(dir.size(), 4086u);
    std::filesystem::create_directories(dir);
    BatchSession s(img.path());
    s.scan();
    s.selectAll();
    s.prepareRecovery(dir);
    ASSERT_EQ(fnRecoverMult(s.data()), RC_OK);
    EXPECT_EQ(s.status(s.row("?A.TXT")), "OK");
    EXPECT_EQ(readFile(dir + "/xA.TXT"), bytes("fits"));
    EXPECT_EQ(s.status(s.row("?AB.TXT")), "Error");
    // Only xA.TXT is there, so the overlong name was not shortened into some other file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
}

TEST(MakeDirTree, CreatesTheMissingLevelsFromTheDeepestPresentOne) {
    vt::TempDir tmp;
    std::string error;
    // No BatchSession is used here, so the test builds the drive map that paths with a drive
    // letter rely on.
    ASSERT_TRUE(HostBuildDriveMap(DriveMapOptions{}, &error)) << error;  // Z: is the root
    std::filesystem::create_directory(tmp.file("RESCUE"));
    // Only RESCUE exists, so WORK and OLD are both made by this one call.
    EXPECT_EQ(fnMakeDirTree(driveForm(tmp.file("RESCUE/WORK/OLD")).c_str()), 0u);
    EXPECT_TRUE(std::filesystem::is_directory(tmp.file("RESCUE/WORK/OLD")));
    // WORK is there from the call before, so creation starts below it, with NEW, A and B.
    EXPECT_EQ(fnMakeDirTree(driveForm(tmp.file("RESCUE/WORK/NEW/A/B")).c_str()), 0u);
    EXPECT_TRUE(std::filesystem::is_directory(tmp.file("RESCUE/WORK/NEW/A/B")));

    // A regular file takes the place of a parent directory. The call must report an error and
    // leave that file as it is.
    vt::writeFile(tmp.file("RESCUE/FILE"), "x");
    EXPECT_NE(fnMakeDirTree(driveForm(tmp.file("RESCUE/FILE/SUB")).c_str()), 0u) << "a file stands in the way";
    EXPECT_TRUE(std::filesystem::is_regular_file(tmp.file("RESCUE/FILE")));
}

// ---- Names from the volume are outside input ----

TEST(TargetNames, EveryComponentIsMadeSafe) {
    // Both kinds of slash become _, and trailing dots are cut: ../.. turns into .._.. and then
    // into .._ . A name made only of dots keeps them and gets a leading _, so that it cannot mean
    // the current or the parent directory. An empty name becomes a single _ .
    const std::pair<const char*, const char*> components[] = {
        {"REPORT.TXT", "REPORT.TXT"}, {".", "_."},        {"..", "_.."},         {"...", "_..."},
        {"", "_"},                    {"a/b", "a_b"},     {"..\\x", ".._x"},    {"../..", ".._"},
        {".hidden", ".hidden"},       {"\x82T\x82", "\u00e9T\u00e9"},  // code page 850 to UTF-8
        {"xEADME.", "xEADME"},        {"NAME..", "NAME"},  {"A.B.", "A.B"},  // "NAME." is "NAME" on the volume
    };
    for (auto [name, safe] : components) EXPECT_EQ(fnSafeComponent(name), safe) << name;
    const std::pair<const char*, const char*> paths[] = {
        {"\\WORK\\OLD", "\\WORK\\OLD"}, {"\\..\\..\\UP", "\\_..\\_..\\UP"}, {"\\A\\\\B\\", "\\A\\B"},
        {"\\", ""},                       {"\\a/../b", "\\a_.._b"},
    };
    for (auto [dir, safe] : paths) EXPECT_EQ(fnSafeDirPath(dir), safe) << dir;
}

TEST(RecoverMult, CraftedNamesStayInsideTheTarget) {
    vt::TempDir tmp;
    FatVolume vol(tmp);
    // The target lies two levels down, so a file that climbed out by .. twice would still be under
    // the temporary directory, where the recursive walk finds it.
    std::filesystem::create_directories(tmp.file("a/b/out"));
    BatchSession s(vol.img.path());
    s.scan();
    // Records as a damaged volume or a careless engine could make them.
    strcpy(s.row("?EPORT.TXT")->pFileRecord->szFileName, "?/../../EVIL");
    s.row("?OTES.TXT")->pFileRecord->szDirName = "\\..\\..\\UP";
    PFILERECORD data = s.row("?ATA.BIN")->pFileRecord;
    data->szDirName = "\\WORK\\.\\..";
    strcpy(data->szFileName, "..");
    s.selectAll();
    // Original directories are used and created, so the crafted directory paths take effect as
    // well as the file names.
    s.prepareRecovery(tmp.file("a/b/out"), false, true, true);
    ASSERT_EQ(fnRecoverMult(s.data()), RC_OK);
    std::vector<std::string> files;
    for (auto& e : std::filesystem::recursive_directory_iterator(tmp.path()))
        if (e.is_regular_file()) files.push_back(std::filesystem::relative(e.path(), tmp.path()).string());
    std::sort(files.begin(), files.end());
    // The complete list of files, so a stray one anywhere below the temporary directory fails the
    // test. The name ?/../../EVIL becomes x_.._.._EVIL: x for the ?, and _ for each slash. The
    // directory \WORK\.\.. becomes WORK/_./_.. with the file name .. written as _.. inside it.
    EXPECT_EQ(files, (std::vector<std::string>{"a/b/out/WORK/_./_../_..", "a/b/out/_../_../UP/xOTES.TXT",
                                               "a/b/out/x_.._.._EVIL", "fat.img"}));
}

// A file in a sound allocation tree is recovered; one whose allocation sector was overwritten
// ends as an error without a target.
TEST(RecoverMult, HpfsFileWithABrokenAllocationTreeEndsAsErrorWithoutATarget) {
    vt::TempDir tmp;
    const std::string image = tmp.file("hpfs.img");
    const std::vector<uint8_t> plain = vt::pattern(3000, 7), treeData = vt::pattern(6000, 8);
    {
        vt::HpfsImage hpfs(image);
        vt::HpfsFileSpec tree;
        tree.allocTree = true;
        // An FNODE has room for 8 extents of its own, so 11 need a separate allocation sector.
        tree.extents = 11;
        vt::HpfsNode broken = hpfs.addFile(hpfs.root(), "BROKEN.DAT", vt::pattern(8000, 5), tree);
        hpfs.erase(broken);
        // Zeros wipe the allocation sector but leave the FNODE alone, so the file is still listed
        // by name and fails only when its data is to be read.
        hpfs.write(broken.alsec, std::vector<uint8_t>(512, 0));
        hpfs.erase(hpfs.addFile(hpfs.root(), "TREE.DAT", treeData, tree));
        hpfs.erase(hpfs.addFile(hpfs.root(), "PLAIN.DAT", plain));
    }
    std::filesystem::create_directory(tmp.file("out"));
    BatchSession s(image);
    s.scan();
    s.selectAll();
    s.prepareRecovery(tmp.file("out"));
    ASSERT_EQ(fnRecoverMult(s.data()), RC_OK);
    // HPFS rows are looked up by the full name, as erasing does not destroy the first character
    // there as it does on FAT.
    EXPECT_EQ(s.status(s.row("BROKEN.DAT")), "Error");
    EXPECT_FALSE(fileExists(tmp.file("out/BROKEN.DAT")));
    EXPECT_EQ(s.status(s.row("TREE.DAT")), "OK");
    // TREE.DAT has the same 11 extents as the broken file, so its success shows that the tree
    // itself is followed and only the damage stops the other.
    EXPECT_EQ(readFile(tmp.file("out/TREE.DAT")), treeData);
    EXPECT_EQ(s.status(s.row("PLAIN.DAT")), "OK");
    EXPECT_EQ(readFile(tmp.file("out/PLAIN.DAT")), plain);
}
