/*
 * Shows the clusters of a walk one at a time, as text or as a dump, and lets the user write, skip
 * or clear the one shown or search on. start() must return RC_OK before the dialog is run. The
 * commands move the walk through the engine's functions and then post UM_SHOW_CLUSTER to the
 * dialog's own notice window, which also takes the notices of the worker's search. While
 * fSearching_ is set the worker has the walk's buffers. fEnded_ records that the walk was ended or
 * handed over, so that the destructor does not end it again.
 */
#include "dialogs/prompted_dialog.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "core/drive_list.h"
#include "core/host_disk.h"
#include "core/messages.h"
#include "dialogs/dialog_parts.h"
#include "host/host_qt.h"
#include "prompted/prompted.h"
#include "runner/request_runner.h"
#include "ui/dialog_service.h"
#include "ui/prompter.h"
#include "ui/translation.h"

namespace {

const int kMargin = 10;

// The buttons that act on the cluster shown.
const std::initializer_list<int> kWalkButtons = {IDP_RECOVER, IDP_SKIP_FWD, IDP_SKIP_BACK, IDP_CLEAR, IDP_GO};

}  // namespace

// The window of the dialog's own notices: the worker's for a continued search, and the ones
// the dialog posts to itself. Registered as CMNDATA.hwndPromptDLG while the dialog exists.
class PromptNotices : public HostWindow {
public:
    explicit PromptNotices(PromptedDialog* d) : HostWindow(d), d_(d) {}
    void onMessage(ULONG msg, MPARAM mp1, MPARAM) override { d_->onMessage(msg, mp1); }

private:
    PromptedDialog* d_;
};

