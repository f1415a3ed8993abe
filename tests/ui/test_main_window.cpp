// The main window on real volumes: menus and their states, the drive list, scans through the
// worker, sorting, filtering, selection, pop-ups and clearing.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QScreen>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QProgressBar>
#include <QSettings>
#include <QTest>
#include <QTreeView>
#include <algorithm>
#include <set>

#include "core/drive_list.h"
#include "core/messages.h"
#include "images/hpfs_builder.h"
#include "list/cnr.h"
#include "list/file_list_model.h"
#include "support/fat_helpers.h"
#include "runner/request_runner.h"
#include "ui/flight_panel.h"
#include "window_fixture.h"

namespace {

QStringList itemTexts(QMenu* menu) {
    QStringList texts;
    for (QAction* a : menu->actions()) texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return texts;
}

QMenu* barMenu(MainWindow* w, const QString& title) {
    for (QAction* a : w->menuBar()->actions())
        if (a->text() == title) return a->menu();
    return nullptr;
}

// A FAT volume with three erased files of known sizes and one live file.
std::string erasedFatImage(const vt::TempDir& dir, const std::string& name = "fat.img") {
    vt::FatImage img(dir.file(name), 4096, "-F 12");
    img.mkdir("/DOCS");
    img.put("/KEEP.TXT", std::string(100, 'k'));
    img.put("/BIG.BIN", std::string(9000, 'b'));
    img.put("/DOCS/MID.TXT", std::string(3000, 'm'));
    img.put("/SMALL.TXT", std::string(20, 's'));
    img.del("/BIG.BIN");
    img.del("/DOCS/MID.TXT");
    img.del("/SMALL.TXT");
    return img.path();
}

// The Condition column's text of a shown row.
QString conditionOf(MainWindow* w, int row) {
    for (int c = 0; c < w->model()->columnCount(); ++c)
        if (w->model()->column(c)->field == FIELD_CONDITION) return w->model()->index(row, c).data().toString();
    return "no condition column";
}

std::string hpfsImage(const vt::TempDir& dir, int erased) {
    vt::HpfsImage img(dir.file("hpfs.img"));
    img.addFile(img.root(), "LIVE.TXT", std::vector<uint8_t>(700, 'l'));
    for (int i = 0; i < erased; ++i)
        img.erase(img.addFile(img.root(), "GONE" + std::to_string(i) + ".TXT", std::vector<uint8_t>(1500, 'g')));
    return img.path();
}

}  // namespace

TEST_F(WindowTest, MenusCarryTheTextsAndAccelerators) {
    clearProfile();
    open({erasedFatImage(dir)});
    EXPECT_EQ(w->windowTitle(), "File Vandrel - Recover Erased Files (Release 1.33)");
    QStringList bar;
    for (QAction* a : w->menuBar()->actions()) bar << a->text();
    EXPECT_EQ(bar, QStringList({"&Scan", "&Recover", "&View", "&Help"}));
    EXPECT_EQ(itemTexts(barMenu(w.get(), "&Scan")), QStringList({"Start", "Stop", "Search...", "-", "Exit"}));
    EXPECT_EQ(itemTexts(barMenu(w.get(), "&Recover")), QStringList({"Recover...", "View...", "Clear"}));
    EXPECT_EQ(itemTexts(barMenu(w.get(), "&View")), QStringList({"Sort", "Include", "Select"}));
    EXPECT_EQ(itemTexts(w->windowPopup()),
              QStringList({"Start Scan\tF5", "Stop Scan\tF6", "Search...\tF4", "-", "Sort", "Include", "Select", "Help", "-",
                           "About...", "-", "Exit\tF3"}));
    EXPECT_EQ(itemTexts(w->filePopup()), QStringList({"Recover...", "View...", "Clear"}));

    const std::pair<int, QKeySequence> accelerators[] = {
        {CMD_START, QKeySequence(Qt::Key_F5)},  {CMD_STOP, QKeySequence(Qt::Key_F6)},
        {CMD_EXIT, QKeySequence(Qt::Key_F3)},   {CMD_SEARCH, QKeySequence(Qt::Key_F4)},   {CMD_CLEAR, QKeySequence(Qt::CTRL | Qt::Key_C)},
        {CMD_SELECT_ALL, QKeySequence(Qt::CTRL | Qt::Key_Slash)}, {CMD_SELECT_NONE, QKeySequence(Qt::CTRL | Qt::Key_Backslash)},
    };
    for (auto [id, key] : accelerators) {
        EXPECT_EQ(w->barAction(id)->shortcut(), key) << id;
        QAction* a = w->popupAction(id);  // one shortcut per command
        EXPECT_TRUE(!a || a->shortcut().isEmpty()) << id;
    }
    // Idle after the worker's first notice: Stop and the Recover menu (no selection) disabled.
    EXPECT_TRUE(w->barAction(CMD_START)->isEnabled());
    EXPECT_FALSE(w->barAction(CMD_STOP)->isEnabled());
    EXPECT_FALSE(w->barAction(MENU_RECOVER)->isEnabled());
    EXPECT_FALSE(w->barAction(CMD_CLEAR)->isEnabled());
    EXPECT_EQ(w->statusText(), "Double-click the Vandrel to start");
}

