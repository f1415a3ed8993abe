#include "dialogs/target_file_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstring>

#include "core/host_disk.h"
#include "core/host_name.h"
#include "dialogs/dialog_parts.h"
#include "dialogs/filename_field.h"
#include "ui/dialog_service.h"
#include "ui/prompter.h"

namespace {

const int kMaxName = (int)sizeof(RECOVER_DATA::szRecoverFile) - 1;  // a host path's limit

bool isSearch(PCMNDATA p) { return p->fWorkAction == WORK_SEARCH || p->fWorkAction == WORK_SEARCH_NEXT; }

}  // namespace

TargetFileDialog::TargetFileDialog(PCMNDATA p, Prompter* prompter, HelpService* help, QWidget* parent)
    : QDialog(parent), p_(p), prompter_(prompter) {
    setObjectName(QStringLiteral("132"));
    setWindowTitle(tr("File Vandrel - Target File"));

    drives_ = new QComboBox(this);
    drives_->setObjectName(QStringLiteral("133"));
    drives_->setMinimumContentsLength(3);
    name_ = new FileSpecField(prompter, this);
    name_->setObjectName(QStringLiteral("134"));
    name_->setMinimumWidth(320);
    replace_ = new QCheckBox(tr(" &Replace file if exists"), this);
    replace_->setObjectName(QStringLiteral("135"));
    prompted_ = new QCheckBox(tr(" Pr&ompted Recovery (FAT and exFAT drives only)"), this);
    prompted_->setObjectName(QStringLiteral("136"));
    // A report is of an ordinary recovery: a prompted one writes cluster by cluster.
    report_ = new QCheckBox(tr(" &Save a recovery report"), this);
    report_->setObjectName(QStringLiteral("137"));
    connect(prompted_, &QCheckBox::toggled, report_, [this](bool fOn) { report_->setEnabled(!fOn && p_->pFileRecord); });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Specify the drive, path and filename in which to"), this));
    layout->addWidget(new QLabel(tr("write the recoverable data."), this));
    layout->addLayout(fnDriveAndNameRow(this, drives_, name_, tr("&Path and Filename")));
    layout->addWidget(replace_);
    layout->addWidget(prompted_);
    layout->addWidget(report_);
    layout->addLayout(fnOkCancelHelp(this, DLG_TARGET_FILE, help));

    fnFillTargetDrives(drives_, p_);
    propose();
    name_->install();
    name_->setMaxLength(kMaxName);
    prompted_->setEnabled(p_->pDriveRecord && (p_->pDriveRecord->fType & (DRIVE_FAT | DRIVE_EXFAT)) && p_->pFileRecord);
    report_->setEnabled(p_->pFileRecord != nullptr);
    name_->setFocus();
}

// The long name where the volume gave one, else the listed name with its lost first character
// as "x". A name read from the volume names one file: no separator of it may open a directory.
QString TargetFileDialog::proposedName(const FILERECORD* pFile) {
    if (pFile->pszLongName) return QString::fromStdString(fnSafeHostComponent(pFile->pszLongName));
    QString file = fnVolumeText(pFile->szFileName);
    if (file.startsWith(QLatin1Char('?'))) file[0] = QLatin1Char('x');
    return file.replace(QLatin1Char('\\'), QLatin1Char('x')).replace(QLatin1Char('/'), QLatin1Char('x'));
}

// In the last target's directory, else in the home directory; a search has no name to give.
void TargetFileDialog::propose() {
    const QString dir = fnProposeTargetDir(drives_, p_->pRecoverData->szRecoverFile);
    name_->setText(p_->pFileRecord ? dir + proposedName(p_->pFileRecord) : dir);
}

void TargetFileDialog::error(const QString& text) { prompter_->messageBox(this, text, Prompter::ErrorOk); }

void TargetFileDialog::accept() {
    const QString entered = fnSkipBlanks(name_->text().left(kMaxName));
    if (entered.isEmpty()) {
        prompter_->messageBox(this, tr("Please specify a filename."), Prompter::InfoOk);
        name_->setText(QString());
        name_->setFocus();
        return;
    }
    const std::string target = fnComposeTarget(drives_, entered);
    if (target.empty()) {
        error(tr("Error: filename too long or invalid."));
        return;
    }
    PRECOVER_DATA r = p_->pRecoverData;
    memcpy(r->szRecoverFile, target.c_str(), target.size() + 1);
    if (!checkTarget(target)) return;
    r->fSaveReport = report_->isEnabled() && report_->isChecked() ? 1 : 0;
    done(int(prompted_->isChecked() ? TargetFileResult::PromptedRecovery : TargetFileResult::Recovery));
}

bool TargetFileDialog::checkTarget(const std::string& target) {
    QString refusal = fnTargetOnDriveError(p_, target);
    ULONG rc = 0;
    if (refusal.isEmpty()) {
        HOSTPATHINFO info;
        rc = HostQueryPathInfo(target.c_str(), &info);
        if (rc == HERR_NAME_TOO_LONG) refusal = tr("Error: filename too long or invalid.");
        else if (rc == 0 && !replace_->isChecked()) refusal = tr("Filename specified already exists.");
        else refusal = fnTargetQueryError(rc);
    }
    if (refusal.isEmpty()) return proveWritable(target);
    error(refusal);
    return false;
}

// The target is opened staged, as the recovery opens it: an existing file is neither cut nor
// removed, and is replaced only by a recovery that succeeds. During a search the target is
// handed over open for the prompted recovery to write at once; otherwise the open only proves
// that the target can be written, and closing it discards what it made.
bool TargetFileDialog::proveWritable(const std::string& target) {
    PRECOVER_DATA r = p_->pRecoverData;
    const bool fSearch = isSearch(p_);
    HFILE h = 0;
    const ULONG rc = HostOpen(target.c_str(), OPEN_CREATE_REPLACE,
                              OPEN_SHARE_DENYREADWRITE | OPEN_ACCESS_READWRITE | OPEN_FLAGS_STAGED, &h);
    if (rc != 0) {
        if (rc == HERR_ACCESS_DENIED) error(tr("Error: cannot write to the drive."));
        else error(fnTargetWriteError(rc));
        return false;
    }
    if (fSearch) {
        r->hOutputFile = h;
        return true;
    }
    HostClose(h);
    r->hOutputFile = 0;
    return true;
}

void TargetFileDialog::reject() { done(int(TargetFileResult::Cancelled)); }
