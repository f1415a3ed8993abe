// What the fuzz targets share: a common record over the in-memory volume, the worker's
// requests on the calling thread, and the check that a clear changed only free sectors.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "core/vandrel.h"

namespace fuzz {

// Volumes the targets take: at least a boot sector, at most 4 MiB.
bool acceptable(size_t size);

class Session {
public:
    Session(const uint8_t* data, size_t size, const char* fileSystem);
    ~Session();
    PCMNDATA data() const { return p_; }
    VRESULT run(int32 action);  // the worker's request, on this thread
    std::vector<PFILERECORD> files() const;
    // Views and recovers every record the last scan found (at most `limit`).
    void viewAndRecoverAll(size_t limit);
    // Clears every record (at most `limit`), as through a locked drive.
    void clearAll(size_t limit);
    // Searches the free space for the pattern, on from every hit (at most `hits` more), and
    // releases what the last hit held.
    void searchAll(const char* pszPattern, int hits);
private:
    PCMNDATA p_ = nullptr;
};

// Aborts when a sector of `after` differs from `before` although isFree(sector) is false.
void checkOnlyFreeSectorsChanged(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after,
                                 ULONG bytesPerSector, const std::function<bool(uint64_t)>& isFree);

}  // namespace fuzz
