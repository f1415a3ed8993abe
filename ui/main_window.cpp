/*
 * Runs the main window: menus, keys, the list's header and the bird become commands, commands
 * become requests to a worker, and the worker's notices become status texts, row outcomes and
 * alarms. command() dispatches by id, request() hands an action to the runner, and its end arrives
 * in onDone, which reports it and makes the window idle again. The common record p_ is shared with
 * the worker and the dialogs and holds the drive, the current file and the selection count. The
 * rows' flags are the real selection, and fTracking_ says whether changes in the view may alter
 * them. shutDown ends the worker before the list is destroyed.
 */
#include "ui/main_window.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QEventLoop>
#include <QFileDialog>
#include <QSaveFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTreeView>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "core/drive_list.h"
#include "core/grouped_number.h"
#include "core/host_disk.h"
#include "core/messages.h"
#include "core/records.h"
#include "core/result_text.h"
#include "core/shown_text.h"
#include "core/version.h"
#include "host/drive_map.h"
#include "list/cnr.h"
#include "list/file_list_model.h"
#include "list/shown_text.h"
#include "list/format.h"
#include "runner/request_runner.h"
#include "ui/dialog_service.h"
#include "ui/flight_panel.h"
#include "ui/help.h"
#include "ui/pending_report.h"
#include "ui/prompter.h"
#include "ui/status_texts.h"
#include "ui/translation.h"

namespace {

const int32 kSavedPositionsSince = 120;  // releases before 1.20 had fewer controls

bool isHPFS(PDRIVERECORD d) { return d && (d->fType & DRIVE_HPFS); }
bool hasThoroughScan(PDRIVERECORD d) { return d && (d->fType & (DRIVE_FAT | DRIVE_EXFAT)); }
// Unlike the two tests above, this one needs a drive that is not null; fillDriveList calls it on
// entries of the drive chain.
bool isSupported(PDRIVERECORD d) { return d->fType & (DRIVE_FAT | DRIVE_EXFAT | DRIVE_HPFS); }

QString shownName(PDRIVERECORD d) { return QString::fromLatin1(d->szDriveMode); }

// A size as the drive list shows it: whole KiB, MiB or GiB.
QString roundSize(uint64_t cb) {
    // GiB starts only at 10 GiB, so 3 GiB shows as 3072 MiB and keeps some precision. The shifts
    // cut off fractions: 1.9 MiB shows as 1 MiB.
    if (cb >= (10ull << 30)) return QStringLiteral("%1 GiB").arg(cb >> 30);
    if (cb >= (1ull << 20)) return QStringLiteral("%1 MiB").arg(cb >> 20);
    return QStringLiteral("%1 KiB").arg(cb >> 10);
}

// What a drive letter is: its image's name, a container's format, a partition's number, file
// system and size ("D: disk.img partition 2, FAT32, 300 MiB"); the letter alone where the map
// does not know it.
QString driveText(PDRIVERECORD d) {
    // The text must begin with the drive letter, because lookUpDrive finds the selected drive
    // again by the first character of the combo box's text.
    const DriveMapEntry* e = HostDriveMapEntry(d->szDriveMode[0]);
    if (!e) return shownName(d);
    // Only the part after the last slash is shown; a path with no slash, or one that ends in a
    // slash, is shown whole.
    const size_t slash = e->path.find_last_of('/');
    QString text = shownName(d) + QLatin1Char(' ') +
                   QString::fromStdString(slash == std::string::npos || slash + 1 == e->path.size() ? e->path : e->path.substr(slash + 1));
    if (!e->container.empty()) text += QStringLiteral(" (%1)").arg(fnShownCoreText(e->container));
    if (e->partition) text += QCoreApplication::translate("MainWindow", " partition %1").arg(e->partition);
    // A plain image without partition or container shows its name only; the file system and size
    // are added for partitions, block devices and containers.
    if (e->partition || e->blockDevice || !e->container.empty())
        text += QStringLiteral(", %1, %2").arg(QString::fromStdString(e->fileSystem), roundSize(e->length));
    return text;
}

// The sort order of a column of the list, or 0 where it has none (the status icons).
int32 sortOfField(CNRFIELD field) {
    switch (field) {
    case FIELD_FILENAME: return SORT_BY_NAME;
    case FIELD_DIRNAME: return SORT_BY_DIR;
    case FIELD_FILESIZE: return SORT_BY_SIZE;
    case FIELD_LONGNAME: return SORT_BY_LONG_NAME;
    case FIELD_CONDITION: return SORT_BY_CONDITION;
    case FIELD_STATUSICON: break;
    }
    return 0;
}

int sortCommand(int32 iSort) {
    // An order not listed falls to By Name, so an unknown value read from the profile still checks
    // a menu item.
    switch (iSort) {
    case SORT_BY_SIZE: return CMD_SORT_SIZE;
    case SORT_BY_DIR: return CMD_SORT_DIR;
    case SORT_BY_CONDITION: return CMD_SORT_CONDITION;
    case SORT_BY_LONG_NAME: return CMD_SORT_LONG_NAME;
    default: return CMD_SORT_NAME;
    }
}

// A host code of a target write, as a row's reason.
ROW_REASON writeReason(ULONG rc) {
    // Codes without a reason of their own become the general write failure.
    switch (rc) {
    case HERR_DISK_FULL: return REASON_DISK_FULL;
    case HERR_WRITE_PROTECT: return REASON_READ_ONLY;
    case HERR_ACCESS_DENIED: return REASON_ACCESS_DENIED;
    default: return REASON_WRITE_FAILED;
    }
}

}  // namespace

MainWindow::MainWindow(PCMNDATA pCMNData, Prompter* prompter, HelpService* help, QWidget* parent)
    : QMainWindow(parent), p_(pCMNData), prompter_(prompter), help_(help) {
    setWindowTitle(tr("File Vandrel - Recover Erased Files (Release %1)").arg(QStringLiteral(VANDREL_RELEASE)));
    setObjectName(QStringLiteral("100"));

    // The list and the runner first: the worker's first notices need both handles.
    model_ = new FileListModel(this);
    p_->hwndCnr = model_->handle();
    runner_ = new RequestRunner(p_, this);
    // The worker's readiness goes through onDone like the end of a request, so the bar, the
    // command states and the bird are brought to idle in one place.
    connect(runner_, &RequestRunner::ready, this, [this] { onDone(0, RC_OK); });
    connect(runner_, &RequestRunner::started, this, [this] { onStarted(); });
    connect(runner_, &RequestRunner::progress, this, &MainWindow::onProgress);
    connect(runner_, &RequestRunner::statusText, this, [this](const QString& text) { setStatus(fnShownCoreText(text)); });
    connect(runner_, &RequestRunner::done, this, &MainWindow::onDone);
    // One notice feeds two records: statuses_ keeps what a row's status came to, and report_
    // collects the target and its hash for the recovery report.
    connect(model_, &FileListModel::outcomeSet, this,
            [this](PCNRRECORD pRow, const std::string& target, const std::string& sha256) {
        statuses_.outcomeSet(pRow, target, p_->fWorkAction == WORK_RECOVER_MULT);
        report_.outcomeSet(pRow, target, sha256);
    });
    // Started only after the connections above, so that the worker's first notices find their
    // slots.
    runner_->startWorker();

    setWindowIcon(QIcon(QStringLiteral(":/art/icon_program.png")));

    buildControls();
    buildMenus();
    readSettings();
    // Connected apart from the runner's other signals because flight_ exists only once
    // buildControls has run.
    connect(runner_, &RequestRunner::sliderArm, flight_, &FlightPanel::setArm);

    // The container is set up before setSortChecks below, which goes through the model's columns
    // to place the sort indicator.
    fnInitContainer(p_);
    view_->setModel(model_);
    view_->setItemDelegate(new StatusIconDelegate(model_, &statuses_, this));
    connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &MainWindow::onViewSelectionChanged);
    // A reset or a sort disturbs the view's selection. With tracking off, those changes are not
    // written into the rows' flags; syncViewSelection then rebuilds the view from the flags and
    // turns tracking on again.
    connect(model_, &QAbstractItemModel::modelAboutToBeReset, this, [this] { fTracking_ = false; });
    connect(model_, &QAbstractItemModel::layoutAboutToBeChanged, this, [this] { fTracking_ = false; });
    connect(model_, &QAbstractItemModel::modelReset, this, &MainWindow::syncViewSelection);
    connect(model_, &QAbstractItemModel::modelReset, this, &MainWindow::fitColumns);
    connect(model_, &QAbstractItemModel::layoutChanged, this, &MainWindow::syncViewSelection);

    setSortChecks(p_->iLastSort);
    fastScan_->setChecked(p_->fFastScan != 0);
    thoroughScan_->setChecked(p_->fThoroughScan != 0);
    fillDriveList();
    setCommandStates(ON_IDLE);  // the worker's first done notice sets them again
    restorePosition();
    // Runs after restorePosition, so a saved geometry that no longer suits the screen is corrected
    // too.
    fitToScreen();

    if (!help_) setStatus(tr("Error: help not available."));
    // Queued so that it runs from the event loop: main() calls setDialogs only after this
    // constructor returns, and showAbout does nothing without dialogs.
    if (!p_->fNoAboutDlg) QMetaObject::invokeMethod(this, [this] { showAbout(false); }, Qt::QueuedConnection);
    // Requests wait for the worker's first done notice: the runner refuses them until then.
}

