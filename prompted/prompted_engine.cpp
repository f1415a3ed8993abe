// The prompted-recovery engine: the walk's start, its steps by the rule of recovery (on FAT the
// next free cluster above, or below, the one shown; on exFAT along the file's clusters as
// recovery reads them), the write of an accepted cluster and the end.
#include "prompted/prompted.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/shown_text.h"
#include "engines/engines.h"
#include "exfat/exfat_engine.h"
#include "fat/fat_engine.h"
#include "list/format.h"

namespace {

ULONG ceilDiv(ULONG a, ULONG b) { return b ? a / b + (a % b != 0) : 0; }

// The walk's byte counts, and their 32-bit forms that the front ends show: those stand at their
// largest beyond 32 bits, the count of bytes recovered only once the target is whole.
void setRecovered(PCMNDATA p, uint64_t ullDone) {
    const uint64_t ullTotal = p->pPromptData->ullBytesToRecover;
    p->pPromptData->ullBytesRecovered = ullDone;
    p->pRecoverData->ulBytesRecovered = (ULONG)std::min<uint64_t>(ullDone, ullDone < ullTotal ? UINT32_MAX - 1 : UINT32_MAX);
}

void setCounts(PCMNDATA p, uint64_t ullTotal) {
    p->pPromptData->ullBytesToRecover = ullTotal;
    p->pRecoverData->ulBytesToRecover = (ULONG)std::min<uint64_t>(ullTotal, UINT32_MAX);
    setRecovered(p, 0);
}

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
    const PPROMPT_DATA pd = p->pPromptData;
    const ULONG n = pd->ulBufferSize;
    if (!p->pFileRecord) return n;
    return pd->ullBytesRecovered < pd->ullBytesToRecover
               ? (ULONG)std::min<uint64_t>(n, pd->ullBytesToRecover - pd->ullBytesRecovered)
               : 0;
}

// What the walk asks of the drive's file system: exFAT's volume, or FAT's copy of the FAT.
bool onExFAT(const CMNDATA* p) { return p->pDriveRecord && (p->pDriveRecord->fType & DRIVE_EXFAT); }

uint64_t clusterPos(const CMNDATA* p) {
    const PRECOVER_DATA r = p->pRecoverData;
    if (onExFAT(p)) return fnExFATClusterPos(r->pExFATVolume, p->pPromptData->ulCurAU);
    return fnFATClusterPos(p->pPromptData->ulFATDataStart, fnFATBytesPerCluster(r->FATBoot.BPB), p->pPromptData->ulCurAU);
}

bool isCluster(const CMNDATA* p, ULONG k) {
    const PRECOVER_DATA r = p->pRecoverData;
    if (onExFAT(p)) return r->pExFATVolume && fnIsExFATCluster(r->pExFATVolume, k);
    return fnIsDataCluster(&r->FATInfo, k);
}

bool isInUse(const CMNDATA* p, ULONG k) {
    const PRECOVER_DATA r = p->pRecoverData;
    if (onExFAT(p)) return fnIsExFATClusterInUse(r->pExFATVolume, k);
    return fnGetFATEntry(&r->FATInfo, k) != 0;
}

void freeAllocation(PCMNDATA p) {
    if (onExFAT(p)) fnFreeExFATVolume(p->pRecoverData);
    else fnFreeFATInfo(p->pRecoverData);
}

// The next cluster to show from the one shown; 0 when there is none.
ULONG nextCluster(const CMNDATA* p, BOOL fForward) {
    const PRECOVER_DATA r = p->pRecoverData;
    const ULONG k = p->pPromptData->ulCurAU;
    if (onExFAT(p))
        return fnExFATPromptStep(r->pExFATVolume, p->pFileRecord ? &p->pFileRecord->FCB.ExFAT.Stream : nullptr, k, fForward);
    return fForward ? fnNextFreeCluster(&r->FATInfo, k + 1, nullptr) : fnPrevFreeCluster(&r->FATInfo, k);
}

void markTaken(PCMNDATA p, ULONG k) {
    if (onExFAT(p)) fnMarkExFATClusterTaken(p->pRecoverData->pExFATVolume, k);
    else fnMarkClusterTaken(&p->pRecoverData->FATInfo, k);
}

