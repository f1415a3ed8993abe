// The entry field of the target dialogs' file and directory names, and the validator that keeps
// characters out of them. Every refusal sounds the error alarm and changes nothing.
#pragma once
#include <QClipboard>
#include <QLineEdit>
#include <QValidator>

class Prompter;

// Judges each of the user's edits by what it adds: the added characters (typed, pasted, dropped,
// committed by an input method) must all be in the valid set; what the field already holds is
// not judged again, so a proposal with other characters (a long name) can still be edited. An
// added text counts up to its first line end only, and only that much goes in. The program's own
// setText, and undo and redo, which give back what the field held, are not judged.
class FileSpecValidator : public QValidator {
    Q_OBJECT
public:
    FileSpecValidator(Prompter* prompter, QLineEdit* field);
    State validate(QString& input, int& pos) const override;

    // The valid set: every character a Linux file name may hold, that is all but "/" and NUL.
    // The backslash separates the directories of a target; a "/" would separate them too, and
    // is kept out so that a name has one separator.
    static bool isValid(QChar c);
    static bool allValid(const QString& text);

    void refuse() const;
    bool judging = false;  // set by the field while it takes an edit of the user's

private:
    Prompter* prompter_;
    QString held_;  // the field's text before the edit being judged
};

class FileSpecField : public QLineEdit {
    Q_OBJECT
public:
    FileSpecField(Prompter* prompter, QWidget* parent = nullptr);
    // Until installed the field takes any text: the dialogs set their proposal first.
    void install();
    // The program's proposal after install: set only when every character of it is valid;
    // otherwise the alarm, and the text stays.
    bool setCheckedText(const QString& text);
    // Pastes the clipboard's text as the user's edit; a clipboard without text is refused.
    void checkedPaste(QClipboard::Mode mode = QClipboard::Clipboard);

protected:
    bool event(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    // Runs fn with the validator judging (the user's edit) or not.
    template <class Fn> void judged(bool fJudging, Fn fn);
    FileSpecValidator* validator_;
};
