// On-disk FAT structures (boot sector, BPB, directory entry) and the in-memory FAT copy.
#pragma once
#include <cstddef>
#include <cstring>
#include "formats/types.h"

struct PACKED FAT_BPB {
    USHORT usBytesPerSector;   // 0x0B
    BYTE bSectorsPerCluster;   // 0x0D
    USHORT usReservedSectors;  // 0x0E
    BYTE cFATs;                // 0x10
    USHORT cRootEntries;       // 0x11
    USHORT cSectors;           // 0x13
    BYTE uchMediaType;         // 0x15
    USHORT usSectorsPerFAT;    // 0x16
    USHORT usSectorsPerTrack;  // 0x18
    USHORT usHeads;            // 0x1A
    ULONG ulHiddenSectors;     // 0x1C
    ULONG cLargeSectors;       // 0x20
    BYTE uchDriveNum;          // 0x24
    BYTE uchReserved;          // 0x25
    BYTE uchExtendedBoot;      // 0x26
    ULONG ulVolumeID;          // 0x27
};
static_assert(sizeof(FAT_BPB) == 32);
static_assert(offsetof(FAT_BPB, usSectorsPerTrack) == 0x18 - 0x0B);
static_assert(offsetof(FAT_BPB, cLargeSectors) == 0x20 - 0x0B);
static_assert(offsetof(FAT_BPB, ulVolumeID) == 0x27 - 0x0B);

// The first 44 bytes of the boot sector.
struct PACKED FATBOOT {
    BYTE uchJump[3];
    BYTE uchVendorID[8];
    FAT_BPB BPB;
    BYTE uchStartOfBootCode;
};
static_assert(sizeof(FATBOOT) == 44);
static_assert(offsetof(FATBOOT, BPB) == 0x0B);
static_assert(offsetof(FATBOOT, uchStartOfBootCode) == 0x2B);

// FAT entry widths, as FATINFO.fType and DRIVERECORD.fFAT_Size hold them.
enum { FAT_16BIT = 1, FAT_12BIT = 2, FAT_32BIT = 3 };

// The FAT32 part of the boot sector, from 0x24 on. Its first 8 bytes overlay the drive number,
// signature and volume ID of FAT_BPB, so the FAT size and the mirroring flags are in FATBOOT too.
struct PACKED FAT32_BPB_EXT {
    ULONG ulSectorsPerFAT;      // 0x24: sectors of one FAT
    USHORT usExtFlags;          // 0x28: FAT32_MIRRORING_OFF set: only the FAT copy of bits 0-3 is used
    USHORT usVersion;           // 0x2A
    ULONG ulRootCluster;        // 0x2C: first cluster of the root directory
    USHORT usFSInfoSector;      // 0x30
    USHORT usBackupBootSector;  // 0x32
    BYTE abReserved[12];        // 0x34
};
static_assert(sizeof(FAT32_BPB_EXT) == 0x40 - 0x24);
enum : ULONG { FAT32_BPB_EXT_OFFSET = 0x24 };
enum : USHORT { FAT32_MIRRORING_OFF = 0x80, FAT32_ACTIVE_FAT_MASK = 0x0F };
// FAT32 entries hold 28 bits; the top 4 are reserved.
enum : ULONG { FAT32_ENTRY_MASK = 0x0FFFFFFF };

// The loaded copy of the first FAT.
struct FATINFO {
    BYTE* pchFAT;
    ULONG ulSectors;
    ULONG ulBytes;
    ULONG ulNumDataClusters;  // data clusters + 2: clusters are 2 .. ulNumDataClusters - 1
    BYTE fType;
};

struct PACKED FATDIRENT_RESERVED {
    char achReserved[8];
    USHORT usEA_AU;
};

struct PACKED FATDIRENT {
    BYTE achName[8];
    BYTE achExt[3];
    BYTE fAttribute;
    FATDIRENT_RESERVED Reserved;
    USHORT usTimeStamp;
    USHORT usDateStamp;
    USHORT usStartAU;
    ULONG ulSize;
};
static_assert(sizeof(FATDIRENT) == 32);
static_assert(offsetof(FATDIRENT, fAttribute) == 0x0B);
static_assert(offsetof(FATDIRENT, Reserved) == 0x0C);
static_assert(offsetof(FATDIRENT, usTimeStamp) == 0x16);
static_assert(offsetof(FATDIRENT, usDateStamp) == 0x18);
static_assert(offsetof(FATDIRENT, usStartAU) == 0x1A);
static_assert(offsetof(FATDIRENT, ulSize) == 0x1C);

