#include "list/file_list_model.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "core/grouped_number.h"
#include "core/host_name.h"
#include "core/messages.h"
#include "core/host_window.h"
#include "list/shown_text.h"

FileListModel::FileListModel(QObject* parent) : QAbstractItemModel(parent) { hwnd_ = HostRegisterWindow(this); }

FileListModel::~FileListModel() {
    HostUnregisterWindow(hwnd_);
    for (CNRCOLUMN& c : columns_) delete[] c.pszTitle;
}

FileListModel* FileListModel::fromHandle(HWND hwnd) { return qobject_cast<FileListModel*>(HostWindowObject(hwnd)); }

// ---- Columns and settings ----

void FileListModel::addColumns(const CNRCOLUMN* pColumns, int cColumns) {
    beginResetModel();
    columns_.insert(columns_.begin(), pColumns, pColumns + cColumns);
    endResetModel();
}

const CNRCOLUMN* FileListModel::column(int i) const {
    return i >= 0 && i < (int)columns_.size() ? &columns_[(size_t)i] : nullptr;
}

void FileListModel::removeColumns() {
    beginResetModel();
    columns_.clear();
    endResetModel();
}

// ---- Rows ----

PCNRRECORD FileListModel::allocRecords(ULONG cRecords) {
    CNRRECORD* pBlock = new (std::nothrow) CNRRECORD[cRecords]();
    if (!pBlock) return nullptr;
    blocks_.emplace_back(pBlock);
    return pBlock;
}

namespace {

bool fnBefore(const CNRRECORD* a, const CNRRECORD* b) { return std::less<const CNRRECORD*>()(a, b); }

}  // namespace

bool FileListModel::insert(PCNRRECORD pRecords, ULONG cRecords) {
    beginResetModel();
    const size_t cRunsBefore = runs_.size();
    const ULONG cBefore = cRecords_;
    bool fInserted = true;
    std::vector<RowNumber>().swap(byFile_);
    try {
        if (cRecords) {
            if (cRecords >= kHidden - cRecords_) throw std::bad_alloc();
            const Run run{pRecords, cRecords_, cRecords};
            runs_.push_back(run);
            const auto at = std::upper_bound(byPlace_.begin(), byPlace_.end(), run,
                                             [](const Run& a, const Run& b) { return fnBefore(a.pFirst, b.pFirst); });
            byPlace_.insert(at, run);
            cRecords_ += cRecords;
        }
        rebuildShown();
    } catch (const std::bad_alloc&) {
        fInserted = false;
        runs_.resize(cRunsBefore);
        std::erase_if(byPlace_, [&](const Run& r) { return r.first >= cBefore; });
        cRecords_ = cBefore;
        try {
            rebuildShown();
        } catch (const std::bad_alloc&) {
            shown_.clear();
            shownRows_.clear();
        }
    }
    endResetModel();
    return fInserted;
}

bool FileListModel::insertOrdered(std::unique_ptr<CNRRECORD[]> pRecords, ULONG cRecords, std::vector<uint32_t> order,
                                  PFNCNRSORT pfnSort) {
    PCNRRECORD pFirst = pRecords.get();
    try {
        blocks_.push_back(std::move(pRecords));
    } catch (const std::bad_alloc&) {
        return false;  // the rows go with pRecords
    }
    if (cRecords_ != 0 || pfnFilter_ || pfnSort != pfnSort_ || order.size() != cRecords || cRecords == 0 ||
        cRecords >= kHidden)
        return insert(pFirst, cRecords);
    beginResetModel();
    bool fInserted = true;
    try {
        runs_ = {Run{pFirst, 0, cRecords}};
        byPlace_ = runs_;
        cRecords_ = cRecords;
        std::vector<RowNumber>().swap(byFile_);
        shown_ = std::move(order);
        indexShown();
    } catch (const std::bad_alloc&) {
        fInserted = false;
        runs_.clear();
        byPlace_.clear();
        cRecords_ = 0;
        shown_.clear();
        shownRows_.clear();
    }
    endResetModel();
    return fInserted;
}