PromptedDialog::PromptedDialog(PCMNDATA p, DialogService* dialogs, Prompter* prompter, HelpService* help,
                               QWidget* parent)
    : TextWindow(p, "SaveAppPrompt", parent), dialogs_(dialogs), prompter_(prompter) {
    setObjectName(QStringLiteral("190"));
    setWindowTitle(tr("File Vandrel - Recovering xxxx.yyy"));
    text_->setObjectName(QStringLiteral("181"));
    // The edit is placed by hand below the controls (see resizeEvent), not by the layout.
    layout_->removeWidget(text_);
    // While it existed, the layout would go on placing the widgets by its own rules. Deleting it
    // leaves the widgets it managed alive, and the pointer is cleared so that nothing uses the
    // freed object.
    delete layout_;
    layout_ = nullptr;

    controls_ = new QWidget(this);
    clusterLine_ = new QLabel(tr("Cluster number: "), controls_);
    clusterLine_->setObjectName(QString::number(IDP_CLUSTER_LINE));
    countLine_ = new QLabel(tr("Remaining clusters: "), controls_);
    countLine_->setObjectName(QString::number(IDP_COUNT_LINE));
    ascii_ = new QRadioButton(tr("&ASCII"), controls_);
    ascii_->setObjectName(QString::number(IDP_ASCII));
    binary_ = new QRadioButton(tr("B&inary"), controls_);
    binary_->setObjectName(QString::number(IDP_BINARY));
    auto* modes = new QButtonGroup(this);
    // The button ids are the view modes themselves, so the id of a click can go into iViewMode as
    // it is.
    modes->addButton(ascii_, VIEW_ASCII);
    modes->addButton(binary_, VIEW_BINARY);
    // idClicked reports clicks of the user only. The setChecked() calls in showCluster() do not
    // raise it, so showing a cluster does not post another show.
    connect(modes, &QButtonGroup::idClicked, this, [this](int id) {
        p_->iViewMode = id;
        post(UM_SHOW_CLUSTER);
    });

    QPushButton* recover = addButton(IDP_RECOVER, tr("&Recover"));
    recover->setDefault(true);
    recover->setAutoDefault(true);
    addButton(IDP_SKIP_FWD, tr("Skip F&wd"));
    addButton(IDP_SKIP_BACK, tr("Skip &Back"));
    addButton(IDP_NO_MORE, tr("&No More"));
    addButton(IDP_GO, tr("&Go"));
    addButton(IDP_SEARCH, tr("S&earch..."));
    addButton(IDP_CLEAR, tr("&Clear"));
    // The font button comes from the base class. It moves to the controls' panel, whose layout
    // holds it, and into buttons_, so that a search disables and restores it with the others.
    font_->setParent(controls_);
    buttons_[IDP_FONT] = font_;
    addButton(IDP_CANCEL, tr("Cancel"));
    // Help is not entered in buttons_, so it stays usable while a search has the other buttons
    // disabled.
    auto* helpButton = new QPushButton(tr("&Help"), controls_);
    fnInstallHelp(this, DLG_PROMPTED, help, helpButton);
    connect(buttons_[IDP_RECOVER], &QPushButton::clicked, this, &PromptedDialog::recover);
    connect(buttons_[IDP_SKIP_FWD], &QPushButton::clicked, this, [this] { skip(true); });
    connect(buttons_[IDP_SKIP_BACK], &QPushButton::clicked, this, [this] { skip(false); });
    connect(buttons_[IDP_NO_MORE], &QPushButton::clicked, this, &PromptedDialog::noMore);
    connect(buttons_[IDP_GO], &QPushButton::clicked, this, &PromptedDialog::go);
    connect(buttons_[IDP_SEARCH], &QPushButton::clicked, this, &PromptedDialog::search);
    connect(buttons_[IDP_CLEAR], &QPushButton::clicked, this, &PromptedDialog::clear);
    connect(buttons_[IDP_CANCEL], &QPushButton::clicked, this, &PromptedDialog::reject);

    searching_ = new QLabel(tr("Searching..."), controls_);
    searching_->setObjectName(QString::number(IDP_SEARCHING));
    searching_->hide();
    slider_ = new QProgressBar(controls_);
    slider_->setObjectName(QString::number(IDP_SLIDER));
    slider_->setTextVisible(false);
    slider_->setFixedHeight(10);
    slider_->setMinimumWidth(120);
    slider_->setStyleSheet(QStringLiteral("QProgressBar { border: 1px solid #808080; background: white; }"
                                          "QProgressBar::chunk { background: #0000FF; }"));
    slider_->hide();

    auto* lines = new QHBoxLayout;
    lines->addWidget(clusterLine_);
    lines->addSpacing(2 * kMargin);
    lines->addWidget(countLine_);
    lines->addStretch();
    lines->addWidget(ascii_);
    lines->addWidget(binary_);
    auto* walk = new QHBoxLayout;
    for (int id : {IDP_RECOVER, IDP_SKIP_FWD, IDP_SKIP_BACK, IDP_NO_MORE, IDP_GO, IDP_SEARCH, IDP_CLEAR})
        walk->addWidget(buttons_[id]);
    walk->addStretch();
    auto* others = new QHBoxLayout;
    others->addWidget(font_);
    others->addWidget(buttons_[IDP_CANCEL]);
    others->addWidget(helpButton);
    others->addStretch();
    others->addWidget(searching_);
    others->addWidget(slider_);
    auto* column = new QVBoxLayout(controls_);
    column->setContentsMargins(0, 0, 0, 0);
    column->addLayout(lines);
    column->addLayout(walk);
    column->addLayout(others);

    // The size hint is right only now that the layouts are filled; everything below is placed from
    // it.
    const QSize controls = controls_->sizeHint();
    controls_->setGeometry(kMargin, kMargin, controls.width(), controls.height());
    // With controls 90 high the edit starts at 10 + 90 + 10 = 110, which makes the minimum height
    // 190 and the first height 470. The x set here is also the margin that resizeEvent() reads
    // back.
    text_->move(kMargin, kMargin + controls.height() + kMargin);
    setMinimumSize(controls.width() + 2 * kMargin, text_->y() + 80);
    resize(std::max(640, minimumWidth()), text_->y() + 360);

    notices_ = new PromptNotices(this);
    hwndNotices_ = HostRegisterWindow(notices_);
    restoreSettings();
    // The handle registered before this dialog is kept, so that the destructor can put it back.
    hwndBefore_ = p_->hwndPromptDLG;
    p_->hwndPromptDLG = hwndNotices_;
}

PromptedDialog::~PromptedDialog() {
    // The worker posts a search's done notice until it is taken: the handle stays valid until
    // then, whatever closes the dialog.
    if (fSearching_) {
        // This only asks the search to end; the done notice still has to arrive, and the loop
        // below waits for it.
        if (RequestRunner* runner = RequestRunner::fromHandle(p_->hwndDLG)) runner->stop();
        QEventLoop loop;
        // searchDone() finds the loop through this pointer and quits it. The loop keeps delivering
        // events meanwhile, the awaited notice among them.
        waitLoop_ = &loop;
        loop.exec();
        waitLoop_ = nullptr;
    }
    // Put back only while the handle is still this dialog's own: if another window has registered
    // itself since, its handle must stay.
    if (p_->hwndPromptDLG == hwndNotices_) p_->hwndPromptDLG = hwndBefore_;
    HostUnregisterWindow(hwndNotices_);
    // A dialog destroyed while it walked (the program ending) holds nothing afterwards either.
    if (!fEnded_) fnPromptEnd(p_, FALSE);
}

