// The main window: drive selection, FastScan and the thorough scan, the status line with the bird
// and the progress bar (ui/flight_panel.h), and the list of erased files. Every request goes
// through the request runner; the window follows the list's selection and shows each request's
// outcome. Which commands are enabled when is the table of ui/command_states.h.
#pragma once
#include <QMainWindow>
#include <QMap>
#include <functional>
#include <string>
#include "core/vandrel.h"
#include "list/cnr.h"
#include "ui/command_states.h"
#include "ui/pending_report.h"
#include "ui/row_statuses.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;
class QTreeView;
class QItemSelection;
class FileListModel;
class RequestRunner;
class Prompter;
class HelpService;
class FlightPanel;
class DialogService;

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
    FlightPanel* flight() const { return flight_; }
    // The row of the current file (CMNDATA.pFileRecord), or null.
    PCNRRECORD currentRow() const { return currentRow_; }
    // What a row's status tells: how its last recovery or clear ended and why, where it went;
    // empty when it has no status. Its tooltip and, when it alone is selected, the status line.
    QString rowStatusText(const CNRRECORD* pRow) const { return statuses_.text(pRow); }
    // The icon a row's status shows: an OK recovery of a file whose condition was not intact
    // shows the partial icon, as its contents may be another file's.
    QIcon rowIcon(const CNRRECORD* pRow) const { return statuses_.icon(pRow); }
    // The menu-bar action of a command or submenu, and the pop-ups' own.
    QAction* barAction(int id) const { return bar_.value(id); }
    QAction* popupAction(int id) const { return popup_.value(id); }
    QAction* fileAction(int id) const { return file_.value(id); }
    QMenu* windowPopup() const { return winPopup_; }
    QMenu* filePopup() const { return filePopup_; }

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
    // Asks where to save a recovery report, proposing a path; an empty answer saves none.
    // Replaces the file dialog (tests answer it).
    std::function<QString(const QString& proposal)> reportFileChooser;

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
    void readSettings();
    void fillDriveList();
    void restorePosition();

    // States of the commands, by the table of ui/command_states.h.
    void setCommandStates(COMMAND_OCCASION on);
    void setTargetEnabled(int target, bool fEnabled);  // a command: on the menu bar and the window pop-up
    void enterBusy(bool fSortOrFilter) { setCommandStates(fSortOrFilter ? ON_BUSY_SORT : ON_BUSY); }
    void enterIdle(bool fSortOrFilter) { setCommandStates(fSortOrFilter ? ON_IDLE_SORT : ON_IDLE); }
    void setSortChecks(int32 iSort);
    void showSortIndicator();
    void onHeaderClicked(int section);
    void showFileCount();
    void fitToScreen();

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
    void onDone(int action, VRESULT result);
    void reportDone(int action, VRESULT result);
    void setStatus(const QString& text);

    // Selection: the view's selection and the rows' flags in step; the current file follows.
    void onViewSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
    void syncViewSelection();
    void followSelection();
    void setListSelectable(bool fSelectable);

    void fitColumns();
    int contentWidth(CNRFIELD field) const;
    // The commands that run a dialog.
    void recoverFiles();
    void recoverPrompted();
    void showPrompted();
    void viewFile();
    void searchText();
    void someFiles();
    void showView();

    void shutDown();
    // The end of a batch in the status line, with what the rows it worked on came to.
    void reportRecoveryBatch(VRESULT result, bool fStopped);
    void reportClearBatch(bool fStopped);

    // Asks where the report of a recovery that has ended goes, and saves it there.
    void saveReport(const std::string& xml, const QString& proposal, char cDrive);
    PendingReport report_;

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
    QLabel* filesLabel_ = nullptr;
    QTreeView* view_ = nullptr;

    QMap<int, QAction*> bar_, popup_, file_;
    QMenu* winPopup_ = nullptr;
    QMenu* filePopup_ = nullptr;
    RowStatuses statuses_;
    PCNRRECORD currentRow_ = nullptr;
    bool fSupportedDrive_ = false;
    bool fTracking_ = true;       // false while the window itself changes the view's selection
    bool fFollowAfterDone_ = false;  // a pop-up's command runs: the selection rule waits for it
    bool fClosing_ = false;
    bool fShutDown_ = false;
    bool fPositionRestored_ = false;
};
