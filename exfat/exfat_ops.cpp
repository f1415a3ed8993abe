// The exFAT engine's table of operations: scan, view and recovery. Clearing is refused without a
// write; there is no free-space search and no prompted recovery yet.
#include "exfat/exfat_engine.h"

namespace {

int32 fnLoadExFATOps(PCMNDATA p) { return fnInitExFATVolume(p->pRecoverData); }

void fnFreeExFATOps(PCMNDATA p) { fnFreeExFATVolume(p->pRecoverData); }

int32 fnRefuseExFATClear(PCMNDATA) { return CLEAR_REFUSED_NOT_AVAILABLE; }

void fnDateExFATTarget(PCMNDATA p, HFILE hTarget) {
    if (p->pFileRecord) fnSetExFATDateTime(&p->pFileRecord->FCB.ExFAT, hTarget);
}

}  // namespace

const FILESYSTEM_OPS g_ExFATOps = {
    "exFAT", fnQueryExFATDrive, nullptr, fnLoadExFATOps, fnFreeExFATOps, fnRecoverExFATFile, nullptr,
    fnRefuseExFATClear, fnDateExFATTarget, nullptr,
};
