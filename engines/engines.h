// The file systems the program reads, and which of them a drive holds.
#pragma once
#include "core/filesystem_ops.h"
#include "exfat/exfat_engine.h"
#include "fat/fat_engine.h"
#include "hpfs/hpfs_engine.h"

// The operations of the drive's file system; null for a drive that holds none of FAT, exFAT and HPFS.
const FILESYSTEM_OPS* fnDriveOps(const DRIVERECORD* pDrive);

// Tells the driver of a drive opened by the caller (locked for a clear) that its medium is
// about to be rewritten: the begin-format and redetermine-media requests.
void fnAnnounceRewrite(HFILE hDrive, const FILESYSTEM_OPS* pOps);
