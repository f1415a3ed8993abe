// The prompted-recovery dialog, opened by the main window on real FAT volumes (512-byte sectors,
// 4 per cluster): each test walks the dialog from inside its modal loop.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <set>
#include <sys/stat.h>

#include "core/drive_list.h"
#include "core/messages.h"
#include "dialogs/dialogs.h"
#include "dialogs/filename_field.h"
#include "dialogs/prompted_dialog.h"
#include "dialogs/search_dialog.h"
#include "dialogs/target_file_dialog.h"
#include "fat/fat_helpers.h"
#include "list/file_list_model.h"
#include "runner/request_runner.h"
#include "ui/window_fixture.h"

namespace {

// Runs prompted recovery from end to end: a test puts files on a FAT image, erases them, scans the
// image in a main window and gives a command there. The dialogs that open are modal, so a test
// hands over its steps beforehand: the opened hook finds them in answers by the dialog's object
// name and runs them inside the modal loop, "132" for the target file, "250" for the search text,
// "190" for the walk. Once the runner is idle, the target file, the status line and the row's
// outcome are compared. The last test builds the dialog itself.
constexpr uint32_t kCluster = 2048;

class PromptedDialogTest : public WindowTest {
protected:
    void SetUp() override {
        clearProfile();
        // Four sectors of 512 bytes make the 2048-byte cluster that kCluster stands for; the two
        // must change together.
        img = std::make_unique<vt::FatImage>(dir.file("fat.img"), 4096, "-s 4 -S 512");
        // The window gets these dialogs before it is shown, so a command cannot open one past the
        // hook.
        beforeShow = [this](MainWindow* window) { window->setDialogs(&dialogs); };
        dialogs.opened = [this](QDialog* d) {
            opened.push_back(d->objectName());
            // A dialog without an answer is rejected, so one that a test did not expect cannot
            // wait for a user.
            auto it = answers.find(d->objectName());
            if (it != answers.end()) it->second(d);
            else d->reject();
            // A dialog that stays open after its answer would hang the test: end it.
            if (d->isVisible() && d->objectName() == "190") {
                ADD_FAILURE() << "the walk did not end the dialog";
                // done ends the dialog at once, where reject may stop at a question after a write
                // or be ignored during a search.
                static_cast<PromptedDialog*>(d)->done(2);
            }
        };
    }
    void TearDown() override {
        // The window closes while the hook still works. The hook is then cleared because it uses
        // answers and opened, which are destroyed before dialogs.
        closeWindow();
        dialogs.opened = nullptr;
    }

    // The volume's data clusters and the last one, from its boot sector.
    uint32_t lastCluster() const {
        std::vector<uint8_t> boot = ft::bytesAt(img->path(), 0, 64);
        // The 16-bit sector count at offset 19 is zero on volumes too large for it; the 32-bit
        // count at offset 32 then applies. Both have the low byte first.
        uint32_t sectors = boot[19] | boot[20] << 8;
        if (sectors == 0) sectors = boot[32] | boot[33] << 8 | boot[34] << 16 | (uint32_t)boot[35] << 24;
        ft::Layout l = ft::layoutOf(img->path());
        // Data clusters are numbered from 2, so 250 of them end at 251: the count plus 1. Sectors
        // left over at the end that do not fill a cluster drop out in the division.
        return (sectors - (uint32_t)(l.dataStart / l.bytesPerSector)) / (l.clusterBytes / l.bytesPerSector) + 1;
    }
    // Reads a cluster from the image file itself, so a test sees what reached the disk and not
    // what the dialog shows.
    std::vector<uint8_t> onDisk(uint32_t k, size_t n = kCluster) const {
        return ft::bytesAt(img->path(), ft::layoutOf(img->path()).clusterPos(k), n);
    }

    void openAndScan() {
        open({img->path()}, {"-n"});
        scan();
    }
    // Selects the erased file of this size.
    void select(size_t size) {
        // The first shown row with this size wins, so the file wanted needs a size of its own. A
        // FAIL here leaves only this method; the test goes on.
        for (int r = 0; r < w->model()->shownCount(); ++r)
            if (w->model()->shownRecord(r)->pFileRecord->ulFileSize == size) {
                selectRows({r});
                return;
            }
        FAIL() << "no erased file of " << size << " bytes";
    }
    PCNRRECORD selectedRow() const { return w->currentRow(); }

