// The FAT helpers are shared by the test programs from tests/support; this name stays for the
// tests that include it from here.
#pragma once
#include "support/fat_helpers.h"
