// One request at a time on the worker, as every front end makes them: the stop bits cleared,
// the action set, the work event posted, the done notice awaited. The runner is the window
// that receives the worker's notifications and turns them into signals; front ends never see
// message numbers. The first done notice after the worker starts means the worker is ready.
//
// The worker runs each request on its own copy of the common record, made by start: a front
// end may change its record while the request runs (a pop-up names its row, a resize changes
// cxSlider) without the worker seeing it. The copy is made only while the worker waits for
// work, after its done notice and before the work event, which orders it before anything the
// worker reads. What the records hanging off it hold (the recovery and prompted data, the
// file and drive records) is the worker's while it runs; the results the worker leaves in the
// record itself come back when the done notice arrives.
#pragma once
#include <QString>
#include <functional>

#include "core/vandrel.h"
#include "host/host_qt.h"

class QEventLoop;

class RequestRunner : public HostWindow {
    Q_OBJECT
public:
    // The runner becomes the window that receives the worker's notifications
    // (CMNDATA.hwndDLG, and hwndPromptDLG while no prompted-recovery window has its own).
    explicit RequestRunner(PCMNDATA pCMNData, QObject* parent = nullptr);
    ~RequestRunner() override;
    RequestRunner(const RequestRunner&) = delete;
    RequestRunner& operator=(const RequestRunner&) = delete;

    HWND handle() const { return hwnd_; }
    PCMNDATA data() const { return p_; }
    // The runner registered as this handle (CMNDATA.hwndDLG), or null.
    static RequestRunner* fromHandle(HWND hwnd);

    // Starts the worker thread; ready() follows once it waits for work. False when the thread
    // cannot be started.
    bool startWorker();
    // Asks the worker to end (both stop bits), wakes it and waits for it to end.
    void endWorker();
    bool workerReady() const { return ready_; }

    // Starts a request: copies the front end's record into the worker's own. False while
    // another one runs or before the worker is ready. The notices of a continued search
    // (WORK_SEARCH_NEXT) go to the window of CMNDATA.hwndPromptDLG, as they come, and raise no
    // signal; those of every other request become the signals below.
    bool start(int32 fWorkAction);
    // Starts a request and waits for its done notice (an event loop runs meanwhile, so the
    // notifications arrive). Returns the request's result.
    VRESULT run(int32 fWorkAction);
    // Waits until the worker is ready (the command line's start-up).
    void waitReady();
    bool busy() const { return busy_; }
    VRESULT lastResult() const { return rc_; }

    // Asks the running request to stop between two steps. Sets the stop bit of the worker's
    // record and of the front end's, each with one indivisible operation: a signal handler may
    // call it.
    void stop();
    // Releases what a search left held for a prompted recovery: the drive, the FAT copy and
    // the cluster buffers. Does nothing when no search holds them.
    void releaseSearch();

signals:
    void ready();
    void started(int fWorkAction);
    void progress(unsigned ulPercent);
    void statusText(const QString& text);  // the status line (UTF-8)
    void sliderArm(unsigned ulPosition);
    void done(int fWorkAction, VRESULT result);
    // Any other user message (UM_SHOW_CLUSTER, ...), for the window that asked.
    void userMessage(unsigned msg, quintptr mp1, quintptr mp2);

protected:
    void onMessage(ULONG msg, MPARAM mp1, MPARAM mp2) override;
    void setControlText(ULONG idControl, const char* pszText) override;
    void setSliderArm(ULONG ulPosition) override;

private:
    void handOver(int32 fWorkAction);
    void takeResults();
    bool forwarded(const std::function<void(HostWindow*)>& deliver);

    PCMNDATA p_;
    CMNDATA work_{};  // the worker's own record
    HWND notices_ = 0;  // the window that takes the running request's notices
    HWND hwnd_ = 0;
    TID worker_ = 0;
    bool workerStarted_ = false;
    bool ready_ = false;
    bool busy_ = false;
    int32 action_ = 0;
    VRESULT rc_;
    QEventLoop* loop_ = nullptr;
};
