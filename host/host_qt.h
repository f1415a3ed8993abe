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
