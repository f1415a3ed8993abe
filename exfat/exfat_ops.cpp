// The exFAT engine's table of operations: scan, view and recovery. Clearing is refused without a
// write; there is no free-space search and no prompted recovery yet.
#include "exfat/exfat_engine.h"

namespace {

VRESULT fnLoadExFATOps(PCMNDATA p) { return fnInitExFATVolume(p->pRecoverData); }

void fnFreeExFATOps(PCMNDATA p) { fnFreeExFATVolume(p->pRecoverData); }

VRESULT fnRefuseExFATClear(PCMNDATA) { return fnRefusal(REFUSED_NOT_AVAILABLE_ON_EXFAT); }

void fnDateExFATTarget(PCMNDATA p, HFILE hTarget) {
    if (p->pFileRecord) fnSetExFATDateTime(&p->pFileRecord->FCB.ExFAT, hTarget);
}

}  // namespace

const FILESYSTEM_OPS g_ExFATOps = {
    "exFAT", fnQueryExFATDrive, nullptr, fnLoadExFATOps, fnFreeExFATOps, fnRecoverExFATFile, nullptr,
    fnRefuseExFATClear, fnDateExFATTarget, nullptr,
};
