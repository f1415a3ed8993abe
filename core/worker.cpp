// Start-up of the common records and the worker thread that runs every disk operation.
#include "core/worker.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>


#include "core/engines.h"

namespace {

// fType is a set of bits, so a removable FAT drive (0x41) still counts as FAT. A null record is
// neither kind.
bool isHPFS(PDRIVERECORD d) { return d && (d->fType & DRIVE_HPFS); }
bool isFAT(PDRIVERECORD d) { return d && (d->fType & DRIVE_FAT); }

// Tries again every 250 ms without limit, since a lost message would leave the requester out of
// step with the worker.
void postUntilAccepted(HWND hwnd, ULONG msg, MPARAM mp1) {
    while (!HostPostMsg(hwnd, msg, mp1, 0)) HostSleep(250);
}

// The medium in a removable drive may differ from the one seen at start-up.
void removableFixUp(PCMNDATA p) {
    // Callers run this only after fnInitFATInfo has returned RC_OK, because it reads the boot
    // record in FATBoot, and before the engine call that works with the drive record.
    if (p->pDriveRecord->fType & DRIVE_REMOVABLE)
        p->pDriveRecord->usSectorsPerCluster = p->pRecoverData->FATBoot.BPB.bSectorsPerCluster;
}

int32 doScan(PCMNDATA p, HWND hwndRequester) {
    int32 iRC = RC_OK;
    PDRIVERECORD d = p->pDriveRecord;
    if (isHPFS(d) && p->fFastScan) iRC = fnFastQueryHPFSDrive(p);
    else if (isHPFS(d)) iRC = fnQueryHPFSDrive(p);
    else if (isFAT(d)) iRC = fnQueryFATDrive(p);
    else {
        // Zeroed so that the count of an earlier scan does not lead to filling the list below.
        iRC = RC_OPEN_DRIVE;
        p->ulNumFiles = 0;
    }
    // A stopped scan's files are listed too, and iRC is passed on unchanged.
    if (p->ulNumFiles != 0) {
        if (p->fTerminate.load() & TERM_STOP) {
            HostSetControlText(hwndRequester, ID_STATUS_LINE, "Scan stopped ... processing data");
        } else {
            HostSendMsg(hwndRequester, UM_PROGRESS, 100, 0);
            HostSetSliderArm(p->hwndDLG, p->cxSlider);
            HostSetControlText(hwndRequester, ID_STATUS_LINE, "Scan complete ... building list");
        }
        fnFillCnr(p);
    }
    return iRC;
}

// Closes the target; removes it when nothing was recovered, else dates a FAT target.
void finishTarget(PCMNDATA p, bool close) {
    PRECOVER_DATA r = p->pRecoverData;
    if (close && r->hOutputFile) HostClose(r->hOutputFile);
    r->hOutputFile = 0;
    // The byte count decides, not the result code: a recovery that failed after 512 bytes keeps
    // its file, and one that recovered none leaves no empty target. The handle is closed by now,
    // either above or by doRecoverRest, which passes false.
    if (r->ulBytesRecovered == 0) HostDelete(r->szRecoverFile);
    else if (isFAT(p->pDriveRecord) && p->pFileRecord) fnSetFATDateTime(&p->pFileRecord->FCB.DirEntry, r->szRecoverFile);
}

int32 doRecoverOrView(PCMNDATA p) {
    PRECOVER_DATA r = p->pRecoverData;
    // Viewing shares the path but opens no target, so it has none to finish.
    bool recover = p->fWorkAction == WORK_RECOVER;
    r->ulBytesRecovered = 0;
    if (HostOpen(p->pDriveRecord->szDriveMode, OPEN_IF_EXISTS, OPEN_MODE_DRIVE_READ_UNCACHED, &r->hDrive) != 0) {
        r->hDrive = 0;
        return RC_OPEN_DRIVE;
    }
    // A target on the medium being recovered from could overwrite the very data sought.
    bool refused = recover && HostTargetOnDrive(r->szRecoverFile, p->pDriveRecord->szDriveMode);
    // A refused target is not opened, so a file already there is not replaced. This return also
    // passes by finishTarget, which would delete that file because ulBytesRecovered is still 0.
    if (recover && (refused || HostOpen(r->szRecoverFile, OPEN_CREATE_REPLACE, OPEN_MODE_TARGET, &r->hOutputFile) != 0)) {
        r->hOutputFile = 0;
        HostClose(r->hDrive);
        r->hDrive = 0;
        return RC_OPEN_OUTPUT;
    }
    // Stays the result when the drive is neither HPFS nor FAT.
    int32 iRC = RC_OPEN_DRIVE;
    if (isHPFS(p->pDriveRecord)) {
        iRC = fnRecoverHPFSFile(p);
    } else if (isFAT(p->pDriveRecord)) {
        iRC = fnInitFATInfo(r);
        if (iRC == RC_OK) {
            removableFixUp(p);
            iRC = fnRecoverFATFile(p);
            fnFreeFATInfo(r);
        }
    }
    HostClose(r->hDrive);
    r->hDrive = 0;
    if (recover) finishTarget(p, true);
    return iRC;
}

// Ends what a search hit left open: the drive, the FAT copy, the prompt's buffer and the target
// are in place before the call, and they are released here whatever the recovery returns.
int32 doRecoverRest(PCMNDATA p) {
    PRECOVER_DATA r = p->pRecoverData;
    int32 iRC = fnRecoverRestOfFATFile(p);
    fnFreeFATInfo(r);
    free(p->pPromptData->pBuffer);
    p->pPromptData->pBuffer = nullptr;
    HostClose(r->hDrive);
    r->hDrive = 0;
    HostClose(r->hOutputFile);
    finishTarget(p, false);
    return iRC;
}

int32 doClear(PCMNDATA p) {
    PRECOVER_DATA r = p->pRecoverData;
    // With fOpenDrive set, the drive is opened and closed here. Otherwise hDrive must already be
    // open, and it stays open for the caller.
    if (r->fOpenDrive) {
        if (HostOpen(p->pDriveRecord->szDriveMode, OPEN_IF_EXISTS, OPEN_MODE_DRIVE_WRITE, &r->hDrive) != 0) {
            r->hDrive = 0;
            return RC_OPEN_DRIVE;
        }
    } else {
        char fsName[4];
        ULONG cbName = isHPFS(p->pDriveRecord) ? 4 : 3;
        // The name is sent without a terminating zero, so its length goes with it: 4 bytes for
        // HPFS, 3 for FAT.
        memcpy(fsName, isHPFS(p->pDriveRecord) ? "HPFS" : "FAT", cbName);
        BYTE zero = 0, data = 0;
        HostDiskControl(r->hDrive, IOCTL_DISK, DSK_BEGINFORMAT, fsName, cbName, &data, 1);
        HostDiskControl(r->hDrive, IOCTL_DISK, DSK_REDETERMINEMEDIA, &zero, 1, &data, 1);
    }
    int32 iRC = RC_OPEN_DRIVE;
    if (isHPFS(p->pDriveRecord)) {
        iRC = fnClearHPFSFile(p);
    } else if (isFAT(p->pDriveRecord)) {
        iRC = fnInitFATInfo(r);
        if (iRC == RC_OK) {
            removableFixUp(p);
            iRC = fnClearFATFile(p, TRUE);
            fnFreeFATInfo(r);
        }
    }
    if (r->fOpenDrive) {
        HostClose(r->hDrive);
        r->hDrive = 0;
    }
    return iRC;
}

int32 doSearch(PCMNDATA p, HWND hwndRequester) {
    PRECOVER_DATA r = p->pRecoverData;
    int32 iRC = RC_OK;
    // Hard errors are off just for the two probes of the drive, whose failures are reported as
    // result codes. Both failures run on to the line that turns them on again, so an early return
    // must not be put between.
    HostSetHardErrors(FALSE);
    ULONG attach = 0;
    char fsName[100];
    if (HostQueryFileSystem(p->pDriveRecord->szDriveMode, &attach, fsName, sizeof fsName) != 0) iRC = RC_NO_DISKETTE;
    else if (HostOpen(p->pDriveRecord->szDriveMode, OPEN_IF_EXISTS, OPEN_MODE_DRIVE_READ, &r->hDrive) != 0) {
        r->hDrive = 0;
        iRC = RC_OPEN_DRIVE;
    }
    HostSetHardErrors(TRUE);
    if (iRC != RC_OK) return iRC;
    iRC = fnInitFATInfo(r);
    // Remembered apart because iRC is about to take the search's result; the FAT copy is freed
    // only if it was loaded.
    bool loaded = iRC == RC_OK;
    if (loaded) {
        removableFixUp(p);
        iRC = fnSearchFAT(p, hwndRequester);
    }
    if (iRC != RC_OK) {
        // Only a hit keeps the drive and the FAT copy, for the prompted recovery that follows.
        if (loaded) fnFreeFATInfo(r);
        HostClose(r->hDrive);
        r->hDrive = 0;
    }
    return iRC;
}

}  // namespace

