// The program's dialogs behind the main window's dialog interface. Each runs modally; a test
// may act on a dialog once it is open (opened is called from inside its modal loop).
#pragma once
#include <QDialog>
#include <functional>

#include "ui/dialog_service.h"

class VandrelDialogs : public DialogService {
public:
    VandrelDialogs(Prompter* prompter, HelpService* help) : prompter_(prompter), help_(help) {}
    TargetFileResult targetFile(QWidget* owner, PCMNDATA pCMNData) override;
    bool targetDirectory(QWidget* owner, PCMNDATA pCMNData) override;
    bool includeSpecs(QWidget* owner, PCMNDATA pCMNData) override;
    bool search(QWidget* owner, PCMNDATA pCMNData) override;
    PromptedResult prompted(QWidget* owner, PCMNDATA pCMNData, VRESULT* pStartResult) override;
    void view(QWidget* owner, PCMNDATA pCMNData) override;
    void about(QWidget* owner, PCMNDATA pCMNData) override;

    std::function<void(QDialog*)> opened;

private:
    int run(QDialog* dialog);
    Prompter* prompter_;
    HelpService* help_;
};
