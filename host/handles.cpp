// The table of open objects behind host handles, and host error codes from errno.
#include "host/handles.h"

#include <cerrno>
#include <mutex>
#include <vector>

namespace devices {
namespace {

// Maps small integer handles to the open objects they own, under one mutex. Adding fills a slot,
// lookup lends the object out, and removal hands ownership back and empties the slot. A separate
// helper turns errno values into host codes.
std::mutex g_handlesMutex;
std::vector<std::unique_ptr<OpenObject>> g_handles;  // handle = index + 1

}  // namespace

HFILE addHandle(std::unique_ptr<OpenObject> object) {
    std::lock_guard<std::mutex> lock(g_handlesMutex);
    // Reuses the lowest emptied slot: with handles 1 to 3 given out and 2 removed, the next object
    // gets 2 again.
    for (size_t i = 0; i < g_handles.size(); ++i)
        if (!g_handles[i]) {
            g_handles[i] = std::move(object);
            return (HFILE)(i + 1);
        }
    g_handles.push_back(std::move(object));
    return (HFILE)g_handles.size();
}

// The table keeps ownership; the pointer lasts until the object taken out by removeHandle is
// destroyed.
OpenObject* lookup(HFILE h) {
    std::lock_guard<std::mutex> lock(g_handlesMutex);
    if (h == 0 || h > g_handles.size()) return nullptr;
    return g_handles[h - 1].get();
}

std::unique_ptr<OpenObject> removeHandle(HFILE h) {
    std::lock_guard<std::mutex> lock(g_handlesMutex);
    if (h == 0 || h > g_handles.size()) return nullptr;
    // The move leaves a null slot rather than erasing it, so later handles keep their numbers.
    return std::move(g_handles[h - 1]);
}

ULONG errnoToHost(int e) {
    switch (e) {
    case ENOENT: return HERR_FILE_NOT_FOUND;
    case ENOTDIR: return HERR_PATH_NOT_FOUND;
    case EACCES: case EPERM: case EISDIR: case EEXIST: case ENOTEMPTY: return HERR_ACCESS_DENIED;
    case EROFS: return HERR_WRITE_PROTECT;
    case EBUSY: return HERR_SHARING_VIOLATION;
    case EWOULDBLOCK: return HERR_LOCK_VIOLATION;
    case ENAMETOOLONG: return HERR_NAME_TOO_LONG;
    case ENOMEM: return HERR_NOT_ENOUGH_MEMORY;
    case ENOSPC: case EDQUOT: return HERR_DISK_FULL;
    case ENOMEDIUM: case ENXIO: return HERR_NOT_READY;
    case ELOOP: return HERR_LINK_IN_PATH;
    // Any unlisted value, even 0, becomes an error, so call this only after a failure.
    default: return HERR_ACCESS_DENIED;
    }
}

}  // namespace devices
