// On-disk exFAT structures: the boot sector and its region, the directory entries, and the
// checksums that guard them.
#pragma once
#include <cstddef>
#include "formats/types.h"

// The main boot sector (sector 0 of the volume; the backup region starts at sector 12). The
// fields a FAT volume keeps its BPB in are zero here.
struct PACKED EXFAT_BOOT_SECTOR {
    BYTE abJumpBoot[3];              // 0x00: EB 76 90
    BYTE achFileSystemName[8];       // 0x03: "EXFAT   "
    BYTE abMustBeZero[53];           // 0x0B
    uint64_t ullPartitionOffset;     // 0x40: sectors
    uint64_t ullVolumeLength;        // 0x48: sectors
    ULONG ulFatOffset;               // 0x50: sectors from the volume's start to the first FAT
    ULONG ulFatLength;               // 0x54: sectors of one FAT
    ULONG ulClusterHeapOffset;       // 0x58: sectors from the volume's start to cluster 2
    ULONG ulClusterCount;            // 0x5C: clusters of the heap
    ULONG ulFirstClusterOfRootDirectory;  // 0x60
    ULONG ulVolumeSerialNumber;      // 0x64
    USHORT usFileSystemRevision;     // 0x68: 1.00 is 0x0100
    USHORT usVolumeFlags;            // 0x6A: EXFAT_VOLUME_...; outside the boot checksum
    BYTE bBytesPerSectorShift;       // 0x6C: 9 .. 12
    BYTE bSectorsPerClusterShift;    // 0x6D: cluster at most 32 MiB
    BYTE bNumberOfFats;              // 0x6E: 1, or 2 on TexFAT
    BYTE bDriveSelect;               // 0x6F
    BYTE bPercentInUse;              // 0x70: outside the boot checksum
    BYTE abReserved[7];              // 0x71
    BYTE abBootCode[390];            // 0x78
    USHORT usBootSignature;          // 0x1FE: 0xAA55
};
static_assert(sizeof(EXFAT_BOOT_SECTOR) == 512);
static_assert(offsetof(EXFAT_BOOT_SECTOR, achFileSystemName) == 0x03);
static_assert(offsetof(EXFAT_BOOT_SECTOR, ullPartitionOffset) == 0x40);
static_assert(offsetof(EXFAT_BOOT_SECTOR, ullVolumeLength) == 0x48);
static_assert(offsetof(EXFAT_BOOT_SECTOR, ulFatOffset) == 0x50);
static_assert(offsetof(EXFAT_BOOT_SECTOR, ulFatLength) == 0x54);
static_assert(offsetof(EXFAT_BOOT_SECTOR, ulClusterHeapOffset) == 0x58);
static_assert(offsetof(EXFAT_BOOT_SECTOR, ulClusterCount) == 0x5C);
static_assert(offsetof(EXFAT_BOOT_SECTOR, ulFirstClusterOfRootDirectory) == 0x60);
static_assert(offsetof(EXFAT_BOOT_SECTOR, ulVolumeSerialNumber) == 0x64);
static_assert(offsetof(EXFAT_BOOT_SECTOR, usFileSystemRevision) == 0x68);
static_assert(offsetof(EXFAT_BOOT_SECTOR, usVolumeFlags) == 0x6A);
static_assert(offsetof(EXFAT_BOOT_SECTOR, bBytesPerSectorShift) == 0x6C);
static_assert(offsetof(EXFAT_BOOT_SECTOR, bSectorsPerClusterShift) == 0x6D);
static_assert(offsetof(EXFAT_BOOT_SECTOR, bNumberOfFats) == 0x6E);
static_assert(offsetof(EXFAT_BOOT_SECTOR, bPercentInUse) == 0x70);
static_assert(offsetof(EXFAT_BOOT_SECTOR, abBootCode) == 0x78);
static_assert(offsetof(EXFAT_BOOT_SECTOR, usBootSignature) == 0x1FE);

// The boot region: the boot sector, 8 extended boot sectors, the OEM parameters, a reserved
// sector, and the checksum sector, which repeats the region's checksum in every 4 bytes.
enum : ULONG {
    EXFAT_BOOT_REGION_SECTORS = 12,
    EXFAT_BOOT_CHECKSUM_SECTOR = 11,
    EXFAT_BACKUP_BOOT_SECTOR = 12,  // first sector of the backup boot region
};
enum : USHORT {
    EXFAT_VOLUME_ACTIVE_FAT = 0x0001,  // TexFAT: the second FAT and bitmap are the ones in use
    EXFAT_VOLUME_DIRTY = 0x0002,
    EXFAT_VOLUME_MEDIA_FAILURE = 0x0004,
    EXFAT_BOOT_SIGNATURE = 0xAA55,
};
enum : BYTE { EXFAT_MIN_SECTOR_SHIFT = 9, EXFAT_MAX_SECTOR_SHIFT = 12, EXFAT_MAX_CLUSTER_SHIFT = 25 };