TEST_F(WindowTest, DriveListPreselectsAndFastScanFollowsTheDriveKind) {
    clearProfile();
    vt::FatImage floppy1(dir.file("a.img"), 1440), floppy2(dir.file("b.img"), 720);
    const std::string hpfs = hpfsImage(dir, 0);
    {
        // Only A: and B: are supported (C: is a directory): the first drive of the list.
        open({floppy1.path(), floppy2.path()});
        auto* drives = w->findChild<QComboBox*>("101");
        ASSERT_EQ(drives->count(), 2);
        EXPECT_TRUE(drives->currentText().startsWith("A: ")) << drives->currentText().toStdString();
        EXPECT_FALSE(w->findChild<QCheckBox*>("130")->isEnabled());
        closeWindow();
    }
    {
        // A floppy and an HPFS volume: D: (not A:), HPFS, so FastScan is available.
        open({floppy1.path(), hpfs});
        auto* drives = w->findChild<QComboBox*>("101");
        EXPECT_TRUE(drives->currentText().startsWith("D: ")) << drives->currentText().toStdString();
        auto* fast = w->findChild<QCheckBox*>("130");
        EXPECT_TRUE(fast->isEnabled());
        drives->setCurrentIndex(drives->findText("A:", Qt::MatchStartsWith));
        EXPECT_FALSE(fast->isEnabled());
        drives->setCurrentIndex(drives->findText("D:", Qt::MatchStartsWith));
        EXPECT_TRUE(fast->isEnabled());
        closeWindow();
    }
    {
        // No supported drive: Start is unavailable and the bird's double click becomes Stop.
        open({});
        EXPECT_EQ(w->statusText(), "Error: No supported drives found.");
        EXPECT_FALSE(w->barAction(CMD_START)->isEnabled());
        QTest::mouseDClick(w->findChild<QLabel*>("119"), Qt::LeftButton);
        QCoreApplication::processEvents();
        EXPECT_FALSE(w->runner()->busy());
        EXPECT_EQ(p->fTerminate.load(), TERM_STOP);
    }
}

// The drive list says what each letter is: the image's name and, for a partition, its number,
// file system and size, as the partition table made here gives them.
TEST_F(WindowTest, TheDriveListNamesWhatEachLetterIs) {
    clearProfile();
    vt::FatImage floppy(dir.file("floppy.img"), 1440);
    const std::string disk = dir.file("disk.img");
    ASSERT_EQ(vt::run("truncate -s 64M " + vt::sh(disk) +
                      " && printf 'label: dos\\nstart=2048, size=20480, type=6\\nstart=22528, size=81920, type=c\\n'"
                      " | sfdisk -q " + vt::sh(disk) + " && mkfs.fat --offset 2048 -h 2048 " + vt::sh(disk) +
                      " 10240 && mkfs.fat -F 32 -s 1 --offset 22528 -h 22528 " + vt::sh(disk) + " 40960 >/dev/null 2>&1"),
              0);
    open({floppy.path(), disk});
    auto* drives = w->findChild<QComboBox*>("101");
    QStringList texts;
    for (int i = 0; i < drives->count(); ++i) texts << drives->itemText(i);
    EXPECT_EQ(texts, QStringList({"A: floppy.img", "D: disk.img partition 1, FAT, 10 MiB",
                                  "E: disk.img partition 2, FAT32, 40 MiB"}));
    drives->setCurrentIndex(2);
    scan();
    EXPECT_EQ(w->statusText().toStdString(), "No recoverable files on E:");
}

// An exFAT volume is a drive of the list: it scans and has the search and the thorough scan.
TEST_F(WindowTest, AnExFATVolumeIsListedAndScannedWithSearchAndThoroughScan) {
    clearProfile();
    const std::string image = dir.file("exfat.img");
    ASSERT_EQ(vt::run("truncate -s 8M " + vt::sh(image) + " && mkfs.exfat " + vt::sh(image) + " >/dev/null 2>&1"), 0);
    vt::FatImage floppy(dir.file("a.img"), 1440);
    open({floppy.path(), image});
    auto* drives = w->findChild<QComboBox*>("101");
    ASSERT_EQ(drives->count(), 2);
    EXPECT_TRUE(drives->currentText().startsWith("D: ")) << drives->currentText().toStdString();
    EXPECT_TRUE(w->barAction(CMD_START)->isEnabled());
    EXPECT_TRUE(w->barAction(CMD_SEARCH)->isEnabled());
    EXPECT_TRUE(w->findChild<QCheckBox*>("131")->isEnabled());
    drives->setCurrentIndex(drives->findText("A:", Qt::MatchStartsWith));
    EXPECT_TRUE(w->findChild<QCheckBox*>("131")->isEnabled());
    drives->setCurrentIndex(drives->findText("D:", Qt::MatchStartsWith));
    EXPECT_TRUE(w->findChild<QCheckBox*>("131")->isEnabled());
    EXPECT_TRUE(w->barAction(CMD_SEARCH)->isEnabled());
    scan();
    EXPECT_EQ(w->statusText().toStdString(), "No recoverable files on D:");
    EXPECT_TRUE(w->barAction(CMD_SEARCH)->isEnabled());
    EXPECT_TRUE(w->findChild<QCheckBox*>("131")->isEnabled());
}

TEST_F(WindowTest, ScanFillsTheListWhileTheBirdFliesAndTheCommandsAreBusy) {
    clearProfile();
    open({erasedFatImage(dir)});
    bool busySetSeen = false, flying = false;
    QObject::connect(w->runner(), &RequestRunner::started, w.get(), [&] {
        busySetSeen = !w->barAction(CMD_START)->isEnabled() && w->barAction(CMD_STOP)->isEnabled() &&
                      !w->barAction(MENU_SORT)->isEnabled() && !w->findChild<QComboBox*>("101")->isEnabled() &&
                      w->findChild<QProgressBar*>("118")->isVisible();
        flying = w->flight()->flight().fAnimate == 1;
    });
    QTest::keyClick(w.get(), Qt::Key_F5);
    EXPECT_EQ(w->statusText().toStdString(), "Scanning drive D: (4.1 Meg)");  // 4,194,304 bytes
    ASSERT_TRUE(waitUntil([&] { return !w->runner()->busy(); }));
    EXPECT_TRUE(busySetSeen);
    EXPECT_TRUE(flying);
    EXPECT_EQ(w->statusText(), "Scan of D: complete");
    EXPECT_EQ(w->findChild<QLabel*>("111")->text(), "Recoverable files on D: 3 found");
    std::vector<std::string> names = shownNames(true);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"?ID.TXT", "?IG.BIN", "?MALL.TXT"}));
    EXPECT_EQ(prompter.alarms, std::vector<Prompter::Alarm>{Prompter::Note});
    const FLIGHT& flight = w->flight()->flight();
    EXPECT_EQ(flight.fAnimate, 0);
    EXPECT_EQ(w->flight()->shownBitmap(), flight.hBitMapRest);
    EXPECT_EQ(w->findChild<QLabel*>("119")->x(), flight.swpBitMapRest.x);
    EXPECT_FALSE(w->findChild<QProgressBar*>("118")->isVisible());
    EXPECT_TRUE(w->barAction(CMD_START)->isEnabled());
    EXPECT_FALSE(w->barAction(CMD_STOP)->isEnabled());
}