QPushButton* PromptedDialog::addButton(int id, const QString& text) {
    auto* b = new QPushButton(text, controls_);
    b->setObjectName(QString::number(id));
    // An auto-default button takes Enter while it has the focus. With the flag off for the buttons
    // made here, Enter stays with Recover, the default button.
    b->setAutoDefault(false);
    buttons_[id] = b;
    return b;
}

VRESULT PromptedDialog::start() {
    PPROMPT_DATA pd = p_->pPromptData;
    PFILERECORD f = p_->pFileRecord;
    // Without a file record the walk begins at a search hit. There is then no cluster total to
    // count down, and Go is not offered.
    if (!f) {
        if (VRESULT rc = fnPromptInitSearch(p_); rc != RC_OK) {
            // This path ends the walk itself, while the file path below relies on the engine for
            // it. Both set fEnded_, or the destructor would end the walk a second time.
            fnPromptEnd(p_, FALSE);
            fEnded_ = true;
            return rc;
        }
        setWindowTitle(tr("Match found for \"%1\"").arg(fnVolumeText(pd->szSearchPattern)));
    } else {
        if (VRESULT rc = fnPromptInit(p_); rc != RC_OK) {
            fEnded_ = true;  // the engine has released what it opened
            return rc;
        }
        setWindowTitle(tr("Recovering %1\\%2").arg(fnShownDirectory(f->szDirName), fnVolumeText(f->szFileName)));
    }
    showCounts();
    buttons_[IDP_NO_MORE]->setEnabled(false);
    buttons_[IDP_GO]->setEnabled(f != nullptr);
    post(UM_SHOW_CLUSTER);
    return RC_OK;
}

// ---------------------------------------------------------------- messages

void PromptedDialog::post(ULONG msg) { HostPostMsg(hwndNotices_, msg, 0, 0); }

// Handles the notices the dialog posts to itself as well as the worker's. mp1 is the percentage
// done for UM_PROGRESS and the packed result for UM_WORK_DONE; the other notices do not use it.
void PromptedDialog::onMessage(ULONG msg, MPARAM mp1) {
    switch (msg) {
    case UM_SHOW_CLUSTER: showCluster(); break;
    case UM_SET_FOCUS: text_->setFocus(); break;
    case UM_WORK_STARTED:
        // search() disabled this button with the rest. It comes back as Stop, because a click
        // while fSearching_ is set makes search() stop the runner.
        buttons_[IDP_SEARCH]->setEnabled(true);
        buttons_[IDP_SEARCH]->setText(tr("Sto&p"));
        break;
    case UM_PROGRESS: {
        const ULONG cx = (ULONG)slider_->width();
        slider_->setRange(0, std::max(slider_->width(), 1));
        // The range is the bar's width in pixels, and a full 100 percent fills three quarters of
        // it. For a width of 120, 50 percent gives 90 * 50 / 100 = 45 and 100 percent gives 90.
        // Larger percentages are capped at 100.
        slider_->setValue((int)std::min<ULONG>((cx * 75 / 100) * std::min<ULONG>((ULONG)mp1, 100) / 100, cx));
        break;
    }
    case UM_WORK_DONE: searchDone(fnResultOfParam(mp1)); break;
    default: break;
    }
}

void PromptedDialog::showCounts() {
    PPROMPT_DATA pd = p_->pPromptData;
    clusterLine_->setText(tr("Cluster number: %1").arg(pd->ulCurAU));
    // The cluster shown counts as remaining, as ulCurCluster starts at 1: of 10 clusters the first
    // shows 10 of 10 and the last 1 of 10. A walk from a search hit has no such total, so the
    // bytes written are shown instead.
    if (p_->pFileRecord)
        countLine_->setText(
            tr("Clusters Remaining: %1 of %2").arg(pd->ulNumClusters - pd->ulCurCluster + 1).arg(pd->ulNumClusters));
    else
        countLine_->setText(tr("%1 bytes recovered").arg(p_->pRecoverData->ulBytesRecovered));
}

