// Window handles, posted and sent messages, and the profile store, over Qt.
#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QPointer>
#include <QSettings>
#include <QThread>

#include <cstring>
#include <mutex>
#include <vector>

#include "host/host_qt.h"

namespace {

// Turns numeric window handles into Qt objects and carries messages, control changes and callbacks
// to the thread each object lives on; a separate part keeps settings in QSettings. A call looks
// its handle up in a shared table, then runs the work directly, blocks until the window's thread
// has done it, or queues it. A handle must come from registration before it can reach an object.
// The table and the settings have a mutex each, and the table's is released before any callback
// runs.
const QEvent::Type kUserMessage = static_cast<QEvent::Type>(QEvent::User + 1);

class UserMessageEvent : public QEvent {
public:
    UserMessageEvent(ULONG m, MPARAM p1, MPARAM p2) : QEvent(kUserMessage), msg(m), mp1(p1), mp2(p2) {}
    ULONG msg;
    MPARAM mp1, mp2;
};

std::mutex g_windowsMutex;
// Slots are cleared but not removed, so a handle is not given out twice. A QPointer also turns
// null by itself when its object is destroyed.
std::vector<QPointer<QObject>> g_windows;  // handle = index + 1

// Gives null for handle 0, a handle past the table, or a slot whose object is gone.
QObject* object(HWND hwnd) {
    std::lock_guard<std::mutex> lock(g_windowsMutex);
    if (hwnd == 0 || hwnd > g_windows.size()) return nullptr;
    return g_windows[hwnd - 1].data();
}

// Also null for a registered object that is no HostWindow; HostRunOnWindowThread still accepts
// such an object.
HostWindow* window(HWND hwnd) { return qobject_cast<HostWindow*>(object(hwnd)); }

}  // namespace

bool HostWindow::event(QEvent* e) {
    if (e->type() == kUserMessage) {
        auto* m = static_cast<UserMessageEvent*>(e);
        onMessage(m->msg, m->mp1, m->mp2);
        return true;
    }
    return QObject::event(e);
}

HWND HostRegisterWindow(QObject* o) {
    std::lock_guard<std::mutex> lock(g_windowsMutex);
    g_windows.emplace_back(o);
    return (HWND)g_windows.size();
}

void HostUnregisterWindow(HWND hwnd) {
    std::lock_guard<std::mutex> lock(g_windowsMutex);
    if (hwnd && hwnd <= g_windows.size()) g_windows[hwnd - 1].clear();
}

QObject* HostWindowObject(HWND hwnd) { return object(hwnd); }

void HostRunOnWindowThread(HWND hwnd, const std::function<void()>& fn) {
    QObject* o = object(hwnd);
    if (!o) return;
    // A blocking queued call to the current thread would deadlock, so fn runs directly.
    if (QThread::currentThread() == o->thread()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(o, fn, Qt::BlockingQueuedConnection);
}

BOOL HostOnWindowThread(HWND hwnd) {
    QObject* o = object(hwnd);
    return o && QThread::currentThread() == o->thread();
}

// On the window's own thread fn has finished on return; from another thread it is only queued.
void HostPostToWindowThread(HWND hwnd, std::function<void()> fn) {
    QObject* o = object(hwnd);
    if (!o) return;
    if (QThread::currentThread() == o->thread()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(o, std::move(fn), Qt::QueuedConnection);
}

BOOL HostPostMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (hwnd == 0) return TRUE;  // nobody listens: nothing to deliver
    HostWindow* w = window(hwnd);
    if (!w) return FALSE;
    // The event queue owns the event and deletes it after delivery, so it must come from the heap.
    QCoreApplication::postEvent(w, new UserMessageEvent(msg, mp1, mp2));
    return TRUE;
}

MPARAM HostSendMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    HostWindow* w = window(hwnd);
    if (!w) return 0;
    MPARAM result = 0;
    // Capturing by reference works because this call returns only once the lambda has run.
    HostRunOnWindowThread(hwnd, [&] { result = w->onSend(msg, mp1, mp2); });
    return result;
}

void HostSetControlText(HWND hwnd, ULONG idControl, const char* pszText) {
    HostWindow* w = window(hwnd);
    if (!w) return;
    std::string text = pszText ? pszText : "";
    HostRunOnWindowThread(hwnd, [&] { w->setControlText(idControl, text.c_str()); });
}

void HostPostControlText(HWND hwnd, ULONG idControl, const char* pszText) {
    HostWindow* w = window(hwnd);
    if (!w) return;
    // The update is queued even on the window's own thread, so the lambda holds its own copy of
    // the text and checks that the window still exists.
    QPointer<HostWindow> target(w);
    std::string text = pszText ? pszText : "";
    QMetaObject::invokeMethod(
        w, [target, idControl, text] { if (target) target->setControlText(idControl, text.c_str()); }, Qt::QueuedConnection);
}

void HostSetSliderArm(HWND hwnd, ULONG ulPosition) {
    HostWindow* w = window(hwnd);
    if (!w) return;
    HostRunOnWindowThread(hwnd, [&] { w->setSliderArm(ulPosition); });
}

// ---------------------------------------------------------------- profile store

namespace {
QSettings& profile() {
    static QSettings settings(QSettings::NativeFormat, QSettings::UserScope, "File_Vandrel", "File_Vandrel");
    return settings;
}
std::mutex g_profileMutex;
}  // namespace

ULONG HostProfileReadString(const char* pszKey, const char* pszDefault, char* pszValue, ULONG cbValue) {
    if (!pszValue || cbValue == 0) return 0;
    std::lock_guard<std::mutex> lock(g_profileMutex);
    QByteArray value = profile().value(pszKey, QString::fromUtf8(pszDefault ? pszDefault : "")).toString().toUtf8();
    // One byte is kept for the terminator: "README" with cbValue 4 is stored as "REA" and 3 is
    // returned.
    ULONG n = (ULONG)std::min<qsizetype>(value.size(), cbValue - 1);
    memcpy(pszValue, value.constData(), n);
    pszValue[n] = 0;
    return n;
}

int32 HostProfileReadInt(const char* pszKey, int32 iDefault) {
    std::lock_guard<std::mutex> lock(g_profileMutex);
    bool ok = false;
    // A missing key reads as empty text, which fails to convert and so yields iDefault.
    int value = profile().value(pszKey).toString().toInt(&ok);
    return ok ? value : iDefault;
}

BOOL HostProfileWriteString(const char* pszKey, const char* pszValue) {
    std::lock_guard<std::mutex> lock(g_profileMutex);
    profile().setValue(pszKey, QString::fromUtf8(pszValue ? pszValue : ""));
    // Writes the change out now, so that the status can reflect a failed write.
    profile().sync();
    return profile().status() == QSettings::NoError;
}