// Covers a window that is destroyed without having been closed; after a normal close, shutDown
// returns at once.
MainWindow::~MainWindow() { shutDown(); }

// ---------------------------------------------------------------- building

void MainWindow::buildControls() {
    auto* central = new QWidget(this);
    auto* top = new QHBoxLayout;
    auto* left = new QVBoxLayout;

    auto* drivesLabel = new QLabel(tr("Supported Drives"), central);
    drivesLabel->setObjectName(QStringLiteral("110"));
    drives_ = new QComboBox(central);
    drives_->setObjectName(QStringLiteral("101"));
    drives_->setEditable(false);
    drives_->setMinimumContentsLength(3);
    drives_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // A long image name must not push the bird off a small screen: the list opens wider, and the
    // tooltip holds the whole path.
    drives_->setMaximumWidth(drives_->fontMetrics().averageCharWidth() * 44);
    drives_->view()->setTextElideMode(Qt::ElideMiddle);
    connect(drives_, &QComboBox::currentIndexChanged, this, [this] { onDriveSelected(); });
    auto* driveRow = new QHBoxLayout;
    driveRow->addWidget(drivesLabel);
    driveRow->addWidget(drives_);
    driveRow->addStretch();
    fastScan_ = new QCheckBox(tr("Use FastScan for HPFS"), central);
    fastScan_->setObjectName(QStringLiteral("130"));
    left->addLayout(driveRow);
    thoroughScan_ = new QCheckBox(tr("Thorough scan"), central);
    thoroughScan_->setObjectName(QStringLiteral("131"));
    left->addWidget(fastScan_);
    left->addWidget(thoroughScan_);
    left->addStretch();

    flight_ = new FlightPanel(central);
    // The width is kept in the common record, from which onProgress reads it back as the arm's
    // full position.
    connect(flight_, &FlightPanel::barWidthChanged, this, [this](ULONG cxSlider) { p_->cxSlider = cxSlider; });
    // Queued, so the scan starts or stops after the bird's mouse event has been dealt with, not
    // inside its event filter.
    connect(flight_, &FlightPanel::birdDoubleClicked, this, &MainWindow::toggleScan, Qt::QueuedConnection);

    top->addLayout(left, 0);
    top->addWidget(flight_, 1);

    filesLabel_ = new QLabel(tr("Recoverable Files"), central);
    filesLabel_->setObjectName(QStringLiteral("111"));
    view_ = new QTreeView(central);
    view_->setObjectName(QStringLiteral("108"));
    view_->setRootIsDecorated(false);
    view_->setUniformRowHeights(true);
    view_->setAllColumnsShowFocus(true);
    view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // With the custom policy the view emits a signal with the clicked position in place of a
    // context menu event, so the row under the mouse can be found.
    view_->setContextMenuPolicy(Qt::CustomContextMenu);
    view_->setFrameShape(QFrame::Box);  // the frame around the list
    view_->header()->setSectionsMovable(false);
    view_->header()->setStretchLastSection(false);
    // A click on a column's header sorts by it, as the Sort menu does; the header shows the order.
    view_->header()->setSectionsClickable(true);
    view_->header()->setSortIndicatorShown(true);
    connect(view_->header(), &QHeaderView::sectionClicked, this, &MainWindow::onHeaderClicked);
    view_->installEventFilter(this);
    view_->viewport()->installEventFilter(this);  // its size, not the view's, is what the columns share
    connect(view_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { openPopupFor(view_->indexAt(pos), view_->viewport()->mapToGlobal(pos)); });
    connect(view_, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex& index) { openPopupFor(index, QCursor::pos()); });

    auto* outer = new QVBoxLayout(central);
    outer->addLayout(top);
    outer->addWidget(filesLabel_);
    outer->addWidget(view_, 1);
    setCentralWidget(central);
    resize(720, 480);
}

// The first window fits the screen it opens on, whatever the scale of its pixels.
void MainWindow::fitToScreen() {
    const QScreen* s = screen();
    if (!s) return;
    // Room for the window manager's frame and title, which the window does not know yet.
    const QSize room = s->availableGeometry().size() - QSize(16, 48);
    // The window is cut to the room, then grown to its minimum size as far as the room allows. On
    // a usable area of 640 by 480 the room is 624 by 432, and 720 by 480 becomes 624 by 432; on
    // 1920 by 1080 nothing changes.
    const QSize fitted = size().boundedTo(room).expandedTo(minimumSizeHint().boundedTo(room));
    if (fitted != size()) resize(fitted);
    const QRect avail = s->availableGeometry();
    // A frame that reaches outside the usable area moves to its top left corner, which brings back
    // a window whose saved position was on a screen no longer there.
    if (!avail.contains(frameGeometry())) move(avail.topLeft());
}