TEST_F(WindowTest, ScanOutcomesWithoutFilesAndWhenStopped) {
    clearProfile();
    struct Case {
        int erased;
        bool stop;
        const char* status;
        Prompter::Alarm alarm;
    } cases[] = {
        {0, false, "No recoverable files on D:", Prompter::Warning},
        {0, true, "Scan stopped before completion", Prompter::Warning},
        {2, true, "Scan of D: stopped", Prompter::Note},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        const std::string image = hpfsImage(dir, c.erased);
        open({image});
        prompter.alarms.clear();
        // The HPFS scan tells the status line when it checks its candidates and waits for it:
        // Stop there is seen before the scan ends.
        if (c.stop)
            QObject::connect(w->runner(), &RequestRunner::statusText, w.get(), [&](const QString& t) {
                if (t.startsWith("Scan complete ... checking")) w->command(CMD_STOP);
            });
        scan();
        EXPECT_EQ(w->statusText().toStdString(), c.status);
        EXPECT_EQ(prompter.alarms, std::vector<Prompter::Alarm>{c.alarm});
        EXPECT_EQ(w->model()->shownCount(), c.erased);
        if (c.erased) {
            EXPECT_EQ(p->fTerminate.load(), 0);  // a stopped scan that found files clears the stop
        }
        closeWindow();
    }
}

// A scan's 100 percent is three quarters of the bar (the worker moves the arm to its end when it
// builds the list); other work's is the whole bar.
TEST_F(WindowTest, ProgressPutsAScansArmAtThreeQuartersAndOtherWorksAtTheEnd) {
    clearProfile();
    open({erasedFatImage(dir)});
    auto* bar = w->findChild<QProgressBar*>("118");
    ASSERT_GE(bar->maximum(), 200);
    p->cxSlider = 200;
    const struct {
        int32 action;
        unsigned percent;
        int value;
    } cases[] = {{WORK_SCAN, 50, 75}, {WORK_SCAN, 100, 150}, {WORK_CLEAR_MULT, 50, 100}, {WORK_RECOVER_MULT, 100, 200}};
    for (const auto& c : cases) {
        p->fWorkAction = c.action;
        emit w->runner()->progress(c.percent);
        EXPECT_EQ(bar->value(), c.value) << c.action << " at " << c.percent;
    }
}

// The ordinary scan of a FAT32 volume walks the directory clusters the FAT tells of, and the bar
// follows the share walked, as the FAT12 and FAT16 scan's follows its root entries: it rises step
// by step to where that scan's ends, where it was left empty until the scan ended.
TEST_F(WindowTest, AFat32ScansProgressFollowsTheDirectoriesWalked) {
    vt::FatImage v(dir.file("walk32.img"), 40960, "-F 32 -s 1");
    const int cDirs = 24;
    for (int i = 0; i < cDirs; ++i) {
        const std::string d = "/D" + std::to_string(i);
        v.mkdir(d);
        v.put(d + "/F.TXT", vt::pattern(600, i));
        v.del(d + "/F.TXT");
    }
    clearProfile();
    open({v.path()});
    std::vector<unsigned> percents;
    QObject::connect(w->runner(), &RequestRunner::progress, w.get(), [&](unsigned percent) { percents.push_back(percent); });
    scan();
    ASSERT_EQ(w->model()->recordCount(), (size_t)cDirs);
    ASSERT_GE(percents.size(), 2u);
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_EQ(percents.back(), 100u);
    // The root's clusters and one per directory: a step for each, the last close to the end.
    EXPECT_GE(std::count_if(percents.begin(), percents.end(), [](unsigned v) { return v > 0 && v < 100; }), cDirs - 2);
    EXPECT_GE(percents[percents.size() - 2], 90u);
}

// The thorough scan of a FAT32 volume reads every free cluster, and the bar follows the share
// read: it rises step by step to the end, where it was left empty until the scan ended.
TEST_F(WindowTest, AThoroughScansProgressFollowsTheFreeClustersRead) {
    vt::FatImage v(dir.file("vol32.img"), 40960, "-F 32 -s 1");
    v.mkdir("/DOCS");
    for (int i = 0; i < 4; ++i) v.put("/DOCS/F" + std::to_string(i) + ".TXT", vt::pattern(3000, i));
    v.del("/DOCS/F1.TXT");
    clearProfile();
    HostProfileWriteString("ThoroughScan", "1");
    open({v.path()});
    std::vector<unsigned> percents;
    QObject::connect(w->runner(), &RequestRunner::progress, w.get(), [&](unsigned percent) { percents.push_back(percent); });
    scan();
    ASSERT_EQ(w->model()->recordCount(), 1u);
    ASSERT_FALSE(percents.empty());
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_EQ(percents.back(), 100u);
    // 40 MiB of free clusters, read a MiB at a time: a step for most of them.
    EXPECT_GE(std::count_if(percents.begin(), percents.end(), [](unsigned v) { return v > 0 && v < 100; }), 20);
}