void PromptedDialog::showCluster() {
    PPROMPT_DATA pd = p_->pPromptData;
    // Painting is off while the text is cleared and refilled, so that the empty state does not
    // flash up; it must be turned on again before returning.
    text_->setUpdatesEnabled(false);
    text_->clear();
    if (p_->iViewMode == VIEW_ASCII) {
        // The smaller of the two sizes keeps the conversion inside the buffer and leaves out bytes
        // that were not read.
        text_->setPlainText(fnVolumeBytesText((const BYTE*)pd->pBuffer, std::min(pd->ulBytesRead, pd->ulBufferSize)));
        if (pd->pHit) {
            // Only the first show after a hit selects the text found.
            const QString pattern = fnVolumeBytesText((const BYTE*)pd->szSearchPattern, pd->cbSearchPattern);
            // Pattern and buffer go through the same conversion, so the comparison is between
            // shown texts, and the position found fits the edit. The first occurrence in the
            // cluster is taken. An empty pattern would match at 0 and is ruled out.
            const qsizetype at = pattern.isEmpty() ? -1 : text_->toPlainText().indexOf(pattern, 0, Qt::CaseSensitive);
            if (at >= 0) {
                QTextCursor c = text_->textCursor();
                c.setPosition((int)at);
                // KeepAnchor leaves the other end where it was: a pattern of 4 characters found at
                // 20 selects from 20 to 24.
                c.setPosition((int)(at + pattern.size()), QTextCursor::KeepAnchor);
                text_->setTextCursor(c);
            }
            // Cleared even when the text was not found, so that later shows leave the cursor
            // alone. The binary branch does not touch it.
            pd->pHit = nullptr;
        }
        ascii_->setChecked(true);
    } else {
        text_->setPlainText(fnDumpText((const BYTE*)pd->pFormattedBuffer, pd->ulFormattedDataSize));
        binary_->setChecked(true);
    }
    text_->setUpdatesEnabled(true);
    post(UM_SET_FOCUS);
}

void PromptedDialog::enable(std::initializer_list<int> ids, bool fEnabled) {
    // Each id must already be in buttons_: for an unknown one the map's operator would insert a
    // null pointer, and the call would go through it.
    for (int id : ids) buttons_[id]->setEnabled(fEnabled);
}

// A cluster is on display: what acts on it is enabled, No More once something was written and
// Go only for a file.
void PromptedDialog::enableShowing() {
    enable({IDP_RECOVER, IDP_SKIP_FWD, IDP_SKIP_BACK, IDP_SEARCH, IDP_CLEAR, IDP_FONT, IDP_CANCEL}, true);
    buttons_[IDP_NO_MORE]->setEnabled(p_->pRecoverData->ulBytesRecovered > 0);
    buttons_[IDP_GO]->setEnabled(p_->pFileRecord != nullptr);
}

void PromptedDialog::error(const QString& text) { prompter_->messageBox(this, text, Prompter::ErrorOk); }

void PromptedDialog::information(const QString& text) { prompter_->messageBox(this, text, Prompter::InfoOk); }

// ---------------------------------------------------------------- commands

void PromptedDialog::recover() {
    // First makes sure of a target, then writes the cluster shown, then either finishes or moves
    // on. A failed write leaves the walk where it is, so the same cluster can be tried again.
    PRECOVER_DATA r = p_->pRecoverData;
    PPROMPT_DATA pd = p_->pPromptData;
    // After a search hit the target is named at the first Recover; that dialog leaves it open.
    if (!r->hOutputFile && (dialogs_->targetFile(this, p_) != TargetFileResult::Recovery || !r->hOutputFile)) return;
    if (ULONG rc = fnPromptWriteCluster(p_)) {
        error(tr("Error %1 occurred writing data to disk.").arg(rc));
        return;
    }
    buttons_[IDP_NO_MORE]->setEnabled(true);
    // The cluster just written was the file's last one, for example number 3 of 3, so the dialog
    // ends by itself.
    if (p_->pFileRecord && pd->ulCurCluster >= pd->ulNumClusters) {
        // TRUE keeps what was written, as in noMore(); reject() passes FALSE after asking whether
        // to discard it.
        fnPromptEnd(p_, TRUE);
        end(PromptedResult::Finished);
        return;
    }
    if (int32 rc = fnReadNextFATCluster(p_, TRUE); rc != 0) {
        // There is no current cluster to act on now. No More, Search and Cancel are left as they
        // are, so the user can still keep what was written, look elsewhere or give up.
        enable(kWalkButtons, false);
        text_->clear();
        error(tr("Error %1 occurred reading the next cluster.").arg(rc));
        return;
    }
    post(UM_SHOW_CLUSTER);
    // Counted only after a cluster was written and the next one read. skip() leaves the number
    // alone, since a cluster passed over does not bring the file nearer to its end.
    if (p_->pFileRecord) ++pd->ulCurCluster;
    showCounts();
}

