// Pictures of every dialog of the desktop program, each as it opens with sample contents, and of
// the main window after a batch recovery whose rows did not all come back, written as PNGs to
// the folder given. Run under a display (scripts/screenshots.sh uses Xvfb).
//   dialog_screenshots IMAGE OUTPUT_DIR
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QHelpEvent>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>
#include <QTreeView>
#include <cstdio>
#include <cstring>
#include <functional>

#include "core/records.h"
#include "core/drive_list.h"
#include "dialogs/about_dialog.h"
#include "dialogs/dialogs.h"
#include "dialogs/prompted_dialog.h"
#include "dialogs/filename_field.h"
#include "dialogs/include_dialog.h"
#include "dialogs/search_dialog.h"
#include "dialogs/target_dir_dialog.h"
#include "dialogs/target_file_dialog.h"
#include "dialogs/view_dialog.h"
#include "host/drive_map.h"
#include "fat/fat_engine.h"
#include "list/file_list_model.h"
#include "list/format.h"
#include "runner/request_runner.h"
#include "ui/dialog_service.h"
#include "ui/main_window.h"
#include "ui/prompter.h"
#include "ui/translation.h"

namespace {

bool shoot(QDialog* d, const QString& path) {
    d->show();
    if (!QTest::qWaitForWindowExposed(d)) fprintf(stderr, "%s not shown\n", qPrintable(path));
    QTest::qWait(300);
    const bool ok = d->grab().save(path, "PNG");
    if (!ok) fprintf(stderr, "cannot write %s\n", qPrintable(path));
    d->hide();
    return ok;
}

// The walk of the demo volume's erased letter, one cluster written, the next one shown as text.
bool shootPromptedWalk(PCMNDATA p, Prompter* prompter, const QString& path) {
    for (PDRIVERECORD d = p->pDriveRecordAnchor; d && !p->pDriveRecord; d = d->pNext)
        if (d->fType & DRIVE_FAT) p->pDriveRecord = d;
    if (!p->pDriveRecord) return false;
    p->fWorkAction = WORK_SCAN;
    fnQueryFATDrive(p);
    PFILERECORD letter = nullptr;
    for (PFILERECORD f = p->pFileRecordAnchor; f; f = f->pNext)
        if (strcmp(f->szFileName + 1, "ETTER.DOC") == 0) letter = f;
    if (!letter) {
        fprintf(stderr, "no erased letter on the demo volume\n");
        return false;
    }
    QTemporaryDir targets;
    p->pFileRecord = letter;
    p->fWorkAction = WORK_RECOVER;
    p->iViewMode = VIEW_ASCII;
    snprintf(p->pRecoverData->szRecoverFile, sizeof p->pRecoverData->szRecoverFile, "%s",
             targets.filePath("LETTER.DOC").toLocal8Bit().constData());
    VandrelDialogs dialogs(prompter, nullptr);
    PromptedDialog d(p, &dialogs, prompter, nullptr);
    if (d.start() != RC_OK) return false;
    QCoreApplication::processEvents();
    d.button(IDP_RECOVER)->click();
    QCoreApplication::processEvents();
    return shoot(&d, path);  // the dialog's end discards the target
}

// The target directory a batch is sent to, C:\OUT, and the Some Files masks (*.TXT), without
// asking: the other dialogs are not needed for the pictures.
class BatchTarget : public DialogService {
public:
    TargetFileResult targetFile(QWidget*, PCMNDATA) override { return TargetFileResult::Cancelled; }
    bool targetDirectory(QWidget*, PCMNDATA p) override {
        strcpy(p->pRecoverData->szRecoverFile, "C:\\OUT");
        p->pRecoverData->fUseOriginalDir = 1;
        p->pRecoverData->fCreateDir = 1;
        return true;
    }
    bool includeSpecs(QWidget*, PCMNDATA p) override {
        strcpy(p->IncludeSpecs.szFileName, "*.TXT");
        strcpy(p->IncludeSpecs.szDirName, "*");
        return true;
    }
    bool search(QWidget*, PCMNDATA) override { return false; }
    PromptedResult prompted(QWidget*, PCMNDATA, VRESULT*) override { return PromptedResult::Cancelled; }
    void view(QWidget*, PCMNDATA) override {}
    void about(QWidget*, PCMNDATA) override {}
};

bool waitFor(const std::function<bool()>& pred) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > 20000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Until the window's worker is ready and idle.
bool waitIdle(MainWindow& w) {
    return waitFor([&] { return w.runner()->workerReady() && !w.runner()->busy(); });
}

// Shows the window at the screen's corner with the dialogs given and scans its drive; false where
// the window did not come up or the scan did not end.
bool showAndScan(MainWindow& w, DialogService* dialogs) {
    w.setDialogs(dialogs);
    w.move(0, 0);
    w.show();
    if (!QTest::qWaitForWindowExposed(&w) || !waitIdle(w)) return false;
    w.command(CMD_START);
    return waitIdle(w);
}

// The window with its frame, as on the screen (a tooltip over it too).
bool grabFrame(MainWindow& w, const QString& path) {
    const QRect frame = w.frameGeometry();
    return w.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).save(path, "PNG");
}

