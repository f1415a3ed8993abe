// Made-up file records for the benchmarks of the list: random eight-letter names under one to
// four random directories, random sizes; the same rows on every run.
#pragma once
#include <cstdlib>
#include <cstring>
#include <random>

#include "core/records.h"

struct MadeUpRows {
    bool fMixedCase = false;   // names of upper and lower case letters, else upper case only
    bool fConditions = false;  // a random condition on each, else none
};

inline void addMadeUpRecords(PCMNDATA p, ULONG count, MadeUpRows rows) {
    std::mt19937 rng(42);
    auto letters = [&](char* out, int n) {
        for (int i = 0; i < n; ++i) {
            const char first = !rows.fMixedCase || rng() % 2 ? 'A' : 'a';
            out[i] = (char)(first + rng() % 26);
        }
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
        if (rows.fConditions) f->fCondition = (BYTE)(rng() % 4);
        if (p->pFileRecordLast) p->pFileRecordLast->pNext = f;
        else p->pFileRecordAnchor = f;
        p->pFileRecordLast = f;
        ++p->ulNumFiles;
    }
}
