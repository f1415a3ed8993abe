/*
 * Turns the facts of a finished request into an end and the words for it. The end is settled
 * first, from the facts alone, so the status line and the report can differ in wording but not in
 * how the request ended. The text is then built by the helper for that end, which may rely on what
 * the end implies, such as a file record being present for a doubtful recovery. The batch texts
 * and the geometry reason stand apart from this path and only fill in their forms.
 */
#include "core/result_text.h"

#include "core/grouped_number.h"
#include "core/messages.h"
#include "core/shown_text.h"

const char kUncertainStartWarning[] =
    VANDREL_TEXT("core", "Warning: start?: the start cluster's high half reads 0, and a free cluster with the same low "
                         "half holds data that no other erased file claims: the file may have started there. Check "
                         "the recovered file's contents");

const char kEntrySetWarning[] =
    VANDREL_TEXT("core", "Warning: the file's entry set does not hold together (its checksum or name hash fails, or "
                         "its File entry is gone): its name, size or clusters may be wrong. Check the recovered "
                         "file's contents");

namespace {

// Marks of the thorough scan that make a row's recovery doubtful, as start? does.
bool entrySetDoubtful(const FILERECORD* pFile) {
    // Either mark alone is enough.
    return (pFile->fThorough & (THOROUGH_CHECK_FAILS | THOROUGH_NO_FILE_ENTRY)) != 0;
}

// A recovery whose read of the source failed keeps what was read before it: it ends short.
bool partialRead(const RESULT_FACTS& f) {
    // With no bytes recovered there is nothing to keep, so the same failed read counts as a plain
    // failure in endOf.
    return f.fWorkAction != WORK_CLEAR && fnIsReadFailure(f.result) && f.ulBytesRecovered > 0;
}

// Recovered by the rule: cluster by cluster the user chose the clusters, and the condition did
// not judge them.
bool byRule(const RESULT_FACTS& f) { return f.fWorkAction == WORK_RECOVER && f.pFile; }

// The order of the tests decides which cause wins: a target's failure outranks the request's
// result, and both outrank a stop. A read that failed after 4096 of 10000 bytes passes the result
// test as partial and ends as END_SHORT; had it failed at 0 bytes, it would end as END_FAILED.
RESULT_END endOf(const RESULT_FACTS& f) {
    const bool fClear = f.fWorkAction == WORK_CLEAR;
    // ulHostError belongs to a recovery's target, so a clear skips this test and is judged by its
    // result.
    if (!fClear && f.ulHostError != 0) return END_TARGET_FAILED;
    if (!f.result.ok() && !partialRead(f)) return END_FAILED;
    if (f.fStopped) return END_STOPPED;
    if (fClear) return END_CLEARED;
    // Must come before the judgement by condition: missing bytes make a recovery short whatever
    // its clusters look like, and also when the user chose them.
    if (f.ulBytesRecovered != f.ulBytesToRecover) return END_SHORT;
    // Also keeps the lines below from reading a null pFile.
    if (!byRule(f)) return END_WHOLE;
    // A start cluster that may lie elsewhere, or an entry set that does not hold together, makes
    // even an intact file's clusters doubtful, as the command line's exit status 3 says.
    const bool fDoubtful = f.pFile->fCondition != CONDITION_INTACT || f.pFile->fStartUncertain || entrySetDoubtful(f.pFile);
    return fDoubtful ? END_DOUBTFUL : END_WHOLE;
}

std::string conditionOf(const FILERECORD* pFile) {
    // The size fnGetConditionText asks for; "overwritten 100%" takes 17 bytes with its end.
    char szCondition[20];
    fnGetConditionText(szCondition, pFile->fCondition, pFile->bInUsePercent);
    return szCondition;
}

std::string targetFailedText(const RESULT_FACTS& f, RESULT_FORM form) {
    if (form == FORM_STATUS_LINE) {
        switch (f.ulHostError) {
        case HERR_DISK_FULL: return VANDREL_TEXT("core", "Error: the target disk is full");
        case HERR_WRITE_PROTECT: return VANDREL_TEXT("core", "Error: the target's file system is read-only");
        case HERR_ACCESS_DENIED: return VANDREL_TEXT("core", "Error: the target may not be written");
        default: return fnFillForm(kFormTargetError, {std::to_string(f.ulHostError)});
        }
    }
    // Only the report says what is left under the target's name; the status line has returned by
    // now.
    const std::string left = f.fOldFileThere ? "the file that was there is kept" : "no file was left";
    if (f.ulHostError == HERR_DISK_FULL) return f.target + ": the disk is full: nothing was recovered, " + left;
    return f.target + ": the recovered data could not be written to the disk (error " + std::to_string(f.ulHostError) +
           "): " + left;
}

std::string stoppedText(const RESULT_FACTS& f, RESULT_FORM form) {
    if (f.fWorkAction == WORK_CLEAR) return VANDREL_TEXT("core", "Clear stopped before completion");
    if (form == FORM_STATUS_LINE) return VANDREL_TEXT("core", "Recovery stopped before completion: nothing was kept");  // nor replaced
    return f.target + ": recovery stopped: nothing was kept" + (f.fOldFileThere ? ", the file that was there is kept" : "");
}

std::string resultMessage(VRESULT result) {
    // fnGetResultMessage requires room for 100 bytes.
    char szText[100];
    fnGetResultMessage(szText, result);
    return szText;
}

// The report gives each cause of doubt a line of its own, so an intact file with an uncertain
// start gets that warning but no condition line. The status line puts the condition and its marks
// into one phrase.
std::string doubtfulText(const FILERECORD* pFile, RESULT_FORM form) {
    if (form == FORM_REPORT) {
        std::string text = "File successfully recovered";
        if (pFile->fCondition != CONDITION_INTACT)
            text += "\nCondition: " + conditionOf(pFile) + ": check the recovered file's contents";
        if (pFile->fStartUncertain) text += std::string("\n") + kUncertainStartWarning;
        if (entrySetDoubtful(pFile)) text += std::string("\n") + kEntrySetWarning;
        return text;
    }
    // Tested before the general form because a cleared file's recovered bytes are known to be the
    // stamp; its marks are not shown here.
    if (pFile->fCondition == CONDITION_CLEARED)
        return VANDREL_TEXT("core", "Warning: the file was cleared; what was recovered is the clear's stamp");
    char szCondition[kRowConditionSize];  // with its marks: start?, checksum?, no entry
    fnGetRowConditionText(szCondition, pFile);
    return fnFillForm(kFormDoubtful, {szCondition});
}

// A failed read says why there is no more.
std::string shortText(const RESULT_FACTS& f, RESULT_FORM form) {
    const std::string bytes = fnGroupedNumber(f.ulBytesRecovered);
    std::string text = fnIsReadFailure(f.result) ? fnFillForm(kFormOnlyBytesWhy, {bytes, resultMessage(f.result)})
                                                 : fnFillForm(kFormOnlyBytes, {bytes});
    // Past this line pFile is not null, since byRule requires it. Where the user chose the
    // clusters, the condition and the warnings do not apply and are left out.
    if (form == FORM_STATUS_LINE || !byRule(f)) return text;
    if (f.pFile->fCondition != CONDITION_INTACT) text += "\nCondition: " + conditionOf(f.pFile);
    if (f.pFile->fStartUncertain) text += std::string("\n") + kUncertainStartWarning;
    if (entrySetDoubtful(f.pFile)) text += std::string("\n") + kEntrySetWarning;
    return text;
}

}  // namespace

