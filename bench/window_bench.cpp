// The desktop window at scale, on the platform Qt is given (offscreen, or Xvfb):
//   window_bench batch IMAGE WORKDIR   scans IMAGE, selects every row and recovers them all into
//                                       WORKDIR/OUT (drive C: is WORKDIR); prints the scan, the
//                                       batch, the end of the batch and the window's longest pause
//   window_bench rows COUNT            puts COUNT made-up rows into the window's list; prints the
//                                       fill, a sort by every column, a scroll through the list
//                                       page by page (its longest page) and the memory
//   window_bench scan IMAGE            the same after a scan of IMAGE in the window, with the
//                                       resident and peak memory
// The longest pause is the longest time the window's event loop did not run while the work went
// on: what a user sees as a frozen window.
#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTimer>
#include <QTreeView>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/made_up_records.h"
#include "core/records.h"
#include "host/drive_map.h"
#include "list/cnr.h"
#include "list/file_list_model.h"
#include "runner/request_runner.h"
#include "ui/command_states.h"
#include "ui/dialog_service.h"
#include "ui/main_window.h"
#include "ui/prompter.h"

namespace {

double msSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

long statusKib(const char* pszField) {
    FILE* f = fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    long kib = 0;
    while (fgets(line, sizeof line, f))
        if (strncmp(line, pszField, strlen(pszField)) == 0) kib = strtol(line + strlen(pszField), nullptr, 10);
    fclose(f);
    return kib;
}
long residentKib() { return statusKib("VmRSS:"); }
long peakKib() { return statusKib("VmHWM:"); }

class YesPrompter : public Prompter {
public:
    Answer messageBox(QWidget*, const QString&, Box) override { return Yes; }
    void alarm(Alarm) override {}
};

// The target directory dialog answered: C:\OUT, the original directories made there.
class BatchDialogs : public DialogService {
public:
    TargetFileResult targetFile(QWidget*, PCMNDATA) override { return TargetFileResult::Cancelled; }
    bool targetDirectory(QWidget*, PCMNDATA p) override {
        strcpy(p->pRecoverData->szRecoverFile, "C:\\OUT");
        p->pRecoverData->fUseOriginalDir = 1;
        p->pRecoverData->fCreateDir = 1;
        p->pRecoverData->fOverwriteFiles = 0;
        p->pRecoverData->fSaveReport = 0;
        return true;
    }
    bool includeSpecs(QWidget*, PCMNDATA) override { return false; }
    bool search(QWidget*, PCMNDATA) override { return false; }
    PromptedResult prompted(QWidget*, PCMNDATA, VRESULT* pStart) override {
        *pStart = RC_OK;
        return PromptedResult::Cancelled;
    }
    void view(QWidget*, PCMNDATA) override {}
    void about(QWidget*, PCMNDATA) override {}
};

// The longest gap between two turns of the event loop, from start() on.
class PauseMeter {
public:
    PauseMeter() {
        timer_.setInterval(0);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
    }
    void start() {
        longest_ = 0;
        clock_.start();
        timer_.start();
    }
    double stop() {
        tick();
        timer_.stop();
        return longest_;
    }

private:
    void tick() {
        const double now = (double)clock_.nsecsElapsed() / 1e6;
        longest_ = std::max(longest_, now - last_);
        last_ = now;
    }
    QTimer timer_;
    QElapsedTimer clock_;
    double last_ = 0, longest_ = 0;
};

// The time of the last event a window took.
class NoticeClock : public QObject {
public:
    std::chrono::steady_clock::time_point last;
    bool eventFilter(QObject*, QEvent*) override {
        last = std::chrono::steady_clock::now();
        return false;
    }
};

void serveUntil(const std::function<bool()>& done) {
    while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void serveFor(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Maps the sources as drives; false with the reason told.
bool mapDrives(const DriveMapOptions& options) {
    std::string error;
    if (HostBuildDriveMap(options, &error)) return true;
    fprintf(stderr, "window_bench: %s\n", error.c_str());
    return false;
}

// Shows the window at the size every figure is taken at, once its worker is ready.
void showReady(MainWindow& w) {
    w.resize(900, 700);
    w.show();
    serveUntil([&] { return w.runner()->workerReady(); });
}

int batch(const char* image, const char* workDir) {
    DriveMapOptions options;
    options.sources = {image};
    options.currentDirectory = workDir;
    if (!mapDrives(options)) return 2;
    const std::string out = std::string(workDir) + "/OUT";
    if (system(("mkdir -p '" + out + "'").c_str()) != 0) return 2;
    const char* args[] = {"file-vandrel", "-n"};
    PCMNDATA p = fnCreateCommonData(2, args);
    YesPrompter prompter;
    BatchDialogs dialogs;
    int status = 0;
    {
        MainWindow w(p, &prompter, nullptr);
        w.setDialogs(&dialogs);
        showReady(w);
        PauseMeter pauses;

        auto t0 = std::chrono::steady_clock::now();
        pauses.start();
        w.command(CMD_START);
        serveUntil([&] { return !w.runner()->busy(); });
        serveFor(50);
        const double scan = msSince(t0), scanPause = pauses.stop();

        w.command(CMD_SELECT_ALL);
        serveFor(50);
        const ULONG cSelected = p->ulNumFilesSelected;

        // The end of the batch: from the worker's done notice, the last notice the runner takes,
        // until the rows are deselected (the window's last step).
        NoticeClock notices;
        w.runner()->installEventFilter(&notices);
        std::chrono::steady_clock::time_point& tDone = notices.last;
        t0 = std::chrono::steady_clock::now();
        pauses.start();
        w.command(CMD_RECOVER);
        serveUntil([&] { return !w.runner()->busy() && w.model()->selectedCount() == 0; });
        const double end = msSince(tDone), all = msSince(t0);
        serveFor(50);
        const double batchPause = pauses.stop();
        ULONG cOk = 0;
        for (int i = 0; i < w.model()->shownCount(); ++i) cOk += w.model()->shownRecord(i)->fOutcome == OUTCOME_OK;
        printf("rows %d: scan %.0f ms (longest pause %.0f ms); batch of %u files %.0f ms, %u OK; end of the batch %.1f ms; "
               "longest pause during the batch %.1f ms; status \"%s\"\n",
               w.model()->shownCount(), scan, scanPause, cSelected, all, cOk, end, batchPause,
               w.statusText().toUtf8().constData());
        if (cOk != cSelected) status = 1;
    }
    fnReleaseCommonData(p);
    return status;
}


// Sorts by every column, scrolls through the list page by page (as Page Down moves, every page
// painted), selects every row and none.
void exercise(MainWindow& w) {
    const struct {
        int id;
        const char* name;
    } sorts[] = {{CMD_SORT_NAME, "name"},           {CMD_SORT_DIR, "directory"},      {CMD_SORT_SIZE, "size"},
                 {CMD_SORT_CONDITION, "condition"}, {CMD_SORT_LONG_NAME, "long name"}, {CMD_SORT_NAME, "name again"}};
    printf("  sorts, each with its first paint:");
    for (const auto& s : sorts) {
        auto t0 = std::chrono::steady_clock::now();
        w.command(s.id);
        w.view()->viewport()->repaint();
        printf(" %s %.0f ms%s", s.name, msSince(t0), &s == &sorts[5] ? "\n" : ",");
    }
    QScrollBar* bar = w.view()->verticalScrollBar();
    double longest = 0, total = 0;
    int pages = 0;
    for (int v = 0; v <= bar->maximum() && pages < 2000; v += std::max(1, bar->maximum() / 2000), ++pages) {
        auto t0 = std::chrono::steady_clock::now();
        bar->setValue(v);
        w.view()->viewport()->repaint();
        const double ms = msSince(t0);
        longest = std::max(longest, ms);
        total += ms;
    }
    auto t0 = std::chrono::steady_clock::now();
    w.command(CMD_SELECT_ALL);
    serveFor(0);
    const double selectAll = msSince(t0);
    t0 = std::chrono::steady_clock::now();
    w.command(CMD_SELECT_NONE);
    serveFor(0);
    printf("  scroll: %d pages, longest %.1f ms, mean %.2f ms; select all %.0f ms, none %.0f ms\n", pages, longest,
           pages ? total / pages : 0, selectAll, msSince(t0));
}

int rows(ULONG count) {
    const char* args[] = {"file-vandrel", "-n"};
    PCMNDATA p = fnCreateCommonData(2, args);
    YesPrompter prompter;
    {
        MainWindow w(p, &prompter, nullptr);
        showReady(w);
        serveFor(50);
        const long kibWindow = residentKib();
        addMadeUpRecords(p, count, MadeUpRows{.fConditions = true});
        const long kibRecords = residentKib();
        auto t0 = std::chrono::steady_clock::now();
        fnFillCnr(p);
        serveFor(0);
        w.view()->viewport()->repaint();
        printf("rows %u: fill and first paint %.0f ms\n", count, msSince(t0));
        exercise(w);
        const long kibList = residentKib() - kibRecords;
        printf("  memory: window %ld KiB, the records %ld KiB, the list after it all %ld KiB (%.0f bytes a row)\n",
               kibWindow, kibRecords - kibWindow, kibList, (double)kibList * 1024 / count);
    }
    fnReleaseCommonData(p);
    return 0;
}

// Scans a volume in the window, then as rows.
int scan(const char* image) {
    DriveMapOptions options;
    options.sources = {image};
    if (!mapDrives(options)) return 2;
    const char* args[] = {"file-vandrel", "-n"};
    PCMNDATA p = fnCreateCommonData(2, args);
    YesPrompter prompter;
    {
        MainWindow w(p, &prompter, nullptr);
        showReady(w);
        PauseMeter pauses;
        auto t0 = std::chrono::steady_clock::now();
        pauses.start();
        w.command(CMD_START);
        serveUntil([&] { return !w.runner()->busy(); });
        w.view()->viewport()->repaint();
        const double ms = msSince(t0), pause = pauses.stop();
        printf("rows %d: scan and first paint %.0f ms, longest pause %.0f ms; resident %ld KiB\n", w.model()->shownCount(), ms,
               pause, residentKib());
        exercise(w);
        printf("  memory: resident %ld KiB, peak %ld KiB\n", residentKib(), peakKib());
    }
    fnReleaseCommonData(p);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc == 4 && strcmp(argv[1], "batch") == 0) return batch(argv[2], argv[3]);
    if (argc == 3 && strcmp(argv[1], "rows") == 0) return rows((ULONG)strtoul(argv[2], nullptr, 10));
    if (argc == 3 && strcmp(argv[1], "scan") == 0) return scan(argv[2]);
    fprintf(stderr, "usage: window_bench batch IMAGE WORKDIR | rows COUNT | scan IMAGE\n");
    return 2;
}