void MainWindow::buildMenus() {
    // Menu-bar items carry the accelerators, so a disabled item's accelerator does nothing.
    auto add = [this](QMenu* menu, QMap<int, QAction*>& into, int id, const QString& text, const QKeySequence& key = {}) {
        QAction* a = menu->addAction(text);
        a->setObjectName(QString::number(id));
        a->setData(id);
        if (!key.isEmpty()) a->setShortcut(key);
        connect(a, &QAction::triggered, this, [this, id] { command(id); });
        // The maps from id to action are how setTargetEnabled and setSortChecks reach the items
        // later; an id used in both the menu bar and the pop-up has one action in each map.
        into[id] = a;
        return a;
    };
    // In the pop-up a shortcut is only text after a tab. Giving the same key to two actions of one
    // window would make it ambiguous in Qt, and neither would be triggered.
    auto subMenus = [&](QMenu* parent, QMap<int, QAction*>& into, bool fPopup) {
        QMenu* sort = parent->addMenu(tr("Sort"));
        // The submenu's own action is stored under its id, so a command rule can turn off the
        // whole submenu.
        into[MENU_SORT] = sort->menuAction();
        for (auto [id, text] : {std::pair{CMD_SORT_NAME, QT_TR_NOOP("By Name")}, {CMD_SORT_DIR, QT_TR_NOOP("By Directory")},
                                 {CMD_SORT_SIZE, QT_TR_NOOP("By Size")}, {CMD_SORT_LONG_NAME, QT_TR_NOOP("By Long Name")},
                                 {CMD_SORT_CONDITION, QT_TR_NOOP("By Condition")}})
            add(sort, into, id, tr(text))->setCheckable(true);
        QMenu* include = parent->addMenu(tr("Include"));
        into[MENU_INCLUDE] = include->menuAction();
        add(include, into, CMD_ALL_FILES, tr("All Files"));
        add(include, into, CMD_SOME_FILES, tr("Some Files..."));
        QMenu* select = parent->addMenu(tr("Select"));
        add(select, into, CMD_SELECT_NONE, fPopup ? tr("None") + QStringLiteral("\tCtrl+\\") : tr("None"),
            fPopup ? QKeySequence() : QKeySequence(Qt::CTRL | Qt::Key_Backslash));
        add(select, into, CMD_SELECT_ALL, fPopup ? tr("All") + QStringLiteral("\tCtrl+/") : tr("All"),
            fPopup ? QKeySequence() : QKeySequence(Qt::CTRL | Qt::Key_Slash));
    };
    auto helpItems = [&](QMenu* menu, QMap<int, QAction*>& into) {
        add(menu, into, CMD_HELP_INDEX, tr("Help &index"));
        add(menu, into, CMD_HELP_GENERAL, tr("&General help"));
        add(menu, into, CMD_HELP_USING, tr("&Using help"));
        menu->addSeparator();
        add(menu, into, CMD_ABOUT, tr("About..."));
    };

    QMenuBar* bar = menuBar();
    QMenu* scan = bar->addMenu(tr("&Scan"));
    bar_[MENU_SCAN] = scan->menuAction();
    add(scan, bar_, CMD_START, tr("Start"), Qt::Key_F5);
    add(scan, bar_, CMD_STOP, tr("Stop"), Qt::Key_F6);
    add(scan, bar_, CMD_SEARCH, tr("Search..."), Qt::Key_F4);
    scan->addSeparator();
    add(scan, bar_, CMD_EXIT, tr("Exit"), Qt::Key_F3);
    QMenu* recover = bar->addMenu(tr("&Recover"));
    bar_[MENU_RECOVER] = recover->menuAction();
    add(recover, bar_, CMD_RECOVER, tr("Recover..."));
    add(recover, bar_, CMD_VIEW, tr("View..."));
    add(recover, bar_, CMD_CLEAR, tr("Clear"), QKeySequence(Qt::CTRL | Qt::Key_C));
    QMenu* viewMenu = bar->addMenu(tr("&View"));
    bar_[MENU_VIEW] = viewMenu->menuAction();
    subMenus(viewMenu, bar_, false);
    QMenu* helpMenu = bar->addMenu(tr("&Help"));
    helpItems(helpMenu, bar_);

    // The pop-ups get maps of their own: popup_ follows the menu bar's states, while file_ is
    // switched as a group and adjusted by openPopupFor.
    winPopup_ = new QMenu(this);
    winPopup_->setObjectName(QStringLiteral("163"));
    add(winPopup_, popup_, CMD_START, tr("Start Scan") + QStringLiteral("\tF5"));
    add(winPopup_, popup_, CMD_STOP, tr("Stop Scan") + QStringLiteral("\tF6"));
    add(winPopup_, popup_, CMD_SEARCH, tr("Search...") + QStringLiteral("\tF4"));
    winPopup_->addSeparator();
    subMenus(winPopup_, popup_, true);
    QMenu* popupHelp = winPopup_->addMenu(tr("Help"));
    helpItems(popupHelp, popup_);
    winPopup_->addSeparator();
    add(winPopup_, popup_, CMD_ABOUT, tr("About..."));
    winPopup_->addSeparator();
    add(winPopup_, popup_, CMD_EXIT, tr("Exit") + QStringLiteral("\tF3"));

    filePopup_ = new QMenu(this);
    filePopup_->setObjectName(QStringLiteral("164"));
    add(filePopup_, file_, CMD_RECOVER, tr("Recover..."));
    add(filePopup_, file_, CMD_VIEW, tr("View..."));
    add(filePopup_, file_, CMD_CLEAR, tr("Clear"));

    // Shift+F10 opens the pop-up of the focused place, as the Menu key does: the current row's in
    // the list, else the window's.
    auto* popupKey = new QAction(this);
    popupKey->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F10));
    popupKey->setShortcutContext(Qt::WindowShortcut);
    connect(popupKey, &QAction::triggered, this, [this] {
        QWidget* focus = QApplication::focusWidget();
        // Without a current row the pop-up opens at the middle of the list, and the invalid index
        // makes openPopupFor choose the window's pop-up.
        if (focus == view_ || focus == view_->viewport()) {
            const QModelIndex current = view_->currentIndex();
            const QRect at = current.isValid() ? view_->visualRect(current) : view_->viewport()->rect();
            openPopupFor(current, view_->viewport()->mapToGlobal(at.center()));
        } else {
            openPopupFor({}, focus ? focus->mapToGlobal(focus->rect().center()) : mapToGlobal(rect().center()));
        }
    });
    addAction(popupKey);

    // F1: the panel of the focused control, else the window's.
    auto* f1 = new QAction(this);
    f1->setShortcut(Qt::Key_F1);
    f1->setShortcutContext(Qt::WindowShortcut);
    connect(f1, &QAction::triggered, this, [this] {
        QWidget* focus = QApplication::focusWidget();
        // The controls' object names are their numeric ids: focus on the drive list, named 101,
        // gives panel 101. A name that is no number converts to 0, which has no panel, so the
        // window's panel 100 is shown.
        int panel = focus ? fnHelpPanelOfItem(focus->objectName().toInt()) : 0;
        showHelp(panel ? panel : 100);
    });
    addAction(f1);
}

void MainWindow::readSettings() {
    // The second argument is the value used when the profile holds none, so a first start sorts by
    // name with both scan options off. The controls are set from these fields later in the
    // constructor.
    p_->iViewMode = HostProfileReadInt("ViewMode", VIEW_BINARY);
    p_->iLastSort = HostProfileReadInt("LastSort", SORT_BY_NAME);
    p_->fFastScan = HostProfileReadInt("FastScan", 0);
    p_->fThoroughScan = HostProfileReadInt("ThoroughScan", 0);
}

void MainWindow::fillDriveList() {
    fnBuildDriveList(p_);
    PDRIVERECORD current = nullptr, firstNotFloppy = nullptr;
    int iCurrent = -1, iFirstNotFloppy = -1, i = 0;
    // Adding the first item selects it, which would run onDriveSelected in the middle of filling;
    // the command states are set once, at the end.
    drives_->blockSignals(true);
    for (PDRIVERECORD d = p_->pDriveRecordAnchor; d; d = d->pNext) {
        // Drives that are skipped do not raise i, so i stays equal to the item's index in the
        // combo box.
        if (!isSupported(d)) continue;
        drives_->addItem(driveText(d));
        if (const DriveMapEntry* e = HostDriveMapEntry(d->szDriveMode[0]))
            drives_->setItemData(i, fnShownDriveDescription(*e), Qt::ToolTipRole);
        if (!current && (d->fType & DRIVE_CURRENT)) current = d, iCurrent = i;
        if (!firstNotFloppy && d->szDriveMode[0] != 'A' && d->szDriveMode[0] != 'B') firstNotFloppy = d, iFirstNotFloppy = i;
        ++i;
    }
    drives_->blockSignals(false);
    drives_->view()->setMinimumWidth(drives_->view()->sizeHintForColumn(0) + 2 * drives_->view()->frameWidth());
    fSupportedDrive_ = i > 0;
    if (fSupportedDrive_) {
        // The current drive is preferred, then the first one that is not A or B, then the first
        // item. With A, C and D supported and none marked current, C at index 1 is chosen.
        const int iSelected = iCurrent >= 0 ? iCurrent : iFirstNotFloppy >= 0 ? iFirstNotFloppy : 0;
        drives_->blockSignals(true);
        drives_->setCurrentIndex(iSelected);
        drives_->blockSignals(false);
    } else {
        setStatus(tr("Error: No supported drives found."));
    }
    setCommandStates(ON_DRIVE_CHOSEN);
}

void MainWindow::restorePosition() {
    if (p_->fNoSavedPos) return;
    // This must read the version of the last run. showAbout stores the new number, but it runs
    // from the event loop and so after this.
    if (HostProfileReadInt("Version", 0) < kSavedPositionsSince) return;
    char text[4096];
    if (HostProfileReadString("SaveAppMain", "", text, sizeof text) == 0) return;
    // The geometry is stored as Base64 text because the profile holds strings; closeEvent writes
    // it the same way.
    fPositionRestored_ = restoreGeometry(QByteArray::fromBase64(QByteArray(text)));
}

// ---------------------------------------------------------------- states

void MainWindow::setCommandStates(COMMAND_OCCASION on) {
    for (int i = 0; i < g_cCommandRows; ++i) {
        // Read for each row: the list's row changes the selection that the rows after it follow.
        const COMMAND_FACTS facts{fSupportedDrive_, selectedDrive(), p_->pDriveRecord, p_->ulNumFilesSelected};
        bool fEnabled = false;
        // The table gives each target a rule for each occasion. When fnCommandRule reports that
        // none applies, the target keeps its present state.
        if (fnCommandRule(g_aCommandRows[i].on[on], facts, &fEnabled)) setTargetEnabled(g_aCommandRows[i].target, fEnabled);
    }
}

void MainWindow::setTargetEnabled(int target, bool fEnabled) {
    switch (target) {
    case CONTROL_DRIVES: drives_->setEnabled(fEnabled); break;
    case CONTROL_FAST_SCAN: fastScan_->setEnabled(fEnabled); break;
    case CONTROL_THOROUGH_SCAN: thoroughScan_->setEnabled(fEnabled); break;
    case CONTROL_LIST: setListSelectable(fEnabled); break;
    case CONTROL_FILE_POPUP:
        // The actions of the list's pop-up are switched together; openPopupFor then sets Clear and
        // View for the row it opens on.
        for (QAction* a : file_) a->setEnabled(fEnabled);
        break;
    default:
        // value() gives null for an id the map does not hold and adds no entry, so a target may be
        // in the menu bar, the pop-up or both.
        if (QAction* a = bar_.value(target)) a->setEnabled(fEnabled);
        if (QAction* a = popup_.value(target)) a->setEnabled(fEnabled);
    }
}

