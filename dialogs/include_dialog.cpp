/*
 * Lets the user edit the file and directory masks of the include filter and writes both back to
 * IncludeSpecs on OK. The constructor fills each field from the typed UTF-8 form where there is
 * one, else from the code-page form. accept() passes each field through storeMask, which writes
 * both forms from the same text, so that they stay a matching pair.
 */
#include "dialogs/include_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstring>

#include "core/host_disk.h"
#include "dialogs/dialog_parts.h"

namespace {

const int kFileLimit = 15, kDirLimit = 259;

// A mask from its first non-blank, "*" when blank, in the volume's code page as the names it
// meets, and as typed (UTF-8) for whole names. Trailing blanks stay.
template <size_t N, size_t L>
void storeMask(char (&mask)[N], char (&typedMask)[L], const QString& typed, int limit) {
    QString text = fnSkipBlanks(typed.left(limit));
    if (text.isEmpty()) text = QStringLiteral("*");
    const QByteArray utf8 = text.toUtf8().left((qsizetype)L - 1);
    // The size plus one takes the terminator along, since the data of a QByteArray ends in a null;
    // the cut above left a byte of typedMask for it.
    memcpy(typedMask, utf8.constData(), (size_t)utf8.size() + 1);
    char volume[N];
    // The conversion goes to a local buffer, so that mask is written once, with a finished name
    // from whichever branch supplied it.
    if (HostHostNameToVolume(text.toUtf8().constData(), volume, N) != 0) {
        // Too long once encoded: keep what fits of the characters.
        const QByteArray latin = text.toLatin1().left((qsizetype)N - 1);
        memcpy(volume, latin.constData(), (size_t)latin.size() + 1);
    }
    memcpy(mask, volume, N);
}

// The mask as typed where there is one, else its code-page form.
QString shownMask(const char* pszMask, const char* pszTyped) {
    return *pszTyped ? QString::fromUtf8(pszTyped) : fnVolumeText(pszMask);
}

}  // namespace

IncludeDialog::IncludeDialog(PCMNDATA p, HelpService* help, QWidget* parent) : QDialog(parent), p_(p) {
    setObjectName(QStringLiteral("170"));
    setWindowTitle(tr("File Vandrel - Include Specifications"));
    files_ = new QLineEdit(shownMask(p_->IncludeSpecs.szFileName, p_->IncludeSpecs.szLongFileName), this);
    files_->setObjectName(QStringLiteral("171"));
    // Setting the limit also cuts a longer text that is already in the field.
    files_->setMaxLength(kFileLimit);
    dirs_ = new QLineEdit(shownMask(p_->IncludeSpecs.szDirName, p_->IncludeSpecs.szLongDirName), this);
    dirs_->setObjectName(QStringLiteral("172"));
    dirs_->setMaxLength(kDirLimit);
    dirs_->setMinimumWidth(260);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Specify the files and/or directories to be included"), this));
    layout->addWidget(new QLabel(tr("in the list.  Use \"*\" for wildcards."), this));
    auto* grid = new QGridLayout;
    auto* filesLabel = new QLabel(tr("&Files"), this);
    filesLabel->setBuddy(files_);
    auto* dirsLabel = new QLabel(tr("&Directories"), this);
    dirsLabel->setBuddy(dirs_);
    grid->addWidget(filesLabel, 0, 0);
    grid->addWidget(files_, 0, 1);
    grid->addWidget(dirsLabel, 1, 0);
    grid->addWidget(dirs_, 1, 1);
    layout->addLayout(grid);
    layout->addLayout(fnOkCancelHelp(this, DLG_INCLUDE, help));
    files_->setFocus();
}

void IncludeDialog::accept() {
    storeMask(p_->IncludeSpecs.szFileName, p_->IncludeSpecs.szLongFileName, files_->text(), kFileLimit);
    storeMask(p_->IncludeSpecs.szDirName, p_->IncludeSpecs.szLongDirName, dirs_->text(), kDirLimit);
    // Closes only after both masks are stored, so a caller that sees Accepted finds the new pair.
    done(Accepted);
}

void IncludeDialog::reject() { done(Rejected); }
