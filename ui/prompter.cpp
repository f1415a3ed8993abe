/*
 * Puts the program's questions on the desktop as Qt message boxes, and uses the Prompter interface
 * to settle whether a clear may go ahead on a drive. fnLockDriveOrAsk first rules out drives that
 * can only be read, then tries the lock until it succeeds or the user stops retrying.
 */
#include "ui/prompter.h"

#include <QApplication>
#include <QMessageBox>

#include "core/drive_list.h"
#include "host/drive_map.h"
#include "ui/translation.h"

Prompter::Answer QtPrompter::messageBox(QWidget* owner, const QString& text, Box box) {
    const QString title = QStringLiteral("File Vandrel");
    switch (box) {
    case InfoOk: QMessageBox::information(owner, title, text); return Ok;
    case ErrorOk: QMessageBox::critical(owner, title, text); return Ok;
    case QuestionYesNo:
    case QuestionNoYes: {
        // NoButton leaves the choice of default button to Qt.
        const QMessageBox::StandardButton defaultButton = box == QuestionNoYes ? QMessageBox::No : QMessageBox::NoButton;
        // Whatever is not a clear Yes counts as No.
        return QMessageBox::question(owner, title, text, QMessageBox::Yes | QMessageBox::No, defaultButton) == QMessageBox::Yes
                   ? Yes
                   : No;
    }
    case WarningAbortRetryIgnore:
        switch (QMessageBox::warning(owner, title, text, QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore)) {
        case QMessageBox::Abort: return Abort;
        case QMessageBox::Retry: return Retry;
        case QMessageBox::Ignore: return Ignore;
        default: return Closed;
        }
    }
    // Reached only for a box value that no case above handles.
    return Closed;
}

// The kind of alarm makes no difference here: each gives the same beep.
void QtPrompter::alarm(Alarm) { QApplication::beep(); }

Prompter::Answer fnLockDriveOrAsk(Prompter* prompter, QWidget* owner, const char* pszDrive, ULONG* phDrive) {
    // A container is only read: no lock or its absence would let a clear write it.
    const std::string readOnly = HostReadOnlyReason(pszDrive[0]);
    if (!readOnly.empty()) {
        prompter->messageBox(
            owner, QCoreApplication::translate("QtPrompter", "Nothing can be cleared here: %1.").arg(fnShownCoreText(readOnly)),
            Prompter::ErrorOk);
        // Abort is returned before any lock is tried, so *phDrive is left untouched.
        return Prompter::Abort;
    }
    for (;;) {
        // Zero means the lock was taken. Retry comes back here, with no limit on the number of
        // tries.
        if (fnLockDrive(pszDrive, phDrive) == 0) return Prompter::Ok;
        const QString text = QCoreApplication::translate(
            "QtPrompter",
            "Unable to lock the drive. Continuing without locking the drive may result in lost data if programs are "
            "currently writing to the drive.\n\nClose all programs using the drive and press Retry. Press Ignore to "
            "continue without locking the drive. Press Abort to cancel processing.");
        const Prompter::Answer answer = prompter->messageBox(owner, text, Prompter::WarningAbortRetryIgnore);
        if (answer == Prompter::Retry) continue;
        // Only an explicit Ignore goes on without the lock; a box that ends as Closed counts as
        // Abort.
        return answer == Prompter::Ignore ? Prompter::Ignore : Prompter::Abort;
    }
}
