#include "dialogs/filename_field.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QRegularExpression>
#include <algorithm>

#include "ui/prompter.h"

FileSpecValidator::FileSpecValidator(Prompter* prompter, QLineEdit* field)
    : QValidator(field), prompter_(prompter), held_(field->text()) {
    // The field reports every text it takes, after its validator has judged the edit.
    connect(field, &QLineEdit::textChanged, this, [this](const QString& text) { held_ = text; });
}

bool FileSpecValidator::isValid(QChar c) { return c != QLatin1Char('/') && c != QChar(0); }

bool FileSpecValidator::allValid(const QString& text) {
    for (QChar c : text)
        if (!isValid(c)) return false;
    return true;
}

void FileSpecValidator::refuse() const {
    if (prompter_) prompter_->alarm(Prompter::Error);
}

QValidator::State FileSpecValidator::validate(QString& input, int& pos) const {
    if (!judging) return Acceptable;
    // The edit replaced a middle part of the held text: what stands between the common start
    // and the common end is what it added.
    const qsizetype shorter = std::min(input.size(), held_.size());
    qsizetype start = 0;
    while (start < shorter && input[start] == held_[start]) ++start;
    qsizetype end = 0;
    while (end < shorter - start && input[input.size() - 1 - end] == held_[held_.size() - 1 - end]) ++end;
    QString added = input.mid(start, input.size() - start - end);
    const qsizetype lineEnd = added.indexOf(QRegularExpression(QStringLiteral("[\r\n]")));
    if (lineEnd >= 0) {
        added.truncate(lineEnd);
        input = input.left(start) + added + input.right(end);
        pos = (int)(start + lineEnd);
    }
    if (allValid(added)) return Acceptable;
    refuse();
    return Invalid;
}

FileSpecField::FileSpecField(Prompter* prompter, QWidget* parent)
    : QLineEdit(parent), validator_(new FileSpecValidator(prompter, this)) {}

void FileSpecField::install() { setValidator(validator_); }

template <class Fn>
void FileSpecField::judged(bool fJudging, Fn fn) {
    const bool fWas = validator_->judging;
    validator_->judging = fJudging;
    fn();
    validator_->judging = fWas;
}

bool FileSpecField::setCheckedText(const QString& text) {
    if (validator() && !FileSpecValidator::allValid(text)) {
        validator_->refuse();
        return false;
    }
    setText(text);
    return true;
}

void FileSpecField::checkedPaste(QClipboard::Mode mode) {
    const QString text = QApplication::clipboard()->text(mode);
    if (validator() && text.isEmpty()) validator_->refuse();
    else judged(true, [&] { insert(text); });  // the validator takes the first line, or refuses it
}

bool FileSpecField::event(QEvent* e) {
    const QEvent::Type t = e->type();
    if (t != QEvent::KeyPress && t != QEvent::InputMethod && t != QEvent::Drop) return QLineEdit::event(e);
    bool fResult = false;
    judged(true, [&] { fResult = QLineEdit::event(e); });
    return fResult;
}

void FileSpecField::keyPressEvent(QKeyEvent* e) {
    if (isReadOnly()) return QLineEdit::keyPressEvent(e);
    if (e->matches(QKeySequence::Paste)) {
        checkedPaste();
        e->accept();
    } else if (e->matches(QKeySequence::Undo) || e->matches(QKeySequence::Redo)) {
        judged(false, [&] { QLineEdit::keyPressEvent(e); });
    } else {
        QLineEdit::keyPressEvent(e);
    }
}

void FileSpecField::contextMenuEvent(QContextMenuEvent* e) {
    // The menu's own undo and redo run outside an input event and are not judged.
    QMenu* menu = createStandardContextMenu();
    for (QAction* a : menu->actions())
        if (a->objectName() == QLatin1String("edit-paste")) {
            disconnect(a, &QAction::triggered, nullptr, nullptr);
            connect(a, &QAction::triggered, this, [this] { checkedPaste(); });
        }
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(e->globalPos());
}

void FileSpecField::mouseReleaseEvent(QMouseEvent* e) {
    // The middle button pastes the selection: refused like any paste when there is nothing.
    if (e->button() == Qt::MiddleButton && !isReadOnly() && QApplication::clipboard()->supportsSelection()) {
        checkedPaste(QClipboard::Selection);
        e->accept();
        return;
    }
    QLineEdit::mouseReleaseEvent(e);
}