void FileListModel::removeAll() {
    beginResetModel();
    std::vector<RowNumber>().swap(shown_);
    std::vector<uint32_t>().swap(shownRows_);
    std::vector<RowNumber>().swap(byFile_);
    runs_.clear();
    byPlace_.clear();
    cRecords_ = 0;
    blocks_.clear();
    endResetModel();
}

PCNRRECORD FileListModel::record(RowNumber n) const {
    if (runs_.size() == 1) return runs_[0].pFirst + n;
    auto it = std::upper_bound(runs_.begin(), runs_.end(), n, [](RowNumber v, const Run& r) { return v < r.first; });
    --it;
    return it->pFirst + (n - it->first);
}

FileListModel::RowNumber FileListModel::numberOf(const CNRRECORD* pRecord) const {
    auto it = std::upper_bound(byPlace_.begin(), byPlace_.end(), pRecord,
                               [](const CNRRECORD* v, const Run& r) { return fnBefore(v, r.pFirst); });
    if (it == byPlace_.begin()) return kHidden;
    --it;
    if (!fnBefore(pRecord, it->pFirst + it->cRows)) return kHidden;
    return it->first + (RowNumber)(pRecord - it->pFirst);
}

// The index of files is made at the first look-up: the window never asks, the command line asks
// once for every file it chose. Of two rows of one file the last inserted is found.
PCNRRECORD FileListModel::recordOf(PFILERECORD pFileRecord) const {
    auto before = [this](RowNumber a, RowNumber b) {
        const PFILERECORD fa = record(a)->pFileRecord, fb = record(b)->pFileRecord;
        return fa != fb ? std::less<PFILERECORD>()(fa, fb) : a < b;
    };
    try {
        if (byFile_.size() != cRecords_) {
            byFile_.resize(cRecords_);
            for (RowNumber n = 0; n < cRecords_; ++n) byFile_[n] = n;
            std::sort(byFile_.begin(), byFile_.end(), before);
        }
    } catch (const std::bad_alloc&) {
        std::vector<RowNumber>().swap(byFile_);
        for (RowNumber n = cRecords_; n-- > 0;)
            if (record(n)->pFileRecord == pFileRecord) return record(n);
        return nullptr;
    }
    auto it = std::upper_bound(byFile_.begin(), byFile_.end(), pFileRecord, [this](PFILERECORD f, RowNumber n) {
        return std::less<PFILERECORD>()(f, record(n)->pFileRecord);
    });
    if (it == byFile_.begin() || record(*(it - 1))->pFileRecord != pFileRecord) return nullptr;
    return record(*(it - 1));
}

// ---- Order and filter ----

void FileListModel::rebuildShown() {
    shown_.clear();
    for (const Run& run : runs_)
        for (ULONG i = 0; i < run.cRows; ++i) {
            PCNRRECORD p = run.pFirst + i;
            if (!pfnFilter_ || pfnFilter_(p, pFilterContext_)) shown_.push_back(run.first + i);
            else p->MiniRec.flRecordAttr &= ~CRA_SELECTED;
        }
    shown_.shrink_to_fit();
    sortShown();
}

