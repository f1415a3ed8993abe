// The main window: drive selection, FastScan and the thorough scan, the status line with the bird
// and the progress bar, and the list of erased files. Every request goes through the request
// runner; the window follows the list's selection and shows each request's outcome.
#pragma once
#include <QMainWindow>
#include <QHash>
#include <QMap>
#include <QVector>
#include "core/vandrel.h"
#include "list/cnr.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;
class QProgressBar;
class QTimer;
class QTreeView;
class QItemSelection;
class FileListModel;
class RequestRunner;
class Prompter;
class HelpService;
class FlightPanel;
class DialogService;

// Command numbers of the menus (and the control ids that carry them).
enum : int {
    CMD_CLOSE = 2,
    CMD_ABOUT = 121,
    CMD_START = 140,
    CMD_STOP = 141,
    CMD_SORT_NAME = 142,
    CMD_SORT_DIR = 143,
    CMD_SORT_SIZE = 144,
    CMD_SORT_CONDITION = 148,
    CMD_SORT_LONG_NAME = 147,
    CMD_RECOVER = 145,
    CMD_VIEW = 146,
    CMD_EXIT = 149,
    CMD_SOME_FILES = 150,
    CMD_ALL_FILES = 151,
    CMD_SELECT_ALL = 153,
    CMD_SELECT_NONE = 154,
    CMD_HELP_GENERAL = 155,
    CMD_HELP_USING = 156,
    CMD_SEARCH = 157,
    CMD_HELP_INDEX = 159,
    CMD_CLEAR = 158,
    MENU_SORT = 161,
    MENU_INCLUDE = 162,
    MENU_SCAN = 165,
    MENU_VIEW = 166,
    MENU_RECOVER = 167,
};

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // The window takes the common record as start-up made it; prompter and help outlive it.
    MainWindow(PCMNDATA pCMNData, Prompter* prompter, HelpService* help, QWidget* parent = nullptr);
    ~MainWindow() override;

    PCMNDATA data() const { return p_; }
    RequestRunner* runner() const { return runner_; }
    FileListModel* model() const { return model_; }
    QTreeView* view() const { return view_; }
    QString statusText() const;
    // What a row's status tells: how its last recovery or clear ended and why, where it went;
    // empty when it has no status. Its tooltip and, when it alone is selected, the status line.
    QString rowStatusText(const CNRRECORD* pRow) const;
    // The icon a row's status shows: an OK recovery of a file whose condition was not intact
    // shows the partial icon, as its contents may be another file's.
    QIcon rowIcon(const CNRRECORD* pRow) const;
    // The menu-bar action of a command or submenu, and the pop-ups' own.
    QAction* barAction(int id) const { return bar_.value(id); }
    QAction* popupAction(int id) const { return popup_.value(id); }
    QAction* fileAction(int id) const { return file_.value(id); }
    QMenu* windowPopup() const { return winPopup_; }
    QMenu* filePopup() const { return filePopup_; }
    // The bitmap a handle names (1-based), as the window shows it.
    const QImage& bitmap(HBITMAP h) const { return bitmaps_[(int)h - 1]; }
    HBITMAP shownBitmap() const { return shownBitmap_; }

    // Commands, as the menus, accelerators and the bird run them.
    void command(int id);
    // The pop-up of a list row (null: the list's empty area) at a global position; runs the
    // menu modally. Tests drive it with popupRunner.
    void openPopupFor(const QModelIndex& index, const QPoint& globalPos);
    // Replaces QMenu::exec for the pop-ups (tests pick the item); returns the chosen action.
    std::function<QAction*(QMenu*, const QPoint&)> popupRunner;
    // Waits, serving events, until the running request is done (closing, tests).
    void waitIdle();
    // The dialogs the commands run (not owned); without them those commands do nothing.
    void setDialogs(DialogService* dialogs) { dialogs_ = dialogs; }
    // The about dialog: from the menu always, at start-up once per release.
    void showAbout(bool fFromMenu);

