/*
 * Builds a text window with a picture and release line above the text and a row of buttons below
 * it, then fills it from a notes resource. The constructor arranges its widgets around members it
 * takes ready-made from the base class, restores the settings, and only then loads the notes and
 * the picture. Enter ends the window with code 1, while Cancel rejects it.
 */
#include "dialogs/about_dialog.h"

#include <QFile>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/host_disk.h"
#include "core/version.h"
#include "dialogs/dialog_parts.h"
#include "ui/animation.h"

AboutDialog::AboutDialog(PCMNDATA p, QWidget* parent, const QString& notesPath) : TextWindow(p, "SaveAppAbout", parent) {
    setObjectName(QStringLiteral("120"));
    setWindowTitle(tr("File Vandrel - Product Information"));
    text_->setObjectName(QStringLiteral("128"));
    picture_ = new QLabel(this);
    picture_->setObjectName(QStringLiteral("126"));
    auto* release = new QLabel(tr("<b>File Vandrel</b><br>Release %1<br>Recovers erased files from FAT, exFAT and HPFS volumes").arg(QStringLiteral(VANDREL_RELEASE)),
                               this);
    auto* header = new QHBoxLayout;
    header->addWidget(picture_);
    header->addWidget(release, 1);
    layout_->insertLayout(0, header);
    auto* cancel = new QPushButton(tr("Cancel"), this);
    cancel->setObjectName(QStringLiteral("2"));
    // An auto-default button takes Enter itself while it has the focus. With this off the key
    // reaches keyPressEvent, which finishes with 1 instead of rejecting.
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &AboutDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(font_);
    buttons->addWidget(cancel);
    buttons->addStretch();
    layout_->addLayout(buttons);
    resize(600, 460);

    restoreSettings();
    text_->setPlainText(notesText(notesPath));
    // The picture's background takes the dialog's own background colour.
    QImage image(QStringLiteral(":/art/about.png"));
    // Without the image the label just stays empty. The colours are mapped before the pixmap is
    // made, since the label shows that copy.
    if (!image.isNull()) {
        fnMapBitmapColors(&image, palette().color(QPalette::Window).rgb());
        picture_->setPixmap(QPixmap::fromImage(image));
    }
    text_->setFocus();
}

QString AboutDialog::notesText(const QString& notesPath) {
    QFile file(notesPath);
    if (!file.open(QIODevice::ReadOnly))
        // The message keeps its terminator, which becomes a line end like every other.
        return tr("Error %1 getting the README text from the EXE.\n").arg((ULONG)HERR_FILE_NOT_FOUND);
    QByteArray notes = file.readAll();
    // Works on the raw bytes, before decoding: "A", NUL, "B", NUL becomes the two lines A and B.
    notes.replace('\0', '\n');
    return QString::fromUtf8(notes);
}

void AboutDialog::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        finish(1);
        return;
    }
    TextWindow::keyPressEvent(e);
}
