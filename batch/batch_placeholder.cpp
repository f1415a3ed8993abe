// Stands in for the batches until they are built.
#include "core/engines.h"
int32 fnRecoverMult(PCMNDATA) { return RC_OPEN_DRIVE; }
int32 fnClearMult(PCMNDATA) { return RC_OPEN_DRIVE; }
