// The disk and file services the program needs of its host. Every call that can fail returns 0
// or a host error code. The host realises them; nothing outside host/ knows how.
#pragma once
#include <cstddef>
#include <cstdint>
#include "formats/types.h"

typedef ULONG HFILE;  // 0: no file
typedef ULONG HEV;    // 0: no event

// Host error codes the callers test.
enum : ULONG {
    HERR_FILE_NOT_FOUND = 2,
    HERR_PATH_NOT_FOUND = 3,
    HERR_ACCESS_DENIED = 5,
    HERR_INVALID_HANDLE = 6,
    HERR_NOT_ENOUGH_MEMORY = 8,
    HERR_WRITE_PROTECT = 19,
    HERR_NOT_READY = 21,
    HERR_SEEK = 25,
    HERR_WRITE_FAULT = 29,
    HERR_READ_FAULT = 30,
    HERR_SHARING_VIOLATION = 32,
    HERR_LOCK_VIOLATION = 33,
    HERR_FILE_EXISTS = 80,
    HERR_INVALID_PARAMETER = 87,
    HERR_DISK_FULL = 112,
    HERR_INVALID_CATEGORY = 117,
    HERR_NAME_TOO_LONG = 206,
    // A target name leads through a symbolic link, which target paths never follow. The old
    // system had no links and no code for this one.
    HERR_LINK_IN_PATH = 1921,
};

// HostOpen: what to do with the name.
enum : ULONG {
    OPEN_IF_EXISTS = 0x01,      // open only if it exists
    OPEN_CREATE_NEW = 0x10,     // create only; HERR_FILE_EXISTS when the name exists
    OPEN_CREATE_REPLACE = 0x12, // create, or replace an existing file
};

// HostOpen: access, sharing and flags.
enum : ULONG {
    OPEN_ACCESS_READONLY = 0x0000,
    OPEN_ACCESS_READWRITE = 0x0002,
    OPEN_SHARE_DENYREADWRITE = 0x0010,
    OPEN_SHARE_DENYNONE = 0x0040,
    OPEN_FLAGS_NO_CACHE = 0x1000,
    OPEN_FLAGS_FAIL_ON_ERROR = 0x2000,
    OPEN_FLAGS_WRITE_THROUGH = 0x4000,
    OPEN_FLAGS_DASD = 0x8000,   // direct access to a drive
    // The user named this very target and asked to replace it: a file that has further hard
    // links may then be replaced. Without it such a file is refused, as is anything that is
    // not a regular file.
    OPEN_FLAGS_NAMED_TARGET = 0x10000,
    // A target that takes its name only when HostCloseTarget keeps it. A new name is created
    // exclusively; where a file of that name exists (and the open replaces it), that file is
    // neither cut nor removed: the writes go to a new file beside it, created exclusively in the
    // same directory, which takes over the name only once it is kept. Closed any other way, the
    // target is discarded: a file it created goes, an old file stays as it was.
    OPEN_FLAGS_STAGED = 0x20000,
};

// The open modes the program uses.
// scans, the search and batch recovery
constexpr ULONG OPEN_MODE_DRIVE_READ = OPEN_FLAGS_DASD | OPEN_SHARE_DENYNONE | OPEN_ACCESS_READONLY;
// single recovery and view
constexpr ULONG OPEN_MODE_DRIVE_READ_UNCACHED = OPEN_MODE_DRIVE_READ | OPEN_FLAGS_WRITE_THROUGH | OPEN_FLAGS_NO_CACHE;
// clearing and locking
constexpr ULONG OPEN_MODE_DRIVE_WRITE =
    OPEN_FLAGS_DASD | OPEN_FLAGS_WRITE_THROUGH | OPEN_FLAGS_NO_CACHE | OPEN_SHARE_DENYNONE | OPEN_ACCESS_READWRITE;
// recovery targets
constexpr ULONG OPEN_MODE_TARGET =
    OPEN_FLAGS_WRITE_THROUGH | OPEN_FLAGS_NO_CACHE | OPEN_SHARE_DENYREADWRITE | OPEN_ACCESS_READWRITE;
// the targets of a batch: written without waiting for the disk, made durable together at the
// batch's end (HostFlushFileSystem)
constexpr ULONG OPEN_MODE_BATCH_TARGET = OPEN_FLAGS_NO_CACHE | OPEN_SHARE_DENYREADWRITE | OPEN_ACCESS_READWRITE;

// Attach types of HostQueryFileSystem.
enum : ULONG { FSAT_LOCAL = 3, FSAT_REMOTE = 4 };

