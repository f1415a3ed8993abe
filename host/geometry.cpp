/*
 * Derives a volume's device parameters from its boot sector and turns track-based write requests
 * into linear sector ranges. An exFAT sector gets an invented geometry, a plausible FAT parameter
 * block is copied, and anything else is described by its size alone. The sector count is then
 * capped to the medium, and the cylinder count and device type are computed from the capped value.
 * The track check relies on the resulting sector size, geometry and counts, so a volume without a
 * geometry takes no track writes.
 */
#include "host/geometry.h"

#include <algorithm>
#include <cstring>

#include "formats/exfat.h"
#include "formats/fat.h"

namespace {

enum : ULONG { EXFAT_TRACK_SECTORS = 63, EXFAT_MIN_HEADS = 255, MAX_CYLINDERS = 65536 };

// An exFAT volume has no geometry of its own: its sectors are laid out on tracks of 63 with as
// many heads as keep every sector within a 16-bit cylinder, and no hidden sectors, so that a
// track write can address each sector of the volume.
DEVICEPARAMS exfatParams(const EXFAT_BOOT_SECTOR& bs, uint64_t cbVolume) {
    DEVICEPARAMS p{};
    p.usBytesPerSector = (USHORT)(1u << bs.bBytesPerSectorShift);
    // The smallest of the claimed length, the medium's real size and what the 32-bit count can
    // hold.
    const uint64_t total = std::min<uint64_t>({bs.ullVolumeLength, cbVolume / p.usBytesPerSector, UINT32_MAX});
    // Just one of the two counts is filled: 65535 sectors go into the 16-bit field, 65536 into the
    // 32-bit one, and the other stays zero.
    if (total < 65536) p.cSectors = (USHORT)total;
    else p.cLargeSectors = (ULONG)total;
    // Rounds up the heads needed at 63 * 65536 = 4128768 sectors per head. The floor of 255 heads
    // covers 1052835840 sectors; the largest count, 4294967295, needs 1041.
    const uint64_t heads = (total + (uint64_t)EXFAT_TRACK_SECTORS * MAX_CYLINDERS - 1) / ((uint64_t)EXFAT_TRACK_SECTORS * MAX_CYLINDERS);
    p.usSectorsPerTrack = EXFAT_TRACK_SECTORS;
    p.cHeads = (USHORT)std::clamp<uint64_t>(heads, EXFAT_MIN_HEADS, 0xFFFF);
    return p;
}

// Expects the capped size in bytes. The limits are inclusive and tested in rising order, so 2880
// sectors of 512 bytes, 1474560 in all, give 7.
BYTE diskType(bool fRemovable, uint64_t bytes) {
    if (!fRemovable) return DEVTYPE_FIXED;
    if (bytes <= 737280) return 2;   // 3.5-inch 720 KB
    if (bytes <= 1474560) return 7;  // 1.44 MB and other removable media
    if (bytes <= 2949120) return 9;  // 2.88 MB
    return 7;
}

}  // namespace

