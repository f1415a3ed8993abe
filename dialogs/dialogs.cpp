/*
 * Implements the dialog interface by making a new dialog for each request and turning its exit
 * code into the caller's result type. The dialogs go through run, which owns them and deletes them
 * when the modal loop ends. Only prompted has a step before that, and it deletes the dialog itself
 * if the step fails.
 */
#include "dialogs/dialogs.h"

#include <QTimer>
#include <memory>

#include "dialogs/about_dialog.h"
#include "dialogs/include_dialog.h"
#include "dialogs/prompted_dialog.h"
#include "dialogs/search_dialog.h"
#include "dialogs/target_dir_dialog.h"
#include "dialogs/target_file_dialog.h"
#include "dialogs/view_dialog.h"

DialogService* fnCreateDialogService(Prompter* prompter, HelpService* help) { return new VandrelDialogs(prompter, help); }

int VandrelDialogs::run(QDialog* dialog) {
    std::unique_ptr<QDialog> owned(dialog);
    // Queued because exec blocks: the call fires once its loop runs. With the dialog as context it
    // is dropped if the dialog is gone.
    if (opened) QTimer::singleShot(0, dialog, [this, dialog] { opened(dialog); });
    return dialog->exec();
}

TargetFileResult VandrelDialogs::targetFile(QWidget* owner, PCMNDATA p) {
    // The exit code is cast unchecked, so the dialog must finish with values of TargetFileResult.
    return TargetFileResult(run(new TargetFileDialog(p, prompter_, help_, owner)));
}

bool VandrelDialogs::targetDirectory(QWidget* owner, PCMNDATA p) {
    return run(new TargetDirDialog(p, prompter_, help_, owner)) == QDialog::Accepted;
}

bool VandrelDialogs::includeSpecs(QWidget* owner, PCMNDATA p) {
    return run(new IncludeDialog(p, help_, owner)) == QDialog::Accepted;
}

bool VandrelDialogs::search(QWidget* owner, PCMNDATA p) {
    return run(new SearchDialog(p, prompter_, help_, owner)) == QDialog::Accepted;
}

PromptedResult VandrelDialogs::prompted(QWidget* owner, PCMNDATA p, VRESULT* pStartResult) {
    auto* dialog = new PromptedDialog(p, this, prompter_, help_, owner);
    *pStartResult = dialog->start();
    // run has not taken ownership yet, hence the delete. *pStartResult tells this Cancelled from
    // the user's own.
    if (*pStartResult != RC_OK) {
        delete dialog;
        return PromptedResult::Cancelled;
    }
    return PromptedResult(run(dialog));
}

void VandrelDialogs::view(QWidget* owner, PCMNDATA p) { run(new ViewDialog(p, help_, owner)); }

void VandrelDialogs::about(QWidget* owner, PCMNDATA p) { run(new AboutDialog(p, owner)); }
