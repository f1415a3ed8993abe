/*
 * Drives a real main window from the tests by key presses, selection calls and the event loop.
 * Opening builds the drive map, creates the common data from the start arguments and then shows a
 * window that shares this data through p. Scans run while events are being served, so the helpers
 * wait on the runner's state before a test looks at the list.
 */
#include "window_fixture.h"

#include <QSettings>
#include <QTest>
#include <QTreeView>
#include <QItemSelectionModel>

#include "core/records.h"
#include "host/drive_map.h"
#include "list/file_list_model.h"
#include "runner/request_runner.h"

// The condition is tested before the clock, so it is checked at least once, and a result that
// arrives in the last batch of events still counts even if the time is up.
bool waitUntil(const std::function<bool()>& pred, int ms) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

void WindowTest::clearProfile() {
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, "File_Vandrel", "File_Vandrel");
    settings.clear();
    settings.sync();
}

void WindowTest::open(const std::vector<std::string>& sources, const std::vector<const char*>& startArgs, bool withHelp) {
    DriveMapOptions options;
    options.sources = sources;
    options.currentDirectory = dir.path();
    std::string error;
    ASSERT_TRUE(HostBuildDriveMap(options, &error)) << error;
    // The program name takes the first place, so the start arguments begin at index 1 as on a real
    // command line.
    std::vector<const char*> argv = {"file-vandrel"};
    argv.insert(argv.end(), startArgs.begin(), startArgs.end());
    p = fnCreateCommonData((int)argv.size(), argv.data());
    ASSERT_NE(p, nullptr);
    w = std::make_unique<MainWindow>(p, &prompter, withHelp ? &help : nullptr);
    if (beforeShow) beforeShow(w.get());
    w->show();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    ASSERT_TRUE(waitUntil([&] { return w->runner()->workerReady(); }));
}

void WindowTest::closeWindow() {
    // A null p means there is nothing to release, which lets TearDown follow a test that closed
    // the window itself.
    if (!p) return;
    // The window goes first because it was given p and must not outlive the data.
    w.reset();
    fnReleaseCommonData(p);
    p = nullptr;
}

void WindowTest::scan() {
    QTest::keyClick(w.get(), Qt::Key_F5);
    // Without this check a key press that started nothing would pass the wait below at once.
    ASSERT_TRUE(w->runner()->busy()) << "F5 started no scan";
    ASSERT_TRUE(waitUntil([&] { return !w->runner()->busy(); }));
}

void WindowTest::selectRows(const std::vector<int>& rows) {
    auto* sm = w->view()->selectionModel();
    // The Select flag adds to what is selected, so earlier rows are dropped first; an empty list
    // leaves nothing selected.
    sm->clearSelection();
    for (int r : rows)
        sm->select(w->model()->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

std::vector<std::string> WindowTest::shownNames(bool fErasedFat) const {
    std::vector<std::string> names;
    for (int r = 0; r < w->model()->shownCount(); ++r) {
        std::string name = w->model()->shownRecord(r)->pszFileName;
        if (fErasedFat && !name.empty()) name[0] = '?';
        names.push_back(name);
    }
    return names;
}
