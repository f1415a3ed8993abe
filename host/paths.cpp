// Path services on target names: host paths from drive names, file dates, directories,
// deleting, and whether a target lies on the drive being read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <thread>
#include <mutex>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "core/host_disk.h"
#include "host/drive_map.h"
#include "host/handles.h"

namespace devices {

ULONG hostPath(const char* pszName, std::string* pPath) {
    std::string name = pszName ? pszName : "";
    std::string rest;
    if (name.size() >= 2 && isalpha((unsigned char)name[0]) && name[1] == ':') {
        const DriveMapEntry* e = HostDriveMapEntry(name[0]);
        if (!e) return HERR_PATH_NOT_FOUND;
        if (e->kind != DriveMapEntry::Directory) return HERR_ACCESS_DENIED;
        rest = name.substr(2);
        std::replace(rest.begin(), rest.end(), '\\', '/');
        while (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
        *pPath = e->path == "/" ? "/" + rest : e->path + (rest.empty() ? "" : "/" + rest);
    } else if (!name.empty() && name[0] == '/') {
        std::replace(name.begin(), name.end(), '\\', '/');
        *pPath = name;
    } else {
        return HERR_PATH_NOT_FOUND;
    }
    if (pPath->size() >= PATH_MAX) return HERR_NAME_TOO_LONG;
    return 0;
}

TargetPlace::~TargetPlace() {
    if (dirFd >= 0) close(dirFd);
}

namespace {

// Opens one directory level below dirFd; a link, a file or a missing level there fails.
ULONG openLevel(int dirFd, const std::string& name, int* pFd) {
    int fd = openat(dirFd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        *pFd = fd;
        return 0;
    }
    int error = errno;
    if (fd >= 0) close(fd);
    if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? HERR_PATH_NOT_FOUND : errnoToHost(errno);
    if (S_ISLNK(st.st_mode)) return HERR_LINK_IN_PATH;
    return S_ISDIR(st.st_mode) ? errnoToHost(error) : (ULONG)HERR_ACCESS_DENIED;
}

std::vector<std::string> levelsOf(const std::string& rest) {
    std::vector<std::string> levels;
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = rest.find('/', start);
        if (end == std::string::npos) end = rest.size();
        std::string level = rest.substr(start, end - start);
        if (!level.empty() && level != ".") levels.push_back(level);
        start = end + 1;
    }
    return levels;
}

// The directory of the last target name walked while a batch asked for it: its drive and
// levels, and the directory itself, open.
struct DirectoryCache {
    std::mutex mutex;
    bool fOn = false;
    std::string key;
    int fd = -1;
    // The directory as the name gave it, up to and with its last separator ("C:\OUT\SUB\"), and
    // the length of its host path: a next name "<driveDir><leaf>" lies in it.
    std::string driveDir;
    size_t cchHostDir = 0;
    void forget() {
        if (fd >= 0) close(fd);
        fd = -1;
        key.clear();
        driveDir.clear();
    }
} g_cache;

// The name's own component when the name lies in the cached directory, else empty.
std::string cachedLeaf(const char* pszName) {
    const std::string& dir = g_cache.driveDir;
    if (!g_cache.fOn || g_cache.fd < 0 || dir.empty() || strncmp(pszName, dir.c_str(), dir.size()) != 0) return {};
    std::string leaf = pszName + dir.size();
    if (leaf.empty() || leaf == "." || leaf == ".." || leaf.find_first_of("\\/") != std::string::npos) return {};
    if (g_cache.cchHostDir + 1 + leaf.size() >= PATH_MAX) return {};
    return leaf;
}

std::string cacheKey(const DriveMapEntry& e, const std::vector<std::string>& levels) {
    std::string key(1, e.letter);
    for (size_t i = 0; i + 1 < levels.size(); ++i) key += "/" + levels[i];
    return key;
}

// Remembers how the name gave the directory just walked and cached, for cachedLeaf: only where
// the name's last component is the leaf the walk found, so that the directory is the one before
// it ("C:\OUT\" ends in no component and names a directory of its own).
void rememberDriveDir(const char* pszName, const std::string& hostPath, const std::string& leaf) {
    const char* pszSep = strrchr(pszName, '\\');
    const size_t cchHost = hostPath.find_last_of('/');
    if (g_cache.fd < 0 || !pszSep || cchHost == std::string::npos || leaf != pszSep + 1 ||
        strchr(pszSep + 1, '/'))
        return;
    g_cache.driveDir.assign(pszName, (size_t)(pszSep - pszName) + 1);
    g_cache.cchHostDir = cchHost;
}

ULONG walkBelowDrive(const DriveMapEntry& e, const std::string& rest, TargetPlace* pPlace, const char* pszName,
                     const std::string& hostPath) {
    std::vector<std::string> levels = levelsOf(rest);
    if (std::find(levels.begin(), levels.end(), "..") != levels.end()) return HERR_ACCESS_DENIED;
    const std::string leaf = levels.empty() ? "." : levels.back();
    std::lock_guard<std::mutex> lock(g_cache.mutex);
    const std::string key = g_cache.fOn ? cacheKey(e, levels) : std::string();
    if (g_cache.fOn && g_cache.fd >= 0 && key == g_cache.key) {
        pPlace->dirFd = fcntl(g_cache.fd, F_DUPFD_CLOEXEC, 0);
        if (pPlace->dirFd < 0) return errnoToHost(errno);
        pPlace->leaf = leaf;
        return 0;
    }
    int fd = open(e.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errnoToHost(errno);
    for (size_t i = 0; i + 1 < levels.size(); ++i) {
        int next = -1;
        ULONG rc = openLevel(fd, levels[i], &next);
        close(fd);
        if (rc) return rc;
        fd = next;
    }
    pPlace->dirFd = fd;
    pPlace->leaf = leaf;
    if (g_cache.fOn) {
        g_cache.forget();
        g_cache.fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (g_cache.fd >= 0) g_cache.key = key;
        rememberDriveDir(pszName, hostPath, leaf);
    }
    return 0;
}

}  // namespace

ULONG openTargetPlace(const char* pszName, TargetPlace* pPlace) {
    if (!pszName) return HERR_PATH_NOT_FOUND;
    {
        // The next name in the directory walked last: no walk, and no path to build.
        std::lock_guard<std::mutex> lock(g_cache.mutex);
        std::string leaf = cachedLeaf(pszName);
        if (!leaf.empty()) {
            pPlace->dirFd = fcntl(g_cache.fd, F_DUPFD_CLOEXEC, 0);
            if (pPlace->dirFd < 0) return errnoToHost(errno);
            pPlace->leaf = std::move(leaf);
            return 0;
        }
    }
    std::string path;
    if (ULONG rc = hostPath(pszName, &path)) return rc;
    std::string name = pszName;
    if (isalpha((unsigned char)name[0]) && name[1] == ':') {
        std::string rest = name.substr(2);
        std::replace(rest.begin(), rest.end(), '\\', '/');
        return walkBelowDrive(*HostDriveMapEntry(name[0]), rest, pPlace, pszName, path);
    }
    size_t slash = path.find_last_of('/');
    std::string dir = slash == 0 ? "/" : path.substr(0, slash);
    int fd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? HERR_PATH_NOT_FOUND : errnoToHost(errno);
    pPlace->dirFd = fd;
    pPlace->leaf = slash + 1 < path.size() ? path.substr(slash + 1) : ".";
    return 0;
}

}  // namespace devices

using namespace devices;

namespace {

// While target directories are cached: why a directory on a given file system lies on a drive
// ("" where it does not). A directory is never the image itself, so the answer depends on the
// file system's device alone; asking it means reading the mount table, the loop devices and,
// for FUSE, the processes.
struct DeviceAnswers {
    std::mutex mutex;
    bool fOn = false;
    std::map<std::pair<char, dev_t>, std::string> onDrive;
} g_deviceAnswers;

}  // namespace

void HostCacheTargetDirectories(BOOL fOn) {
    {
        std::lock_guard<std::mutex> lock(g_cache.mutex);
        g_cache.forget();
        g_cache.fOn = fOn != 0;
    }
    std::lock_guard<std::mutex> lock(g_deviceAnswers.mutex);
    g_deviceAnswers.onDrive.clear();
    g_deviceAnswers.fOn = fOn != 0;
}

namespace {

// ---------------------------------------------------------------- dates

bool sameLocalTime(time_t t, const struct tm& want) {
    struct tm tm {};
    return localtime_r(&t, &tm) && tm.tm_year == want.tm_year && tm.tm_mon == want.tm_mon &&
           tm.tm_mday == want.tm_mday && tm.tm_hour == want.tm_hour && tm.tm_min == want.tm_min &&
           tm.tm_sec == want.tm_sec;
}

// A local time as the system's clock counts it. mktime would give the same, but it reads the
// time zone's file again for every call (a batch dates thousands of targets); this reads the
// zone's offset near the time and keeps whichever offset gives back the very local time. A local
// time that does not exist (in the hour a clock goes forward), or fields out of range, are left
// to mktime.
time_t localTime(struct tm tm) {
    const time_t asUtc = timegm(&tm);
    time_t t = asUtc;
    for (int i = 0; i < 2; ++i) {
        struct tm near {};
        if (!localtime_r(&t, &near)) break;
        t = asUtc - near.tm_gmtoff;
        if (sameLocalTime(t, tm)) return t;
    }
    tm.tm_isdst = -1;
    return mktime(&tm);
}

void fromFatDateTime(USHORT date, USHORT time, struct timespec* ts) {
    struct tm tm {};
    tm.tm_year = ((date >> 9) & 0x7F) + 80;
    tm.tm_mon = ((date >> 5) & 0x0F) - 1;
    tm.tm_mday = date & 0x1F;
    tm.tm_hour = (time >> 11) & 0x1F;
    tm.tm_min = (time >> 5) & 0x3F;
    tm.tm_sec = (time & 0x1F) * 2;
    ts->tv_sec = localTime(tm);
    ts->tv_nsec = 0;
}

void toFatDateTime(time_t t, USHORT* pDate, USHORT* pTime) {
    struct tm tm {};
    localtime_r(&t, &tm);
    int year = std::max(0, tm.tm_year - 80);
    *pDate = (USHORT)((year << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    *pTime = (USHORT)((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

}  // namespace

ULONG HostQueryPathInfo(const char* pszPath, HOSTPATHINFO* pInfo) {
    std::string path;
    if (ULONG rc = hostPath(pszPath, &path)) return rc;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) return errnoToHost(errno);
        // A missing file in a missing directory is a path that is not found, as callers that
        // tell the two apart (the target dialogs) expect.
        const size_t slash = path.find_last_of('/');
        struct stat parent;
        const std::string dir = slash == 0 ? "/" : path.substr(0, slash);
        if (slash != std::string::npos && (stat(dir.c_str(), &parent) != 0 || !S_ISDIR(parent.st_mode)))
            return HERR_PATH_NOT_FOUND;
        return HERR_FILE_NOT_FOUND;
    }
    if (pInfo) {
        *pInfo = HOSTPATHINFO{};
        toFatDateTime(st.st_mtime, &pInfo->fdateLastWrite, &pInfo->ftimeLastWrite);
        toFatDateTime(st.st_atime, &pInfo->fdateLastAccess, &pInfo->ftimeLastAccess);
        toFatDateTime(st.st_ctime, &pInfo->fdateCreation, &pInfo->ftimeCreation);
        pInfo->cbFile = (uint64_t)st.st_size;
        pInfo->attrFile = S_ISDIR(st.st_mode) ? (ULONG)FILE_DIRECTORY : 0u;
    }
    return 0;
}

namespace {
void fatTimes(const HOSTPATHINFO& info, struct timespec times[2]) {
    fromFatDateTime(info.fdateLastWrite, info.ftimeLastWrite, &times[1]);
    if (info.fdateLastAccess) fromFatDateTime(info.fdateLastAccess, info.ftimeLastAccess, &times[0]);
    else times[0] = times[1];
}
}  // namespace

ULONG HostSetPathInfo(const char* pszPath, const HOSTPATHINFO* pInfo) {
    if (!pInfo) return HERR_INVALID_PARAMETER;
    struct timespec times[2];
    fatTimes(*pInfo, times);
    TargetPlace place;
    if (ULONG rc = openTargetPlace(pszPath, &place)) return rc;
    if (utimensat(place.dirFd, place.leaf.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) return errnoToHost(errno);
    return 0;
}

ULONG HostSetFileInfo(HFILE hFile, const HOSTPATHINFO* pInfo) {
    if (!pInfo) return HERR_INVALID_PARAMETER;
    OpenObject* o = lookup(hFile);
    if (!o || o->fd < 0 || o->kind != Kind::File) return HERR_INVALID_HANDLE;
    struct timespec times[2];
    fatTimes(*pInfo, times);
    return futimens(o->fd, times) == 0 ? 0 : errnoToHost(errno);
}

ULONG HostCreateDir(const char* pszPath) {
    TargetPlace place;
    if (ULONG rc = openTargetPlace(pszPath, &place)) return rc;
    if (mkdirat(place.dirFd, place.leaf.c_str(), 0777) != 0)
        return errno == ENOENT ? HERR_PATH_NOT_FOUND : errnoToHost(errno);
    return 0;
}

// Only targets are deleted, and a target is a regular file: a device node, FIFO, socket or
// link of that name is not the program's to remove.
ULONG HostDelete(const char* pszPath) {
    TargetPlace place;
    if (ULONG rc = openTargetPlace(pszPath, &place)) return rc;
    struct stat st;
    if (fstatat(place.dirFd, place.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errnoToHost(errno);
    if (!S_ISREG(st.st_mode)) return HERR_ACCESS_DENIED;
    if (unlinkat(place.dirFd, place.leaf.c_str(), 0) != 0) return errnoToHost(errno);
    return 0;
}

namespace {

// The flush running in the background, and whether one of them failed since the last flush
// that waited. A failed write is reported to one flush only, so the waiting flush asks here too.
struct BackgroundFlush {
    std::mutex mutex;
    std::condition_variable done;
    bool fRunning = false;
    std::map<dev_t, bool> failed;  // by file system
} g_background;

void waitForBackgroundFlush() {
    std::unique_lock<std::mutex> lock(g_background.mutex);
    g_background.done.wait(lock, [] { return !g_background.fRunning; });
}

}  // namespace

void HostFlushFileSystemInBackground(const char* pszDirectory) {
    std::string path;
    if (hostPath(pszDirectory, &path) != 0) return;
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        if (fd >= 0) close(fd);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(g_background.mutex);
        if (g_background.fRunning) {
            close(fd);
            return;
        }
        g_background.fRunning = true;
    }
    std::thread([fd, dev = st.st_dev] {
        const bool fFailed = syncfs(fd) != 0;
        close(fd);
        std::lock_guard<std::mutex> lock(g_background.mutex);
        if (fFailed) g_background.failed[dev] = true;
        g_background.fRunning = false;
        g_background.done.notify_all();
    }).detach();
}

ULONG HostFlushFileSystem(const char* pszDirectory) {
    std::string path;
    if (ULONG rc = hostPath(pszDirectory, &path)) return rc;
    waitForBackgroundFlush();
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errnoToHost(errno);
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return errnoToHost(errno);
    }
    ULONG rc = syncfs(fd) == 0 ? 0 : (ULONG)HERR_WRITE_FAULT;
    close(fd);
    std::lock_guard<std::mutex> lock(g_background.mutex);
    if (g_background.failed.erase(st.st_dev) && rc == 0) rc = HERR_WRITE_FAULT;
    return rc;
}

std::string HostTargetOnDriveReason(const std::string& target, char letter) {
    const DriveMapEntry* e = HostDriveMapEntry(letter);
    std::string path;
    if (!e || e->kind != DriveMapEntry::Volume || hostPath(target.c_str(), &path) != 0) return "";
    // The nearest existing folder of the target tells its file system.
    std::string probe = path;
    struct stat st;
    while (stat(probe.c_str(), &st) != 0) {
        size_t slash = probe.find_last_of('/');
        if (slash == std::string::npos || probe == "/") return "";
        probe = slash == 0 ? "/" : probe.substr(0, slash);
    }
    if (!S_ISDIR(st.st_mode)) return targetOnSource(*e, st);
    std::lock_guard<std::mutex> lock(g_deviceAnswers.mutex);
    if (!g_deviceAnswers.fOn) return targetOnSource(*e, st);
    const auto key = std::make_pair(e->letter, st.st_dev);
    auto it = g_deviceAnswers.onDrive.find(key);
    if (it == g_deviceAnswers.onDrive.end()) it = g_deviceAnswers.onDrive.emplace(key, targetOnSource(*e, st)).first;
    return it->second;
}

BOOL HostTargetOnDrive(const char* pszTarget, const char* pszDrive) {
    if (!pszTarget || !pszDrive) return FALSE;
    return HostTargetOnDriveReason(pszTarget, pszDrive[0]).empty() ? FALSE : TRUE;
}
