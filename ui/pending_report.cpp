/*
 * Gathers what a recovery report needs while the recovery runs, then builds the XML and proposes a
 * path for it. begin must come before the first outcome notice, and end while the rows still
 * exist, because rows are held and looked up by their addresses. Targets are kept in drive form
 * and become host paths only in end.
 */
#include "ui/pending_report.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QStringList>
#include <algorithm>

#include "host/drive_map.h"
#include "list/file_list_model.h"
#include "list/recovery_report.h"

namespace {

// A target in drive form ("C:\OUT\NAME") as the host path it stands for.
std::string hostPath(const std::string& target) {
    // With D mapped to the directory /mnt/x, D:\OUT\A.TXT becomes /mnt/x/OUT/A.TXT. A target whose
    // letter has no directory behind it is returned as it is.
    const DriveMapEntry* e = target.size() >= 2 && target[1] == ':' ? HostDriveMapEntry(target[0]) : nullptr;
    if (!e || e->kind != DriveMapEntry::Directory) return target;
    std::string rest = target.substr(2);
    std::replace(rest.begin(), rest.end(), '\\', '/');
    // The rest already starts with a slash, so a root path is left out to avoid a double one.
    return (e->path == "/" ? "" : e->path) + rest;
}

}  // namespace

void PendingReport::begin(const CMNDATA* p, const FileListModel* model, bool fBatch) {
    // Dropping first keeps a recovery that wants no report from inheriting the last one's rows.
    drop();
    if (!p->pRecoverData->fSaveReport) return;
    fWanted_ = true;
    llStart_ = QDateTime::currentSecsSinceEpoch();
    target_ = p->pRecoverData->szRecoverFile;
    if (fBatch)
        for (PCNRRECORD r = model->firstSelected(); r; r = model->nextSelected(r)) rows_.push_back(r);
}

void PendingReport::outcomeSet(const CNRRECORD* pRow, const std::string& target, const std::string& sha256) {
    // A second notice for the same row replaces the first.
    if (fWanted_) written_[pRow] = {target, sha256};
}

PendingReport::Made PendingReport::end(const CMNDATA* p, int action, VRESULT result) {
    RecoveryReport report;
    report.program = "file-vandrel";
    report.commandLine = QCoreApplication::arguments().join(QLatin1Char(' ')).toStdString();
    report.startTime = fnReportTime(llStart_);
    report.pDrive = p->pDriveRecord;
    if (const DriveMapEntry* e = HostDriveMapEntry(p->pDriveRecord->szDriveMode[0])) {
        report.source.image = QFileInfo(QString::fromStdString(e->path)).absoluteFilePath().toStdString();
        report.source.iPartition = e->partition;
        report.source.ullOffset = e->offset;
    }
    const std::string target = hostPath(target_);
    if (action == WORK_RECOVER) {
        report.rows.push_back(fnSingleRecoveryRow(p, result, target));
    } else {
        const bool fStopped = p->fTerminate.load() & TERM_STOP;
        for (const CNRRECORD* row : rows_) {
            const auto it = written_.find(row);
            // A row without a notice gets an empty target and digest. The conditional makes a
            // temporary copy, which the reference keeps alive for this pass of the loop.
            const auto& [written, sha256] = it != written_.end() ? it->second : std::pair<std::string, std::string>{};
            report.rows.push_back(fnBatchRecoveryRow(row, hostPath(written), sha256, fStopped));
        }
    }
    // This empties target_, so the code below uses the local copy.
    drop();
    // A single recovery's target is a file, so the report goes beside it; a batch's target is
    // itself the directory.
    const QString dir = action == WORK_RECOVER ? QFileInfo(QString::fromStdString(target)).absolutePath()
                                               : QString::fromStdString(target);
    return {fnRecoveryReportXml(report), dir + QStringLiteral("/recovery-report.xml"), p->pDriveRecord->szDriveMode[0]};
}
