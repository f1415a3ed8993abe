// The target-file dialog: the drive and the path and name that receive one recovered file. It
// proposes a name, checks the choice against the file system, proves that the target can be
// written, and says whether the recovery runs at once or prompted (TargetFileResult).
#pragma once
#include <QDialog>

#include "core/vandrel.h"

class QCheckBox;
class QComboBox;
class FileSpecField;
class HelpService;
class Prompter;

class TargetFileDialog : public QDialog {
    Q_OBJECT
public:
    TargetFileDialog(PCMNDATA pCMNData, Prompter* prompter, HelpService* help, QWidget* parent = nullptr);

    QComboBox* drives() const { return drives_; }
    FileSpecField* name() const { return name_; }
    QCheckBox* replace() const { return replace_; }
    QCheckBox* prompted() const { return prompted_; }
    QCheckBox* report() const { return report_; }

    void accept() override;  // OK
    void reject() override;  // Cancel, Esc, the close button

private:
    void propose();
    static QString proposedName(const FILERECORD* pFile);
    void error(const QString& text);
    // The checks and the trial creation; true when the dialog may close.
    bool checkTarget(const std::string& target);
    bool proveWritable(const std::string& target);

    PCMNDATA p_;
    Prompter* prompter_;
    QComboBox* drives_;
    FileSpecField* name_;
    QCheckBox* replace_;
    QCheckBox* prompted_;
    QCheckBox* report_;
};