    // The target-file dialog names C:\name; fPrompted ticks prompted recovery.
    void targetIs(const char* name, bool fPrompted) {
        // Only the pointer is captured, so name must live until the dialog opens; the callers pass
        // literals.
        answers["132"] = [name, fPrompted](QDialog* d) {
            auto* t = static_cast<TargetFileDialog*>(d);
            t->drives()->setCurrentText("C:");
            t->name()->setText(QString("\\") + name);
            if (fPrompted) t->prompted()->setChecked(true);
            t->accept();
        };
    }
    // A failed ASSERT in the steps leaves only the steps; the hook in SetUp then ends the dialog.
    void walk(const std::function<void(PromptedDialog*)>& steps) {
        answers["190"] = [steps](QDialog* d) { steps(static_cast<PromptedDialog*>(d)); };
    }
    // Recover on the selected file, prompted, through the walk given.
    void recoverPrompted(const std::function<void(PromptedDialog*)>& steps, const char* target = "OUT.BIN") {
        // Both answers must be in place before the command that opens the dialogs. On return the
        // runner is idle, so target, status and outcome are final.
        targetIs(target, true);
        walk(steps);
        w->command(CMD_RECOVER);
        ASSERT_TRUE(waitUntil([&] { return !w->runner()->busy(); }));
    }
    // QAbstractButton::click does nothing on a disabled button, so a step the dialog does not
    // allow changes nothing here; the tests check enabled for that.
    static void click(PromptedDialog* d, int id) {
        d->button(id)->click();
        settle();
    }
    static void settle() {
        // Handling one event may lead to others, so the queue is worked through more than once.
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }
    static QString line(QLabel* l) { return l->text(); }
    static bool enabled(PromptedDialog* d, int id) { return d->button(id)->isEnabled(); }
    std::vector<uint8_t> target(const char* name = "OUT.BIN") { return vt::readFile(dir.file(name)); }

