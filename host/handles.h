// The open objects behind host handles, and the helpers that the device files share.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "core/host_disk.h"

struct DriveMapEntry;

namespace devices {

enum class Kind { Volume, File, CdRom };

struct OpenObject {
    Kind kind = Kind::File;
    int fd = -1;
    int lockFd = -1;        // block device held with O_EXCL while locked
    bool locked = false;
    bool writable = false;
    bool syncOnClose = false;
    char letter = 0;
    uint64_t base = 0, length = 0, position = 0;
    // A volume's geometry as its boot sector gave it when the handle first wrote a track: the
    // same for every track write through this handle, without reading the sector again.
    bool fGeometry = false;
    DEVICEPARAMS geometry{};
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

// The CD-ROM device's answer to the request for its drive letters.
ULONG cdromLetters(void* pData, ULONG cbData);

// Why a volume must not be written: a mount of it (also through FUSE), or a loop device over
// the image that is mounted or held. Empty when none is found.
std::string volumeInUse(const DriveMapEntry& e);

// Whether a file system on device targetDev is a loop device over the source image or a mount
// whose source is the source itself.
bool onLoopOrMountOf(const DriveMapEntry& e, dev_t targetDev);

}  // namespace devices
