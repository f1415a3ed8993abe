// The cleared-sector stamp and the write-track requests of a clear, which both engines share.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include "core/clear_sectors.h"

namespace {

// English month names, whatever locale the program runs in.
const char* const MONTH_NAMES[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

BYTE* fnBuildClearImage(ULONG ulSectorSize, ULONG cSectors) {
    BYTE* pImage = (BYTE*)std::calloc(cSectors, ulSectorSize);
    if (!pImage) return nullptr;
    // The time is taken once, so that every sector of one clear carries the same stamp.
    std::time_t now = std::time(nullptr);
    std::tm tmLocal{};
    localtime_r(&now, &tmLocal);
    char achStamp[CLEAR_STAMP_SIZE];
    fnFormatClearStamp(achStamp, tmLocal);
    for (ULONG i = 0; i < cSectors; ++i)
        std::memcpy(pImage + (size_t)i * ulSectorSize, achStamp, std::min<ULONG>(ulSectorSize, CLEAR_STAMP_SIZE));
    return pImage;
}

void fnFormatClearStamp(char* pachField, const std::tm& tmLocal) {
    std::memset(pachField, 0, CLEAR_STAMP_SIZE);
    int iMonth = std::clamp(tmLocal.tm_mon, 0, 11);
    std::snprintf(pachField, CLEAR_STAMP_SIZE, "\r\n>> Sector Cleared by File Vandrel/2 - %02d:%02d %s %02d, %04d <<",
                  tmLocal.tm_hour, tmLocal.tm_min, MONTH_NAMES[iMonth], tmLocal.tm_mday, tmLocal.tm_year + 1900);
}

BOOL fnTrackAddressable(uint64_t S, USHORT usSectorsPerTrack, USHORT usHeads) {
    // The track table has 63 entries; a longer track cannot be addressed through it.
    if (usSectorsPerTrack == 0 || usSectorsPerTrack > TRACK_TABLE_SIZE || usHeads == 0) return FALSE;
    // A wrapped cylinder would name another sector.
    return S / usSectorsPerTrack / usHeads <= 0xFFFF;
}

BOOL fnAddressTrackWrite(uint64_t S, ULONG cSectors, USHORT usSectorsPerTrack, USHORT usHeads,
                         TRACKLAYOUT_VNDL* pLayout) {
    if (!fnTrackAddressable(S, usSectorsPerTrack, usHeads)) return FALSE;
    uint64_t t = S / usSectorsPerTrack;
    uint64_t ullCylinder = t / usHeads;
    pLayout->bCommand = 1;
    pLayout->usFirstSector = (USHORT)(S % usSectorsPerTrack);
    pLayout->usHead = (USHORT)(t % usHeads);
    pLayout->usCylinder = (USHORT)ullCylinder;
    pLayout->cSectors = (USHORT)std::min<ULONG>(cSectors, usSectorsPerTrack - pLayout->usFirstSector);
    return TRUE;
}

void fnInitTrackLayout(TRACKLAYOUT_VNDL* pLayout, USHORT usBytesPerSector) {
    std::memset(pLayout, 0, sizeof *pLayout);
    for (USHORT i = 0; i < TRACK_TABLE_SIZE; ++i) {
        pLayout->TrackTable[i].usSectorNumber = (USHORT)(i + 1);
        pLayout->TrackTable[i].usSectorSize = usBytesPerSector;
    }
}

ULONG fnWriteTrackRun(HFILE hDrive, const TRACKGEOMETRY& geometry, uint64_t S, ULONG cSectors,
                      TRACKLAYOUT_VNDL* pLayout, const BYTE* pImage, ULONG cbImage) {
    const ULONG cImageSectors = geometry.usBytesPerSector ? cbImage / geometry.usBytesPerSector : 0;
    if (cImageSectors == 0) return HERR_INVALID_PARAMETER;
    // The packets of up to TRACK_RUN_PACKETS tracks go to the device in one request; without
    // memory for them, one request a track.
    const ULONG cPerPacket = std::max<ULONG>(1, std::min(cImageSectors, (ULONG)geometry.usSectorsPerTrack));
    const uint64_t ullTracks = (uint64_t)cSectors / cPerPacket + 2;
    const ULONG cMax = (ULONG)std::min<uint64_t>(TRACK_RUN_PACKETS, ullTracks);
    std::unique_ptr<TRACKLAYOUT_VNDL[]> pOwned(new (std::nothrow) TRACKLAYOUT_VNDL[cMax]);
    TRACKLAYOUT_VNDL* aPackets = pOwned ? pOwned.get() : pLayout;
    const ULONG cRoom = pOwned ? cMax : 1;
    ULONG cPackets = 0;
    auto send = [&]() -> ULONG {
        if (cPackets == 0) return 0;
        const ULONG rc = HostDiskControl(hDrive, IOCTL_DISK, cPackets == 1 ? DSK_WRITETRACK : DSK_WRITETRACKRUN, aPackets,
                                         cPackets * (ULONG)sizeof(TRACKLAYOUT_VNDL), (void*)pImage, cbImage);
        cPackets = 0;
        return rc;
    };
    while (cSectors > 0) {
        if (!fnAddressTrackWrite(S, std::min(cSectors, cImageSectors), geometry.usSectorsPerTrack, geometry.usHeads,
                                 pLayout)) {
            // What was addressed before is written, as one request a track would have written it.
            const ULONG rc = send();
            return rc ? rc : HERR_INVALID_PARAMETER;
        }
        if (aPackets != pLayout) aPackets[cPackets] = *pLayout;
        ++cPackets;
        S += pLayout->cSectors;
        cSectors -= pLayout->cSectors;
        if (cPackets == cRoom)
            if (ULONG rc = send()) return rc;
    }
    return send();
}