// Device-control categories and functions.
enum : ULONG {
    IOCTL_DISK = 8,
    DSK_LOCKDRIVE = 0x00,
    DSK_UNLOCKDRIVE = 0x01,
    DSK_REDETERMINEMEDIA = 0x02,
    DSK_BEGINFORMAT = 0x04,
    DSK_WRITETRACK = 0x44,
    // Several write-track packets in one request: the parameter packet holds them one after
    // another (cbParm a multiple of the packet's size, at most TRACK_RUN_PACKETS), for tracks
    // that follow one another on the disk, and each takes its sectors from the start of the
    // one data packet. They are checked as one write track each; the sectors of the packets in
    // front of the first refused one are written, and its code is returned.
    DSK_WRITETRACKRUN = 0x7E,
    DSK_GETDEVICEPARAMS = 0x63,
    IOCTL_CDROMDISK2 = 0x82,
    CDROMDISK2_DRIVELETTERS = 0x60,
};

#define CDROM_DEVICE_NAME "\\DEV\\CD-ROM2$"

enum : BYTE { DEVTYPE_FIXED = 5 };

// Data packet of the get-device-parameters request (36 bytes).
struct PACKED DEVICEPARAMS {
    USHORT usBytesPerSector;
    BYTE bSectorsPerCluster;
    USHORT usReservedSectors;
    BYTE cFATs;
    USHORT cRootEntries;
    USHORT cSectors;
    BYTE bMedia;
    USHORT usSectorsPerFAT;
    USHORT usSectorsPerTrack;
    USHORT cHeads;
    ULONG cHiddenSectors;
    ULONG cLargeSectors;
    BYTE abReserved[6];
    USHORT cCylinders;
    BYTE bDeviceType;
    USHORT fsDeviceAttr;
};
static_assert(sizeof(DEVICEPARAMS) == 36);
static_assert(offsetof(DEVICEPARAMS, usSectorsPerFAT) == 11);
static_assert(offsetof(DEVICEPARAMS, cHiddenSectors) == 17);
static_assert(offsetof(DEVICEPARAMS, cLargeSectors) == 21);
static_assert(offsetof(DEVICEPARAMS, cCylinders) == 31);
static_assert(offsetof(DEVICEPARAMS, bDeviceType) == 33);
static_assert(offsetof(DEVICEPARAMS, fsDeviceAttr) == 34);

// Parameter packet of the get-device-parameters request.
struct PACKED DEVICEPARAMS_PARM {
    BYTE bInfoType;  // 0: recommended parameters
    BYTE bDriveUnit; // drive index, 0 = A:
};

// Parameter packet of the write-track request (261 bytes).
struct PACKED TRACKTABLE_ENTRY {
    USHORT usSectorNumber;
    USHORT usSectorSize;
};
struct PACKED TRACKLAYOUT_VNDL {
    BYTE bCommand;
    USHORT usHead;
    USHORT usCylinder;
    USHORT usFirstSector;
    USHORT cSectors;
    TRACKTABLE_ENTRY TrackTable[63];
};
static_assert(sizeof(TRACKLAYOUT_VNDL) == 261);
enum : ULONG { TRACK_RUN_PACKETS = 256 };
static_assert(offsetof(TRACKLAYOUT_VNDL, usFirstSector) == 5);
static_assert(offsetof(TRACKLAYOUT_VNDL, cSectors) == 7);
static_assert(offsetof(TRACKLAYOUT_VNDL, TrackTable) == 9);

// Data packet of the CD-ROM drive-letter request.
struct PACKED CDROMDRIVELETTERS {
    USHORT cDrives;
    USHORT usFirstDrive;
};

// Dates and times as FAT keeps them: date bits 0-4 day, 5-8 month, 9-15 years since 1980;
// time bits 0-4 seconds / 2, 5-10 minutes, 11-15 hours. Local time.
struct HOSTPATHINFO {
    USHORT fdateCreation, ftimeCreation;
    USHORT fdateLastAccess, ftimeLastAccess;
    USHORT fdateLastWrite, ftimeLastWrite;
    uint64_t cbFile;
    ULONG attrFile;  // 0x10 directory
};
enum : ULONG { FILE_DIRECTORY = 0x10 };

