#include "dialogs/target_dir_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <cstring>

#include "core/host_disk.h"
#include "dialogs/dialog_parts.h"
#include "dialogs/filename_field.h"
#include "ui/prompter.h"

namespace {

const int kFieldLimit = 260;
const int kReadLimit = 259;  // the local buffer holds 260 with its terminator

}  // namespace

TargetDirDialog::TargetDirDialog(PCMNDATA p, Prompter* prompter, HelpService* help, QWidget* parent)
    : QDialog(parent), p_(p), prompter_(prompter) {
    setObjectName(QStringLiteral("300"));
    setWindowTitle(QStringLiteral("File Vandrel - Target Directory"));

    drives_ = new QComboBox(this);
    drives_->setObjectName(QStringLiteral("133"));
    drives_->setMinimumContentsLength(3);
    dir_ = new FileSpecField(prompter, this);
    dir_->setObjectName(QStringLiteral("301"));
    dir_->setMinimumWidth(320);
    overwrite_ = new QCheckBox(QStringLiteral(" Replace files with duplicate names"), this);
    overwrite_->setObjectName(QStringLiteral("302"));
    originalDirs_ = new QCheckBox(QStringLiteral(" Append original directory names"), this);
    originalDirs_->setObjectName(QStringLiteral("303"));
    createDirs_ = new QCheckBox(QStringLiteral(" Create directory if required"), this);
    createDirs_->setObjectName(QStringLiteral("304"));
    connect(originalDirs_, &QCheckBox::toggled, createDirs_, &QWidget::setEnabled);
    report_ = new QCheckBox(QStringLiteral(" Save a recovery report"), this);
    report_->setObjectName(QStringLiteral("306"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Specify the drive and path in which to"), this));
    layout->addWidget(new QLabel(QStringLiteral("write the recoverable files."), this));
    layout->addLayout(fnDriveAndNameRow(this, drives_, dir_, QStringLiteral("Directory")));
    layout->addWidget(overwrite_);
    layout->addWidget(originalDirs_);
    auto* indented = new QHBoxLayout;
    indented->addSpacing(style()->pixelMetric(QStyle::PM_IndicatorWidth) + 8);
    indented->addWidget(createDirs_);
    layout->addLayout(indented);
    layout->addWidget(report_);
    layout->addLayout(fnOkCancelHelp(this, DLG_TARGET_DIR, help));

    fnFillTargetDrives(drives_, p_);
    dir_->install();
    dir_->setMaxLength(kFieldLimit);
    drives_->setCurrentIndex(0);
    propose();
    createDirs_->setChecked(true);
    createDirs_->setEnabled(false);
    dir_->setFocus();
}

void TargetDirDialog::propose() {
    PRECOVER_DATA r = p_->pRecoverData;
    if (!fnHasPreviousTarget(p_)) {
        dir_->setText(QStringLiteral("\\"));
        return;
    }
    const QString previous = QString::fromUtf8(r->szRecoverFile);
    // The previous target's last part is dropped; the proposal must pass the field's check.
    dir_->setCheckedText(previous.mid(2, previous.lastIndexOf(QLatin1Char('\\')) - 1));
    const char letter = r->szRecoverFile[0];
    if (!p_->pDriveRecord || letter != p_->pDriveRecord->szDriveMode[0]) fnSelectTargetDrive(drives_, letter);
}

void TargetDirDialog::error(const QString& text) { prompter_->messageBox(this, text, Prompter::ErrorOk); }

void TargetDirDialog::accept() {
    QString text = dir_->text().left(kReadLimit);
    if (text.endsWith(QLatin1Char('\\'))) text.chop(1);
    text = fnSkipBlanks(text);
    if (text.isEmpty()) {
        prompter_->messageBox(this, QStringLiteral("Please specify a recovery path."), Prompter::InfoOk);
        dir_->setText(QString());
        dir_->setFocus();
        return;
    }
    const std::string target = fnComposeTarget(drives_, text);
    if (target.empty()) {
        error(QStringLiteral("Error: path name too long or invalid."));
        return;
    }
    PRECOVER_DATA r = p_->pRecoverData;
    memcpy(r->szRecoverFile, target.c_str(), target.size() + 1);
    if (!checkTarget(target)) return;
    r->fOverwriteFiles = overwrite_->isChecked() ? 1 : 0;
    r->fUseOriginalDir = originalDirs_->isChecked() ? 1 : 0;
    r->fCreateDir = createDirs_->isChecked() ? 1 : 0;
    r->fSaveReport = report_->isChecked() ? 1 : 0;
    done(Accepted);
}

bool TargetDirDialog::checkTarget(const std::string& target) {
    QString refusal = fnTargetOnDriveError(p_, target);
    if (refusal.isEmpty()) {
        HOSTPATHINFO info;
        const ULONG rc = HostQueryPathInfo(target.c_str(), &info);
        if (rc == HERR_NAME_TOO_LONG) refusal = QStringLiteral("Error: path name too long or invalid.");
        else if (rc == 0 && !(info.attrFile & FILE_DIRECTORY)) refusal = QStringLiteral("Error: path not found.");
        else refusal = fnTargetQueryError(rc);
    }
    if (refusal.isEmpty()) return true;
    error(refusal);
    return false;
}

void TargetDirDialog::reject() { done(Rejected); }
