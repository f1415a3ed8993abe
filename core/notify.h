// How the engines, the batches and the worker tell the requesting window what they are doing:
// one rule for progress, one call for the status line.
#pragma once
#include "core/vandrel.h"

// A progress report that has posted nothing yet.
enum : ULONG { PROGRESS_NONE_SHOWN = ~0u };

// With a thorough pass the ordinary scan's progress fills the bar's first tenth and the pass,
// which reads every free cluster, the rest.
enum : ULONG { THOROUGH_PROGRESS_START = 10 };

// Posts UM_PROGRESS when the percentage differs from the one last posted (*pulShown, which
// starts as PROGRESS_NONE_SHOWN): on a large volume a post per chunk read would cost more than
// reading the chunk. A post the window does not take is tried again at the next change.
void fnPostProgressChange(HWND hwnd, ULONG ulPercent, ULONG* pulShown);

// Sets the requesting window's status line, queued in order with the other notifications; the
// text is copied before the call returns and the caller does not wait for the window.
void fnSetStatusLine(HWND hwnd, const char* pszText);
