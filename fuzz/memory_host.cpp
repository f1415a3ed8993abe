/*
 * Implements the Host functions in memory: drive D is one raw volume, drive C a set of named
 * files. All state is global, and memhost::reset must load it before a test starts. HostOpen hands
 * out a handle, through which reads, writes and closes find their Object. After a reset the
 * volume's bytes change only through the track writes of HostDiskControl, since HostWrite and
 * HostSetFileSize refuse it; callers can therefore compare volume() with the original.
 */
#include "fuzz/memory_host.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>

#include "core/host_disk.h"
#include "host/geometry.h"

namespace {

// One open handle, on the volume or on a file. A file's bytes stay in g_files under path, so two
// handles to one name share the contents but not the position.
struct Object {
    bool volume = false;
    bool writable = false;
    std::string path;  // a file's name
    uint64_t position = 0;
    // A staged target: the name it takes when kept (path holds it meanwhile), or a new file of
    // that name (finalPath empty) that goes when it is not kept.
    bool staged = false;
    std::string finalPath;
};

std::vector<uint8_t> g_volume;
std::string g_fileSystem;
std::map<std::string, std::vector<uint8_t>> g_files;
std::set<std::string> g_dirs;
// Handle h sits at index h - 1, which leaves 0 to mean no handle. Closing empties the slot and add
// fills the lowest empty one, so a closed handle's number can come to name another object.
std::vector<std::unique_ptr<Object>> g_handles;
const uint64_t NO_FAILING_READ = UINT64_MAX;
uint64_t g_failingRead = NO_FAILING_READ;
// Makes HostFlushFileSystem fail, and also HostCloseTarget when it is to keep a staged target.
bool g_failFlush = false;

Object* lookup(HFILE h) { return h && h <= g_handles.size() ? g_handles[h - 1].get() : nullptr; }

HFILE add(std::unique_ptr<Object> o) {
    for (size_t i = 0; i < g_handles.size(); ++i)
        if (!g_handles[i]) {
            g_handles[i] = std::move(o);
            return (HFILE)(i + 1);
        }
    g_handles.push_back(std::move(o));
    return (HFILE)g_handles.size();
}

// Both kinds of slash lead to one key in g_files. Case is kept, so names that differ in case are
// different files; null becomes the empty name.
std::string normal(const char* psz) {
    std::string s = psz ? psz : "";
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

// Worked out from the current bytes at each call, so a write to the boot sector changes the
// geometry later calls see. A volume under 512 bytes is filled up with zeros.
DEVICEPARAMS params() {
    BYTE sector[512] = {};
    memcpy(sector, g_volume.data(), std::min<size_t>(512, g_volume.size()));
    return HostParamsFromBootSector(sector, g_volume.size(), false);
}

}  // namespace

namespace memhost {

void reset(const uint8_t* bytes, size_t size, const char* fileSystem) {
    g_volume.assign(bytes, bytes + size);
    g_fileSystem = fileSystem;
    g_files.clear();
    g_dirs.clear();
    g_handles.clear();
    g_failingRead = NO_FAILING_READ;
    g_failFlush = false;
}

void failReadsAt(uint64_t position) { g_failingRead = position; }

void failFlushes(bool fFail) { g_failFlush = fFail; }

const std::vector<uint8_t>& volume() { return g_volume; }
const std::map<std::string, std::vector<uint8_t>>& files() { return g_files; }

size_t openHandles() {
    return (size_t)std::count_if(g_handles.begin(), g_handles.end(), [](const auto& h) { return h != nullptr; });
}

}  // namespace memhost

ULONG HostOpen(const char* pszName, ULONG fsOpenFlags, ULONG fsOpenMode, HFILE* phFile) {
    *phFile = 0;
    auto o = std::make_unique<Object>();
    o->writable = (fsOpenMode & OPEN_ACCESS_READWRITE) != 0;
    std::string name = normal(pszName);
    if (name.size() == 2 && name[1] == ':') {
        // The volume opens only as D: with the DASD flag; a bare C: ends here too.
        if (name[0] != 'D' || !(fsOpenMode & OPEN_FLAGS_DASD)) return HERR_ACCESS_DENIED;
        o->volume = true;
    } else {
        if (name.rfind("C:", 0) != 0) return HERR_PATH_NOT_FOUND;
        bool exists = g_files.count(name) != 0;
        // The low four bits of the open flags rule an existing file: 0 refuses it, 2 empties it.
        // The next four rule a missing one: only 0x10 creates it.
        if (!exists && (fsOpenFlags & 0xF0) != 0x10) return HERR_FILE_NOT_FOUND;
        if (exists && (fsOpenFlags & 0x0F) == 0) return HERR_FILE_EXISTS;
        o->staged = (fsOpenMode & OPEN_FLAGS_STAGED) && (fsOpenFlags & 0xF0) == 0x10;
        if (o->staged && exists) {
            // Written beside the old file, which stays until the target is kept.
            o->finalPath = name;
            name += "\x01staged";
        }
        // name may be the staged one by now, while exists still speaks of the old file; emptying
        // therefore touches the staged copy and leaves the old bytes alone.
        if (!exists || (fsOpenFlags & 0x0F) == 0x02) g_files[name].clear();
        o->path = name;
    }
    *phFile = add(std::move(o));
    return 0;
}

// For a staged handle, fKeep moves the bytes over the old file, or leaves a new file in place;
// without it the staged bytes go and an old file stays as it was. A failing flush turns keep into
// discard and returns a write fault, but the handle is closed all the same. Other handles ignore
// fKeep.
ULONG HostCloseTarget(HFILE h, BOOL fKeep) {
    Object* o = lookup(h);
    if (!o) return HERR_INVALID_HANDLE;
    const bool fFlushFails = o->staged && fKeep && g_failFlush;
    if (fFlushFails) fKeep = FALSE;
    if (o->staged && fKeep && !o->finalPath.empty()) {
        g_files[o->finalPath] = std::move(g_files[o->path]);
        g_files.erase(o->path);
    } else if (o->staged && !fKeep) {
        g_files.erase(o->path);
    }
    g_handles[h - 1].reset();
    return fFlushFails ? (ULONG)HERR_WRITE_FAULT : 0u;
}

// A plain close discards a staged target; keeping it takes HostCloseTarget with fKeep set.
ULONG HostClose(HFILE h) { return HostCloseTarget(h, FALSE); }

ULONG HostRead(HFILE h, void* pBuffer, ULONG cb, ULONG* pcbActual) {
    Object* o = lookup(h);
    *pcbActual = 0;
    if (!o) return HERR_INVALID_HANDLE;
    const std::vector<uint8_t>& data = o->volume ? g_volume : g_files[o->path];
    // Fails when the chosen byte lies within the read: with 1000 chosen, 512 bytes from 600 fail
    // and a read from 1001 does not. Comparing the difference avoids an overflow in position + cb.
    if (o->volume && g_failingRead >= o->position && g_failingRead - o->position < cb) return HERR_READ_FAULT;
    // At or past the end the read succeeds with a count of 0; across the end it is cut short.
    if (o->position < data.size()) {
        ULONG n = (ULONG)std::min<uint64_t>(cb, data.size() - o->position);
        memcpy(pBuffer, data.data() + o->position, n);
        *pcbActual = n;
        o->position += n;
    }
    return 0;
}

ULONG HostWrite(HFILE h, const void* pBuffer, ULONG cb, ULONG* pcbActual) {
    Object* o = lookup(h);
    *pcbActual = 0;
    if (!o) return HERR_INVALID_HANDLE;
    if (o->volume || !o->writable) return HERR_ACCESS_DENIED;
    if (cb == 0) return 0;
    std::vector<uint8_t>& data = g_files[o->path];
    // Writing past the end fills the gap with zeros: 2 bytes at position 10 of a 4-byte file make
    // it 12 long.
    if (data.size() < o->position + cb) data.resize(o->position + cb);
    memcpy(data.data() + o->position, pBuffer, cb);
    o->position += cb;
    *pcbActual = cb;
    return 0;
}

ULONG HostSeek(HFILE h, uint64_t pos) {
    Object* o = lookup(h);
    if (!o) return HERR_INVALID_HANDLE;
    o->position = pos;
    return 0;
}

ULONG HostSetFileSize(HFILE h, uint64_t cb) {
    Object* o = lookup(h);
    if (!o) return HERR_INVALID_HANDLE;
    if (o->volume || !o->writable) return HERR_ACCESS_DENIED;
    g_files[o->path].resize(cb);
    return 0;
}

ULONG HostDiskControl(HFILE h, ULONG cat, ULONG fn, void* pParm, ULONG cbParm, void* pData, ULONG cbData) {
    if (cat == IOCTL_DISK && fn == DSK_GETDEVICEPARAMS) {
        // The drive is named by its unit, 3 for D with A as 0, and not by h, so this needs no open
        // handle.
        auto* parm = static_cast<DEVICEPARAMS_PARM*>(pParm);
        if (!parm || cbParm < 2 || parm->bDriveUnit != 3 || cbData < sizeof(DEVICEPARAMS)) return HERR_INVALID_PARAMETER;
        DEVICEPARAMS p = params();
        memcpy(pData, &p, sizeof p);
        return 0;
    }
    Object* o = lookup(h);
    if (!o || !o->volume || cat != IOCTL_DISK) return HERR_INVALID_CATEGORY;
    if (fn != DSK_WRITETRACK && fn != DSK_WRITETRACKRUN) return 0;  // lock, unlock, begin format, redetermine media
    if (!o->writable || !pParm || cbParm < sizeof(TRACKLAYOUT_VNDL) || !pData) return HERR_ACCESS_DENIED;
    // A run's packets one after another, each as one write track; the first refused ends it.
    const ULONG cPackets = fn == DSK_WRITETRACK ? 1 : cbParm / sizeof(TRACKLAYOUT_VNDL);
    if (fn == DSK_WRITETRACKRUN && (cbParm % sizeof(TRACKLAYOUT_VNDL) != 0 || cPackets > TRACK_RUN_PACKETS))
        return HERR_INVALID_PARAMETER;
    DEVICEPARAMS p = params();
    uint64_t next = 0;
    for (ULONG i = 0; i < cPackets; ++i) {
        TRACKLAYOUT_VNDL t;
        memcpy(&t, static_cast<const BYTE*>(pParm) + (size_t)i * sizeof t, sizeof t);
        uint64_t sector = 0;
        ULONG count = 0;
        if (ULONG rc = HostTrackWriteSectors(t, p, g_volume.size(), cbData, &sector, &count)) return rc;
        // The packets of a run must join: after one over sectors 100 to 162, the following must
        // start at 163. Packets written before a refused one stay written.
        if (i > 0 && sector != next) return HERR_INVALID_PARAMETER;
        memcpy(g_volume.data() + sector * p.usBytesPerSector, pData, (size_t)count * p.usBytesPerSector);
        next = sector + count;
    }
    return 0;
}

ULONG HostQueryFileSystem(const char* pszDrive, ULONG* pfAttach, char* pszName, ULONG cbName) {
    if (!pszDrive || (pszDrive[0] != 'C' && pszDrive[0] != 'D')) return HERR_PATH_NOT_FOUND;
    if (pfAttach) *pfAttach = FSAT_LOCAL;
    snprintf(pszName, cbName, "%s", pszDrive[0] == 'D' ? g_fileSystem.c_str() : "tmpfs");
    return 0;
}

// The current drive counts A as 1, so 3 is C; the map gives A bit 0, so bits 2 and 3 are C and D.
ULONG HostQueryDrives(ULONG* pulCurrent, ULONG* pulMap) {
    *pulCurrent = 3;
    *pulMap = (1u << 2) | (1u << 3);
    return 0;
}

ULONG HostQueryPathInfo(const char* pszPath, HOSTPATHINFO* pInfo) {
    std::string path = normal(pszPath);
    while (path.size() > 3 && path.back() == '/') path.pop_back();
    // The root of C exists without being created. A null pInfo makes the call a plain test for
    // existence.
    bool dir = g_dirs.count(path) || path == "C:" || path == "C:/";
    if (!dir && !g_files.count(path)) return HERR_FILE_NOT_FOUND;
    if (pInfo) {
        *pInfo = HOSTPATHINFO{};
        pInfo->attrFile = dir ? (ULONG)FILE_DIRECTORY : 0u;
        pInfo->cbFile = dir ? 0 : g_files[path].size();
    }
    return 0;
}

// Stores nothing: it only tells whether the file exists, and a directory counts as not found.
ULONG HostSetPathInfo(const char* pszPath, const HOSTPATHINFO*) {
    return g_files.count(normal(pszPath)) ? 0u : (ULONG)HERR_FILE_NOT_FOUND;
}

ULONG HostSetFileInfo(HFILE h, const HOSTPATHINFO*) {
    Object* o = lookup(h);
    return o && !o->volume ? 0u : (ULONG)HERR_INVALID_HANDLE;
}

ULONG HostCreateDir(const char* pszPath) {
    std::string path = normal(pszPath);
    if (path.rfind("C:", 0) != 0) return HERR_PATH_NOT_FOUND;
    // A name already taken by a file or a directory is refused, but the parent need not exist.
    if (g_dirs.count(path) || g_files.count(path)) return HERR_ACCESS_DENIED;
    g_dirs.insert(path);
    return 0;
}

ULONG HostDelete(const char* pszPath) { return g_files.erase(normal(pszPath)) ? 0u : (ULONG)HERR_FILE_NOT_FOUND; }

// Files live apart from D's volume, so no target lies on the drive being read.
BOOL HostTargetOnDrive(const char*, const char*) { return FALSE; }

void HostCacheTargetDirectories(BOOL) {}

ULONG HostFlushFileSystem(const char*) { return g_failFlush ? (ULONG)HERR_WRITE_FAULT : 0u; }
void HostFlushFileSystemInBackground(const char*) {}
void HostPrefetch(HFILE, uint64_t, ULONG) {}
