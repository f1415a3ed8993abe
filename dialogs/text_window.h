// What the view and about dialogs share: a read-only text area without wrapping in the font
// of "FontNameSize", a Font... button, and a position saved under their own key once the user
// has moved or sized the dialog.
#pragma once
#include <QDialog>
#include <functional>

#include "core/vandrel.h"

class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

class TextWindow : public QDialog {
    Q_OBJECT
public:
    QPlainTextEdit* textArea() const { return text_; }
    QPushButton* fontButton() const { return font_; }
    // Applies a font text to the text area; stores it under "FontNameSize" only when it applies.
    bool applyFontText(const QString& fontText);
    // Replaces the font dialog (tests): returns the chosen font, or false when cancelled.
    std::function<bool(QWidget*, QFont*)> fontChooser;
    void reject() override { finish(0); }  // Cancel, Esc, the close button

protected:
    TextWindow(PCMNDATA pCMNData, const char* pszPositionKey, QWidget* parent);
    // Reads the font, then restores the saved position unless "-r"; only after the dialog is
    // shown do moves count as the user's.
    void restoreSettings();
    // Saves the position when the user moved or sized the dialog, then ends with the result.
    void finish(int result);
    void chooseFont();
    void showEvent(QShowEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

    PCMNDATA p_;
    QPlainTextEdit* text_;
    QPushButton* font_;
    QVBoxLayout* layout_;
    bool fAttached_ = false;

private:
    const char* pszPositionKey_;
};
