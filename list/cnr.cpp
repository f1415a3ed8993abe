/*
 * Fills the on-screen file list from the records a scan leaves in CMNDATA, and supplies the
 * comparisons, include filter and status texts that go with it. The list's model is reached only
 * through fnWithModel, which runs a piece of code on the window's thread, so the functions can be
 * called from a worker. Columns come first, then fnFillCnr builds rows and their order and hands
 * both to the model. The rows point into the file records, so fnDestroyCnr drops the rows before
 * it frees the records.
 */
#include "list/cnr.h"

#include <QByteArray>
#include <QString>
#include <cstring>
#include <memory>
#include <new>

#include "core/host_name.h"
#include "core/records.h"
#include "core/shown_text.h"
#include "core/host_window.h"
#include "list/file_list_model.h"

namespace {

// Runs fn with the model behind hwndCnr, on the model's thread.
template <typename Fn>
void fnWithModel(HWND hwndCnr, Fn fn) {
    // Callers capture locals by reference and read them as soon as this returns, so fn must have
    // finished by then.
    HostRunOnWindowThread(hwndCnr, [&] {
        // Without a model fn is not run, and the caller's starting values stand: no sort function,
        // nothing selected, inserted taken as true.
        if (FileListModel* pModel = FileListModel::fromHandle(hwndCnr)) fn(*pModel);
    });
}

// The caller owns the copy. Column titles made here are released with delete[] in fnDestroyCnr.
char* fnHeapCopy(const char* psz) {
    size_t cb = strlen(psz) + 1;
    char* pCopy = new char[cb];
    memcpy(pCopy, psz, cb);
    return pCopy;
}

// Copies a text into a fixed buffer (cut to fit) and upper-cases it as the host does.
template <size_t N>
void fnUpperCopy(char (&achBuffer)[N], const char* psz) {
    // Stopping at N - 1 leaves room for the terminator: with N = 20, a 25-character name keeps its
    // first 19.
    const size_t cch = strnlen(psz, N - 1);
    memcpy(achBuffer, psz, cch);
    achBuffer[cch] = 0;
    HostMapCase(achBuffer, (ULONG)cch);
}

// Reduced to -1, 0 or 1 because strcmp promises only a sign, and a larger int cut to int16_t could
// lose it: 65536 would become 0.
int16_t fnCompareTexts(const char* a, const char* b) {
    int i = strcmp(a, b);  // compares as unsigned characters
    return (int16_t)(i < 0 ? -1 : i > 0 ? 1 : 0);
}

// An empty mask stands for no restriction, so it becomes the mask that matches everything.
const char* fnMaskOrAll(const char* pszMask) { return *pszMask ? pszMask : "*"; }

}  // namespace

// ---- Columns, filling, emptying ----

void fnInitContainer(PCMNDATA pCMNData) {
    fnWithModel(pCMNData->hwndCnr, [&](FileListModel& model) {
        CNRCOLUMN aColumns[CNR_COLUMNS] = {
            {fnHeapCopy(VANDREL_TEXT("core", "Name")), CFA_CENTER, CFA_LEFT, FIELD_FILENAME},
            {fnHeapCopy(VANDREL_TEXT("core", "Directory")), CFA_LEFT, CFA_LEFT, FIELD_DIRNAME},
            {fnHeapCopy(VANDREL_TEXT("core", "Size")), CFA_CENTER, CFA_RIGHT, FIELD_FILESIZE},
            {fnHeapCopy(VANDREL_TEXT("core", "Status")), CFA_CENTER, CFA_CENTER, FIELD_STATUSICON},
            {fnHeapCopy(VANDREL_TEXT("core", "Long Name")), CFA_LEFT, CFA_LEFT, FIELD_LONGNAME},
            {fnHeapCopy(VANDREL_TEXT("core", "Condition")), CFA_LEFT, CFA_LEFT, FIELD_CONDITION},
        };
        model.addColumns(aColumns, CNR_COLUMNS);
        model.sortBy(fnSortFunction(pCMNData->iLastSort));
    });
}

