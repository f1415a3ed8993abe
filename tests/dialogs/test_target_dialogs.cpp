// The two target dialogs and their file-name field, on a main window over a real FAT image:
// C: is the test's folder, which is also the home directory, D: the image.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QKeyEvent>
#include <QMimeData>
#include <QTest>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "dialogs/dialog_parts.h"
#include "dialogs/filename_field.h"
#include "dialogs/target_dir_dialog.h"
#include "dialogs/target_file_dialog.h"
#include "host/drive_map.h"
#include "images/hpfs_builder.h"
#include "ui/help.h"
#include "ui/window_fixture.h"

namespace {

class TargetDialogTest : public WindowTest {
protected:
    void SetUp() override {
        clearProfile();
        qputenv("HOME", QByteArray::fromStdString(dir.path()));
        vt::FatImage img(dir.file("fat.img"), 4096);
        img.put("/README.TXT", std::string(300, 'r'));
        open({img.path()}, {"-n"});
        drive('D');
        std::memset(&file, 0, sizeof file);
        strcpy(file.szFileName, "?EADME.TXT");
        file.szDirName = "(root)";
        file.ulFileSize = 300;
        p->pFileRecord = &file;
        p->fWorkAction = WORK_RECOVER;
    }
    void drive(char letter) {
        for (PDRIVERECORD d = p->pDriveRecordAnchor; d; d = d->pNext)
            if (d->szDriveMode[0] == letter) p->pDriveRecord = d;
    }
    // The messages shown since the last call.
    std::vector<QString> messages() {
        std::vector<QString> texts;
        for (auto& b : prompter.boxes) texts.push_back(b.text);
        prompter.boxes.clear();
        return texts;
    }
    FILERECORD file;
};

using Texts = std::vector<QString>;

// The field takes every character a Linux file name may hold, beyond the old valid set: accented
// letters (the proposal "Café menu.txt" must be typeable), ":", "(", ",", control characters.
// Only "/" (a second separator) and NUL, which no name may hold, are refused.
TEST_F(TargetDialogTest, FieldTakesWhatALinuxNameHoldsAndRefusesSlashAndNul) {
    TargetFileDialog d(p, &prompter, &help);
    FileSpecField* f = d.name();
    f->setText("");
    const QString typeable = QString::fromUtf8(" ~\\aZ9.?:(),;'\"<>|*é€日");
    for (QChar c : typeable) {
        QKeyEvent key(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(f, &key);
    }
    EXPECT_EQ(f->text(), typeable);
    EXPECT_TRUE(prompter.alarms.empty());
    QTest::keyClicks(f, "/");
    EXPECT_EQ(f->text(), typeable);
    EXPECT_EQ(prompter.alarms.size(), 1u);

    // A paste counts up to its first line end only, and inserts only that much. Control
    // characters cannot be typed, but a paste may bring them.
    prompter.alarms.clear();
    f->setText("");
    QApplication::clipboard()->setText(QString::fromUtf8("OUT\\Café\tmenu.txt\r/(*)\n"));
    QTest::keySequence(f, QKeySequence::Paste);
    EXPECT_EQ(f->text(), QString::fromUtf8("OUT\\Café\tmenu.txt"));
    EXPECT_TRUE(prompter.alarms.empty());
    f->setText("");
    for (const QString& refused : {QStringLiteral("B/1.TXT\rfine"), QStringLiteral("B") + QChar(0) + QStringLiteral("1")}) {
        QApplication::clipboard()->setText(refused);
        QTest::keySequence(f, QKeySequence::Paste);
    }
    EXPECT_EQ(f->text(), "");
    EXPECT_EQ(prompter.alarms.size(), 2u);
    QApplication::clipboard()->clear();
    f->checkedPaste();
    EXPECT_EQ(prompter.alarms.size(), 3u) << "nothing to paste";

    f->setText("\\OLD");
    EXPECT_FALSE(f->setCheckedText("C:/X"));
    EXPECT_EQ(f->text(), "\\OLD");
    EXPECT_EQ(prompter.alarms.size(), 4u);
    EXPECT_TRUE(f->setCheckedText(QString::fromUtf8("\\Café (1).txt")));
}

// The field judges what an edit adds, not what it holds: a proposal with characters outside the
// set (a long name) stays editable, undo gives them back without an alarm, a drop is judged like
// a paste, and the program's setText is QLineEdit's own.
TEST_F(TargetDialogTest, FieldJudgesWhatAnEditAddsNotWhatItHolds) {
    TargetFileDialog d(p, &prompter, &help);
    FileSpecField* f = d.name();
    static_cast<QLineEdit*>(f)->setText("\\Report 1/2 (final).txt");
    EXPECT_EQ(f->text(), "\\Report 1/2 (final).txt");
    EXPECT_TRUE(prompter.alarms.empty());

    f->end(false);
    QTest::keyClicks(f, "x/");
    EXPECT_EQ(f->text(), "\\Report 1/2 (final).txtx");
    EXPECT_EQ(prompter.alarms.size(), 1u);
    f->setSelection(12, 7);  // "(final)" typed over
    QTest::keyClicks(f, "F");
    EXPECT_EQ(f->text(), "\\Report 1/2 F.txtx");
    f->setSelection(12, 1);
    QTest::keyClicks(f, "/");
    EXPECT_EQ(f->text(), "\\Report 1/2 F.txtx");
    EXPECT_EQ(prompter.alarms.size(), 2u);
    QTest::keySequence(f, QKeySequence::Undo);
    EXPECT_EQ(f->text(), "\\Report 1/2 (final).txtx");
    EXPECT_EQ(prompter.alarms.size(), 2u) << "undo gives back what the field held";

    auto drop = [&](const QString& text) {
        QMimeData mime;
        mime.setText(text);
        QDropEvent e(QPointF(2, 2), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        static_cast<QObject*>(f)->event(&e);  // straight in: the application passes drops only in a drag
    };
    f->setText("\\");
    drop("A/1.TXT");
    EXPECT_EQ(f->text(), "\\");
    EXPECT_EQ(prompter.alarms.size(), 3u);
    drop("A1.TXT\r/2");
    EXPECT_EQ(f->text(), "A1.TXT\\");
    EXPECT_EQ(prompter.alarms.size(), 3u);
}

TEST_F(TargetDialogTest, ProposesTheRecordsNameInThePreviousTargetsDirectory) {
    {
        TargetFileDialog d(p, &prompter, &help);
        EXPECT_EQ(d.name()->text(), "\\xEADME.TXT");
        EXPECT_EQ(d.drives()->currentText(), "C:") << "the home directory";
        EXPECT_TRUE(d.prompted()->isEnabled());
    }
    strcpy(p->pRecoverData->szRecoverFile, "Z:\\OUT\\OLD.TXT");
    {
        TargetFileDialog d(p, &prompter, &help);
        EXPECT_EQ(d.name()->text(), "\\OUT\\xEADME.TXT");
        EXPECT_EQ(d.drives()->currentText(), "Z:");
    }
    strcpy(p->pRecoverData->szRecoverFile, "D:\\OUT\\OLD.TXT");  // the drive being worked on: no target
    {
        TargetFileDialog d(p, &prompter, &help);
        EXPECT_EQ(d.name()->text(), "\\xEADME.TXT");
        EXPECT_EQ(d.drives()->currentText(), "C:");
    }
    // A free-space search has no record: "\" alone, and no prompted choice.
    p->pFileRecord = nullptr;
    p->fWorkAction = WORK_SEARCH;
    TargetFileDialog d(p, &prompter, &help);
    EXPECT_EQ(d.name()->text(), "\\");
    EXPECT_FALSE(d.prompted()->isEnabled());
}

// Only the letters a target can be written to are offered: the drive map's directories, never
// a volume (a floppy image, a partition), which is read directly. Without a previous target the
// proposal is the home directory, on the directory drive that holds it most closely.
TEST_F(TargetDialogTest, OffersOnlyWritableDrivesAndProposesTheHomeDirectory) {
    vt::FatImage floppy(dir.file("floppy.img"), 1440);
    vt::FatImage other(dir.file("other.img"), 4096);
    closeWindow();
    open({floppy.path(), dir.file("fat.img"), other.path()}, {"-n"});
    drive('D');
    p->pFileRecord = &file;
    p->fWorkAction = WORK_RECOVER;
    ASSERT_TRUE(HostDriveMapEntry('A') && HostDriveMapEntry('E'));
    std::filesystem::create_directories(dir.file("home/me"));
    struct Case {
        std::string home;
        QString drive, file, directory;
    } cases[] = {
        {dir.path(), "C:", "\\xEADME.TXT", "\\"},
        {dir.file("home/me"), "C:", "\\home\\me\\xEADME.TXT", "\\home\\me\\"},
        {"/usr", "Z:", "\\usr\\xEADME.TXT", "\\usr\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.home);
        qputenv("HOME", QByteArray::fromStdString(c.home));
        TargetFileDialog f(p, &prompter, &help);
        QStringList listed;
        for (int i = 0; i < f.drives()->count(); ++i) listed << f.drives()->itemText(i);
        EXPECT_EQ(listed, QStringList({"C:", "Z:"}));
        EXPECT_EQ(f.drives()->currentText(), c.drive);
        EXPECT_EQ(f.name()->text(), c.file);
        TargetDirDialog d(p, &prompter, &help);
        EXPECT_EQ(d.drives()->count(), 2);
        EXPECT_EQ(d.drives()->currentText(), c.drive);
        EXPECT_EQ(d.directory()->text(), c.directory);
    }
}

// A file erased with its long name: the proposal is the long name, even with characters the
// field would not take typed, and OK takes it as it stands.
TEST_F(TargetDialogTest, ProposesTheLongNameOfAFileThatHasOne) {
    const std::string image = dir.file("long.img");
    {
        vt::FatImage img(image, 4096);
        img.put("/Quarterly report (final) 2026.txt", std::string(500, 'q'));
        img.put("/PLAIN.TXT", "plain");
        img.del("/Quarterly report (final) 2026.txt");
        img.del("/PLAIN.TXT");
    }
    closeWindow();
    open({image}, {"-n"});
    drive('D');
    scan();
    PFILERECORD pLong = nullptr, pPlain = nullptr;
    for (PFILERECORD f = p->pFileRecordAnchor; f; f = f->pNext) (f->pszLongName ? pLong : pPlain) = f;
    ASSERT_TRUE(pLong && pPlain);
    p->fWorkAction = WORK_RECOVER;

    p->pFileRecord = pPlain;
    EXPECT_EQ(TargetFileDialog(p, &prompter, &help).name()->text(), "\\xLAIN.TXT");
    p->pFileRecord = pLong;
    TargetFileDialog d(p, &prompter, &help);
    EXPECT_EQ(d.name()->text(), "\\Quarterly report (final) 2026.txt");
    d.drives()->setCurrentText("C:");
    d.accept();
    EXPECT_EQ(d.result(), 2);
    EXPECT_STREQ(p->pRecoverData->szRecoverFile, "C:\\Quarterly report (final) 2026.txt");
}

TEST_F(TargetDialogTest, PromptedRecoveryIsForFatDrivesOnly) {
    const std::string hpfs = dir.file("hpfs.img");
    { vt::HpfsImage img(hpfs); }
    closeWindow();
    open({hpfs}, {"-n"});
    drive('D');
    ASSERT_TRUE(p->pDriveRecord && (p->pDriveRecord->fType & DRIVE_HPFS));
    p->pFileRecord = &file;
    TargetFileDialog d(p, &prompter, &help);
    EXPECT_FALSE(d.prompted()->isEnabled());
}

TEST_F(TargetDialogTest, OkChecksTheNameAndProvesTheTargetWithoutDestroyingIt) {
    TargetFileDialog d(p, &prompter, &help);
    d.drives()->setCurrentText("C:");
    auto ok = [&](const QString& text) {
        d.setResult(-1);
        d.name()->setText(text);
        d.accept();
        return d.result();
    };
    EXPECT_EQ(ok("   "), -1);
    EXPECT_EQ(messages(), Texts{"Please specify a filename."});
    EXPECT_EQ(d.name()->text(), "");
    EXPECT_EQ(d.focusWidget(), d.name());

    vt::writeFile(dir.file("OLD.TXT"), "the user's own file");
    EXPECT_EQ(ok("\\OLD.TXT"), -1);
    EXPECT_EQ(messages(), Texts{"Filename specified already exists."});
    EXPECT_STREQ(p->pRecoverData->szRecoverFile, "C:\\OLD.TXT") << "the rejected name is kept for the next proposal";
    d.replace()->setChecked(true);
    EXPECT_EQ(ok("  \\OLD.TXT"), 2);
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(vt::readFile(dir.file("OLD.TXT")).size(), 19u) << "replaced only when the recovery runs";
    EXPECT_EQ(p->pRecoverData->hOutputFile, 0u);

    EXPECT_EQ(ok("\\NEW.TXT"), 2);
    EXPECT_FALSE(vt::fileExists(dir.file("NEW.TXT"))) << "the trial file is gone again";
    d.prompted()->setChecked(true);
    EXPECT_EQ(ok("\\NEW.TXT"), 1);
    d.prompted()->setChecked(false);

    EXPECT_EQ(ok("\\NO\\NEW.TXT"), -1);
    EXPECT_EQ(messages(), Texts{"Error: path not found."});
    ::mkdir(dir.file("LOCKED").c_str(), 0555);
    if (::geteuid() != 0) {
        EXPECT_EQ(ok("\\LOCKED\\NEW.TXT"), -1);
        EXPECT_EQ(messages(), Texts{"Error: cannot write to the drive."});
    }
    ::mkdir(dir.file("SUB").c_str(), 0777);
    EXPECT_EQ(ok("\\SUB"), -1) << "a directory cannot be replaced";
    EXPECT_EQ(messages(), Texts{"Error: cannot write to the drive."});
    EXPECT_EQ(ok("\\" + QString(258, 'N')), -1);
    EXPECT_EQ(messages(), Texts{"Error: filename too long or invalid."});

    // The image being recovered from is refused as a target's home before the recovery.
    d.name()->setText("\\fat.img");
    EXPECT_EQ(ok("\\fat.img"), -1);
    EXPECT_EQ(messages(), Texts{"Error: that is the drive being recovered from."});
    EXPECT_EQ(vt::readFile(dir.file("fat.img")).size(), 4096u * 1024u);
}

TEST_F(TargetDialogTest, OkDuringASearchLeavesTheTargetOpen) {
    p->fWorkAction = WORK_SEARCH;
    p->pFileRecord = nullptr;
    TargetFileDialog d(p, &prompter, &help);
    d.drives()->setCurrentText("C:");
    d.name()->setText("\\FOUND.TXT");
    d.accept();
    EXPECT_EQ(d.result(), 2);
    ASSERT_NE(p->pRecoverData->hOutputFile, 0u);
    EXPECT_TRUE(vt::fileExists(dir.file("FOUND.TXT")));
    HostClose(p->pRecoverData->hOutputFile);
    p->pRecoverData->hOutputFile = 0;

    // An existing file handed over to be replaced is untouched until the walk keeps the target.
    vt::writeFile(dir.file("OLD.TXT"), "the user's own file");
    d.replace()->setChecked(true);
    d.name()->setText("\\OLD.TXT");
    d.accept();
    ASSERT_NE(p->pRecoverData->hOutputFile, 0u);
    ULONG cb = 0;
    ASSERT_EQ(HostWrite(p->pRecoverData->hOutputFile, "hit", 3, &cb), 0u);
    EXPECT_EQ(vt::readFile(dir.file("OLD.TXT")).size(), 19u);
    HostClose(p->pRecoverData->hOutputFile);  // a walk that is cancelled
    p->pRecoverData->hOutputFile = 0;
    EXPECT_EQ(vt::readFile(dir.file("OLD.TXT")).size(), 19u);
}

TEST_F(TargetDialogTest, DirectoryDialogProposesChecksAndStoresTheOptions) {
    {
        TargetDirDialog d(p, &prompter, &help);
        EXPECT_EQ(d.directory()->text(), "\\");
        EXPECT_TRUE(d.createDirs()->isChecked());
        EXPECT_FALSE(d.createDirs()->isEnabled());
        d.originalDirs()->click();
        EXPECT_TRUE(d.createDirs()->isEnabled());
        d.originalDirs()->click();
        EXPECT_FALSE(d.createDirs()->isEnabled());
        EXPECT_TRUE(d.createDirs()->isChecked());

        d.drives()->setCurrentText("C:");
        for (const char* blank : {"\\", "   \\"}) {
            d.directory()->setText(blank);
            d.accept();
            EXPECT_EQ(messages(), Texts{"Please specify a recovery path."}) << blank;
            EXPECT_EQ(d.directory()->text(), "");
        }
        vt::writeFile(dir.file("FILE"), "x");
        d.directory()->setText("\\FILE");
        d.accept();
        EXPECT_EQ(messages(), Texts{"Error: path not found."});
        // The directory must be there: a batch into a missing one fails every file.
        for (const char* missing : {"\\NO\\NEW", "\\NEW\\"}) {
            d.directory()->setText(missing);
            d.accept();
            EXPECT_EQ(messages(), Texts{"Error: path not found."}) << missing;
            EXPECT_EQ(d.result(), 0);
        }

        // An existing one is fine and nothing is left in it. The option disabled still counts.
        std::filesystem::create_directory(dir.file("NEW"));
        d.directory()->setText("\\NEW\\");
        d.overwrite()->setChecked(true);
        d.accept();
        EXPECT_EQ(d.result(), 1);
        EXPECT_STREQ(p->pRecoverData->szRecoverFile, "C:\\NEW");
        EXPECT_TRUE(std::filesystem::is_empty(dir.file("NEW")));
        EXPECT_EQ(p->pRecoverData->fOverwriteFiles, 1);
        EXPECT_EQ(p->pRecoverData->fUseOriginalDir, 0);
        EXPECT_EQ(p->pRecoverData->fCreateDir, 1);
    }
    strcpy(p->pRecoverData->szRecoverFile, "Z:\\OUT\\NEW");
    {
        TargetDirDialog d(p, &prompter, &help);
        EXPECT_EQ(d.directory()->text(), "\\OUT\\");
        EXPECT_EQ(d.drives()->currentText(), "Z:");
        EXPECT_FALSE(d.overwrite()->isChecked()) << "options are not remembered";
    }
    // A previous target outside the valid set is refused like any set text.
    strcpy(p->pRecoverData->szRecoverFile, "C:\\A/1\\NEW");
    prompter.alarms.clear();
    TargetDirDialog d(p, &prompter, &help);
    EXPECT_EQ(d.directory()->text(), "");
    EXPECT_EQ(prompter.alarms.size(), 1u);
    // The image being read is no target directory's home.
    d.drives()->setCurrentText("C:");
    d.directory()->setText("\\fat.img");
    d.accept();
    EXPECT_EQ(messages(), Texts{"Error: that is the drive being recovered from."});
}

// A directory that is there but takes no files is refused at OK, with what keeps it from
// taking them (a read-only file system called so in both target dialogs); nothing is left
// behind where it can.
TEST_F(TargetDialogTest, DirectoryDialogRefusesADirectoryThatTakesNoFiles) {
    const std::string ro = dir.file("RO");
    std::filesystem::create_directory(ro);
    // As root a read-only mount shows it (root writes into any mode); otherwise the mode does.
    const bool fRoot = ::geteuid() == 0;
    if (fRoot && vt::run("mount -t tmpfs -o ro,size=1m tmpfs " + vt::sh(ro) + " 2>/dev/null") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs";
    if (!fRoot) ::chmod(ro.c_str(), 0555);
    TargetDirDialog d(p, &prompter, &help);
    d.drives()->setCurrentText("C:");
    d.directory()->setText("\\RO");
    d.accept();
    const Texts refused{fRoot ? "Error: read-only file system." : "Error: cannot write to the drive."};
    EXPECT_EQ(d.result(), 0);
    EXPECT_EQ(messages(), refused);
    {
        TargetFileDialog f(p, &prompter, &help);
        f.drives()->setCurrentText("C:");
        f.name()->setText("\\RO\\NEW.TXT");
        f.setResult(-1);
        f.accept();
        EXPECT_EQ(f.result(), -1);
        EXPECT_EQ(messages(), refused);
    }
    if (fRoot) vt::run("umount " + vt::sh(ro));

    std::filesystem::create_symlink(dir.file("NEW"), dir.file("LINK"));
    std::filesystem::create_directory(dir.file("NEW"));
    d.directory()->setText("\\LINK");
    d.accept();
    EXPECT_EQ(d.result(), 0);
    EXPECT_EQ(messages(), Texts{"Error: the path leads through a symbolic link."});
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("NEW")));
}

// "Use long names" names the batch's files and directories as the command line's --long-names
// does; the profile keeps it from one batch to the next.
TEST_F(TargetDialogTest, DirectoryDialogsLongNamesBoxIsRememberedInTheProfile) {
    std::filesystem::create_directory(dir.file("OUT"));
    {
        TargetDirDialog d(p, &prompter, &help);
        ASSERT_EQ(d.longNames(), d.findChild<QCheckBox*>("305"));
        EXPECT_EQ(d.longNames()->text(), " Use &long names");
        EXPECT_FALSE(d.longNames()->isChecked()) << "off at first, as on the command line";
        d.drives()->setCurrentText("C:");
        d.directory()->setText("\\OUT");
        d.longNames()->setChecked(true);
        d.reject();
        EXPECT_EQ(HostProfileReadInt("UseLongNames", -1), -1) << "Cancel stores nothing";
        d.accept();
        ASSERT_EQ(d.result(), 1);
        EXPECT_EQ(p->pRecoverData->fUseLongNames, 1);
        EXPECT_EQ(HostProfileReadInt("UseLongNames", -1), 1);
    }
    {
        TargetDirDialog d(p, &prompter, &help);
        EXPECT_TRUE(d.longNames()->isChecked());
        EXPECT_EQ(d.directory()->text(), "\\OUT\\") << "the directory accepted last";
        d.longNames()->setChecked(false);
        d.accept();
        ASSERT_EQ(d.result(), 1);
        EXPECT_EQ(p->pRecoverData->fUseLongNames, 0);
        EXPECT_EQ(HostProfileReadInt("UseLongNames", -1), 0);
    }
    EXPECT_FALSE(TargetDirDialog(p, &prompter, &help).longNames()->isChecked());
    // Its help is a page of the book.
    EXPECT_EQ(fnHelpPanelOfDialogItem(DLG_TARGET_DIR, 305), 305);
    EXPECT_TRUE(QFile::exists(HelpWindow::pageOf(305)));
}

}  // namespace
