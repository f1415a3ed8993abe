// Rules on FNODEs, bands and drive reads shared by the HPFS scans, recovery and clearing.
#include <cstring>
#include "hpfs/hpfs_engine.h"

bool fnIsErasedFNode(const FNODE* pFNode, ULONG culSectsOnVol) {
    return pFNode->sig == 0 && pFNode->cchName > 0 && pFNode->achName[0] != 0 && pFNode->fst.ulVLen > 0 &&
           pFNode->lsnContDir <= culSectsOnVol;
}

bool fnIsHPFSDirectory(const FNODE* pFNode) {
    return (pFNode->sig == FNODE_SIG || pFNode->sig == 0) && (pFNode->bFlag & FNODE_DIRECTORY) != 0;
}

void fnHPFSDisplayName(const FNODE* pFNode, char* pszName) {
    if (pFNode->cchName < HPFS_DISPLAY_NAME_CHARS) {
        memcpy(pszName, pFNode->achName, pFNode->cchName);
        pszName[pFNode->cchName] = 0;
        return;
    }
    memcpy(pszName, pFNode->achName, HPFS_DISPLAY_NAME_CHARS);
    strcpy(pszName + HPFS_DISPLAY_NAME_CHARS, "...");
}

// The name test keeps printable names without blanks. Names are also the last part of the
// target paths of a batch recovery, so a name that could leave its directory ("." and "..",
// slashes, a drive colon) is no file name either; HPFS never writes such names.
bool fnHPFSGoodFileName(const char* pszName) {
    if (!*pszName || strcmp(pszName, ".") == 0 || strcmp(pszName, "..") == 0) return false;
    for (const char* pc = pszName; *pc; ++pc) {
        unsigned char c = (unsigned char)*pc;
        if (c < '!' || c > '~' || c == '\\' || c == '/' || c == ':') return false;
    }
    return true;
}

bool fnHPFSHasEAs(const FNODE* pFNode) {
    return pFNode->aiEA.sp.lsn != 0 || pFNode->aiEA.usFNL != 0 || pFNode->aiEA.bDat != 0;
}

bool fnHPFSAllocInTree(const FNODE* pFNode) { return (pFNode->fst.alb.bFlag & ALBLK_NODE) != 0; }

int fnHPFSExtentCount(const FNODE* pFNode) {
    int c = 0;
    while (c < 8 && pFNode->fst.a.aall[c].csecRun != 0) ++c;
    return c;
}

ULONG fnHPFSSectorsInVolume(LSN lsnPhys, ULONG csecRun, ULONG culSectsOnVol) {
    if (lsnPhys >= culSectsOnVol) return 0;
    ULONG ulLeft = culSectsOnVol - lsnPhys;
    return csecRun < ulLeft ? csecRun : ulLeft;
}

ULONG fnHPFSBandCount(ULONG culSectsOnVol) {
    return (ULONG)(((uint64_t)culSectsOnVol + HPFS_BAND_SECTORS - 1) / HPFS_BAND_SECTORS);
}

ULONG fnHPFSReadSuperBlock(HFILE hDrive, USHORT usBytesPerSector, SUPERB* pSuperB) {
    memset(pSuperB, 0, sizeof *pSuperB);
    return fnReadExactlyAt(hDrive, fnHPFSBytePos(LSN_SUPERB, usBytesPerSector), pSuperB, sizeof *pSuperB);
}

// Each 2048-byte piece names the bitmaps of 512 bands, so a volume of more than 512 bands
// has more than one piece.
ULONG fnHPFSIndirectEntries(ULONG culSectsOnVol) {
    ULONG cBands = fnHPFSBandCount(culSectsOnVol);
    ULONG cPieces = (cBands + HPFS_BANDS_PER_INDIRECT - 1) / HPFS_BANDS_PER_INDIRECT;
    return (cPieces ? cPieces : 1) * HPFS_BANDS_PER_INDIRECT;
}

ULONG fnHPFSReadIndirect(HFILE hDrive, USHORT usBytesPerSector, const SUPERB* pSuperB, LSN* pLsnBitmaps) {
    ULONG cb = fnHPFSIndirectEntries(pSuperB->culSectsOnVol) * sizeof(LSN);
    memset(pLsnBitmaps, 0, cb);
    return fnReadExactlyAt(hDrive, fnHPFSBytePos(pSuperB->rspBitMapIndBlk.lsnMain, usBytesPerSector), pLsnBitmaps, cb);
}

ULONG fnHPFSWalkSectors(const CMNDATA* pCMNData, const SUPERB* pSuperB) {
    ULONG ulDrive = pCMNData->pDriveRecord ? pCMNData->pDriveRecord->ulSectors : 0;
    return ulDrive && ulDrive < pSuperB->culSectsOnVol ? ulDrive : pSuperB->culSectsOnVol;
}

USHORT fnHPFSBytesPerSector(const CMNDATA* pCMNData) {
    if (pCMNData->usBytesPerSector) return pCMNData->usBytesPerSector;
    return pCMNData->pDriveRecord ? pCMNData->pDriveRecord->usBytesPerSector : 0;
}