void MainWindow::setSortChecks(int32 iSort) {
    const int checked = sortCommand(iSort);
    for (int id : {CMD_SORT_NAME, CMD_SORT_DIR, CMD_SORT_SIZE, CMD_SORT_LONG_NAME, CMD_SORT_CONDITION}) {
        // Both menus show the same check, so each change of order must come through here.
        bar_[id]->setChecked(id == checked);
        popup_[id]->setChecked(id == checked);
    }
    showSortIndicator();
}

// The header marks the column of the order the Sort menu has checked.
void MainWindow::showSortIndicator() {
    // Section -1 shows no indicator, for an order that no column has. Both sides are compared as
    // commands, so an unknown stored order marks the name column, just as the menu does.
    int section = -1;
    for (int c = 0; c < model_->columnCount(); ++c)
        if (const int32 iSort = sortOfField(model_->column(c)->field); iSort && sortCommand(iSort) == sortCommand(p_->iLastSort))
            section = c;
    QHeaderView* header = view_->header();
    header->blockSignals(true);
    header->setSortIndicator(section, Qt::AscendingOrder);
    header->blockSignals(false);
}

// A column's header sorts by the column when its Sort menu item may; the indicator stays with the
// order in force otherwise.
void MainWindow::onHeaderClicked(int section) {
    const CNRCOLUMN* c = model_->column(section);
    const int32 iSort = c ? sortOfField(c->field) : 0;
    // QHeaderView has already moved its indicator when the click arrives. A sort sets it again
    // through setSortChecks; a column that may not sort needs it put back here.
    if (iSort && bar_[sortCommand(iSort)]->isEnabled()) command(sortCommand(iSort));
    else showSortIndicator();
}

// The label above the list: the drive scanned and how many files it has; with Some Files in
// force, that a filter is and how many of them it shows.
void MainWindow::showFileCount() {
    const QString drive = p_->pDriveRecord ? shownName(p_->pDriveRecord) : QString();
    // cAll counts the records in the list, cShown those that the filter lets through; the two
    // differ only while some are filtered out.
    const ULONG cAll = model_->recordCount(), cShown = (ULONG)model_->shownCount();
    QString text = tr("Recoverable files on %1 %2 found")
                       .arg(drive, fnShownNumber(cAll));
    if (model_->filtered())
        text += tr("; Some Files in force: %1 of %2 shown")
                    .arg(fnShownNumber(cShown), fnShownNumber(cAll));
    filesLabel_->setText(text);
}

// ---------------------------------------------------------------- commands

void MainWindow::command(int id) {
    switch (id) {
    case CMD_START: startScan(); break;
    case CMD_STOP: stopWork(); break;
    case CMD_EXIT:
    case CMD_CLOSE: close(); break;
    case CMD_CLEAR: clearFiles(); break;
    case CMD_SORT_NAME: sortList(SORT_BY_NAME); break;
    case CMD_SORT_DIR: sortList(SORT_BY_DIR); break;
    case CMD_SORT_SIZE: sortList(SORT_BY_SIZE); break;
    case CMD_SORT_CONDITION: sortList(SORT_BY_CONDITION); break;
    case CMD_SORT_LONG_NAME: sortList(SORT_BY_LONG_NAME); break;
    case CMD_ALL_FILES: showAllFiles(); break;
    case CMD_SELECT_ALL: selectAll(); break;
    case CMD_SELECT_NONE: selectNone(); break;
    case CMD_HELP_GENERAL: showHelp(HELP_PANEL_GENERAL); break;
    case CMD_HELP_USING: showHelp(HELP_PANEL_USING); break;
    case CMD_HELP_INDEX: showHelp(HELP_PANEL_INDEX); break;
    case CMD_RECOVER: recoverFiles(); break;
    case CMD_VIEW: viewFile(); break;
    case CMD_SEARCH: searchText(); break;
    case CMD_SOME_FILES: someFiles(); break;
    // Queued, so the modal dialog opens after the menu has finished with the click.
    case CMD_ABOUT: QMetaObject::invokeMethod(this, [this] { showAbout(true); }, Qt::QueuedConnection); break;
    default: break;
    }
}

PDRIVERECORD MainWindow::lookUpDrive() const {
    const QString text = drives_->currentText();
    if (text.isEmpty()) return nullptr;
    const char letter = text[0].toLatin1();
    // Drives are compared by letter alone, which works because each item's text starts with it. An
    // empty combo box gives null, and the callers then do nothing.
    for (PDRIVERECORD d = p_->pDriveRecordAnchor; d; d = d->pNext)
        if (d->szDriveMode[0] == letter) return d;
    return nullptr;
}

void MainWindow::emptyList() {
    // The rows and the statuses kept for them go first, since rows point to file records that
    // fnFreeFileList releases. The pointers are then cleared, so that no later command uses a
    // record from the old list.
    model_->removeAll();
    statuses_.clear();
    fnFreeFileList(p_);
    p_->pFileRecord = nullptr;
    currentRow_ = nullptr;
    p_->ulNumFilesSelected = 0;
}

// Puts the window into the state of a running request and hands the action to the runner. True
// means that the end will come through onDone. False means nothing was started: the bar and the
// list are put back here, and the caller must undo its own preparation, such as a drive lock or a
// begun report.
bool MainWindow::request(int32 action, const QString& text, unsigned ulPercentDone) {
    setStatus(text);
    flight_->showBar();
    // A request that continues earlier work starts the bar where that work ended, not at 0.
    if (ulPercentDone) onProgress(ulPercentDone);
    // The selection is the request's from here on: a batch asks the list for its rows once it runs.
    setListSelectable(false);
    if (runner_->start(action)) return true;
    setListSelectable(true);
    flight_->hideBar();
    return false;
}

void MainWindow::startScan() {
    // F5, the menus and the bird all lead here, so the state of the menu item decides once for all
    // of them whether a scan may start.
    if (runner_->busy() || !bar_[CMD_START]->isEnabled()) return;
    PDRIVERECORD d = lookUpDrive();
    if (!d) return;
    p_->pDriveRecord = d;
    p_->ulNumFilesSelected = 0;
    // For other file systems the stored FastScan choice stays as it was, while the thorough flag
    // is set again for each scan and is 0 unless the drive is FAT or exFAT.
    if (isHPFS(d)) p_->fFastScan = fastScan_->isChecked() ? 1 : 0;
    p_->fThoroughScan = hasThoroughScan(d) && thoroughScan_->isChecked() ? 1 : 0;
    emptyList();
    // The cast makes the product 64 bits wide: 512 bytes times 8,388,608 sectors is 4,294,967,296,
    // which would be 0 in 32 bits.
    const uint64_t cbTotal = (uint64_t)d->usBytesPerSector * d->ulSectors;
    const QString text = tr("Scanning drive %1 (%2 Meg)").arg(shownName(d), fnDriveSizeText(cbTotal));
    filesLabel_->setText(tr("Recoverable files:"));
    request(WORK_SCAN, text);
}

void MainWindow::stopWork() { runner_->stop(); }

// ---------------------------------------------------------------- commands with a dialog

void MainWindow::recoverFiles() {
    if (!dialogs_ || runner_->busy()) return;
    // A current file means a single recovery, even when other rows are selected, because the
    // pop-up may name a row outside the selection. Only without one do several selected rows make
    // a batch.
    if (p_->pFileRecord) {
        const TargetFileResult target = dialogs_->targetFile(this, p_);
        if (target == TargetFileResult::Recovery) {
            // The report begins before the request, since row outcomes arrive while the worker
            // runs; if the request does not start, it is dropped.
            report_.begin(p_, model_, false);
            if (!request(WORK_RECOVER, tr("Recovering file "))) report_.drop();
        } else if (target == TargetFileResult::PromptedRecovery) {
            recoverPrompted();
        }
    } else if (p_->ulNumFilesSelected > 1) {
        if (!dialogs_->targetDirectory(this, p_)) return;
        report_.begin(p_, model_, true);
        if (!request(WORK_RECOVER_MULT, tr("Recovering files"))) report_.drop();
    }
}

