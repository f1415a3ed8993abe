// Rules on FNODEs, bands and drive reads shared by the HPFS scans, recovery and clearing.
#include <cstring>
#include <new>
#include <set>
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

namespace {

enum : ULONG {
    HPFS_ALSEC_LEAVES = 40,
    HPFS_ALSEC_NODES = 60,
    HPFS_FNODE_NODES = 12,
    HPFS_TREE_DEPTH = 8,  // ALSEC levels below the FNODE; 40 * 60^7 extents is more than any volume holds
    HPFS_LAST_SUBTREE = 0xFFFFFFFF,
};

// A walk through an allocation tree, gathering its leaves in file order.
struct TREEWALK {
    HFILE hDrive;
    USHORT bps;
    ULONG cul;
    std::vector<ALLEAF>* pExtents;
    std::set<LSN> visited;  // ALSECs read: a sector met twice is a loop
    ULONG lsnNext = 0;      // the file sector the next leaf must start at
};

bool fnWalkNodes(TREEWALK* pW, const ALNODE* pNodes, ULONG cNodes, LSN lsnParent, ULONG ulDepth);

// Appends the leaves of one ALSEC: each must start where the one before it ended.
bool fnWalkLeaves(TREEWALK* pW, const ALLEAF* pLeaves, ULONG cLeaves) {
    for (ULONG i = 0; i < cLeaves; ++i) {
        const ALLEAF& leaf = pLeaves[i];
        if (leaf.lsnLog != pW->lsnNext || leaf.csecRun == 0 || leaf.csecRun > ~pW->lsnNext) return false;
        pW->lsnNext += leaf.csecRun;
        pW->pExtents->push_back(leaf);
    }
    return true;
}

// Reads the ALSEC at lsn, below lsnParent, and walks what it holds.
bool fnWalkAlsec(TREEWALK* pW, LSN lsn, LSN lsnParent, ULONG ulDepth) {
    if (ulDepth > HPFS_TREE_DEPTH || lsn <= LSN_SPAREB || lsn >= pW->cul || !pW->visited.insert(lsn).second)
        return false;
    ALSEC alsec;
    if (fnReadExactlyAt(pW->hDrive, fnHPFSBytePos(lsn, pW->bps), &alsec, sizeof alsec) != 0) return false;
    if (alsec.sig != ALSEC_SIG || alsec.lsnSelf != lsn || alsec.lsnRent != lsnParent) return false;
    const ULONG cUsed = alsec.alb.cUsed;
    if (alsec.alb.bFlag & ALBLK_NODE)
        return cUsed <= HPFS_ALSEC_NODES && fnWalkNodes(pW, alsec.a.aaln, cUsed, lsn, ulDepth);
    return cUsed <= HPFS_ALSEC_LEAVES && fnWalkLeaves(pW, alsec.a.aall, cUsed);
}

// Walks the subtrees in order; each node names the file sector its subtree ends at, the last
// one may say "to the end".
bool fnWalkNodes(TREEWALK* pW, const ALNODE* pNodes, ULONG cNodes, LSN lsnParent, ULONG ulDepth) {
    if (cNodes == 0) return false;
    for (ULONG i = 0; i < cNodes; ++i) {
        if (!fnWalkAlsec(pW, pNodes[i].lsnPhys, lsnParent, ulDepth + 1)) return false;
        const bool fToTheEnd = i + 1 == cNodes && pNodes[i].lsnLog == HPFS_LAST_SUBTREE;
        if (!fToTheEnd && pNodes[i].lsnLog != pW->lsnNext) return false;
    }
    return true;
}

}  // namespace

VRESULT fnHPFSFileExtents(HFILE hDrive, USHORT bps, ULONG cul, const FILERECORD* pFile, std::vector<ALLEAF>* pExtents) {
    const FNODE* pFNode = &pFile->FCB.FNode;
    pExtents->clear();
    try {
        if (!fnHPFSAllocInTree(pFNode)) {
            pExtents->assign(pFNode->fst.a.aall, pFNode->fst.a.aall + fnHPFSExtentCount(pFNode));
            return RC_OK;
        }
        TREEWALK walk{hDrive, bps, cul, pExtents, {}, 0};
        const ULONG cNodes = pFNode->fst.alb.cUsed;
        if (cNodes <= HPFS_FNODE_NODES && fnWalkNodes(&walk, pFNode->fst.a.aaln, cNodes, pFile->lsnFNode, 0))
            return RC_OK;
    } catch (const std::bad_alloc&) {
        pExtents->clear();
        return fnNoMemory();
    }
    pExtents->clear();
    return RC_TOO_LARGE;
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