// The first byte of a short entry's name.
enum : BYTE {
    FAT_NAME_END = 0x00,     // this entry and every one behind it in the directory are unused
    FAT_NAME_ERASED = 0xE5,  // the entry is erased
    // Stands for 0xE5: a name whose first character is 0xE5 keeps 0x05 there, since 0xE5 marks
    // the entry erased. The scans take an entry beginning with it for erased only where its
    // first cluster is free (a live file's is not), and show a first byte 0x05 as 0xE5.
    FAT_NAME_E5 = 0x05,
    FAT_NAME_DOT = 0x2E,     // "." and "..": a directory's entries for itself and its parent
};

// Attribute bits of a short entry.
enum : BYTE {
    FAT_ATTR_VOLUME_LABEL = 0x08,
    FAT_ATTR_DIRECTORY = 0x10,
    FAT_ATTR_UNUSED = 0xC0,  // no file system sets these: an entry with them is noise
};

// The entry's first byte is one that erasure leaves (0x05 also begins live names: the scans ask
// the FAT as well).
inline bool fnIsErasedFATEntry(const FATDIRENT* pEntry) {
    return pEntry->achName[0] == FAT_NAME_ERASED || pEntry->achName[0] == FAT_NAME_E5;
}

// What a directory entry is, as both scans read it (fnClassifyFATEntry). The kinds are tested
// in this order, so a long-name entry is never a dot entry or invalid.
enum FATENTRYKIND : BYTE {
    FAT_ENTRY_END,           // first byte FAT_NAME_END: the directory ends here
    FAT_ENTRY_LONG_NAME,     // a piece of a long name, erased or live
    FAT_ENTRY_DOT,           // first byte ".": "." or "..", never looked at
    FAT_ENTRY_VOLUME_LABEL,  // a live volume label (an erased one is taken as a file)
    FAT_ENTRY_INVALID,       // a name byte the check in use refuses
    FAT_ENTRY_ERASED,        // an erased file or directory
    FAT_ENTRY_LIVE,          // a live file or directory
};

// Which name bytes a scan takes (the first byte of an erased entry is never checked).
enum FATNAMECHECK : BYTE {
    FAT_NAMES_UNCHECKED,  // every name: files of the root directory
    FAT_NAMES_PLAIN,      // the valid name bytes (fnIsValidNameByte)
    FAT_NAMES_CODE_PAGE,  // those and the code page's letters 0x80 to 0xFE: the thorough scan
};

// A long-name entry: 13 UTF-16 characters of a long file name, in a run of such entries that
// stands in front of the short entry it belongs to, the last part of the name farthest from it.
// Erasing a file overwrites bOrdinal only.
struct PACKED FATLONGDIRENT {
    BYTE bOrdinal;        // 0x00: 1 for the part nearest the short entry, LONG_NAME_LAST on the last
    USHORT achName1[5];   // 0x01
    BYTE fAttribute;      // 0x0B: LONG_NAME_ATTRIBUTE
    BYTE bType;           // 0x0C: 0
    BYTE bChecksum;       // 0x0D: checksum of the 11 bytes of the short name
    USHORT achName2[6];   // 0x0E
    USHORT usStartAU;     // 0x1A: 0
    USHORT achName3[2];   // 0x1C
};
static_assert(sizeof(FATLONGDIRENT) == 32);
static_assert(offsetof(FATLONGDIRENT, fAttribute) == 0x0B);
static_assert(offsetof(FATLONGDIRENT, bChecksum) == 0x0D);
static_assert(offsetof(FATLONGDIRENT, achName2) == 0x0E);
static_assert(offsetof(FATLONGDIRENT, usStartAU) == 0x1A);
static_assert(offsetof(FATLONGDIRENT, achName3) == 0x1C);

