// HPFS recovery and view: the extents of the erased file (its FNODE copy's or its allocation
// tree's) are copied in
// transfers of up to 64 KiB to the target file or into the view buffer.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>
#include "hpfs/hpfs_engine.h"

namespace {

struct TRANSFER {
    PCMNDATA pCMNData;
    PRECOVER_DATA pRecoverData;
    BYTE* pBuffer;
    USHORT bps;
    bool fView;
    ULONG ulAmountLeft;
    ULONG ulShown = PROGRESS_NONE_SHOWN;  // percentage last posted
    VRESULT result{};  // the failed read or write that ended the copy
};

// Delivers one transfer to the target or the view buffer; false when the target took less.
bool fnDeliver(TRANSFER* pT, ULONG cb) {
    PRECOVER_DATA r = pT->pRecoverData;
    if (pT->fView) {
        memcpy(r->pViewBuffer + r->ulBytesRecovered, pT->pBuffer, cb);
        r->ulBytesRecovered += cb;
        return true;
    }
    ULONG cbWritten = 0;
    ULONG rc = fnWriteRecovered(r, pT->pBuffer, cb, &cbWritten);
    r->ulBytesRecovered += cbWritten;
    if (rc == 0 && cbWritten != cb) rc = HERR_WRITE_FAULT;
    if (rc != 0 && r->ulWriteError == 0) r->ulWriteError = rc;
    if (rc != 0) pT->result = fnHostResult(RESULTKIND::TARGET, rc);
    return rc == 0;
}

// Copies one extent (cSectors of it) from its first sector; false once anything failed or the
// medium ended (a read that delivers nothing).
bool fnCopyExtent(TRANSFER* pT, LSN lsnPhys, ULONG cSectors) {
    PCMNDATA p = pT->pCMNData;
    PRECOVER_DATA r = pT->pRecoverData;
    uint64_t ullPosition = fnHPFSBytePos(lsnPhys, pT->bps);
    uint64_t cbExtentLeft = (uint64_t)cSectors * pT->bps;
    while (cbExtentLeft > 0 && pT->ulAmountLeft > 0 && !fnStopRequested(p)) {
        ULONG cb = (ULONG)std::min<uint64_t>({HPFS_TRANSFER_BYTES, cbExtentLeft, pT->ulAmountLeft});
        ULONG cbRead = 0;
        if (ULONG rc = fnReadAt(r->hDrive, ullPosition, pT->pBuffer, cb, &cbRead)) {
            pT->result = fnHostResult(RESULTKIND::READ, rc);
            return false;
        }
        if (cbRead == 0) return false;
        ullPosition += cbRead;
        cbExtentLeft -= cbRead;
        pT->ulAmountLeft -= cbRead;
        bool fDelivered = fnDeliver(pT, cbRead);
        if (p->ulNumFilesSelected < 2)
            fnPostProgressChange(p->hwndDLG, fnPercent(r->ulBytesRecovered, r->ulBytesToRecover), &pT->ulShown);
        if (!fDelivered) return false;
    }
    return true;
}

// The volume's sector count, so that extents are cut at its end; 0 when it cannot be read
// (*pResult says why).
ULONG fnVolumeSectors(HFILE hDrive, USHORT bps, VRESULT* pResult) {
    SUPERB superB;
    const ULONG rc = fnHPFSReadSuperBlock(hDrive, bps, &superB);
    *pResult = fnHostResult(RESULTKIND::READ, rc);
    return rc == 0 ? superB.culSectsOnVol : 0;
}

}  // namespace

VRESULT fnRecoverHPFSFile(PCMNDATA pCMNData) {
    PRECOVER_DATA r = pCMNData->pRecoverData;
    r->ulBytesRecovered = 0;
    r->ulWriteError = 0;
    if (!pCMNData->pFileRecord) return RC_OK;
    const FNODE* pFNode = &pCMNData->pFileRecord->FCB.FNode;
    TRANSFER t{pCMNData, r, nullptr, fnHPFSBytesPerSector(pCMNData), pCMNData->fWorkAction == WORK_VIEW, 0};
    if (!t.fView || r->ulBytesToRecover > pFNode->fst.ulVLen) r->ulBytesToRecover = pFNode->fst.ulVLen;
    // The view buffer holds 4096 bytes whatever was asked for.
    if (t.fView && r->ulBytesToRecover > VIEW_BUFFER_SIZE) r->ulBytesToRecover = VIEW_BUFFER_SIZE;
    if (t.fView && !r->pViewBuffer) return fnNoMemory();
    t.ulAmountLeft = r->ulBytesToRecover;

    std::unique_ptr<BYTE[]> pBuffer(new (std::nothrow) BYTE[HPFS_TRANSFER_BYTES]);
    if (!pBuffer) return fnNoMemory();
    if (t.bps == 0) return RC_OK;
    t.pBuffer = pBuffer.get();
    const ULONG cul = fnVolumeSectors(r->hDrive, t.bps, &t.result);
    if (cul == 0) return t.result;
    // A tree that cannot be followed is refused before anything reaches the target.
    std::vector<ALLEAF> extents;
    if (VRESULT rc = fnHPFSFileExtents(r->hDrive, t.bps, cul, pCMNData->pFileRecord, &extents); !rc.ok()) return rc;
    for (size_t i = 0; i < extents.size() && t.ulAmountLeft > 0; ++i) {
        const ALLEAF& ext = extents[i];
        // An extent is cut where the volume ends; what follows it would land at the wrong place.
        ULONG cInVolume = fnHPFSSectorsInVolume(ext.lsnPhys, ext.csecRun, cul);
        if (cInVolume && !fnCopyExtent(&t, ext.lsnPhys, cInVolume)) break;
        if (cInVolume < ext.csecRun) break;
    }
    return t.result;
}
