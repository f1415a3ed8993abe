/*
 * Holds the English message forms and fills them. fnFillForm copies a form and puts the parts it
 * is given in place of the numbered marks, while g_aTextForms lists the same constants with a mask
 * of the parts to be translated in their turn. Forms and table are constant, so no state is kept
 * between calls.
 */
#include "core/shown_text.h"

const char kFormRecoveringFile[] = VANDREL_TEXT("core", "Recovering file %1");
const char kFormClearingFile[] = VANDREL_TEXT("core", "Clearing file %1");
const char kFormReadError[] = VANDREL_TEXT("core", "Error %1 occurred reading data from disk.");
const char kFormWriteError[] = VANDREL_TEXT("core", "Error %1 occurred writing data to disk.");
const char kFormNoMessage[] = VANDREL_TEXT("core", "Error: message %1 not found");
const char kFormTargetError[] = VANDREL_TEXT("core", "Error %1 writing the target file");
const char kFormDoubtful[] = VANDREL_TEXT("core", "Warning: file recovered, but its condition is %1: check its contents");
const char kFormOnlyBytes[] = VANDREL_TEXT("core", "Warning: only %1 bytes recovered");
const char kFormOnlyBytesWhy[] = VANDREL_TEXT("core", "Warning: only %1 bytes recovered. %2");
// The last % has no digit after it, so fnFillForm copies it as it stands: the part "37" gives
// "overwritten 37%".
const char kFormOverwritten[] = VANDREL_TEXT("core", "overwritten %1%");
const char kFormStartUncertain[] = VANDREL_TEXT("core", "%1, start?");
const char kFormChecksumFails[] = VANDREL_TEXT("core", "%1, checksum?");
const char kFormNoFileEntry[] = VANDREL_TEXT("core", "%1, no entry");
const char kFormDirMissing[] = VANDREL_TEXT("core", "directory missing, recovered into %1");
const char kFormGeometryUnaddressable[] =
    VANDREL_TEXT("core", "the volume's geometry (%1 sectors per track, %2 heads) cannot be addressed by track writes, "
                         "which take 1 to 63 sectors per track: nothing was written");
const char kFormGeometryBeyond[] =
    VANDREL_TEXT("core", "with %1 sectors per track and %2 heads, track writes reach the disk's first %3 sectors, and "
                         "the boot sector puts the volume behind %4 hidden sectors: %5");
const char kFormRecoveryStopped[] =
    VANDREL_TEXT("core", "Stopped: %1 of %2 files recovered; the rest were not recovered.");
const char kFormClearStopped[] = VANDREL_TEXT("core", "Stopped: %1 of %2 files done; the rest were not cleared.");
// Counts the files not recovered: with 3 of 10 recovered it takes 7 and 10, where
// kFormRecoveryStopped takes 3 and 10.
const char kFormRecoveryDiskFull[] =
    VANDREL_TEXT("core", "Recovery ended: the target disk is full; %1 of %2 files were not recovered.");
const char kFormContainerRefusal[] =
    VANDREL_TEXT("core", "%1 is a %2 container, which is only read; to clear, make a writable raw copy (%3) and clear that");
const char kFormSegmentsCopy[] = VANDREL_TEXT("core", "cat '%1' and its further segments in order into one file");

// Bit n - 1 of the mask stands for %n: 2 marks %2, 16 marks %5, and 6 (2 + 4) marks %2 and %3.
// Renumbering a form's parts means changing its mask too.
const TEXT_FORM g_aTextForms[] = {
    {kFormRecoveringFile, 0}, {kFormClearingFile, 0}, {kFormReadError, 0}, {kFormWriteError, 0},
    {kFormNoMessage, 0},      {kFormTargetError, 0},  {kFormDoubtful, 1},  {kFormOnlyBytes, 0},
    {kFormOnlyBytesWhy, 2},   {kFormOverwritten, 0},  {kFormStartUncertain, 1}, {kFormDirMissing, 0},
    {kFormChecksumFails, 1}, {kFormNoFileEntry, 1},
    {kFormGeometryUnaddressable, 0}, {kFormGeometryBeyond, 16},
    {kFormRecoveryStopped, 0}, {kFormClearStopped, 0}, {kFormRecoveryDiskFull, 0},
    {kFormContainerRefusal, 6}, {kFormSegmentsCopy, 0},
};
const size_t g_cTextForms = sizeof g_aTextForms / sizeof g_aTextForms[0];

std::string fnFillForm(const char* pszForm, std::initializer_list<std::string> parts) {
    std::string text;
    for (const char* s = pszForm; *s; ++s) {
        // parts.size() stands for "no part here": with two parts, %2 gives index 1 and is
        // replaced, while %3 gives 2 and is copied as text. One digit is read, so %12 is part 1
        // followed by a 2.
        const size_t i = s[0] == '%' && s[1] >= '1' && s[1] <= '9' ? (size_t)(s[1] - '1') : parts.size();
        if (i < parts.size()) {
            // The part is not scanned itself, so a file name that contains %1 stays whole.
            text += parts.begin()[i];
            ++s;
        } else {
            text += *s;
        }
    }
    return text;
}
