// The search dialog: the text to look for in the free space of a FAT or exFAT drive, kept in
// PROMPT_DATA as it is typed. Accepted when a search is requested, Rejected on Cancel.
#pragma once
#include <QDialog>

#include "core/vandrel.h"

class QLineEdit;
class QPushButton;
class HelpService;
class Prompter;

class SearchDialog : public QDialog {
    Q_OBJECT
public:
    SearchDialog(PCMNDATA pCMNData, Prompter* prompter, HelpService* help, QWidget* parent = nullptr);
    QLineEdit* text() const { return text_; }
    QPushButton* searchButton() const { return search_; }
    void accept() override;  // Search
    void reject() override;

private:
    // Copies the entry into szSearchPattern (at most 49 characters); returns the stored length.
    USHORT storePattern();
    PCMNDATA p_;
    Prompter* prompter_;
    QLineEdit* text_;
    QPushButton* search_;
};