protected:
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    void buildControls();
    void buildMenus();
    void loadBitmaps();
    void readSettings();
    void fillDriveList();
    void restorePosition();

    // States of the commands.
    void enterBusy(bool fSortOrFilter);
    void enterIdle(bool fSortOrFilter);
    void setCommandEnabled(int id, bool fEnabled);  // menu bar and window pop-up
    void setRecoverMenuEnabled(bool fEnabled);
    void setSortChecks(int32 iSort);

    // Commands.
    void startScan();
    void stopWork();
    void clearFiles();
    void sortList(int32 iSort);
    void showAllFiles();
    void selectAll();
    void selectNone();
    void onDriveSelected();
    void toggleScan();
    void showHelp(int panel);
    // Starts a request; the slider's arm starts at ulPercentDone.
    bool request(int32 action, const QString& text, unsigned ulPercentDone = 0);
    void emptyList();
    PDRIVERECORD lookUpDrive() const;
    PDRIVERECORD selectedDrive() const { return lookUpDrive(); }

    // The runner's notices.
    void onStarted();
    void onProgress(unsigned percent);
    void onSliderArm(unsigned position);
    void onDone(int action, VRESULT result);
    void reportDone(int action, VRESULT result);
    void setStatus(const QString& text);

    // Selection: the view's selection and the rows' flags in step; the current file follows.
    void onViewSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
    void syncViewSelection();
    void followSelection();
    void setListSelectable(bool fSelectable);

    // The flight.
    void onTimer();
    void placeBird();
    void showBitmap(HBITMAP h);
    void layoutFlight();

    void fitColumns();
    // The commands that run a dialog.
    void recoverFiles();
    void recoverPrompted();
    void showPrompted();
    void viewFile();
    void searchText();
    void someFiles();
    void showView();
    void updateDialogCommands();

    void shutDown();
    QIcon outcomeIcon(ROW_OUTCOME outcome) const;
    // The notes of the rows' last outcomes, taken as they are set.
    void onOutcomeSet(PCNRRECORD pRow, const std::string& target);
    bool isDoubtful(const CNRRECORD* pRow) const;
    // The end of a batch in the status line, with what the rows it worked on came to.
    void reportRecoveryBatch(VRESULT result, bool fStopped);
    void reportClearBatch(bool fStopped);

    PCMNDATA p_;
    Prompter* prompter_;
    HelpService* help_;
    DialogService* dialogs_ = nullptr;
    RequestRunner* runner_ = nullptr;
    FileListModel* model_ = nullptr;

    QComboBox* drives_ = nullptr;
    QCheckBox* fastScan_ = nullptr;
    QCheckBox* thoroughScan_ = nullptr;
    FlightPanel* flight_ = nullptr;
    QLabel* bird_ = nullptr;
    QLabel* status_ = nullptr;
    QProgressBar* slider_ = nullptr;
    QLabel* filesLabel_ = nullptr;
    QTreeView* view_ = nullptr;
    QTimer* timer_ = nullptr;

    QMap<int, QAction*> bar_, popup_, file_;
    QMenu* recoverMenu_ = nullptr;
    QMenu* winPopup_ = nullptr;
    QMenu* filePopup_ = nullptr;
    // Per row with an outcome: the target it went to; whether its recovery took the clusters
    // of a file that was not intact (the rule's clusters may hold another file's data); the
    // text of a single request's failure that no reason names.
    struct RowNote {
        QString target;
        bool fDoubtful = false;
        QString failure;
    };
    QHash<const CNRRECORD*, RowNote> notes_;
    QVector<QImage> bitmaps_;
    QVector<QPixmap> pixmaps_;
    HBITMAP shownBitmap_ = 0;
    bool fSupportedDrive_ = false;
    bool fTracking_ = true;       // false while the window itself changes the view's selection
    bool fFollowAfterDone_ = false;  // a pop-up's command runs: the selection rule waits for it
    bool fClosing_ = false;
    bool fShutDown_ = false;
    bool fPositionRestored_ = false;
    friend class FlightPanel;
    friend class StatusIconDelegate;
};
