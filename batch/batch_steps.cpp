#include <cstring>
#include <string>

#include "batch/batch.h"
#include "core/filesystem_ops.h"
#include "core/host_name.h"
#include "core/host_window.h"
#include "core/notify.h"

BatchNotices::BatchNotices(PCMNDATA pCMNData, const char* pszWhat)
    : pCMNData_(pCMNData), pszWhat_(pszWhat), ulShown_(PROGRESS_NONE_SHOWN) {}

void BatchNotices::begin(PCNRRECORD pRow) {
    post(pszWhat_ + fnHostName(pRow->pFileRecord->szFileName));
}

void BatchNotices::finish(PCNRRECORD pRow, ROW_OUTCOME fOutcome, std::string target) {
    pDoneRow_ = pRow;
    fDoneOutcome_ = fOutcome;
    doneTarget_ = std::move(target);
    const ULONG ulPercent = fnPercent(++cDone_, pCMNData_->ulNumFilesSelected);
    fProgress_ = ulPercent != ulShown_;
    ulShown_ = ulPercent;
}

void BatchNotices::end() { post({}); }

void BatchNotices::post(std::string statusLine) {
    if (!pDoneRow_ && statusLine.empty()) return;
    const CMNDATA* p = pCMNData_;
    const HWND hwndDLG = p->hwndDLG;
    PCNRRECORD pRow = fDoneOutcome_ != OUTCOME_NONE ? pDoneRow_ : nullptr;
    const ROW_OUTCOME fOutcome = fDoneOutcome_;
    const ULONG ulPercent = pDoneRow_ && fProgress_ ? ulShown_ : PROGRESS_NONE_SHOWN;
    HostPostToWindowThread(p->hwndCnr, [=, target = std::move(doneTarget_), line = std::move(statusLine)] {
        if (pRow) fnCnrSetStatus(p, pRow, fOutcome, target);
        if (ulPercent != PROGRESS_NONE_SHOWN) HostSendMsg(hwndDLG, UM_PROGRESS, ulPercent, 0);
        if (!line.empty()) HostSetControlText(hwndDLG, ID_STATUS_LINE, line.c_str());
    });
    pDoneRow_ = nullptr;
    fDoneOutcome_ = OUTCOME_NONE;
    doneTarget_.clear();
    fProgress_ = false;
}

int32 fnLoadBatchAllocation(PCMNDATA pCMNData, const FILESYSTEM_OPS* pOps, bool fCloseOnFailure) {
    PRECOVER_DATA pRecover = pCMNData->pRecoverData;
    const int32 rc = fnLoadAllocation(pOps, pCMNData);
    if (rc != RC_OK && fCloseOnFailure) {
        HostClose(pRecover->hDrive);
        pRecover->hDrive = 0;
    }
    return rc;
}
