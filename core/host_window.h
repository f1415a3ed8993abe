// The windowing and profile services the program needs of its host. A window handle names an
// object that lives on the user-interface thread; posting queues a message to it, sending runs
// the message there and waits for it, from any thread.
#pragma once
#include <cstdint>
#include "core/types.h"

typedef ULONG HWND;       // 0: no window
typedef uintptr_t MPARAM; // wide enough for a pointer (UM_DEBUG_TEXT)

enum : ULONG { WM_USER = 0x1000 };

BOOL HostPostMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);   // FALSE: queue full, retry
MPARAM HostSendMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2); // synchronous, any thread

// Control updates on a window, carried out on its thread before the caller goes on.
void HostSetControlText(HWND hwnd, ULONG idControl, const char* pszText);
void HostSetSliderArm(HWND hwnd, ULONG ulPosition);

// The user profile, application "File_Vandrel"; integers stored as decimal text.
ULONG HostProfileReadString(const char* pszKey, const char* pszDefault, char* pszValue, ULONG cbValue);
int32 HostProfileReadInt(const char* pszKey, int32 iDefault);
BOOL HostProfileWriteString(const char* pszKey, const char* pszValue);
