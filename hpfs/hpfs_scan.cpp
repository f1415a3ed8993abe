// The HPFS erased-file scan: every sector of the volume is tested for an erased FNODE, then
// the candidates are checked and given their directory paths.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include "core/records.h"
#include "core/shown_text.h"
#include "hpfs/hpfs_engine.h"

namespace {

// A directory level must stay one level of a target path: no empty name, no "." or "..", no
// separators or drive colon, no control bytes. Blanks and code-page letters are fine.
bool fnGoodDirLevel(const char* pszName) {
    if (!*pszName || strcmp(pszName, ".") == 0 || strcmp(pszName, "..") == 0) return false;
    for (const char* pc = pszName; *pc; ++pc) {
        unsigned char c = (unsigned char)*pc;
        if (c < ' ' || c == '\\' || c == '/' || c == ':') return false;
    }
    return true;
}

// First phase of the full scan. A read that delivers nothing without an error is the end of
// the medium: a super block that claims more sectors than the drive holds ends the walk there.
// A read that fails skips its sectors and the walk goes on; *pRead gets the first failure.
void fnWalkAllSectors(PCMNDATA pCMNData, HFILE hDrive, const SUPERB* pSuperB, HPFSCANDIDATES* pCandidates,
                      VRESULT* pRead) {
    const USHORT bps = pCMNData->usBytesPerSector;
    const ULONG cul = pSuperB->culSectsOnVol;
    const ULONG cWalk = fnHPFSWalkSectors(pCMNData, pSuperB);
    std::unique_ptr<BYTE[]> pBuffer(new (std::nothrow) BYTE[(size_t)HPFS_SCAN_CHUNK_SECTORS * bps]);
    if (!pBuffer) {
        fnScanOutOfMemory(pCMNData);
        return;
    }
    ULONG ulShown = PROGRESS_NONE_SHOWN;
    for (uint64_t examined = 0; examined < cWalk && !fnStopRequested(pCMNData); examined += HPFS_SCAN_CHUNK_SECTORS) {
        fnPostProgressChange(pCMNData->hwndDLG, fnPercent((ULONG)examined, cWalk), &ulShown);
        // Sectors at or beyond culSectsOnVol are no part of the volume.
        ULONG cSectors = (ULONG)std::min<uint64_t>(HPFS_SCAN_CHUNK_SECTORS, cWalk - examined);
        ULONG cbActual = 0;
        if (ULONG rc = fnReadAt(hDrive, fnHPFSBytePos((LSN)examined, bps), pBuffer.get(), cSectors * bps, &cbActual)) {
            if (pRead->ok()) *pRead = fnHostResult(RESULTKIND::READ, rc);
            continue;
        }
        if (cbActual == 0) break;
        for (ULONG i = 0; i < cbActual / bps; ++i) {
            const BYTE* pSector = pBuffer.get() + (size_t)i * bps;
            if (!fnIsErasedFNode(reinterpret_cast<const FNODE*>(pSector), cul)) continue;
            if (!fnAddHPFSCandidate(pCMNData, pCandidates, pSector, (LSN)examined + i)) return;
        }
    }
}

}  // namespace

VRESULT fnOpenHPFSScan(PCMNDATA pCMNData, HFILE* phDrive, SUPERB* pSuperB) {
    pCMNData->ulNumFiles = 0;
    *phDrive = 0;
    PDRIVERECORD pDrive = pCMNData->pDriveRecord;
    if (!pDrive) return RC_OPEN_DRIVE;
    ULONG rc = HostOpen(pDrive->szDriveMode, OPEN_IF_EXISTS,
                        OPEN_MODE_DRIVE_READ, phDrive);
    if (rc) {
        *phDrive = 0;
        return RC_OPEN_DRIVE;
    }
    pCMNData->usBytesPerSector = pDrive->usBytesPerSector;
    // A drive whose super block cannot be read is refused rather than scanned from garbage;
    // a sector smaller than the format's cannot hold an FNODE.
    if (pDrive->usBytesPerSector < HPFS_SECTOR_BYTES ||
        fnHPFSReadSuperBlock(*phDrive, pDrive->usBytesPerSector, pSuperB) != 0) {
        HostClose(*phDrive);
        *phDrive = 0;
        return RC_OPEN_DRIVE;
    }
    return RC_OK;
}