int32 fnRunWorkAction(PCMNDATA p, HWND hwndRequester) {
    switch (p->fWorkAction) {
    case WORK_SCAN: return doScan(p, hwndRequester);
    case WORK_RECOVER:
    case WORK_VIEW: return doRecoverOrView(p);
    case WORK_RECOVER_REST: return doRecoverRest(p);
    case WORK_RECOVER_MULT:
    case WORK_CLEAR_MULT:
        if (!isFAT(p->pDriveRecord) && !isHPFS(p->pDriveRecord)) return RC_OPEN_DRIVE;
        return p->fWorkAction == WORK_RECOVER_MULT ? fnRecoverMult(p) : fnClearMult(p);
    case WORK_CLEAR: return doClear(p);
    case WORK_SEARCH: return doSearch(p, hwndRequester);
    // Goes on with the drive and the FAT copy that doSearch kept after its hit, so nothing is
    // opened or loaded here.
    case WORK_SEARCH_NEXT: return fnSearchFAT(p, hwndRequester);
    default: HostSleep(1000); return RC_OK;
    }
}

PCMNDATA fnCreateCommonData(int argc, const char* const* argv) {
    // The zero fill also serves the failure path: a pointer not yet allocated must be null when
    // fnReleaseCommonData frees it.
    void* mem = calloc(1, sizeof(CMNDATA));
    if (!mem) return nullptr;
    auto* p = static_cast<PCMNDATA>(mem);  // zero-filled: every field starts at 0
    p->cbData = sizeof(CMNDATA);
    p->fTerminate.store(0);
    p->fNoAboutDlg = 0;
    p->fNoSavedPos = 0;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        // Two characters are compared, so -n and -nabc do the same.
        if (a[0] == '-' && a[1] == 'n') p->fNoAboutDlg = 1;
        if (a[0] == '-' && a[1] == 'r') p->fNoSavedPos = 1;
    }
    p->pRecoverData = static_cast<PRECOVER_DATA>(calloc(1, sizeof(RECOVER_DATA)));
    if (p->pRecoverData) p->pRecoverData->pViewBuffer = static_cast<BYTE*>(calloc(1, VIEW_BUFFER_SIZE));
    p->pPromptData = static_cast<PPROMPT_DATA>(calloc(1, sizeof(PROMPT_DATA)));
    if (p->pRecoverData) p->pRecoverData->pViewDataHexFormat = static_cast<BYTE*>(calloc(1, VIEW_HEX_BUFFER_SIZE));
    // The event comes last, after the allocations have succeeded, so the failure path has memory
    // to free but no event.
    bool ok = p->pRecoverData && p->pRecoverData->pViewBuffer && p->pPromptData &&
              p->pRecoverData->pViewDataHexFormat && HostCreateEvent(&p->hevWork) == 0;
    if (!ok) {
        fnReleaseCommonData(p);
        return nullptr;
    }
    return p;
}

