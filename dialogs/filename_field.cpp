#include "dialogs/filename_field.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QRegularExpression>
#include <string>

#include "ui/prompter.h"

FileSpecField::FileSpecField(Prompter* prompter, QWidget* parent) : QLineEdit(parent), prompter_(prompter) {
    setAcceptDrops(false);  // a drop would bypass the check
}

bool FileSpecField::isValid(QChar c) {
    const char16_t u = c.unicode();
    if (u >= 'A' && u <= 'Z') return true;
    if (u >= 'a' && u <= 'z') return true;
    if (u >= '0' && u <= '9') return true;
    return u < 128 && (u == ' ' || std::char_traits<char>::find("~!@#$%^&*_-=+[].?\\", 18, (char)u));
}

bool FileSpecField::allValid(const QString& text) {
    for (QChar c : text)
        if (!isValid(c)) return false;
    return true;
}

void FileSpecField::reject() {
    if (prompter_) prompter_->alarm(Prompter::Error);
}

bool FileSpecField::setText(const QString& text) {
    if (fInstalled_ && !allValid(text)) {
        reject();
        return false;
    }
    QLineEdit::setText(text);
    return true;
}

bool FileSpecField::checkedPaste(QClipboard::Mode mode) {
    QString text = QApplication::clipboard()->text(mode);
    const qsizetype end = text.indexOf(QRegularExpression(QStringLiteral("[\r\n]")));
    if (end >= 0) text.truncate(end);
    if (QApplication::clipboard()->text(mode).isEmpty() || !allValid(text)) {
        reject();
        return false;
    }
    insert(text);
    return true;
}

void FileSpecField::keyPressEvent(QKeyEvent* e) {
    if (!fInstalled_ || isReadOnly()) return QLineEdit::keyPressEvent(e);
    if (e->matches(QKeySequence::Paste)) {
        checkedPaste();
        e->accept();
        return;
    }
    const QString text = e->text();
    const bool fCharacter = !text.isEmpty() && text[0].isPrint() && !(e->modifiers() & (Qt::ControlModifier | Qt::MetaModifier));
    if (fCharacter && !allValid(text)) {
        reject();
        e->accept();
        return;
    }
    QLineEdit::keyPressEvent(e);
}

void FileSpecField::inputMethodEvent(QInputMethodEvent* e) {
    if (fInstalled_ && !allValid(e->commitString())) {
        reject();
        e->accept();
        return;
    }
    QLineEdit::inputMethodEvent(e);
}

void FileSpecField::contextMenuEvent(QContextMenuEvent* e) {
    QMenu* menu = createStandardContextMenu();
    if (fInstalled_)
        for (QAction* a : menu->actions())
            if (a->objectName() == QLatin1String("edit-paste")) {
                disconnect(a, &QAction::triggered, nullptr, nullptr);
                connect(a, &QAction::triggered, this, [this] { checkedPaste(); });
            }
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(e->globalPos());
}

void FileSpecField::mouseReleaseEvent(QMouseEvent* e) {
    // The middle button pastes the selection: checked like any paste.
    if (fInstalled_ && e->button() == Qt::MiddleButton && QApplication::clipboard()->supportsSelection()) {
        checkedPaste(QClipboard::Selection);
        e->accept();
        return;
    }
    QLineEdit::mouseReleaseEvent(e);
}