    std::unique_ptr<vt::FatImage> img;
    VandrelDialogs dialogs{&prompter, &help};
    std::map<QString, std::function<void(QDialog*)>> answers;
    // Object names in the order of opening, for tests that check which dialogs came and how often.
    QStringList opened;
};

// ---------------------------------------------------------------- a file

TEST_F(PromptedDialogTest, ThreeClustersThreeRecoversEndTheWalkWithTheEntrysDate) {
    // 5000 bytes take two whole clusters and 904 bytes of a third, so the target also shows that
    // the last write is cut to the file's size.
    const std::vector<uint8_t> data = vt::pattern(2 * kCluster + 904, 4);
    img->put("/DATED.BIN", data);
    // The chain is read while the file exists; erasing frees its entries in the FAT.
    const std::vector<uint32_t> clusters = ft::clustersOf(img->path(), "/DATED.BIN");
    img->del("/DATED.BIN");
    // FAT keeps the seconds halved, 19 for 38, and the year from 1980, 15 for 1995. The time and
    // date stand at 0x16 and 0x18 of the entry, low byte first.
    const uint16_t time = 14 << 11 | 5 << 5 | 19;  // 14:05:38
    const uint16_t date = 15 << 9 | 6 << 5 | 29;   // 29 June 1995
    ft::patch(img->path(), ft::findEntry(img->path(), "DATED   BIN") + 0x16,
              {(uint8_t)time, (uint8_t)(time >> 8), (uint8_t)date, (uint8_t)(date >> 8)});
    openAndScan();
    select(data.size());
    HWND hwndPrompt = 0;
    recoverPrompted([&](PromptedDialog* d) {
        settle();
        // While the dialog lives, notices go to its own handle; afterwards the record points to
        // the runner again. The handle is copied here because it is gone from the record when the
        // walk is over.
        hwndPrompt = p->hwndPromptDLG;
        // Every button but Cancel has a mnemonic of its own.
        std::set<QChar> keys;
        for (QAbstractButton* b : d->findChildren<QAbstractButton*>()) {
            if (b->text() == "Cancel") continue;
            const qsizetype at = b->text().indexOf('&');
            ASSERT_GE(at, 0) << b->text().toStdString();
            EXPECT_TRUE(keys.insert(b->text()[at + 1].toLower()).second) << b->text().toStdString();
        }
        EXPECT_EQ(d->windowTitle(), QString("Recovering %1\\%2").arg(p->pFileRecord->szDirName, p->pFileRecord->szFileName));
        EXPECT_EQ(p->iViewMode, VIEW_BINARY);
        EXPECT_EQ(d->textArea()->toPlainText().count('\n'), (int)kCluster / 16) << "the dump of a whole cluster";
        EXPECT_EQ(d->textArea()->toPlainText().split('\n').value(1).left(10), "00000010  ") << "offsets in the cluster";
        EXPECT_FALSE(enabled(d, IDP_NO_MORE)) << "nothing written yet";
        EXPECT_TRUE(enabled(d, IDP_GO));
        const char* remaining[] = {"Clusters Remaining: 3 of 3", "Clusters Remaining: 2 of 3", "Clusters Remaining: 1 of 3"};
        // The label is read before each click: 3, 2, 1. The third Recover closes the dialog, and
        // the loop asks for visibility so that a walk that ends too early is not clicked again.
        for (int i = 0; i < 3 && d->isVisible(); ++i) {
            EXPECT_EQ(line(d->countLine()), remaining[i]);
            EXPECT_EQ(line(d->clusterLine()), QString("Cluster number: %1").arg(clusters[i]));
            click(d, IDP_RECOVER);
            if (i == 0) {
                EXPECT_TRUE(enabled(d, IDP_NO_MORE));
            }
        }
        EXPECT_FALSE(d->isVisible()) << "the last cluster written ends the walk";
        EXPECT_EQ(PromptedResult(d->result()), PromptedResult::Finished);
    });
    EXPECT_NE(hwndPrompt, w->runner()->handle()) << "the dialog receives its own notices";
    EXPECT_EQ(p->hwndPromptDLG, w->runner()->handle());
    EXPECT_EQ(target(), data);
    EXPECT_EQ(w->statusText(), "File successfully recovered");
    EXPECT_EQ(selectedRow()->fOutcome, OUTCOME_OK);
    struct stat st;
    ASSERT_EQ(stat(dir.file("OUT.BIN").c_str(), &st), 0);
    std::tm tm{};
    // A FAT entry holds local time, so the file's time is broken down as local time as well.
    localtime_r(&st.st_mtime, &tm);
    EXPECT_EQ(std::vector<int>({tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec}),
              std::vector<int>({1995, 6, 29, 14, 5, 38}));
}

// A walk that ends with a target that cannot take its name (the file it replaces became a
// directory meanwhile) is a failed recovery with the host's code, not a success.
TEST_F(PromptedDialogTest, AWalkWhoseTargetCannotBeKeptSaysWhy) {
    const std::vector<uint8_t> data = vt::pattern(kCluster, 6);
    img->put("/F.BIN", data);
    img->del("/F.BIN");
    openAndScan();
    select(data.size());
    vt::writeFile(dir.file("OUT.BIN"), std::vector<uint8_t>{'o', 'l', 'd'});
    answers["132"] = [](QDialog* d) {
        auto* t = static_cast<TargetFileDialog*>(d);
        t->drives()->setCurrentText("C:");
        t->name()->setText("\\OUT.BIN");
        t->replace()->setChecked(true);
        t->prompted()->setChecked(true);
        t->accept();
    };
    walk([&](PromptedDialog* d) {
        settle();
        click(d, IDP_RECOVER);
        EXPECT_FALSE(d->isVisible()) << "the one cluster written ends the walk";
    });
    // Before the walk ends, the name to take over becomes a directory with a file in it.
    dialogs.opened = [this, inner = dialogs.opened](QDialog* d) {
        if (d->objectName() == "190") {
            std::filesystem::remove(dir.file("OUT.BIN"));
            std::filesystem::create_directory(dir.file("OUT.BIN"));
            vt::writeFile(dir.file("OUT.BIN/KEEP"), std::vector<uint8_t>{'k'});
        }
        inner(d);
    };
    w->command(CMD_RECOVER);
    ASSERT_TRUE(waitUntil([&] { return !w->runner()->busy(); }));
    EXPECT_EQ(w->statusText(), "Error 5 occurred writing data to disk.");
    EXPECT_EQ(selectedRow()->fOutcome, OUTCOME_ERROR);
    EXPECT_EQ(prompter.alarms.back(), Prompter::Error);
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("OUT.BIN")));
    EXPECT_EQ(vt::readFile(dir.file("OUT.BIN/KEEP")), std::vector<uint8_t>{'k'});
}