// Lets the prompted dialog recover the current file cluster by cluster and then treats its end
// like a worker's. A finished walk and one that could not start are passed to onDone directly, Go
// hands the remaining clusters to the worker, and a cancel clears the row's status. The report is
// dropped first, so none is offered for this kind of recovery.
void MainWindow::recoverPrompted() {
    report_.drop();
    PRECOVER_DATA r = p_->pRecoverData;
    // No request has run yet to set the action, so it is set by hand for the code that reads it
    // while the dialog is open.
    p_->fWorkAction = WORK_RECOVER;
    setStatus(tr("Recovering file "));
    VRESULT iStart;
    const PromptedResult end = dialogs_->prompted(this, p_, &iStart);
    // A continued search inside the dialog changed the action; the outcome is a recovery's.
    p_->fWorkAction = WORK_RECOVER;
    if (end == PromptedResult::Finished) {
        // Reported as a single recovery whose clusters the user chose; a target that could not
        // be kept says why.
        onDone(WORK_RECOVER_REST, fnHostResult(RESULTKIND::TARGET, r->ulTargetError));
    } else if (end == PromptedResult::Go) {
        // The bar starts at the share already written: 30 of 120 bytes would start it at a
        // quarter.
        request(WORK_RECOVER_REST, tr("Recovering file "), fnPercent(r->ulBytesRecovered, r->ulBytesToRecover));
    } else if (iStart != RC_OK) {
        onDone(p_->fWorkAction, iStart);  // reported as a failed recovery, not as a cancel
    } else {
        if (currentRow_) fnCnrSetStatus(p_, currentRow_, OUTCOME_NONE);
        setStatus(QString());
    }
}

void MainWindow::showPrompted() {
    if (!dialogs_) return;
    VRESULT iStart;
    dialogs_->prompted(this, p_, &iStart);  // after a search the dialog offers no Go
    if (iStart != RC_OK) {
        // The dialog opened from a search hit, so no row stands for the file and a failed start is
        // told in the status line only.
        char text[100];
        fnGetResultMessage(text, iStart);
        setStatus(fnShownCoreText(text));
    }
}

void MainWindow::viewFile() {
    if (runner_->busy() || !p_->pFileRecord) return;
    // The length of the recovery is set to the view buffer's size, whatever the file's own size.
    p_->pRecoverData->ulBytesToRecover = VIEW_BUFFER_SIZE;
    request(WORK_VIEW, tr("Recovering data for viewing"));
}

void MainWindow::searchText() {
    if (!dialogs_ || runner_->busy() || !bar_[CMD_SEARCH]->isEnabled()) return;
    // The dialog comes before the list is emptied, so cancelling it leaves the present list and
    // selection as they were.
    if (!dialogs_->search(this, p_)) return;
    PDRIVERECORD d = lookUpDrive();
    if (!d) return;
    p_->ulNumFilesSelected = 0;
    emptyList();
    p_->pDriveRecord = d;
    p_->pFileRecord = nullptr;
    // A search has no target file and no current file; both are cleared so that nothing from an
    // earlier recovery is carried into it.
    p_->pRecoverData->hOutputFile = 0;
    p_->pPromptData->fNewSearch = TRUE;
    filesLabel_->setText(tr("Recoverable files:"));
    request(WORK_SEARCH, tr("Searching for text"));
}

void MainWindow::someFiles() {
    if (!dialogs_ || runner_->busy()) return;
    if (!dialogs_->includeSpecs(this, p_)) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    setStatus(tr("Filtering records"));
    enterBusy(true);
    // The filter hides rows but keeps their records, so All Files can show them again without a
    // new scan.
    model_->filter(fnIncludeFiles, p_);
    if (p_->ulNumFiles) showFileCount();
    setStatus(QString());
    enterIdle(true);
    QApplication::restoreOverrideCursor();
    view_->setFocus();
}

void MainWindow::showAbout(bool fFromMenu) {
    if (!dialogs_) return;
    // At the start of the program the dialog appears only when the profile's version is older than
    // this release; from the menu it appears regardless.
    if (!fFromMenu && HostProfileReadInt("Version", 0) >= VANDREL_RELEASE_NUMBER) return;
    // Stored before the dialog runs, so the next start of the same release does not open it again.
    HostProfileWriteString("Version", VANDREL_RELEASE_NUMBER_TEXT);
    dialogs_->about(this, p_);
}

void MainWindow::showView() {
    if (dialogs_) dialogs_->view(this, p_);
}

// ---------------------------------------------------------------- the recovery report

// Asked once the window is idle again; a report that cannot go where the user said is asked for again.
void MainWindow::saveReport(const std::string& xml, const QString& proposal, char cDrive) {
    for (;;) {
        // A chooser set from outside takes the place of the file dialog; either way an empty path
        // means the user gave up, which is the way out without a saved report.
        const QString path = reportFileChooser ? reportFileChooser(proposal)
                                               : QFileDialog::getSaveFileName(this, tr("File Vandrel - Save Recovery Report"),
                                                                              proposal, tr("DFXML reports (*.xml)"));
        if (path.isEmpty()) return;
        const char szDrive[3] = {cDrive, ':', 0};
        QString error;
        // QSaveFile writes to a temporary file and replaces the target only in commit(), so a
        // failed write leaves an existing report intact.
        QSaveFile file(path);
        // The scanned volume is never written, not even by a report.
        if (HostTargetOnDrive(path.toUtf8().constData(), szDrive))
            error = tr("Error: the report cannot be saved on the drive being recovered from.");
        else if (!file.open(QIODevice::WriteOnly) || file.write(xml.data(), (qint64)xml.size()) != (qint64)xml.size() ||
                 !file.commit())
            error = tr("Error: the report could not be saved: %1").arg(file.errorString());
        if (error.isEmpty()) return;
        prompter_->messageBox(this, error, Prompter::ErrorOk);
    }
}

void MainWindow::clearFiles() {
    if (runner_->busy()) return;
    // Clearing needs a current file or at least two selected rows, the same split between one file
    // and a batch that recoverFiles makes.
    if (!p_->pFileRecord && p_->ulNumFilesSelected <= 1) return;
    if (!p_->pDriveRecord) return;
    const QString question =
        tr("Clearing the selected files will prevent you from recovering them in the future.  Do you want to clear them?");
    // No is the default: Ctrl+C and then Enter must not wipe the selection.
    if (prompter_->messageBox(this, question, Prompter::QuestionNoYes) != Prompter::Yes) return;
    PRECOVER_DATA r = p_->pRecoverData;
    HFILE hDrive = 0;
    // Abort ends the command before anything has changed. Ok passes the locked handle on with
    // fOpenDrive 0; another answer goes on without a lock, with handle 0 and fOpenDrive 1.
    const Prompter::Answer lock = fnLockDriveOrAsk(prompter_, this, p_->pDriveRecord->szDriveMode, &hDrive);
    if (lock == Prompter::Abort) return;
    r->hDrive = lock == Prompter::Ok ? hDrive : 0;
    r->fOpenDrive = lock == Prompter::Ok ? 0 : 1;
    const bool fOne = p_->pFileRecord != nullptr;
    if (!request(fOne ? WORK_CLEAR : WORK_CLEAR_MULT, fOne ? tr("Clearing file ") : tr("Clearing files"))) {
        // The lock is normally released by reportDone when the clear ends. A request that did not
        // start has no such end, so the lock taken above is released here.
        if (!r->fOpenDrive && r->hDrive) fnUnLockDrive(r->hDrive);
        r->hDrive = 0;
    }
}

void MainWindow::sortList(int32 iSort) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    setStatus(tr("Sorting records"));
    enterBusy(true);
    // The sort moves the rows but not their flags, and the model's layout signal then makes
    // syncViewSelection select them at their new places.
    model_->sortBy(fnSortFunction(iSort));
    // Must come before setSortChecks, because the header's indicator is placed from p_->iLastSort.
    p_->iLastSort = iSort;
    setSortChecks(iSort);
    setStatus(QString());
    enterIdle(true);
    HostProfileWriteString("LastSort", QByteArray::number(iSort).constData());
    QApplication::restoreOverrideCursor();
    view_->setFocus();
}

void MainWindow::showAllFiles() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    model_->showAll();
    if (p_->ulNumFiles) showFileCount();
    view_->setFocus();
    QApplication::restoreOverrideCursor();
}

void MainWindow::selectAll() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // While a request runs the list is in NoSelection mode, and its rows belong to that request.
    if (view_->selectionMode() != QAbstractItemView::NoSelection) view_->selectAll();
    QApplication::restoreOverrideCursor();
}

void MainWindow::selectNone() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    view_->selectionModel()->clearSelection();
    QApplication::restoreOverrideCursor();
}

void MainWindow::onDriveSelected() {
    // The choice does not alter the running request: startScan and searchText look the drive up
    // when they begin, and onDone brings the command states up to date.
    if (runner_->busy()) return;
    setCommandStates(ON_DRIVE_CHOSEN);
}

// While Start is off, the double-click asks the runner to stop, whatever kind of request is
// running.
void MainWindow::toggleScan() { command(popup_[CMD_START]->isEnabled() ? CMD_START : CMD_STOP); }

void MainWindow::showHelp(int panel) {
    if (help_) help_->showPanel(panel);
}

