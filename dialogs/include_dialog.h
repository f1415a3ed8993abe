// The include-specifications dialog: edits the two masks of the include filter (file names
// and directories). Accepted when stored, Rejected on Cancel with the masks unchanged. The
// window filters after it.
#pragma once
#include <QDialog>

#include "core/vandrel.h"

class QLineEdit;
class HelpService;

class IncludeDialog : public QDialog {
    Q_OBJECT
public:
    IncludeDialog(PCMNDATA pCMNData, HelpService* help, QWidget* parent = nullptr);
    QLineEdit* files() const { return files_; }
    QLineEdit* dirs() const { return dirs_; }
    void accept() override;
    void reject() override;

private:
    PCMNDATA p_;
    QLineEdit* files_;
    QLineEdit* dirs_;
};
