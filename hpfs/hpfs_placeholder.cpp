// Stands in for the HPFS engine until it is built.
#include "core/engines.h"
int32 fnQueryHPFSDrive(PCMNDATA p) { p->ulNumFiles = 0; return RC_OPEN_DRIVE; }
int32 fnFastQueryHPFSDrive(PCMNDATA p) { p->ulNumFiles = 0; return RC_OPEN_DRIVE; }
int32 fnRecoverHPFSFile(PCMNDATA) { return RC_TOO_LARGE; }
int32 fnClearHPFSFile(PCMNDATA) { return RC_TOO_LARGE; }
