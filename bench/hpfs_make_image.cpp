// Writes an HPFS volume for the benchmarks: SIZE MiB, filled with files of 256 KiB in
// directories of 100 until USED percent of it is in use, with every ERASE_EVERY-th file erased
// (every 50th when not given).
//   hpfs_make_image IMAGE SIZE_MIB USED_PERCENT [ERASE_EVERY]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include "images/hpfs_builder.h"
#include "images/pattern.h"

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        fprintf(stderr, "usage: %s IMAGE SIZE_MIB USED_PERCENT [ERASE_EVERY]\n", argv[0]);
        return 2;
    }
    const int eraseEvery = argc == 5 ? std::max(1, atoi(argv[4])) : 50;
    const ULONG sectors = (ULONG)(strtoul(argv[2], nullptr, 10) * 2048);
    const ULONG usedPercent = (ULONG)strtoul(argv[3], nullptr, 10);
    const size_t fileBytes = 256 * 1024;
    const ULONG fileSectors = fileBytes / 512 + 1;  // data and FNODE
    vt::HpfsImage img(argv[1], {.sectors = sectors});
    const uint64_t target = (uint64_t)sectors * usedPercent / 100;
    uint64_t used = 0;
    LSN dir = img.root();
    int files = 0, erased = 0;
    std::vector<uint8_t> data = vt::pattern(fileBytes, 1);
    while (used + fileSectors + 8 < target) {
        if (files % 100 == 0) {
            dir = img.addDir(img.root(), "DIR" + std::to_string(files / 100)).fnode;
            used += 5;
        }
        data[0] = (uint8_t)files;  // files differ a little, cheaply
        vt::HpfsNode n = img.addFile(dir, "FILE" + std::to_string(files) + ".DAT", data);
        if (files % eraseEvery == eraseEvery - 1) {
            img.erase(n);
            ++erased;
        } else {
            used += fileSectors;
        }
        ++files;
    }
    printf("%s: %lu sectors, %d files, %d erased, %lu%% in use\n", argv[1], (unsigned long)sectors, files, erased,
           (unsigned long)(used * 100 / sectors));
    return 0;
}
