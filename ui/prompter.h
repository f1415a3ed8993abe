// Message boxes and alarms, behind an interface so that tests can answer the boxes and hear
// the alarms.
#pragma once
#include <QString>

#include "formats/types.h"

class QWidget;

class Prompter {
public:
    // QuestionNoYes asks as QuestionYesNo does with No as its default button: Enter keeps
    // what a destructive question would destroy.
    enum Box { InfoOk, ErrorOk, QuestionYesNo, QuestionNoYes, WarningAbortRetryIgnore };
    enum Answer { Ok, Yes, No, Abort, Retry, Ignore, Closed };
    enum Alarm { Note, Warning, Error };
    virtual ~Prompter() = default;
    // A box titled "File Vandrel"; returns the button pressed.
    virtual Answer messageBox(QWidget* owner, const QString& text, Box box) = 0;
    virtual void alarm(Alarm alarm) = 0;
};

// The desktop's boxes (QMessageBox) and its beep.
class QtPrompter : public Prompter {
public:
    Answer messageBox(QWidget* owner, const QString& text, Box box) override;
    void alarm(Alarm alarm) override;
};

// Locks the drive for a clear, asking Abort, Retry or Ignore while the lock fails: an unlocked
// write can lose data that programs are writing. Ok: locked (*phDrive the locked handle); Ignore:
// go on without the lock; Abort: give up.
Prompter::Answer fnLockDriveOrAsk(Prompter* prompter, QWidget* owner, const char* pszDrive, ULONG* phDrive);
