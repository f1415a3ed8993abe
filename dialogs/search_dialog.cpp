/*
 * Asks for the text to look for in a drive's free space and keeps it in PROMPT_DATA as bytes of
 * the volume's code page. storePattern() converts the whole field on each edit, so the typed text
 * outlasts Cancel and is offered again when the dialog is next built on the same data. accept()
 * converts once more and also sets the length, which decides whether the dialog may close.
 */
#include "dialogs/search_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstring>

#include "core/host_disk.h"
#include "dialogs/dialog_parts.h"
#include "ui/prompter.h"

namespace {

const int kFieldLimit = 50;
const ULONG kPatternSize = sizeof(PROMPT_DATA::szSearchPattern);  // 49 and the terminator

}  // namespace

SearchDialog::SearchDialog(PCMNDATA p, Prompter* prompter, HelpService* help, QWidget* parent)
    : QDialog(parent), p_(p), prompter_(prompter) {
    setObjectName(QStringLiteral("250"));
    setWindowTitle(tr("Search the Free Space on a FAT Drive"));
    text_ = new QLineEdit(this);
    text_->setObjectName(QStringLiteral("251"));
    text_->setMaxLength(kFieldLimit);
    text_->setMinimumWidth(300);
    search_ = new QPushButton(tr("&Search"), this);
    search_->setObjectName(QStringLiteral("157"));
    search_->setDefault(true);
    auto* cancel = new QPushButton(tr("Cancel"), this);
    cancel->setObjectName(QStringLiteral("2"));
    cancel->setAutoDefault(false);
    auto* helpButton = new QPushButton(tr("&Help"), this);
    connect(search_, &QPushButton::clicked, this, &SearchDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &SearchDialog::reject);
    fnInstallHelp(this, DLG_SEARCH, help, helpButton);

    auto* layout = new QVBoxLayout(this);
    auto* textLabel = new QLabel(tr("Specify the &text string to search for."), this);
    textLabel->setBuddy(text_);
    layout->addWidget(textLabel);
    layout->addWidget(new QLabel(tr("Note that the search is case sensitive."), this));
    layout->addWidget(text_);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(search_);
    buttons->addWidget(cancel);
    buttons->addWidget(helpButton);
    buttons->addStretch();
    layout->addLayout(buttons);

    PPROMPT_DATA pd = p_->pPromptData;
    // Filled before textChanged is connected, so that showing the stored pattern does not write it
    // back.
    text_->setText(fnVolumeText(pd->szSearchPattern));
    search_->setEnabled(pd->cbSearchPattern != 0);
    // Every edit goes to the pattern at once; the length only with Search.
    connect(text_, &QLineEdit::textChanged, this, [this](const QString& t) {
        storePattern();
        search_->setEnabled(!t.isEmpty());
    });
    text_->setFocus();
    // Wide enough for the whole title, in a title bar's bold font beside its buttons.
    QFont bold = font();
    bold.setBold(true);
    setMinimumWidth(QFontMetrics(bold).horizontalAdvance(windowTitle()) + 120);
}

USHORT SearchDialog::storePattern() {
    PPROMPT_DATA pd = p_->pPromptData;
    // The text is sought as the volume's bytes; each character is one byte of its code page.
    QString text = text_->text().left((qsizetype)kPatternSize - 1);
    while (HostHostNameToVolume(text.toUtf8().constData(), pd->szSearchPattern, kPatternSize) != 0) text.chop(1);
    // The length is in bytes without the terminator, at most 49, so it fits a USHORT.
    return (USHORT)strlen(pd->szSearchPattern);
}

void SearchDialog::accept() {
    PPROMPT_DATA pd = p_->pPromptData;
    // The edit handler ignores the returned length; it is set here, together with the text it
    // belongs to.
    pd->cbSearchPattern = storePattern();
    if (pd->cbSearchPattern != 0) {
        done(Accepted);
        return;
    }
    prompter_->messageBox(this, tr("Please specify search text."), Prompter::InfoOk);
    // Stays off until the next edit leaves some text in the field, when the handler of textChanged
    // turns it on again.
    search_->setEnabled(false);
}

void SearchDialog::reject() { done(Rejected); }
