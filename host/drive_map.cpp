// The drive map: sources, partitions and file systems found through libblkid.
#include "host/drive_map.h"

#include <blkid/blkid.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

#include "core/shown_text.h"
#include "host/handles.h"
#include "host/udisks.h"
#include "host/virtual_disk.h"

namespace {

const uint64_t kFloppyMaxBytes = 2949120;

std::vector<DriveMapEntry> g_map;
std::mutex g_mapMutex;

struct SourceName {
    std::string path;
    int partition = 0;  // 0: none given
};

// "PATH@N" names partition N, unless PATH@N is itself an existing file.
SourceName splitSource(const std::string& source) {
    SourceName s{source, 0};
    size_t at = source.rfind('@');
    if (at == std::string::npos || at + 1 >= source.size()) return s;
    std::string digits = source.substr(at + 1);
    if (!std::all_of(digits.begin(), digits.end(), ::isdigit)) return s;
    struct stat st;
    if (stat(source.c_str(), &st) == 0) return s;
    s.path = source.substr(0, at);
    s.partition = atoi(digits.c_str());
    return s;
}

std::string realPath(const std::string& path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? std::string(buf) : path;
}

bool byteLength(int fd, uint64_t* pLength, bool* pBlock) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    *pBlock = S_ISBLK(st.st_mode);
    if (*pBlock) return ioctl(fd, BLKGETSIZE64, pLength) == 0;
    if (!S_ISREG(st.st_mode)) return false;
    *pLength = (uint64_t)st.st_size;
    return true;
}

// The file systems the program reads, as the probe names them.
bool isOurs(const std::string& fs) { return fs == "FAT" || fs == "FAT32" || fs == "exFAT" || fs == "HPFS"; }

// The file system of a byte range, as the program names it: "FAT" (12- and 16-bit FAT),
// "exFAT", "HPFS", or the type libblkid gives ("FAT32", "ext4", ...); "" when none is recognised.
// With fOursOnly, only FAT, exFAT and HPFS are looked for.
std::string probeFileSystem(int fd, uint64_t offset, uint64_t length, bool fOursOnly = false) {
    blkid_probe pr = blkid_new_probe();
    if (!pr) return "";
    std::string result;
    if (blkid_probe_set_device(pr, fd, (blkid_loff_t)offset, (blkid_loff_t)length) == 0) {
        blkid_probe_enable_superblocks(pr, 1);
        blkid_probe_set_superblocks_flags(pr, BLKID_SUBLKS_TYPE | BLKID_SUBLKS_VERSION);
        blkid_probe_enable_partitions(pr, 0);
        char vfat[] = "vfat", exfat[] = "exfat", hpfs[] = "hpfs";
        char* ours[] = {vfat, exfat, hpfs, nullptr};
        if (fOursOnly) blkid_probe_filter_superblocks_type(pr, BLKID_FLTR_ONLYIN, ours);
        if (blkid_do_safeprobe(pr) == 0) {
            const char* type = nullptr;
            const char* version = nullptr;
            blkid_probe_lookup_value(pr, "TYPE", &type, nullptr);
            blkid_probe_lookup_value(pr, "VERSION", &version, nullptr);
            std::string t = type ? type : "";
            std::string v = version ? version : "";
            if (t == "vfat" || t == "msdos") result = (v == "FAT32") ? "FAT32" : "FAT";
            else if (t == "hpfs") result = "HPFS";
            else if (t == "exfat") result = "exFAT";
            else result = t;
        }
    }
    blkid_free_probe(pr);
    return result;
}

struct Partition {
    int number;
    uint64_t offset, length;
};

using ByteRange = std::pair<uint64_t, uint64_t>;  // first byte, bytes

// The sectors a partition table of this type occupies at its offset: a GPT its header and
// entries (and their copy at the end of the disk), any other one sector.
void addTableSectors(blkid_parttable table, uint64_t length, std::vector<ByteRange>* pTables) {
    if (!table) return;
    const uint64_t offset = (uint64_t)blkid_parttable_get_offset(table);
    const char* type = blkid_parttable_get_type(table);
    if (type && strcmp(type, "gpt") == 0) {
        pTables->push_back({0, std::min<uint64_t>(length, 34 * 512)});
        if (length > 33 * 512) pTables->push_back({length - 33 * 512, 33 * 512});
    } else {
        pTables->push_back({offset, 512});
    }
}

