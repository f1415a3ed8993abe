// On-disk HPFS structures, read straight from disk into these packed layouts.
#pragma once
#include <cstddef>
#include "formats/types.h"
#include "formats/fat.h"

enum : ULONG {
    SUPERB_SIG1 = 0xF995E849,
    SUPERB_SIG2 = 0xFA53E9C5,
    SPAREB_SIG1 = 0xF9911849,
    SPAREB_SIG2 = 0xFA5229C5,
    FNODE_SIG = 0xF7E40AAE,
    DIRBLK_SIG = 0x77E40AAE,
    ALSEC_SIG = 0x37E40AAE,
};

enum : LSN { LSN_SUPERB = 16, LSN_SPAREB = 17 };

struct PACKED RSP {
    LSN lsnMain;
    LSN lsnSpare;
};
static_assert(sizeof(RSP) == 8);

// The first 101 bytes of the super block (LSN 16).
struct PACKED SUPERB {
    SIGNATURE sig1;
    SIGNATURE sig2;
    BYTE bVersion;
    BYTE bFuncVersion;
    USHORT usDummy;
    LSN lsnRootFNode;
    ULONG culSectsOnVol;
    ULONG culNumBadSects;
    RSP rspBitMapIndBlk;
    RSP rspBadBlkList;
    ULONG datLastChkdsk;
    ULONG datLastOptimize;
    ULONG clsnDirBlkBand;
    LSN lsnFirstDirBlk;
    LSN lsnLastDirBlk;
    LSN lsnDirBlkMap;
    BYTE aSpare[32];
    LSN lsnSidTab;
    BYTE abFill[1];
};
static_assert(sizeof(SUPERB) == 101);
static_assert(offsetof(SUPERB, lsnRootFNode) == 0x0C);
static_assert(offsetof(SUPERB, culSectsOnVol) == 0x10);
static_assert(offsetof(SUPERB, rspBitMapIndBlk) == 0x18);
static_assert(offsetof(SUPERB, rspBadBlkList) == 0x20);
static_assert(offsetof(SUPERB, datLastChkdsk) == 0x28);
static_assert(offsetof(SUPERB, clsnDirBlkBand) == 0x30);
static_assert(offsetof(SUPERB, lsnDirBlkMap) == 0x3C);
static_assert(offsetof(SUPERB, aSpare) == 0x40);
static_assert(offsetof(SUPERB, lsnSidTab) == 0x60);
static_assert(offsetof(SUPERB, abFill) == 0x64);

struct PACKED SPTR {
    ULONG cbRun;
    LSN lsn;
};
static_assert(sizeof(SPTR) == 8);

struct PACKED AUXINFO {
    SPTR sp;
    USHORT usFNL;
    BYTE bDat;
};
static_assert(sizeof(AUXINFO) == 11);

enum : BYTE { ALBLK_NODE = 0x80 };  // entries are ALNODEs: the extents live in an allocation tree

struct PACKED ALBLK {
    BYTE bFlag;
    BYTE bPad[3];
    BYTE cFree;
    BYTE cUsed;
    USHORT oFree;
};
static_assert(sizeof(ALBLK) == 8);

struct PACKED ALLEAF {
    LSN lsnLog;
    ULONG csecRun;
    LSN lsnPhys;
};
static_assert(sizeof(ALLEAF) == 12);

struct PACKED ALNODE {
    LSN lsnLog;
    LSN lsnPhys;
};
static_assert(sizeof(ALNODE) == 8);

struct PACKED FILESTORAGE {
    ALBLK alb;
    union PACKED {
        ALLEAF aall[8];
        ALNODE aaln[12];
    } a;
    ULONG ulVLen;
};
static_assert(sizeof(FILESTORAGE) == 108);
static_assert(offsetof(FILESTORAGE, a) == 8);
static_assert(offsetof(FILESTORAGE, ulVLen) == 0xA0 - 0x38);

enum : BYTE { FNODE_DIRECTORY = 0x01 };

// The first 197 bytes of an FNODE: what the engine reads and keeps.
struct PACKED FNODE {
    SIGNATURE sig;
    ULONG ulSRHist;
    ULONG ulFRHist;
    BYTE cchName;
    BYTE achName[15];
    LSN lsnContDir;
    AUXINFO aiACL;
    BYTE cHistBits;
    AUXINFO aiEA;
    BYTE bFlag;
    FILESTORAGE fst;
    ULONG ulRefCount;
    BYTE achUID[16];
    USHORT usACLBase;
    BYTE abSpare[10];
    BYTE abFree[1];
};
static_assert(sizeof(FNODE) == 197);
static_assert(offsetof(FNODE, cchName) == 0x0C);
static_assert(offsetof(FNODE, achName) == 0x0D);
static_assert(offsetof(FNODE, lsnContDir) == 0x1C);
static_assert(offsetof(FNODE, aiACL) == 0x20);
static_assert(offsetof(FNODE, cHistBits) == 0x2B);
static_assert(offsetof(FNODE, aiEA) == 0x2C);
static_assert(offsetof(FNODE, aiEA) + offsetof(AUXINFO, sp) + offsetof(SPTR, lsn) == 0x30);
static_assert(offsetof(FNODE, aiEA) + offsetof(AUXINFO, usFNL) == 0x34);
static_assert(offsetof(FNODE, aiEA) + offsetof(AUXINFO, bDat) == 0x36);
static_assert(offsetof(FNODE, bFlag) == 0x37);
static_assert(offsetof(FNODE, fst) == 0x38);
static_assert(offsetof(FNODE, fst) + offsetof(FILESTORAGE, a) + offsetof(ALLEAF, csecRun) == 0x44);
static_assert(offsetof(FNODE, fst) + offsetof(FILESTORAGE, a) + offsetof(ALLEAF, lsnPhys) == 0x48);
static_assert(offsetof(FNODE, ulRefCount) == 0xA4);
static_assert(offsetof(FNODE, achUID) == 0xA8);
static_assert(offsetof(FNODE, usACLBase) == 0xB8);
static_assert(offsetof(FNODE, abSpare) == 0xBA);
static_assert(offsetof(FNODE, abFree) == 0xC4);