void PromptedDialog::skip(bool fForward) {
    if (fnReadNextFATCluster(p_, fForward ? TRUE : FALSE) != 0) {
        // Only the direction that ran out is disabled; the cluster on display and the other
        // direction stay in use.
        buttons_[fForward ? IDP_SKIP_FWD : IDP_SKIP_BACK]->setEnabled(false);
        information(fForward ? tr("No more free clusters available in forward direction.")
                             : tr("No more free clusters available in backward direction."));
        return;
    }
    // After a step there is a cluster to return to on the other side, so a direction that had run
    // out is offered again.
    buttons_[fForward ? IDP_SKIP_BACK : IDP_SKIP_FWD]->setEnabled(true);
    post(UM_SHOW_CLUSTER);
    showCounts();
}

void PromptedDialog::end(PromptedResult result) {
    // The caller must have ended the walk or handed it over before this, because the destructor
    // leaves it alone from here on.
    fEnded_ = true;
    finish((int)result);
}

void PromptedDialog::noMore() {
    fnPromptEnd(p_, TRUE);
    end(PromptedResult::Finished);
}

void PromptedDialog::go() {
    // The drive, the target, the FAT copy and the cluster buffer pass to the worker.
    fnPromptHandOver(p_);
    // end() also keeps the destructor from calling fnPromptEnd on things the worker is now using.
    end(PromptedResult::Go);
}

void PromptedDialog::reject() {
    if (fSearching_) return;  // the worker owns the walk's buffers until its done notice
    // The question comes only when something was written. Any answer but Yes keeps the dialog and
    // the walk as they are.
    if (p_->pRecoverData->ulBytesRecovered > 0 &&
        prompter_->messageBox(this,
                              tr("The data that has already been recovered will be discarded if you "
                                             "continue. Do you want to continue?"),
                              Prompter::QuestionYesNo) != Prompter::Yes)
        return;
    fnPromptEnd(p_, FALSE);
    end(PromptedResult::Cancelled);
}

void PromptedDialog::closeEvent(QCloseEvent* e) {
    if (fSearching_) {
        // Ignoring the event keeps the window open: as with reject(), the search has to end first,
        // by Stop or on its own.
        e->ignore();
        return;
    }
    TextWindow::closeEvent(e);
}

void PromptedDialog::search() {
    RequestRunner* runner = RequestRunner::fromHandle(p_->hwndDLG);
    if (fSearching_) {
        // The button serves as Stop during a search. Nothing else changes here; searchDone()
        // resets the display once the worker reports.
        if (runner) runner->stop();
        return;
    }
    if (!runner || !dialogs_->search(this, p_)) return;
    // A search without a hit gives back the states held before it.
    enabledBeforeSearch_.clear();
    // Must be taken before the loop at the end disables everything, or a search without a hit
    // would restore only disabled buttons.
    for (auto it = buttons_.cbegin(); it != buttons_.cend(); ++it) enabledBeforeSearch_[it.key()] = it.value()->isEnabled();
    p_->pPromptData->fNewSearch = 0;
    // The runner hands the search to the worker and this dialog its notices (hwndPromptDLG).
    if (!runner->start(WORK_SEARCH_NEXT)) {
        error(tr("The search cannot start while other work runs."));
        return;
    }
    // Set only after the runner has accepted the work. When it refuses, the buttons have not been
    // touched and need no repair.
    fSearching_ = true;
    searching_->show();
    slider_->setRange(0, std::max(slider_->width(), 1));
    slider_->setValue(0);
    slider_->show();
    // Search is disabled too until UM_WORK_STARTED brings it back as Stop, so no click can fall in
    // between.
    for (QPushButton* b : buttons_) b->setEnabled(false);
}