// So does the exFAT thorough scan's, over an empty 48 MiB volume (4 KiB clusters): the pass ends
// at 99, as the 100 comes with a list, and this volume has no files.
TEST_F(WindowTest, AnExFATThoroughScansProgressFollowsTheFreeClustersRead) {
    const std::string image = dir.file("exfat.img");
    ASSERT_EQ(vt::run("truncate -s 48M " + vt::sh(image) + " && mkfs.exfat -c 4K " + vt::sh(image) + " >/dev/null 2>&1"), 0);
    clearProfile();
    HostProfileWriteString("ThoroughScan", "1");
    open({image});
    std::vector<unsigned> percents;
    QObject::connect(w->runner(), &RequestRunner::progress, w.get(), [&](unsigned percent) { percents.push_back(percent); });
    scan();
    ASSERT_FALSE(percents.empty());
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_EQ(percents.back(), 99u);
    EXPECT_GE(std::count_if(percents.begin(), percents.end(), [](unsigned v) { return v > 0 && v < 100; }), 20);
}

// A clear of several files moves the bar a step per file, to its end.
TEST_F(WindowTest, AClearOfSeveralFilesFillsTheBarFileByFile) {
    clearProfile();
    open({erasedFatImage(dir)});
    scan();
    selectRows({0, 1, 2});
    ASSERT_EQ(p->ulNumFilesSelected, 3u);
    std::vector<unsigned> percents;
    std::vector<int> arms;
    auto* bar = w->findChild<QProgressBar*>("118");
    QObject::connect(w->runner(), &RequestRunner::progress, w.get(), [&](unsigned percent) {
        percents.push_back(percent);
        arms.push_back(bar->value());
    });
    prompter.answers = {Prompter::Yes};
    w->command(CMD_CLEAR);
    ASSERT_TRUE(waitUntil([&] { return !w->runner()->busy(); }));
    EXPECT_EQ(w->statusText(), "Clear complete. Check Status.");
    EXPECT_EQ(percents, (std::vector<unsigned>{33, 66, 100}));
    ASSERT_EQ(arms.size(), 3u);
    EXPECT_TRUE(std::is_sorted(arms.begin(), arms.end()));
    EXPECT_EQ(arms.back(), (int)p->cxSlider) << "the bar ends full";
    EXPECT_EQ(vt::run("fsck.fat -n " + vt::sh(dir.file("fat.img")) + " >/dev/null 2>&1"), 0);
}

TEST_F(WindowTest, SortChecksItsItemRemembersItAndKeepsTheSelection) {
    clearProfile();
    open({erasedFatImage(dir)});
    scan();
    selectRows({0, 1, 2});
    EXPECT_EQ(p->ulNumFilesSelected, 3u);
    w->barAction(CMD_SORT_SIZE)->trigger();
    EXPECT_EQ(shownNames(true), (std::vector<std::string>{"?MALL.TXT", "?ID.TXT", "?IG.BIN"}));
    EXPECT_TRUE(w->barAction(CMD_SORT_SIZE)->isChecked());
    EXPECT_TRUE(w->popupAction(CMD_SORT_SIZE)->isChecked());
    EXPECT_FALSE(w->barAction(CMD_SORT_NAME)->isChecked());
    EXPECT_FALSE(w->popupAction(CMD_SORT_NAME)->isChecked());
    EXPECT_EQ(HostProfileReadInt("LastSort", 0), 3);
    // The view shows the rows' selection after the new order, and the counts agree.
    EXPECT_EQ(w->view()->selectionModel()->selectedRows().size(), 3);
    // A run of selected rows is one range: the selection model's work grows with the square of
    // its ranges, and a list of a hundred thousand rows froze for seconds with one per row.
    EXPECT_EQ(w->view()->selectionModel()->selection().size(), 1);
    EXPECT_EQ(p->ulNumFilesSelected, 3u);
    EXPECT_TRUE(w->barAction(MENU_RECOVER)->isEnabled());
    EXPECT_EQ(p->pFileRecord, nullptr);
    EXPECT_EQ(w->statusText(), "");
}

int columnOf(MainWindow* w, CNRFIELD field) {
    for (int c = 0; c < w->model()->columnCount(); ++c)
        if (w->model()->column(c)->field == field) return c;
    return -1;
}

void clickHeader(MainWindow* w, int section) {
    QHeaderView* h = w->view()->header();
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {},
                      QPoint(h->sectionViewportPosition(section) + h->sectionSize(section) / 2, h->height() / 2));
}

// A click on a column's header sorts by it as the Sort menu's item does, checks that item, and
// the header shows the order; the menu moves the header's mark too. The status column has no
// order: a click on it changes nothing.
TEST_F(WindowTest, HeaderClicksSortInStepWithTheSortMenu) {
    clearProfile();
    open({erasedFatImage(dir)});
    scan();
    QHeaderView* h = w->view()->header();
    EXPECT_TRUE(h->isSortIndicatorShown());
    EXPECT_EQ(h->sortIndicatorSection(), columnOf(w.get(), FIELD_FILENAME));
    clickHeader(w.get(), columnOf(w.get(), FIELD_FILESIZE));
    EXPECT_EQ(shownNames(true), (std::vector<std::string>{"?MALL.TXT", "?ID.TXT", "?IG.BIN"}));
    EXPECT_TRUE(w->barAction(CMD_SORT_SIZE)->isChecked());
    EXPECT_TRUE(w->popupAction(CMD_SORT_SIZE)->isChecked());
    EXPECT_FALSE(w->barAction(CMD_SORT_NAME)->isChecked());
    EXPECT_EQ(h->sortIndicatorSection(), columnOf(w.get(), FIELD_FILESIZE));
    EXPECT_EQ(HostProfileReadInt("LastSort", 0), SORT_BY_SIZE);
    clickHeader(w.get(), columnOf(w.get(), FIELD_FILESIZE));  // again: the same order, not reversed
    EXPECT_EQ(shownNames(true), (std::vector<std::string>{"?MALL.TXT", "?ID.TXT", "?IG.BIN"}));
    EXPECT_EQ(h->sortIndicatorOrder(), Qt::AscendingOrder);
    clickHeader(w.get(), columnOf(w.get(), FIELD_STATUSICON));
    EXPECT_EQ(h->sortIndicatorSection(), columnOf(w.get(), FIELD_FILESIZE));
    EXPECT_TRUE(w->barAction(CMD_SORT_SIZE)->isChecked());
    for (auto [id, field] : {std::pair{CMD_SORT_DIR, FIELD_DIRNAME}, {CMD_SORT_CONDITION, FIELD_CONDITION},
                             {CMD_SORT_LONG_NAME, FIELD_LONGNAME}, {CMD_SORT_NAME, FIELD_FILENAME}}) {
        w->barAction(id)->trigger();
        EXPECT_EQ(h->sortIndicatorSection(), columnOf(w.get(), field)) << id;
    }
    clickHeader(w.get(), columnOf(w.get(), FIELD_DIRNAME));
    EXPECT_TRUE(w->barAction(CMD_SORT_DIR)->isChecked());
    EXPECT_EQ(w->model()->shownRecord(2)->pszDirName, std::string("\\DOCS"));
}

