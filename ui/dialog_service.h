// The modal dialogs the main window runs, behind an interface the window owns: the dialogs
// library realises it above the window, so the window never includes a dialog. Each call runs
// its dialog modally over owner with the common record and says how the dialog ended.
#pragma once
#include "core/vandrel.h"

class QWidget;
class Prompter;
class HelpService;

// How the target-file dialog ends; the values are the codes it closes with.
enum class TargetFileResult : int {
    Cancelled = 0,
    PromptedRecovery = 1,  // the target is accepted; the file is recovered cluster by cluster
    Recovery = 2,          // the target is accepted; the file is recovered at once
};

// How the prompted-recovery dialog ends; the values are the codes it closes with.
enum class PromptedResult : int {
    Finished = 1,   // No More, or the file's last cluster written
    Cancelled = 2,  // or the walk could not start
    Go = 191,       // the worker writes the rest by the ordinary rule
};

class DialogService {
public:
    virtual ~DialogService() = default;
    virtual TargetFileResult targetFile(QWidget* owner, PCMNDATA pCMNData) = 0;
    // True when the dialog was accepted (OK, or Search), false when cancelled.
    virtual bool targetDirectory(QWidget* owner, PCMNDATA pCMNData) = 0;
    virtual bool includeSpecs(QWidget* owner, PCMNDATA pCMNData) = 0;
    virtual bool search(QWidget* owner, PCMNDATA pCMNData) = 0;
    // The prompted recovery of pFileRecord, or from a search hit when it is null. When it could
    // not start (Cancelled), *pStartResult holds why (else RC_OK).
    virtual PromptedResult prompted(QWidget* owner, PCMNDATA pCMNData, VRESULT* pStartResult) = 0;
    // Results not used.
    virtual void view(QWidget* owner, PCMNDATA pCMNData) = 0;
    virtual void about(QWidget* owner, PCMNDATA pCMNData) = 0;
};

// The program's dialogs, defined by the dialogs library; the program links it.
DialogService* fnCreateDialogService(Prompter* prompter, HelpService* help);
