#include "ui/prompter.h"

#include <QApplication>
#include <QMessageBox>

Prompter::Answer QtPrompter::messageBox(QWidget* owner, const QString& text, Box box) {
    const QString title = QStringLiteral("File Vandrel");
    switch (box) {
    case InfoOk: QMessageBox::information(owner, title, text); return Ok;
    case ErrorOk: QMessageBox::critical(owner, title, text); return Ok;
    case QuestionYesNo:
        return QMessageBox::question(owner, title, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes ? Yes : No;
    case WarningAbortRetryIgnore:
        switch (QMessageBox::warning(owner, title, text, QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore)) {
        case QMessageBox::Abort: return Abort;
        case QMessageBox::Retry: return Retry;
        case QMessageBox::Ignore: return Ignore;
        default: return Closed;
        }
    }
    return Closed;
}

void QtPrompter::alarm(Alarm) { QApplication::beep(); }