// Every header shows its whole title on the first show, before any scan; sizes show grouped as
// the command line prints them, and the columns of sizes and conditions are wide enough for the
// longest a row can have ("4,294,967,295", "overwritten 100%, start?").
TEST_F(WindowTest, ColumnsFitTheirTitlesAndTheLongestSizesAndConditions) {
    clearProfile();
    open({erasedFatImage(dir)});
    QHeaderView* h = w->view()->header();
    const QFontMetrics fm = w->view()->fontMetrics();
    for (int c = 0; c < w->model()->columnCount(); ++c) {
        const QString title = w->model()->headerData(c, Qt::Horizontal).toString();
        EXPECT_GE(h->sectionSize(c), fm.horizontalAdvance(title) + 8) << title.toStdString();
    }
    EXPECT_GT(w->view()->columnWidth(columnOf(w.get(), FIELD_FILESIZE)), fm.horizontalAdvance("4,294,967,295"));
    EXPECT_GT(w->view()->columnWidth(columnOf(w.get(), FIELD_CONDITION)), fm.horizontalAdvance("overwritten 100%, start?"));
    int cxAll = 0;
    for (int c = 0; c < w->model()->columnCount(); ++c) cxAll += h->sectionSize(c);
    EXPECT_GE(cxAll, w->view()->viewport()->width() - 3) << "the names share the rest of the width";
    scan();
    w->barAction(CMD_SORT_SIZE)->trigger();
    EXPECT_EQ(w->model()->index(2, columnOf(w.get(), FIELD_FILESIZE)).data().toString(), "9,000");
    EXPECT_EQ(w->model()->index(0, columnOf(w.get(), FIELD_FILESIZE)).data().toString(), "20");
    EXPECT_GE(h->sectionSize(columnOf(w.get(), FIELD_FILESIZE)), h->sectionSizeHint(columnOf(w.get(), FIELD_FILESIZE)));
}

// The Menu key as the window system delivers it: a keyboard context-menu event to the focused
// widget, at the place its text cursor would be.
void pressMenuKey() {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    const QPoint at = focus->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
    QContextMenuEvent e(QContextMenuEvent::Keyboard, at, focus->mapToGlobal(at));
    QApplication::sendEvent(focus, &e);
}

// Shift+F10 opens the pop-up the Menu key opens: the current row's in the list, the window's
// elsewhere.
TEST_F(WindowTest, ShiftF10OpensThePopUpAsTheMenuKeyDoes) {
    clearProfile();
    open({erasedFatImage(dir)});
    scan();
    QMenu* opened = nullptr;
    w->popupRunner = [&](QMenu* m, const QPoint&) -> QAction* {
        opened = m;
        return nullptr;
    };
    selectRows({1});
    w->view()->setCurrentIndex(w->model()->index(1, 0));
    w->view()->setFocus();
    pressMenuKey();
    EXPECT_EQ(opened, w->filePopup()) << "the Menu key";
    opened = nullptr;
    QTest::keyClick(w->view(), Qt::Key_F10, Qt::ShiftModifier);
    EXPECT_EQ(opened, w->filePopup());
    opened = nullptr;
    w->findChild<QCheckBox*>("131")->setFocus();
    pressMenuKey();
    EXPECT_EQ(opened, w->windowPopup()) << "the Menu key";
    opened = nullptr;
    QTest::keyClick(w->findChild<QCheckBox*>("131"), Qt::Key_F10, Qt::ShiftModifier);
    EXPECT_EQ(opened, w->windowPopup());
}

// The first window fits the screen it opens on; ctest runs this at QT_SCALE_FACTOR=2 as well,
// where the default size in device pixels would not.
TEST_F(WindowTest, TheFirstWindowFitsTheScreen) {
    clearProfile();
    open({erasedFatImage(dir)});
    const QRect avail = w->screen()->availableGeometry();
    EXPECT_LE(w->width(), avail.width());
    EXPECT_LE(w->height(), avail.height());
    EXPECT_TRUE(avail.contains(w->geometry())) << w->geometry().x() << "," << w->geometry().y() << " " << w->width() << "x"
                                                << w->height() << " on " << avail.width() << "x" << avail.height();
}

TEST_F(WindowTest, SelectAllOnAFilteredListAndAllFilesAndSelectNone) {
    clearProfile();
    open({erasedFatImage(dir)});
    scan();
    // The include masks as the Some Files dialog stores them.
    strcpy(p->IncludeSpecs.szFileName, "*.TXT");
    w->model()->filter(fnIncludeFiles, p);
    ASSERT_EQ(w->model()->shownCount(), 2);
    QTest::keyClick(w.get(), Qt::Key_Slash, Qt::ControlModifier);
    EXPECT_EQ(p->ulNumFilesSelected, 2u);
    EXPECT_EQ(w->model()->selectedCount(), 2u);
    w->barAction(CMD_ALL_FILES)->trigger();
    EXPECT_EQ(w->model()->shownCount(), 3);
    EXPECT_STREQ(p->IncludeSpecs.szFileName, "*.TXT");  // the masks stay stored
    EXPECT_EQ(p->ulNumFilesSelected, 2u);
    QTest::keyClick(w.get(), Qt::Key_Backslash, Qt::ControlModifier);
    EXPECT_EQ(p->ulNumFilesSelected, 0u);
    EXPECT_FALSE(w->barAction(MENU_RECOVER)->isEnabled());
}

