// The prompted-recovery engine: the walk's start, its steps by the rule of recovery (the next
// free cluster above, or below, the one shown), the write of an accepted cluster and the end.
#include "prompted/prompted.h"

#include <algorithm>
#include <cstdlib>

#include "core/shown_text.h"
#include "engines/engines.h"
#include "fat/fat_engine.h"
#include "list/format.h"

namespace {

ULONG ceilDiv(ULONG a, ULONG b) { return b ? a / b + (a % b != 0) : 0; }

void closeDrive(PRECOVER_DATA r) {
    if (r->hDrive) HostClose(r->hDrive);
    r->hDrive = 0;
}

void releaseBuffers(PPROMPT_DATA pd) {
    std::free(pd->pBuffer);
    pd->pBuffer = nullptr;
    std::free(pd->pFormattedBuffer);
    pd->pFormattedBuffer = nullptr;
    pd->ulFormattedBufferSize = pd->ulFormattedDataSize = pd->ulBytesRead = 0;
    pd->pHit = nullptr;
}

// A dump buffer for clusters of ulBufferSize bytes, replacing any earlier one.
BOOL allocateDump(PPROMPT_DATA pd) {
    std::free(pd->pFormattedBuffer);
    pd->ulFormattedBufferSize = fnPromptDumpSize(pd->ulBufferSize);
    pd->pFormattedBuffer = (char*)std::malloc(pd->ulFormattedBufferSize);
    pd->ulFormattedDataSize = 0;
    return pd->pFormattedBuffer != nullptr;
}

void formatShown(PPROMPT_DATA pd) {
    fnFormatViewData(pd->pBuffer, pd->pFormattedBuffer, std::min(pd->ulBytesRead, pd->ulBufferSize),
                     &pd->ulFormattedDataSize);
}

// The bytes to read of a cluster: with a file what is still missing of it, at most one cluster.
ULONG bytesWanted(const CMNDATA* p) {
    const PRECOVER_DATA r = p->pRecoverData;
    const ULONG n = p->pPromptData->ulBufferSize;
    if (!p->pFileRecord) return n;
    return r->ulBytesRecovered < r->ulBytesToRecover ? std::min(n, r->ulBytesToRecover - r->ulBytesRecovered) : 0;
}

uint64_t clusterPos(const CMNDATA* p) {
    const PRECOVER_DATA r = p->pRecoverData;
    return fnFATClusterPos(p->pPromptData->ulFATDataStart, fnFATBytesPerCluster(r->FATBoot.BPB), p->pPromptData->ulCurAU);
}

// Everything fnPromptInit holds, released after a failure; the target is removed.
VRESULT failStart(PCMNDATA p, VRESULT iRC, BOOL fFATLoaded) {
    PRECOVER_DATA r = p->pRecoverData;
    if (r->hOutputFile) {
        HostClose(r->hOutputFile);  // discards the target: an old file of its name stays
        r->hOutputFile = 0;
    }
    if (fFATLoaded) fnFreeFATInfo(r);
    closeDrive(r);
    releaseBuffers(p->pPromptData);
    return iRC;
}

}  // namespace

ULONG fnPromptDumpSize(ULONG n) {
    // 3 n + 10 (n / 16) + 10 holds whole dump lines for every n that is a multiple of 16; the
    // line count guards the others.
    return std::max<ULONG>(3 * n + 10 * (n / 16) + 10, fnViewDataSize(n));
}

VRESULT fnPromptOpenTarget(PCMNDATA p) {
    PRECOVER_DATA r = p->pRecoverData;
    r->hOutputFile = 0;
    // A target on the medium being recovered from could overwrite the very data sought.
    if (HostTargetOnDrive(r->szRecoverFile, p->pDriveRecord->szDriveMode)) return RC_OPEN_OUTPUT;
    // An old file of that name is replaced only when the walk ends keeping the target.
    if (HostOpen(r->szRecoverFile, OPEN_CREATE_REPLACE, OPEN_MODE_TARGET | OPEN_FLAGS_STAGED, &r->hOutputFile) != 0) {
        r->hOutputFile = 0;
        return RC_OPEN_OUTPUT;
    }
    return RC_OK;
}