void fnFreeFileList(PCMNDATA p) {
    PFILERECORD f = p->pFileRecordAnchor;
    while (f) {
        PFILERECORD next = f->pNext;
        free(f);
        f = next;
    }
    p->pFileRecordAnchor = p->pFileRecordLast = nullptr;
    p->ulNumFiles = 0;
}

void fnReleaseCommonData(PCMNDATA p) {
    if (!p) return;
    // The buffers go before the record that holds their pointers. A half-built record may be
    // passed, as free ignores null.
    if (p->pRecoverData) {
        free(p->pRecoverData->pViewBuffer);
        free(p->pRecoverData->pViewDataHexFormat);
    }
    free(p->pRecoverData);
    free(p->pPromptData);
    // The drive list lives as long as the process; it goes with the records it belongs to.
    PDRIVERECORD d = p->pDriveRecordAnchor;
    while (d) {
        PDRIVERECORD next = d->pNext;
        free(d);
        d = next;
    }
    free(p);
}

// Runs one request at a time: the requester fills in the common data and sets hevWork, and the
// result is posted at the top of the next pass. TERM_EXIT ends the loop, and if it is set during
// an action, that action's result is not posted; TERM_STOP alone leaves the loop running.
void fnWorker(void* pArgs) {
    auto p = static_cast<PCMNDATA>(pArgs);
    int32 iRC = RC_OK;
    HWND hwndRequester = p->hwndDLG;
    ULONG waitRC = 0;
    while (waitRC == 0 && !(p->fTerminate.load() & TERM_EXIT)) {
        // The first pass posts RC_OK before any work, which shows that the worker is ready. Later
        // ones answer the window that asked, since hwndRequester changes only after the next wait.
        postUntilAccepted(hwndRequester, UM_WORK_DONE, (MPARAM)(ULONG)iRC);
        waitRC = HostWaitEvent(p->hevWork);
        if (p->fTerminate.load() & TERM_EXIT) continue;
        iRC = RC_OK;
        hwndRequester = p->fWorkAction == WORK_SEARCH_NEXT ? p->hwndPromptDLG : p->hwndDLG;
        postUntilAccepted(hwndRequester, UM_WORK_STARTED, 0);
        iRC = fnRunWorkAction(p, hwndRequester);
        // Reset once the action is over: while the event stays set, the next wait would return at
        // once and run the same action again.
        HostResetEvent(p->hevWork);
    }
}

void fnGetErrorMessage(char* pszOutBuf, ULONG ulMsgID) {
    static const char* const texts[] = {
        "",
        "Error: can't open drive",
        "Error: can't open output file",
        "Error: file too large to recover",
        "Error occurred during recovery",
        "Error: no diskette in drive",
        "Search text not found",
        "Error: can't lock drive",
    };
    // The code is the index: 5 gives the diskette text, and 8 or more takes the fallback, as does
    // a negative code, which is large when unsigned. pszOutBuf needs 37 bytes for the longest
    // case, -2147483648.
    if (ulMsgID < sizeof texts / sizeof texts[0]) strcpy(pszOutBuf, texts[ulMsgID]);
    else sprintf(pszOutBuf, "Error: message %d not found", (int)ulMsgID);
}