TEST_F(WindowTest, SelectionMakesTheCurrentFileAndThePopUpTargetsOnlyItsOwnCommand) {
    clearProfile();
    open({erasedFatImage(dir)});
    scan();
    EXPECT_EQ(p->pFileRecord, nullptr);  // forgotten after a scan
    selectRows({1});
    EXPECT_EQ(p->pFileRecord, w->model()->shownRecord(1)->pFileRecord);
    EXPECT_TRUE(w->barAction(MENU_RECOVER)->isEnabled());
    selectRows({0, 1});
    EXPECT_EQ(p->pFileRecord, nullptr);
    EXPECT_EQ(p->ulNumFilesSelected, 2u);

    // Right click on an unselected row: the pop-up acts on it; once closed, the selection rules.
    PFILERECORD duringPopup = nullptr;
    w->popupRunner = [&](QMenu*, const QPoint&) -> QAction* {
        duringPopup = p->pFileRecord;
        return nullptr;
    };
    w->openPopupFor(w->model()->index(2, 0), QPoint(10, 10));
    EXPECT_EQ(duringPopup, w->model()->shownRecord(2)->pFileRecord);
    EXPECT_EQ(p->pFileRecord, nullptr);
    EXPECT_EQ(p->ulNumFilesSelected, 2u);
    // On a row of the selection of several: no single file.
    duringPopup = reinterpret_cast<PFILERECORD>(1);
    w->openPopupFor(w->model()->index(0, 0), QPoint(10, 10));
    EXPECT_EQ(duringPopup, nullptr);
    // On the empty area: the window's pop-up.
    QMenu* opened = nullptr;
    w->popupRunner = [&](QMenu* m, const QPoint&) -> QAction* { opened = m; return nullptr; };
    w->openPopupFor(QModelIndex(), QPoint(10, 10));
    EXPECT_EQ(opened, w->windowPopup());
}

TEST_F(WindowTest, ClearOneFileAsksLocksClearsAndUnlocks) {
    clearProfile();
    open({erasedFatImage(dir)});
    scan();
    w->barAction(CMD_SORT_NAME)->trigger();
    selectRows({2});  // SMALL.TXT
    prompter.answers = {Prompter::No};
    w->view()->setFocus();
    QTest::keyClick(w->view(), Qt::Key_C, Qt::ControlModifier);  // reaches Clear, not the view's copy
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].box, Prompter::QuestionNoYes) << "Enter after Ctrl+C must not clear";
    EXPECT_TRUE(prompter.boxes[0].text.startsWith("Clearing the selected files will prevent you"));
    EXPECT_FALSE(w->runner()->busy());

    prompter.answers = {Prompter::Yes};
    prompter.alarms.clear();
    QTest::keyClick(w->view(), Qt::Key_C, Qt::ControlModifier);
    ASSERT_TRUE(w->runner()->busy());
    EXPECT_EQ(w->statusText(), "Clearing file ");
    ASSERT_TRUE(waitUntil([&] { return !w->runner()->busy(); }));
    EXPECT_EQ(w->statusText(), "File successfully cleared");
    EXPECT_EQ(w->model()->shownRecord(2)->fOutcome, OUTCOME_CLEAR);
    EXPECT_EQ(w->model()->shownRecord(2)->hStatusIcon, (HPOINTER)ICON_CLEAR);
    EXPECT_EQ(prompter.alarms, std::vector<Prompter::Alarm>{Prompter::Note});
    // Its sectors hold the clear's stamp now: no longer intact.
    EXPECT_EQ(conditionOf(w.get(), 2), "cleared");
    EXPECT_EQ(conditionOf(w.get(), 1), "intact");
    EXPECT_EQ(w->rowStatusText(w->model()->shownRecord(2)), "Cleared");
    // Unlocked: another lock succeeds.
    HFILE h = 0;
    ASSERT_EQ(fnLockDrive("D:", &h), 0u);
    fnUnLockDrive(h);
    EXPECT_EQ(vt::run("fsck.fat -n " + vt::sh(dir.file("fat.img")) + " >/dev/null 2>&1"), 0);
}

// Track writes cannot address 64 sectors per track: the clear's host error code is shown as a
// write error, never as a result code's text.
// A volume of 64 sectors per track cannot be written by track writes, which take 1 to 63: the
// status line says so rather than a bare error code, and nothing is written.
TEST_F(WindowTest, AClearTheTrackWritesCannotAddressSaysWhy) {
    clearProfile();
    vt::FatImage img(dir.file("wide.img"), 8192, "-g 16/64");
    img.put("/GONE.TXT", std::string(5000, 'g'));
    img.put("/ALSO.TXT", std::string(700, 'a'));
    img.del("/GONE.TXT");
    img.del("/ALSO.TXT");
    std::vector<uint8_t> before = vt::readFile(img.path());
    open({img.path()});
    scan();
    selectRows({0});
    prompter.answers = {Prompter::Yes};
    w->view()->setFocus();
    QTest::keyClick(w->view(), Qt::Key_C, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return !w->runner()->busy(); }));
    EXPECT_EQ(w->statusText(),
              "Error 87 occurred writing data to disk: the volume's geometry (64 sectors per track, 16 heads) cannot be "
              "addressed by track writes, which take 1 to 63 sectors per track: nothing was written");
    EXPECT_EQ(w->model()->shownRecord(0)->fOutcome, OUTCOME_ERROR);
    EXPECT_EQ(vt::readFile(img.path()), before);
    // A batch's rows say that their clear failed, not a recovery.
    selectRows({0, 1});
    prompter.answers = {Prompter::Yes};
    w->command(CMD_CLEAR);
    ASSERT_TRUE(waitUntil([&] { return !w->runner()->busy(); }));
    EXPECT_EQ(w->statusText(), "Clear complete. Check Status. 2 of 2 files were not cleared.");
    EXPECT_EQ(w->rowStatusText(w->model()->shownRecord(1)), "Not cleared");
    EXPECT_EQ(vt::readFile(img.path()), before);
}

