// The main window's commands that run a dialog, end to end through the worker on real FAT
// images: each dialog is answered from inside its modal loop.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <map>
#include <unistd.h>

#include "dialogs/dialogs.h"
#include "dialogs/filename_field.h"
#include "dialogs/include_dialog.h"
#include "dialogs/search_dialog.h"
#include "dialogs/target_dir_dialog.h"
#include "dialogs/target_file_dialog.h"
#include "dialogs/view_dialog.h"
#include "list/file_list_model.h"
#include "runner/request_runner.h"
#include "ui/window_fixture.h"

namespace {

class DialogCommandTest : public WindowTest {
protected:
    void SetUp() override {
        clearProfile();
        beforeShow = [this](MainWindow* window) { window->setDialogs(&dialogs); };
        dialogs.opened = [this](QDialog* d) {
            opened.push_back(d->objectName());
            if (answer) answer(d);
            else d->reject();
        };
    }
    void TearDown() override {
        closeWindow();
        dialogs.opened = nullptr;
    }
    // A FAT image with erased files of known bytes.
    std::string erasedImage() {
        vt::FatImage img(dir.file("fat.img"), 16384, "-F 16");
        img.mkdir("/DOCS");
        img.put("/README.TXT", one);
        img.put("/DOCS/NOTES.TXT", two);
        img.put("/KEEP.BIN", std::string(50, 'k'));
        img.del("/README.TXT");
        img.del("/DOCS/NOTES.TXT");
        return img.path();
    }
    int row(const char* tail) {
        for (int r = 0; r < w->model()->shownCount(); ++r)
            if (std::string(w->model()->shownRecord(r)->pszFileName).substr(1) == tail) return r;
        ADD_FAILURE() << tail;
        return 0;
    }
    void runCommand(int id) {
        w->command(id);
        ASSERT_TRUE(waitUntil([&] { return !w->runner()->busy(); }));
        QTest::qWait(30);  // the dialogs that follow a request are posted
    }

