// The exFAT engine's table of operations.
#include "exfat/exfat_engine.h"

namespace {

VRESULT fnLoadExFATOps(PCMNDATA p) { return fnInitExFATVolume(p->pRecoverData); }

void fnFreeExFATOps(PCMNDATA p) { fnFreeExFATVolume(p->pRecoverData); }

// Without a file record there are no timestamps to apply, so the target's dates stay untouched.
void fnDateExFATTarget(PCMNDATA p, HFILE hTarget) {
    if (p->pFileRecord) fnSetExFATDateTime(&p->pFileRecord->FCB.ExFAT, hTarget);
}

}  // namespace

// Entries bind by position, so their order must match FILESYSTEM_OPS; the third slot has no exFAT
// function.
const FILESYSTEM_OPS g_ExFATOps = {
    "exFAT", fnQueryExFATDrive, nullptr, fnLoadExFATOps, fnFreeExFATOps, fnRecoverExFATFile, fnRecoverRestOfExFATFile,
    fnClearExFATFile, fnDateExFATTarget, fnSearchExFAT,
};