void PromptedDialog::searchDone(VRESULT result) {
    // A done notice that does not belong to a search of this dialog is dropped.
    if (!fSearching_) return;
    fSearching_ = false;
    // The destructor is waiting for exactly this notice. The display is left alone, since the
    // dialog is going away.
    if (waitLoop_) {
        waitLoop_->quit();
        return;
    }
    searching_->hide();
    slider_->hide();
    buttons_[IDP_SEARCH]->setText(tr("S&earch..."));
    if (result == RC_OK) {
        PPROMPT_DATA pd = p_->pPromptData;
        setWindowTitle(tr("Match found for \"%1\"").arg(fnVolumeText(pd->szSearchPattern)));
        // Comes before the show is posted, as showCluster() draws from PROMPT_DATA.
        fnPromptShowSearchHit(p_);
        post(UM_SHOW_CLUSTER);
        enableShowing();
    } else {
        // Any result other than RC_OK comes here. A direction that had run out before the search,
        // for example, is disabled again afterwards.
        for (auto it = enabledBeforeSearch_.cbegin(); it != enabledBeforeSearch_.cend(); ++it)
            buttons_[it.key()]->setEnabled(it.value());
        char text[100];
        fnGetResultMessage(text, result);
        error(fnShownCoreText(text));
    }
    showCounts();
}

bool PromptedDialog::writeHandle(HFILE* phWrite, bool* pfLocked) {
    const char* pszDrive = p_->pDriveRecord->szDriveMode;
    // Ok brings a locked handle and Abort gives up; any other answer goes on to the open below.
    // The caller needs *pfLocked to release the handle in the matching way: fnUnLockDrive for a
    // locked one, HostClose for one opened here.
    const Prompter::Answer lock = fnLockDriveOrAsk(prompter_, this, pszDrive, phWrite);
    *pfLocked = lock == Prompter::Ok;
    if (lock == Prompter::Ok) return true;
    if (lock == Prompter::Abort) return false;
    if (ULONG rc = HostOpen(pszDrive, OPEN_IF_EXISTS, OPEN_MODE_DRIVE_WRITE, phWrite)) {
        *phWrite = 0;
        error(tr("Error %1 occurred writing data to disk.").arg(rc));
        return false;
    }
    return true;
}

void PromptedDialog::clear() {
    // Only the cluster shown is cleared, and only while it is free.
    if (const char* pszRefusal = fnPromptClearRefusal(p_)) {
        error(tr("Nothing was cleared: %1.").arg(fnShownCoreText(pszRefusal)));
        return;
    }
    if (prompter_->messageBox(this,
                              tr("Clearing the cluster will prevent you from recovering it in the future.  "
                                             "Do you want to clear it?"),
                              Prompter::QuestionNoYes) != Prompter::Yes)  // Enter keeps the cluster
        return;
    // An unlocked write can lose data that a program is writing to the drive at the same time.
    HFILE hWrite = 0;
    bool fLocked = false;
    // Asked for only after the confirmation, so that the drive is not locked while the question is
    // open. On false there is no handle to release.
    if (!writeHandle(&hWrite, &fLocked)) return;
    enable({IDP_RECOVER, IDP_CLEAR, IDP_SKIP_FWD, IDP_SKIP_BACK, IDP_NO_MORE, IDP_GO, IDP_SEARCH, IDP_CANCEL}, false);
    const ULONG rc = fnPromptClearCluster(p_, hWrite, fLocked ? TRUE : FALSE);
    // Released before any error box appears, so that the drive is not held while the user reads
    // it.
    if (fLocked) fnUnLockDrive(hWrite);
    else HostClose(hWrite);
    // On success the cluster is drawn again; after a failure the old display stays.
    if (rc == 0) post(UM_SHOW_CLUSTER);
    enable({IDP_RECOVER, IDP_CLEAR, IDP_SKIP_FWD, IDP_SKIP_BACK, IDP_SEARCH, IDP_CANCEL}, true);
    buttons_[IDP_NO_MORE]->setEnabled(p_->pRecoverData->ulBytesRecovered > 0);
    buttons_[IDP_GO]->setEnabled(p_->pFileRecord != nullptr);
    if (rc != 0) error(tr("Error %1 occurred writing data to disk.").arg(rc));
    showCounts();
}

// ---------------------------------------------------------------- geometry

void PromptedDialog::resizeEvent(QResizeEvent* e) {
    TextWindow::resizeEvent(e);
    // The edit fills the dialog below the controls: its left margin on either side, one and a
    // half margins below.
    const int x = text_->x(), y = text_->y();
    // For a dialog of 640 by 470 with the edit at 10, 110 this gives 640 - 20 = 620 by 470 - 110 -
    // 15 = 345.
    text_->resize(width() - 2 * x, height() - y - (3 * x) / 2);
    // The panel follows the width but not below what its controls need; its height stays as the
    // constructor set it.
    controls_->resize(std::max(width() - 2 * controls_->x(), controls_->minimumSizeHint().width()), controls_->height());
}
