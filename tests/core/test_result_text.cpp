// The words of a single recovery's or clear's end, which the window's status line and the
// command line's report take from one place: each end in each form, and which end wins where
// several facts hold.
#include <gtest/gtest.h>

#include "core/result_text.h"

namespace {

// Fields other than these two stay zero, so a row of the table below depends on nothing else in
// the record. The condition and the uncertain start are set apart because a file can be intact and
// still have a doubtful first cluster.
FILERECORD fileIn(BYTE fCondition, BYTE fStartUncertain = 0) {
    FILERECORD f{};
    f.fCondition = fCondition;
    f.fStartUncertain = fStartUncertain;
    return f;
}

}  // namespace

// The rows fix an order of precedence. An error writing the target beats both a complete byte
// count and a failed result: 300 of 300 bytes with HERR_WRITE_PROTECT is END_TARGET_FAILED. A
// failed result beats a stop, as with RC_OPEN_DRIVE while stopped is true. A stop beats a short
// count: 0 of 300 bytes is END_STOPPED. A read error is END_SHORT once some bytes were recovered
// (2,048 of 4,096) and END_FAILED at 0. A clear ignores the host error, and 512 bytes counted
// before its read error do not make it short.
TEST(ResultText, EachEndInTheStatusLineAndInTheReport) {
    // The facts below point to these records, so they have to outlive the table. The intact record
    // with an uncertain start shows that an uncertain start alone is enough to turn a whole
    // recovery into END_DOUBTFUL.
    const FILERECORD intact = fileIn(CONDITION_INTACT), fragmented = fileIn(CONDITION_FRAGMENTED, 1),
                     cleared = fileIn(CONDITION_CLEARED), partial = fileIn(CONDITION_PARTIAL),
                     startUncertain = fileIn(CONDITION_INTACT, 1);
    // action, result, stopped, host error, bytes recovered of, file, whether an old file is there
    struct Case {
        // Printed when a check fails, since the loop would not otherwise show which row it was on.
        const char* what;
        // The file pointer may be null where the user chose the clusters, so the wording for those
        // rows cannot rely on a record. Even with one, WORK_RECOVER_REST leaves the condition out:
        // the fragmented record with an uncertain start gives END_WHOLE there and END_DOUBTFUL
        // under WORK_RECOVER. The last flag matters when nothing is kept: true adds that the old
        // file is kept, false leaves that out or, after a write error, says no file was left.
        RESULT_FACTS facts;
        // A single value per row, because the end must not depend on the form asked for; only the
        // wording may.
        RESULT_END end;
        // The status line has to fit everything into one line, so a doubtful recovery folds
        // condition and start into one warning, "fragmented?, start?". A cleared file gets its own
        // sentence instead, as its data is only the stamp. A short recovery gives the byte count
        // with thousands separators, 102,500, and leaves the condition to the report.
        std::string line;
        // The report puts condition and uncertain start on lines of their own, in that order, and
        // omits the condition line when the file is intact. A short recovery names the condition
        // without asking for a check. Stops and write errors of a recovery begin with the target
        // path, while a clear, having no target, reads the same in both forms.
        std::string report;
    } cases[] = {
        {"whole", {WORK_RECOVER, RC_OK, false, 0, 300, 300, &intact, "/t/F", false}, END_WHOLE,
         "File successfully recovered", "File successfully recovered"},
        {"whole, not intact", {WORK_RECOVER, RC_OK, false, 0, 300, 300, &fragmented, "/t/F", false}, END_DOUBTFUL,
         "Warning: file recovered, but its condition is fragmented?, start?: check its contents",
         std::string("File successfully recovered\nCondition: fragmented?: check the recovered file's contents\n") +
             kUncertainStartWarning},
        {"whole, intact, start?: both warn", {WORK_RECOVER, RC_OK, false, 0, 300, 300, &startUncertain, "/t/F", false},
         END_DOUBTFUL, "Warning: file recovered, but its condition is intact, start?: check its contents",
         std::string("File successfully recovered\n") + kUncertainStartWarning},
        {"whole, cleared", {WORK_RECOVER, RC_OK, false, 0, 300, 300, &cleared, "/t/F", false}, END_DOUBTFUL,
         "Warning: the file was cleared; what was recovered is the clear's stamp",
         "File successfully recovered\nCondition: cleared: check the recovered file's contents"},
        {"the user chose the clusters", {WORK_RECOVER_REST, RC_OK, false, 0, 300, 300, &fragmented, "/t/F", false},
         END_WHOLE, "File successfully recovered", "File successfully recovered"},
        {"short", {WORK_RECOVER, RC_OK, false, 0, 102500, 204800, &partial, "/t/F", false}, END_SHORT,
         "Warning: only 102,500 bytes recovered", "Warning: only 102,500 bytes recovered\nCondition: partial"},
        {"short, chosen clusters", {WORK_RECOVER_REST, RC_OK, false, 0, 2048, 4096, &partial, "/t/F", false}, END_SHORT,
         "Warning: only 2,048 bytes recovered", "Warning: only 2,048 bytes recovered"},
        {"disk full", {WORK_RECOVER, RC_RECOVERY_FAILED, false, HERR_DISK_FULL, 0, 300, &intact, "/t/F", true},
         END_TARGET_FAILED, "Error: the target disk is full",
         "/t/F: the disk is full: nothing was recovered, the file that was there is kept"},
        {"read-only", {WORK_RECOVER, RC_OK, false, HERR_WRITE_PROTECT, 300, 300, &intact, "/t/F", false},
         END_TARGET_FAILED, "Error: the target's file system is read-only",
         "/t/F: the recovered data could not be written to the disk (error 19): no file was left"},
        {"access denied, chosen clusters", {WORK_RECOVER_REST, RC_OK, false, HERR_ACCESS_DENIED, 300, 300, nullptr, "/t/F", false},
         END_TARGET_FAILED, "Error: the target may not be written",
         "/t/F: the recovered data could not be written to the disk (error 5): no file was left"},
        {"unknown write error", {WORK_RECOVER, RC_OK, false, 28, 300, 300, &intact, "/t/F", false}, END_TARGET_FAILED,
         "Error 28 writing the target file",
         "/t/F: the recovered data could not be written to the disk (error 28): no file was left"},
        {"failed", {WORK_RECOVER, RC_OPEN_DRIVE, true, 0, 0, 300, &intact, "/t/F", false}, END_FAILED,
         "Error: can't open drive", "Error: can't open drive"},
        {"stopped", {WORK_RECOVER, RC_OK, true, 0, 0, 300, &intact, "/t/F", true}, END_STOPPED,
         "Recovery stopped before completion: nothing was kept",
         "/t/F: recovery stopped: nothing was kept, the file that was there is kept"},
        {"stopped, nothing there", {WORK_RECOVER, RC_OK, true, 0, 0, 300, &intact, "/t/F", false}, END_STOPPED,
         "Recovery stopped before completion: nothing was kept", "/t/F: recovery stopped: nothing was kept"},
        {"cleared: a clear has no target", {WORK_CLEAR, RC_OK, false, HERR_DISK_FULL, 0, 0, &intact, "", false}, END_CLEARED,
         "File successfully cleared", "File successfully cleared"},
        {"clear stopped", {WORK_CLEAR, RC_OK, true, 0, 0, 0, &intact, "", false}, END_STOPPED,
         "Clear stopped before completion", "Clear stopped before completion"},
        {"clear refused", {WORK_CLEAR, {RESULTKIND::CLEAR, HERR_WRITE_PROTECT}, false, 0, 0, 0, &intact, "", false},
         END_FAILED, "Error 19 occurred writing data to disk.", "Error 19 occurred writing data to disk."},
        {"clear refused: FAT copies differ",
         {WORK_CLEAR, fnRefusal(CLEAR_REFUSED_FAT_COPIES_DIFFER), false, 0, 0, 0, &intact, "", false}, END_FAILED,
         "Not cleared: the FAT copies differ and the volume does not say which is in use",
         "Not cleared: the FAT copies differ and the volume does not say which is in use"},
        {"clear whose read failed: no partial clear", {WORK_CLEAR, {RESULTKIND::READ, 23}, false, 0, 512, 0, &intact, "", false},
         END_FAILED, "Error 23 occurred reading data from disk.", "Error 23 occurred reading data from disk."},
        {"read failed after some bytes", {WORK_RECOVER, {RESULTKIND::READ, 23}, false, 0, 2048, 4096, &partial, "/t/F", false},
         END_SHORT, "Warning: only 2,048 bytes recovered. Error 23 occurred reading data from disk.",
         "Warning: only 2,048 bytes recovered. Error 23 occurred reading data from disk.\nCondition: partial"},
        {"read failed after some bytes, start?", {WORK_RECOVER, {RESULTKIND::READ, 23}, false, 0, 2048, 4096, &startUncertain, "/t/F", false},
         END_SHORT, "Warning: only 2,048 bytes recovered. Error 23 occurred reading data from disk.",
         std::string("Warning: only 2,048 bytes recovered. Error 23 occurred reading data from disk.\n") + kUncertainStartWarning},
        {"read failed at once", {WORK_RECOVER, {RESULTKIND::READ, 23}, false, 0, 0, 4096, &intact, "/t/F", false},
         END_FAILED, "Error 23 occurred reading data from disk.", "Error 23 occurred reading data from disk."},
        {"overwritten: refused", {WORK_RECOVER, RC_OVERWRITTEN, false, 0, 0, 4096, &intact, "/t/F", false}, END_FAILED,
         "Error: overwritten: a live file holds its first cluster", "Error: overwritten: a live file holds its first cluster"},
        {"chosen clusters' target not kept", {WORK_RECOVER_REST, {RESULTKIND::TARGET, 28}, false, 0, 300, 300, nullptr, "/t/F", false},
         END_FAILED, "Error 28 occurred writing data to disk.", "Error 28 occurred writing data to disk."},
    };
    for (const Case& c : cases) {
        // Both forms are built from the same facts, so a row fails if one form picks another end
        // than the other.
        const RESULT_TEXT line = fnResultText(c.facts, FORM_STATUS_LINE), report = fnResultText(c.facts, FORM_REPORT);
        EXPECT_EQ(line.end, c.end) << c.what;
        EXPECT_EQ(report.end, c.end) << c.what;
        EXPECT_EQ(line.text, c.line) << c.what;
        EXPECT_EQ(report.text, c.report) << c.what;
    }
}