// Two files written interleaved, cluster by cluster, then erased: the ordinary rule takes the
// other file's clusters; the walk skips them.
TEST_F(PromptedDialogTest, FragmentedFileThatPlainRecoveryGetsWrongComesBackByteForByte) {
    // The five spacers take clusters 2 to 6. Without A, C and E the clusters 2, 4 and 6 are free
    // for F, and once B and D go too, plain recovery runs on from 2 into 3.
    for (const char* spacer : {"/A.BIN", "/B.BIN", "/C.BIN", "/D.BIN", "/E.BIN"}) img->put(spacer, vt::pattern(kCluster, 9));
    img->del("/A.BIN");
    img->del("/C.BIN");
    img->del("/E.BIN");
    const std::vector<uint8_t> data = vt::pattern(2 * kCluster + 904, 6);
    img->put("/F.BIN", data);
    ASSERT_EQ(ft::clustersOf(img->path(), "/F.BIN"), (std::vector<uint32_t>{2, 4, 6}));
    for (const char* gone : {"/B.BIN", "/D.BIN", "/F.BIN"}) img->del(gone);
    openAndScan();
    select(data.size());
    targetIs("PLAIN.BIN", false);
    w->command(CMD_RECOVER);
    ASSERT_TRUE(waitUntil([&] { return !w->runner()->busy(); }));
    ASSERT_EQ(target("PLAIN.BIN").size(), data.size());
    EXPECT_NE(target("PLAIN.BIN"), data) << "the ordinary rule gets it wrong";

    recoverPrompted([&](PromptedDialog* d) {
        settle();
        // Recover writes 2 and shows 3, Skip goes to 4, Recover writes 4 and shows 5, Skip goes to
        // 6.
        for (int id : {IDP_RECOVER, IDP_SKIP_FWD, IDP_RECOVER, IDP_SKIP_FWD}) click(d, id);
        EXPECT_EQ(line(d->clusterLine()), "Cluster number: 6");
        EXPECT_EQ(line(d->countLine()), "Clusters Remaining: 1 of 3") << "skips do not count";
        d->asciiButton()->click();
        settle();
        // 5000 bytes less the two clusters written, 4096, leaves 904.
        EXPECT_EQ(d->textArea()->toPlainText().size(), 904) << "only what is still missing of the file";
        click(d, IDP_RECOVER);
    });
    EXPECT_EQ(target(), data);
    // F's plain walk takes B's erased cluster, so F is not intact; the window adds that condition.
    EXPECT_TRUE(w->statusText().startsWith("File successfully recovered")) << w->statusText().toStdString();
}

// The erased file sits in the volume's last free clusters, below them all is in use.
TEST_F(PromptedDialogTest, SkipsAtEitherEndSaySoAndComeBackWhenTheOtherWayMoves) {
    const uint32_t last = lastCluster();
    img->put("/FILL.BIN", std::vector<uint8_t>((size_t)(last - 4) * kCluster, 'f'));  // clusters 2 .. last - 3
    img->put("/F.BIN", vt::pattern(3 * kCluster, 2));
    // The steps below count on these three clusters, so the layout is checked before the file
    // goes.
    ASSERT_EQ(ft::clustersOf(img->path(), "/F.BIN"), (std::vector<uint32_t>{last - 2, last - 1, last}));
    img->del("/F.BIN");
    openAndScan();
    select(3 * kCluster);
    recoverPrompted([&](PromptedDialog* d) {
        settle();
        // The walk starts at last - 2 with FILL in every cluster below, so there is nothing to go
        // back to. The button comes back as soon as the walk has moved forward.
        click(d, IDP_SKIP_BACK);
        EXPECT_EQ(prompter.boxes.back().text, "No more free clusters available in backward direction.");
        EXPECT_FALSE(enabled(d, IDP_SKIP_BACK));
        click(d, IDP_SKIP_FWD);
        EXPECT_TRUE(enabled(d, IDP_SKIP_BACK));
        click(d, IDP_SKIP_FWD);
        EXPECT_EQ(line(d->clusterLine()), QString("Cluster number: %1").arg(last));
        prompter.boxes.clear();
        click(d, IDP_SKIP_FWD);
        ASSERT_EQ(prompter.boxes.size(), 1u);
        EXPECT_EQ(prompter.boxes[0].text, "No more free clusters available in forward direction.");
        EXPECT_EQ(prompter.boxes[0].box, Prompter::InfoOk);
        EXPECT_FALSE(enabled(d, IDP_SKIP_FWD));
        EXPECT_EQ(line(d->clusterLine()), QString("Cluster number: %1").arg(last)) << "the display stays";
        click(d, IDP_SKIP_BACK);
        EXPECT_TRUE(enabled(d, IDP_SKIP_FWD));
        EXPECT_EQ(line(d->clusterLine()), QString("Cluster number: %1").arg(last - 1));
        EXPECT_EQ(line(d->countLine()), "Clusters Remaining: 3 of 3");
        click(d, IDP_CANCEL);
    });
}