// FAT entries are 32 bits: the next cluster, or one of these.
enum : ULONG { EXFAT_FIRST_CLUSTER = 2, EXFAT_BAD_CLUSTER = 0xFFFFFFF7, EXFAT_END_OF_CHAIN = 0xFFFFFFFF };

// A directory entry: its type, then 31 bytes that the type decides. The type's bits: in use
// (0x80; erasing a file clears it in every entry of its set), secondary (0x40), benign (0x20),
// and the type code (0x1F). 0 ends the directory.
enum : BYTE {
    EXFAT_ENTRY_END = 0x00,
    EXFAT_ENTRY_IN_USE = 0x80,
    EXFAT_ENTRY_SECONDARY = 0x40,
    EXFAT_ENTRY_BITMAP = 0x81,
    EXFAT_ENTRY_UPCASE = 0x82,
    EXFAT_ENTRY_LABEL = 0x83,
    EXFAT_ENTRY_FILE = 0x85,
    EXFAT_ENTRY_STREAM = 0xC0,
    EXFAT_ENTRY_NAME = 0xC1,
    EXFAT_ENTRY_FILE_ERASED = 0x05,
    EXFAT_ENTRY_STREAM_ERASED = 0x40,
    EXFAT_ENTRY_NAME_ERASED = 0x41,
};

struct PACKED EXFAT_DIRENT {
    BYTE bEntryType;
    BYTE abData[31];
};
static_assert(sizeof(EXFAT_DIRENT) == 32);

// Timestamps hold a FAT date in their high 16 bits and a FAT time (2-second steps) in the low.
struct PACKED EXFAT_FILE_ENTRY {
    BYTE bEntryType;                 // 0x00: 0x85, erased 0x05
    BYTE bSecondaryCount;            // 0x01: the entries of the set after this one, 2 .. 18
    USHORT usSetChecksum;            // 0x02
    USHORT usFileAttributes;         // 0x04: EXFAT_ATTR_...
    USHORT usReserved1;              // 0x06
    ULONG ulCreateTimestamp;         // 0x08
    ULONG ulLastModifiedTimestamp;   // 0x0C
    ULONG ulLastAccessedTimestamp;   // 0x10
    BYTE bCreate10msIncrement;       // 0x14: 0 .. 199
    BYTE bLastModified10msIncrement; // 0x15
    BYTE bCreateUtcOffset;           // 0x16: bit 7 set: the low 7 bits are the offset in 15 minutes
    BYTE bLastModifiedUtcOffset;     // 0x17
    BYTE bLastAccessedUtcOffset;     // 0x18
    BYTE abReserved2[7];             // 0x19
};
static_assert(sizeof(EXFAT_FILE_ENTRY) == 32);
static_assert(offsetof(EXFAT_FILE_ENTRY, bSecondaryCount) == 0x01);
static_assert(offsetof(EXFAT_FILE_ENTRY, usSetChecksum) == 0x02);
static_assert(offsetof(EXFAT_FILE_ENTRY, usFileAttributes) == 0x04);
static_assert(offsetof(EXFAT_FILE_ENTRY, ulCreateTimestamp) == 0x08);
static_assert(offsetof(EXFAT_FILE_ENTRY, ulLastModifiedTimestamp) == 0x0C);
static_assert(offsetof(EXFAT_FILE_ENTRY, ulLastAccessedTimestamp) == 0x10);
static_assert(offsetof(EXFAT_FILE_ENTRY, bCreate10msIncrement) == 0x14);
static_assert(offsetof(EXFAT_FILE_ENTRY, bLastAccessedUtcOffset) == 0x18);
enum : USHORT { EXFAT_ATTR_DIRECTORY = 0x10 };
enum : BYTE { EXFAT_FILE_MIN_SECONDARIES = 2, EXFAT_FILE_MAX_SECONDARIES = 18 };

