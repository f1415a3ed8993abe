/*
 * Shows the bytes in the shared recovery data as text or hex dump and switches between them on a
 * click. The constructor builds the buttons, has the base class restore font and position, fills
 * the text area and then sets the title. Each switch refills the text from buffers already in
 * memory.
 */
#include "dialogs/view_dialog.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

#include "dialogs/dialog_parts.h"
#include "ui/translation.h"

ViewDialog::ViewDialog(PCMNDATA p, HelpService* help, QWidget* parent) : TextWindow(p, "SaveAppView", parent) {
    setObjectName(QStringLiteral("180"));
    setWindowTitle(tr("File Vandrel - Viewing ..."));
    text_->setObjectName(QStringLiteral("181"));
    auto* cancel = new QPushButton(tr("Cancel"), this);
    cancel->setObjectName(QStringLiteral("2"));
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &ViewDialog::reject);
    auto* helpButton = new QPushButton(tr("&Help"), this);
    fnInstallHelp(this, DLG_VIEW, help, helpButton);
    ascii_ = new QRadioButton(tr("&ASCII"), this);
    ascii_->setObjectName(QStringLiteral("183"));
    binary_ = new QRadioButton(tr("&Binary"), this);
    binary_->setObjectName(QStringLiteral("184"));
    auto* modes = new QButtonGroup(this);
    // The ids are the view modes themselves, so a clicked id goes straight to showMode and into
    // iViewMode.
    modes->addButton(ascii_, VIEW_ASCII);
    modes->addButton(binary_, VIEW_BINARY);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(font_);
    buttons->addWidget(cancel);
    buttons->addWidget(helpButton);
    buttons->addStretch();
    buttons->addWidget(ascii_);
    buttons->addWidget(binary_);
    layout_->addLayout(buttons);
    resize(560, 400);

    // Follows resize, so that a saved position overrides the 560 by 400 default.
    restoreSettings();
    const int32 iMode = p_->iViewMode == VIEW_ASCII ? VIEW_ASCII : VIEW_BINARY;
    // setChecked does not emit idClicked, so the first text needs this direct call.
    showMode(iMode);
    (iMode == VIEW_ASCII ? ascii_ : binary_)->setChecked(true);
    connect(modes, &QButtonGroup::idClicked, this, [this](int id) {
        showMode(id);
        // Deferred until the click has been handled, so the focus ends on the text and not on the
        // radio button.
        QTimer::singleShot(0, text_, [this] { text_->setFocus(); });
        p_->iViewMode = id;
    });

    PRECOVER_DATA r = p_->pRecoverData;
    if (PFILERECORD f = p_->pFileRecord)
        setWindowTitle(tr("Viewing %1 bytes of %2\\%3")
                           .arg(r->ulBytesRecovered)
                           .arg(fnShownDirectory(f->szDirName), fnVolumeText(f->szFileName)));
    else
        setWindowTitle(tr("Viewing results of Search"));
    text_->setFocus();
}

void ViewDialog::showMode(int32 iMode) {
    PRECOVER_DATA r = p_->pRecoverData;
    text_->setUpdatesEnabled(false);
    // Each form has its own buffer and its own length.
    if (iMode == VIEW_ASCII) text_->setPlainText(fnVolumeBytesText(r->pViewBuffer, r->ulBytesRecovered));
    else text_->setPlainText(fnDumpText(r->pViewDataHexFormat, r->ulBytesFormattedData));
    text_->setUpdatesEnabled(true);
}
