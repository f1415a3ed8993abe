// The target-directory dialog: the drive and directory that receive several recovered files,
// and the options of the batch. Accepted, or Rejected on Cancel. The directory must exist and
// take files; nothing is left behind in it.
#pragma once
#include <QDialog>

#include "core/vandrel.h"

class QCheckBox;
class QComboBox;
class FileSpecField;
class HelpService;
class Prompter;

class TargetDirDialog : public QDialog {
    Q_OBJECT
public:
    TargetDirDialog(PCMNDATA pCMNData, Prompter* prompter, HelpService* help, QWidget* parent = nullptr);

    QComboBox* drives() const { return drives_; }
    FileSpecField* directory() const { return dir_; }
    QCheckBox* overwrite() const { return overwrite_; }
    QCheckBox* originalDirs() const { return originalDirs_; }
    QCheckBox* createDirs() const { return createDirs_; }
    // Batch targets and original directories by their long names (the profile keeps it).
    QCheckBox* longNames() const { return longNames_; }
    QCheckBox* report() const { return report_; }

    void accept() override;
    void reject() override;

private:
    void propose();
    void error(const QString& text);
    bool checkTarget(const std::string& target);

    PCMNDATA p_;
    Prompter* prompter_;
    QComboBox* drives_;
    FileSpecField* dir_;
    QCheckBox* overwrite_;
    QCheckBox* originalDirs_;
    QCheckBox* createDirs_;
    QCheckBox* longNames_;
    QCheckBox* report_;
};
