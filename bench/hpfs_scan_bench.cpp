// Runs one HPFS scan of an image as the worker runs it, without a window to post to, and
// prints the files found and the seconds the scan took.
//   hpfs_scan_bench IMAGE full|fast
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include "batch/batch.h"
#include "core/drive_list.h"
#include "core/records.h"
#include "engines/engines.h"
#include "list/cnr.h"
#include "core/messages.h"
#include "worker/worker.h"
#include "core/messages.h"
#include "worker/worker.h"
#include "host/drive_map.h"

int main(int argc, char** argv) {
    if (argc != 3 || (strcmp(argv[2], "full") != 0 && strcmp(argv[2], "fast") != 0)) {
        fprintf(stderr, "usage: %s IMAGE full|fast\n", argv[0]);
        return 2;
    }
    DriveMapOptions options;
    options.sources = {argv[1]};
    std::string error;
    if (!HostBuildDriveMap(options, &error)) {
        fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const char* args[] = {"hpfs_scan_bench"};
    PCMNDATA p = fnCreateCommonData(1, args);
    fnBuildDriveList(p);
    for (PDRIVERECORD d = p->pDriveRecordAnchor; d; d = d->pNext)
        if (d->szDriveMode[0] == 'D' && (d->fType & DRIVE_HPFS)) p->pDriveRecord = d;
    if (!p->pDriveRecord) {
        fprintf(stderr, "%s: not an HPFS volume\n", argv[1]);
        return 1;
    }
    p->fWorkAction = WORK_SCAN;
    bool fast = strcmp(argv[2], "fast") == 0;
    auto start = std::chrono::steady_clock::now();
    VRESULT rc = fast ? fnFastQueryHPFSDrive(p) : fnQueryHPFSDrive(p);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    printf("%s scan: rc %d, %lu files, %.4f s\n", argv[2], (int)rc.code, (unsigned long)p->ulNumFiles, seconds);
    fnFreeFileList(p);
    fnReleaseCommonData(p);
    return rc == RC_OK ? 0 : 1;
}