// ---------------------------------------------------------------- the worker's notices

void MainWindow::setStatus(const QString& text) { flight_->setStatus(text); }

QString MainWindow::statusText() const { return flight_->statusText(); }

void MainWindow::onStarted() {
    // The bird takes off on the worker's started notice and not in request(), so a request that
    // the runner refuses never moves it.
    flight_->startFlight();
    enterBusy(false);
}

// The arm's full position is the bar's width as the worker knows it.
void MainWindow::onProgress(unsigned percent) { flight_->setProgress(percent, p_->cxSlider, p_->fWorkAction == WORK_SCAN); }

// Ends a request in a fixed order: outcomes are written to the rows, the report is made from them,
// the window becomes idle, and only then may the current file follow the selection again. The
// report must be made before the queued deselection of a batch runs.
void MainWindow::onDone(int action, VRESULT result) {
    flight_->hideBar();
    reportDone(action, result);
    if (report_.wanted() && (action == WORK_RECOVER || action == WORK_RECOVER_MULT)) {
        // Made now, while the rows are those of the recovery.
        PendingReport::Made made = report_.end(p_, action, result);
        QMetaObject::invokeMethod(
            this, [this, made = std::move(made)] { saveReport(made.xml, made.proposal, made.cDrive); }, Qt::QueuedConnection);
    }
    enterIdle(false);
    // The pop-up's command kept its own row as the current file. Now that the request is over, the
    // selection decides again.
    if (fFollowAfterDone_) {
        fFollowAfterDone_ = false;
        followSelection();
    }
    flight_->endFlight();
}

void MainWindow::reportDone(int action, VRESULT result) {
    // While the window shuts down, the last request still ends through here, but without an alarm.
    auto alarm = [this](Prompter::Alarm a) {
        if (!fClosing_) prompter_->alarm(a);
    };
    auto errorText = [](VRESULT r) {
        char text[100];
        fnGetResultMessage(text, r);
        return fnShownCoreText(text);
    };
    // The current row is null when the request had none, as after a search hit; the outcome is
    // then shown in the status line only.
    auto row = [this] { return currentRow_; };
    auto setRowStatus = [&](ROW_OUTCOME outcome, const std::string& target = {}, ROW_REASON fReason = REASON_NONE) {
        if (row()) fnCnrSetStatus(p_, row(), outcome, target, fReason);
    };
    // A failure that no reason names keeps the status line's text for the row.
    auto noteFailure = [&](const QString& text) {
        if (row()) statuses_.setFailure(row(), text);
    };
    // Releases the drive lock that clearFiles took. With fOpenDrive set no lock was passed on, and
    // only the handle is reset.
    auto unlock = [this] {
        PRECOVER_DATA r = p_->pRecoverData;
        if (!r->fOpenDrive && r->hDrive) fnUnLockDrive(r->hDrive);
        r->hDrive = 0;
    };
    // Queued, since the batch reports and the recovery report walk the selected rows; deselecting
    // at once would empty them.
    auto postSelectNone = [this] { QMetaObject::invokeMethod(this, [this] { command(CMD_SELECT_NONE); }, Qt::QueuedConnection); };
    const QString drive = p_->pDriveRecord ? shownName(p_->pDriveRecord) : QString();
    const bool fStopped = p_->fTerminate.load() & TERM_STOP;
    PRECOVER_DATA r = p_->pRecoverData;
    // A read of the drive that failed leaves what was read before it: the rows a scan found, the
    // bytes a recovery or view took. They are shown, and the text says why there is no more.
    const bool fReadFailed = fnIsReadFailure(result);
    // Bytes read before the failure make the result partial; with none, it counts as a plain
    // error.
    const bool fPartialRead = fReadFailed && r->ulBytesRecovered > 0;
    const QString why = fReadFailed ? QStringLiteral(". ") + errorText(result) : QString();

    switch (action) {
    case WORK_SCAN:
        // A read failure is not an error here, since the files found up to then stay usable. Other
        // failures forget the drive, so clearFiles finds none to work on.
        if (result != RC_OK && !fReadFailed) {
            setStatus(errorText(result));
            alarm(Prompter::Error);
            p_->pDriveRecord = nullptr;
        } else if (p_->ulNumFiles == 0) {
            setStatus((fStopped ? tr("Scan stopped before completion") : tr("No recoverable files on %1").arg(drive)) + why);
            alarm(Prompter::Warning);
        } else {
            setStatus((p_->fNoMemory ? tr("Scan of %1 stopped: not enough memory for more files")
                       : fStopped    ? tr("Scan of %1 stopped")
                                     : tr("Scan of %1 complete"))
                          .arg(drive) +
                      why);
            alarm(Prompter::Note);
            showFileCount();
            // The stop has now been reported, so its flag goes.
            if (fStopped) p_->fTerminate.store(0);
            view_->setFocus();
        }
        break;
    case WORK_RECOVER:
    case WORK_RECOVER_REST: {
        // The engines note the first failed write of the target; none is noted where the
        // source or the target could not be opened. Read once, it goes.
        const bool fEngineRan = result != RC_OPEN_DRIVE && result != RC_OPEN_OUTPUT && result != RC_TOO_LARGE;
        const ULONG ulWriteError = fEngineRan ? r->ulWriteError : 0;
        r->ulWriteError = 0;
        const RESULT_TEXT end = fnResultText({action, result, fStopped, ulWriteError, r->ulBytesRecovered, r->ulBytesToRecover,
                                              p_->pFileRecord, {}, false},
                                             FORM_STATUS_LINE);
        const QString text = fnShownCoreText(end.text);
        const std::string target = r->szRecoverFile;
        setStatus(text);
        // The end chosen by fnResultText sets the row's outcome and the alarm: an error for a
        // failure, a warning for a short or doubtful file, a note for a whole one. The target's
        // name is kept with the row in each case but a stop.
        switch (end.end) {
        case END_TARGET_FAILED:
            setRowStatus(OUTCOME_ERROR, target, writeReason(ulWriteError));
            alarm(Prompter::Error);
            break;
        case END_FAILED:
            setRowStatus(OUTCOME_ERROR, target);
            noteFailure(text);
            alarm(Prompter::Error);
            break;
        case END_WHOLE:
        case END_DOUBTFUL:
            setRowStatus(OUTCOME_OK, target);
            if (row()) statuses_.setDoubtful(row(), end.end == END_DOUBTFUL);
            alarm(end.end == END_DOUBTFUL ? Prompter::Warning : Prompter::Note);
            break;
        case END_SHORT:
            // A short file has two possible causes: the drive could not be read further, or the
            // source held fewer bytes than the file should have.
            setRowStatus(OUTCOME_PARTIAL, target, fReadFailed ? REASON_READ_FAILED : REASON_SOURCE_SHORT);
            alarm(Prompter::Warning);
            break;
        default: alarm(Prompter::Note);  // stopped: nothing was kept, nor replaced
        }
        break;
    }
    case WORK_RECOVER_MULT:
        // In a batch each row carries its own reason, so the single noted write error is dropped
        // and cannot appear in a later recovery's text.
        r->ulWriteError = 0;
        reportRecoveryBatch(result, fStopped);
        postSelectNone();
        break;
    case WORK_CLEAR: {
        const RESULT_TEXT end = fnResultText({action, result, fStopped, 0, 0, 0, nullptr, {}, false}, FORM_STATUS_LINE);
        // A track write the volume's geometry cannot address: the code alone does not say why.
        const std::string why =
            result.kind == RESULTKIND::CLEAR ? fnClearGeometryReason(p_->pDriveRecord, (ULONG)result.code) : std::string();
        QString shown = fnShownCoreText(end.text);
        if (!why.empty()) {
            // The reason is joined to the sentence: a text ending in "failed." becomes "failed:"
            // followed by the reason.
            if (shown.endsWith(QLatin1Char('.'))) shown.back() = QLatin1Char(':');
            shown += QLatin1Char(' ') + fnShownCoreText(why);
        }
        setStatus(shown);
        if (end.end == END_FAILED) {
            setRowStatus(OUTCOME_ERROR);
            noteFailure(shown);
            alarm(Prompter::Error);
        } else if (end.end == END_STOPPED) {
            // A stopped clear sets no outcome; the row is only drawn again.
            if (row()) model_->redraw(row());
            alarm(Prompter::Note);
        } else {
            setRowStatus(OUTCOME_CLEAR);
            alarm(Prompter::Note);
        }
        // The drive stays locked until the outcome is known, and each way out of a clear passes
        // here or through the batch's unlock below.
        unlock();
        break;
    }
    case WORK_CLEAR_MULT:
        reportClearBatch(fStopped);
        postSelectNone();
        unlock();
        break;
    case WORK_VIEW:
    case WORK_SEARCH:
        if ((result == RC_OK || fPartialRead) && action == WORK_VIEW) {
            setStatus(fPartialRead ? errorText(result) : QString());
            // The bytes are formatted before the dialog is queued, because it shows the buffers as
            // it finds them. After a read failure only the ulBytesRecovered bytes that were read
            // are formatted.
            fnFormatViewData(r->pViewBuffer, r->pViewDataHexFormat, r->ulBytesRecovered, &r->ulBytesFormattedData);
            QMetaObject::invokeMethod(this, [this] { showView(); }, Qt::QueuedConnection);
        } else if (result == RC_OK) {
            // The prompted-recovery dialog takes the hit and what the search holds for it.
            setStatus(QString());
            // What the search holds for its hit must be taken by someone: the dialog does it, and
            // without dialogs the runner is told to release it.
            if (dialogs_) QMetaObject::invokeMethod(this, [this] { showPrompted(); }, Qt::QueuedConnection);
            else runner_->releaseSearch();
        }
        else if (action == WORK_SEARCH && fStopped) setStatus(tr("Search stopped before completion"));
        else {
            setStatus(errorText(result));
            alarm(Prompter::Error);
        }
        break;
    default: break;
    }
}

