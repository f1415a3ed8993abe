/*
 * Keeps a note for each row about its last recovery or clear and turns it, together with the row's
 * own outcome and reason, into a text and an icon. The delegate reads both when it paints the
 * status column or shows its tooltip, so the two follow the same rules. Notes are keyed by row
 * address, so they must be cleared before the rows they belong to are replaced.
 */
#include "ui/row_statuses.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QToolTip>

#include "core/messages.h"
#include "list/file_list_model.h"
#include "ui/translation.h"

namespace {

// A file's condition as the Condition column shows it.
QString conditionText(const FILERECORD* f) {
    char szCondition[kRowConditionSize];
    fnGetRowConditionText(szCondition, f);
    return fnShownCoreText(szCondition);
}

QIcon outcomeIcon(ROW_OUTCOME outcome) {
    switch (outcome) {
    case OUTCOME_OK: return QIcon(QStringLiteral(":/art/icon_ok.png"));
    case OUTCOME_ERROR: return QIcon(QStringLiteral(":/art/icon_error.png"));
    case OUTCOME_PARTIAL: return QIcon(QStringLiteral(":/art/icon_partial.png"));
    case OUTCOME_CLEAR: return QIcon(QStringLiteral(":/art/icon_clear.png"));
    case OUTCOME_DUPLICATE: return QIcon(QStringLiteral(":/art/icon_duplicate.png"));
    case OUTCOME_NONE: break;
    }
    // No outcome, or an unknown value, gives a null icon.
    return {};
}

// The model hands out the row's address as an integer. An invalid index yields zero and so a null
// row, which both text and icon accept.
const CNRRECORD* recordAt(const QModelIndex& index) {
    return reinterpret_cast<const CNRRECORD*>(index.data(FileListModel::RecordRole).value<quintptr>());
}

}  // namespace

// Starts the row's note afresh, so setDoubtful and setFailure have to come after it for the same
// outcome. The row's fOutcome must already be set, as the doubt is worked out from it.
void RowStatuses::outcomeSet(const CNRRECORD* pRow, const std::string& target, bool fBatchRecovery) {
    RowNote& note = notes_[pRow];
    note.target = QString::fromStdString(target);
    note.failure.clear();
    // A recovery by the rule (not cluster by cluster) of a file whose condition was not intact,
    // or whose start cluster is uncertain, took clusters that may hold another file's data: a
    // warning, as the command line's exit status 3.
    const FILERECORD* f = pRow->pFileRecord;
    note.fDoubtful = fBatchRecovery && pRow->fOutcome == OUTCOME_OK && f &&
                     (f->fCondition != CONDITION_INTACT || f->fStartUncertain);
}

void RowStatuses::setDoubtful(const CNRRECORD* pRow, bool fDoubtful) { notes_[pRow].fDoubtful = fDoubtful; }

void RowStatuses::setFailure(const CNRRECORD* pRow, const QString& text) { notes_[pRow].failure = text; }

// The outcome is checked again here, so a doubt noted earlier has no effect once the row is no
// longer OK. constFind avoids adding an empty note for a row that has none.
bool RowStatuses::isDoubtful(const CNRRECORD* pRow) const {
    auto it = notes_.constFind(pRow);
    return it != notes_.constEnd() && it->fDoubtful && pRow->fOutcome == OUTCOME_OK;
}

QIcon RowStatuses::icon(const CNRRECORD* pRow) const {
    if (!pRow) return {};
    return outcomeIcon(isDoubtful(pRow) ? OUTCOME_PARTIAL : (ROW_OUTCOME)pRow->fOutcome);
}

QString RowStatuses::text(const CNRRECORD* pRow) const {
    if (!pRow) return {};
    // A row without a note gets a default one, with no target and no failure.
    const RowNote note = notes_.value(pRow);
    // A failure text wins over the outcome and its reason.
    if (!note.failure.isEmpty()) return note.failure;
    QString reason = fnShownCoreText(fnReasonText(pRow->fReason, note.target.toStdString()));
    switch (pRow->fOutcome) {
    case OUTCOME_NONE:
        // The reason stands alone here, so it is capitalised like a sentence; in the other cases
        // it follows other words.
        if (!reason.isEmpty()) reason[0] = reason[0].toUpper();
        return reason;
    case OUTCOME_OK: {
        QString text = note.target.isEmpty() ? tr("Recovered") : tr("Recovered to %1").arg(note.target);
        if (!reason.isEmpty()) text += QStringLiteral("; ") + reason;
        if (isDoubtful(pRow)) {
            // A doubtful row must have a file record: outcomeSet checks for one before marking the
            // row, and setDoubtful leaves that to its caller.
            const FILERECORD* f = pRow->pFileRecord;
            text += f->fCondition == CONDITION_CLEARED ? tr("; the file was cleared: it holds the clear's stamp")
                                                       : tr("; condition %1: check its contents").arg(conditionText(f));
        }
        return text;
    }
    case OUTCOME_PARTIAL: {
        const QString text = note.target.isEmpty() ? tr("Recovered in part") : tr("Recovered in part to %1").arg(note.target);
        return text + (reason.isEmpty() ? QString() : QStringLiteral(": ") + reason);
    }
    case OUTCOME_ERROR: return reason.isEmpty() ? tr("Not recovered") : tr("Not recovered: %1").arg(reason);
    case OUTCOME_DUPLICATE:
        // Without a reason, a duplicate aimed at D:\OUT\A.TXT reads in English: Not recovered:
        // target exists (D:\OUT\A.TXT).
        return tr("Not recovered: %1").arg(reason.isEmpty() ? fnShownCoreText("target exists") : reason) +
               (note.target.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(note.target));
    case OUTCOME_CLEAR: return tr("Cleared");
    }
    return {};
}

StatusIconDelegate::StatusIconDelegate(const FileListModel* model, const RowStatuses* statuses, QObject* parent)
    : QStyledItemDelegate(parent), model_(model), statuses_(statuses) {}

bool StatusIconDelegate::helpEvent(QHelpEvent* e, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) {
    if (e->type() != QEvent::ToolTip || !isStatus(index)) return QStyledItemDelegate::helpEvent(e, view, option, index);
    const QString text = statuses_->text(recordAt(index));
    if (text.isEmpty()) {
        // Takes down a tooltip still showing from another cell, since this one has nothing to say.
        QToolTip::hideText();
        e->ignore();
        return false;
    }
    // Passing the cell's rectangle makes the tooltip vanish once the mouse leaves the cell.
    QToolTip::showText(e->globalPos(), text, view, view->visualRect(index));
    return true;
}

void StatusIconDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    // The base class fills the option from the model, so it has to run before the icon and
    // alignment are set over it.
    QStyledItemDelegate::initStyleOption(option, index);
    if (!isStatus(index)) return;
    option->icon = statuses_->icon(recordAt(index));
    // The style draws the icon only when this feature is set.
    option->features |= QStyleOptionViewItem::HasDecoration;
    option->decorationSize = QSize(16, 16);
    option->decorationAlignment = Qt::AlignCenter;
    option->displayAlignment = Qt::AlignCenter;
}

// Goes by the column's field rather than a fixed position; a column the model does not know is not
// the status column.
bool StatusIconDelegate::isStatus(const QModelIndex& index) const {
    const CNRCOLUMN* c = model_->column(index.column());
    return c && c->field == FIELD_STATUSICON;
}
