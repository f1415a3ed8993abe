#include "runner/request_runner.h"

#include <QEventLoop>
#include <cstdlib>

#include "core/records.h"
#include "engines/engines.h"
#include "worker/worker.h"

RequestRunner::RequestRunner(PCMNDATA pCMNData, QObject* parent) : HostWindow(parent), p_(pCMNData) {
    hwnd_ = HostRegisterWindow(this);
    p_->hwndDLG = hwnd_;
    if (!p_->hwndPromptDLG) p_->hwndPromptDLG = hwnd_;
}

RequestRunner::~RequestRunner() {
    endWorker();
    if (p_->hwndPromptDLG == hwnd_) p_->hwndPromptDLG = 0;
    if (p_->hwndDLG == hwnd_) p_->hwndDLG = 0;
    HostUnregisterWindow(hwnd_);
}

bool RequestRunner::startWorker() {
    if (workerStarted_) return true;
    busy_ = true;  // until the first done notice
    if (HostStartThread(fnWorker, p_, WORKER_STACK_SIZE, &worker_) != 0) {
        busy_ = false;
        return false;
    }
    workerStarted_ = true;
    return true;
}

void RequestRunner::endWorker() {
    if (!workerStarted_) return;
    p_->fTerminate.fetch_or(TERM_STOP | TERM_EXIT);
    HostPostEvent(p_->hevWork);
    HostWaitThread(worker_);
    workerStarted_ = false;
    ready_ = false;
    busy_ = false;
}

bool RequestRunner::start(int32 fWorkAction) {
    if (!ready_ || busy_) return false;
    p_->fTerminate.store(0);
    p_->fWorkAction = fWorkAction;
    action_ = fWorkAction;
    busy_ = true;
    HostPostEvent(p_->hevWork);
    return true;
}

VRESULT RequestRunner::run(int32 fWorkAction) {
    if (!start(fWorkAction)) return RC_OPEN_DRIVE;
    QEventLoop loop;
    loop_ = &loop;
    if (busy_) loop.exec();
    loop_ = nullptr;
    return rc_;
}

void RequestRunner::waitReady() {
    if (ready_ || !workerStarted_) return;
    QEventLoop loop;
    loop_ = &loop;
    if (!ready_) loop.exec();
    loop_ = nullptr;
}

void RequestRunner::stop() { p_->fTerminate.fetch_or(TERM_STOP); }

void RequestRunner::releaseSearch() {
    PRECOVER_DATA r = p_->pRecoverData;
    const FILESYSTEM_OPS* pOps = fnDriveOps(p_->pDriveRecord);
    if (r->hDrive && pOps && (p_->fWorkAction == WORK_SEARCH || p_->fWorkAction == WORK_SEARCH_NEXT)) {
        fnFreeAllocation(pOps, p_);
        HostClose(r->hDrive);
        r->hDrive = 0;
    }
    free(p_->pPromptData->pBuffer);
    p_->pPromptData->pBuffer = nullptr;
    free(p_->pPromptData->pFormattedBuffer);
    p_->pPromptData->pFormattedBuffer = nullptr;
}

void RequestRunner::onMessage(ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case UM_WORK_DONE:
        busy_ = false;
        if (!ready_) {
            ready_ = true;
            emit ready();
        } else {
            rc_ = fnResultOfParam(mp1);
            emit done(action_, rc_);
        }
        if (loop_) loop_->quit();
        break;
    case UM_WORK_STARTED: emit started(action_); break;
    case UM_PROGRESS: emit progress((unsigned)std::min<MPARAM>(mp1, 100)); break;
    case UM_DEBUG_TEXT: {
        char* text = reinterpret_cast<char*>(mp1);
        if (text) emit debugText(QString::fromUtf8(text));
        free(text);
        break;
    }
    default: emit userMessage(msg, mp1, mp2);
    }
}

void RequestRunner::setControlText(ULONG idControl, const char* pszText) {
    if (idControl == ID_STATUS_LINE) emit statusText(QString::fromUtf8(pszText));
}

void RequestRunner::setSliderArm(ULONG ulPosition) { emit sliderArm(ulPosition); }