// The file's first cluster is the volume's last free one, but its entry claims two clusters:
// the step after the first Recover finds nothing.
TEST_F(PromptedDialogTest, ContinuedSearchWithoutAHitKeepsTheExhaustedWalkAndTheOutcomeIsReported) {
    const uint32_t last = lastCluster();
    img->put("/FILL.BIN", std::vector<uint8_t>((size_t)(last - 2) * kCluster, 'f'));  // clusters 2 .. last - 1
    img->put("/F.BIN", vt::pattern(kCluster, 3));
    ASSERT_EQ(ft::clustersOf(img->path(), "/F.BIN"), std::vector<uint32_t>{last});
    img->del("/F.BIN");
    const uint32_t claimed = 2 * kCluster;
    // The size field is at 0x1C of the entry. With 4096 in it the walk wants two clusters, though
    // the file had one and no free one follows.
    ft::patch(img->path(), ft::findEntry(img->path(), "F       BIN") + 0x1C,
              {(uint8_t)claimed, (uint8_t)(claimed >> 8), (uint8_t)(claimed >> 16), (uint8_t)(claimed >> 24)});
    openAndScan();
    select(claimed);
    answers["250"] = [](QDialog* d) {
        static_cast<SearchDialog*>(d)->text()->setText("NOT THERE");
        static_cast<SearchDialog*>(d)->accept();
    };
    recoverPrompted([&](PromptedDialog* d) {
        settle();
        click(d, IDP_RECOVER);
        EXPECT_EQ(prompter.boxes.back().text, "Error 1 occurred reading the next cluster.");
        EXPECT_TRUE(d->textArea()->toPlainText().isEmpty());
        for (int id : {IDP_RECOVER, IDP_SKIP_FWD, IDP_SKIP_BACK, IDP_CLEAR, IDP_GO}) EXPECT_FALSE(enabled(d, id)) << id;
        for (int id : {IDP_NO_MORE, IDP_SEARCH, IDP_FONT, IDP_CANCEL}) EXPECT_TRUE(enabled(d, id)) << id;

        // Clicked without settle, which could let the search finish before its running state is
        // looked at.
        d->button(IDP_SEARCH)->click();  // runs the search dialog, then hands the search to the worker
        ASSERT_TRUE(d->searching());
        EXPECT_TRUE(d->searchingText()->isVisibleTo(d));
        for (QPushButton* b : d->findChildren<QPushButton*>())
            if (b->text() != "&Help") {
                EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
            }
        EXPECT_NE(p->hwndPromptDLG, w->runner()->handle());
        EXPECT_TRUE(w->runner()->busy()) << "the search is the runner's request";
        // Both ways out are tried while the worker searches, and neither may close the dialog.
        QTest::keyClick(d, Qt::Key_Escape);
        d->reject();
        EXPECT_TRUE(d->isVisible()) << "the worker owns the walk while it searches";
        ASSERT_TRUE(waitUntil([&] { return !d->searching(); }));
        EXPECT_FALSE(w->runner()->busy());
        settle();
        EXPECT_EQ(prompter.boxes.back().text, "Search text not found");
        EXPECT_EQ(d->button(IDP_SEARCH)->text(), "S&earch...");
        EXPECT_FALSE(d->searchingText()->isVisibleTo(d));
        for (int id : {IDP_RECOVER, IDP_SKIP_FWD, IDP_SKIP_BACK, IDP_CLEAR, IDP_GO})
            EXPECT_FALSE(enabled(d, id)) << id << ": nothing to write after a search without a hit";
        EXPECT_TRUE(enabled(d, IDP_NO_MORE));
        click(d, IDP_NO_MORE);
    });
    EXPECT_EQ(target(), vt::pattern(kCluster, 3));
    // One cluster was written of the two that the entry claims, hence the warning and
    // OUTCOME_PARTIAL.
    EXPECT_EQ(w->statusText(), "Warning: only 2,048 bytes recovered");
    EXPECT_EQ(selectedRow()->fOutcome, OUTCOME_PARTIAL);
    EXPECT_EQ(prompter.alarms.back(), Prompter::Warning);
}

TEST_F(PromptedDialogTest, GoHandsTheRestToTheWorkerWithTheSliderWhereTheWalkLeftOff) {
    const std::vector<uint8_t> data = vt::pattern(3 * kCluster, 8);
    img->put("/F.BIN", data);
    img->del("/F.BIN");
    openAndScan();
    select(data.size());
    targetIs("OUT.BIN", true);
    walk([&](PromptedDialog* d) {
        settle();
        click(d, IDP_RECOVER);
        click(d, IDP_GO);
        EXPECT_EQ(PromptedResult(d->result()), PromptedResult::Go);
    });
    // recoverPrompted is not used, as it waits for the runner: the worker's action and the slider
    // can be read only while the rest is still being written.
    w->command(CMD_RECOVER);
    ASSERT_TRUE(w->runner()->busy());
    EXPECT_EQ(p->fWorkAction, WORK_RECOVER_REST);
    // A third of the file is written: the arm starts at 33 % of the bar (only a scan's 100 % is
    // three quarters of it).
    EXPECT_EQ(w->findChild<QProgressBar*>("118")->value(), (int)(33 * p->cxSlider / 100));
    ASSERT_TRUE(waitUntil([&] { return !w->runner()->busy(); }));
    EXPECT_EQ(target(), data);
    EXPECT_EQ(w->statusText(), "File successfully recovered");
}

