// Fills the list model with 100,000 rows and sorts them by name, directory and size.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "core/records.h"
#include "core/messages.h"
#include "worker/worker.h"
#include "list/cnr.h"
#include "list/file_list_model.h"

namespace {

double msSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void addRecords(PCMNDATA p, ULONG count) {
    std::mt19937 rng(42);
    auto letters = [&](char* out, int n) {
        for (int i = 0; i < n; ++i) out[i] = (char)((rng() % 2 ? 'A' : 'a') + rng() % 26);
        out[n] = 0;
    };
    for (ULONG i = 0; i < count; ++i) {
        auto* f = static_cast<PFILERECORD>(calloc(1, sizeof(FILERECORD)));
        f->szFileName[0] = '?';
        letters(f->szFileName + 1, 7);
        strcat(f->szFileName, ".TXT");
        char level[9], szDir[FILE_DIR_NAME_BYTES] = "";
        for (int d = 0, depth = 1 + (int)(rng() % 4); d < depth; ++d) {
            letters(level, 8);
            strcat(szDir, "\\");
            strcat(szDir, level);
        }
        f->szDirName = fnSharedListText(p, szDir);
        f->ulFileSize = rng();
        if (p->pFileRecordLast) p->pFileRecordLast->pNext = f;
        else p->pFileRecordAnchor = f;
        p->pFileRecordLast = f;
        ++p->ulNumFiles;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const ULONG count = argc > 1 ? (ULONG)strtoul(argv[1], nullptr, 10) : 100000;
    const char* args[] = {"list_model_bench"};
    PCMNDATA p = fnCreateCommonData(1, args);
    if (!p) return 1;
    addRecords(p, count);
    FileListModel model;
    p->hwndCnr = model.handle();

    auto t0 = std::chrono::steady_clock::now();
    fnFillCnr(p);  // no sort installed: the fill alone
    const double fill = msSince(t0);
    double sorts[3];
    const PFNCNRSORT comparators[3] = {fnCompareFile, fnCompareDir, fnCompareSize};
    for (int i = 0; i < 3; ++i) {
        t0 = std::chrono::steady_clock::now();
        model.sortBy(comparators[i]);
        sorts[i] = msSince(t0);
    }
    printf("rows %u: fill %.1f ms, sort by name %.1f ms, by directory %.1f ms, by size %.1f ms\n", model.recordCount(),
           fill, sorts[0], sorts[1], sorts[2]);
    model.removeAll();
    fnFreeFileList(p);
    fnReleaseCommonData(p);
    return 0;
}