namespace {

// The first eight bytes of a key as one number that orders as they do (strcmp compares unsigned
// characters); a key shorter than eight has zeros after its end.
uint64_t fnKeyPrefix(const char* pszKey) {
    uint64_t prefix = 0;
    for (int i = 0, fEnd = 0; i < 8; ++i) {
        fEnd = fEnd || !pszKey[i];
        prefix = prefix << 8 | (fEnd ? 0 : (unsigned char)pszKey[i]);
    }
    return prefix;
}

// The text a row sorts by, before its key is made, and whether two rows' texts are the same
// text: rows of one directory come one after another, and share one key.
struct SortText {
    const char* psz;
    bool fLong;
    bool operator==(const SortText& o) const { return fLong == o.fLong && (psz == o.psz || strcmp(psz, o.psz) == 0); }
};

SortText fnSortText(const CNRRECORD* p, PFNCNRSORT pfn) {
    if (pfn == fnCompareDir) return {p->pszDirName, false};
    if (pfn == fnCompareLongName && p->pFileRecord && p->pFileRecord->pszLongName) return {p->pFileRecord->pszLongName, true};
    return {p->pszFileName, false};
}

// The key of a text as the comparator makes it: upper-cased by the host, cut where the
// comparator's buffer ends (a name's 19 characters, a path's 259), or the long name's key.
void fnAppendKey(std::vector<char>& pool, const CNRRECORD* p, PFNCNRSORT pfn) {
    const size_t at = pool.size();
    if (pfn == fnCompareLongName) {
        // Printable ASCII is the same in the host's form, and Unicode upper-cases only its a to z.
        const SortText text = fnSortText(p, pfn);
        size_t cch = 0;
        while (text.psz[cch] >= 0x20 && text.psz[cch] < 0x7F) ++cch;
        if (!text.psz[cch]) {
            pool.insert(pool.end(), text.psz, text.psz + cch + 1);
            for (size_t i = at; i < at + cch; ++i)
                if (pool[i] >= 'a' && pool[i] <= 'z') pool[i] = (char)(pool[i] - 'a' + 'A');
            return;
        }
        const std::string key = fnLongNameKey(p);
        pool.insert(pool.end(), key.c_str(), key.c_str() + key.size() + 1);
        return;
    }
    const char* pszText = pfn == fnCompareDir ? p->pszDirName : p->pszFileName;
    const size_t cch = strnlen(pszText, pfn == fnCompareDir ? 259 : 19);
    pool.insert(pool.end(), pszText, pszText + cch);
    pool.push_back(0);
    HostMapCase(&pool[at], (ULONG)cch);
}

// The rank of every row of rows (numbers, in their order) in the order of a text column: each
// distinct text's key made once, the keys sorted, equal keys one rank. record gives a number's row.
template <typename RecordOf>
std::vector<uint32_t> fnTextRanks(const std::vector<uint32_t>& rows, RecordOf record, PFNCNRSORT pfn) {
    struct Key {
        uint64_t prefix;
        uint32_t offset;  // of the key in the pool
        uint32_t id;      // the text's place among the distinct texts
    };
    std::vector<char> pool;
    std::vector<Key> keys;
    std::vector<uint32_t> textOf(rows.size());
    SortText last{nullptr, false};
    for (size_t i = 0; i < rows.size(); ++i) {
        const CNRRECORD* p = record(rows[i]);
        const SortText text = fnSortText(p, pfn);
        if (keys.empty() || !(text == last)) {
            if (pool.size() > UINT32_MAX - 4096) throw std::bad_alloc();
            const uint32_t offset = (uint32_t)pool.size();
            fnAppendKey(pool, p, pfn);
            keys.push_back({fnKeyPrefix(&pool[offset]), offset, (uint32_t)keys.size()});
            last = text;
        }
        textOf[i] = (uint32_t)keys.size() - 1;
    }
    // By their prefixes, sixteen bits at a time from the last; then the keys of one prefix that
    // are eight characters or longer by the rest.
    std::vector<Key> sorted(keys.size());
    std::vector<uint32_t> counts(1 << 16);
    for (int shift = 0; shift < 64; shift += 16) {
        std::fill(counts.begin(), counts.end(), 0);
        for (const Key& k : keys) ++counts[(k.prefix >> shift) & 0xFFFF];
        for (uint32_t d = 0, at = 0; d < counts.size(); ++d) at += std::exchange(counts[d], at);
        for (const Key& k : keys) sorted[counts[(k.prefix >> shift) & 0xFFFF]++] = k;
        keys.swap(sorted);
    }
    const char* pPool = pool.data();
    auto less = [pPool](const Key& a, const Key& b) {
        if (a.prefix != b.prefix) return a.prefix < b.prefix;
        return (a.prefix & 0xFF) != 0 && strcmp(pPool + a.offset + 8, pPool + b.offset + 8) < 0;
    };
    for (size_t k = 0, end; k < keys.size(); k = end) {
        for (end = k + 1; end < keys.size() && keys[end].prefix == keys[k].prefix;) ++end;
        if (end - k > 1 && (keys[k].prefix & 0xFF) != 0) std::sort(keys.begin() + (ptrdiff_t)k, keys.begin() + (ptrdiff_t)end, less);
    }
    std::vector<uint32_t> rankOf(keys.size());
    for (size_t k = 0, rank = 0; k < keys.size(); ++k) {
        if (k > 0 && less(keys[k - 1], keys[k])) ++rank;
        rankOf[keys[k].id] = (uint32_t)rank;
    }
    for (uint32_t& t : textOf) t = rankOf[t];
    return textOf;
}

// The rank of every row of rows by its condition: the comparator itself orders the few distinct
// conditions.
template <typename RecordOf>
std::vector<uint32_t> fnConditionRanks(const std::vector<uint32_t>& rows, RecordOf record) {
    std::vector<const CNRRECORD*> firstOf(1 << 16, nullptr);
    auto classOf = [](const CNRRECORD* p) { return (size_t)p->pFileRecord->fCondition << 8 | p->pFileRecord->bInUsePercent; };
    std::vector<const CNRRECORD*> classes;
    for (uint32_t n : rows) {
        const CNRRECORD* p = record(n);
        if (!firstOf[classOf(p)]) classes.push_back(firstOf[classOf(p)] = p);
    }
    std::stable_sort(classes.begin(), classes.end(),
                     [](const CNRRECORD* a, const CNRRECORD* b) { return fnCompareCondition(a, b, nullptr) < 0; });
    std::vector<uint32_t> rankOf(1 << 16);
    for (size_t k = 0, rank = 0; k < classes.size(); ++k) {
        if (k > 0 && fnCompareCondition(classes[k - 1], classes[k], nullptr) < 0) ++rank;
        rankOf[classOf(classes[k])] = (uint32_t)rank;
    }
    std::vector<uint32_t> ranks(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) ranks[i] = rankOf[classOf(record(rows[i]))];
    return ranks;
}

// Orders rows by their keys (keys[i] is rows[i]'s), keeping the order of rows of equal keys: two
// passes of counting by sixteen bits, the second only where a key needs it.
void fnStableSortByKeys(std::vector<uint32_t>& rows, std::vector<uint32_t>& keys) {
    const uint32_t maxKey = keys.empty() ? 0 : *std::max_element(keys.begin(), keys.end());
    std::vector<uint32_t> rowsOut(rows.size()), keysOut(keys.size()), counts(1 << 16);
    for (int shift = 0; shift < 32 && (shift == 0 || (maxKey >> shift) != 0); shift += 16) {
        std::fill(counts.begin(), counts.end(), 0);
        for (uint32_t k : keys) ++counts[(k >> shift) & 0xFFFF];
        for (uint32_t d = 0, at = 0; d < counts.size(); ++d) at += std::exchange(counts[d], at);
        for (size_t i = 0; i < rows.size(); ++i) {
            const uint32_t at = counts[(keys[i] >> shift) & 0xFFFF]++;
            rowsOut[at] = rows[i];
            keysOut[at] = keys[i];
        }
        rows.swap(rowsOut);
        keys.swap(keysOut);
    }
}

// Orders rows, numbers in their order, as pfn orders their records, rows that sort equal in the
// order of their numbers. The comparators of the list's columns sort by keys made once per row,
// a row's rank in the column's order (bad_alloc when there is no memory for them); any other
// comparator is asked at every comparison.
template <typename RecordOf>
void fnOrderRows(std::vector<uint32_t>& rows, RecordOf record, PFNCNRSORT pfn) {
    const bool fText = pfn == fnCompareFile || pfn == fnCompareDir || pfn == fnCompareLongName;
    if (!fText && pfn != fnCompareSize && pfn != fnCompareCondition) {
        if (pfn)
            std::stable_sort(rows.begin(), rows.end(),
                             [record, pfn](uint32_t a, uint32_t b) { return pfn(record(a), record(b), nullptr) < 0; });
        return;
    }
    std::vector<uint32_t> ranks;
    if (fText) ranks = fnTextRanks(rows, record, pfn);
    else if (pfn == fnCompareCondition) ranks = fnConditionRanks(rows, record);
    else
        for (uint32_t n : rows) ranks.push_back(record(n)->ulFileSize);
    fnStableSortByKeys(rows, ranks);
}

}  // namespace