VRESULT fnPromptInit(PCMNDATA p) {
    PRECOVER_DATA r = p->pRecoverData;
    PPROMPT_DATA pd = p->pPromptData;
    PDRIVERECORD d = p->pDriveRecord;
    releaseBuffers(pd);
    r->hOutputFile = 0;
    if (HostOpen(d->szDriveMode, OPEN_IF_EXISTS, OPEN_MODE_DRIVE_READ, &r->hDrive) != 0) {
        r->hDrive = 0;
        return RC_OPEN_DRIVE;
    }
    if (fnPromptOpenTarget(p) != RC_OK) return failStart(p, RC_OPEN_OUTPUT, FALSE);
    if (const VRESULT loaded = fnInitFATInfo(r); !loaded.ok()) return failStart(p, loaded, FALSE);
    if (d->fType & DRIVE_REMOVABLE) d->usSectorsPerCluster = r->FATBoot.BPB.bSectorsPerCluster;

    const FATDIRENT& entry = p->pFileRecord->FCB.DirEntry;
    const ULONG n = fnFATDriveClusterBytes(d, r->FATBoot.BPB);
    const ULONG ulBytesPerSector = d->usBytesPerSector ? d->usBytesPerSector : r->FATBoot.BPB.usBytesPerSector;
    pd->ulCurCluster = 1;
    pd->ulNumClusters = ceilDiv(ceilDiv(p->pFileRecord->ulFileSize, ulBytesPerSector), n / ulBytesPerSector);
    r->ulBytesToRecover = entry.ulSize;
    r->ulBytesRecovered = 0;
    pd->ulBufferSize = n;
    pd->pBuffer = (char*)std::malloc(n);
    if (!pd->pBuffer || !allocateDump(pd)) return failStart(p, fnNoMemory(), TRUE);
    pd->ulCurAU = fnFATStartCluster(&r->FATInfo, &entry);
    pd->ulFATDataStart = (ULONG)fnFATDataStart(r->FATBoot.BPB);
    pd->pHit = nullptr;

    // The first cluster is shown whatever its FAT entry now says, as recovery reads it; what
    // cannot be read shows as nothing.
    pd->ulBytesRead = 0;
    if (fnIsDataCluster(&r->FATInfo, pd->ulCurAU) &&
        fnReadAt(r->hDrive, clusterPos(p), pd->pBuffer, bytesWanted(p), &pd->ulBytesRead) != 0)
        pd->ulBytesRead = 0;
    formatShown(pd);
    return RC_OK;
}

VRESULT fnPromptInitSearch(PCMNDATA p) {
    PPROMPT_DATA pd = p->pPromptData;
    p->pRecoverData->ulBytesRecovered = 0;
    pd->ulCurCluster = pd->ulNumClusters = 0;
    pd->ulBytesRead = pd->ulBufferSize;
    // The dump is sized from the cluster the search read, whatever the drive record says.
    if (!allocateDump(pd)) return fnNoMemory();
    formatShown(pd);
    return RC_OK;
}

int32 fnReadFATCluster(PCMNDATA p) {
    PRECOVER_DATA r = p->pRecoverData;
    PPROMPT_DATA pd = p->pPromptData;
    pd->ulBytesRead = 0;
    ULONG rc = fnReadAt(r->hDrive, clusterPos(p), pd->pBuffer, bytesWanted(p), &pd->ulBytesRead);
    // A failed read holds nothing that could be written as the cluster's data.
    if (rc != 0) pd->ulBytesRead = 0;
    formatShown(pd);
    return rc == 0 ? 0 : 1;
}

