// The open objects behind host handles, and the helpers that the device files share.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "core/host_disk.h"

struct DriveMapEntry;

namespace devices {

class VirtualDisk;

enum class Kind { Volume, File, CdRom };

struct OpenObject {
    Kind kind = Kind::File;
    int fd = -1;
    int lockFd = -1;        // block device held with O_EXCL while locked
    bool locked = false;
    bool exclusive = false;  // fd is a block device that udisks2 opened exclusively: held as if locked
    bool writable = false;
    bool syncOnClose = false;
    char letter = 0;
    // A volume: the disk read through (over fd for a raw image or device; a container's own
    // reader, with no fd, for a container), and its byte range there.
    std::shared_ptr<VirtualDisk> disk;
    uint64_t base = 0, length = 0, position = 0;
    // A volume's geometry as its boot sector gave it when the handle first wrote a track: the
    // same for every track write through this handle, without reading the sector again.
    bool fGeometry = false;
    DEVICEPARAMS geometry{};
    // A staged target (OPEN_FLAGS_STAGED): its directory, its name there, and the name it is
    // written under until it is kept (empty: it was created under its own name, as a new file
    // whose identity is dev and ino). lastWriteError: the host code of the last failed write
    // that was not cut back since; such a target is not kept.
    bool staged = false;
    int dirFd = -1;
    std::string leaf, tempLeaf;
    dev_t dev = 0;
    ino_t ino = 0;
    ULONG lastWriteError = 0;
};

// A handle is index + 1 in one table that all threads share.
HFILE addHandle(std::unique_ptr<OpenObject> object);
OpenObject* lookup(HFILE h);
// Takes the object out of the table; null when the handle is not open.
std::unique_ptr<OpenObject> removeHandle(HFILE h);

ULONG errnoToHost(int e);

// A target name in drive form ("C:\DIR\NAME") or as a host path ("/dir/name") turned into a
// host path. Volumes are never targets.
ULONG hostPath(const char* pszName, std::string* pPath);

// The directory that holds a target, open (O_PATH), and the target's own name in it.
struct TargetPlace {
    int dirFd = -1;
    std::string leaf;
    TargetPlace() = default;
    TargetPlace(const TargetPlace&) = delete;
    TargetPlace& operator=(const TargetPlace&) = delete;
    ~TargetPlace();
};

// Finds the directory of a target name. A name in drive form is walked down from its drive's
// directory one level at a time, through no link and no "..": the levels below a target
// directory are named after a scanned volume, and a link planted among them must not carry a
// write elsewhere. A host path ("/dir/name") is the user's own and is taken as it is.
ULONG openTargetPlace(const char* pszName, TargetPlace* pPlace);

// The name of the file system that holds a directory ("" when it cannot be told); *pAttach
// says whether it is local or remote.
std::string fileSystemOfDirectory(const std::string& path, ULONG* pAttach);

// Which boot region of an exFAT volume at offset (length bytes) has a checksum that holds: the
// main one, the backup one, or none (also for a volume that is no exFAT one).
enum class ExFATBoot { None, Main, Backup };
ExFATBoot exfatBootRegion(int fd, uint64_t offset, uint64_t length);

// The CD-ROM device's answer to the request for its drive letters.
ULONG cdromLetters(void* pData, ULONG cbData);

// Why a volume must not be written: a mount of it (also through FUSE), a loop device over the
// image that is mounted or held, or another process that holds the image, such a loop device or
// the block device open for writing, or open while it serves a FUSE file system. Empty when none
// is found.
std::string volumeInUse(const DriveMapEntry& e);

// Why a target, as stat gives it (its nearest existing folder where it does not exist yet),
// would write into the source: it is the image or the file behind a loop source, or it lies on
// a file system of the source's device or disk, of a loop device over the image or that file,
// on a mount that names one of them, or on a FUSE file system served by a process that holds
// one of them open. Empty when none of these holds.
std::string targetOnSource(const DriveMapEntry& e, const struct stat& target);

}  // namespace devices