// The rows and their order are made on the caller's thread (the worker's, after a scan), so
// that the list's own thread only takes them.
void fnFillCnr(PCMNDATA pCMNData) {
    // With no files found the list is left as it is.
    if (pCMNData->ulNumFiles == 0) return;
    PFNCNRSORT pfnSort = nullptr;
    bool fFiltered = false;
    // Both settings belong to the model, so they are fetched on its thread before the sorting is
    // done on this one.
    fnWithModel(pCMNData->hwndCnr, [&](FileListModel& model) {
        pfnSort = model.sortFunction();
        fFiltered = model.filtered();
    });
    // A list that cannot hold every record holds none; the scan says so.
    std::unique_ptr<CNRRECORD[]> pRecords(new (std::nothrow) CNRRECORD[pCMNData->ulNumFiles]());
    if (!pRecords) {
        pCMNData->fNoMemory = 1;
        return;
    }
    // Two bounds hold the walk: the end of the chain, and ulNumFiles, which is the size of the
    // array. If the chain is shorter, cRecords counts just the rows filled.
    ULONG cRecords = 0;
    for (PFILERECORD pFile = pCMNData->pFileRecordAnchor; pFile && cRecords < pCMNData->ulNumFiles; pFile = pFile->pNext) {
        CNRRECORD& r = pRecords[cRecords++];
        // The texts are pointed to, not copied, so a file record must outlive its row.
        r.pszFileName = pFile->szFileName;
        r.pszDirName = pFile->szDirName;
        r.ulFileSize = pFile->ulFileSize;
        r.hStatusIcon = 0;
        r.fOutcome = OUTCOME_NONE;
        r.pFileRecord = pFile;
    }
    std::vector<uint32_t> order;
    try {
        // Under a filter no order is made here, and the model receives an empty one.
        if (!fFiltered) order = FileListModel::orderOf(pRecords.get(), cRecords, pfnSort);
    } catch (const std::bad_alloc&) {
        order.clear();  // the list orders them itself
    }
    bool fInserted = true;  // no list, nothing to say
    fnWithModel(pCMNData->hwndCnr, [&](FileListModel& model) {
        // Rows and order are moved in, so pRecords is not to be used after this. pfnSort goes
        // along to tell which comparison the order was made with.
        fInserted = model.insertOrdered(std::move(pRecords), cRecords, std::move(order), pfnSort);
    });
    if (!fInserted) pCMNData->fNoMemory = 1;
}

void fnDestroyCnr(PCMNDATA pCMNData) {
    fnWithModel(pCMNData->hwndCnr, [&](FileListModel& model) {
        // The rows go first, since they point into the records that fnFreeFileList releases.
        if (pCMNData->pFileRecordAnchor) {
            model.removeAll();
            fnFreeFileList(pCMNData);
        }
        // The titles are freed while the columns can still be looked up; after removeColumns()
        // their pointers would be out of reach. A null column ends the loop.
        for (int i = 0; const CNRCOLUMN* c = model.column(i); ++i)
            delete[] c->pszTitle;
        model.removeColumns();
    });
}

// ---- Order ----

int16_t fnCompareFile(const CNRRECORD* p1, const CNRRECORD* p2, void*) {
    // The buffer size decides how much of a name counts: names that agree in their first 19
    // characters compare as equal.
    char ach1[20], ach2[20];
    fnUpperCopy(ach1, p1->pszFileName);
    fnUpperCopy(ach2, p2->pszFileName);
    return fnCompareTexts(ach1, ach2);
}

int16_t fnCompareDir(const CNRRECORD* p1, const CNRRECORD* p2, void*) {
    char ach1[260], ach2[260];
    fnUpperCopy(ach1, p1->pszDirName);
    fnUpperCopy(ach2, p2->pszDirName);
    return fnCompareTexts(ach1, ach2);
}

