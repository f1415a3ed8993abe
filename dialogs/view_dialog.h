// The view dialog: the first bytes of an erased file, as text ("ASCII") or as a hex dump
// ("Binary"), in the chosen font. Its mode is remembered in CMNDATA.iViewMode.
#pragma once
#include "dialogs/text_window.h"

class QRadioButton;
class HelpService;

class ViewDialog : public TextWindow {
    Q_OBJECT
public:
    ViewDialog(PCMNDATA pCMNData, HelpService* help, QWidget* parent = nullptr);
    QRadioButton* asciiButton() const { return ascii_; }
    QRadioButton* binaryButton() const { return binary_; }

private:
    void showMode(int32 iMode);
    QRadioButton* ascii_;
    QRadioButton* binary_;
};
