// An entry field that keeps characters out of file names: typed characters, pastes and texts
// set by the program are checked against the valid set, and every rejection sounds the error
// alarm and changes nothing.
#pragma once
#include <QClipboard>
#include <QLineEdit>

class Prompter;

class FileSpecField : public QLineEdit {
    Q_OBJECT
public:
    FileSpecField(Prompter* prompter, QWidget* parent = nullptr);
    // Until installed the field takes any text: the dialogs set their proposal first.
    void install() { fInstalled_ = true; }
    // Sets the text when every character is valid; otherwise alarm, and the text stays.
    bool setText(const QString& text);
    // Inserts the clipboard's text up to its first line end, when every character of it is valid.
    bool checkedPaste(QClipboard::Mode mode = QClipboard::Clipboard);

    static bool isValid(QChar c);
    static bool allValid(const QString& text);

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void inputMethodEvent(QInputMethodEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    void reject();
    Prompter* prompter_;
    bool fInstalled_ = false;
};