// Compared rather than subtracted, since a difference cut to int16_t could lose its sign or
// vanish.
int16_t fnCompareSize(const CNRRECORD* p1, const CNRRECORD* p2, void*) {
    if (p1->ulFileSize < p2->ulFileSize) return -1;
    return p1->ulFileSize > p2->ulFileSize ? 1 : 0;
}

int16_t fnCompareCondition(const CNRRECORD* p1, const CNRRECORD* p2, void*) {
    // The order of trust: unknown (0) after partial, and cleared, which holds nothing of the
    // file any more, last.
    auto rank = [](const FILERECORD* f) {
        const int iCondition = f->fCondition == CONDITION_UNKNOWN ? CONDITION_PARTIAL + 1
                               : f->fCondition == CONDITION_CLEARED ? CONDITION_PARTIAL + 2
                                                                    : f->fCondition;
        // The factor 101 keeps percentages from 0 to 100 inside their condition: condition 1 at
        // 100 percent gives 201, condition 2 at 0 percent gives 202. Within one condition the
        // lower percentage comes first.
        return iCondition * 101 + f->bInUsePercent;
    };
    const int a = rank(p1->pFileRecord), b = rank(p2->pFileRecord);
    return (int16_t)(a < b ? -1 : a > b ? 1 : 0);
}

// Falls back to the listed name, converted by fnHostName, where there is no file record or no long
// name, so that such rows sort among the others.
std::string fnLongNameKey(const CNRRECORD* pRecord) {
    const FILERECORD* f = pRecord->pFileRecord;
    const std::string text = f && f->pszLongName ? std::string(f->pszLongName) : fnHostName(pRecord->pszFileName);
    // Qt's upper-casing also covers letters outside ASCII, which a bytewise one would leave alone.
    return QString::fromStdString(text).toUpper().toStdString();
}

int16_t fnCompareLongName(const CNRRECORD* p1, const CNRRECORD* p2, void*) {
    // The temporary strings live until the whole call has returned, so the c_str() pointers stay
    // valid during the comparison.
    return fnCompareTexts(fnLongNameKey(p1).c_str(), fnLongNameKey(p2).c_str());
}

// Any value not listed here sorts by file name.
PFNCNRSORT fnSortFunction(int32 iSort) {
    if (iSort == SORT_BY_LONG_NAME) return fnCompareLongName;
    if (iSort == SORT_BY_CONDITION) return fnCompareCondition;
    if (iSort == SORT_BY_DIR) return fnCompareDir;
    if (iSort == SORT_BY_SIZE) return fnCompareSize;
    return fnCompareFile;
}

// ---- Include filter ----

namespace {

// A long name or long directory path (UTF-8) against a mask in UTF-8. FALSE where the record has
// no such text.
BOOL fnMatchesLongText(const char* pszLong, const std::string& strMask) {
    return pszLong && HostMatchUtf8Name(pszLong, strMask.c_str());
}

// One mask against a record's listed text and its long text. The code-page form meets the listed
// text only where it is the mask as typed: a character the code page lacks would meet another.
BOOL fnMatchesMask(const char* pszListed, const char* pszLong, const char* pszMask, const char* pszTyped) {
    const std::string strCodePage = fnHostName(fnMaskOrAll(pszMask));
    // With no typed form stored, the converted mask takes its place, and both the listed and the
    // long text are tried with it.
    const std::string strTyped = *pszTyped ? pszTyped : strCodePage;
    return (strTyped == strCodePage && HostMatchName(pszListed, fnMaskOrAll(pszMask))) || fnMatchesLongText(pszLong, strTyped);
}

}  // namespace

// A mask matches the name as listed or the long name, and the directory path as listed or with
// its long names.
BOOL fnIncludeFiles(const CNRRECORD* pRecord, void* pContext) {
    // pContext must be the PCMNDATA that holds the masks.
    const INCLUDESPECS& specs = static_cast<PCMNDATA>(pContext)->IncludeSpecs;
    const FILERECORD* f = pRecord->pFileRecord;
    // Name and directory must both match. A row without a file record is judged by its listed
    // texts alone.
    return fnMatchesMask(pRecord->pszFileName, f ? f->pszLongName : nullptr, specs.szFileName, specs.szLongFileName) &&
           fnMatchesMask(pRecord->pszDirName, f ? f->pszLongDirName : nullptr, specs.szDirName, specs.szLongDirName);
}

