// Events, threads and sleeping: the services with no device or name behind them.
#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "core/host_disk.h"

namespace {

// ---------------------------------------------------------------- events and threads

struct Event {
    // Guards posted; both setting the flag and testing it before a wait happen under this lock.
    std::mutex mutex;
    std::condition_variable cv;
    // Stays true until HostResetEvent clears it, so a wait that starts after the post returns at
    // once and one post releases every waiter.
    bool posted = false;
};
std::mutex g_eventsMutex;
// A handle is the index plus one, which leaves 0 free as the invalid handle. The vector holds
// pointers so that an Event keeps its address when the vector grows while threads wait on it.
std::vector<std::unique_ptr<Event>> g_events;

// The pointer is used after this lock is released. That holds because entries are only ever
// appended to g_events; removing one would leave waiters with a dangling pointer.
Event* event(HEV hev) {
    std::lock_guard<std::mutex> lock(g_eventsMutex);
    // With three events, handle 3 yields index 2, while 0 and 4 yield null.
    return hev && hev <= g_events.size() ? g_events[hev - 1].get() : nullptr;
}

struct ThreadStart {
    void (*pfn)(void*);
    void* pArg;
};
std::mutex g_threadsMutex;
std::vector<pthread_t> g_threads;

void* threadMain(void* p) {
    // Takes over the block allocated by HostStartThread and frees it once pfn has returned.
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(p));
    start->pfn(start->pArg);
    return nullptr;
}

}  // namespace

void HostSleep(ULONG ulMs) { usleep((useconds_t)ulMs * 1000); }

ULONG HostCreateEvent(HEV* phev) {
    std::lock_guard<std::mutex> lock(g_eventsMutex);
    g_events.push_back(std::make_unique<Event>());
    *phev = (HEV)g_events.size();
    return 0;
}

ULONG HostPostEvent(HEV hev) {
    Event* e = event(hev);
    if (!e) return HERR_INVALID_HANDLE;
    {
        // Setting the flag under the mutex keeps a waiter from testing it, finding it false and
        // then missing the notification before it sleeps.
        std::lock_guard<std::mutex> lock(e->mutex);
        e->posted = true;
    }
    e->cv.notify_all();
    return 0;
}

ULONG HostWaitEvent(HEV hev) {
    Event* e = event(hev);
    if (!e) return HERR_INVALID_HANDLE;
    std::unique_lock<std::mutex> lock(e->mutex);
    // The predicate covers both a post that came before the wait and a spurious wakeup.
    e->cv.wait(lock, [e] { return e->posted; });
    return 0;
}

ULONG HostResetEvent(HEV hev) {
    Event* e = event(hev);
    if (!e) return HERR_INVALID_HANDLE;
    std::lock_guard<std::mutex> lock(e->mutex);
    e->posted = false;
    return 0;
}

ULONG HostStartThread(void (*pfn)(void*), void* pArg, ULONG cbStack, TID* ptid) {
    // The program's threads share one heap: a heap of the worker's own would grow in small steps,
    // a system call each, under the thousands of records a scan allocates.
    static const bool fOneHeap = mallopt(M_ARENA_MAX, 1) != 0;
    (void)fOneHeap;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // pthreads rejects a stack below PTHREAD_STACK_MIN, so a small or zero cbStack is raised to
    // it.
    pthread_attr_setstacksize(&attr, std::max<size_t>(cbStack, PTHREAD_STACK_MIN));
    pthread_t thread;
    auto* start = new ThreadStart{pfn, pArg};
    int rc = pthread_create(&thread, &attr, threadMain, start);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        // No thread runs threadMain in this case, so the block is still owned here.
        delete start;
        return HERR_NOT_ENOUGH_MEMORY;
    }
    std::lock_guard<std::mutex> lock(g_threadsMutex);
    // The new thread may already be running, or even finished, before its number is stored in
    // ptid.
    g_threads.push_back(thread);
    *ptid = (TID)g_threads.size();
    return 0;
}

ULONG HostWaitThread(TID tid) {
    pthread_t thread;
    {
        std::lock_guard<std::mutex> lock(g_threadsMutex);
        if (tid == 0 || tid > g_threads.size()) return HERR_INVALID_HANDLE;
        // The pthread_t is copied under the lock and joined outside it, so a long wait does not
        // stop other threads from being started or looked up.
        thread = g_threads[tid - 1];
    }
    return pthread_join(thread, nullptr) == 0 ? 0u : (ULONG)HERR_INVALID_HANDLE;
}

