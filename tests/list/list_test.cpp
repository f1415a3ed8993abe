/*
 * Follows erased-file records from a linked list into the rows of a list model and checks what the
 * model then shows. The fixture appends records to the common data, fnFillCnr makes a row for
 * each, and the tests sort, filter, select or mark rows and compare the order shown with the one
 * expected. The rows borrow their texts from the records, so the records have to stay in place
 * while the rows are read. fnInitContainer sets up the columns and puts the last sort in force,
 * and may come before or after the fill. The closing test gets its records from a scan of a FAT
 * image instead.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <algorithm>
#include <QThread>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/records.h"
#include "engines/engines.h"
#include "list/cnr.h"
#include "list/file_list_model.h"
#include "support/test_support.h"

namespace {

// A common record with a list model and erased-file records made in memory.
class ListTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* argv[] = {"test_list"};
        p = fnCreateCommonData(1, argv);
        ASSERT_NE(p, nullptr);
        // The list routines are given p alone and reach the model through this handle, so it is
        // set before a test body runs.
        p->hwndCnr = model.handle();
    }
    // The file records hang off p, so they are freed while p still exists. A test that has already
    // destroyed its list arrives here with a null anchor.
    void TearDown() override {
        fnFreeFileList(p);
        fnReleaseCommonData(p);
    }
    // Appends at the tail, so the linked list keeps the order of the calls, which the tests rely
    // on as the order of insertion. The record starts zeroed; a test sets a condition or a long
    // name through the pointer returned. The name must fit szFileName with its terminator.
    PFILERECORD add(const char* name, const char* dir, ULONG size = 0) {
        auto* f = static_cast<PFILERECORD>(calloc(1, sizeof(FILERECORD)));
        strcpy(f->szFileName, name);
        f->szDirName = fnSharedListText(p, dir);
        f->ulFileSize = size;
        // The first record has no predecessor and becomes the anchor; from then on the anchor
        // stays and the tail moves.
        if (p->pFileRecordLast) p->pFileRecordLast->pNext = f;
        else p->pFileRecordAnchor = f;
        p->pFileRecordLast = f;
        ++p->ulNumFiles;
        return f;
    }
    std::vector<std::string> shownNames() const {
        std::vector<std::string> names;
        for (int i = 0; i < model.shownCount(); ++i) names.push_back(model.shownRecord(i)->pszFileName);
        return names;
    }
    // Sets the two masks in their code-page form and filters at once. The masks as typed,
    // szLongFileName and szLongDirName, are left as they are; the test that needs them fills them
    // itself.
    void setMasks(const char* files, const char* dirs) {
        strcpy(p->IncludeSpecs.szFileName, files);
        strcpy(p->IncludeSpecs.szDirName, dirs);
        model.filter(fnIncludeFiles, p);
    }

    FileListModel model;
    PCMNDATA p = nullptr;
};

using Strings = std::vector<std::string>;

}  // namespace

TEST_F(ListTest, FillMakesOneRowPerRecordBorrowingItsTexts) {
    PFILERECORD a = add("?EPORT.TXT", "\\DOCS", 1200);
    PFILERECORD b = add("?ATA.BIN", "(root)", 7);
    fnFillCnr(p);
    ASSERT_EQ(model.recordCount(), 2u);
    PCNRRECORD r = model.recordOf(a);
    ASSERT_NE(r, nullptr);
    // On character pointers EXPECT_EQ compares addresses, not text, so this and the next line hold
    // the row to borrowing the record's strings: an equal copy would fail.
    EXPECT_EQ(r->pszFileName, a->szFileName);
    EXPECT_EQ(r->pszDirName, a->szDirName);
    EXPECT_EQ(r->ulFileSize, 1200u);
    EXPECT_EQ(r->hStatusIcon, 0u);
    EXPECT_EQ(model.recordOf(b)->pFileRecord, b);

    // The record's directory replaced (a batch shows the directory it re-created) shows in the
    // row that borrows it.
    b->szDirName = model.recordOf(b)->pszDirName = "\\xOLD";
    fnInitContainer(p);  // sorts by name: b comes first
    ASSERT_EQ(model.shownRecord(0), model.recordOf(b));
    EXPECT_EQ(model.data(model.index(0, 1)).toString(), "\\xOLD");
}

TEST_F(ListTest, NothingFoundInsertsNothing) {
    fnFillCnr(p);
    EXPECT_EQ(model.recordCount(), 0u);
    EXPECT_EQ(model.rowCount(), 0);
}

TEST_F(ListTest, FillFromAnotherThreadCompletesOnTheModelsThread) {
    int argc = 1;
    char arg0[] = "test_list";
    char* argv[] = {arg0};
    QCoreApplication app(argc, argv);
    add("?ONE", "(root)");
    add("?TWO", "(root)");
    QThread* modelThread = nullptr;
    // Connected without a receiver object, the lambda runs in whichever thread emits the signal,
    // so currentThread names the thread that really reset the model.
    QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { modelThread = QThread::currentThread(); });
    bool done = false;
    std::thread worker([&] {
        fnFillCnr(p);
        done = true;
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    worker.join();
    EXPECT_EQ(model.recordCount(), 2u);
    EXPECT_EQ(modelThread, model.thread());
}

TEST_F(ListTest, ColumnsAndSettings) {
    // Set before fnInitContainer, which takes the sort to put in force from here; the fill further
    // down then has to honour it without a call to sortBy.
    p->iLastSort = SORT_BY_SIZE;
    fnInitContainer(p);
    add("?0", "(root)", 100);  // first by name and by insertion, last by size
    ASSERT_EQ(model.columnCount(), 6);
    const char* titles[] = {"Name", "Directory", "Size", "Status", "Long Name", "Condition"};
    const Qt::Alignment titleAlign[] = {Qt::AlignCenter, Qt::AlignLeft, Qt::AlignCenter,
                                        Qt::AlignCenter, Qt::AlignLeft,   Qt::AlignLeft};
    const Qt::Alignment cellAlign[] = {Qt::AlignLeft,   Qt::AlignLeft, Qt::AlignRight,
                                       Qt::AlignCenter, Qt::AlignLeft, Qt::AlignLeft};
    add("?A", "(root)", 5)->fCondition = CONDITION_FRAGMENTED;
    PFILERECORD withLong = add("?EPORT.TXT", "(root)", 9);  // after ?A by size
    withLong->pszLongName = "Quarterly r\xC3\xA9port.txt";  // UTF-8 e-acute
    withLong->fCondition = CONDITION_INTACT;
    withLong->fStartUncertain = 1;  // a FAT32 start cluster that may have lost its high half
    fnFillCnr(p);
    // By size the rows are 5, 9 and 100 bytes, so row 0 is ?A and row 1 is ?EPORT.TXT, although ?0
    // was added first.
    EXPECT_EQ(model.data(model.index(0, 5)).toString(), "fragmented?");
    EXPECT_EQ(model.data(model.index(1, 5)).toString(), "intact, start?");
    EXPECT_EQ(model.data(model.index(0, 4)).toString(), "") << "no long name: an empty cell";
    EXPECT_EQ(model.data(model.index(1, 4)).toString(), QString::fromUtf8("Quarterly r\u00e9port.txt"));
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(model.headerData(i, Qt::Horizontal).toString(), titles[i]);
        auto title = model.headerData(i, Qt::Horizontal, Qt::TextAlignmentRole).value<Qt::Alignment>();
        // One flag in common is enough, so a vertical flag beside the horizontal one does not fail
        // the test.
        EXPECT_TRUE(title & titleAlign[i]) << i;
        auto cell = model.data(model.index(0, i), Qt::TextAlignmentRole).value<Qt::Alignment>();
        EXPECT_TRUE(cell & cellAlign[i]) << i;
    }
    EXPECT_EQ(shownNames(), (Strings{"?A", "?EPORT.TXT", "?0"})) << "the order of the last sort";
    EXPECT_EQ(model.data(model.index(0, 2)).toString(), "5");
    EXPECT_FALSE(model.data(model.index(0, 3), Qt::DecorationRole).isValid()) << "a new row shows no status";
}

TEST_F(ListTest, SortKeyChoosesItsComparator) {
    const std::pair<int32, PFNCNRSORT> cases[] = {
        {SORT_BY_NAME, fnCompareFile}, {SORT_BY_DIR, fnCompareDir}, {SORT_BY_SIZE, fnCompareSize},
        {SORT_BY_CONDITION, fnCompareCondition}, {SORT_BY_LONG_NAME, fnCompareLongName},
        {0, fnCompareFile},            {6, fnCompareFile},          {-1, fnCompareFile},
    };
    for (auto [key, pfn] : cases) EXPECT_EQ(fnSortFunction(key), pfn) << key;
}

TEST_F(ListTest, ConditionsSortFromTheMostToTheLeastTrustworthy) {
    const std::pair<const char*, std::pair<BYTE, BYTE>> files[] = {
        {"?CLEARED", {CONDITION_CLEARED, 0}}, {"?UNKNOWN", {CONDITION_UNKNOWN, 0}}, {"?HALF", {CONDITION_OVERWRITTEN, 50}},
        {"?PARTIAL", {CONDITION_PARTIAL, 0}}, {"?INTACT", {CONDITION_INTACT, 0}},
        {"?FRAG", {CONDITION_FRAGMENTED, 0}}, {"?TENTH", {CONDITION_OVERWRITTEN, 10}},
    };
    // The two overwritten files differ in their percentage alone: 10 must come before 50, both
    // between the fragmented and the partial file. Neither the order of insertion nor that of the
    // names would give the expected list.
    for (const auto& [name, condition] : files) {
        PFILERECORD f = add(name, "(root)");
        f->fCondition = condition.first;
        f->bInUsePercent = condition.second;
    }
    fnFillCnr(p);
    model.sortBy(fnCompareCondition);
    EXPECT_EQ(shownNames(), (Strings{"?INTACT", "?FRAG", "?TENTH", "?HALF", "?PARTIAL", "?UNKNOWN", "?CLEARED"}));
}

TEST_F(ListTest, NamesSortIgnoringCaseIncludingCodePageLetters) {
    add("?eport.txt", "(root)");
    add("?ATA.BIN", "(root)");
    add("?EPORT.TXT", "(root)");
    add("\x82T\x82.TXT", "(root)");  // lower-case e-acute, code page 850
    add("\x90T\x90.TXT", "(root)");  // upper-case E-acute
    add("ZEBRA", "(root)");
    fnFillCnr(p);
    // Copies of the rows of ?eport.txt and ?EPORT.TXT: the comparator must find them equal by
    // their texts, not by their addresses.
    CNRRECORD lower = *model.recordOf(p->pFileRecordAnchor);
    CNRRECORD upper = *model.recordOf(p->pFileRecordAnchor->pNext->pNext);
    EXPECT_EQ(fnCompareFile(&lower, &upper, nullptr), 0);
    // No sort is in force yet, so shown rows 3 and 4 are the fourth and fifth records added, the
    // two spellings with the accented letter.
    EXPECT_EQ(fnCompareFile(model.shownRecord(3), model.shownRecord(4), nullptr), 0) << "E-acute in both cases";
    model.sortBy(fnCompareFile);
    Strings names = shownNames();
    EXPECT_EQ(names[0], "?ATA.BIN");
    EXPECT_EQ(names[3], "ZEBRA");
    // The two names compare equal, so either order between them is accepted here.
    EXPECT_TRUE((names[1] == "?eport.txt" && names[2] == "?EPORT.TXT") || (names[1] == "?EPORT.TXT" && names[2] == "?eport.txt"));
}

// Rows with a long name sort by it, the others by their listed name, all in one order and
// ignoring case, also of letters beyond ASCII in either text ("?" sorts before the letters).
TEST_F(ListTest, LongNamesSortWithTheListedNamesOfRowsWithout) {
    add("?EBRA.TXT", "(root)")->pszLongName = "apple pie.txt";
    add("?ANANA.TXT", "(root)");
    // The literal is split because a hex escape takes in as many hex digits as follow: joined, the
    // "c" of "clair" would become part of \xA9. The same goes for the "C" after \x90 below.
    add("?LPHA.TXT", "(root)")->pszLongName = "\xC3\xA9" "clair.txt";  // e-acute: after every ASCII letter
    add("\x90" "CLAT.TXT", "(root)");                                   // E-acute, code page 850
    add("?HERRY.TXT", "(root)")->pszLongName = "Cherry.txt";
    add("?ATE", "(root)")->pszLongName = "date";
    fnFillCnr(p);
    model.sortBy(fnCompareLongName);
    // The keys in order are ?ANANA.TXT, APPLE PIE.TXT, CHERRY.TXT, DATE, ÉCLAIR.TXT and ÉCLAT.TXT;
    // the row listed as ?EBRA.TXT therefore stands second, by its long name.
    EXPECT_EQ(shownNames(), (Strings{"?ANANA.TXT", "?EBRA.TXT", "?HERRY.TXT", "?ATE", "?LPHA.TXT", "\x90" "CLAT.TXT"}));
    const CNRRECORD* eclair = model.recordOf(p->pFileRecordAnchor->pNext->pNext);
    const CNRRECORD* eclat = model.recordOf(p->pFileRecordAnchor->pNext->pNext->pNext);
    EXPECT_GT(fnCompareLongName(eclat, eclair, nullptr), 0) << "\u00c9CLAT after \u00c9CLAIR";
    // Both keys are upper-case UTF-8, whether they come from a UTF-8 long name or a listed name in
    // code page 850. Without that common form the two accented names could not meet: their first
    // letters are different bytes.
    EXPECT_EQ(fnLongNameKey(eclair), "\xC3\x89" "CLAIR.TXT");
    EXPECT_EQ(fnLongNameKey(eclat), "\xC3\x89" "CLAT.TXT");
}

TEST_F(ListTest, SizesSortUnsignedAndDirectoriesByText) {
    add("?BIG", "\\b\\deep", 4294967295u);
    add("?ONE", "\\A", 1);
    add("?ZERO", "(root)", 0);
    add("?MID", "\\B", 2147483648u);
    fnFillCnr(p);
    // 2147483648 and 4294967295 have the top bit of 32 set. Compared as signed values they would
    // be negative and come before 0 and 1.
    model.sortBy(fnCompareSize);
    EXPECT_EQ(shownNames(), (Strings{"?ZERO", "?ONE", "?MID", "?BIG"}));
    model.sortBy(fnCompareDir);
    // "(" sorts before "\"; "\B" before "\b\deep" once upper-cased.
    EXPECT_EQ(shownNames(), (Strings{"?ZERO", "?ONE", "?MID", "?BIG"}));
    model.sortBy(nullptr);
    EXPECT_EQ(shownNames(), (Strings{"?BIG", "?ONE", "?ZERO", "?MID"})) << "no sort keeps the fill order";
}

TEST_F(ListTest, ShortenedHpfsNamesSortByTheirShownText) {
    add("ABCDEFGHIJKLMNO...", "(root)");  // a long name as the scan shows it
    add("ABCDEFGHIJKLMNOP", "(root)");    // 16 characters would have been shortened too; here only the text counts
    add("ABCDEFGHIJKLMN", "(root)");
    fnFillCnr(p);
    model.sortBy(fnCompareFile);
    // The two longer texts part at their sixteenth character, where "." (0x2E) sorts before "P"
    // (0x50). The 14-letter name is the beginning of both and comes first.
    EXPECT_EQ(shownNames(), (Strings{"ABCDEFGHIJKLMN", "ABCDEFGHIJKLMNO...", "ABCDEFGHIJKLMNOP"}));
}

TEST_F(ListTest, IncludeFilter) {
    add("?EPORT.TXT", "(root)");
    add("?OTES.TXT", "\\WORK");
    add("?ATA.BIN", "\\WORK\\OLD\\DEEP");
    add("?ETUP.EXE", "\\TOOLS");
    add("readme.txt", "\\work\\old");
    fnFillCnr(p);
    struct Case {
        const char* files;
        const char* dirs;
        Strings shown;
    };
    // A row needs both masks to match, and an empty mask matches as "*" does. A directory mask
    // without a wildcard means that directory alone: the last case shows nothing, since the one
    // .BIN file lies in \WORK\OLD\DEEP and not in \WORK itself.
    const Case cases[] = {
        {"*", "*", {"?EPORT.TXT", "?OTES.TXT", "?ATA.BIN", "?ETUP.EXE", "readme.txt"}},
        {"", "", {"?EPORT.TXT", "?OTES.TXT", "?ATA.BIN", "?ETUP.EXE", "readme.txt"}},
        {"*", "(root)", {"?EPORT.TXT"}},
        {"*.TXT", "*", {"?EPORT.TXT", "?OTES.TXT", "readme.txt"}},
        {"*", "\\WORK\\*", {"?OTES.TXT", "?ATA.BIN", "readme.txt"}},  // \WORK and below
        {"*", "\\WORK*", {"?OTES.TXT", "?ATA.BIN", "readme.txt"}},
        {"*", "\\TOOLS", {"?ETUP.EXE"}},
        {"README.TXT", "*", {"readme.txt"}},
        {"*.BIN", "\\WORK", {}},
    };
    // Each filter starts from the full set of records, not from what the case before left:
    // "(root)" shows one row, yet "*.TXT" after it shows three.
    for (const Case& c : cases) {
        setMasks(c.files, c.dirs);
        EXPECT_EQ(shownNames(), c.shown) << c.files << " " << c.dirs;
    }
    // The last case hid every row, so the five counted here can come back through showAll alone.
    model.showAll();
    EXPECT_EQ(model.shownCount(), 5);
}

// The masks of "Some Files..." match the long name and the long directory path (UTF-8, capitals
// or not) where a record has them, besides the names the list shows.
TEST_F(ListTest, IncludeFilterAlsoMatchesLongNames) {
    PFILERECORD report = add("?UARTE~1.TXT", "\\MYDOCU~1");
    report->pszLongName = "Quarterly report 2026.txt";
    report->pszLongDirName = "\\My Documents";
    PFILERECORD cafe = add("?AF\x82.TXT", "(root)");
    cafe->pszLongName = "caf\xC3\xA9 au lait.txt";
    add("?UARTER.TXT", "\\QUARTER");
    fnFillCnr(p);
    const Strings all = {"?UARTE~1.TXT", "?AF\x82.TXT", "?UARTER.TXT"};
    struct Case {
        const char* files;
        const char* dirs;
        Strings shown;
    };
    // File and directory masks may match different forms of the same record, short or long.
    // "?UARTE*" fits both short names, so in that case it is the directory mask that leaves out
    // ?UARTE~1.TXT.
    const Case cases[] = {
        {"Quarterly*", "*", {"?UARTE~1.TXT"}},
        {"*", "\\my documents", {"?UARTE~1.TXT"}},
        {"*", "\\MYDOCU~1", {"?UARTE~1.TXT"}},
        {"?UARTE*", "\\QUARTER", {"?UARTER.TXT"}},
        {"CAF\x90*", "*", {"?AF\x82.TXT"}},  // "CAFÉ*" typed, kept in code page 850
        {"*", "*", all},
    };
    for (const Case& c : cases) {
        setMasks(c.files, c.dirs);
        EXPECT_EQ(shownNames(), c.shown) << c.files << " " << c.dirs;
    }
}

// Masks as typed (UTF-8) meet whole names in scripts the code page lacks, a character at a time;
// their code-page form, whose "?" stand for what it lacks, meets no listed name.
TEST_F(ListTest, TypedMasksMeetWholeNamesInAnyScript) {
    PFILERECORD report = add("_____ 2024.txt", "\\____");
    report->pszLongName = "Отчёт 2024.txt";
    report->pszLongDirName = "\\Фото";
    PFILERECORD kanji = add("___.txt", "(root)");
    kanji->pszLongName = "報告書.txt";
    // Fourteen characters, enough for ten "?" and a "*" to match. A filter that fell back on the
    // code-page form of "отчёт*", with a "?" for each of its ten UTF-8 bytes, would show this row
    // as well.
    add("abcdefghij.txt", "(root)");
    fnFillCnr(p);
    const struct {
        const char *files, *dirs;
        Strings shown;
    } cases[] = {
        {"отчё? 2024.TXT", "*", {"_____ 2024.txt"}},
        {"報告*", "*", {"___.txt"}},
        {"*", "\\ФОТО", {"_____ 2024.txt"}},
        {"отчёт*", "*", {"_____ 2024.txt"}},  // its code-page form, "??????????*", would meet them all
    };
    for (const auto& c : cases) {
        // Both forms of each mask are set before the filter runs: the code-page form in the short
        // fields and the text as typed in the long ones.
        HostHostNameToVolume(c.files, p->IncludeSpecs.szFileName, sizeof p->IncludeSpecs.szFileName);
        HostHostNameToVolume(c.dirs, p->IncludeSpecs.szDirName, sizeof p->IncludeSpecs.szDirName);
        strcpy(p->IncludeSpecs.szLongFileName, c.files);
        strcpy(p->IncludeSpecs.szLongDirName, c.dirs);
        model.filter(fnIncludeFiles, p);
        EXPECT_EQ(shownNames(), c.shown) << c.files << " " << c.dirs;
    }
}

TEST_F(ListTest, SelectionFollowsTheShownOrderAndHiddenRowsAreDeselected) {
    PFILERECORD c = add("?C", "\\X");
    PFILERECORD a = add("?A", "(root)");
    PFILERECORD b = add("?B", "\\X");
    fnFillCnr(p);
    model.sortBy(fnCompareFile);
    for (PFILERECORD f : {a, b, c}) model.setSelected(model.recordOf(f), true);
    // The records were added as ?C, ?A, ?B, so the selection has to be gathered in the order of
    // the sorted rows, not in that of the linked list.
    EXPECT_EQ(fnCnrSelectedRecords(p->hwndCnr), (std::vector<PCNRRECORD>{model.recordOf(a), model.recordOf(b), model.recordOf(c)}));

    setMasks("*", "(root)");
    // The rows are shown again before the count. If the filter had merely hidden the selected rows
    // without deselecting them, the count would be 3 again, not 1.
    model.showAll();
    EXPECT_EQ(model.selectedCount(), 1u) << "rows a filter hid are no longer selected";
    EXPECT_EQ(fnCnrSelectedRecords(p->hwndCnr), std::vector<PCNRRECORD>{model.recordOf(a)});
}

TEST_F(ListTest, StatusRedrawsOneRow) {
    add("?A", "(root)");
    add("?B", "(root)");
    fnInitContainer(p);
    fnFillCnr(p);
    std::vector<int> changedRows;
    std::vector<PCNRRECORD> redrawn;
    QObject::connect(&model, &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& from, const QModelIndex& to) {
                         // One signal must cover one row. Together with the single entry expected
                         // in changedRows, this keeps a status change from redrawing the whole
                         // list, even if the rest would look right.
                         EXPECT_EQ(from.row(), to.row());
                         changedRows.push_back(from.row());
                     });
    QObject::connect(&model, &FileListModel::recordRedrawn, [&](PCNRRECORD r) { redrawn.push_back(r); });
    PCNRRECORD second = model.shownRecord(1);
    // One call has to update the row's icon and outcome and announce it twice: through dataChanged
    // for views of the model and through recordRedrawn for listeners that want the record.
    fnCnrSetStatus(p, second, OUTCOME_PARTIAL);
    EXPECT_EQ(second->hStatusIcon, (HPOINTER)ICON_PARTIAL);
    EXPECT_EQ(second->fOutcome, OUTCOME_PARTIAL);
    EXPECT_EQ(model.data(model.index(1, 0), FileListModel::OutcomeRole).toInt(), OUTCOME_PARTIAL);
    EXPECT_EQ(changedRows, std::vector<int>{1});
    EXPECT_EQ(redrawn, std::vector<PCNRRECORD>{second});
    EXPECT_EQ(model.data(model.index(1, 3), Qt::DecorationRole).toUInt(), (HPOINTER)ICON_PARTIAL);
}

// The sorts by the columns make each key once; their order must be the comparators' own, ties
// kept in list order, on names with mixed case, code-page letters and equal keys, whatever the
// order before, and on a filtered list too.
TEST_F(ListTest, KeyedSortsGiveTheComparatorsOrder) {
    // A fixed seed, so that a failure can be repeated with the same names on the same C library.
    srand(7);
    auto pick = [](const char* alphabet) { return alphabet[rand() % strlen(alphabet)]; };
    // A small alphabet with letters in both cases and names of one to six characters, so that
    // 50,000 records hold many keys that are equal or differ in case alone.
    const char* letters = "abcABC?_~\x81\x90\xE9\x9A";
    for (int i = 0; i < 50000; ++i) {
        std::string name, dir = "\\";
        for (int k = 0, n = 1 + rand() % 6; k < n; ++k) name += pick(letters);
        // Every fourth character is a separator: with n = 8 a directory looks like "\abC\B?a\".
        // With n = 0 it is a bare "\".
        for (int k = 0, n = rand() % 12; k < n; ++k) dir += k % 4 == 3 ? '\\' : pick(letters);
        // About half of the sizes lie from 0 to 4 to force ties; the others are spread widely.
        PFILERECORD f = add(name.c_str(), dir.c_str(), rand() % 2 ? (ULONG)(rand() % 5) : (ULONG)rand() * 4099u);
        f->fCondition = (BYTE)(rand() % 8);
        f->bInUsePercent = (BYTE)(rand() % 3 * 50);
    }
    fnInitContainer(p);
    fnFillCnr(p);
    std::vector<PCNRRECORD> inserted;  // a sort starts from the order of insertion
    for (PFILERECORD f = p->pFileRecordAnchor; f; f = f->pNext) inserted.push_back(model.recordOf(f));
    // About half of the records get a long name, so the sort by it meets rows of both kinds. The
    // text is the directory without its leading backslash, and is empty where the directory is a
    // bare "\".
    for (PFILERECORD f = p->pFileRecordAnchor; f; f = f->pNext)
        if (rand() % 2) f->pszLongName = f->szDirName + 1;  // any text will do
    // The expected order is a stable sort of the rows in insertion order. The model is sorted by
    // one comparator after another, so each sort but the first begins with the rows in another
    // order; ties must still fall back to insertion order and not keep traces of the sort before.
    auto check = [&](const std::vector<PCNRRECORD>& rows) {
        for (PFNCNRSORT pfn : {fnCompareDir, fnCompareSize, fnCompareFile, fnCompareCondition, fnCompareLongName}) {
            std::vector<PCNRRECORD> expected = rows;
            std::stable_sort(expected.begin(), expected.end(),
                             [pfn](PCNRRECORD a, PCNRRECORD b) { return pfn(a, b, nullptr) < 0; });
            model.sortBy(pfn);
            std::vector<PCNRRECORD> shown;
            for (int i = 0; i < model.shownCount(); ++i) shown.push_back(model.shownRecord(i));
            // Compared as a bool, so that a failure prints the name of the sort instead of two
            // lists of up to 50,000 pointers.
            EXPECT_EQ(shown == expected, true) << (pfn == fnCompareFile ? "by name" : pfn == fnCompareDir ? "by directory"
                                                   : pfn == fnCompareSize ? "by size" : pfn == fnCompareCondition ? "by condition"
                                                                                                                : "by long name");
        }
    };
    check(inserted);
    // A fill orders its rows before the list takes them: by the sort in force, as a sort would.
    for (PFNCNRSORT pfn : {fnCompareDir, fnCompareCondition}) {
        model.sortBy(pfn);
        // Removing the rows leaves the sort in force, which is what the refill has to apply by
        // itself; sortBy is not called again before the order is checked.
        model.removeAll();
        fnFillCnr(p);
        std::vector<PCNRRECORD> rows;
        // The refill made new rows, so the pointers are asked for again through the records, which
        // stayed.
        for (PFILERECORD f = p->pFileRecordAnchor; f; f = f->pNext) rows.push_back(model.recordOf(f));
        std::stable_sort(rows.begin(), rows.end(), [pfn](PCNRRECORD a, PCNRRECORD b) { return pfn(a, b, nullptr) < 0; });
        std::vector<PCNRRECORD> shown;
        for (int i = 0; i < model.shownCount(); ++i) shown.push_back(model.shownRecord(i));
        EXPECT_EQ(shown == rows, true) << (pfn == fnCompareDir ? "filled by directory" : "filled by condition");
    }
    // The pointers gathered before the refills belong to rows since removed, so the list is built
    // afresh before it serves as the expected order again.
    inserted.clear();
    for (PFILERECORD f = p->pFileRecordAnchor; f; f = f->pNext) inserted.push_back(model.recordOf(f));
    // Only the file mask is set. The directory mask is still empty and lets every directory pass.
    strcpy(p->IncludeSpecs.szFileName, "*A*");
    model.filter(fnIncludeFiles, p);
    // The expected rows come from calling the filter's own predicate on each row in insertion
    // order, so this part tests how the model applies it, not which names it accepts.
    std::vector<PCNRRECORD> passing;
    for (PCNRRECORD r : inserted)
        if (fnIncludeFiles(r, p)) passing.push_back(r);
    ASSERT_EQ((size_t)model.shownCount(), passing.size());
    check(passing);
}

TEST_F(ListTest, DestroyLeavesNeitherRowsNorColumnsNorRecords) {
    fnInitContainer(p);
    add("?A", "(root)");
    fnFillCnr(p);
    // Frees the file records along with the rows and columns. The anchor must end up null because
    // TearDown frees the list once more.
    fnDestroyCnr(p);
    EXPECT_EQ(p->pFileRecordAnchor, nullptr);
    EXPECT_EQ(model.recordCount(), 0u);
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.columnCount(), 0);
}

TEST(ListOnVolume, ScanFillsTheList) {
    vt::TempDir tmp;
    vt::FatImage img(tmp.file("fat.img"), 1440);
    img.mkdir("/WORK");
    img.put("/WORK/NOTES.TXT", "notes");
    img.put("/REPORT.TXT", std::string(3000, 'r'));
    // Deleting a file on FAT overwrites the first byte of its name in the directory entry, which
    // is why REPORT.TXT is listed as ?EPORT.TXT below. The size stays in the entry, so 3000 can
    // still be read.
    img.del("/WORK/NOTES.TXT");
    img.del("/REPORT.TXT");
    vt::Session session({img.path()});
    PCMNDATA p = session.data();
    // Declared after the session, so it is destroyed first: the rows are gone before the records
    // whose texts they borrow.
    FileListModel model;
    p->hwndCnr = model.handle();
    session.useDrive('A');
    ASSERT_EQ(fnQueryFATDrive(p), RC_OK);
    fnFillCnr(p);
    // "(" sorts before "\", so the file in the root directory is row 0 and the one in \WORK is row
    // 1, whatever order the scan found them in.
    model.sortBy(fnCompareDir);
    ASSERT_EQ(model.shownCount(), 2);
    EXPECT_STREQ(model.shownRecord(0)->pszDirName, "(root)");
    EXPECT_STREQ(model.shownRecord(0)->pszFileName, "?EPORT.TXT");
    EXPECT_EQ(model.shownRecord(0)->ulFileSize, 3000u);
    EXPECT_STREQ(model.shownRecord(1)->pszDirName, "\\WORK");
}
