// Recovery and view of an erased exFAT file along the walk of its clusters (fnStartExFATWalk),
// its bytes beyond the valid data length given as the zeros the format defines them to be, and
// the target dated as the erased file was.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include "exfat/exfat_engine.h"

BOOL fnStartExFATWalk(EXFATWALK* pWalk, const EXFATVOLUME* pVol, const EXFAT_STREAM_ENTRY& stream) {
    *pWalk = EXFATWALK{};
    pWalk->pVol = pVol;
    pWalk->ullLeft = stream.ullDataLength;
    pWalk->fNoFatChain = (stream.bGeneralSecondaryFlags & EXFAT_FLAG_NO_FAT_CHAIN) != 0;
    if (stream.ullDataLength == 0 || !fnIsExFATCluster(pVol, stream.ulFirstCluster)) return FALSE;
    pWalk->ulCluster = stream.ulFirstCluster;
    if (!pWalk->fNoFatChain) pWalk->seen.insert(stream.ulFirstCluster);
    return TRUE;
}

namespace {

// The next cluster of a chain: the FAT's while it is whole, else the first free cluster above k
// that the chain has not taken.
ULONG fnNextChainCluster(EXFATWALK* pWalk, ULONG k) {
    const EXFATVOLUME* pVol = pWalk->pVol;
    if (!pWalk->fBroken) {
        const ULONG ulNext = fnExFATEntry(pVol, k);
        if (fnIsExFATCluster(pVol, ulNext) && !pWalk->seen.count(ulNext)) return ulNext;
        pWalk->fBroken = TRUE;
    }
    ULONG c = k + 1;
    while ((c = fnNextFreeExFATCluster(pVol, c)) != 0 && pWalk->seen.count(c)) ++c;
    return c;
}

}  // namespace

BOOL fnNextExFATCluster(EXFATWALK* pWalk) {
    const ULONG k = pWalk->ulCluster;
    if (k == 0) return FALSE;
    const ULONG cb = pWalk->pVol->cbCluster;
    // Past the last cluster the file's bytes are covered; a walk that runs out keeps the bytes it lacks.
    if (pWalk->ullLeft <= cb) {
        pWalk->ullLeft = 0;
        pWalk->ulCluster = 0;
        return FALSE;
    }
    pWalk->ullLeft -= cb;
    ULONG ulNext = 0;
    if (pWalk->fNoFatChain) ulNext = fnIsExFATCluster(pWalk->pVol, k + 1) ? k + 1 : 0;
    else if ((ulNext = fnNextChainCluster(pWalk, k)) != 0) pWalk->seen.insert(ulNext);
    pWalk->ulCluster = ulNext;
    return ulNext != 0;
}