int32 fnReadNextFATCluster(PCMNDATA p, BOOL fForward) {
    const FATINFO* pFATInfo = &p->pRecoverData->FATInfo;
    PPROMPT_DATA pd = p->pPromptData;
    const ULONG ulNext = fForward ? fnNextFreeCluster(pFATInfo, pd->ulCurAU + 1, nullptr)
                                  : fnPrevFreeCluster(pFATInfo, pd->ulCurAU);
    if (ulNext == 0) return 1;
    pd->ulCurAU = ulNext;
    return fnReadFATCluster(p);
}

void fnPromptShowSearchHit(PCMNDATA p) {
    PPROMPT_DATA pd = p->pPromptData;
    pd->ulBytesRead = bytesWanted(p);
    if (fnPromptDumpSize(pd->ulBufferSize) > pd->ulFormattedBufferSize) allocateDump(pd);
    if (pd->pFormattedBuffer) formatShown(pd);
}

ULONG fnPromptWriteCluster(PCMNDATA p) {
    PRECOVER_DATA r = p->pRecoverData;
    PPROMPT_DATA pd = p->pPromptData;
    const ULONG cb = std::min(pd->ulBytesRead, pd->ulBufferSize);
    ULONG cbWritten = 0;
    ULONG rc = HostSeek(r->hOutputFile, r->ulBytesRecovered);
    if (rc == 0) rc = HostWrite(r->hOutputFile, pd->pBuffer, cb, &cbWritten);
    if (rc == 0 && cbWritten != cb) rc = HERR_WRITE_FAULT;
    if (rc != 0) {
        // The partial tail goes, and the next write (or Go) starts where the target is whole.
        HostSetFileSize(r->hOutputFile, r->ulBytesRecovered);
        HostSeek(r->hOutputFile, r->ulBytesRecovered);
        return rc;
    }
    r->ulBytesRecovered += cbWritten;
    // A cluster in the target is taken: no step, search or Go of this walk comes back to it, so
    // none can write it twice.
    if (cbWritten > 0) fnMarkClusterTaken(&r->FATInfo, pd->ulCurAU);
    return 0;
}

const char* fnPromptClearRefusal(const CMNDATA* p) {
    const FATINFO* pFATInfo = &p->pRecoverData->FATInfo;
    const ULONG k = p->pPromptData->ulCurAU;
    if (!fnIsDataCluster(pFATInfo, k)) return VANDREL_TEXT("core", "the cluster shown lies outside the volume");
    if (fnGetFATEntry(pFATInfo, k) != 0) return VANDREL_TEXT("core", "the cluster shown is in use");
    return nullptr;
}

ULONG fnPromptClearCluster(PCMNDATA p, HFILE hWrite, BOOL fLocked) {
    PRECOVER_DATA r = p->pRecoverData;
    const HFILE hRead = r->hDrive;
    if (fnPromptClearRefusal(p)) return HERR_ACCESS_DENIED;
    if (fLocked) fnAnnounceRewrite(hWrite, &g_FATOps);
    r->hDrive = hWrite;
    const VRESULT cleared = fnClearFATFile(p, FALSE);
    r->hDrive = hRead;
    if (cleared.ok()) fnReadFATCluster(p);
    // The cluster's clear fails only with the host's code of its write, or for want of memory.
    return cleared.ok() ? 0 : (ULONG)cleared.code;
}

void fnPromptEnd(PCMNDATA p, BOOL fKeepTarget) {
    PRECOVER_DATA r = p->pRecoverData;
    r->ulTargetError = 0;
    if (r->hOutputFile) {
        if (fKeepTarget && p->pFileRecord) fnSetFATDateTime(&p->pFileRecord->FCB.DirEntry, r->hOutputFile);
        r->ulTargetError = HostCloseTarget(r->hOutputFile, fKeepTarget);
        r->hOutputFile = 0;
    }
    closeDrive(r);
    fnFreeFATInfo(r);
    releaseBuffers(p->pPromptData);
}

void fnPromptHandOver(PCMNDATA p) {
    PPROMPT_DATA pd = p->pPromptData;
    std::free(pd->pFormattedBuffer);
    pd->pFormattedBuffer = nullptr;
    pd->ulFormattedBufferSize = pd->ulFormattedDataSize = 0;
}
