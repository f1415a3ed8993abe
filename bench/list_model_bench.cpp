// Fills the list model with 100,000 rows and sorts them by name, directory and size.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/made_up_records.h"
#include "core/records.h"
#include "core/messages.h"
#include "worker/worker.h"
#include "list/cnr.h"
#include "list/file_list_model.h"

namespace {

// Fractional milliseconds from a monotonic clock, so a change of the system time can't distort a
// figure.
double msSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}


}  // namespace

int main(int argc, char** argv) {
    // An argument that isn't a number gives 0 rows, not the default.
    const ULONG count = argc > 1 ? (ULONG)strtoul(argv[1], nullptr, 10) : 100000;
    const char* args[] = {"list_model_bench"};
    PCMNDATA p = fnCreateCommonData(1, args);
    if (!p) return 1;
    addMadeUpRecords(p, count, MadeUpRows{.fMixedCase = true});
    FileListModel model;
    // fnFillCnr gets only p, so the model's handle must be stored there before the fill.
    p->hwndCnr = model.handle();

    auto t0 = std::chrono::steady_clock::now();
    fnFillCnr(p);  // no sort installed: the fill alone
    const double fill = msSince(t0);
    double sorts[3];
    // The printf below labels the times by position: name, directory, size.
    const PFNCNRSORT comparators[3] = {fnCompareFile, fnCompareDir, fnCompareSize};
    // The model isn't refilled between sorts, so reordering the comparators can change their
    // times.
    for (int i = 0; i < 3; ++i) {
        t0 = std::chrono::steady_clock::now();
        model.sortBy(comparators[i]);
        sorts[i] = msSince(t0);
    }
    printf("rows %u: fill %.1f ms, sort by name %.1f ms, by directory %.1f ms, by size %.1f ms\n", model.recordCount(),
           fill, sorts[0], sorts[1], sorts[2]);
    // The rows leave the model before their records are freed; p goes last because fnFreeFileList
    // still needs it.
    model.removeAll();
    fnFreeFileList(p);
    fnReleaseCommonData(p);
    return 0;
}
