/*
 * Gathers what a batch shows for its files and hands it in groups to the list's thread, and loads
 * the allocation data both batches need. An outcome stored by finish waits in done_ until the next
 * begin, skip or end moves it into pending_, and post sends pending_ as one closure. So finish
 * alone shows nothing, and the last outcome depends on end, which the destructor also calls.
 */
#include <cstring>
#include <string>

#include "batch/batch.h"
#include "core/filesystem_ops.h"
#include "core/host_name.h"
#include "core/host_window.h"
#include "core/notify.h"
#include "core/shown_text.h"

BatchNotices::BatchNotices(PCMNDATA pCMNData, const char* pszWhat)
    : pCMNData_(pCMNData), pszWhat_(pszWhat), ulShown_(PROGRESS_NONE_SHOWN) {}

void BatchNotices::begin(PCNRRECORD pRow) {
    Notice notice = takeDone();
    notice.statusLine = fnFillForm(pszWhat_, {fnHostName(pRow->pFileRecord->szFileName)});
    pending_.push_back(std::move(notice));
    const auto now = std::chrono::steady_clock::now();
    // On the list's own thread a notice costs no wake-up: it is shown at once.
    if (pRow->pFileRecord->ulFileSize > QUICK_FILE_BYTES || now - lastPost_ >= std::chrono::milliseconds(POST_INTERVAL_MS) ||
        HostOnWindowThread(pCMNData_->hwndCnr))
        post();
}

void BatchNotices::finish(PCNRRECORD pRow, ROW_OUTCOME fOutcome, std::string target, ROW_REASON fReason,
                          std::string sha256) {
    // A null pRow leaves the row's status alone, while the progress count still advances.
    done_.pRow = fOutcome != OUTCOME_NONE || fReason != REASON_NONE ? pRow : nullptr;
    done_.fOutcome = fOutcome;
    done_.fReason = fReason;
    done_.target = std::move(target);
    done_.sha256 = std::move(sha256);
    const ULONG ulPercent = fnPercent(++cDone_, pCMNData_->ulNumFilesSelected);
    done_.ulPercent = ulPercent != ulShown_ ? ulPercent : PROGRESS_NONE_SHOWN;
    ulShown_ = ulPercent;
    fDone_ = true;
}

void BatchNotices::skip(PCNRRECORD pRow, ROW_REASON fReason) {
    // The stored outcome is queued first, which keeps rows in batch order. Skipped rows don't
    // count as done.
    if (fDone_) pending_.push_back(takeDone());
    Notice notice;
    notice.pRow = pRow;
    notice.fReason = fReason;
    pending_.push_back(std::move(notice));
}

void BatchNotices::end() {
    if (fDone_) pending_.push_back(takeDone());
    post();
}

BatchNotices::Notice BatchNotices::takeDone() {
    Notice notice = std::move(done_);
    // Without the reset, a begin with no finish before it could queue an old row again.
    done_ = Notice{};
    fDone_ = false;
    return notice;
}

void BatchNotices::post() {
    if (pending_.empty()) return;
    const CMNDATA* p = pCMNData_;
    // The closure owns its notices but holds only pointers to CMNDATA and the rows, which must
    // outlive it.
    HostPostToWindowThread(p->hwndCnr, [p, notices = std::move(pending_)] {
        for (const Notice& n : notices) {
            if (n.pRow) fnCnrSetStatus(p, n.pRow, n.fOutcome, n.target, n.fReason, n.sha256);
            if (n.ulPercent != PROGRESS_NONE_SHOWN) HostSendMsg(p->hwndDLG, UM_PROGRESS, n.ulPercent, 0);
            if (!n.statusLine.empty()) HostSetControlText(p->hwndDLG, ID_STATUS_LINE, n.statusLine.c_str());
        }
    });
    pending_.clear();
    lastPost_ = std::chrono::steady_clock::now();
}

VRESULT fnLoadBatchAllocation(PCMNDATA pCMNData, const FILESYSTEM_OPS* pOps, bool fCloseOnFailure) {
    PRECOVER_DATA pRecover = pCMNData->pRecoverData;
    const VRESULT rc = fnLoadAllocation(pOps, pCMNData);
    // With fCloseOnFailure false the handle stays open for the caller that owns it.
    if (rc != RC_OK && fCloseOnFailure) {
        HostClose(pRecover->hDrive);
        pRecover->hDrive = 0;
    }
    return rc;
}