std::string fnClearGeometryReason(const DRIVERECORD* d, ULONG rc) {
    // Without a drive record there is no geometry to explain, so the caller gets an empty text as
    // for any other code.
    if (rc != HERR_INVALID_PARAMETER || !d) return {};
    const ULONG ulTrack = d->usSectorsPerTrack, ulHeads = d->usHeads;
    // A zero here would make the addressable count below 0, so such a geometry is reported by its
    // own form.
    if (ulTrack > 63 || ulTrack == 0 || ulHeads == 0)
        return fnFillForm(kFormGeometryUnaddressable, {std::to_string(ulTrack), std::to_string(ulHeads)});
    // A track write names its cylinder in 16 bits; the hidden sectors count in the sector number.
    const uint64_t ullAddressable = 65536ull * ulTrack * ulHeads;
    // With 63 sectors and 255 heads, 65536 * 63 * 255 = 1,052,835,840 sectors can be addressed.
    // Hidden sectors at or above that count put the whole volume past the limit; below it, the
    // volume's first sectors were still within reach.
    const char* pszDone = d->ulHiddenSectors >= ullAddressable
                              ? VANDREL_TEXT("core", "nothing was written")
                              : VANDREL_TEXT("core", "the clear ended at the first sector past them");
    return fnFillForm(kFormGeometryBeyond, {std::to_string(ulTrack), std::to_string(ulHeads),
                                            fnGroupedNumber(ullAddressable), fnGroupedNumber(d->ulHiddenSectors), pszDone});
}

RESULT_TEXT fnResultText(const RESULT_FACTS& facts, RESULT_FORM form) {
    const RESULT_END end = endOf(facts);
    switch (end) {
    case END_TARGET_FAILED: return {end, targetFailedText(facts, form)};
    case END_FAILED: return {end, resultMessage(facts.result)};
    case END_STOPPED: return {end, stoppedText(facts, form)};
    case END_WHOLE: return {end, VANDREL_TEXT("core", "File successfully recovered")};
    case END_DOUBTFUL: return {end, doubtfulText(facts.pFile, form)};
    case END_SHORT: return {end, shortText(facts, form)};
    case END_CLEARED: return {end, VANDREL_TEXT("core", "File successfully cleared")};
    }
    // Each named end returns in the switch, so only a value outside the enumeration gets here.
    return {end, {}};
}

std::string fnBatchRecoveryStoppedText(ULONG cRecovered, ULONG cChosen) {
    return fnFillForm(kFormRecoveryStopped, {std::to_string(cRecovered), std::to_string(cChosen)});
}

std::string fnBatchClearStoppedText(ULONG cDone, ULONG cChosen) {
    return fnFillForm(kFormClearStopped, {std::to_string(cDone), std::to_string(cChosen)});
}

// Unlike the stopped texts, this takes the files that were not recovered: with 10 chosen and 7
// recovered, pass 3.
std::string fnBatchDiskFullText(ULONG cNotRecovered, ULONG cChosen) {
    return fnFillForm(kFormRecoveryDiskFull, {std::to_string(cNotRecovered), std::to_string(cChosen)});
}