struct PACKED EXFAT_STREAM_ENTRY {
    BYTE bEntryType;                 // 0x00: 0xC0, erased 0x40
    BYTE bGeneralSecondaryFlags;     // 0x01: EXFAT_FLAG_...
    BYTE bReserved1;                 // 0x02
    BYTE bNameLength;                // 0x03: UTF-16 units of the name, 1 .. 255
    USHORT usNameHash;               // 0x04: of the up-cased name
    USHORT usReserved2;              // 0x06
    uint64_t ullValidDataLength;     // 0x08: bytes written; those beyond read as zeros
    ULONG ulReserved3;               // 0x10
    ULONG ulFirstCluster;            // 0x14
    uint64_t ullDataLength;          // 0x18
};
static_assert(sizeof(EXFAT_STREAM_ENTRY) == 32);
static_assert(offsetof(EXFAT_STREAM_ENTRY, bGeneralSecondaryFlags) == 0x01);
static_assert(offsetof(EXFAT_STREAM_ENTRY, bNameLength) == 0x03);
static_assert(offsetof(EXFAT_STREAM_ENTRY, usNameHash) == 0x04);
static_assert(offsetof(EXFAT_STREAM_ENTRY, ullValidDataLength) == 0x08);
static_assert(offsetof(EXFAT_STREAM_ENTRY, ulFirstCluster) == 0x14);
static_assert(offsetof(EXFAT_STREAM_ENTRY, ullDataLength) == 0x18);
enum : BYTE {
    EXFAT_FLAG_ALLOCATION_POSSIBLE = 0x01,
    // The clusters are contiguous from the first for the data length, and the FAT holds no chain.
    EXFAT_FLAG_NO_FAT_CHAIN = 0x02,
};

struct PACKED EXFAT_NAME_ENTRY {
    BYTE bEntryType;                 // 0x00: 0xC1, erased 0x41
    BYTE bGeneralSecondaryFlags;     // 0x01
    USHORT achFileName[15];          // 0x02: UTF-16
};
static_assert(sizeof(EXFAT_NAME_ENTRY) == 32);
static_assert(offsetof(EXFAT_NAME_ENTRY, achFileName) == 0x02);
enum : ULONG { EXFAT_NAME_CHARS_PER_ENTRY = 15, EXFAT_NAME_MAX_CHARS = 255 };

// The allocation bitmap (in the root directory): bit n of it is cluster n + 2, set when in use.
// TexFAT keeps two, told apart by bit 0 of the flags.
struct PACKED EXFAT_BITMAP_ENTRY {
    BYTE bEntryType;                 // 0x00: 0x81
    BYTE bBitmapFlags;               // 0x01: bit 0: the second bitmap
    BYTE abReserved[18];             // 0x02
    ULONG ulFirstCluster;            // 0x14
    uint64_t ullDataLength;          // 0x18
};
static_assert(sizeof(EXFAT_BITMAP_ENTRY) == 32);
static_assert(offsetof(EXFAT_BITMAP_ENTRY, bBitmapFlags) == 0x01);
static_assert(offsetof(EXFAT_BITMAP_ENTRY, ulFirstCluster) == 0x14);
static_assert(offsetof(EXFAT_BITMAP_ENTRY, ullDataLength) == 0x18);
enum : BYTE { EXFAT_BITMAP_SECOND = 0x01 };

// The up-case table (in the root directory): the up-case of every UTF-16 unit from 0 on, where
// 0xFFFF followed by a count stands for that many units that are their own up-case.
struct PACKED EXFAT_UPCASE_ENTRY {
    BYTE bEntryType;                 // 0x00: 0x82
    BYTE abReserved1[3];             // 0x01
    ULONG ulTableChecksum;           // 0x04: fnExFATChecksum32 of the table's bytes
    BYTE abReserved2[12];            // 0x08
    ULONG ulFirstCluster;            // 0x14
    uint64_t ullDataLength;          // 0x18
};
static_assert(sizeof(EXFAT_UPCASE_ENTRY) == 32);
static_assert(offsetof(EXFAT_UPCASE_ENTRY, ulTableChecksum) == 0x04);
static_assert(offsetof(EXFAT_UPCASE_ENTRY, ulFirstCluster) == 0x14);
static_assert(offsetof(EXFAT_UPCASE_ENTRY, ullDataLength) == 0x18);
enum : USHORT { EXFAT_UPCASE_IDENTITY_RUN = 0xFFFF };

struct PACKED EXFAT_LABEL_ENTRY {
    BYTE bEntryType;                 // 0x00: 0x83
    BYTE bCharacterCount;            // 0x01: 0 .. 11
    USHORT achVolumeLabel[11];       // 0x02: UTF-16
    BYTE abReserved[8];              // 0x18
};
static_assert(sizeof(EXFAT_LABEL_ENTRY) == 32);
static_assert(offsetof(EXFAT_LABEL_ENTRY, achVolumeLabel) == 0x02);
enum : BYTE { EXFAT_LABEL_MAX_CHARS = 11 };

// An erased file as the scan keeps it: the File entry and the Stream Extension of its set.
struct PACKED EXFATFILESET {
    EXFAT_FILE_ENTRY File;
    EXFAT_STREAM_ENTRY Stream;
};
static_assert(sizeof(EXFATFILESET) == 64);

// ---- Checksums ----