// ---------------------------------------------------------------- selection

void MainWindow::setListSelectable(bool fSelectable) {
    view_->setSelectionMode(fSelectable ? QAbstractItemView::ExtendedSelection : QAbstractItemView::NoSelection);
    // Tracking is off while the list is locked, so the rows' flags stay as the request found them.
    // Unlocking goes through syncViewSelection, which shows those flags again.
    fTracking_ = fSelectable;
    if (fSelectable) syncViewSelection();
}

void MainWindow::onViewSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
    if (!fTracking_) return;
    // By ranges of rows, not by index: a range may hold every row of the list.
    auto mark = [this](const QItemSelection& ranges, bool fSelected) {
        for (const QItemSelectionRange& range : ranges) {
            if (range.left() != 0) continue;  // a row counts by its first column
            for (int row = range.top(); row <= range.bottom() && row < model_->shownCount(); ++row)
                model_->setSelected(model_->shownRecord(row), fSelected);
        }
    };
    // Deselected rows come first, so a row in both sets ends up selected.
    mark(deselected, false);
    mark(selected, true);
    followSelection();
    // The one row selected tells what its status came to.
    if (p_->ulNumFilesSelected == 1) {
        // followSelection has just set currentRow_ to the one selected row. A row without a text
        // leaves the status line as it is.
        const QString text = rowStatusText(currentRow_);
        if (!text.isEmpty()) setStatus(text);
    }
}

// The rows' flags are the selection; the view shows them again after a reset or a sort.
void MainWindow::syncViewSelection() {
    if (view_->selectionMode() == QAbstractItemView::NoSelection) {
        // A locked list cannot show a selection, but the count and the current file still have to
        // match the rows, for example after the list was emptied.
        followSelection();
        return;
    }
    // Without this, clearSelection below would come back through onViewSelectionChanged and clear
    // the very flags the selection is built from.
    fTracking_ = false;
    // One range for each run of selected rows, chosen into an empty selection: the selection
    // model compares ranges pairwise, which would cost the square of the rows given one each.
    QItemSelection selection;
    const int cColumns = model_->columnCount();
    const ULONG cSelected = model_->selectedCount();
    // With rows 0, 1, 2 and 5 selected this makes two ranges, 0 to 2 and 5 to 5. When nothing is
    // selected the walk is skipped.
    for (int row = 0; cSelected > 0 && row < model_->shownCount();) {
        if (!(model_->shownRecord(row)->MiniRec.flRecordAttr & CRA_SELECTED)) {
            ++row;
            continue;
        }
        const int top = row;
        while (row < model_->shownCount() && (model_->shownRecord(row)->MiniRec.flRecordAttr & CRA_SELECTED)) ++row;
        // A range spans all columns, so whole rows are marked and its left edge is column 0, which
        // onViewSelectionChanged looks for.
        selection.append(QItemSelectionRange(model_->index(top, 0), model_->index(row - 1, cColumns - 1)));
    }
    QItemSelectionModel* sm = view_->selectionModel();
    sm->clearSelection();
    if (!selection.isEmpty()) sm->select(selection, QItemSelectionModel::Select);
    fTracking_ = true;
    followSelection();
}

// One selected file is the current one; with several the multi-file commands apply.
void MainWindow::followSelection() {
    // While a pop-up's command is pending, the current file is the pop-up's row, and a change of
    // selection must not replace it.
    if (fFollowAfterDone_) return;
    p_->ulNumFilesSelected = model_->selectedCount();
    PCNRRECORD pOnly = p_->ulNumFilesSelected == 1 ? model_->firstSelected() : nullptr;
    currentRow_ = pOnly;
    p_->pFileRecord = pOnly ? pOnly->pFileRecord : nullptr;
    // During a request the states set for it stay in force; onDone sets the idle ones.
    if (!runner_->busy()) setCommandStates(ON_SELECTION);
}

void MainWindow::openPopupFor(const QModelIndex& index, const QPoint& globalPos) {
    auto run = [this](QMenu* menu, const QPoint& at) { return popupRunner ? popupRunner(menu, at) : menu->exec(at); };
    // Empty space in the list, or a row that is no longer shown, gets the window's pop-up.
    if (!index.isValid() || index.row() >= model_->shownCount()) {
        run(winPopup_, globalPos);
        return;
    }
    // While a request runs its commands are off, and the current file stays the request's.
    if (runner_->busy()) {
        run(filePopup_, globalPos);
        return;
    }
    // The pop-up's record is the target of the pop-up's own command only.
    PCNRRECORD pRecord = model_->shownRecord(index.row());
    const bool fSelected = pRecord->MiniRec.flRecordAttr & CRA_SELECTED;
    // With rows 1, 2 and 3 selected, a pop-up on row 2 acts on all three, so there is no current
    // file; a pop-up on row 7 acts on row 7 alone, though the others stay selected.
    if (fSelected && model_->selectedCount() > 1) {
        p_->pFileRecord = nullptr;
        currentRow_ = nullptr;
    } else {
        p_->pFileRecord = pRecord->pFileRecord;
        currentRow_ = pRecord;
    }
    file_[CMD_CLEAR]->setEnabled(true);
    // Viewing works on one file, so it is off for a group, while Clear serves both.
    file_[CMD_VIEW]->setEnabled(p_->pFileRecord != nullptr);
    fFollowAfterDone_ = true;  // until the pop-up's command is over
    run(filePopup_, globalPos);
    // The chosen command has already run when the menu returns. If it started a request, the flag
    // must stay set so that the row remains current until the request ends.
    if (runner_->busy()) return;  // its request ends with onDone, which restores the rule
    fFollowAfterDone_ = false;
    followSelection();
}

void MainWindow::waitIdle() {
    if (!runner_->busy()) return;
    QEventLoop loop;
    connect(runner_, &RequestRunner::done, &loop, &QEventLoop::quit);
    connect(runner_, &RequestRunner::ready, &loop, &QEventLoop::quit);
    // Checked again after connecting, so the loop is not entered to wait for a notice that has
    // already come. Either signal ends the wait, because a worker still starting up reports ready
    // and not done.
    if (runner_->busy()) loop.exec();
}

// ---------------------------------------------------------------- events

bool MainWindow::eventFilter(QObject* watched, QEvent* e) {
    if (watched == view_ && e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        if ((k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) && view_->currentIndex().isValid()) {
            // Enter on a row opens the same pop-up as a double-click, placed at the row itself
            // because the mouse may be elsewhere. The key is consumed, so the view does not act on
            // it too.
            openPopupFor(view_->currentIndex(), view_->viewport()->mapToGlobal(view_->visualRect(view_->currentIndex()).center()));
            return true;
        }
    }
    if (watched == view_->viewport() && e->type() == QEvent::Resize) fitColumns();
    return QMainWindow::eventFilter(watched, e);
}

