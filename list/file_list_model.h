// The list of erased files as a Qt item model: one row per shown CNRRECORD, the columns fnInitContainer gives it. The
// rows keep their selection in their own header, so the command line can select without a
// view. Lives on the user-interface thread; other threads reach it through list/cnr.h.
#pragma once
#include <QAbstractItemModel>
#include <memory>
#include <cstdint>
#include <vector>
#include "list/cnr.h"

class FileListModel : public QAbstractItemModel {
    Q_OBJECT
public:
    // ReasonRole: the row's ROW_REASON (fnReasonText gives its text).
    enum Role { RecordRole = Qt::UserRole + 1, StatusIconRole, OutcomeRole, ReasonRole };

    explicit FileListModel(QObject* parent = nullptr);
    ~FileListModel() override;

    HWND handle() const { return hwnd_; }
    // The model a handle names, or null.
    static FileListModel* fromHandle(HWND hwnd);

    // Columns: added once, kept until removed (the model takes the definitions as they are).
    void addColumns(const CNRCOLUMN* pColumns, int cColumns);
    const CNRCOLUMN* column(int i) const;
    void removeColumns();

    // Rows: allocated for cRecords files of the list in one block. Returns null when the memory
    // cannot be had; insert() then makes them rows, or none of them when memory runs out on the
    // way (false: the list shows what it showed before, or, failing that, no row).
    PCNRRECORD allocRecords(ULONG cRecords);  // zero-filled; freed by removeAll
    bool insert(PCNRRECORD pRecords, ULONG cRecords);
    void removeAll();
    ULONG recordCount() const { return cRecords_; }
    // Rows made and ordered on another thread, so that the list's own thread only takes them:
    // order holds the numbers 0 to cRecords - 1 as orderOf(pfnSort) gives them. Where the list
    // holds rows already, filters them or sorts by another function, it orders them itself.
    bool insertOrdered(std::unique_ptr<CNRRECORD[]> pRecords, ULONG cRecords, std::vector<uint32_t> order,
                       PFNCNRSORT pfnSort);
    // The numbers of rows (0 to cRows - 1) in the order of pfnSort, equal rows in their order;
    // any thread may call it. bad_alloc when the memory for it cannot be had.
    static std::vector<uint32_t> orderOf(const CNRRECORD* pRows, ULONG cRows, PFNCNRSORT pfnSort);
    // The sort function in force, and whether a filter is.
    PFNCNRSORT sortFunction() const { return pfnSort_; }
    bool filtered() const { return pfnFilter_ != nullptr; }

    // Order and filter. A null sort function keeps the order of insertion; rows the filter
    // hides are deselected, so that nothing acts on a row nobody sees. Rows that sort equal keep
    // the order of insertion.
    void sortBy(PFNCNRSORT pfnSort);
    void filter(PFNCNRFILTER pfnFilter, void* pContext);
    void showAll() { filter(nullptr, nullptr); }

    // Shown rows in their order.
    int shownCount() const { return (int)shown_.size(); }
    PCNRRECORD shownRecord(int row) const { return record(shown_[(size_t)row]); }
    // The row of a file; the first call makes the index it is looked up in.
    PCNRRECORD recordOf(PFILERECORD pFileRecord) const;

    // Selection, over the shown rows in their order.
    void setSelected(PCNRRECORD pRecord, bool fSelected);
    void clearSelection();
    PCNRRECORD firstSelected() const;
    PCNRRECORD nextSelected(PCNRRECORD pAfter) const;
    ULONG selectedCount() const;

    // The outcome Clear makes the file's condition cleared.
    void setStatus(PCNRRECORD pRecord, ROW_OUTCOME fOutcome, HPOINTER hStatusIcon, const std::string& target = {},
                   ROW_REASON fReason = REASON_NONE, const std::string& sha256 = {});
    void redraw(PCNRRECORD pRecord);

    // QAbstractItemModel
    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

signals:
    // A row was asked to redraw (its status or its texts changed), shown or not.
    void recordRedrawn(PCNRRECORD pRecord);
    // A row's outcome was set (after its redraw); target names the file written, or is empty,
    // and sha256 is the digest of what was written there (empty where no file was kept).
    void outcomeSet(PCNRRECORD pRecord, const std::string& target, const std::string& sha256);

private:
    // A row's number is its place in the order of insertion: the list holds numbers, not copies.
    typedef uint32_t RowNumber;
    static constexpr uint32_t kHidden = UINT32_MAX;
    // A run of rows inserted together, in one block: numbers first to first + cRows - 1.
    struct Run {
        PCNRRECORD pFirst;
        RowNumber first;
        ULONG cRows;
    };
    PCNRRECORD record(RowNumber n) const;
    RowNumber numberOf(const CNRRECORD* pRecord) const;  // kHidden: not a row of the list

    void rebuildShown();
    void sortShown();
    void indexShown();
    int shownRow(PCNRRECORD pRecord) const;

    HWND hwnd_ = 0;
    std::vector<CNRCOLUMN> columns_;
    std::vector<std::unique_ptr<CNRRECORD[]>> blocks_;
    std::vector<Run> runs_;      // in order of their numbers
    std::vector<Run> byPlace_;   // the same, in order of their places in memory
    ULONG cRecords_ = 0;
    std::vector<RowNumber> shown_;      // filtered and sorted
    std::vector<uint32_t> shownRows_;   // by number: the row it is shown in, or kHidden
    mutable std::vector<RowNumber> byFile_;  // numbers in order of their files' records; empty until recordOf
    PFNCNRSORT pfnSort_ = nullptr;
    PFNCNRFILTER pfnFilter_ = nullptr;
    void* pFilterContext_ = nullptr;
};
