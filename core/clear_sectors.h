// The writes both engines clear with: the cleared-sector stamp, the image of stamped sectors, and
// the write-track requests that put a run of physical sectors of it on the volume.
#pragma once
#include <cstdint>
#include <ctime>
#include "core/host_disk.h"

enum : ULONG { CLEAR_STAMP_SIZE = 100, TRACK_TABLE_SIZE = 63 };

// The stamp of a cleared sector for the given local time, in a zeroed 100-byte field.
void fnFormatClearStamp(char* pachField, const std::tm& tmLocal);
// The sector image of one clear: cSectors identical sectors, each the stamp of the current local
// time followed by zeros, so that any run of them can be written from the image's start. Null
// when memory cannot be had; released with std::free.
BYTE* fnBuildClearImage(ULONG ulSectorSize, ULONG cSectors);
// Addresses the first sector S of a run of cSectors in the packet and returns how many of them
// fit on S's track. FALSE when the geometry cannot address S (no tracks, or a cylinder past 16 bits).
BOOL fnAddressTrackWrite(uint64_t S, ULONG cSectors, USHORT usSectorsPerTrack, USHORT usHeads,
                         TRACKLAYOUT_VNDL* pLayout);
// The geometry can address physical sector S: 1 to 63 sectors per track, heads, and a cylinder
// within 16 bits.
BOOL fnTrackAddressable(uint64_t S, USHORT usSectorsPerTrack, USHORT usHeads);
// A zeroed packet whose 63 table entries name sectors 1 to 63 of usBytesPerSector bytes.
void fnInitTrackLayout(TRACKLAYOUT_VNDL* pLayout, USHORT usBytesPerSector);

struct TRACKGEOMETRY {
    USHORT usSectorsPerTrack;
    USHORT usHeads;
    USHORT usBytesPerSector;
};
// Writes the image to the cSectors physical sectors from S on: one write-track packet per track
// the run touches (and per image's worth of sectors), sent together as few requests as can hold
// them (TRACK_RUN_PACKETS each). Returns 0 or the code of the request that failed;
// HERR_INVALID_PARAMETER when the geometry cannot address a sector of the run (the sectors in
// front of it are written).
ULONG fnWriteTrackRun(HFILE hDrive, const TRACKGEOMETRY& geometry, uint64_t S, ULONG cSectors,
                      TRACKLAYOUT_VNDL* pLayout, const BYTE* pImage, ULONG cbImage);
