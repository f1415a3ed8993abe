// The prompted-recovery dialog: the user walks the free clusters of a FAT volume one at a time,
// from an erased file's first cluster or from a search hit, and writes to the target only the
// ones that belong to the file. A continued search runs on the worker and reports here.
// Ends with a PromptedResult: finished, Go (the worker writes the rest) or cancelled.
#pragma once
#include <QMap>

#include "dialogs/text_window.h"
#include "ui/dialog_service.h"

class QEventLoop;
class QLabel;
class QProgressBar;
class QRadioButton;
class DialogService;
class HelpService;
class Prompter;
class PromptNotices;

// Control ids of the dialog.
enum : int {
    IDP_CLUSTER_TEXT = 181,
    IDP_FONT = 182,
    IDP_ASCII = 183,
    IDP_BINARY = 184,
    IDP_GO = 191,
    IDP_NO_MORE = 192,
    IDP_SKIP_FWD = 193,
    IDP_CLUSTER_LINE = 194,
    IDP_RECOVER = 195,
    IDP_SKIP_BACK = 196,
    IDP_COUNT_LINE = 197,
    IDP_SEARCH = 157,
    IDP_CLEAR = 158,
    IDP_CANCEL = 2,
    IDP_SEARCHING = 109,
    IDP_SLIDER = 118,
};

class PromptedDialog : public TextWindow {
    Q_OBJECT
public:
    // dialogs runs the target-file and search dialogs this one needs.
    PromptedDialog(PCMNDATA pCMNData, DialogService* dialogs, Prompter* prompter, HelpService* help,
                   QWidget* parent = nullptr);
    ~PromptedDialog() override;

    // Starts the walk: from the file record, or from the search hit when there is none. On a
    // result other than RC_OK nothing of the walk is held any more and the dialog must not run.
    VRESULT start();

    QPushButton* button(int id) const { return buttons_.value(id); }
    QLabel* clusterLine() const { return clusterLine_; }
    QLabel* countLine() const { return countLine_; }
    QLabel* searchingText() const { return searching_; }
    QProgressBar* slider() const { return slider_; }
    QRadioButton* asciiButton() const { return ascii_; }
    QRadioButton* binaryButton() const { return binary_; }
    bool searching() const { return fSearching_; }

    void reject() override;  // Cancel and Esc; not while a search runs

protected:
    void resizeEvent(QResizeEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    friend class PromptNotices;
    void onMessage(ULONG msg, MPARAM mp1);
    void post(ULONG msg);
    QPushButton* addButton(int id, const QString& text);
    void enable(std::initializer_list<int> ids, bool fEnabled);
    void enableShowing();
    void showCounts();
    void showCluster();
    void error(const QString& text);
    void information(const QString& text);

    void recover();
    void skip(bool fForward);
    // The walk is over (or handed to the worker): the dialog closes with result.
    void end(PromptedResult result);
    void noMore();
    void go();
    void search();
    void searchDone(VRESULT result);
    void clear();
    // A handle that may write to the drive: locked, or after Ignore opened without the lock.
    // False when the user aborts or the drive cannot be opened for writing (reported).
    bool writeHandle(HFILE* phWrite, bool* pfLocked);

    DialogService* dialogs_;
    Prompter* prompter_;
    PromptNotices* notices_;
    HWND hwndNotices_ = 0;
    HWND hwndBefore_ = 0;
    QMap<int, QPushButton*> buttons_;
    QMap<int, bool> enabledBeforeSearch_;
    QLabel* clusterLine_;
    QLabel* countLine_;
    QLabel* searching_;
    QProgressBar* slider_;
    QRadioButton* ascii_;
    QRadioButton* binary_;
    QWidget* controls_;
    bool fSearching_ = false;
    bool fEnded_ = false;
    QEventLoop* waitLoop_ = nullptr;  // the destructor waits here for a search's done notice
};
