/*
 * Passes progress and status text to the window; a percentage counts as shown only once its post
 * succeeds.
 */
#include "core/notify.h"

void fnPostProgressChange(HWND hwnd, ULONG ulPercent, ULONG* pulShown) {
    if (ulPercent == *pulShown) return;
    if (HostPostMsg(hwnd, UM_PROGRESS, ulPercent, 0)) *pulShown = ulPercent;
}

void fnSetStatusLine(HWND hwnd, const char* pszText) { HostPostControlText(hwnd, ID_STATUS_LINE, pszText); }