enum : BYTE {
    LONG_NAME_ATTRIBUTE = 0x0F,  // read-only, hidden, system and volume label together
    LONG_NAME_ATTRIBUTE_MASK = 0x3F,
    LONG_NAME_LAST = 0x40,
    LONG_NAME_ORDINAL_MASK = 0x1F,
};
enum : unsigned { LONG_NAME_CHARS_PER_ENTRY = 13, LONG_NAME_MAX_CHARS = 255, LONG_NAME_MAX_ENTRIES = 20 };

// The FAT32 fields that lie inside FAT_BPB (at 0x24 and 0x28 of the boot sector).
static_assert(offsetof(FAT_BPB, uchDriveNum) == FAT32_BPB_EXT_OFFSET - 0x0B);
inline ULONG fnFAT32SectorsPerFAT(const FAT_BPB& bpb) {
    ULONG v;
    std::memcpy(&v, &bpb.uchDriveNum, sizeof v);
    return v;
}
inline USHORT fnFAT32ExtFlags(const FAT_BPB& bpb) {
    USHORT v;
    std::memcpy(&v, &bpb.uchDriveNum + offsetof(FAT32_BPB_EXT, usExtFlags), sizeof v);
    return v;
}
// A FAT32 volume keeps its FAT size in 32 bits, the 16-bit field 0, and no fixed root directory.
// As Linux does, the layout decides, not the cluster count (mkfs.fat makes FAT32 volumes of fewer
// than 65525 clusters). A FAT16 boot sector with its FAT size zeroed is no FAT32 one: it still
// counts root entries, and its drive number stands where FAT32 keeps its FAT size.
inline bool fnIsFAT32Layout(const FAT_BPB& bpb) {
    return bpb.usSectorsPerFAT == 0 && bpb.cRootEntries == 0 && fnFAT32SectorsPerFAT(bpb) != 0;
}
inline ULONG fnBPBSectorsPerFAT(const FAT_BPB& bpb) {
    return fnIsFAT32Layout(bpb) ? fnFAT32SectorsPerFAT(bpb) : bpb.usSectorsPerFAT;
}

// The volume's sector count from its two BPB fields. The 16-bit count rules whenever it is
// non-zero; the 32-bit count is meant only when the 16-bit one is 0. Old boot code may leave a
// stale 32-bit count beside a valid 16-bit one: adding the two would inflate the cluster count,
// read a 12-bit FAT as 16-bit and make clusters of live files look free.
inline ULONG fnBPBTotalSectors(USHORT cSectors, ULONG cLargeSectors) { return cSectors ? cSectors : cLargeSectors; }

// FAT entry width of a volume, decided as the FAT format itself decides it: by the number of
// data clusters (fewer than 4085: 12-bit). Deciding by the sector count alone misreads volumes
// made by today's formatters, such as a 10 MiB volume with 16-bit entries. Returns FAT_12BIT or
// FAT_16BIT, or 0 when the geometry is unusable (a zero sector size or cluster size).
inline USHORT fnFATEntryWidth(ULONG ulTotalSectors, USHORT usBytesPerSector, BYTE bSectorsPerCluster,
                              USHORT usReservedSectors, BYTE cFATs, USHORT cRootEntries,
                              USHORT usSectorsPerFAT) {
    if (usBytesPerSector == 0 || bSectorsPerCluster == 0) return 0;
    uint64_t rootSectors = ((uint64_t)cRootEntries * 32 + usBytesPerSector - 1) / usBytesPerSector;
    uint64_t preData = (uint64_t)usReservedSectors + (uint64_t)cFATs * usSectorsPerFAT + rootSectors;
    uint64_t clusters = ulTotalSectors > preData ? (ulTotalSectors - preData) / bSectorsPerCluster : 0;
    return clusters < 4085 ? FAT_12BIT : FAT_16BIT;
}

inline USHORT fnFATEntryWidth(const FAT_BPB& bpb) {
    if (fnIsFAT32Layout(bpb)) return FAT_32BIT;
    return fnFATEntryWidth(fnBPBTotalSectors(bpb.cSectors, bpb.cLargeSectors), bpb.usBytesPerSector,
                           bpb.bSectorsPerCluster, bpb.usReservedSectors, bpb.cFATs, bpb.cRootEntries,
                           bpb.usSectorsPerFAT);
}
