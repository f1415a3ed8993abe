// The drive map: which drive letter stands for which volume (a byte range of an image file or a
// block device) or directory of the host. Built once, before the drive list.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace devices {
class VirtualDisk;
}

struct DriveMapOptions {
    std::vector<std::string> sources;                         // images or devices; PATH@N: partition N
    std::vector<std::pair<char, std::string>> explicitDrives; // --drive X:=PATH
    bool includeDevices = false;                              // the machine's block devices
    std::string currentDirectory;                             // C:; empty: the process's current directory
};

struct DriveMapEntry {
    enum Kind { Volume, Directory };
    char letter = 0;
    Kind kind = Volume;
    std::string path;          // image file, block device or directory
    int partition = 0;         // 0: the whole file or device; else the partition number
    uint64_t offset = 0;       // volume: first byte within path
    uint64_t length = 0;       // volume: bytes
    bool removable = false;
    bool blockDevice = false;
    std::string fileSystem;    // volume: "FAT", "HPFS", "FAT32", "exFAT", another type, or "" when unknown
    std::string bootNote;      // exFAT: why the backup boot region is the one read; empty: the main one
    // A partition: the other partitions of its table whose ranges meet its own (a damaged or
    // hand-edited table), and the byte ranges of path that are never written through it: those
    // partitions and the partition tables' own sectors.
    std::vector<int> overlaps;
    std::vector<std::pair<uint64_t, uint64_t>> protectedRanges;  // first byte, bytes
    // A container (a virtual machine's disk, a forensic or split image): its format ("VDI",
    // "VHD", "VHDX", "VMDK", "QCOW", "QCOW2", "EWF", "split raw"; empty for a raw image or a
    // device), every file it reads (path, its segments, extents, parents and backing files),
    // and its reader. offset and length are then positions on the disk it holds. Containers
    // are only read.
    std::string container;
    std::vector<std::string> containerFiles;
    std::shared_ptr<devices::VirtualDisk> disk;
    std::string description() const;  // what the letter maps to, for listings
};

// Builds the map. Returns false with a one-line message when a source does not exist, cannot
// be read, or names a partition it does not have.
bool HostBuildDriveMap(const DriveMapOptions& options, std::string* pError);
const std::vector<DriveMapEntry>& HostDriveMap();
const DriveMapEntry* HostDriveMapEntry(char letter);

// Finds the letter of a source as a front end names it: "D:", or a path (PATH@N for a
// partition; a partitioned path without @N means its first FAT, exFAT or HPFS partition). Adds
// nothing to the map. Returns 0 when none matches.
char HostFindDriveLetter(const std::string& source);

// Why the volume of a drive letter can never be written: it lies in a container, which is
// only read. The text says how to get a writable raw copy. Empty for any other volume.
std::string HostReadOnlyReason(char letter);

// Why the volume of a drive letter must not be cleared: it is mounted (directly, through FUSE,
// or through a loop device over its image), or a loop device over its image is held. Empty
// when none of these is found. A failed lock is another matter, which the user may override.
std::string HostVolumeInUse(char letter);

// Why writing the target (a host path or a name in drive form) would write into the medium of
// the drive letter's volume, in words ("it is the file behind /dev/loop0"); empty when it would
// not. HostTargetOnDrive asks the same.
std::string HostTargetOnDriveReason(const std::string& target, char letter);