TEST_F(WindowTest, ClearLockLoopAbortLeavesNoLockIgnoreGoesOnWithoutIt) {
    clearProfile();
    open({erasedFatImage(dir)});
    scan();
    selectRows({0, 1});
    HFILE held = 0;
    ASSERT_EQ(fnLockDrive("D:", &held), 0u);  // another holder of the volume

    prompter.answers = {Prompter::Yes, Prompter::Retry, Prompter::Abort};
    w->barAction(CMD_CLEAR)->trigger();
    ASSERT_EQ(prompter.boxes.size(), 3u);
    EXPECT_EQ(prompter.boxes[1].box, Prompter::WarningAbortRetryIgnore);
    EXPECT_TRUE(prompter.boxes[1].text.startsWith("Unable to lock the drive."));
    EXPECT_FALSE(w->runner()->busy());
    EXPECT_EQ(p->pRecoverData->hDrive, 0u);

    prompter.boxes.clear();
    prompter.answers = {Prompter::Yes, Prompter::Ignore};
    w->barAction(CMD_CLEAR)->trigger();
    ASSERT_TRUE(w->runner()->busy());
    EXPECT_EQ(p->fWorkAction, WORK_CLEAR_MULT);
    EXPECT_EQ(p->pRecoverData->fOpenDrive, 1);
    ASSERT_TRUE(waitUntil([&] { return !w->runner()->busy(); }));
    EXPECT_EQ(w->statusText(), "Clear complete. Check Status.");
    EXPECT_EQ(conditionOf(w.get(), 0), "cleared");
    EXPECT_EQ(conditionOf(w.get(), 1), "cleared");
    EXPECT_EQ(conditionOf(w.get(), 2), "intact");
    QCoreApplication::processEvents();  // the posted Select None
    EXPECT_EQ(p->ulNumFilesSelected, 0u);
    EXPECT_FALSE(w->barAction(MENU_RECOVER)->isEnabled());
    fnUnLockDrive(held);
    // Abort left no lock behind.
    HFILE h = 0;
    ASSERT_EQ(fnLockDrive("D:", &h), 0u);
    fnUnLockDrive(h);
}

TEST_F(WindowTest, ClearWithoutASelectionDoesNothingAndTheListIgnoresClicksWhileBusy) {
    clearProfile();
    open({erasedFatImage(dir)});
    scan();
    QTest::keyClick(w->view(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_TRUE(prompter.boxes.empty());
    // While a multi-file clear walks the selection (held at its status text), a click on
    // another row changes nothing.
    selectRows({0, 1});
    int clicks = 0;
    QObject::connect(w->runner(), &RequestRunner::statusText, w.get(), [&](const QString& t) {
        if (!t.startsWith("Clearing") || clicks++) return;
        const QRect row2 = w->view()->visualRect(w->model()->index(2, 0));
        QTest::mouseClick(w->view()->viewport(), Qt::LeftButton, {}, row2.center());
        EXPECT_EQ(w->model()->selectedCount(), 2u);
        EXPECT_EQ(w->view()->selectionModel()->selectedRows().size(), 2);
        EXPECT_EQ(p->ulNumFilesSelected, 2u);
    });
    prompter.answers = {Prompter::Yes};
    w->barAction(CMD_CLEAR)->trigger();
    ASSERT_TRUE(waitUntil([&] { return !w->runner()->busy(); }));
    EXPECT_GE(clicks, 1);
}

TEST_F(WindowTest, ClosingWhileAScanRunsAsksAndStopsTheWorkerSafely) {
    clearProfile();
    open({hpfsImage(dir, 3)});
    int asked = 0;
    QObject::connect(w->runner(), &RequestRunner::statusText, w.get(), [&](const QString& t) {
        if (!t.startsWith("Scan complete ... checking")) return;
        ++asked;
        // Closed right behind this notice, while the worker goes on with the list.
        QMetaObject::invokeMethod(w.get(), [&] { w->close(); }, Qt::QueuedConnection);
    });
    prompter.answers = {Prompter::No};
    scan();
    EXPECT_EQ(asked, 1);
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].text, "Disk scanning still in progress.\nDo you still want to exit?");
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->statusText(), "Scan of D: complete");

    prompter.answers = {Prompter::Yes};
    w->command(CMD_START);
    ASSERT_TRUE(waitUntil([&] { return !w->isVisible(); }));
    EXPECT_FALSE(w->runner()->workerReady());
    EXPECT_EQ(p->pFileRecordAnchor, nullptr);
    EXPECT_EQ(w->model()->recordCount(), 0u);
    EXPECT_EQ(HostProfileReadInt("FastScan", -1), 0);
}

TEST_F(WindowTest, HelpShowsThePanelOfTheFocusedControl) {
    clearProfile();
    open({erasedFatImage(dir)});
    w->view()->setFocus();
    QTest::keyClick(w->view(), Qt::Key_F1);
    w->findChild<QComboBox*>("101")->setFocus();
    QTest::keyClick(w->findChild<QComboBox*>("101"), Qt::Key_F1);
    w->barAction(CMD_HELP_GENERAL)->trigger();
    EXPECT_EQ(help.panels, (std::vector<int>{108, 101, HELP_PANEL_GENERAL}));
    // Every panel the window asks for has its page in the book.
    for (int panel : std::initializer_list<int>{100, 101, 108, 130, 131, 140, 141, 142, 149, 158, 161, 162, 165, 166, 167, 202, HELP_PANEL_USING, HELP_PANEL_INDEX})
        EXPECT_TRUE(QFile::exists(HelpWindow::pageOf(panel))) << panel;
    closeWindow();
    open({erasedFatImage(dir)}, {}, false);
    EXPECT_EQ(w->statusText(), "Error: help not available.");
}

