// What the list's rows came to: for each row with an outcome the target it went to, whether its
// recovery took the clusters of a file that was not intact (the rule's clusters may hold another
// file's data), and the text of a single request's failure that no reason names. The Status
// column shows them as an icon with a tooltip; the status line shows the one selected row's.
#pragma once
#include <QCoreApplication>
#include <QHash>
#include <QIcon>
#include <QString>
#include <QStyledItemDelegate>
#include <string>
#include "list/cnr.h"

class FileListModel;

class RowStatuses {
    Q_DECLARE_TR_FUNCTIONS(RowStatuses)

public:
    // A row's outcome was set (the list's notice): the target it names; a batch recovers by the
    // rule, so an OK row of a file that was not intact is doubtful.
    void outcomeSet(const CNRRECORD* pRow, const std::string& target, bool fBatchRecovery);
    // A single recovery says for itself whether it was doubtful, and a failure its text.
    void setDoubtful(const CNRRECORD* pRow, bool fDoubtful);
    void setFailure(const CNRRECORD* pRow, const QString& text);
    void clear() { notes_.clear(); }

    bool isDoubtful(const CNRRECORD* pRow) const;
    // How the row's last recovery or clear ended and why, where it went; empty when it has none.
    QString text(const CNRRECORD* pRow) const;
    // The outcome's icon; an OK recovery that is doubtful shows the partial icon.
    QIcon icon(const CNRRECORD* pRow) const;

private:
    struct RowNote {
        QString target;
        bool fDoubtful = false;
        QString failure;
    };
    QHash<const CNRRECORD*, RowNote> notes_;
};

// The Status column shows the row's outcome as an icon, and what it came to as its tooltip.
class StatusIconDelegate : public QStyledItemDelegate {
public:
    StatusIconDelegate(const FileListModel* model, const RowStatuses* statuses, QObject* parent);
    bool helpEvent(QHelpEvent* e, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

private:
    bool isStatus(const QModelIndex& index) const;
    const FileListModel* model_;
    const RowStatuses* statuses_;
};
