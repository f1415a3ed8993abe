// How window handles meet Qt: a handle names a QObject that lives on the user-interface thread.
#pragma once
#include <QObject>
#include <functional>
#include "core/host_window.h"

// A window that receives the program's user messages and control updates. Front ends derive
// from it (the desktop's main window, the command line's printing window).
class HostWindow : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void onMessage(ULONG msg, MPARAM mp1, MPARAM mp2) = 0;
    virtual MPARAM onSend(ULONG msg, MPARAM mp1, MPARAM mp2) { onMessage(msg, mp1, mp2); return 0; }
    virtual void setControlText(ULONG idControl, const char* pszText) { (void)idControl; (void)pszText; }
    virtual void setSliderArm(ULONG ulPosition) { (void)ulPosition; }
protected:
    bool event(QEvent* e) override;
};

// Gives an object a handle (any QObject; only HostWindows receive messages). Unregister before
// the object is destroyed.
HWND HostRegisterWindow(QObject* object);
void HostUnregisterWindow(HWND hwnd);
QObject* HostWindowObject(HWND hwnd);

// Runs fn on the thread of the window's object and waits for it; runs it at once when the
// caller is that thread. Does nothing for an unknown handle.
void HostRunOnWindowThread(HWND hwnd, const std::function<void()>& fn);