// The boot region's checksum over its first 11 sectors (cbSector bytes each), without the
// volume flags and the percentage in use of the boot sector, which change while it is mounted.
inline ULONG fnExFATBootChecksum(const BYTE* pRegion, ULONG cbSector) {
    ULONG ulSum = 0;
    const uint64_t cb = (uint64_t)cbSector * EXFAT_BOOT_CHECKSUM_SECTOR;
    for (uint64_t i = 0; i < cb; ++i) {
        if (i == offsetof(EXFAT_BOOT_SECTOR, usVolumeFlags) || i == offsetof(EXFAT_BOOT_SECTOR, usVolumeFlags) + 1 ||
            i == offsetof(EXFAT_BOOT_SECTOR, bPercentInUse))
            continue;
        ulSum = ((ulSum & 1) ? 0x80000000u : 0) + (ulSum >> 1) + pRegion[i];
    }
    return ulSum;
}

// The checksum of the up-case table's bytes.
inline ULONG fnExFATChecksum32(const BYTE* pb, uint64_t cb) {
    ULONG ulSum = 0;
    for (uint64_t i = 0; i < cb; ++i) ulSum = ((ulSum & 1) ? 0x80000000u : 0) + (ulSum >> 1) + pb[i];
    return ulSum;
}

// An entry set's checksum, over all its entries (cEntries of them) but the checksum field of
// the first, with the types as they stand: an erased set is checked with its in-use bits set
// again, as they were when it was written.
inline USHORT fnExFATSetChecksum(const EXFAT_DIRENT* pSet, ULONG cEntries, BOOL fRestoreInUse) {
    USHORT usSum = 0;
    for (ULONG e = 0; e < cEntries; ++e) {
        const BYTE* pb = (const BYTE*)&pSet[e];
        for (ULONG i = 0; i < sizeof(EXFAT_DIRENT); ++i) {
            if (e == 0 && (i == 2 || i == 3)) continue;
            const BYTE b = i == 0 && fRestoreInUse ? (BYTE)(pb[0] | EXFAT_ENTRY_IN_USE) : pb[i];
            usSum = (USHORT)(((usSum & 1) ? 0x8000 : 0) + (usSum >> 1) + b);
        }
    }
    return usSum;
}

// The name hash of a name already up-cased, cChars UTF-16 units, low byte first.
inline USHORT fnExFATNameHash(const USHORT* pachUpcased, ULONG cChars) {
    USHORT usHash = 0;
    for (ULONG i = 0; i < cChars; ++i) {
        usHash = (USHORT)(((usHash & 1) ? 0x8000 : 0) + (usHash >> 1) + (pachUpcased[i] & 0xFF));
        usHash = (USHORT)(((usHash & 1) ? 0x8000 : 0) + (usHash >> 1) + (pachUpcased[i] >> 8));
    }
    return usHash;
}

// A boot sector that names exFAT: its jump, name and signature.
inline bool fnIsExFATBootSector(const EXFAT_BOOT_SECTOR& bs) {
    static const char achName[8] = {'E', 'X', 'F', 'A', 'T', ' ', ' ', ' '};
    for (int i = 0; i < 8; ++i)
        if (bs.achFileSystemName[i] != (BYTE)achName[i]) return false;
    return bs.usBootSignature == EXFAT_BOOT_SIGNATURE && bs.bBytesPerSectorShift >= EXFAT_MIN_SECTOR_SHIFT &&
           bs.bBytesPerSectorShift <= EXFAT_MAX_SECTOR_SHIFT &&
           bs.bBytesPerSectorShift + bs.bSectorsPerClusterShift <= EXFAT_MAX_CLUSTER_SHIFT;
}

// A boot region (EXFAT_BOOT_REGION_SECTORS sectors read from its first one) whose checksum sector
// holds the checksum of the sectors before it, and whose boot sector names exFAT.
inline bool fnIsGoodExFATBootRegion(const BYTE* pRegion, ULONG cbSector) {
    EXFAT_BOOT_SECTOR bs;
    for (ULONG i = 0; i < sizeof bs; ++i) ((BYTE*)&bs)[i] = pRegion[i];
    if (!fnIsExFATBootSector(bs) || (1u << bs.bBytesPerSectorShift) != cbSector) return false;
    const ULONG ulSum = fnExFATBootChecksum(pRegion, cbSector);
    const BYTE* pCheck = pRegion + (uint64_t)cbSector * EXFAT_BOOT_CHECKSUM_SECTOR;
    for (ULONG i = 0; i < cbSector; i += 4) {
        const ULONG v = (ULONG)pCheck[i] | (ULONG)pCheck[i + 1] << 8 | (ULONG)pCheck[i + 2] << 16 | (ULONG)pCheck[i + 3] << 24;
        if (v != ulSum) return false;
    }
    return true;
}