// ---- Requests from other threads ----

const char* fnOutcomeName(ROW_OUTCOME fOutcome) {
    // Indexed by ROW_OUTCOME, so the entries must keep the order of that enumeration, as must
    // icons in fnCnrSetStatus.
    static const char* const names[] = {"", "OK", "Partial", "Error", "Clear", "Duplicate"};
    return fOutcome < sizeof names / sizeof names[0] ? names[fOutcome] : "";
}

std::string fnReasonText(ROW_REASON fReason, const std::string& target) {
    // Indexed by ROW_REASON: a new reason needs its text at the same position.
    static const char* const texts[] = {"",
                                        VANDREL_TEXT("core", "source ran short"),
                                        VANDREL_TEXT("core", "nothing could be read"),
                                        VANDREL_TEXT("core", "read-only file system"),
                                        VANDREL_TEXT("core", "disk full"),
                                        VANDREL_TEXT("core", "path not found"),
                                        VANDREL_TEXT("core", "target exists"),
                                        VANDREL_TEXT("core", "target exists and cannot be replaced"),
                                        VANDREL_TEXT("core", "link in the target path"),
                                        VANDREL_TEXT("core", "access denied"),
                                        VANDREL_TEXT("core", "target name too long"),
                                        VANDREL_TEXT("core", "target lies on the drive being recovered from"),
                                        VANDREL_TEXT("core", "write failed"),
                                        VANDREL_TEXT("core", "not written out to disk"),
                                        VANDREL_TEXT("core", "file too large to recover"),
                                        VANDREL_TEXT("core", "overwritten: a live file holds its first cluster"),
                                        kFormDirMissing,
                                        VANDREL_TEXT("core", "stopped, the part written was removed"),
                                        VANDREL_TEXT("core", "not attempted"),
                                        VANDREL_TEXT("core", "read error on the source"),
                                        VANDREL_TEXT("core", "not enough memory")};
    // Catches a missing or surplus text, but not two that are swapped.
    static_assert(sizeof texts / sizeof texts[0] == REASON_NO_MEMORY + 1);
    if (fReason >= sizeof texts / sizeof texts[0]) return "";
    if (fReason == REASON_DIR_MISSING) {
        // The form names the directory, so the last part of the target is cut off: "D:\out\a.txt"
        // gives "D:\out". A target without a separator is shown whole.
        const size_t end = target.find_last_of("\\/");
        return fnFillForm(kFormDirMissing, {end == std::string::npos ? target : target.substr(0, end)});
    }
    return texts[fReason];
}

void fnCnrSetStatus(const CMNDATA* p, PCNRRECORD pRecord, ROW_OUTCOME fOutcome, const std::string& target,
                    ROW_REASON fReason, const std::string& sha256) {
    static const HPOINTER icons[] = {0, ICON_OK, ICON_PARTIAL, ICON_ERROR, ICON_CLEAR, ICON_DUPLICATE};
    // An outcome beyond the table gets no icon instead of reading past its end.
    const HPOINTER hIcon = fOutcome < sizeof icons / sizeof icons[0] ? icons[fOutcome] : 0;
    fnWithModel(p->hwndCnr, [&](FileListModel& model) { model.setStatus(pRecord, fOutcome, hIcon, target, fReason, sha256); });
}

// Returns pointers to the model's own rows, not copies, in the order the model steps through them.
std::vector<PCNRRECORD> fnCnrSelectedRecords(HWND hwndCnr) {
    std::vector<PCNRRECORD> selected;
    fnWithModel(hwndCnr, [&](FileListModel& model) {
        for (PCNRRECORD p = model.firstSelected(); p; p = model.nextSelected(p)) selected.push_back(p);
    });
    return selected;
}