std::vector<uint32_t> FileListModel::orderOf(const CNRRECORD* pRows, ULONG cRows, PFNCNRSORT pfnSort) {
    std::vector<uint32_t> rows(cRows);
    for (uint32_t n = 0; n < cRows; ++n) rows[n] = n;
    fnOrderRows(rows, [pRows](uint32_t n) { return &pRows[n]; }, pfnSort);
    return rows;
}

void FileListModel::sortShown() {
    // The shown rows in the order of their numbers, without a sort.
    std::vector<bool> fShown(cRecords_);
    for (RowNumber n : shown_) fShown[n] = true;
    shown_.clear();
    for (RowNumber n = 0; n < cRecords_; ++n)
        if (fShown[n]) shown_.push_back(n);
    const auto recordOfNumber = [this](RowNumber n) { return record(n); };
    try {
        fnOrderRows(shown_, recordOfNumber, pfnSort_);
    } catch (const std::bad_alloc&) {
        // Without memory for the keys every comparison makes its own: slower, the same order.
        std::sort(shown_.begin(), shown_.end());
        PFNCNRSORT pfn = pfnSort_;
        if (pfn)
            std::stable_sort(shown_.begin(), shown_.end(),
                             [this, pfn](RowNumber a, RowNumber b) { return pfn(record(a), record(b), nullptr) < 0; });
    }
    indexShown();
}