TEST_F(PromptedDialogTest, CancelAsksOnlyAfterAWriteAndAStartThatFailsIsAFailedRecovery) {
    const std::vector<uint8_t> data = vt::pattern(3 * kCluster, 5);
    img->put("/F.BIN", data);
    img->del("/F.BIN");
    openAndScan();
    select(data.size());
    recoverPrompted([&](PromptedDialog* d) { click(d, IDP_CANCEL); });
    EXPECT_TRUE(prompter.boxes.empty()) << "nothing written, nothing to ask";
    EXPECT_FALSE(std::filesystem::exists(dir.file("OUT.BIN")));
    EXPECT_EQ(w->statusText(), "");
    EXPECT_EQ(selectedRow()->fOutcome, OUTCOME_NONE);

    // Answers are taken in order: No for the Cancel button, Yes for Escape, which asks the same
    // question.
    prompter.answers = {Prompter::No, Prompter::Yes};
    recoverPrompted([&](PromptedDialog* d) {
        click(d, IDP_RECOVER);
        click(d, IDP_CANCEL);
        ASSERT_EQ(prompter.boxes.size(), 1u);
        EXPECT_EQ(prompter.boxes[0].text,
                  "The data that has already been recovered will be discarded if you continue. Do you want to continue?");
        EXPECT_TRUE(d->isVisible()) << "No keeps the walk";
        QTest::keyClick(d, Qt::Key_Escape);
        settle();
    });
    EXPECT_EQ(prompter.boxes.size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(dir.file("OUT.BIN"))) << "Yes discards the target";

    // The volume vanishes between the scan and the start.
    std::filesystem::rename(img->path(), dir.file("gone.img"));
    opened.clear();
    prompter.alarms.clear();
    recoverPrompted([](PromptedDialog*) { ADD_FAILURE() << "a walk that cannot start is not shown"; });
    std::filesystem::rename(dir.file("gone.img"), img->path());
    EXPECT_EQ(opened, QStringList{"132"});
    EXPECT_EQ(w->statusText(), "Error: can't open drive");
    EXPECT_EQ(selectedRow()->fOutcome, OUTCOME_ERROR);
    EXPECT_EQ(prompter.alarms, std::vector<Prompter::Alarm>{Prompter::Error});
    EXPECT_FALSE(std::filesystem::exists(dir.file("OUT.BIN")));
}

TEST_F(PromptedDialogTest, ClearLocksTheDriveOrAsksAndReportsARefusedWrite) {
    img->put("/F.BIN", vt::pattern(2 * kCluster, 7));
    const uint32_t first = ft::clustersOf(img->path(), "/F.BIN")[0];
    img->del("/F.BIN");
    openAndScan();
    select(2 * kCluster);
    HFILE held = 0;
    // While the test holds the lock, the dialog cannot get it, so a confirmed Clear comes to the
    // lock question.
    ASSERT_EQ(fnLockDrive("D:", &held), 0u);  // another holder of the volume
    recoverPrompted([&](PromptedDialog* d) {
        settle();
        // Yes agrees to the clear, Retry tries the lock once more and is asked again, Abort gives
        // up: three boxes.
        prompter.answers = {Prompter::Yes, Prompter::Retry, Prompter::Abort};
        click(d, IDP_CLEAR);
        ASSERT_EQ(prompter.boxes.size(), 3u);
        EXPECT_EQ(prompter.boxes[0].text,
                  "Clearing the cluster will prevent you from recovering it in the future.  Do you want to clear it?");
        EXPECT_EQ(prompter.boxes[0].box, Prompter::QuestionNoYes) << "Enter must not clear the cluster";
        EXPECT_EQ(prompter.boxes[1].box, Prompter::WarningAbortRetryIgnore);
        EXPECT_TRUE(prompter.boxes[1].text.startsWith("Unable to lock the drive."));
        EXPECT_EQ(onDisk(first), vt::pattern(kCluster, 7)) << "Abort writes nothing";

        prompter.answers = {Prompter::Yes, Prompter::Ignore};
        const QString before = d->textArea()->toPlainText();
        click(d, IDP_CLEAR);
        EXPECT_NE(onDisk(first), vt::pattern(kCluster, 7)) << "Ignore clears without the lock";
        EXPECT_NE(d->textArea()->toPlainText(), before) << "the stamp shows";
        EXPECT_FALSE(enabled(d, IDP_NO_MORE)) << "a clear writes nothing to the target";
        EXPECT_TRUE(enabled(d, IDP_GO));

        // The volume cannot be opened for writing any more.
        std::filesystem::rename(img->path(), dir.file("gone.img"));
        prompter.boxes.clear();
        prompter.answers = {Prompter::Yes, Prompter::Ignore};
        click(d, IDP_CLEAR);
        // The image is back before the checks, since a failed ASSERT would leave the walk with the
        // file still moved away. The three boxes are the question, the lock and the write error.
        std::filesystem::rename(dir.file("gone.img"), img->path());
        ASSERT_EQ(prompter.boxes.size(), 3u);
        EXPECT_TRUE(prompter.boxes[2].text.startsWith("Error ")) << prompter.boxes[2].text.toStdString();
        EXPECT_TRUE(prompter.boxes[2].text.endsWith(" occurred writing data to disk."));
        EXPECT_TRUE(enabled(d, IDP_RECOVER));
        click(d, IDP_CANCEL);
    });
    fnUnLockDrive(held);
}