// The demo volume's files recovered into C:\OUT, where the user's own README.TXT is already
// and a file named DOCS stands where the original directory \DOCS would go: three rows fail.
// The status line sums the batch up; the tooltip tells the duplicate's reason.
bool shootFailedBatch(const QString& folder, const QString& path) {
    QDir(folder).mkdir("OUT");
    auto put = [&](const char* name) {
        QFile f(folder + "/OUT/" + name);
        return f.open(QIODevice::WriteOnly) && f.write("the user's own\n") > 0;
    };
    if (!put("xEADME.TXT") || !put("DOCS")) return false;
    const char* args[] = {"file-vandrel", "-r", "-n"};
    PCMNDATA p = fnCreateCommonData(3, args);
    QtPrompter prompter;
    BatchTarget dialogs;
    bool ok = false;
    {
        MainWindow w(p, &prompter, nullptr);
        w.resize(860, 480);  // room for the tooltip beside the Status column
        ok = showAndScan(w, &dialogs);
        w.command(CMD_SELECT_ALL);
        w.command(CMD_RECOVER);
        ok = ok && waitIdle(w);
        QTest::qWait(100);  // the posted Select None
        FileListModel* m = w.model();
        int duplicate = -1, status = -1;
        for (int r = 0; r < m->shownCount(); ++r)
            if (m->shownRecord(r)->fOutcome == OUTCOME_DUPLICATE) duplicate = r;
        for (int c = 0; c < m->columnCount(); ++c)
            if (m->column(c)->field == FIELD_STATUSICON) status = c;
        ok = ok && duplicate >= 0 && status >= 0;
        if (ok) {
            const QPoint at = w.view()->visualRect(m->index(duplicate, status)).center();
            QHelpEvent e(QEvent::ToolTip, at, w.view()->viewport()->mapToGlobal(at));
            QApplication::sendEvent(w.view()->viewport(), &e);
            QTest::qWait(500);
            ok = grabFrame(w, path);
        }
        if (!ok) fprintf(stderr, "no picture of the failed batch\n");
    }
    fnReleaseCommonData(p);
    return ok;
}

