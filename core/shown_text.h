// The texts that the layers under the window make for it to show. They are English, as the
// command line shows them; the desktop program shows them in its user's language, looked up as
// it shows them (list/shown_text.h), so that nothing here depends on a locale.
//
// VANDREL_TEXT marks such a text for the translation tools, which take it for
// QT_TRANSLATE_NOOP; the context is always "core". A text with parts that vary (a number, a
// name, another text) is made from a form with %1, %2, ... by fnFillForm, and every form is one
// of g_aTextForms, where the window finds it again in the finished text.
#pragma once
#include <cstddef>
#include <initializer_list>
#include <string>

#define VANDREL_TEXT(context, text) text

// The form with %1, %2, ... replaced by the parts in order.
std::string fnFillForm(const char* pszForm, std::initializer_list<std::string> parts);

// A form and which of its parts are texts of this kind themselves (bit 0: %1, bit 1: %2, ...), to be
// shown translated in their turn; the others (numbers, names, paths) are shown as they are.
struct TEXT_FORM {
    const char* pszForm;
    unsigned fTextParts;
};
extern const TEXT_FORM g_aTextForms[];
extern const size_t g_cTextForms;

// The forms, one constant each, for the code that fills them.
extern const char kFormRecoveringFile[];   // a batch's status line: the file's name
extern const char kFormClearingFile[];
extern const char kFormReadError[];        // the host's code
extern const char kFormWriteError[];
extern const char kFormNoMessage[];        // a result code without a text
extern const char kFormTargetError[];      // the host's code of a target write that failed
extern const char kFormDoubtful[];         // the condition
extern const char kFormOnlyBytes[];        // the grouped number of bytes
extern const char kFormOnlyBytesWhy[];     // the grouped number of bytes, the read's result
extern const char kFormOverwritten[];      // the share of sectors in use, in percent
extern const char kFormStartUncertain[];   // the condition
extern const char kFormChecksumFails[];    // the condition (an exFAT entry set whose checksum or name hash fails)
extern const char kFormNoFileEntry[];      // the condition (an exFAT entry set whose File entry is gone)
extern const char kFormDirMissing[];       // the directory recovered into
extern const char kFormGeometryUnaddressable[];  // sectors per track, heads
extern const char kFormGeometryBeyond[];   // sectors per track, heads, addressable and hidden sectors, what was done
extern const char kFormRecoveryStopped[];  // a batch's end: files recovered, files chosen
extern const char kFormClearStopped[];     // files done, files chosen
extern const char kFormRecoveryDiskFull[]; // files not recovered, files chosen
// The host's: why a container's volume cannot be cleared (its path, its format, how to copy it),
// and how to copy a split raw image (its first segment's path).
extern const char kFormContainerRefusal[];
extern const char kFormSegmentsCopy[];
