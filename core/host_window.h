// The windowing and profile services the program needs of its host. A window handle names an
// object that lives on the user-interface thread; posting queues a message to it, sending runs
// the message there and waits for it, from any thread.
#pragma once
#include <cstdint>
#include <functional>
#include "formats/types.h"

class QObject;

typedef ULONG HWND;       // 0: no window
typedef uintptr_t MPARAM; // wide enough for a pointer

enum : ULONG { WM_USER = 0x1000 };

BOOL HostPostMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);   // FALSE: queue full, retry
MPARAM HostSendMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2); // synchronous, any thread

// Control updates on a window, carried out on its thread before the caller goes on.
void HostSetControlText(HWND hwnd, ULONG idControl, const char* pszText);
// The same, queued: the caller goes on at once with the text copied; it arrives in order with
// the window's other messages.
void HostPostControlText(HWND hwnd, ULONG idControl, const char* pszText);
void HostSetSliderArm(HWND hwnd, ULONG ulPosition);

// The user profile, application "File_Vandrel"; integers stored as decimal text.
ULONG HostProfileReadString(const char* pszKey, const char* pszDefault, char* pszValue, ULONG cbValue);
int32 HostProfileReadInt(const char* pszKey, int32 iDefault);
BOOL HostProfileWriteString(const char* pszKey, const char* pszValue);

// Gives an object a handle (any QObject; only the host's windows receive messages). Unregister
// before the object is destroyed.
HWND HostRegisterWindow(QObject* object);
void HostUnregisterWindow(HWND hwnd);
QObject* HostWindowObject(HWND hwnd);

// Runs fn on the thread of the window's object and waits for it; runs it at once when the
// caller is that thread. Does nothing for an unknown handle.
void HostRunOnWindowThread(HWND hwnd, const std::function<void()>& fn);
// Runs fn on that thread without waiting for it: after everything posted to the thread before
// it, messages included. Runs it at once when the caller is that thread; does nothing for an
// unknown handle or an object destroyed before fn's turn comes.
void HostPostToWindowThread(HWND hwnd, std::function<void()> fn);
// TRUE when the caller runs on the thread of the window's object.
BOOL HostOnWindowThread(HWND hwnd);