bool fnAddHPFSCandidate(PCMNDATA pCMNData, HPFSCANDIDATES* pCandidates, const BYTE* pSector, LSN lsnSector) {
    // The candidate is made a row in the list's blocks already: a scan that runs out of memory
    // with its candidates lists them without a second copy.
    FNODE fnode;
    memcpy(&fnode, pSector, sizeof(FNODE));
    char szName[sizeof FILERECORD::szFileName];
    fnHPFSDisplayName(&fnode, szName);
    PFILERECORD pFile = fnMakeFileRow(pCMNData, {szName, nullptr, nullptr, nullptr, nullptr, fnode.fst.ulVLen,
                                                 (BYTE)(fnHPFSHasEAs(&fnode) ? 1 : 0), lsnSector, &fnode, sizeof fnode},
                                      pCandidates->cFiles + 1);
    if (!pFile) return false;
    fnAppendRecord(&pCandidates->pFirst, &pCandidates->pLast, pFile);
    ++pCandidates->cFiles;
    return true;
}

ULONG fnGetHPFSParent(HFILE hDrive, USHORT usBytesPerSector, const FNODE* pFNode, char* pszDirName) {
    char szPath[HPFS_DIR_NAME_BYTES] = "";
    FNODE current = *pFNode;
    pszDirName[0] = 0;
    for (;;) {
        FNODE parent;
        if (fnReadExactlyAt(hDrive, fnHPFSBytePos(current.lsnContDir, usBytesPerSector), &parent, sizeof parent) != 0)
            return 1;
        if (!fnIsHPFSDirectory(&parent)) return 1;
        if (parent.cchName == 0) break;
        char szLevel[24] = "\\";
        fnHPFSDisplayName(&parent, szLevel + 1);
        // Every level adds at least two characters, so a chain that loops or runs deeper than
        // the path can hold ends here.
        size_t cchLevel = strlen(szLevel), cchPath = strlen(szPath);
        if (!fnGoodDirLevel(szLevel + 1) || cchLevel + cchPath >= sizeof szPath) return 1;
        memmove(szPath + cchLevel, szPath, cchPath + 1);
        memcpy(szPath, szLevel, cchLevel);
        strcpy(pszDirName, szPath);
        current = parent;
    }
    strcpy(pszDirName, szPath[0] ? szPath : "(root)");
    return 0;
}

void fnCheckHPFSCandidates(PCMNDATA pCMNData, HFILE hDrive, HPFSCANDIDATES* pCandidates) {
    pCMNData->pFileRecordAnchor = nullptr;
    pCMNData->pFileRecordLast = nullptr;
    pCMNData->ulNumFiles = 0;
    fnSetStatusLine(pCMNData->hwndDLG,
                    fnStopRequested(pCMNData) ? VANDREL_TEXT("core", "Scan stopped ... checking files")
                                               : VANDREL_TEXT("core", "Scan complete ... checking files"));
    // Every candidate found is checked, also after a stop.
    ULONG n = 0, ulShown = PROGRESS_NONE_SHOWN;
    const PFILERECORD pBefore = pCMNData->pFileRecordLast;
    PFILERECORD pFile = pCandidates->pFirst;
    while (pFile) {
        PFILERECORD pNext = pFile->pNext;
        fnPostProgressChange(pCMNData->hwndDLG, fnPercent(n, pCandidates->cFiles), &ulShown);
        // A candidate not kept stays in the list's blocks, unlinked, until the list is freed.
        char szDir[HPFS_DIR_NAME_BYTES];
        if (fnHPFSGoodFileName(pFile->szFileName) &&
            fnGetHPFSParent(hDrive, pCMNData->usBytesPerSector, &pFile->FCB.FNode, szDir) == 0) {
            pFile->szDirName = fnSharedListText(pCMNData, szDir);
            if (pFile->szDirName) fnAppendFileRecord(pCMNData, pFile);
            else fnScanOutOfMemory(pCMNData);
        }
        pFile = pNext;
        ++n;
    }
    *pCandidates = HPFSCANDIDATES{};
    try {
        fnSetHPFSConditions(pBefore ? pBefore->pNext : pCMNData->pFileRecordAnchor, hDrive, pCMNData->usBytesPerSector);
    } catch (const std::bad_alloc&) {
        fnScanOutOfMemory(pCMNData);  // the conditions not judged stay unknown
    }
}

VRESULT fnQueryHPFSDrive(PCMNDATA pCMNData) {
    HFILE hDrive;
    SUPERB superB;
    if (VRESULT rc = fnOpenHPFSScan(pCMNData, &hDrive, &superB); !rc.ok()) return rc;
    HPFSCANDIDATES candidates{};
    VRESULT read;
    fnWalkAllSectors(pCMNData, hDrive, &superB, &candidates, &read);
    fnCheckHPFSCandidates(pCMNData, hDrive, &candidates);
    HostClose(hDrive);
    return read;
}