// Bands and their free-space bitmaps.
enum : ULONG {
    HPFS_BAND_SECTORS = 16384,
    HPFS_BAND_BYTES = 8388608,      // at 512 bytes per sector
    HPFS_BITMAP_BYTES = 2048,       // one band bitmap, 4 sectors
    HPFS_BITMAP_INDIRECT_BYTES = 2048,
    HPFS_BANDS_PER_INDIRECT = 512,  // LSNs in one 2048-byte piece of the bitmap indirect block
    HPFS_SECTOR_BYTES = 512,        // the sector size of the HPFS format
};

// The boot block's first sector (LSN 0): a BPB as on FAT, the file-system type at 0x36.
struct PACKED HPFSBOOT {
    BYTE uchJump[3];
    BYTE uchVendorID[8];
    FAT_BPB BPB;
    BYTE achVolumeLabel[11];
    BYTE achFileSystem[8];   // "HPFS    "
    BYTE abBootCode[448];
    USHORT usBootSignature;  // 0xAA55: bytes 0x55 0xAA
};
static_assert(sizeof(HPFSBOOT) == 512);
static_assert(offsetof(HPFSBOOT, BPB) == 0x0B);
static_assert(offsetof(HPFSBOOT, achVolumeLabel) == 0x2B);
static_assert(offsetof(HPFSBOOT, achFileSystem) == 0x36);
static_assert(offsetof(HPFSBOOT, usBootSignature) == 510);

// The spare block's leading fields (LSN 17).
struct PACKED SPAREB {
    SIGNATURE sig1;
    SIGNATURE sig2;
    BYTE bFlag;
    BYTE bAlign[3];
    LSN lsnHotFix;
    ULONG culHotFixes;
    ULONG culMaxHotFixes;
    ULONG cdbSpares;
    ULONG cdbMaxSpare;
    LSN lsnCPInfo;
    ULONG culCP;
};
static_assert(sizeof(SPAREB) == 0x28);
static_assert(offsetof(SPAREB, lsnHotFix) == 0x0C);
static_assert(offsetof(SPAREB, lsnCPInfo) == 0x20);

// An allocation sector: the extents of a file whose FNODE holds ALNODEs.
struct PACKED ALSEC {
    SIGNATURE sig;
    LSN lsnSelf;
    LSN lsnRent;
    ALBLK alb;
    union PACKED {
        ALLEAF aall[40];
        ALNODE aaln[60];
    } a;
};
static_assert(offsetof(ALSEC, lsnSelf) == 0x04);
static_assert(offsetof(ALSEC, lsnRent) == 0x08);
static_assert(offsetof(ALSEC, alb) == 0x0C);
static_assert(offsetof(ALSEC, a) == 0x14);
static_assert(sizeof(ALSEC) == 0x14 + 480);

enum : BYTE { ALBLK_FNODE_PARENT = 0x20 };  // an ALSEC whose parent is the FNODE

// Header of a directory block (4 sectors, 2048 bytes); the directory entries follow it.
struct PACKED DIRBLK_HEADER {
    SIGNATURE sig;
    ULONG offulFirstFree;  // offset of the first free byte
    ULONG culChange;       // bit 0: the top block of its directory
    LSN lsnParent;         // the FNODE for a top block, else the parent block
    LSN lsnThisDir;
};
static_assert(sizeof(DIRBLK_HEADER) == 0x14);

// A directory entry's fixed part; the name (cchName bytes) follows, the entry is padded to
// 4 bytes, and an entry with DIRENT_BTREE ends in the LSN of its down block.
struct PACKED DIRENT {
    USHORT cchThisEntry;
    BYTE fFlags;
    BYTE fAttr;
    LSN lsnFNode;
    ULONG timLastMod;
    ULONG cchFSize;
    ULONG timLastAccess;
    ULONG timCreate;
    ULONG ulEALen;
    BYTE bFlex;
    BYTE bCodePage;
    BYTE cchName;
};
static_assert(sizeof(DIRENT) == 0x1F);
static_assert(offsetof(DIRENT, lsnFNode) == 0x04);
static_assert(offsetof(DIRENT, cchName) == 0x1E);

enum : BYTE { DIRENT_SPECIAL = 0x01, DIRENT_BTREE = 0x04, DIRENT_END = 0x08 };
enum : ULONG { HPFS_DIRBLK_BYTES = 2048, HPFS_DIRBLK_SECTORS = 4 };
