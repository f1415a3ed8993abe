// The about dialog: the release line, the program's picture and the release notes (a
// resource of NUL-ended lines) in the chosen font.
#pragma once
#include "dialogs/text_window.h"

class QLabel;

class AboutDialog : public TextWindow {
    Q_OBJECT
public:
    // The notes come from the resource notesPath; a test names a missing one.
    AboutDialog(PCMNDATA pCMNData, QWidget* parent = nullptr, const QString& notesPath = QStringLiteral(":/notes/127"));
    QLabel* picture() const { return picture_; }
    // The notes as shown: every NUL a line end, or the error text when the resource is missing.
    static QString notesText(const QString& notesPath);

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    QLabel* picture_;
};