void FileListModel::indexShown() {
    shownRows_.assign(cRecords_, kHidden);
    for (size_t i = 0; i < shown_.size(); ++i) shownRows_[shown_[i]] = (uint32_t)i;
}

int FileListModel::shownRow(PCNRRECORD pRecord) const {
    const RowNumber n = numberOf(pRecord);
    if (n == kHidden || n >= shownRows_.size() || shownRows_[n] == kHidden) return -1;
    return (int)shownRows_[n];
}

// The shown rows are sorted again as they are: the keys keep the order of insertion among rows
// that sort equal, so the filter need not run again.
void FileListModel::sortBy(PFNCNRSORT pfnSort) {
    pfnSort_ = pfnSort;
    emit layoutAboutToBeChanged();
    const QModelIndexList before = persistentIndexList();
    std::vector<PCNRRECORD> records;
    for (const QModelIndex& i : before) records.push_back(shownRecord(i.row()));
    sortShown();
    QModelIndexList after;
    for (size_t k = 0; k < records.size(); ++k) after.push_back(index(shownRow(records[k]), before[(int)k].column()));
    changePersistentIndexList(before, after);
    emit layoutChanged();
}

void FileListModel::filter(PFNCNRFILTER pfnFilter, void* pContext) {
    beginResetModel();
    pfnFilter_ = pfnFilter;
    pFilterContext_ = pContext;
    rebuildShown();
    endResetModel();
}

// ---- Selection and status ----

void FileListModel::setSelected(PCNRRECORD pRecord, bool fSelected) {
    if (fSelected) pRecord->MiniRec.flRecordAttr |= CRA_SELECTED;
    else pRecord->MiniRec.flRecordAttr &= ~CRA_SELECTED;
}

void FileListModel::clearSelection() {
    for (const Run& run : runs_)
        for (ULONG i = 0; i < run.cRows; ++i) run.pFirst[i].MiniRec.flRecordAttr &= ~CRA_SELECTED;
}

static bool fnIsSelected(const CNRRECORD* p) { return (p->MiniRec.flRecordAttr & CRA_SELECTED) != 0; }

PCNRRECORD FileListModel::firstSelected() const {
    for (RowNumber n : shown_)
        if (fnIsSelected(record(n))) return record(n);
    return nullptr;
}

PCNRRECORD FileListModel::nextSelected(PCNRRECORD pAfter) const {
    int row = shownRow(pAfter);
    if (row < 0) return nullptr;
    for (size_t i = (size_t)row + 1; i < shown_.size(); ++i)
        if (fnIsSelected(record(shown_[i]))) return record(shown_[i]);
    return nullptr;
}

