// The main window's commands that run a dialog, end to end through the worker on real FAT
// images: each dialog is answered from inside its modal loop.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QTreeView>
#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <unistd.h>
#include <QContextMenuEvent>

#include "dialogs/dialogs.h"
#include "fat/fat_helpers.h"
#include "dialogs/filename_field.h"
#include "dialogs/include_dialog.h"
#include "dialogs/search_dialog.h"
#include "dialogs/target_dir_dialog.h"
#include "dialogs/target_file_dialog.h"
#include "dialogs/view_dialog.h"
#include "list/file_list_model.h"
#include "runner/request_runner.h"
#include "ui/window_fixture.h"
#include "dialog_window_fixture.h"

namespace {

class DialogCommandTest : public DialogWindowTest {
protected:
    void runCommand(int id) {
        w->command(id);
        ASSERT_TRUE(waitUntil([&] { return !w->runner()->busy(); }));
        QTest::qWait(30);  // the dialogs that follow a request are posted
    }
    PCNRRECORD record(const char* tail) { return w->model()->shownRecord(row(tail)); }
    // The target dialogs' answers: a file on C:, a directory on C: with the batch's options.
    void answerFile(const QString& name) {
        answer = [name](QDialog* d) {
            auto* t = static_cast<TargetFileDialog*>(d);
            t->drives()->setCurrentText("C:");
            t->name()->setText(name);
            t->accept();
        };
    }
    void answerDirectory(const QString& directory, bool fOriginalDirs = false, bool fCreateDirs = false, bool fLongNames = false) {
        answer = [=](QDialog* d) {
            auto* t = static_cast<TargetDirDialog*>(d);
            t->drives()->setCurrentText("C:");
            t->directory()->setText(directory);
            t->originalDirs()->setChecked(fOriginalDirs);
            t->createDirs()->setChecked(fCreateDirs);
            t->longNames()->setChecked(fLongNames);
            t->accept();
        };
    }
    int column(CNRFIELD field) {
        for (int c = 0; c < w->model()->columnCount(); ++c)
            if (w->model()->column(c)->field == field) return c;
        return -1;
    }
    QString conditionOf(const char* tail) { return w->model()->index(row(tail), column(FIELD_CONDITION)).data().toString(); }
    // The tooltip the list shows over a row's status, as a hovering mouse asks for it.
    QString tooltipOf(const char* tail) {
        const QModelIndex i = w->model()->index(row(tail), column(FIELD_STATUSICON));
        w->view()->scrollTo(i);
        const QPoint at = w->view()->visualRect(i).center();
        QHelpEvent e(QEvent::ToolTip, at, w->view()->viewport()->mapToGlobal(at));
        QApplication::sendEvent(w->view()->viewport(), &e);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    }
    // Whether a row shows this icon of the program's art.
    bool shows(const char* tail, const char* art) {
        const QImage shown = w->rowIcon(record(tail)).pixmap(16, 16).toImage();
        return !shown.isNull() && shown == QIcon(QString(":/art/") + art).pixmap(16, 16).toImage();
    }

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

// A target disk that fills up: the recovery fails, the status line says the disk is full, and no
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
    EXPECT_EQ(w->statusText(), "Error: the target disk is full");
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

// The pop-up of a row (right click, double click, Enter) while a batch runs, on rows of the batch
// and on others: the worker recovers from its own copy of the request, so the window's pop-ups
// change none of the batch's rows or files.
TEST_F(DialogCommandTest, PopUpsDuringABatchChangeNothingTheBatchDoes) {
    vt::FatImage img(dir.file("many.img"), 16384, "-F 16");
    const int cFiles = 1200, cOutside = 10;
    ASSERT_EQ(vt::run("mkdir " + vt::sh(dir.file("MANY")) + " && cd " + vt::sh(dir.file("MANY")) + " && for i in $(seq 1 " +
                      std::to_string(cFiles) + "); do echo file $i > F$i.TXT; done"),
              0);
    ASSERT_EQ(vt::run("mcopy -s -i " + vt::sh(img.path()) + " " + vt::sh(dir.file("MANY")) + " ::/ && mdel -i " +
                      vt::sh(img.path()) + " '::/MANY/*.TXT'"),
              0);
    std::filesystem::create_directory(dir.file("OUT"));
    open({img.path()}, {"-n"});
    scan();
    ASSERT_EQ(w->model()->shownCount(), cFiles);
    const int cBatch = cFiles - cOutside;
    std::vector<int> rows(cBatch);
    for (int r = 0; r < cBatch; ++r) rows[r] = r;
    selectRows(rows);
    answer = [](QDialog* d) {
        auto* t = static_cast<TargetDirDialog*>(d);
        t->drives()->setCurrentText("C:");
        t->directory()->setText("\\OUT\\");
        t->accept();
    };
    int popups = 0, rounds = 0;
    w->popupRunner = [&](QMenu*, const QPoint&) -> QAction* {
        ++popups;
        return nullptr;
    };
    QTimer poke;
    QObject::connect(&poke, &QTimer::timeout, w.get(), [&] {
        if (!w->runner()->busy()) return;
        QTreeView* view = w->view();
        const QModelIndex inBatch = w->model()->index(rounds * 7 % cBatch, 0);
        const QModelIndex outside = w->model()->index(cBatch + rounds % cOutside, 0);
        ++rounds;
        for (const QModelIndex& index : {inBatch, outside}) {
            view->scrollTo(index);
            const QPoint at = view->visualRect(index).center();
            QContextMenuEvent rightClick(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
            QCoreApplication::sendEvent(view->viewport(), &rightClick);
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
            QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
            view->setCurrentIndex(index);
            QTest::keyClick(view, Qt::Key_Return);
        }
    });
    poke.start(0);
    runCommand(CMD_RECOVER);
    poke.stop();
    EXPECT_EQ(opened, QStringList{"300"});
    // How many rounds fit into the batch depends on the machine's load; one is the point.
    EXPECT_GE(rounds, 1) << "the pop-ups came while the batch ran";
    EXPECT_EQ(popups, 6 * rounds) << "each a pop-up";
    EXPECT_EQ(w->statusText(), "Recovery complete. Check Status.");
    // Every row of the batch is OK and its file holds its bytes; the others have neither.
    std::set<std::string> expected;
    for (int r = 0; r < cFiles; ++r) {
        const CNRRECORD* row = w->model()->shownRecord(r);
        const std::string name = row->pszFileName;  // "?N.TXT"
        const bool fInBatch = r < cBatch;
        EXPECT_EQ(row->hStatusIcon, fInBatch ? (HPOINTER)ICON_OK : 0u) << name;
        if (!fInBatch) continue;
        const std::string target = "x" + name.substr(1);
        const std::string want = "file " + name.substr(1, name.find('.') - 1) + "\n";
        EXPECT_EQ(vt::readFile(dir.file("OUT/" + target)), std::vector<uint8_t>(want.begin(), want.end())) << target;
        expected.insert(target);
    }
    std::set<std::string> found;
    for (auto& e : std::filesystem::directory_iterator(dir.file("OUT"))) found.insert(e.path().filename());
    EXPECT_EQ(found, expected);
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
    auto* label = w->findChild<QLabel*>("111");
    EXPECT_EQ(label->text(), "Recoverable files on D: 2 found");
    w->command(CMD_SOME_FILES);
    ASSERT_EQ(w->model()->shownCount(), 1);
    EXPECT_STREQ(w->model()->shownRecord(0)->pszFileName + 1, "OTES.TXT");
    EXPECT_EQ(w->statusText(), "");
    // The label says that a filter is in force and how many of the files it shows.
    EXPECT_EQ(label->text(), "Recoverable files on D: 2 found; Some Files in force: 1 of 2 shown");
    w->command(CMD_ALL_FILES);
    EXPECT_EQ(label->text(), "Recoverable files on D: 2 found");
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

namespace {

// Recoveries by the rule of files whose condition was not intact: the clusters may be another
// file's now, so the window warns and shows the partial icon, as the command line's exit status 3
// does. A cleared file is listed as cleared, and its recovery says that it brings back the stamp.
TEST_F(DialogCommandTest, FilesThatWereNotIntactRecoverWithAWarningAndThePartialIcon) {
    vt::FatImage img(dir.file("fat.img"), 16384, "-F 16");
    const std::vector<uint8_t> clr = vt::pattern(3000, 3);
    img.mkdir("/LIVE");  // a directory of its own, so that the new file takes no erased entry
    img.put("/OLD.TXT", vt::pattern(6000, 1));
    img.put("/CLR.TXT", clr);
    img.put("/FINE.TXT", vt::pattern(2000, 4));
    for (const char* f : {"/OLD.TXT", "/CLR.TXT", "/FINE.TXT"}) img.del(f);
    // A live file of one cluster takes the first free one, OLD.TXT's first: the rule still
    // starts there, and the file it recovers begins with the live file's bytes.
    const std::vector<uint8_t> live = vt::pattern(ft::layoutOf(img.path()).clusterBytes, 2);
    img.put("/LIVE/NEW.TXT", live);
    open({img.path()}, {"-n"});
    scan();
    ASSERT_EQ(conditionOf("LD.TXT"), "overwritten");
    ASSERT_EQ(conditionOf("LR.TXT"), "intact");

    selectRows({row("LD.TXT")});
    answerFile("\\xLD.TXT");
    prompter.alarms.clear();
    runCommand(CMD_RECOVER);
    EXPECT_EQ(w->statusText(), "Warning: file recovered, but its condition is overwritten: check its contents");
    EXPECT_EQ(prompter.alarms, std::vector<Prompter::Alarm>{Prompter::Warning});
    EXPECT_TRUE(shows("LD.TXT", "icon_partial.png"));
    EXPECT_EQ(tooltipOf("LD.TXT"), "Recovered to C:\\xLD.TXT; condition overwritten: check its contents");
    const std::vector<uint8_t> got = vt::readFile(dir.file("xLD.TXT"));
    ASSERT_EQ(got.size(), 6000u);
    EXPECT_TRUE(std::equal(live.begin(), live.end(), got.begin())) << "the live file's data, as warned";

    // Cleared: listed so, and recovering it brings back the clear's sectors, not the file.
    selectRows({row("LR.TXT")});
    prompter.answers = {Prompter::Yes};
    runCommand(CMD_CLEAR);
    EXPECT_EQ(conditionOf("LR.TXT"), "cleared");
    EXPECT_TRUE(shows("LR.TXT", "icon_clear.png"));
    answerFile("\\xLR.TXT");
    runCommand(CMD_RECOVER);
    EXPECT_EQ(w->statusText(), "Warning: the file was cleared; what was recovered is the clear's stamp");
    EXPECT_TRUE(shows("LR.TXT", "icon_partial.png"));
    EXPECT_EQ(tooltipOf("LR.TXT"), "Recovered to C:\\xLR.TXT; the file was cleared: it holds the clear's stamp");
    const std::vector<uint8_t> back = vt::readFile(dir.file("xLR.TXT"));
    EXPECT_EQ(back.size(), clr.size());
    EXPECT_NE(back, clr);

    // In a batch the same: the intact file alone is plainly OK.
    std::filesystem::create_directory(dir.file("OUT"));
    selectRows({row("LD.TXT"), row("INE.TXT")});
    answerDirectory("\\OUT");
    prompter.alarms.clear();
    runCommand(CMD_RECOVER);
    EXPECT_EQ(w->statusText(), "Recovery complete. Check Status.");
    EXPECT_EQ(prompter.alarms, std::vector<Prompter::Alarm>{Prompter::Warning});
    EXPECT_TRUE(shows("LD.TXT", "icon_partial.png"));
    EXPECT_TRUE(shows("INE.TXT", "icon_ok.png"));
    EXPECT_EQ(tooltipOf("INE.TXT"), "Recovered to C:\\OUT\\xINE.TXT");
    EXPECT_EQ(tooltipOf("LD.TXT"), "Recovered to C:\\OUT\\xLD.TXT; condition overwritten: check its contents");
}

// An intact file whose FAT32 start cluster may have lost its high half ("intact, start?") may
// start elsewhere: its recovery warns, single or in a batch, as the command line exits 3 for it.
// LOST.JPG lay past cluster 65535; the filler below it is gone with its entry (a live file took
// it), so the stored cluster's run is free and claimed by no erased file: intact.
TEST_F(DialogCommandTest, AnIntactFileWithAnUncertainStartRecoversWithAWarning) {
    vt::FatImage v(dir.file("vol32.img"), 65536, "-F 32 -s 1");
    v.put("/FILLER.BIN", vt::pattern(40 << 20, 3));
    v.put("/LOST.JPG", vt::pattern(3000, 4));
    v.put("/NOTE.TXT", "a note");  // past LOST.JPG: its high half stays
    ASSERT_GT(ft::clustersOf(v.path(), "/LOST.JPG").at(0), 0xFFFFu);
    for (const char* f : {"/FILLER.BIN", "/LOST.JPG", "/NOTE.TXT"}) v.del(f);
    v.put("/NEW.TXT", "takes the filler's entry");
    ft::patch(v.path(), ft::findEntry(v.path(), "LOST    JPG") + 0x14, {0, 0});
    open({v.path()}, {"-n"});
    scan();
    ASSERT_EQ(conditionOf("OST.JPG"), "intact, start?");

    selectRows({row("OST.JPG")});
    answerFile("\\xOST.JPG");
    prompter.alarms.clear();
    runCommand(CMD_RECOVER);
    EXPECT_EQ(w->statusText(), "Warning: file recovered, but its condition is intact, start?: check its contents");
    EXPECT_EQ(prompter.alarms, std::vector<Prompter::Alarm>{Prompter::Warning});
    EXPECT_TRUE(shows("OST.JPG", "icon_partial.png"));

    std::filesystem::create_directory(dir.file("OUT"));
    selectRows({row("OST.JPG"), row("OTE.TXT")});
    answerDirectory("\\OUT");
    prompter.alarms.clear();
    runCommand(CMD_RECOVER);
    EXPECT_EQ(prompter.alarms, std::vector<Prompter::Alarm>{Prompter::Warning});
    EXPECT_TRUE(shows("OST.JPG", "icon_partial.png"));
    EXPECT_EQ(tooltipOf("OST.JPG"), "Recovered to C:\\OUT\\xOST.JPG; condition intact, start?: check its contents");
    EXPECT_TRUE(shows("OTE.TXT", "icon_ok.png"));
}

// A batch whose rows are not all plainly OK: each says why in its tooltip and, selected alone,
// in the status line; the summary counts the files not recovered, and a stop says so.
TEST_F(DialogCommandTest, BatchRowsTellWhyAndTheSummaryCountsThem) {
    vt::FatImage img(dir.file("fat.img"), 16384, "-F 16");
    img.mkdir("/DOCS");
    img.put("/DOCS/ALPHA.TXT", vt::pattern(1000, 1));
    img.put("/BETA.TXT", vt::pattern(1000, 2));
    img.put("/GAMMA.TXT", vt::pattern(1000, 3));
    for (const char* f : {"/DOCS/ALPHA.TXT", "/BETA.TXT", "/GAMMA.TXT"}) img.del(f);
    open({img.path()}, {"-n"});
    scan();
    std::filesystem::create_directory(dir.file("OUT"));
    vt::writeFile(dir.file("OUT/xETA.TXT"), "the user's own");
    selectRows({0, 1, 2});
    answerDirectory("\\OUT", true, false);  // original directories, none created
    prompter.alarms.clear();
    runCommand(CMD_RECOVER);
    EXPECT_EQ(w->statusText(), "Recovery complete. Check Status. 1 of 3 files were not recovered.");
    EXPECT_EQ(prompter.alarms, std::vector<Prompter::Alarm>{Prompter::Warning});
    EXPECT_TRUE(shows("ETA.TXT", "icon_duplicate.png"));
    EXPECT_EQ(tooltipOf("ETA.TXT"), "Not recovered: target exists (C:\\OUT\\xETA.TXT)");
    EXPECT_EQ(tooltipOf("LPHA.TXT"), "Recovered to C:\\OUT\\xLPHA.TXT; directory missing, recovered into C:\\OUT");
    EXPECT_EQ(tooltipOf("AMMA.TXT"), "Recovered to C:\\OUT\\xAMMA.TXT");
    EXPECT_EQ(vt::readFile(dir.file("OUT/xETA.TXT")), std::vector<uint8_t>({'t', 'h', 'e', ' ', 'u', 's', 'e', 'r', '\'', 's', ' ', 'o', 'w', 'n'}));
    QCoreApplication::processEvents();  // the posted Select None
    ASSERT_EQ(p->ulNumFilesSelected, 0u);
    selectRows({row("ETA.TXT")});
    EXPECT_EQ(w->statusText(), "Not recovered: target exists (C:\\OUT\\xETA.TXT)");
    selectRows({row("AMMA.TXT")});
    EXPECT_EQ(w->statusText(), "Recovered to C:\\OUT\\xAMMA.TXT");

    // Stopped as the first file begins: the summary says how far it came.
    std::filesystem::create_directory(dir.file("OUT2"));
    selectRows({0, 1, 2});
    answerDirectory("\\OUT2");
    auto stop = QObject::connect(w->runner(), &RequestRunner::statusText, w.get(), [this](const QString& t) {
        if (t.startsWith("Recovering file ")) w->command(CMD_STOP);
    });
    runCommand(CMD_RECOVER);
    QObject::disconnect(stop);
    EXPECT_TRUE(w->statusText().startsWith("Stopped: ")) << w->statusText().toStdString();
    EXPECT_TRUE(w->statusText().endsWith(" of 3 files recovered; the rest were not recovered.")) << w->statusText().toStdString();
}

// A target disk that fills: the batch ends there and says so; the row that met it says "disk
// full", the rows after it "not attempted". A single recovery into it says the disk is full.
TEST_F(DialogCommandTest, AFullTargetDiskIsSaidSoInTheRowsAndTheStatusLine) {
    const std::string full = dir.file("FULL");
    std::filesystem::create_directory(full);
    if (::geteuid() != 0 || vt::run("mount -t tmpfs -o size=12k tmpfs " + vt::sh(full) + " 2>/dev/null") != 0)
        GTEST_SKIP() << "needs root to mount a small tmpfs";
    struct Unmount {
        std::string dir;
        ~Unmount() { vt::run("umount " + vt::sh(dir)); }
    } unmount{full};
    vt::FatImage img(dir.file("fat.img"), 16384, "-F 16");
    for (const char* f : {"/SIX.BIN", "/ONE.BIN", "/TWO.BIN"}) img.put(f, vt::pattern(8000, (uint32_t)f[1]));
    for (const char* f : {"/SIX.BIN", "/ONE.BIN", "/TWO.BIN"}) img.del(f);
    open({img.path()}, {"-n"});
    scan();
    selectRows({0, 1, 2});
    answerDirectory("\\FULL");
    prompter.alarms.clear();
    runCommand(CMD_RECOVER);
    EXPECT_EQ(w->statusText(), "Recovery ended: the target disk is full; 2 of 3 files were not recovered.");
    EXPECT_EQ(prompter.alarms, std::vector<Prompter::Alarm>{Prompter::Error});
    EXPECT_TRUE(shows("IX.BIN", "icon_ok.png"));
    EXPECT_TRUE(shows("NE.BIN", "icon_error.png"));
    EXPECT_EQ(tooltipOf("NE.BIN"), "Not recovered: disk full");
    EXPECT_EQ(tooltipOf("WO.BIN"), "Not attempted");

    QCoreApplication::processEvents();  // the posted Select None
    selectRows({row("WO.BIN")});
    EXPECT_EQ(w->statusText(), "Not attempted");
    answerFile("\\FULL\\xWO.BIN");
    prompter.alarms.clear();
    runCommand(CMD_RECOVER);
    EXPECT_EQ(w->statusText(), "Error: the target disk is full");
    EXPECT_EQ(prompter.alarms, std::vector<Prompter::Alarm>{Prompter::Error});
    EXPECT_TRUE(shows("WO.BIN", "icon_error.png"));
    EXPECT_EQ(tooltipOf("WO.BIN"), "Not recovered: disk full");
}

// "Use long names" gives the batch's targets and original directories their long names, as the
// command line's --long-names does.
TEST_F(DialogCommandTest, UseLongNamesNamesTheBatchsFilesAndDirectories) {
    vt::FatImage img(dir.file("fat.img"), 16384, "-F 16");
    img.mkdir("/Reports 2026");
    img.put("/Reports 2026/Quarterly report (final).txt", vt::pattern(1500, 1));
    img.put("/PLAIN.TXT", vt::pattern(500, 2));
    img.del("/Reports 2026/Quarterly report (final).txt");
    img.del("/PLAIN.TXT");
    open({img.path()}, {"-n"});
    scan();
    ASSERT_EQ(w->model()->shownCount(), 2);
    std::filesystem::create_directory(dir.file("OUT"));
    selectRows({0, 1});
    answerDirectory("\\OUT", true, true, true);
    runCommand(CMD_RECOVER);
    EXPECT_EQ(w->statusText(), "Recovery complete. Check Status.");
    EXPECT_EQ(vt::readFile(dir.file("OUT/Reports 2026/Quarterly report (final).txt")), vt::pattern(1500, 1));
    EXPECT_EQ(vt::readFile(dir.file("OUT/xLAIN.TXT")), vt::pattern(500, 2));
    EXPECT_EQ(HostProfileReadInt("UseLongNames", 0), 1);
}

}  // namespace