// The erased \D\TAIL.TXT starts on a cluster that the live ONE.TXT has taken since: Clear
// refuses it before it asks anything, and the volume stays as it was.
TEST_F(PromptedDialogTest, ClearRefusesTheClusterShownWhenItIsInUse) {
    img->mkdir("/D");
    img->put("/BIG.BIN", vt::pattern(29 * kCluster, 1));
    img->put("/D/TAIL.TXT", vt::pattern(2 * kCluster + 1000, 2));
    const uint32_t first = ft::clustersOf(img->path(), "/D/TAIL.TXT")[0];
    img->del("/D/TAIL.TXT");
    // ONE.TXT has to land on the cluster that TAIL.TXT left; the check below makes sure of it, as
    // the test rests on this one allocation.
    img->put("/ONE.TXT", "hi\n");
    ASSERT_EQ(ft::clustersOf(img->path(), "/ONE.TXT"), std::vector<uint32_t>{first});
    const std::vector<uint8_t> before = vt::readFile(img->path());
    openAndScan();
    select(2 * kCluster + 1000);
    recoverPrompted([&](PromptedDialog* d) {
        settle();
        EXPECT_EQ(line(d->clusterLine()), QString("Cluster number: %1").arg(first));
        // Answers that would let a clear through lie ready, so a dialog that asked first would go
        // on and change the image.
        prompter.answers = {Prompter::Yes, Prompter::Ignore};
        click(d, IDP_CLEAR);
        ASSERT_EQ(prompter.boxes.size(), 1u);
        EXPECT_EQ(prompter.boxes[0].text, "Nothing was cleared: the cluster shown is in use.");
        EXPECT_EQ(prompter.boxes[0].box, Prompter::ErrorOk);
        // Compared inside EXPECT_TRUE, so a failure does not print the whole volume.
        EXPECT_TRUE(vt::readFile(img->path()) == before);
        EXPECT_EQ(line(d->clusterLine()), QString("Cluster number: %1").arg(first)) << "the walk stays";
        for (int id : {IDP_RECOVER, IDP_SKIP_FWD, IDP_CLEAR, IDP_GO}) EXPECT_TRUE(enabled(d, id)) << id;
        click(d, IDP_CANCEL);
    });
    EXPECT_TRUE(vt::readFile(img->path()) == before);
}

// ---------------------------------------------------------------- a search hit