// In the order of the rows in memory, which is quicker than the shown order.
ULONG FileListModel::selectedCount() const {
    ULONG cSelected = 0;
    for (const Run& run : runs_)
        for (ULONG i = 0; i < run.cRows; ++i)
            cSelected += fnIsSelected(&run.pFirst[i]) && run.first + i < shownRows_.size() && shownRows_[run.first + i] != kHidden;
    return cSelected;
}

void FileListModel::setStatus(PCNRRECORD pRecord, ROW_OUTCOME fOutcome, HPOINTER hStatusIcon, const std::string& target,
                              ROW_REASON fReason, const std::string& sha256) {
    pRecord->fOutcome = fOutcome;
    pRecord->fReason = fReason;
    // A cleared file's sectors hold the clear's stamp now, whatever the scan judged.
    if (fOutcome == OUTCOME_CLEAR && pRecord->pFileRecord) pRecord->pFileRecord->fCondition = CONDITION_CLEARED;
    pRecord->hStatusIcon = hStatusIcon;
    redraw(pRecord);
    emit outcomeSet(pRecord, target, sha256);
}

void FileListModel::redraw(PCNRRECORD pRecord) {
    int row = shownRow(pRecord);
    if (row >= 0) emit dataChanged(index(row, 0), index(row, columnCount() - 1));
    emit recordRedrawn(pRecord);
}

// ---- QAbstractItemModel ----

QModelIndex FileListModel::index(int row, int column, const QModelIndex& parent) const {
    if (parent.isValid() || row < 0 || row >= shownCount() || column < 0 || column >= columnCount()) return {};
    return createIndex(row, column);
}

QModelIndex FileListModel::parent(const QModelIndex&) const { return {}; }

int FileListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : shownCount(); }

int FileListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : (int)columns_.size(); }

static Qt::Alignment fnAlignment(ULONG fl) {
    if (fl & CFA_RIGHT) return Qt::AlignRight | Qt::AlignVCenter;
    if (fl & CFA_CENTER) return Qt::AlignCenter;
    return Qt::AlignLeft | Qt::AlignVCenter;
}

QVariant FileListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= shownCount()) return {};
    const CNRRECORD* p = shownRecord(index.row());
    const CNRCOLUMN* c = column(index.column());
    if (role == RecordRole) return QVariant::fromValue<quintptr>((quintptr)p);
    if (role == StatusIconRole) return QVariant::fromValue<quint32>(p->hStatusIcon);
    if (role == OutcomeRole) return QVariant::fromValue<int>(p->fOutcome);
    if (role == ReasonRole) return QVariant::fromValue<int>(p->fReason);
    if (!c) return {};
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(fnAlignment(c->flData));
    switch (c->field) {
    case FIELD_FILENAME:
        return role == Qt::DisplayRole ? QVariant(QString::fromStdString(fnHostName(p->pszFileName))) : QVariant();
    case FIELD_DIRNAME:
        return role == Qt::DisplayRole ? QVariant(fnShownDirName(p->pszDirName)) : QVariant();
    case FIELD_FILESIZE:
        return role == Qt::DisplayRole ? QVariant(fnShownNumber(p->ulFileSize)) : QVariant();
    case FIELD_LONGNAME: {
        const char* pszLong = p->pFileRecord ? p->pFileRecord->pszLongName : nullptr;
        return role == Qt::DisplayRole ? QVariant(pszLong ? QString::fromUtf8(pszLong) : QString()) : QVariant();
    }
    case FIELD_CONDITION: {
        if (role != Qt::DisplayRole || !p->pFileRecord) return {};
        char szCondition[kRowConditionSize];
        fnGetRowConditionText(szCondition, p->pFileRecord);
        return fnShownText(szCondition);
    }
    case FIELD_STATUSICON:
        return role == Qt::DecorationRole && p->hStatusIcon ? QVariant::fromValue<quint32>(p->hStatusIcon) : QVariant();
    }
    return {};
}

QVariant FileListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    const CNRCOLUMN* c = column(section);
    if (orientation != Qt::Horizontal || !c) return {};
    if (role == Qt::DisplayRole && c->pszTitle) return fnShownText(c->pszTitle);
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(fnAlignment(c->flTitle));
    return {};
}

Qt::ItemFlags FileListModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren : Qt::NoItemFlags;
}
