// The text of a single recovery's or clear's result, which the desktop's status line and the
// command line's report both take from here: one place decides how a request ended, and each
// front end shows the words and maps the end to its icon, alarm or exit status.
#pragma once
#include <string>
#include "core/vandrel.h"

// How a single request ended.
enum RESULT_END : BYTE {
    END_TARGET_FAILED,  // a recovery's target could not take the data or could not be kept
    END_FAILED,         // the result tells why
    END_STOPPED,        // stopped by the user: a recovery kept nothing
    END_WHOLE,          // every byte of the file was recovered
    END_DOUBTFUL,       // every byte, by the rule, of a file that was not intact: check its contents
    END_SHORT,          // the source ran short, or a read of it failed: the target holds what was read
    END_CLEARED,        // the file's free sectors were cleared
};

// What a front end knows of a request once its done notice came.
struct RESULT_FACTS {
    int32 fWorkAction;     // WORK_RECOVER, WORK_RECOVER_REST (the clusters the user chose) or WORK_CLEAR
    VRESULT result;        // the request's result
    bool fStopped;         // the stop bit was set
    ULONG ulHostError;     // a recovery: the host's code of its target's failure; 0: none
    ULONG ulBytesRecovered;
    ULONG ulBytesToRecover;
    const FILERECORD* pFile;  // WORK_RECOVER: its condition judges the clusters the rule took
    // The report names the target and what is left under its name.
    std::string target;
    bool fOldFileThere;
};

// The status line says it in one line; the report in lines of its own, separated by '\n',
// naming the target where it failed. The report also warns of a start cluster that may lie
// elsewhere (FILERECORD.fStartUncertain), which makes a whole recovery doubtful in both forms; the
// status line shows it as ", start?" after the condition.
enum RESULT_FORM : BYTE { FORM_STATUS_LINE, FORM_REPORT };

struct RESULT_TEXT {
    RESULT_END end;
    std::string text;
};

RESULT_TEXT fnResultText(const RESULT_FACTS& facts, RESULT_FORM form);

// Why a clear's track write was refused where the drive's geometry cannot address the sectors it
// clears (rc HERR_INVALID_PARAMETER), in the words both front ends show; empty for any other code.
std::string fnClearGeometryReason(const DRIVERECORD* pDrive, ULONG rc);

// The report's warning for a file whose start cluster is uncertain.
extern const char kUncertainStartWarning[];

// How a batch ended, where both front ends say it in the same words: stopped, with how many of
// the chosen files were recovered (or, clearing, done), and a recovery that the full target disk
// ended, with how many were not recovered.
std::string fnBatchRecoveryStoppedText(ULONG cRecovered, ULONG cChosen);
std::string fnBatchClearStoppedText(ULONG cDone, ULONG cChosen);
std::string fnBatchDiskFullText(ULONG cNotRecovered, ULONG cChosen);
