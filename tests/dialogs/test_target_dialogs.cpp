// The two target dialogs and their file-name field, on a main window over a real FAT image:
// C: is the test's folder, D: the image.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QKeyEvent>
#include <QMimeData>
#include <QTest>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "dialogs/filename_field.h"
#include "dialogs/target_dir_dialog.h"
#include "dialogs/target_file_dialog.h"
#include "images/hpfs_builder.h"
#include "ui/window_fixture.h"

namespace {

class TargetDialogTest : public WindowTest {
protected:
    void SetUp() override {
        clearProfile();
        vt::FatImage img(dir.file("fat.img"), 4096);
        img.put("/README.TXT", std::string(300, 'r'));
        open({img.path()}, {"-n"});
        drive('D');
        std::memset(&file, 0, sizeof file);
        strcpy(file.szFileName, "?EADME.TXT");
        strcpy(file.szDirName, "(root)");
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

TEST_F(TargetDialogTest, FieldRejectsTypedPastedAndSetCharactersOutsideTheSet) {
    TargetFileDialog d(p, &prompter, &help);
    FileSpecField* f = d.name();
    f->setText("");
    QTest::keyClicks(f, ":(");
    EXPECT_EQ(f->text(), "");
    EXPECT_EQ(prompter.alarms.size(), 2u);
    QTest::keyClicks(f, " ~\\aZ9.?");
    EXPECT_EQ(f->text(), " ~\\aZ9.?");
    EXPECT_EQ(prompter.alarms.size(), 2u);
    QKeyEvent accented(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString::fromUtf8("é"));
    QApplication::sendEvent(f, &accented);  // above 127: no letter here
    EXPECT_EQ(f->text(), " ~\\aZ9.?");
    EXPECT_EQ(prompter.alarms.size(), 3u);

    // A paste counts up to its first line end only, and inserts only that much.
    f->setText("");
    QApplication::clipboard()->setText("OUT\\A.TXT\r:(*)\n");
    QTest::keySequence(f, QKeySequence::Paste);
    EXPECT_EQ(f->text(), "OUT\\A.TXT");
    EXPECT_EQ(prompter.alarms.size(), 3u);
    QApplication::clipboard()->setText("B(1).TXT\rfine");
    QTest::keySequence(f, QKeySequence::Paste);
    EXPECT_EQ(f->text(), "OUT\\A.TXT");
    EXPECT_EQ(prompter.alarms.size(), 4u);
    QApplication::clipboard()->clear();
    f->checkedPaste();
    EXPECT_EQ(f->text(), "OUT\\A.TXT");
    EXPECT_EQ(prompter.alarms.size(), 5u) << "nothing to paste";

    EXPECT_FALSE(f->setCheckedText("C:\\X"));
    EXPECT_EQ(f->text(), "OUT\\A.TXT");
    EXPECT_EQ(prompter.alarms.size(), 6u);
}

// The field judges what an edit adds, not what it holds: a proposal with characters outside the
// set (a long name) stays editable, undo gives them back without an alarm, a drop is judged like
// a paste, and the program's setText is QLineEdit's own.
TEST_F(TargetDialogTest, FieldJudgesWhatAnEditAddsNotWhatItHolds) {
    TargetFileDialog d(p, &prompter, &help);
    FileSpecField* f = d.name();
    static_cast<QLineEdit*>(f)->setText("\\Report (final).txt");
    EXPECT_EQ(f->text(), "\\Report (final).txt");
    EXPECT_TRUE(prompter.alarms.empty());

    f->end(false);
    QTest::keyClicks(f, "x(");
    EXPECT_EQ(f->text(), "\\Report (final).txtx");
    EXPECT_EQ(prompter.alarms.size(), 1u);
    f->setSelection(8, 7);  // "(final)" typed over
    QTest::keyClicks(f, "F");
    EXPECT_EQ(f->text(), "\\Report F.txtx");
    f->setSelection(8, 1);
    QTest::keyClicks(f, ",");
    EXPECT_EQ(f->text(), "\\Report F.txtx");
    EXPECT_EQ(prompter.alarms.size(), 2u);
    QTest::keySequence(f, QKeySequence::Undo);
    EXPECT_EQ(f->text(), "\\Report (final).txtx");
    EXPECT_EQ(prompter.alarms.size(), 2u) << "undo gives back what the field held";

    auto drop = [&](const QString& text) {
        QMimeData mime;
        mime.setText(text);
        QDropEvent e(QPointF(2, 2), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        static_cast<QObject*>(f)->event(&e);  // straight in: the application passes drops only in a drag
    };
    f->setText("\\");
    drop("A(1).TXT");
    EXPECT_EQ(f->text(), "\\");
    EXPECT_EQ(prompter.alarms.size(), 3u);
    drop("A1.TXT\r(2)");
    EXPECT_EQ(f->text(), "A1.TXT\\");
    EXPECT_EQ(prompter.alarms.size(), 3u);
}

TEST_F(TargetDialogTest, ProposesTheRecordsNameInThePreviousTargetsDirectory) {
    {
        TargetFileDialog d(p, &prompter, &help);
        EXPECT_EQ(d.name()->text(), "\\xEADME.TXT");
        EXPECT_EQ(d.drives()->currentIndex(), 0);
        QStringList listed;
        for (int i = 0; i < d.drives()->count(); ++i) listed << d.drives()->itemText(i);
        EXPECT_FALSE(listed.contains("D:")) << "the drive being worked on is no target";
        EXPECT_TRUE(listed.contains("C:") && listed.contains("Z:"));
        EXPECT_TRUE(d.prompted()->isEnabled());
    }
    strcpy(p->pRecoverData->szRecoverFile, "Z:\\OUT\\OLD.TXT");
    {
        TargetFileDialog d(p, &prompter, &help);
        EXPECT_EQ(d.name()->text(), "\\OUT\\xEADME.TXT");
        EXPECT_EQ(d.drives()->currentText(), "Z:");
    }
    strcpy(p->pRecoverData->szRecoverFile, "D:\\OUT\\OLD.TXT");  // the drive being worked on
    {
        TargetFileDialog d(p, &prompter, &help);
        EXPECT_EQ(d.name()->text(), "\\OUT\\xEADME.TXT");
        EXPECT_EQ(d.drives()->currentIndex(), 0);
    }
    // A free-space search has no record: "\" alone, and no prompted choice.
    p->pFileRecord = nullptr;
    p->fWorkAction = WORK_SEARCH;
    TargetFileDialog d(p, &prompter, &help);
    EXPECT_EQ(d.name()->text(), "\\");
    EXPECT_FALSE(d.prompted()->isEnabled());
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
    EXPECT_EQ(messages(), Texts{"Error: cannot write to the drive."});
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
        d.directory()->setText("\\NO\\NEW");
        d.accept();
        EXPECT_EQ(messages(), Texts{"Error: path not found."});
        EXPECT_EQ(d.result(), 0);

        // A new last part is fine: nothing is created here. The option disabled still counts.
        d.directory()->setText("\\NEW\\");
        d.overwrite()->setChecked(true);
        d.accept();
        EXPECT_EQ(d.result(), 1);
        EXPECT_STREQ(p->pRecoverData->szRecoverFile, "C:\\NEW");
        EXPECT_FALSE(vt::fileExists(dir.file("NEW")));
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
    strcpy(p->pRecoverData->szRecoverFile, "C:\\A(1)\\NEW");
    prompter.alarms.clear();
    TargetDirDialog d(p, &prompter, &help);
    EXPECT_EQ(d.directory()->text(), "");
    EXPECT_EQ(prompter.alarms.size(), 1u);
    // The image being read is no target directory's home.
    d.drives()->setCurrentText("C:");
    d.directory()->setText("\\fat.img");
    d.accept();
    EXPECT_EQ(messages(), Texts{"Error: cannot write to the drive."});
}

}  // namespace