namespace {

// The largest run read and written with one request.
enum : ULONG { RUN_BYTES = 1024 * 1024 };

// The next run of the walk: its current cluster and those after it that follow it on the volume,
// up to cMax clusters. The walk stands after the run when it returns.
struct ClusterRun {
    ULONG kFirst, cClusters, cb;
};
ClusterRun fnTakeRun(EXFATWALK* pWalk, ULONG cMax) {
    ClusterRun run{pWalk->ulCluster, 0, 0};
    do {
        run.cb += fnExFATWalkBytes(pWalk);
        ++run.cClusters;
        fnNextExFATCluster(pWalk);
    } while (run.cClusters < cMax && pWalk->ulCluster == run.kFirst + run.cClusters);
    return run;
}

// Reads cb bytes of the file from cluster k on, the file's bytes from ullOffset; those from the
// valid data length ullValid on are zeros and not read. *pcbRead: the bytes given. FALSE when a
// read failed or came back short: the copy must end there. A read that failed sets *pResult,
// where no failure was before; a short one is the medium's end.
BOOL fnReadFileBytes(const EXFATVOLUME* pVol, ULONG k, BYTE* pBuffer, ULONG cb, uint64_t ullOffset, uint64_t ullValid,
                     ULONG* pcbRead, VRESULT* pResult) {
    const ULONG cbValid = ullOffset >= ullValid ? 0 : (ULONG)std::min<uint64_t>(cb, ullValid - ullOffset);
    ULONG cbRead = 0;
    *pcbRead = 0;
    if (cbValid) {
        const ULONG rc = fnReadAt(pVol->hFile, fnExFATClusterPos(pVol, k), pBuffer, cbValid, &cbRead);
        if (rc != 0 && pResult->ok()) *pResult = fnHostResult(RESULTKIND::READ, rc);
        if (rc != 0 || cbRead != cbValid) {
            *pcbRead = cbRead;
            return FALSE;
        }
    }
    std::memset(pBuffer + cbValid, 0, cb - cbValid);
    *pcbRead = cb;
    return TRUE;
}

// FALSE when the target took less; *pcbWritten: what it took. *pResult gets the failure, where
// no failure was before.
BOOL fnWriteTarget(PRECOVER_DATA pRecoverData, const void* pBuffer, ULONG cb, ULONG* pcbWritten, VRESULT* pResult) {
    ULONG cbWritten = 0;
    ULONG rc = fnWriteRecovered(pRecoverData, pBuffer, cb, &cbWritten);
    *pcbWritten = cbWritten;
    if (rc == 0 && cbWritten != cb) rc = HERR_WRITE_FAULT;
    if (rc != 0 && pRecoverData->ulWriteError == 0) pRecoverData->ulWriteError = rc;
    if (rc != 0 && pResult->ok()) *pResult = fnHostResult(RESULTKIND::TARGET, rc);
    return rc == 0;
}

// The 32-bit byte count of ullDone bytes of ullTotal: a file of 4 GiB or more is copied whole
// with counts of 64 bits, and its count stands at the largest only once it is whole.
ULONG fnCount32(uint64_t ullDone, uint64_t ullTotal) {
    return (ULONG)std::min<uint64_t>(ullDone, ullDone < ullTotal ? UINT32_MAX - 1 : UINT32_MAX);
}

// Copies the file along the walk into the target, or into the view buffer, a run at a time, from
// byte ullStart (where a prompted walk left it) up to ullTotal. A run that cannot be read whole is
// taken again a cluster at a time, so that the copy ends exactly where a cluster cannot be read.
// Returns the failure that ended it.
VRESULT fnCopyFile(PCMNDATA pCMNData, EXFATWALK* pWalk, uint64_t ullStart, uint64_t ullTotal, uint64_t ullValid,
                   BOOL fRecover) {
    PRECOVER_DATA pRecoverData = pCMNData->pRecoverData;
    const EXFATVOLUME* pVol = pWalk->pVol;
    const ULONG R = pVol->cbCluster;
    const ULONG cMax = std::max<ULONG>(1, (std::min<ULONG>(RUN_BYTES, pRecoverData->ulBytesToRecover) + R - 1) / R);
    BYTE* pBuffer = (BYTE*)std::malloc((size_t)cMax * R);
    if (!pBuffer) return fnNoMemory();
    ULONG ulShown = PROGRESS_NONE_SHOWN;
    BOOL fOK = TRUE;
    VRESULT result;
    VRESULT retried;  // a run that cannot be read whole fails again cluster by cluster: reported there
    uint64_t ullDone = ullStart;
    // Percentages of counts beyond 32 bits are taken of their high bits.
    const int iShift = ullTotal > UINT32_MAX ? 8 : 0;
    while (pWalk->ulCluster != 0 && fOK && !fnStopRequested(pCMNData)) {
        const uint64_t ullOffset = ullDone;
        const ClusterRun run = fnTakeRun(pWalk, cMax);
        ULONG cbGot = 0;
        if (run.cClusters == 1) {
            fnReadFileBytes(pVol, run.kFirst, pBuffer, run.cb, ullOffset, ullValid, &cbGot, &result);
        } else if (!fnReadFileBytes(pVol, run.kFirst, pBuffer, run.cb, ullOffset, ullValid, &cbGot, &retried)) {
            cbGot = 0;
            for (ULONG i = 0; i < run.cClusters; ++i) {
                ULONG cbRead = 0;
                const ULONG cb = std::min(R, run.cb - i * R);
                fOK = fnReadFileBytes(pVol, run.kFirst + i, pBuffer + cbGot, cb, ullOffset + cbGot, ullValid, &cbRead,
                                      &result);
                cbGot += cbRead;
                if (!fOK) break;
            }
        }
        fOK = cbGot == run.cb;
        if (fRecover) {
            ULONG cbWritten = 0;
            fOK = fnWriteTarget(pRecoverData, pBuffer, cbGot, &cbWritten, &result) && fOK;
            ullDone += cbWritten;
        } else {
            std::memcpy(pRecoverData->pViewBuffer + ullDone, pBuffer, cbGot);
            ullDone += cbGot;
        }
        pRecoverData->ulBytesRecovered = fnCount32(ullDone, ullTotal);
        if (pCMNData->ulNumFilesSelected < 2)
            fnPostProgressChange(pCMNData->hwndDLG, fnPercent((ULONG)(ullDone >> iShift), (ULONG)(ullTotal >> iShift)),
                                 &ulShown);
    }
    std::free(pBuffer);
    return result;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
int64_t fnDaysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = (unsigned)(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + (int64_t)doe - 719468;
}

// A timestamp of the volume as the host's local date and time in FAT form. A stamp with a valid
// UTC offset is the local time of that offset, turned into the host's; one without is local time.
void fnHostDateTime(ULONG ulStamp, BYTE b10ms, BYTE bUtcOffset, USHORT* pusDate, USHORT* pusTime) {
    *pusDate = (USHORT)(ulStamp >> 16);
    *pusTime = (USHORT)ulStamp;
    if (!(bUtcOffset & 0x80) || ulStamp == 0) return;
    const int iOffsetMinutes = (int8_t)(BYTE)(bUtcOffset << 1) / 2 * 15;  // 7 bits, signed
    const unsigned year = 1980 + (ulStamp >> 25), month = (ulStamp >> 21) & 0x0F, day = (ulStamp >> 16) & 0x1F;
    if (month < 1 || month > 12 || day < 1) return;
    const int64_t secs = fnDaysFromCivil(year, month, day) * 86400 + ((ulStamp >> 11) & 0x1F) * 3600 +
                         ((ulStamp >> 5) & 0x3F) * 60 + (ulStamp & 0x1F) * 2 + b10ms / 100 - iOffsetMinutes * 60;
    const std::time_t t = (std::time_t)secs;
    std::tm tmLocal{};
    if (!localtime_r(&t, &tmLocal) || tmLocal.tm_year < 80) return;
    *pusDate = (USHORT)((tmLocal.tm_year - 80) << 9 | (tmLocal.tm_mon + 1) << 5 | tmLocal.tm_mday);
    *pusTime = (USHORT)(tmLocal.tm_hour << 11 | tmLocal.tm_min << 5 | tmLocal.tm_sec / 2);
}

}  // namespace

VRESULT fnRecoverExFATFile(PCMNDATA pCMNData) {
    PRECOVER_DATA pRecoverData = pCMNData->pRecoverData;
    const EXFATVOLUME* pVol = pRecoverData->pExFATVolume;
    const BOOL fRecover = (pCMNData->fWorkAction & (WORK_RECOVER | WORK_RECOVER_MULT)) != 0;
    pRecoverData->ulBytesRecovered = 0;
    pRecoverData->ulWriteError = 0;
    if (!pVol) return RC_RECOVERY_FAILED;
    EXFAT_STREAM_ENTRY stream = pCMNData->pFileRecord->FCB.ExFAT.Stream;
    const uint64_t ullLength = stream.ullDataLength, ullValidLength = stream.ullValidDataLength;
    // The byte counts have 32 bits: for a file of 4 GiB or more they stand at their largest.
    const ULONG cbFile = fnCount32(ullLength, ullLength);
    if (fRecover || pRecoverData->ulBytesToRecover > cbFile) pRecoverData->ulBytesToRecover = cbFile;
    // The view buffer holds 4096 bytes, whatever a caller asks for.
    if (!fRecover) pRecoverData->ulBytesToRecover = std::min<ULONG>(pRecoverData->ulBytesToRecover, VIEW_BUFFER_SIZE);
    const uint64_t ullValid = std::min(ullValidLength, ullLength);
    stream.ullDataLength = fRecover ? ullLength : pRecoverData->ulBytesToRecover;
    EXFATWALK walk;
    if (!fnStartExFATWalk(&walk, pVol, stream)) return RC_OK;
    return fnCopyFile(pCMNData, &walk, 0, stream.ullDataLength, ullValid, fRecover);
}

VRESULT fnRecoverRestOfExFATFile(PCMNDATA pCMNData) {
    PRECOVER_DATA pRecoverData = pCMNData->pRecoverData;
    const EXFATVOLUME* pVol = pRecoverData->pExFATVolume;
    if (!pVol || !pCMNData->pFileRecord) return RC_RECOVERY_FAILED;
    const PPROMPT_DATA pd = pCMNData->pPromptData;
    if (pd->ullBytesRecovered >= pd->ullBytesToRecover) return RC_OK;
    const EXFAT_STREAM_ENTRY& file = pCMNData->pFileRecord->FCB.ExFAT.Stream;
    // The rest is walked as a file of its own that starts at the cluster shown.
    EXFAT_STREAM_ENTRY rest = file;
    rest.ulFirstCluster = pd->ulCurAU;
    rest.ullDataLength = pd->ullBytesToRecover - pd->ullBytesRecovered;
    EXFATWALK walk;
    if (!fnStartExFATWalk(&walk, pVol, rest)) return RC_OK;
    return fnCopyFile(pCMNData, &walk, pd->ullBytesRecovered, pd->ullBytesToRecover,
                      std::min(file.ullValidDataLength, file.ullDataLength), TRUE);
}

void fnSetExFATDateTime(const EXFATFILESET* pSet, HFILE hFile) {
    const EXFAT_FILE_ENTRY& f = pSet->File;
    HOSTPATHINFO info{};
    fnHostDateTime(f.ulCreateTimestamp, f.bCreate10msIncrement, f.bCreateUtcOffset, &info.fdateCreation, &info.ftimeCreation);
    fnHostDateTime(f.ulLastModifiedTimestamp, f.bLastModified10msIncrement, f.bLastModifiedUtcOffset, &info.fdateLastWrite,
                   &info.ftimeLastWrite);
    fnHostDateTime(f.ulLastAccessedTimestamp, 0, f.bLastAccessedUtcOffset, &info.fdateLastAccess, &info.ftimeLastAccess);
    HostSetFileInfo(hFile, &info);
}