// Reads what is wanted of the cluster shown. An exFAT file's bytes from its valid data length on
// are zeros, as recovery gives them.
ULONG readShown(PCMNDATA p) {
    const PRECOVER_DATA r = p->pRecoverData;
    PPROMPT_DATA pd = p->pPromptData;
    pd->ulBytesRead = 0;
    const ULONG rc = fnReadAt(r->hDrive, clusterPos(p), pd->pBuffer, bytesWanted(p), &pd->ulBytesRead);
    // A failed read holds nothing that could be written as the cluster's data.
    if (rc != 0) pd->ulBytesRead = 0;
    if (onExFAT(p) && p->pFileRecord) {
        const EXFAT_STREAM_ENTRY& stream = p->pFileRecord->FCB.ExFAT.Stream;
        const uint64_t ullValid = std::min(stream.ullValidDataLength, stream.ullDataLength);
        const uint64_t ullAt = pd->ullBytesRecovered;
        const ULONG cbValid = ullAt >= ullValid ? 0 : (ULONG)std::min<uint64_t>(pd->ulBytesRead, ullValid - ullAt);
        std::memset(pd->pBuffer + cbValid, 0, pd->ulBytesRead - cbValid);
    }
    return rc;
}

// Everything fnPromptInit holds, released after a failure; the target is removed.
VRESULT failStart(PCMNDATA p, VRESULT iRC, BOOL fFATLoaded) {
    PRECOVER_DATA r = p->pRecoverData;
    if (r->hOutputFile) {
        HostClose(r->hOutputFile);  // discards the target: an old file of its name stays
        r->hOutputFile = 0;
    }
    if (fFATLoaded) freeAllocation(p);
    closeDrive(r);
    releaseBuffers(p->pPromptData);
    return iRC;
}

// fnPromptInit on exFAT, the drive and the target open: the volume loaded, the first cluster
// the file's stream entry names read and shown, whatever the bitmap now says of it.
VRESULT startExFAT(PCMNDATA p) {
    PRECOVER_DATA r = p->pRecoverData;
    PPROMPT_DATA pd = p->pPromptData;
    if (const VRESULT loaded = fnInitExFATVolume(r); !loaded.ok()) return failStart(p, loaded, FALSE);
    const EXFAT_STREAM_ENTRY& stream = p->pFileRecord->FCB.ExFAT.Stream;
    const ULONG n = r->pExFATVolume->cbCluster;
    pd->ulCurCluster = 1;
    pd->ulNumClusters = (ULONG)((stream.ullDataLength + n - 1) / n);
    setCounts(p, stream.ullDataLength);
    pd->ulBufferSize = n;
    pd->pBuffer = (char*)std::malloc(n);
    if (!pd->pBuffer || !allocateDump(pd)) return failStart(p, fnNoMemory(), TRUE);
    pd->ulCurAU = stream.ulFirstCluster;
    pd->ulFATDataStart = 0;  // the volume gives the clusters' positions, beyond 32 bits as well
    pd->pHit = nullptr;
    pd->ulBytesRead = 0;
    if (isCluster(p, pd->ulCurAU)) readShown(p);
    formatShown(pd);
    return RC_OK;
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
    if (onExFAT(p)) return startExFAT(p);
    if (const VRESULT loaded = fnInitFATInfo(r); !loaded.ok()) return failStart(p, loaded, FALSE);
    if (d->fType & DRIVE_REMOVABLE) d->usSectorsPerCluster = r->FATBoot.BPB.bSectorsPerCluster;

    const FATDIRENT& entry = p->pFileRecord->FCB.DirEntry;
    const ULONG n = fnFATDriveClusterBytes(d, r->FATBoot.BPB);
    const ULONG ulBytesPerSector = d->usBytesPerSector ? d->usBytesPerSector : r->FATBoot.BPB.usBytesPerSector;
    pd->ulCurCluster = 1;
    pd->ulNumClusters = ceilDiv(ceilDiv(p->pFileRecord->ulFileSize, ulBytesPerSector), n / ulBytesPerSector);
    setCounts(p, entry.ulSize);
    pd->ulBufferSize = n;
    pd->pBuffer = (char*)std::malloc(n);
    if (!pd->pBuffer || !allocateDump(pd)) return failStart(p, fnNoMemory(), TRUE);
    pd->ulCurAU = fnFATStartCluster(&r->FATInfo, &entry);
    pd->ulFATDataStart = (ULONG)fnFATDataStart(r->FATBoot.BPB);
    pd->pHit = nullptr;

    // The first cluster is shown whatever its FAT entry now says, as recovery reads it; what
    // cannot be read shows as nothing.
    pd->ulBytesRead = 0;
    if (fnIsDataCluster(&r->FATInfo, pd->ulCurAU)) readShown(p);
    formatShown(pd);
    return RC_OK;
}

