// Opens one source (an image or a container), scans drive D: as the worker does, without a
// window to post to, and prints the files found, the seconds the drive map took to open the
// source and the seconds of the scan itself. With --mapped, the scan starts once a container's
// map is there (as it is by the time a user of the desktop program starts a scan).
//   source_scan_bench SOURCE [--mapped]
#include <chrono>
#include <cstdio>
#include <string>
#include "core/drive_list.h"
#include "core/records.h"
#include "engines/engines.h"
#include "host/container_readers.h"
#include "host/drive_map.h"
#include "list/cnr.h"

int main(int argc, char** argv) {
    const bool fMapped = argc == 3 && std::string(argv[2]) == "--mapped";
    if (argc != 2 && !fMapped) {
        fprintf(stderr, "usage: %s SOURCE [--mapped]\n", argv[0]);
        return 2;
    }
    using Clock = std::chrono::steady_clock;
    const auto opened = Clock::now();
    DriveMapOptions options;
    options.sources = {argv[1]};
    std::string error;
    if (!HostBuildDriveMap(options, &error)) {
        fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const double openSeconds = std::chrono::duration<double>(Clock::now() - opened).count();
    if (fMapped)
        for (const DriveMapEntry& e : HostDriveMap())
            if (e.disk) devices::waitForMap(*e.disk, std::chrono::seconds(20));
    const char* args[] = {"source_scan_bench"};
    PCMNDATA p = fnCreateCommonData(1, args);
    fnBuildDriveList(p);
    for (PDRIVERECORD d = p->pDriveRecordAnchor; d; d = d->pNext)
        if (d->szDriveMode[0] == 'D') p->pDriveRecord = d;
    const FILESYSTEM_OPS* ops = p->pDriveRecord ? fnDriveOps(p->pDriveRecord) : nullptr;
    if (!ops) {
        fprintf(stderr, "%s: no FAT or HPFS volume on D:\n", argv[1]);
        return 1;
    }
    p->fWorkAction = WORK_SCAN;
    const auto start = Clock::now();
    const VRESULT rc = ops->pfnScan(p);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    printf("rc %d, %lu files, open %.4f s, scan %.4f s\n", (int)rc.code, (unsigned long)p->ulNumFiles, openSeconds, seconds);
    fnFreeFileList(p);
    fnReleaseCommonData(p);
    return rc == RC_OK ? 0 : 1;
}
