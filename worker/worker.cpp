// The worker thread that runs every disk operation, and its dispatch of a request.
#include "worker/worker.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "batch/batch.h"
#include "core/notify.h"
#include "core/volume_io.h"
#include "core/records.h"
#include "core/shown_text.h"
#include "engines/engines.h"
#include "list/cnr.h"

namespace {

void postUntilAccepted(HWND hwnd, ULONG msg, MPARAM mp1) {
    while (!HostPostMsg(hwnd, msg, mp1, 0)) HostSleep(250);
}

VRESULT doScan(PCMNDATA p, HWND hwndRequester) {
    const FILESYSTEM_OPS* pOps = fnDriveOps(p->pDriveRecord);
    VRESULT iRC;
    p->fNoMemory = 0;
    if (!pOps) {
        iRC = RC_OPEN_DRIVE;
        p->ulNumFiles = 0;
    } else if (p->fFastScan && pOps->pfnFastScan) {
        iRC = pOps->pfnFastScan(p);
    } else {
        iRC = pOps->pfnScan(p);
    }
    // What the scan kept in reserve is for the list and what follows it.
    fnReleaseScanReserve(p);
    if (p->ulNumFiles != 0) {
        if (p->fNoMemory) {
            fnSetStatusLine(hwndRequester, VANDREL_TEXT("core", "Not enough memory ... listing the files found"));
        } else if (p->fTerminate.load() & TERM_STOP) {
            fnSetStatusLine(hwndRequester, VANDREL_TEXT("core", "Scan stopped ... processing data"));
        } else {
            HostSendMsg(hwndRequester, UM_PROGRESS, 100, 0);
            HostSetSliderArm(p->hwndDLG, p->cxSlider);
            fnSetStatusLine(hwndRequester, VANDREL_TEXT("core", "Scan complete ... building list"));
        }
        fnFillCnr(p);
    }
    return iRC;
}

// Keeps the target, dated as the erased file, where the recovery gave it data (or the erased
// file is empty), was not stopped, and reached the disk under its name; otherwise discards it,
// and an old file of that name stays as it was. A read of the drive that failed keeps what was
// read before it, and the result says why the file is partial. Nothing recovered of a file that
// had data is a failure, and so is a target that could not be kept: its write, flush or renaming
// failed (the result and ulTargetError give the host's code). A stopped recovery keeps nothing
// (ulBytesRecovered 0) and is no failure: the front ends tell the stop.
VRESULT finishTarget(PCMNDATA p, const FILESYSTEM_OPS* pOps, VRESULT iRC) {
    PRECOVER_DATA r = p->pRecoverData;
    r->ulTargetError = iRC.kind == RESULTKIND::TARGET ? (ULONG)iRC.code : 0;
    if (!r->hOutputFile) return iRC;
    const bool fStopped = p->fTerminate.load() & TERM_STOP;
    const bool fRead = iRC.ok() || fnIsReadFailure(iRC);
    const bool fKeep = fRead && !fStopped && (r->ulBytesRecovered != 0 || r->ulBytesToRecover == 0);
    if (fKeep && pOps && pOps->pfnDateTarget) pOps->pfnDateTarget(p, r->hOutputFile);
    const ULONG rc = HostCloseTarget(r->hOutputFile, fKeep ? TRUE : FALSE);
    r->hOutputFile = 0;
    if (!fRead) return iRC;
    if (fStopped) {
        r->ulBytesRecovered = 0;
        return RC_OK;
    }
    r->ulTargetError = rc;
    if (rc != 0) return fnHostResult(RESULTKIND::TARGET, rc);
    return fKeep || !iRC.ok() ? iRC : VRESULT{RC_RECOVERY_FAILED};
}

VRESULT doRecoverOrView(PCMNDATA p) {
    PRECOVER_DATA r = p->pRecoverData;
    const FILESYSTEM_OPS* pOps = fnDriveOps(p->pDriveRecord);
    bool recover = p->fWorkAction == WORK_RECOVER;
    r->ulBytesRecovered = 0;
    if (!pOps) return RC_OPEN_DRIVE;
    if (HostOpen(p->pDriveRecord->szDriveMode, OPEN_IF_EXISTS, OPEN_MODE_DRIVE_READ_UNCACHED, &r->hDrive) != 0) {
        r->hDrive = 0;
        return RC_OPEN_DRIVE;
    }
    // A target on the medium being recovered from could overwrite the very data sought.
    bool refused = recover && HostTargetOnDrive(r->szRecoverFile, p->pDriveRecord->szDriveMode);
    // The one target of a single recovery is the file the user named and agreed to replace: it
    // is replaced only by a recovery that succeeds.
    const ULONG mode = OPEN_MODE_TARGET | OPEN_FLAGS_NAMED_TARGET | OPEN_FLAGS_STAGED;
    if (recover && (refused || HostOpen(r->szRecoverFile, OPEN_CREATE_REPLACE, mode, &r->hOutputFile) != 0)) {
        r->hOutputFile = 0;
        HostClose(r->hDrive);
        r->hDrive = 0;
        return RC_OPEN_OUTPUT;
    }
    if (recover) fnStartTargetDigest(r);
    VRESULT iRC = fnLoadAllocation(pOps, p);
    if (iRC == RC_OK) {
        iRC = pOps->pfnRecover(p);
        fnFreeAllocation(pOps, p);
    }
    HostClose(r->hDrive);
    r->hDrive = 0;
    return recover ? finishTarget(p, pOps, iRC) : iRC;
}

VRESULT doRecoverRest(PCMNDATA p) {
    PRECOVER_DATA r = p->pRecoverData;
    const FILESYSTEM_OPS* pOps = fnDriveOps(p->pDriveRecord);
    VRESULT iRC = pOps && pOps->pfnRecoverRest ? pOps->pfnRecoverRest(p) : RC_RECOVERY_FAILED;
    if (pOps) fnFreeAllocation(pOps, p);
    free(p->pPromptData->pBuffer);
    p->pPromptData->pBuffer = nullptr;
    HostClose(r->hDrive);
    r->hDrive = 0;
    return finishTarget(p, pOps, iRC);
}

VRESULT doClear(PCMNDATA p) {
    PRECOVER_DATA r = p->pRecoverData;
    const FILESYSTEM_OPS* pOps = fnDriveOps(p->pDriveRecord);
    if (!pOps) return RC_OPEN_DRIVE;
    if (r->fOpenDrive) {
        if (HostOpen(p->pDriveRecord->szDriveMode, OPEN_IF_EXISTS, OPEN_MODE_DRIVE_WRITE, &r->hDrive) != 0) {
            r->hDrive = 0;
            return RC_OPEN_DRIVE;
        }
    } else {
        fnAnnounceRewrite(r->hDrive, pOps);
    }
    VRESULT iRC = fnLoadAllocation(pOps, p);
    if (iRC == RC_OK) {
        iRC = pOps->pfnClear(p);
        fnFreeAllocation(pOps, p);
    }
    if (r->fOpenDrive) {
        HostClose(r->hDrive);
        r->hDrive = 0;
    }
    return iRC;
}

VRESULT doSearch(PCMNDATA p, HWND hwndRequester) {
    PRECOVER_DATA r = p->pRecoverData;
    const FILESYSTEM_OPS* pOps = fnDriveOps(p->pDriveRecord);
    if (!pOps || !pOps->pfnSearch) return RC_OPEN_DRIVE;
    VRESULT iRC;
    ULONG attach = 0;
    char fsName[100];
    if (HostQueryFileSystem(p->pDriveRecord->szDriveMode, &attach, fsName, sizeof fsName) != 0) iRC = RC_NO_DISKETTE;
    else if (HostOpen(p->pDriveRecord->szDriveMode, OPEN_IF_EXISTS, OPEN_MODE_DRIVE_READ, &r->hDrive) != 0) {
        r->hDrive = 0;
        iRC = RC_OPEN_DRIVE;
    }
    if (iRC != RC_OK) return iRC;
    iRC = fnLoadAllocation(pOps, p);
    bool loaded = iRC == RC_OK;
    if (loaded) iRC = pOps->pfnSearch(p, hwndRequester);
    if (iRC != RC_OK) {
        // Only a hit keeps the drive and the FAT copy, for the prompted recovery that follows.
        if (loaded) fnFreeAllocation(pOps, p);
        HostClose(r->hDrive);
        r->hDrive = 0;
    }
    return iRC;
}

// Searches on from the last hit, with the drive and the allocation data the hit kept.
VRESULT doSearchNext(PCMNDATA p, HWND hwndRequester) {
    const FILESYSTEM_OPS* pOps = fnDriveOps(p->pDriveRecord);
    return pOps && pOps->pfnSearch ? pOps->pfnSearch(p, hwndRequester) : RC_OPEN_DRIVE;
}

}  // namespace

