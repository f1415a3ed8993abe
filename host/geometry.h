// Device geometry as the host reports it, and the track write turned back into volume sectors
// with that same geometry. Pure arithmetic over a volume's first sector; no device access.
#pragma once
#include <cstdint>
#include "core/host_disk.h"

// The device parameters of a volume from its boot sector (at least 512 bytes): the BPB's
// values, or 512-byte sectors and the volume's size when it has no usable BPB.
DEVICEPARAMS HostParamsFromBootSector(const BYTE* pSector, uint64_t cbVolume, bool fRemovable);

// The run of volume sectors a track write addresses: checks the packet against the geometry
// and the volume's size. Returns 0 with *pSector and *pcSectors set, or the error to refuse it.
ULONG HostTrackWriteSectors(const TRACKLAYOUT_VNDL& layout, const DEVICEPARAMS& params, uint64_t cbVolume,
                            ULONG cbData, uint64_t* pSector, ULONG* pcSectors);
