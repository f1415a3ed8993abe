// What the tests of the window's dialog commands share: the window with the program's dialogs,
// each answered from inside its modal loop, and a FAT image with erased files of known bytes.
#pragma once
#include <QStringList>
#include <functional>
#include <string>
#include <vector>

#include "dialogs/dialogs.h"
#include "fat/fat_helpers.h"
#include "list/file_list_model.h"
#include "ui/window_fixture.h"

class DialogWindowTest : public WindowTest {
protected:
    void SetUp() override {
        clearProfile();
        qputenv("HOME", QByteArray::fromStdString(dir.path()));  // the target dialogs propose C: first
        beforeShow = [this](MainWindow* window) { window->setDialogs(&dialogs); };
        dialogs.opened = [this](QDialog* d) {
            opened.push_back(d->objectName());
            if (answer) answer(d);
            else d->reject();
        };
    }
    void TearDown() override {
        closeWindow();
        dialogs.opened = nullptr;
    }
    // The erased \README.TXT (one) and \DOCS\NOTES.TXT (two), and the live \KEEP.BIN.
    std::string erasedImage() {
        vt::FatImage img(dir.file("fat.img"), 16384, "-F 16");
        img.mkdir("/DOCS");
        img.put("/README.TXT", one);
        img.put("/DOCS/NOTES.TXT", two);
        img.put("/KEEP.BIN", std::string(50, 'k'));
        img.del("/README.TXT");
        img.del("/DOCS/NOTES.TXT");
        return img.path();
    }
    // The list row of the file whose name ends in tail (an erased FAT name lost its first letter).
    int row(const char* tail) {
        for (int r = 0; r < w->model()->shownCount(); ++r)
            if (std::string(w->model()->shownRecord(r)->pszFileName).substr(1) == tail) return r;
        ADD_FAILURE() << tail;
        return 0;
    }

    static std::vector<uint8_t> notes() {
        std::string text;
        while (text.size() < 700) text += "Notes, line " + std::to_string(text.size()) + "\n";
        text.resize(700);
        return {text.begin(), text.end()};
    }
    const std::vector<uint8_t> one = vt::pattern(5000, 1), two = notes();
    VandrelDialogs dialogs{&prompter, &help};
    std::function<void(QDialog*)> answer;  // answers each dialog that opens; none: cancel
    QStringList opened;                    // the dialogs' names, in the order they opened
};
