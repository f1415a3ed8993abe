// The modal dialogs the main window runs, behind an interface the window owns: the dialogs
// library realises it above the window, so the window never includes a dialog. Each call runs
// its dialog modally over owner with the common record and returns the dialog's result code.
#pragma once
#include "core/vandrel.h"

class QWidget;
class Prompter;
class HelpService;

class DialogService {
public:
    virtual ~DialogService() = default;
    // 0 cancelled, 1 prompted recovery, 2 ordinary recovery.
    virtual int targetFile(QWidget* owner, PCMNDATA pCMNData) = 0;
    // 0 cancelled, 1 accepted.
    virtual int targetDirectory(QWidget* owner, PCMNDATA pCMNData) = 0;
    virtual int includeSpecs(QWidget* owner, PCMNDATA pCMNData) = 0;
    virtual int search(QWidget* owner, PCMNDATA pCMNData) = 0;
    // The prompted recovery of pFileRecord, or from a search hit when it is null: 1 finished,
    // 191 Go, 2 cancelled or not started. When it could not start, *piStartResult holds why
    // (else RC_OK).
    virtual int prompted(QWidget* owner, PCMNDATA pCMNData, int32* piStartResult) = 0;
    // Results not used.
    virtual void view(QWidget* owner, PCMNDATA pCMNData) = 0;
    virtual void about(QWidget* owner, PCMNDATA pCMNData) = 0;
};

// The program's dialogs, defined by the dialogs library; the program links it.
DialogService* fnCreateDialogService(Prompter* prompter, HelpService* help);
