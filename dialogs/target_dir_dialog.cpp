/*
 * Asks for the directory a batch writes its recovered files to, together with the options for
 * doing so. The constructor fills the drive list and has propose() suggest a directory. accept()
 * tidies the text, joins it with the drive, has checkTarget() test the result, and only then
 * stores the options and closes; a refusal leaves the dialog open. Two things outlast the dialog:
 * the accepted directory, until the program ends, and the long-names choice, in the profile.
 */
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
#include "core/host_window.h"
#include "dialogs/dialog_parts.h"
#include "dialogs/filename_field.h"
#include "ui/prompter.h"

namespace {

const int kFieldLimit = 260;
const int kReadLimit = 259;  // the local buffer holds 260 with its terminator
const char* const kLongNamesKey = "UseLongNames";

// The directory this dialog last accepted, "C:\OUT": a batch leaves the last file it wrote as
// the previous target, which lies below it (in an original directory, say).
std::string g_lastDirectory;

}  // namespace

TargetDirDialog::TargetDirDialog(PCMNDATA p, Prompter* prompter, HelpService* help, QWidget* parent)
    : QDialog(parent), p_(p), prompter_(prompter) {
    setObjectName(QStringLiteral("300"));
    setWindowTitle(tr("File Vandrel - Target Directory"));

    drives_ = new QComboBox(this);
    drives_->setObjectName(QStringLiteral("133"));
    drives_->setMinimumContentsLength(3);
    dir_ = new FileSpecField(prompter, this);
    dir_->setObjectName(QStringLiteral("301"));
    dir_->setMinimumWidth(320);
    overwrite_ = new QCheckBox(tr(" &Replace files with duplicate names"), this);
    overwrite_->setObjectName(QStringLiteral("302"));
    originalDirs_ = new QCheckBox(tr(" &Append original directory names"), this);
    originalDirs_->setObjectName(QStringLiteral("303"));
    createDirs_ = new QCheckBox(tr(" &Create directory if required"), this);
    createDirs_->setObjectName(QStringLiteral("304"));
    connect(originalDirs_, &QCheckBox::toggled, createDirs_, &QWidget::setEnabled);
    longNames_ = new QCheckBox(tr(" Use &long names"), this);
    longNames_->setObjectName(QStringLiteral("305"));
    longNames_->setToolTip(tr("Name the files and the original directories by their long names where the "
                                          "volume keeps them"));
    // Only this option is read from the profile; a missing entry counts as off.
    longNames_->setChecked(HostProfileReadInt(kLongNamesKey, 0) != 0);
    report_ = new QCheckBox(tr(" &Save a recovery report"), this);
    report_->setObjectName(QStringLiteral("306"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Specify the drive and path in which to"), this));
    layout->addWidget(new QLabel(tr("write the recoverable files."), this));
    layout->addLayout(fnDriveAndNameRow(this, drives_, dir_, tr("D&irectory")));
    layout->addWidget(overwrite_);
    layout->addWidget(originalDirs_);
    auto* indented = new QHBoxLayout;
    // The indent, a check mark's width and 8 more, shows that the box below depends on the one
    // above.
    indented->addSpacing(style()->pixelMetric(QStyle::PM_IndicatorWidth) + 8);
    indented->addWidget(createDirs_);
    layout->addLayout(indented);
    layout->addWidget(longNames_);
    layout->addWidget(report_);
    layout->addLayout(fnOkCancelHelp(this, DLG_TARGET_DIR, help));

    // The drives must be listed before propose(), which works with this list.
    fnFillTargetDrives(drives_, p_);
    dir_->install();
    dir_->setMaxLength(kFieldLimit);
    propose();
    // The connection above reacts only to changes, and the box it follows starts unchecked, so the
    // first state is set by hand.
    createDirs_->setChecked(true);
    createDirs_->setEnabled(false);
    dir_->setFocus();
}

// The directory this dialog accepted last, while the previous target is that directory or lies
// below it (the batch's last file); else the previous target's directory (its last part
// dropped); else the home directory. The proposal must pass the field's check.
void TargetDirDialog::propose() {
    std::string last = p_->pRecoverData->szRecoverFile;
    // The backslash is part of the comparison, so that only whole directory names match: C:\OUT
    // covers C:\OUT\A.TXT, but not C:\OUTER\A.TXT.
    if (!g_lastDirectory.empty() && (last == g_lastDirectory || last.compare(0, g_lastDirectory.size() + 1, g_lastDirectory + "\\") == 0))
        last = g_lastDirectory + "\\";
    dir_->setCheckedText(fnProposeTargetDir(drives_, last.c_str()));
}

void TargetDirDialog::error(const QString& text) { prompter_->messageBox(this, text, Prompter::ErrorOk); }

void TargetDirDialog::accept() {
    QString text = dir_->text().left(kReadLimit);
    if (text.endsWith(QLatin1Char('\\'))) text.chop(1);
    text = fnSkipBlanks(text);
    if (text.isEmpty()) {
        prompter_->messageBox(this, tr("Please specify a recovery path."), Prompter::InfoOk);
        dir_->setText(QString());
        dir_->setFocus();
        return;
    }
    const std::string target = fnComposeTarget(drives_, text);
    // An empty result is how fnComposeTarget reports a path it cannot use.
    if (target.empty()) {
        error(tr("Error: path name too long or invalid."));
        return;
    }
    PRECOVER_DATA r = p_->pRecoverData;
    memcpy(r->szRecoverFile, target.c_str(), target.size() + 1);
    if (!checkTarget(target)) return;
    // The options are stored only once the target has passed, so a refusal leaves the earlier ones
    // in place.
    r->fOverwriteFiles = overwrite_->isChecked() ? 1 : 0;
    r->fUseOriginalDir = originalDirs_->isChecked() ? 1 : 0;
    // A disabled box keeps its check mark, so this can be 1 while fUseOriginalDir is 0.
    r->fCreateDir = createDirs_->isChecked() ? 1 : 0;
    r->fUseLongNames = longNames_->isChecked() ? 1 : 0;
    HostProfileWriteString(kLongNamesKey, longNames_->isChecked() ? "1" : "0");
    // Remembered only after every check, for propose() in the next dialog of this run.
    g_lastDirectory = target;
    r->fSaveReport = report_->isChecked() ? 1 : 0;
    done(Accepted);
}

// The directory must be there and take files: a batch into one that is not fails every file.
bool TargetDirDialog::checkTarget(const std::string& target) {
    // An empty refusal means no objection so far, and the path is queried only while that holds.
    // The drive comes first, then whether the path exists and is a directory, then whether it can
    // be written to, so the user reads about the first obstacle.
    QString refusal = fnTargetOnDriveError(p_, target);
    if (refusal.isEmpty()) {
        HOSTPATHINFO info;
        const ULONG rc = HostQueryPathInfo(target.c_str(), &info);
        if (rc == HERR_NAME_TOO_LONG) refusal = tr("Error: path name too long or invalid.");
        else if (rc == 0 && !(info.attrFile & FILE_DIRECTORY)) refusal = tr("Error: path not found.");
        else if (rc == 0) refusal = fnDirectoryWriteError(target);
        else {
            // An error that the query has no text for falls through to the wording for write
            // errors, so that it is less likely to pass unreported.
            refusal = fnTargetQueryError(rc);
            if (refusal.isEmpty()) refusal = fnTargetWriteError(rc);  // a missing last part too
        }
    }
    if (refusal.isEmpty()) return true;
    error(refusal);
    return false;
}

void TargetDirDialog::reject() { done(Rejected); }