// The partitions of a partitioned image or disk, in partition order; empty for a bare volume.
// *pTables: the sectors of its partition tables.
std::vector<Partition> probePartitions(int fd, uint64_t length, std::vector<ByteRange>* pTables) {
    std::vector<Partition> parts;
    blkid_probe pr = blkid_new_probe();
    if (!pr) return parts;
    if (blkid_probe_set_device(pr, fd, 0, (blkid_loff_t)length) == 0) {
        blkid_probe_enable_superblocks(pr, 0);
        blkid_probe_enable_partitions(pr, 1);
        blkid_probe_set_partitions_flags(pr, BLKID_PARTS_ENTRY_DETAILS);
        blkid_partlist list = blkid_probe_get_partitions(pr);
        if (list) addTableSectors(blkid_partlist_get_table(list), length, pTables);
        int n = list ? blkid_partlist_numof_partitions(list) : 0;
        for (int i = 0; i < n; ++i) {
            blkid_partition par = blkid_partlist_get_partition(list, i);
            blkid_parttable nested = blkid_partition_get_table(par);
            if (nested && nested != blkid_partlist_get_table(list)) addTableSectors(nested, length, pTables);
            if (blkid_partition_is_extended(par)) continue;  // the container of the logical ones
            uint64_t start = (uint64_t)blkid_partition_get_start(par) * 512;
            uint64_t size = (uint64_t)blkid_partition_get_size(par) * 512;
            if (size == 0 || start >= length) continue;
            size = std::min(size, length - start);
            parts.push_back({blkid_partition_get_partno(par), start, size});
        }
    }
    blkid_free_probe(pr);
    std::sort(parts.begin(), parts.end(), [](const Partition& a, const Partition& b) { return a.number < b.number; });
    return parts;
}

bool meet(uint64_t aStart, uint64_t aLength, uint64_t bStart, uint64_t bLength) {
    return aStart < bStart + bLength && bStart < aStart + aLength;
}

// What a partition must never write: every other partition that meets it, and the tables.
void markNeighbours(DriveMapEntry* pEntry, const std::vector<Partition>& parts, const std::vector<ByteRange>& tables) {
    for (const Partition& q : parts) {
        if (q.number == pEntry->partition || !meet(pEntry->offset, pEntry->length, q.offset, q.length)) continue;
        pEntry->overlaps.push_back(q.number);
        pEntry->protectedRanges.push_back({q.offset, q.length});
    }
    pEntry->protectedRanges.insert(pEntry->protectedRanges.end(), tables.begin(), tables.end());
}

// An exFAT volume is read from the boot region whose checksum holds; the map says when that is
// the backup, or when neither holds.
void noteExFATBoot(int fd, DriveMapEntry* pEntry) {
    if (pEntry->fileSystem != "exFAT") return;
    switch (devices::exfatBootRegion(fd, pEntry->offset, pEntry->length)) {
    case devices::ExFATBoot::Main: break;
    case devices::ExFATBoot::Backup:
        pEntry->bootNote = VANDREL_TEXT("core", "main boot region's checksum fails: read from the backup");
        break;
    case devices::ExFATBoot::None: pEntry->bootNote = VANDREL_TEXT("core", "neither boot region's checksum holds"); break;
    }
}

