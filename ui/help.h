// The help book: one HTML page per panel number, shown in a non-modal window titled
// "File Vandrel". The window asks for panels through this interface, so tests can record them.
#pragma once
#include <QPointer>
#include <QString>
#include <QTextBrowser>

class QWidget;

enum : int { HELP_PANEL_GENERAL = 202, HELP_PANEL_USING = -1, HELP_PANEL_INDEX = -2 };

class HelpService {
public:
    virtual ~HelpService() = default;
    virtual void showPanel(int panel) = 0;
};

// The panel of a main-window control or menu item, or 0 when it has none.
int fnHelpPanelOfItem(int id);

// Help asked for while a modal dialog runs is a window of that dialog's, shown in front of it and
// not blocked by it; it goes with the dialog. Every help window fits its screen and closes with
// Escape.
class HelpWindow : public HelpService {
public:
    HelpWindow();
    ~HelpWindow() override;
    // False when the help book is not in the program (the window then shows no help).
    bool available() const;
    void showPanel(int panel) override;
    QWidget* window() const;
    // The window the last panel was shown in (the main one, or a modal dialog's); null once
    // that dialog is gone.
    QWidget* shownWindow() const;
    static QString pageOf(int panel);  // the resource path of a panel's page
private:
    QTextBrowser* browser_;
    QPointer<QTextBrowser> shown_;  // a dialog's goes with the dialog
};
