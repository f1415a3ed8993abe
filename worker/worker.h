// The worker thread and its dispatch of a request.
#pragma once
#include "core/vandrel.h"

// The worker thread's procedure; pArgs is the worker's own PCMNDATA. A front end puts each
// request into it only between the worker's done notice and the work event.
void fnWorker(void* pArgs);
// Runs the request in CMNDATA.fWorkAction as the worker does once it has woken up, on the
// calling thread; returns its result (an action it does not know: REFUSED_UNKNOWN_REQUEST).
VRESULT fnRunWorkAction(PCMNDATA pCMNData, HWND hwndRequester);
