#include "list/file_list_model.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/host_name.h"
#include "core/messages.h"
#include "core/host_window.h"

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

bool FileListModel::insert(PCNRRECORD pRecords, ULONG cRecords) {
    beginResetModel();
    const size_t cBefore = all_.size();
    bool fInserted = true;
    try {
        for (ULONG i = 0; i < cRecords; ++i) {
            all_.push_back(&pRecords[i]);
            byFile_[pRecords[i].pFileRecord] = &pRecords[i];
        }
        rebuildShown();
    } catch (const std::bad_alloc&) {
        fInserted = false;
        for (size_t i = cBefore; i < all_.size(); ++i) byFile_.erase(all_[i]->pFileRecord);
        all_.resize(cBefore);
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

void FileListModel::removeAll() {
    beginResetModel();
    shown_.clear();
    shownRows_.clear();
    byFile_.clear();
    all_.clear();
    blocks_.clear();
    endResetModel();
}

PCNRRECORD FileListModel::recordOf(PFILERECORD pFileRecord) const {
    auto it = byFile_.find(pFileRecord);
    return it == byFile_.end() ? nullptr : it->second;
}

// ---- Order and filter ----

void FileListModel::rebuildShown() {
    shown_.clear();
    for (PCNRRECORD p : all_) {
        if (!pfnFilter_ || pfnFilter_(p, pFilterContext_)) shown_.push_back(p);
        else p->MiniRec.flRecordAttr &= ~CRA_SELECTED;
    }
    sortShown();
}

// Sorts by the upper-cased name or directory with each key made once, in one block of memory,
// instead of upper-casing both texts at every comparison. The order is the comparator's.
void FileListModel::sortByText(bool fByDir) {
    const size_t cbKey = fByDir ? FILE_DIR_NAME_BYTES : sizeof(FILERECORD::szFileName);
    std::vector<char> keys(shown_.size() * cbKey);
    struct Keyed {
        const char* pszKey;
        PCNRRECORD pRecord;
    };
    std::vector<Keyed> keyed(shown_.size());
    for (size_t i = 0; i < shown_.size(); ++i) {
        char* pKey = &keys[i * cbKey];
        const char* pszText = fByDir ? shown_[i]->pszDirName : shown_[i]->pszFileName;
        const size_t cch = strnlen(pszText, cbKey - 1);
        memcpy(pKey, pszText, cch);
        pKey[cch] = 0;
        HostMapCase(pKey, (ULONG)cch);
        keyed[i] = {pKey, shown_[i]};
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const Keyed& a, const Keyed& b) { return strcmp(a.pszKey, b.pszKey) < 0; });
    for (size_t i = 0; i < keyed.size(); ++i) shown_[i] = keyed[i].pRecord;
}

// The long names' keys are Unicode upper-cased, which costs too much to do at every comparison.
void FileListModel::sortByLongName() {
    std::vector<std::pair<std::string, PCNRRECORD>> keyed;
    keyed.reserve(shown_.size());
    for (PCNRRECORD p : shown_) keyed.emplace_back(fnLongNameKey(p), p);
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return strcmp(a.first.c_str(), b.first.c_str()) < 0; });
    for (size_t i = 0; i < keyed.size(); ++i) shown_[i] = keyed[i].second;
}

void FileListModel::sortShown() {
    PFNCNRSORT pfn = pfnSort_;
    const auto fnByComparator = [pfn](PCNRRECORD a, PCNRRECORD b) { return pfn(a, b, nullptr) < 0; };
    try {
        if (pfn == fnCompareFile || pfn == fnCompareDir) sortByText(pfn == fnCompareDir);
        else if (pfn == fnCompareLongName) sortByLongName();
        else if (pfn) std::stable_sort(shown_.begin(), shown_.end(), fnByComparator);
    } catch (const std::bad_alloc&) {
        // Without memory for the keys every comparison makes its own: slower, the same order.
        if (pfn) std::stable_sort(shown_.begin(), shown_.end(), fnByComparator);
    }
    indexShown();
}

void FileListModel::indexShown() {
    shownRows_.clear();
    shownRows_.reserve(shown_.size());
    for (size_t i = 0; i < shown_.size(); ++i) shownRows_[shown_[i]] = (int)i;
}

int FileListModel::shownRow(PCNRRECORD pRecord) const {
    auto it = shownRows_.find(pRecord);
    return it == shownRows_.end() ? -1 : it->second;
}

void FileListModel::sortBy(PFNCNRSORT pfnSort) {
    pfnSort_ = pfnSort;
    emit layoutAboutToBeChanged();
    const QModelIndexList before = persistentIndexList();
    std::vector<PCNRRECORD> records;
    for (const QModelIndex& i : before) records.push_back(shown_[(size_t)i.row()]);
    rebuildShown();  // from the order of insertion, so that equal rows keep it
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
    for (PCNRRECORD p : all_) p->MiniRec.flRecordAttr &= ~CRA_SELECTED;
}

static bool fnIsSelected(const CNRRECORD* p) { return (p->MiniRec.flRecordAttr & CRA_SELECTED) != 0; }

PCNRRECORD FileListModel::firstSelected() const {
    for (PCNRRECORD p : shown_)
        if (fnIsSelected(p)) return p;
    return nullptr;
}

PCNRRECORD FileListModel::nextSelected(PCNRRECORD pAfter) const {
    int row = shownRow(pAfter);
    if (row < 0) return nullptr;
    for (size_t i = (size_t)row + 1; i < shown_.size(); ++i)
        if (fnIsSelected(shown_[i])) return shown_[i];
    return nullptr;
}

ULONG FileListModel::selectedCount() const {
    return (ULONG)std::count_if(shown_.begin(), shown_.end(), fnIsSelected);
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
        return role == Qt::DisplayRole ? QVariant(QString::fromStdString(fnHostName(p->pszDirName))) : QVariant();
    case FIELD_FILESIZE: return role == Qt::DisplayRole ? QVariant(QString::number(p->ulFileSize)) : QVariant();
    case FIELD_LONGNAME: {
        const char* pszLong = p->pFileRecord ? p->pFileRecord->pszLongName : nullptr;
        return role == Qt::DisplayRole ? QVariant(pszLong ? QString::fromUtf8(pszLong) : QString()) : QVariant();
    }
    case FIELD_CONDITION: {
        if (role != Qt::DisplayRole || !p->pFileRecord) return {};
        char szCondition[30];
        fnGetRowConditionText(szCondition, p->pFileRecord);
        return QString::fromLatin1(szCondition);
    }
    case FIELD_STATUSICON:
        return role == Qt::DecorationRole && p->hStatusIcon ? QVariant::fromValue<quint32>(p->hStatusIcon) : QVariant();
    }
    return {};
}

QVariant FileListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    const CNRCOLUMN* c = column(section);
    if (orientation != Qt::Horizontal || !c) return {};
    if (role == Qt::DisplayRole && c->pszTitle) return QString::fromLatin1(c->pszTitle);
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(fnAlignment(c->flTitle));
    return {};
}

Qt::ItemFlags FileListModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren : Qt::NoItemFlags;
}
