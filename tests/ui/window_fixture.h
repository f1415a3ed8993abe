// A main window over real volumes: the drive map holds the given sources, the profile store is
// emptied first, and the message boxes, alarms and help requests are recorded.
#pragma once
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "ui/help.h"
#include "ui/main_window.h"
#include "ui/prompter.h"

class RecordingPrompter : public Prompter {
public:
    struct Shown {
        QString text;
        Box box;
    };
    std::vector<Shown> boxes;
    std::deque<Answer> answers;  // in order; Closed once they run out
    std::vector<Alarm> alarms;
    Answer messageBox(QWidget*, const QString& text, Box box) override {
        boxes.push_back({text, box});
        if (answers.empty()) return Closed;
        Answer a = answers.front();
        answers.pop_front();
        return a;
    }
    void alarm(Alarm a) override { alarms.push_back(a); }
};

class RecordingHelp : public HelpService {
public:
    std::vector<int> panels;
    void showPanel(int panel) override { panels.push_back(panel); }
};

// Serves events until pred holds or ms pass.
bool waitUntil(const std::function<bool()>& pred, int ms = 20000);

class WindowTest : public ::testing::Test {
protected:
    void TearDown() override { closeWindow(); }
    // Opens the window on these sources (D: onward; floppy-size FAT images become A: and B:).
    void open(const std::vector<std::string>& sources, const std::vector<const char*>& startArgs = {}, bool withHelp = true);
    void closeWindow();
    static void clearProfile();
    // Scans the selected drive with F5 and waits for the outcome.
    void scan();
    // Selects the shown rows of these indexes in the view.
    void selectRows(const std::vector<int>& rows);
    // The shown rows' names; erased FAT names lose their first character, shown as "?".
    std::vector<std::string> shownNames(bool fErasedFat = false) const;

    // Called with the new window before it is shown (to hand it its dialogs, say).
    std::function<void(MainWindow*)> beforeShow;

    vt::TempDir dir;
    RecordingPrompter prompter;
    RecordingHelp help;
    PCMNDATA p = nullptr;
    std::unique_ptr<MainWindow> w;
};