VRESULT fnPromptInitSearch(PCMNDATA p) {
    PPROMPT_DATA pd = p->pPromptData;
    pd->ullBytesToRecover = 0;  // no file: the counts are the target's bytes
    setRecovered(p, 0);
    pd->ulCurCluster = pd->ulNumClusters = 0;
    pd->ulBytesRead = pd->ulBufferSize;
    // The dump is sized from the cluster the search read, whatever the drive record says.
    if (!allocateDump(pd)) return fnNoMemory();
    formatShown(pd);
    return RC_OK;
}

int32 fnReadFATCluster(PCMNDATA p) {
    const ULONG rc = readShown(p);
    formatShown(p->pPromptData);
    return rc == 0 ? 0 : 1;
}

int32 fnReadNextFATCluster(PCMNDATA p, BOOL fForward) {
    PPROMPT_DATA pd = p->pPromptData;
    const ULONG ulNext = nextCluster(p, fForward);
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
    ULONG rc = HostSeek(r->hOutputFile, pd->ullBytesRecovered);
    if (rc == 0) rc = HostWrite(r->hOutputFile, pd->pBuffer, cb, &cbWritten);
    if (rc == 0 && cbWritten != cb) rc = HERR_WRITE_FAULT;
    if (rc != 0) {
        // The partial tail goes, and the next write (or Go) starts where the target is whole.
        HostSetFileSize(r->hOutputFile, pd->ullBytesRecovered);
        HostSeek(r->hOutputFile, pd->ullBytesRecovered);
        return rc;
    }
    setRecovered(p, pd->ullBytesRecovered + cbWritten);
    // A cluster in the target is taken: no step, search or Go of this walk comes back to it, so
    // none can write it twice.
    if (cbWritten > 0) markTaken(p, pd->ulCurAU);
    return 0;
}

const char* fnPromptClearRefusal(const CMNDATA* p) {
    const ULONG k = p->pPromptData->ulCurAU;
    if (!isCluster(p, k)) return VANDREL_TEXT("core", "the cluster shown lies outside the volume");
    if (isInUse(p, k)) return VANDREL_TEXT("core", "the cluster shown is in use");
    return nullptr;
}

ULONG fnPromptClearCluster(PCMNDATA p, HFILE hWrite, BOOL fLocked) {
    PRECOVER_DATA r = p->pRecoverData;
    const HFILE hRead = r->hDrive;
    if (fnPromptClearRefusal(p)) return HERR_ACCESS_DENIED;
    if (fLocked) fnAnnounceRewrite(hWrite, onExFAT(p) ? &g_ExFATOps : &g_FATOps);
    r->hDrive = hWrite;
    const VRESULT cleared = onExFAT(p) ? fnClearExFATCluster(p) : fnClearFATFile(p, FALSE);
    r->hDrive = hRead;
    if (cleared.ok()) fnReadFATCluster(p);
    // The cluster's clear fails only with the host's code of its write, or for want of memory.
    return cleared.ok() ? 0 : (ULONG)cleared.code;
}

void fnPromptEnd(PCMNDATA p, BOOL fKeepTarget) {
    PRECOVER_DATA r = p->pRecoverData;
    r->ulTargetError = 0;
    if (r->hOutputFile) {
        if (fKeepTarget && p->pFileRecord && onExFAT(p)) fnSetExFATDateTime(&p->pFileRecord->FCB.ExFAT, r->hOutputFile);
        else if (fKeepTarget && p->pFileRecord) fnSetFATDateTime(&p->pFileRecord->FCB.DirEntry, r->hOutputFile);
        r->ulTargetError = HostCloseTarget(r->hOutputFile, fKeepTarget);
        r->hOutputFile = 0;
    }
    closeDrive(r);
    freeAllocation(p);
    releaseBuffers(p->pPromptData);
}

void fnPromptHandOver(PCMNDATA p) {
    PPROMPT_DATA pd = p->pPromptData;
    std::free(pd->pFormattedBuffer);
    pd->pFormattedBuffer = nullptr;
    pd->ulFormattedBufferSize = pd->ulFormattedDataSize = 0;
}