// The width a column's cells need for the longest text they can show: sizes up to the largest
// a file can have, every condition with its mark; 0 for the columns of names.
int MainWindow::contentWidth(CNRFIELD field) const {
    const QFontMetrics fm = view_->fontMetrics();
    const int margin = 2 * view_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view_) + 8;
    switch (field) {
    // 4,294,967,295 is the largest 32-bit size, so no size in the list needs more room.
    case FIELD_FILESIZE: return fm.horizontalAdvance(fnShownNumber(0xFFFFFFFFu)) + margin;
    case FIELD_CONDITION: {
        int cx = 0;
        // Each condition is measured in each marked form and the widest is kept, so the column
        // need not change as rows arrive.
        for (BYTE fCondition = CONDITION_UNKNOWN; fCondition <= CONDITION_CLEARED; ++fCondition) {
            char szCondition[30];
            fnGetConditionText(szCondition, fCondition, 100);
            // start? marks FAT32 rows, checksum? and no entry exFAT rows of the thorough scan.
            for (const char* pszForm : {kFormStartUncertain, kFormChecksumFails, kFormNoFileEntry})
                cx = std::max(cx, fm.horizontalAdvance(fnShownCoreText(fnFillForm(pszForm, {szCondition}))));
        }
        return cx + margin;
    }
    case FIELD_STATUSICON: return 16 + margin;
    default: return 0;
    }
}

// Sizes, statuses and conditions get the width their longest text needs, every header at least
// its title's; the names share the rest, the directory the most. A model reset gives the header
// its default widths back, so this follows every reset too.
void MainWindow::fitColumns() {
    QHeaderView* header = view_->header();
    const int cColumns = model_->columnCount();
    int cxFixed = 0;
    std::vector<int> widths((size_t)cColumns);
    for (int c = 0; c < cColumns; ++c) {
        const int cxTitle = header->sectionSizeHint(c);
        const int cxContent = contentWidth(model_->column(c)->field);
        widths[(size_t)c] = std::max(cxTitle, cxContent);
        // Only columns with a content width count as fixed; the name columns return 0 and are
        // sized in the second pass.
        if (cxContent) cxFixed += widths[(size_t)c];
    }
    // Shares of the width left for the names: file name, directory, long name.
    auto share = [](CNRFIELD field) { return field == FIELD_DIRNAME ? 38 : field == FIELD_LONGNAME ? 35 : 27; };
    const int cxLeft = std::max(0, view_->viewport()->width() - cxFixed);
    for (int c = 0; c < cColumns; ++c) {
        const CNRFIELD field = model_->column(c)->field;
        // With a viewport of 700 and 300 fixed, 400 is left: 152 for the directory, 140 for the
        // long name and 108 for the file name. A title wider than its share wins, and the list may
        // then be wider than the viewport.
        if (!contentWidth(field)) widths[(size_t)c] = std::max(widths[(size_t)c], cxLeft * share(field) / 100);
        view_->setColumnWidth(c, widths[(size_t)c]);
    }
}

void MainWindow::contextMenuEvent(QContextMenuEvent* e) { openPopupFor({}, e->globalPos()); }

void MainWindow::keyPressEvent(QKeyEvent* e) { QMainWindow::keyPressEvent(e); }

void MainWindow::showEvent(QShowEvent* e) {
    QMainWindow::showEvent(e);
    // Lays the panel out on each show, so the bar's range and p_->cxSlider match the width even if
    // no resize has come before.
    flight_->layOut();
}

void MainWindow::changeEvent(QEvent* e) {
    if (e->type() == QEvent::WindowStateChange) {
        const bool fMinimized = windowState() & Qt::WindowMinimized;
        view_->setVisible(!fMinimized);
    }
    QMainWindow::changeEvent(e);
}

void MainWindow::closeEvent(QCloseEvent* e) {
    // The worker has already ended, so a second close event must not ask or save again.
    if (fShutDown_) {
        e->accept();
        return;
    }
    // A worker that is still starting counts as busy to the runner but not as work, so closing at
    // that moment asks nothing.
    const bool fWorking = flight_->flight().fAnimate || (runner_->workerReady() && runner_->busy());
    // A single recovery or view cannot be left by closing: the user is told to wait. Other work
    // may be abandoned after a question.
    if (fWorking && (p_->fWorkAction == WORK_RECOVER || p_->fWorkAction == WORK_VIEW)) {
        prompter_->messageBox(this, tr("File recovery in progress.\nPlease wait until file is recovered."),
                              Prompter::ErrorOk);
        e->ignore();
        return;
    }
    if (fWorking && prompter_->messageBox(this, tr("Disk scanning still in progress.\nDo you still want to exit?"),
                                          Prompter::QuestionYesNo) != Prompter::Yes) {
        e->ignore();
        return;
    }
    HostProfileWriteString("FastScan", fastScan_->isChecked() ? "1" : "0");
    HostProfileWriteString("ThoroughScan", thoroughScan_->isChecked() ? "1" : "0");
    // The settings are saved only once the close is certain, and before shutDown takes the
    // window's parts down.
    HostProfileWriteString("SaveAppMain", saveGeometry().toBase64().constData());
    shutDown();
    e->accept();
}

// The worker may be inside an engine or a batch that reads the list, and its calls onto this
// thread must be served: stop it, wait for its done notice while serving events, end it, and
// only then release the list.
void MainWindow::shutDown() {
    if (fShutDown_) return;
    // Set before the wait, because the done notice served during it goes through reportDone, which
    // must then raise no alarm.
    fClosing_ = true;
    flight_->stopFlapping();
    if (runner_->busy()) {
        runner_->stop();
        waitIdle();
    }
    runner_->endWorker();
    fnDestroyCnr(p_);
    fShutDown_ = true;
}

// The rows the batch worked on are still selected: the window deselects them after this.
void MainWindow::reportRecoveryBatch(VRESULT result, bool fStopped) {
    ULONG cChosen = 0, cRecovered = 0;
    bool fDiskFull = false, fDoubtful = false;
    for (PCNRRECORD pRow = model_->firstSelected(); pRow; pRow = model_->nextSelected(pRow)) {
        // Rows that came out partial count as recovered: of five rows with two OK, one partial and
        // two errors, three were recovered and two were not.
        ++cChosen;
        if (pRow->fOutcome == OUTCOME_OK || pRow->fOutcome == OUTCOME_PARTIAL) ++cRecovered;
        // A row that was not attempted counts as a sign of a full disk, so the final text names
        // that cause.
        fDiskFull = fDiskFull || pRow->fReason == REASON_DISK_FULL || pRow->fReason == REASON_NOT_ATTEMPTED;
        fDoubtful = fDoubtful || statuses_.isDoubtful(pRow);
    }
    const ULONG cNot = cChosen - cRecovered;
    auto alarm = [this](Prompter::Alarm a) {
        if (!fClosing_) prompter_->alarm(a);
    };
    // The first case that holds gives the text: a failure of the batch as a whole, a stop, a full
    // disk, some files not recovered, all recovered. Doubtful files matter only in the last, where
    // they turn the note into a warning.
    if (result != RC_OK) {
        char text[100];
        fnGetResultMessage(text, result);
        setStatus(fnShownCoreText(text));
        alarm(Prompter::Error);
    } else if (fStopped) {
        setStatus(fnShownCoreText(fnBatchRecoveryStoppedText(cRecovered, cChosen)));
        alarm(Prompter::Warning);
    } else if (fDiskFull) {
        setStatus(fnShownCoreText(fnBatchDiskFullText(cNot, cChosen)));
        alarm(Prompter::Error);
    } else if (cNot) {
        setStatus(tr("Recovery complete. Check Status. %1 of %2 files were not recovered.")
                      .arg(cNot)
                      .arg(cChosen));
        alarm(Prompter::Warning);
    } else {
        setStatus(tr("Recovery complete. Check Status."));
        alarm(fDoubtful ? Prompter::Warning : Prompter::Note);
    }
}

void MainWindow::reportClearBatch(bool fStopped) {
    ULONG cChosen = 0, cDone = 0, cCleared = 0;
    for (PCNRRECORD pRow = model_->firstSelected(); pRow; pRow = model_->nextSelected(pRow)) {
        ++cChosen;
        // Done means tried, whether or not it worked. Of six rows with four cleared, one failed
        // and one untouched, cDone is 5 and cCleared is 4: a stopped batch reports 5 of 6, a
        // finished one says that 2 were not cleared.
        if (pRow->fOutcome != OUTCOME_NONE) ++cDone;
        if (pRow->fOutcome == OUTCOME_CLEAR) ++cCleared;
        // The row's failure was its clear's, not a recovery's.
        if (pRow->fOutcome == OUTCOME_ERROR) statuses_.setFailure(pRow, tr("Not cleared"));
    }
    if (fStopped)
        setStatus(fnShownCoreText(fnBatchClearStoppedText(cDone, cChosen)));
    else if (cCleared < cChosen)
        setStatus(tr("Clear complete. Check Status. %1 of %2 files were not cleared.")
                      .arg(cChosen - cCleared)
                      .arg(cChosen));
    else
        setStatus(tr("Clear complete. Check Status."));
    if (!fClosing_) prompter_->alarm(cCleared < cChosen ? Prompter::Warning : Prompter::Note);
}