bool sysfsRemovable(const std::string& devPath) {
    struct stat st;
    if (stat(devPath.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return false;
    std::string sys = realPath("/sys/dev/block/" + std::to_string(major(st.st_rdev)) + ":" +
                               std::to_string(minor(st.st_rdev)));
    for (int up = 0; up < 2; ++up) {
        std::ifstream in(sys + "/removable");
        int flag = 0;
        if (in >> flag) return flag != 0;
        sys = sys.substr(0, sys.rfind('/'));  // a partition: ask its disk
    }
    return false;
}

// The volumes of one source: one for a bare volume, one per partition otherwise.
bool volumesOf(const std::string& source, std::vector<DriveMapEntry>* pOut, std::string* pError) {
    SourceName name = splitSource(source);
    // A FIFO, socket or character device is refused before it is opened: opening one can block
    // for ever or act on the device (a tape rewinds). The open itself does not block either, in
    // case the name changes in between.
    struct stat st;
    if (stat(name.path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
        *pError = name.path + " is not an image file or a block device";
        return false;
    }
    std::string udisksWhy;
    int fd = devices::openBlockDevice(name.path, O_RDONLY | O_CLOEXEC | O_NONBLOCK, &udisksWhy);
    if (fd < 0) {
        *pError = "cannot read " + name.path + ": " + strerror(errno) + (udisksWhy.empty() ? "" : " (udisks2: " + udisksWhy + ")");
        return false;
    }
    uint64_t length = 0;
    bool block = false;
    bool ok = byteLength(fd, &length, &block);
    if (!ok) {
        close(fd);
        *pError = name.path + " is not an image file or a block device";
        return false;
    }
    DriveMapEntry base;
    base.kind = DriveMapEntry::Volume;
    base.path = realPath(name.path);
    base.blockDevice = block;
    base.removable = block && sysfsRemovable(base.path);
    devices::Container container;
    if (!devices::openContainer(name.path, fd, &container, pError)) {
        close(fd);
        return false;
    }
    base.container = container.format;
    base.containerFiles = container.files;
    base.disk = container.disk;

    // libblkid reads a container's disk from a copy of its tables and volume signatures.
    std::unique_ptr<devices::ProbeCopy> copy;
    int probeFd = fd;
    if (container.disk) {
        copy = std::make_unique<devices::ProbeCopy>(*container.disk);
        if (copy->fd() < 0) {
            close(fd);
            *pError = "cannot read " + name.path + ": " + strerror(errno);
            return false;
        }
        copy->copyTables();
        probeFd = copy->fd();
        length = container.disk->size();
    }
    std::string wholeFs = probeFileSystem(probeFd, 0, length);
    std::vector<Partition> parts, allParts;
    std::vector<ByteRange> tables;
    if (wholeFs.empty()) parts = allParts = probePartitions(probeFd, length, &tables);
    // A bare exFAT volume whose main boot sector is damaged is still found by its backup.
    if (wholeFs.empty() && parts.empty() && devices::exfatBootRegion(probeFd, 0, length) == devices::ExFATBoot::Backup)
        wholeFs = "exFAT";
    // The partitions' own heads hold their signatures and the tables nested in them (a BSD
    // label), which may name further partitions.
    for (int pass = 0; copy && !allParts.empty() && pass < 3; ++pass) {
        for (const Partition& p : allParts) copy->copyVolumeEnds(p.offset, p.length);
        std::vector<ByteRange> again;
        std::vector<Partition> found = probePartitions(probeFd, length, &again);
        if (found.size() == allParts.size()) break;
        parts = allParts = found;
        tables = again;
    }
    if (copy)
        for (const Partition& p : allParts) copy->copyVolumeEnds(p.offset, p.length);
    if (name.partition != 0) {
        auto it = std::find_if(parts.begin(), parts.end(), [&](const Partition& p) { return p.number == name.partition; });
        if (it == parts.end()) {
            close(fd);
            *pError = name.path + " has no partition " + std::to_string(name.partition);
            return false;
        }
        parts = {*it};
    }
    if (parts.empty()) {
        DriveMapEntry e = base;
        e.length = length;
        e.fileSystem = wholeFs;
        noteExFATBoot(probeFd, &e);
        pOut->push_back(e);
    }
    for (const Partition& p : parts) {
        DriveMapEntry e = base;
        e.partition = p.number;
        e.offset = p.offset;
        e.length = p.length;
        e.fileSystem = probeFileSystem(probeFd, p.offset, p.length);
        if (e.fileSystem.empty() && devices::exfatBootRegion(probeFd, p.offset, p.length) == devices::ExFATBoot::Backup)
            e.fileSystem = "exFAT";
        noteExFATBoot(probeFd, &e);
        markNeighbours(&e, allParts, tables);
        pOut->push_back(e);
    }
    close(fd);
    return true;
}

bool isDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

DriveMapEntry directoryEntry(const std::string& path) {
    DriveMapEntry e;
    e.kind = DriveMapEntry::Directory;
    e.path = realPath(path);
    return e;
}

bool floppyImage(const DriveMapEntry& e) {
    return !e.blockDevice && e.partition == 0 && e.fileSystem == "FAT" && e.length <= kFloppyMaxBytes;
}

// Readable block devices of the machine that carry a FAT, exFAT or HPFS volume.
std::vector<DriveMapEntry> machineDevices() {
    std::vector<DriveMapEntry> found;
    DIR* dir = opendir("/sys/class/block");
    if (!dir) return found;
    std::vector<std::string> names;
    while (dirent* d = readdir(dir))
        if (d->d_name[0] != '.') names.push_back(d->d_name);
    closedir(dir);
    // A user who may not open the devices reads them through udisks2, which also names them:
    // those that udev found a FAT, exFAT or HPFS volume on (asking for the others would have
    // polkit ask the user about every disk of the machine).
    std::vector<std::string> viaUdisks;
    if (geteuid() != 0)
        for (const devices::UdisksBlock& b : devices::udisksBlockDevices())
            if (b.idType == "vfat" || b.idType == "exfat" || b.idType == "hpfs") viaUdisks.push_back(b.path);
    for (const std::string& path : viaUdisks)
        if (std::find(names.begin(), names.end(), path.substr(5)) == names.end()) names.push_back(path.substr(5));
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
        std::string dev = "/dev/" + n;
        const bool fUdisks = std::find(viaUdisks.begin(), viaUdisks.end(), dev) != viaUdisks.end();
        int fd = fUdisks ? devices::openBlockDevice(dev, O_RDONLY | O_CLOEXEC | O_NONBLOCK) : open(dev.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) continue;
        uint64_t length = 0;
        bool block = false;
        // Most devices hold other file systems: a look for ours alone tells them apart
        // quickly, and the full look (which also finds a volume of two kinds) is for the rest.
        if (byteLength(fd, &length, &block) && block && length > 0 && !probeFileSystem(fd, 0, length, true).empty()) {
            std::string fs = probeFileSystem(fd, 0, length);
            if (isOurs(fs)) {
                DriveMapEntry e;
                e.path = dev;
                e.blockDevice = true;
                e.length = length;
                e.fileSystem = fs;
                noteExFATBoot(fd, &e);
                e.removable = sysfsRemovable(dev);
                found.push_back(e);
            }
        }
        close(fd);
    }
    return found;
}

bool parseLetter(char c, char* pLetter) {
    c = (char)toupper((unsigned char)c);
    if (c < 'A' || c > 'Z') return false;
    *pLetter = c;
    return true;
}

}  // namespace

std::string DriveMapEntry::description() const {
    if (kind == Directory) return "directory " + path;
    std::string d = path;
    if (partition) d += "@" + std::to_string(partition);
    d += " (" + (container.empty() ? "" : container + " container; ") + (fileSystem.empty() ? "unknown" : fileSystem) +
         ", " + std::to_string(length) + " bytes";
    if (offset) d += " at " + std::to_string(offset);
    for (size_t i = 0; i < overlaps.size(); ++i) d += (i ? ", " : "; overlaps partition ") + std::to_string(overlaps[i]);
    if (!bootNote.empty()) d += "; " + bootNote;
    return d + ")";
}

bool HostBuildDriveMap(const DriveMapOptions& options, std::string* pError) {
    std::string error;
    std::vector<DriveMapEntry> explicitEntries;
    for (const auto& [letterChar, path] : options.explicitDrives) {
        char letter;
        if (!parseLetter(letterChar, &letter)) {
            *pError = std::string("not a drive letter: ") + letterChar;
            return false;
        }
        if (isDirectory(path)) {
            DriveMapEntry e = directoryEntry(path);
            e.letter = letter;
            explicitEntries.push_back(e);
            continue;
        }
        std::vector<DriveMapEntry> vols;
        if (!volumesOf(path, &vols, pError)) return false;
        // An explicit letter takes one volume: the named partition or the first one of ours.
        auto it = std::find_if(vols.begin(), vols.end(), [](const DriveMapEntry& e) { return isOurs(e.fileSystem); });
        DriveMapEntry e = it != vols.end() ? *it : vols.front();
        e.letter = letter;
        explicitEntries.push_back(e);
    }

    std::vector<DriveMapEntry> volumes;
    for (const std::string& source : options.sources) {
        if (isDirectory(splitSource(source).path)) {
            *pError = source + " is a directory, not an image file or a block device";
            return false;
        }
        if (!volumesOf(source, &volumes, pError)) return false;
    }
    if (options.includeDevices) {
        for (DriveMapEntry& e : machineDevices()) {
            bool known = std::any_of(volumes.begin(), volumes.end(), [&](const DriveMapEntry& v) { return v.path == e.path; });
            if (!known) volumes.push_back(e);
        }
    }

    std::vector<DriveMapEntry> map;
    bool taken[26] = {};
    for (DriveMapEntry& e : explicitEntries) {
        taken[e.letter - 'A'] = true;
    }
    auto place = [&](DriveMapEntry e, char letter) {
        e.letter = letter;
        taken[letter - 'A'] = true;
        map.push_back(e);
    };
    char floppy = 'A';
    std::vector<DriveMapEntry> rest;
    for (DriveMapEntry& e : volumes) {
        while (floppy <= 'B' && taken[floppy - 'A']) ++floppy;
        if (floppy <= 'B' && floppyImage(e)) {
            e.removable = true;
            place(e, floppy++);
        } else {
            rest.push_back(e);
        }
    }
    if (!taken['C' - 'A']) {
        char cwd[PATH_MAX];
        std::string current = options.currentDirectory.empty() ? (getcwd(cwd, sizeof cwd) ? cwd : "/") : options.currentDirectory;
        place(directoryEntry(current), 'C');
    }
    if (!taken['Z' - 'A']) taken['Z' - 'A'] = true;  // kept for the root
    char next = 'D';
    for (DriveMapEntry& e : rest) {
        while (next < 'Z' && taken[next - 'A']) ++next;
        if (next >= 'Z') {
            *pError = "more volumes than drive letters";
            return false;
        }
        place(e, next++);
    }
    bool rootExplicit = std::any_of(explicitEntries.begin(), explicitEntries.end(), [](const DriveMapEntry& e) { return e.letter == 'Z'; });
    if (!rootExplicit) {
        DriveMapEntry root = directoryEntry("/");
        root.letter = 'Z';
        map.push_back(root);
    }
    for (DriveMapEntry& e : explicitEntries) map.push_back(e);
    std::sort(map.begin(), map.end(), [](const DriveMapEntry& a, const DriveMapEntry& b) { return a.letter < b.letter; });

    std::lock_guard<std::mutex> lock(g_mapMutex);
    g_map = std::move(map);
    return true;
}

const std::vector<DriveMapEntry>& HostDriveMap() { return g_map; }

std::string HostReadOnlyReason(char letter) {
    const DriveMapEntry* e = HostDriveMapEntry(letter);
    if (!e || e->kind != DriveMapEntry::Volume || e->container.empty()) return "";
    return devices::containerRefusal(e->container, e->path);
}

const DriveMapEntry* HostDriveMapEntry(char letter) {
    letter = (char)toupper((unsigned char)letter);
    for (const DriveMapEntry& e : g_map)
        if (e.letter == letter) return &e;
    return nullptr;
}

char HostFindDriveLetter(const std::string& source) {
    if (source.size() == 2 && source[1] == ':') {
        const DriveMapEntry* e = HostDriveMapEntry(source[0]);
        return e ? e->letter : 0;
    }
    SourceName name = splitSource(source);
    std::string path = realPath(name.path);
    const DriveMapEntry* firstSupported = nullptr;
    const DriveMapEntry* first = nullptr;
    for (const DriveMapEntry& e : g_map) {
        if (e.kind != DriveMapEntry::Volume || e.path != path) continue;
        if (name.partition) {
            if (e.partition == name.partition) return e.letter;
            continue;
        }
        if (!first) first = &e;
        if (!firstSupported && isOurs(e.fileSystem)) firstSupported = &e;
    }
    if (name.partition) return 0;
    if (firstSupported) return firstSupported->letter;
    return first ? first->letter : 0;
}