VRESULT fnRunWorkAction(PCMNDATA p, HWND hwndRequester) {
    switch (p->fWorkAction) {
    case WORK_SCAN: return doScan(p, hwndRequester);
    case WORK_RECOVER:
    case WORK_VIEW: return doRecoverOrView(p);
    case WORK_RECOVER_REST: return doRecoverRest(p);
    case WORK_RECOVER_MULT:
    case WORK_CLEAR_MULT:
        if (!fnDriveOps(p->pDriveRecord)) return RC_OPEN_DRIVE;
        return p->fWorkAction == WORK_RECOVER_MULT ? fnRecoverMult(p) : fnClearMult(p);
    case WORK_CLEAR: return doClear(p);
    case WORK_SEARCH: return doSearch(p, hwndRequester);
    case WORK_SEARCH_NEXT: return doSearchNext(p, hwndRequester);
    default: return fnRefusal(REFUSED_UNKNOWN_REQUEST);
    }
}

void fnWorker(void* pArgs) {
    auto p = static_cast<PCMNDATA>(pArgs);
    // From its done notice to the work event the record is the front end's, which may put the
    // next request into it: the worker reads nothing of it then, not even the event's handle.
    const HEV hevWork = p->hevWork;
    VRESULT iRC;
    HWND hwndRequester = p->hwndDLG;
    ULONG waitRC = 0;
    while (waitRC == 0 && !(p->fTerminate.load() & TERM_EXIT)) {
        postUntilAccepted(hwndRequester, UM_WORK_DONE, fnResultParam(iRC));
        waitRC = HostWaitEvent(hevWork);
        if (p->fTerminate.load() & TERM_EXIT) continue;
        iRC = RC_OK;
        hwndRequester = p->fWorkAction == WORK_SEARCH_NEXT ? p->hwndPromptDLG : p->hwndDLG;
        postUntilAccepted(hwndRequester, UM_WORK_STARTED, 0);
        iRC = fnRunWorkAction(p, hwndRequester);
        HostResetEvent(hevWork);
    }
}
