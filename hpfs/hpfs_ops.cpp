// The HPFS engine's table of operations. The engine reads its bitmaps itself; targets keep the
// host's date.
#include "hpfs/hpfs_engine.h"

const FILESYSTEM_OPS g_HPFSOps = {
    "HPFS", fnQueryHPFSDrive, fnFastQueryHPFSDrive, nullptr, nullptr, fnRecoverHPFSFile, nullptr,
    fnClearHPFSFile, nullptr, nullptr,
};
