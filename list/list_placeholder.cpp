// Stands in for the list model until it is built.
#include "core/engines.h"
void fnFillCnr(PCMNDATA) {}