ULONG HostOpen(const char* pszName, ULONG fsOpenFlags, ULONG fsOpenMode, HFILE* phFile);
ULONG HostClose(HFILE hFile);
// Closes a target opened with OPEN_FLAGS_STAGED. fKeep: waits for its data to reach the disk
// (fdatasync), then gives it its name, replacing the old file of that name where there was one;
// a target whose last write failed (and that was not cut back since, HostSetFileSize), or whose
// flush or renaming fails, is discarded instead and the failure returned (HERR_DISK_FULL when
// the disk had no room). Not fKeep: discards it; returns the last write's failure, if any, so
// that the caller can tell why. Any other handle is closed as HostClose closes it.
ULONG HostCloseTarget(HFILE hFile, BOOL fKeep);
ULONG HostRead(HFILE hFile, void* pBuffer, ULONG cbRead, ULONG* pcbActual);
ULONG HostWrite(HFILE hFile, const void* pBuffer, ULONG cbWrite, ULONG* pcbActual);
ULONG HostSeek(HFILE hFile, uint64_t ullPosition);  // from the start
// A hint that cb bytes at ullPosition will be read soon: the host may start reading them now,
// beside whatever the caller does meanwhile. Nothing of a volume past its end.
void HostPrefetch(HFILE hFile, uint64_t ullPosition, ULONG cb);
// Cuts or extends an open file (never a volume) to cbFile bytes; the position stays.
ULONG HostSetFileSize(HFILE hFile, uint64_t cbFile);
// hFile may be (HFILE)-1 for requests that name their drive in the parameter packet.
ULONG HostDiskControl(HFILE hFile, ULONG ulCategory, ULONG ulFunction, void* pParm, ULONG cbParm,
                      void* pData, ULONG cbData);
ULONG HostQueryFileSystem(const char* pszDrive, ULONG* pfAttach, char* pszName, ULONG cbName);
ULONG HostQueryDrives(ULONG* pulCurrent, ULONG* pulMap);  // current: 1 = A:; map: bit 0 = A:
ULONG HostQueryPathInfo(const char* pszPath, HOSTPATHINFO* pInfo);
ULONG HostSetPathInfo(const char* pszPath, const HOSTPATHINFO* pInfo);  // write date and time
ULONG HostSetFileInfo(HFILE hFile, const HOSTPATHINFO* pInfo);          // the same, of an open file
ULONG HostCreateDir(const char* pszPath);
ULONG HostDelete(const char* pszPath);
// Whether a wildcard mask matches a name or a directory path, ignoring case: "*" any run of
// characters, across the levels of a path; "?" one character but "\"; "\" the separator,
// and "\*" also no level at all ("\DOCS\*" matches \DOCS and every path below it).
BOOL HostMatchName(const char* pszText, const char* pszMask);
// The same of UTF-8 texts, a character at a time.
BOOL HostMatchUtf8Name(const char* pszText, const char* pszMask);
void HostMapCase(char* pBuffer, ULONG cb);
void HostSleep(ULONG ulMs);

ULONG HostCreateEvent(HEV* phev);  // unnamed, reset
ULONG HostPostEvent(HEV hev);
ULONG HostWaitEvent(HEV hev);      // no time limit
ULONG HostResetEvent(HEV hev);

// Names on the volumes are bytes in the volume's code page; targets are named in the host's
// encoding. Converts a volume name (NUL-terminated) for use in a target path or on screen.
ULONG HostVolumeNameToHost(const char* pszVolumeName, char* pszHostName, ULONG cbHostName);
// The other way: a name typed on the host (a mask, say) in the volume's code page.
ULONG HostHostNameToVolume(const char* pszHostName, char* pszVolumeName, ULONG cbVolumeName);

// Threads: start fn(pArg) with a stack of cbStack bytes; wait for it to end.
typedef ULONG TID;
ULONG HostStartThread(void (*pfn)(void*), void* pArg, ULONG cbStack, TID* ptid);
ULONG HostWaitThread(TID tid);

// TRUE when writing pszTarget (a target path) would write to the medium behind the drive
// pszDrive ("D:"): the target's file system lives on that device, or the target is its image.
BOOL HostTargetOnDrive(const char* pszTarget, const char* pszDrive);
// While on, the directories that target names in drive form are walked through are kept open
// and reused for the next name in the same directory, instead of being walked level by level
// again: a batch turns it on for its run and off at its end, which forgets them. While on,
// HostTargetOnDrive also keeps its answer for a directory per file system, so that the mount
// table is read once per target file system.
void HostCacheTargetDirectories(BOOL fOn);
// Makes everything written to the file system that holds the directory (a target name in drive
// form or a host path) durable: one flush for a whole batch of targets.
// Waits for a flush started in the background on that file system and reports its failure too.
ULONG HostFlushFileSystem(const char* pszDirectory);
// Starts writing out what was written to that file system so far, on a thread of the host's,
// and returns at once; nothing when such a flush is still running. A long batch starts one now
// and then, so that its last flush (HostFlushFileSystem, which is still needed) has less to wait
// for while the disk works beside the batch.
void HostFlushFileSystemInBackground(const char* pszDirectory);