// The main window after a scan of the demo volume with Some Files in force (*.TXT): the label
// says how many of the files found are shown.
bool shootFilteredScan(const QString& path) {
    const char* args[] = {"file-vandrel", "-r", "-n"};
    PCMNDATA p = fnCreateCommonData(3, args);
    QtPrompter prompter;
    BatchTarget dialogs;
    bool ok = false;
    {
        MainWindow w(p, &prompter, nullptr);
        ok = showAndScan(w, &dialogs);
        w.command(CMD_SOME_FILES);
        QTest::qWait(300);
        ok = ok && grabFrame(w, path);
        if (!ok) fprintf(stderr, "no picture of the filtered scan\n");
    }
    fnReleaseCommonData(p);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    fnInstallTranslations(&app);  // the dialogs in the locale's language, as file-vandrel shows them
    if (argc != 3) {
        fprintf(stderr, "usage: dialog_screenshots IMAGE OUTPUT_DIR\n");
        return 2;
    }
    // C: is a folder of its own: the batch's picture writes into it.
    QTemporaryDir current;
    DriveMapOptions options;
    options.sources = {argv[1]};
    options.currentDirectory = current.path().toStdString();
    std::string error;
    if (!HostBuildDriveMap(options, &error)) {
        fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const char* args[] = {"file-vandrel", "-r"};
    PCMNDATA p = fnCreateCommonData(2, args);
    fnBuildDriveList(p);
    for (PDRIVERECORD d = p->pDriveRecordAnchor; d; d = d->pNext)
        if (d->szDriveMode[0] == 'D') p->pDriveRecord = d;
    FILERECORD file{};
    strcpy(file.szFileName, "?EADME.TXT");
    file.szDirName = "\\DOCS";
    p->pFileRecord = &file;
    p->fWorkAction = WORK_RECOVER;
    strcpy(p->pRecoverData->szRecoverFile, "C:\\RECOVERED\\OLD.TXT");
    const char sample[] =
        "File Vandrel demo\r\nThis text was erased from the demo volume and read back for viewing.\r\n"
        "Bytes that are no characters, such as \x01\x02, show as dots.\r\n";
    memcpy(p->pRecoverData->pViewBuffer, sample, sizeof sample - 1);
    p->pRecoverData->ulBytesRecovered = sizeof sample - 1;
    fnFormatViewData(p->pRecoverData->pViewBuffer, p->pRecoverData->pViewDataHexFormat, sizeof sample - 1,
                     &p->pRecoverData->ulBytesFormattedData);
    strcpy(p->IncludeSpecs.szFileName, "*.TXT");
    strcpy(p->IncludeSpecs.szDirName, "*");
    strcpy(p->pPromptData->szSearchPattern, "Dear Sir");
    p->pPromptData->cbSearchPattern = 8;

    const QString out = QString::fromLocal8Bit(argv[2]) + "/";
    QtPrompter prompter;
    bool ok = true;
    {
        TargetFileDialog d(p, &prompter, nullptr);
        ok &= shoot(&d, out + "dialog-target-file.png");
    }
    {
        TargetDirDialog d(p, &prompter, nullptr);
        d.originalDirs()->setChecked(true);
        ok &= shoot(&d, out + "dialog-target-directory.png");
    }
    {
        IncludeDialog d(p, nullptr);
        ok &= shoot(&d, out + "dialog-include.png");
    }
    {
        SearchDialog d(p, &prompter, nullptr);
        ok &= shoot(&d, out + "dialog-search.png");
    }
    {
        p->iViewMode = VIEW_ASCII;
        ViewDialog d(p, nullptr);
        ok &= shoot(&d, out + "dialog-view-ascii.png");
    }
    {
        p->iViewMode = VIEW_BINARY;
        ViewDialog d(p, nullptr);
        ok &= shoot(&d, out + "dialog-view-binary.png");
    }
    {
        AboutDialog d(p);
        ok &= shoot(&d, out + "dialog-about.png");
    }
    ok &= shootPromptedWalk(p, &prompter, out + "dialog-prompted.png");
    p->pFileRecord = nullptr;
    fnReleaseCommonData(p);
    ok &= shootFailedBatch(current.path(), out + "main-batch-failed.png");
    ok &= shootFilteredScan(out + "main-filtered.png");
    return ok ? 0 : 1;
}