    static std::vector<uint8_t> notes() {
        std::string text;
        while (text.size() < 700) text += "Notes, line " + std::to_string(text.size()) + "\n";
        text.resize(700);
        return {text.begin(), text.end()};
    }
    const std::vector<uint8_t> one = vt::pattern(5000, 1), two = notes();
    VandrelDialogs dialogs{&prompter, &help};
    std::function<void(QDialog*)> answer;
    QStringList opened;
};

TEST_F(DialogCommandTest, RecoverOneFileThroughTheTargetFileDialog) {
    open({erasedImage()}, {"-n"});
    scan();
    selectRows({row("EADME.TXT")});
    answer = [](QDialog* d) {
        auto* t = static_cast<TargetFileDialog*>(d);
        EXPECT_EQ(t->name()->text(), "\\xEADME.TXT");
        t->drives()->setCurrentText("C:");
        t->accept();
    };
    runCommand(CMD_RECOVER);
    EXPECT_EQ(opened, QStringList{"132"});
    EXPECT_EQ(w->statusText(), "File successfully recovered");
    EXPECT_EQ(vt::readFile(dir.file("xEADME.TXT")), one);
}

// A target disk that fills up: the recovery fails with the host's code of the write, and no
// file is left.
TEST_F(DialogCommandTest, ARecoveryWhoseTargetDiskFillsUpSaysWhy) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs";
    const std::string small = dir.file("SMALL");
    std::filesystem::create_directory(small);
    if (vt::run("mount -t tmpfs -o size=4k tmpfs " + vt::sh(small) + " >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "cannot mount tmpfs";
    struct Unmount {
        std::string point;
        ~Unmount() { vt::run("umount -l " + vt::sh(point)); }
    } unmount{small};
    open({erasedImage()}, {"-n"});
    scan();
    selectRows({row("EADME.TXT")});
    answer = [](QDialog* d) {
        auto* t = static_cast<TargetFileDialog*>(d);
        t->drives()->setCurrentText("C:");
        t->name()->setText("\\SMALL\\xEADME.TXT");
        t->accept();
    };
    runCommand(CMD_RECOVER);
    EXPECT_EQ(w->statusText(), "Error 112 occurred writing data to disk.");
    EXPECT_EQ(w->model()->shownRecord(row("EADME.TXT"))->fOutcome, OUTCOME_ERROR);
    EXPECT_TRUE(std::filesystem::is_empty(small));
}

TEST_F(DialogCommandTest, RecoverSeveralIntoOriginalDirectories) {
    open({erasedImage()}, {"-n"});
    scan();
    selectRows({row("EADME.TXT"), row("OTES.TXT")});
    answer = [](QDialog* d) {
        auto* t = static_cast<TargetDirDialog*>(d);
        t->drives()->setCurrentText("C:");
        t->directory()->setText("\\OUT\\");
        t->originalDirs()->setChecked(true);
        t->accept();
    };
    std::filesystem::create_directory(dir.file("OUT"));
    // The rows' outcomes are posted by the worker and never waited for: they must all be in
    // place when the batch's done notice arrives.
    std::vector<HPOINTER> iconsWhenDone;
    QObject::connect(w->runner(), &RequestRunner::done, w.get(), [&](int fWorkAction, VRESULT) {
        if (fWorkAction != WORK_RECOVER_MULT) return;
        for (const char* name : {"EADME.TXT", "OTES.TXT"}) iconsWhenDone.push_back(w->model()->shownRecord(row(name))->hStatusIcon);
    });
    runCommand(CMD_RECOVER);
    EXPECT_EQ(opened, QStringList{"300"});
    EXPECT_EQ(w->statusText(), "Recovery complete. Check Status.");
    EXPECT_EQ(iconsWhenDone, (std::vector<HPOINTER>{(HPOINTER)ICON_OK, (HPOINTER)ICON_OK}));
    std::map<std::string, std::vector<uint8_t>> found;
    for (auto& e : std::filesystem::recursive_directory_iterator(dir.file("OUT")))
        if (e.is_regular_file()) found[std::filesystem::relative(e.path(), dir.file("OUT"))] = vt::readFile(e.path());
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found.begin()->first.substr(0, 5), "DOCS/");
    EXPECT_EQ(found.begin()->second, two);
    EXPECT_EQ(std::next(found.begin())->second, one);
}

TEST_F(DialogCommandTest, ViewShowsTheFileInBothModes) {
    open({erasedImage()}, {"-n"});
    scan();
    selectRows({row("OTES.TXT")});
    QString binary, ascii, title;
    answer = [&](QDialog* d) {
        auto* v = static_cast<ViewDialog*>(d);
        title = v->windowTitle();
        binary = v->textArea()->toPlainText();
        v->asciiButton()->click();
        ascii = v->textArea()->toPlainText();
        v->reject();
    };
    runCommand(CMD_VIEW);
    EXPECT_EQ(opened, QStringList{"180"});
    EXPECT_EQ(title, "Viewing 700 bytes of \\DOCS\\" + QString(w->model()->shownRecord(row("OTES.TXT"))->pszFileName));
    EXPECT_EQ(binary.count('\n'), (700 + 15) / 16);
    EXPECT_EQ(ascii, QString::fromLatin1((const char*)two.data(), (qsizetype)two.size()));
    EXPECT_EQ(p->iViewMode, VIEW_ASCII);
}

TEST_F(DialogCommandTest, SomeFilesFiltersByTheMasks) {
    open({erasedImage()}, {"-n"});
    scan();
    ASSERT_EQ(w->model()->shownCount(), 2);
    answer = [](QDialog* d) {
        auto* i = static_cast<IncludeDialog*>(d);
        i->dirs()->setText("*DOCS*");
        i->accept();
    };
    w->command(CMD_SOME_FILES);
    ASSERT_EQ(w->model()->shownCount(), 1);
    EXPECT_STREQ(w->model()->shownRecord(0)->pszFileName + 1, "OTES.TXT");
    EXPECT_EQ(w->statusText(), "");
}

TEST_F(DialogCommandTest, SearchReportsNotFoundStoppedAndHitAndCancelChangesNothing) {
    vt::FatImage img(dir.file("fat.img"), 16384, "-F 16");
    img.put("/GONE.TXT", "some text with a NEEDLE inside");
    img.del("/GONE.TXT");
    open({img.path()}, {"-n"});
    scan();
    const int shown = w->model()->shownCount();
    answer = [](QDialog* d) { d->reject(); };
    w->command(CMD_SEARCH);
    EXPECT_EQ(w->model()->shownCount(), shown);
    EXPECT_FALSE(w->runner()->busy());

    auto searchFor = [this](const char* text) {
        answer = [text](QDialog* d) {
            if (d->objectName() != "250") return d->reject();
            auto* s = static_cast<SearchDialog*>(d);
            s->text()->setText(text);
            s->accept();
        };
        prompter.alarms.clear();
    };
    searchFor("NOT THERE");
    runCommand(CMD_SEARCH);
    EXPECT_EQ(w->statusText(), "Search text not found");
    EXPECT_EQ(prompter.alarms, std::vector<Prompter::Alarm>{Prompter::Error});
    EXPECT_EQ(w->model()->shownCount(), 0) << "the list is emptied for a search";

    searchFor("NOT THERE");
    auto stop = QObject::connect(w->runner(), &RequestRunner::started, w.get(), [this] { w->command(CMD_STOP); });
    runCommand(CMD_SEARCH);
    QObject::disconnect(stop);
    EXPECT_EQ(w->statusText(), "Search stopped before completion");
    EXPECT_TRUE(prompter.alarms.empty());

    // A hit opens the prompted-recovery dialog, which holds what the search found.
    searchFor("NEEDLE");
    opened.clear();
    runCommand(CMD_SEARCH);
    EXPECT_EQ(opened, (QStringList{"250", "190"}));
    EXPECT_EQ(w->statusText(), "");
    EXPECT_EQ(p->pRecoverData->hDrive, 0u) << "the dialog's Cancel released the drive";
}

TEST_F(DialogCommandTest, AboutOncePerReleaseAtStartAndAlwaysFromTheMenu) {
    vt::FatImage img(dir.file("fat.img"), 4096);
    // The start-up dialog comes while the window is being shown: give the window back its focus.
    answer = [this](QDialog* d) {
        d->reject();
        QTimer::singleShot(0, w.get(), [this] { w->activateWindow(); });
    };
    open({img.path()});
    QTest::qWait(30);
    EXPECT_EQ(opened, QStringList{"120"});
    EXPECT_EQ(HostProfileReadInt("Version", 0), 133);
    closeWindow();
    opened.clear();
    open({img.path()});
    QTest::qWait(30);
    EXPECT_TRUE(opened.isEmpty()) << "shown once per release";
    w->command(CMD_ABOUT);
    QTest::qWait(30);
    EXPECT_EQ(opened, QStringList{"120"});
}

}  // namespace
