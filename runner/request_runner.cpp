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

RequestRunner* RequestRunner::fromHandle(HWND hwnd) { return qobject_cast<RequestRunner*>(HostWindowObject(hwnd)); }

bool RequestRunner::startWorker() {
    if (workerStarted_) return true;
    busy_ = true;  // until the first done notice
    handOver(0);
    notices_ = hwnd_;
    if (HostStartThread(fnWorker, &work_, WORKER_STACK_SIZE, &worker_) != 0) {
        busy_ = false;
        return false;
    }
    workerStarted_ = true;
    return true;
}

void RequestRunner::endWorker() {
    if (!workerStarted_) return;
    work_.fTerminate.fetch_or(TERM_STOP | TERM_EXIT);
    p_->fTerminate.fetch_or(TERM_STOP | TERM_EXIT);
    HostPostEvent(p_->hevWork);
    HostWaitThread(worker_);
    // A request whose done notice was not taken still left its results.
    if (busy_ && ready_) takeResults();
    workerStarted_ = false;
    ready_ = false;
    busy_ = false;
}

bool RequestRunner::start(int32 fWorkAction) {
    if (!ready_ || busy_) return false;
    p_->fTerminate.store(0);
    p_->fWorkAction = fWorkAction;
    action_ = fWorkAction;
    notices_ = fWorkAction == WORK_SEARCH_NEXT && p_->hwndPromptDLG ? p_->hwndPromptDLG : hwnd_;
    handOver(fWorkAction);
    busy_ = true;
    HostPostEvent(p_->hevWork);
    return true;
}

// The request as the front end made it, into the worker's own record; every notice of the
// worker comes to the runner.
void RequestRunner::handOver(int32 fWorkAction) {
    work_ = *p_;
    work_.fWorkAction = fWorkAction;
    work_.fTerminate.store(0);
    work_.hwndDLG = work_.hwndPromptDLG = hwnd_;
}

// What a request leaves in the worker's record for the front end: the erased-file list of a
// scan, the sector size an HPFS scan takes, and a stop the worker made itself (out of memory).
void RequestRunner::takeResults() {
    p_->pFileRecordAnchor = work_.pFileRecordAnchor;
    p_->pFileRecordLast = work_.pFileRecordLast;
    p_->ulNumFiles = work_.ulNumFiles;
    p_->pListBlocks = work_.pListBlocks;
    p_->usBytesPerSector = work_.usBytesPerSector;
    p_->fNoMemory = work_.fNoMemory;
    p_->fTerminate.fetch_or(work_.fTerminate.load() & TERM_STOP);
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

void RequestRunner::stop() {
    work_.fTerminate.fetch_or(TERM_STOP);
    p_->fTerminate.fetch_or(TERM_STOP);
}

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

// The window that asked for the running request's notices, when that is not the runner; a
// window gone meanwhile takes none, and none go to the signals instead.
bool RequestRunner::forwarded(const std::function<void(HostWindow*)>& deliver) {
    if (notices_ == hwnd_) return false;
    if (auto* w = qobject_cast<HostWindow*>(HostWindowObject(notices_))) deliver(w);
    return true;
}

void RequestRunner::onMessage(ULONG msg, MPARAM mp1, MPARAM mp2) {
    auto toRequester = [&](HostWindow* w) { w->onMessage(msg, mp1, mp2); };
    if (msg == UM_WORK_DONE) {
        busy_ = false;
        if (!ready_) {
            ready_ = true;
            emit ready();
        } else {
            rc_ = fnResultOfParam(mp1);
            takeResults();
            if (!forwarded(toRequester)) emit done(action_, rc_);
        }
        if (loop_) loop_->quit();
        return;
    }
    if (forwarded(toRequester)) return;
    switch (msg) {
    case UM_WORK_STARTED: emit started(action_); break;
    case UM_PROGRESS: emit progress((unsigned)std::min<MPARAM>(mp1, 100)); break;
    default: emit userMessage(msg, mp1, mp2);
    }
}

void RequestRunner::setControlText(ULONG idControl, const char* pszText) {
    if (forwarded([&](HostWindow* w) { w->setControlText(idControl, pszText); })) return;
    if (idControl == ID_STATUS_LINE) emit statusText(QString::fromUtf8(pszText));
}

void RequestRunner::setSliderArm(ULONG ulPosition) {
    if (forwarded([&](HostWindow* w) { w->setSliderArm(ulPosition); })) return;
    emit sliderArm(ulPosition);
}