TEST_F(PromptedDialogTest, SearchHitOpensTheWalkWithoutGoAndTheFirstRecoverAsksForTheTarget) {
    // The file fills its cluster exactly and holds the word twice, at 1000 and 1500, so the
    // selection tells which one was found.
    std::string text(kCluster, '.');
    text.replace(1000, 6, "NEEDLE");
    text.replace(1500, 6, "NEEDLE");
    img->put("/GONE.TXT", text);
    const uint32_t hit = ft::clustersOf(img->path(), "/GONE.TXT")[0];
    img->del("/GONE.TXT");
    openAndScan();
    answers["250"] = [](QDialog* d) {
        static_cast<SearchDialog*>(d)->text()->setText("NEEDLE");
        static_cast<SearchDialog*>(d)->accept();
    };
    // The answers below refer to this and other locals, so the test has to wait for the dialogs to
    // close before it returns.
    int targetAsked = 0;
    answers["132"] = [&](QDialog* d) {
        auto* t = static_cast<TargetFileDialog*>(d);
        EXPECT_FALSE(t->prompted()->isEnabled());
        if (++targetAsked == 1) {
            t->reject();
            return;
        }
        t->drives()->setCurrentText("C:");
        t->name()->setText("\\HIT.TXT");
        t->accept();
    };
    walk([&](PromptedDialog* d) {
        settle();
        EXPECT_EQ(d->windowTitle(), "Match found for \"NEEDLE\"");
        EXPECT_EQ(line(d->clusterLine()), QString("Cluster number: %1").arg(hit));
        // A hit has no file size behind it, so the line counts bytes up by 2048 a cluster, not
        // clusters down.
        EXPECT_EQ(line(d->countLine()), "0 bytes recovered");
        EXPECT_FALSE(enabled(d, IDP_GO));
        EXPECT_FALSE(enabled(d, IDP_NO_MORE));
        d->asciiButton()->click();
        settle();
        EXPECT_EQ(d->textArea()->textCursor().selectedText(), "NEEDLE");
        EXPECT_EQ(d->textArea()->textCursor().selectionStart(), 1000) << "the first occurrence";
        // Going to the dump and back fills the text again; the selection belongs to the first
        // showing only.
        d->binaryButton()->click();
        settle();
        d->asciiButton()->click();
        settle();
        EXPECT_FALSE(d->textArea()->textCursor().hasSelection()) << "selected once, after the hit";

        // The first target dialog is rejected: Recover gives up without a write and stays on the
        // cluster, and the next Recover asks again.
        click(d, IDP_RECOVER);
        EXPECT_EQ(targetAsked, 1);
        EXPECT_EQ(line(d->countLine()), "0 bytes recovered") << "no target, nothing written";
        EXPECT_EQ(line(d->clusterLine()), QString("Cluster number: %1").arg(hit));
        click(d, IDP_RECOVER);
        EXPECT_EQ(targetAsked, 2);
        EXPECT_EQ(line(d->countLine()), "2048 bytes recovered");
        EXPECT_EQ(line(d->clusterLine()), QString("Cluster number: %1").arg(hit + 1));
        EXPECT_FALSE(enabled(d, IDP_GO));
        prompter.answers = {Prompter::Yes};
        // Clear works on the cluster now shown, hit + 1. The Recover after it writes the stamp to
        // the target, which is why the second half is compared with the disk.
        click(d, IDP_CLEAR);
        EXPECT_FALSE(enabled(d, IDP_GO)) << "no Go after a hit, also after a clear";
        EXPECT_TRUE(enabled(d, IDP_NO_MORE));
        click(d, IDP_RECOVER);
        EXPECT_EQ(targetAsked, 2) << "the target stays open";
        EXPECT_EQ(line(d->countLine()), "4096 bytes recovered");
        click(d, IDP_NO_MORE);
    });
    w->command(CMD_SEARCH);
    ASSERT_TRUE(waitUntil([&] { return !w->runner()->busy(); }));
    // The runner is idle as soon as the search is over, while the walk may still have to open and
    // end; the second wait covers that.
    ASSERT_TRUE(waitUntil([&] { return opened.contains("190") && !QApplication::activeModalWidget(); }));
    EXPECT_EQ(opened, (QStringList{"250", "190", "132", "132"}));
    EXPECT_EQ(w->statusText(), "");
    std::vector<uint8_t> written = target("HIT.TXT");
    ASSERT_EQ(written.size(), 2 * kCluster);
    EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.begin() + kCluster), std::vector<uint8_t>(text.begin(), text.end()));
    EXPECT_EQ(std::vector<uint8_t>(written.begin() + kCluster, written.end()), onDisk(hit + 1)) << "the stamp that Clear wrote";
}

// ---------------------------------------------------------------- the dialog alone

TEST_F(PromptedDialogTest, SliderArmEditSizeAndSavedPosition) {
    img->put("/F.BIN", vt::pattern(kCluster, 1));
    img->del("/F.BIN");
    openAndScan();
    select(kCluster);
    // No target dialog runs here, so the test writes the target's path into the record before
    // start.
    snprintf(p->pRecoverData->szRecoverFile, sizeof p->pRecoverData->szRecoverFile, "%s", dir.file("OUT.BIN").c_str());
    {
        PromptedDialog d(p, &dialogs, &prompter, &help, w.get());
        ASSERT_EQ(d.start(), RC_OK);
        d.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
        QTest::qWait(20);
        d.slider()->show();
        d.slider()->setFixedWidth(200);
        settle();
        ASSERT_EQ(d.slider()->width(), 200);
        // 50 % of a width of 200 is 100, and a three-quarter scale makes it 75.
        HostPostMsg(p->hwndPromptDLG, UM_PROGRESS, 50, 0);
        settle();
        EXPECT_EQ(d.slider()->value(), 75);

        d.setMinimumSize(0, 0);
        d.textArea()->move(20, 100);
        d.resize(400, 300);
        settle();
        // 400 less 20 on either side is 360. 300 less the 100 and a margin of 30, one and a half
        // times 20, is 170.
        EXPECT_EQ(d.textArea()->size(), QSize(360, 170));
        d.reject();
        EXPECT_EQ(PromptedResult(d.result()), PromptedResult::Cancelled);
    }
    char saved[4096];
    EXPECT_NE(HostProfileReadString("SaveAppPrompt", "", saved, sizeof saved), 0u) << "a sized dialog keeps its place";
    EXPECT_EQ(p->hwndPromptDLG, w->runner()->handle());
}

}  // namespace