// pSector must hold at least a whole EXFAT_BOOT_SECTOR, since both layouts are copied out of it
// before either is judged.
DEVICEPARAMS HostParamsFromBootSector(const BYTE* pSector, uint64_t cbVolume, bool fRemovable) {
    FAT_BPB bpb;
    memcpy(&bpb, pSector + 0x0B, sizeof bpb);
    EXFAT_BOOT_SECTOR exfat;
    memcpy(&exfat, pSector, sizeof exfat);
    const bool fExFAT = fnIsExFATBootSector(exfat);
    DEVICEPARAMS p = fExFAT ? exfatParams(exfat, cbVolume) : DEVICEPARAMS{};
    // The size must be a power of two of at least 128: 512 & 511 is 0, but 520 & 519 is 512 and
    // fails. This also rules out zero, by which the code below divides.
    bool usable = !fExFAT && bpb.usBytesPerSector >= 128 && (bpb.usBytesPerSector & (bpb.usBytesPerSector - 1)) == 0 &&
                  (bpb.cSectors != 0 || bpb.cLargeSectors != 0);
    if (usable) {
        p.usBytesPerSector = bpb.usBytesPerSector;
        p.bSectorsPerCluster = bpb.bSectorsPerCluster;
        p.usReservedSectors = bpb.usReservedSectors;
        p.cFATs = bpb.cFATs;
        p.cRootEntries = bpb.cRootEntries;
        p.cSectors = bpb.cSectors;
        p.bMedia = bpb.uchMediaType;
        p.usSectorsPerFAT = bpb.usSectorsPerFAT;
        p.usSectorsPerTrack = bpb.usSectorsPerTrack;
        p.cHeads = bpb.usHeads;
        p.cHiddenSectors = bpb.ulHiddenSectors;
        // A nonzero 16-bit count wins, and the 32-bit one is then cleared so that the two cannot
        // disagree.
        p.cLargeSectors = bpb.cSectors ? 0 : bpb.cLargeSectors;
    } else if (!fExFAT) {
        // Without a usable parameter block the whole medium is counted in 512-byte sectors. Heads
        // and sectors per track stay zero, so no cylinders are computed and HostTrackWriteSectors
        // refuses these parameters.
        uint64_t sectors = cbVolume / 512;
        p.usBytesPerSector = 512;
        if (sectors < 65536) p.cSectors = (USHORT)sectors;
        else p.cLargeSectors = (ULONG)std::min<uint64_t>(sectors, UINT32_MAX);
    }
    // A count beyond the medium is no sector of it.
    uint64_t mediumSectors = cbVolume / p.usBytesPerSector;
    uint64_t total = fnBPBTotalSectors(p.cSectors, p.cLargeSectors);
    if (total > mediumSectors) {
        total = mediumSectors;
        // The capped count stays in the field that held it before, and the other one is zero.
        p.cSectors = total < 65536 && p.cSectors ? (USHORT)total : 0;
        p.cLargeSectors = p.cSectors ? 0 : (ULONG)std::min<uint64_t>(total, UINT32_MAX);
    }
    // Only whole cylinders count: 2880 sectors with 18 per track and 2 heads give 80. The test
    // avoids a division by zero.
    if (p.usSectorsPerTrack && p.cHeads)
        p.cCylinders = (USHORT)std::min<uint64_t>(total / ((uint64_t)p.usSectorsPerTrack * p.cHeads), 0xFFFF);
    p.bDeviceType = diskType(fRemovable, total * p.usBytesPerSector);
    p.fsDeviceAttr = fRemovable ? 0 : 1;  // bit 0: not removable
    return p;
}

// Checks one track request against the geometry and converts it to a volume-relative start and
// count. The outputs are written only on success.
ULONG HostTrackWriteSectors(const TRACKLAYOUT_VNDL& t, const DEVICEPARAMS& p, uint64_t cbVolume, ULONG cbData,
                            uint64_t* pSector, ULONG* pcSectors) {
    if (p.usSectorsPerTrack == 0 || p.usSectorsPerTrack > 63 || p.cHeads == 0 || p.usBytesPerSector == 0)
        return HERR_INVALID_PARAMETER;
    // usFirstSector counts from 0, so the sum may equal the track length. With at most 63 sectors
    // per track, the TrackTable index below cannot pass 62.
    if (t.cSectors == 0 || t.usHead >= p.cHeads || (ULONG)t.usFirstSector + t.cSectors > p.usSectorsPerTrack)
        return HERR_INVALID_PARAMETER;
    // The table must list the sectors in ascending order without gaps, numbered from 1, because
    // the request becomes a single contiguous range.
    for (ULONG i = t.usFirstSector; i < (ULONG)t.usFirstSector + t.cSectors; ++i)
        if (t.TrackTable[i].usSectorNumber != i + 1 || t.TrackTable[i].usSectorSize != p.usBytesPerSector)
            return HERR_INVALID_PARAMETER;
    if (cbData < (uint64_t)t.cSectors * p.usBytesPerSector) return HERR_INVALID_PARAMETER;
    // With 63 sectors per track, cylinder 0, head 1 and first sector 0 give 63; if 63 sectors are
    // hidden, that is sector 0 of the volume.
    uint64_t absolute = ((uint64_t)t.usCylinder * p.cHeads + t.usHead) * p.usSectorsPerTrack + t.usFirstSector;
    // Tested before the unsigned subtraction, which would otherwise wrap to a huge sector number.
    if (absolute < p.cHiddenSectors) return HERR_SEEK;
    uint64_t sector = absolute - p.cHiddenSectors;
    // Both the declared count and the real size limit the write, which may end exactly at the last
    // sector.
    uint64_t volumeSectors = std::min<uint64_t>(fnBPBTotalSectors(p.cSectors, p.cLargeSectors), cbVolume / p.usBytesPerSector);
    if (sector + t.cSectors > volumeSectors) return HERR_SEEK;
    *pSector = sector;
    *pcSectors = t.cSectors;
    return 0;
}