// The thorough scan's box: kept in the profile, offered on FAT drives, and the scan it asks for
// lists the files of a directory whose parent is gone, which the ordinary scan cannot reach.
TEST_F(WindowTest, ThoroughScanBoxIsStoredAndAsksForTheThoroughPass) {
    vt::FatImage img(dir.file("orphan.img"), 1440);
    img.mkdir("/TOP");
    img.mkdir("/TOP/MID");
    img.put("/TOP/MID/A.DAT", vt::pattern(900, 1));
    img.deltree("/TOP");
    img.put("/NEW.TXT", vt::pattern(300, 2));  // takes TOP's entry and its cluster

    clearProfile();
    HostProfileWriteString("ThoroughScan", "1");
    open({img.path(), hpfsImage(dir, 0)});
    auto* thorough = w->findChild<QCheckBox*>("131");
    ASSERT_NE(thorough, nullptr);
    EXPECT_TRUE(thorough->isChecked());
    auto* drives = w->findChild<QComboBox*>("101");
    drives->setCurrentIndex(drives->findText("D:", Qt::MatchStartsWith));
    EXPECT_FALSE(thorough->isEnabled()) << "HPFS has no thorough scan";
    drives->setCurrentIndex(drives->findText("A:", Qt::MatchStartsWith));
    EXPECT_TRUE(thorough->isEnabled());
    scan();
    ASSERT_EQ(w->model()->recordCount(), 1u);
    EXPECT_STREQ(p->pFileRecordAnchor->szDirName, "\\?ORPHAN\\3");  // mtools takes the first free clusters: TOP 2, MID 3
    thorough->setChecked(false);
    scan();
    EXPECT_EQ(w->model()->recordCount(), 0u);
    w->close();
    EXPECT_EQ(HostProfileReadInt("ThoroughScan", -1), 0);
}

// The help book tells what the window shows: the Sort panel names every order of the Sort menu,
// the list's panel every column of the list, every condition a row can show and the start? mark.
TEST_F(WindowTest, TheHelpBookExplainsTheColumnsConditionsAndSortOrders) {
    clearProfile();
    open({erasedFatImage(dir)});
    auto page = [](int panel) {
        QFile f(HelpWindow::pageOf(panel));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << panel;
        return QString::fromUtf8(f.readAll());
    };
    const QString sort = page(161), list = page(108);
    QMenu* menu = w->barAction(MENU_SORT)->menu();
    ASSERT_EQ(menu->actions().size(), 5);
    for (QAction* a : menu->actions()) EXPECT_TRUE(sort.contains(a->text().remove('&'))) << a->text().toStdString();
    for (int c = 0; c < w->model()->columnCount(); ++c) {
        const QString title = w->model()->headerData(c, Qt::Horizontal).toString();
        EXPECT_TRUE(list.contains("<b>" + title + "</b>")) << title.toStdString();
    }
    for (BYTE fCondition = CONDITION_UNKNOWN; fCondition <= CONDITION_CLEARED; ++fCondition) {
        char szCondition[30];
        fnGetConditionText(szCondition, fCondition, 0);
        EXPECT_TRUE(list.contains(QString("<b>%1</b>").arg(szCondition))) << szCondition;
    }
    EXPECT_TRUE(list.contains("start?"));
    EXPECT_TRUE(page(184).contains("offset"));
}

// The FAT32 mark of a start cluster whose high half may be lost shows in the Condition column,
// as the command line's table shows it: LOST.BIN lay past cluster 65535 and its entry lost the
// high half; NOTE.TXT, below, is not marked.
TEST_F(WindowTest, ConditionColumnMarksAnUncertainFat32StartCluster) {
    clearProfile();
    vt::FatImage v(dir.file("vol32.img"), 65536, "-F 32 -s 1");
    v.put("/NOTE.TXT", "a note");
    v.put("/FILLER.BIN", vt::pattern(40 << 20, 3));
    v.put("/LOST.BIN", vt::pattern(3000, 4));
    for (const char* f : {"/NOTE.TXT", "/FILLER.BIN", "/LOST.BIN"}) v.del(f);
    ft::patch(v.path(), ft::findEntry(v.path(), "LOST    BIN") + 0x14, {0, 0});
    open({v.path()});
    scan();
    w->barAction(CMD_SORT_NAME)->trigger();
    ASSERT_EQ(shownNames(true), (std::vector<std::string>{"?ILLER.BIN", "?OST.BIN", "?OTE.TXT"}));
    EXPECT_EQ(conditionOf(w.get(), 1), "fragmented?, start?");
    EXPECT_EQ(conditionOf(w.get(), 2), "intact");
}

// The desktop's own box: the clear's question has No as its default button, so that Enter
// answers No; the close question keeps Yes.
TEST_F(WindowTest, TheClearQuestionsDefaultButtonIsNo) {
    QtPrompter prompter;
    for (auto [box, answer] : {std::pair{Prompter::QuestionNoYes, Prompter::No}, {Prompter::QuestionYesNo, Prompter::Yes}}) {
        QString defaultButton;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] {
            auto* shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!shown) return;
            timer.stop();
            defaultButton = shown->defaultButton() ? shown->defaultButton()->text() : "none";
            QTest::keyClick(shown, Qt::Key_Return);
        });
        timer.start(10);
        EXPECT_EQ(prompter.messageBox(nullptr, "Clear them?", box), answer);
        if (box == Prompter::QuestionNoYes) {
            EXPECT_EQ(defaultButton, "&No");
        }
    }
}
