#include "dialogs/text_window.h"

#include <QFontDialog>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "core/host_window.h"
#include "dialogs/dialog_parts.h"

TextWindow::TextWindow(PCMNDATA p, const char* pszPositionKey, QWidget* parent)
    : QDialog(parent), p_(p), pszPositionKey_(pszPositionKey) {
    setSizeGripEnabled(true);
    text_ = new QPlainTextEdit(this);
    text_->setReadOnly(true);
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    text_->setUndoRedoEnabled(false);
    text_->setFrameShape(QFrame::Box);
    text_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    text_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    font_ = new QPushButton(tr("&Font..."), this);
    font_->setObjectName(QStringLiteral("182"));
    font_->setAutoDefault(false);
    connect(font_, &QPushButton::clicked, this, &TextWindow::chooseFont);
    layout_ = new QVBoxLayout(this);
    // The text area keeps its lower-left corner and its margins when the dialog is sized: as
    // wide as the dialog less a margin each side, as high as it less the buttons' strip below
    // and one and a half margins above.
    const int m = layout_->contentsMargins().left();
    layout_->setContentsMargins(m, m * 3 / 2, m, m);
    layout_->addWidget(text_, 1);
}

bool TextWindow::applyFontText(const QString& fontText) {
    QFont font;
    if (!fnFontFromText(fontText, &font)) return false;
    text_->setFont(font);
    HostProfileWriteString("FontNameSize", fontText.toUtf8().constData());
    return true;
}

void TextWindow::restoreSettings() {
    char text[256];
    HostProfileReadString("FontNameSize", kDefaultFontText, text, sizeof text);
    QFont font;
    if (fnFontFromText(QString::fromUtf8(text), &font) || fnFontFromText(QString::fromLatin1(kDefaultFontText), &font))
        text_->setFont(font);
    p_->fSaveWindow = 0;
    if (!p_->fNoSavedPos) {
        char saved[4096];
        if (HostProfileReadString(pszPositionKey_, "", saved, sizeof saved) != 0)
            restoreGeometry(QByteArray::fromBase64(QByteArray(saved)));
    }
}

void TextWindow::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // The moves and sizes of showing the dialog arrive before this; later ones are the user's.
    QTimer::singleShot(0, this, [this] { fAttached_ = true; });
}

void TextWindow::moveEvent(QMoveEvent* e) {
    if (fAttached_) p_->fSaveWindow = 1;
    QDialog::moveEvent(e);
}

void TextWindow::resizeEvent(QResizeEvent* e) {
    if (fAttached_) p_->fSaveWindow = 1;
    QDialog::resizeEvent(e);
}

void TextWindow::finish(int result) {
    if (p_->fSaveWindow) HostProfileWriteString(pszPositionKey_, saveGeometry().toBase64().constData());
    done(result);
}

void TextWindow::chooseFont() {
    QFont font = text_->font();
    bool fChosen = false;
    if (fontChooser) fChosen = fontChooser(this, &font);
    else font = QFontDialog::getFont(&fChosen, text_->font(), this, tr("File Vandrel - Font"));
    if (fChosen) {
        const QString fontText = fnTextFromFont(font);
        if (!fontText.isEmpty()) applyFontText(fontText);
    }
    text_->setFocus();
}
