// Services with no device behind them: name editing, events, threads, sleeping.
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/host_disk.h"

namespace {

// ---------------------------------------------------------------- events and threads

struct Event {
    std::mutex mutex;
    std::condition_variable cv;
    // Stays true until HostResetEvent clears it, so one post releases all current waiters, and a
    // wait that comes later returns at once.
    bool posted = false;
};
std::mutex g_eventsMutex;
// A handle is the index plus one, which leaves 0 invalid. Entries are never removed, and each
// Event sits on the heap, so its address holds while the vector grows.
std::vector<std::unique_ptr<Event>> g_events;

// The lock covers the lookup alone; the pointer stays good after it is released.
Event* event(HEV hev) {
    std::lock_guard<std::mutex> lock(g_eventsMutex);
    return hev && hev <= g_events.size() ? g_events[hev - 1].get() : nullptr;
}

struct ThreadStart {
    void (*pfn)(void*);
    void* pArg;
};
std::mutex g_threadsMutex;
std::vector<pthread_t> g_threads;

// Takes over the ThreadStart that HostStartThread allocated and frees it once pfn returns.
void* threadMain(void* p) {
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(p));
    start->pfn(start->pArg);
    return nullptr;
}

}  // namespace

// Builds the target name by walking mask and source together: "REPORT.TXT" with "*.BAK" copies
// REPORT, passes both dots, then puts BAK over TXT. Trailing dots go unless the source ends in
// one, so "README" with "*.*" stays "README".
ULONG HostEditName(const char* pszSource, const char* pszMask, char* pszTarget, ULONG cbTarget) {
    if (!pszSource || !pszMask || !pszTarget || cbTarget == 0) return HERR_INVALID_PARAMETER;
    std::string out;
    const char* s = pszSource;
    for (const char* m = pszMask; *m; ++m) {
        if (*m == '*') {
            // copies the source up to the character that follows the star in the mask
            char stop = m[1];
            while (*s && (stop == 0 || *s != stop)) out += *s++;
        } else if (*m == '?') {
            if (*s && *s != '.') out += *s++;
        } else if (*m == '.') {
            while (*s && *s != '.') ++s;
            if (*s == '.') ++s;
            out += '.';
        } else {
            out += *m;
            // A literal uses up one source character but never the dot, which the mask's own dot
            // has yet to find.
            if (*s && *s != '.') ++s;
        }
    }
    while (!out.empty() && out.back() == '.' && !(strlen(pszSource) && pszSource[strlen(pszSource) - 1] == '.')) out.pop_back();
    if (out.size() + 1 > cbTarget) return HERR_NAME_TOO_LONG;
    memcpy(pszTarget, out.c_str(), out.size() + 1);
    return 0;
}

void HostSetHardErrors(BOOL) {}  // failures always arrive as codes here

void HostSleep(ULONG ulMs) { usleep((useconds_t)ulMs * 1000); }

void HostBeep(ULONG, ULONG) {}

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
        // Set under the mutex, or a waiter that has just seen false could miss the notify and
        // sleep on.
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
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // pthread refuses a stack below PTHREAD_STACK_MIN, so smaller requests are raised to it.
    pthread_attr_setstacksize(&attr, std::max<size_t>(cbStack, PTHREAD_STACK_MIN));
    pthread_t thread;
    auto* start = new ThreadStart{pfn, pArg};
    int rc = pthread_create(&thread, &attr, threadMain, start);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        // No thread started, so ownership never passed to threadMain.
        delete start;
        return HERR_NOT_ENOUGH_MEMORY;
    }
    // The new thread may already be running before its TID is stored.
    std::lock_guard<std::mutex> lock(g_threadsMutex);
    g_threads.push_back(thread);
    *ptid = (TID)g_threads.size();
    return 0;
}

ULONG HostWaitThread(TID tid) {
    pthread_t thread;
    {
        // Released before the join, so other threads can be started meanwhile.
        std::lock_guard<std::mutex> lock(g_threadsMutex);
        if (tid == 0 || tid > g_threads.size()) return HERR_INVALID_HANDLE;
        thread = g_threads[tid - 1];
    }
    return pthread_join(thread, nullptr) == 0 ? 0u : (ULONG)HERR_INVALID_HANDLE;
}

