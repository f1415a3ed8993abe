// The "uncertain start cluster" mark of FAT32 rows. Some systems zero the high half of an erased
// entry's start cluster, so an entry whose high half reads 0 may have started anywhere: the
// stored value points into the first 65,536 clusters and recovery takes it as it is. The row is
// marked when the volume has clusters beyond those and its first bytes there do not confirm the
// file: a file of a known kind whose signature is found at that cluster is not marked; any
// other, kinds without a signature included, is. A mark, never a corrected cluster.
#include <cstring>
#include "core/volume_io.h"
#include "fat/fat_engine.h"

namespace {

const ULONG HIGH_HALF_CLUSTERS = 0x10000;

struct SIGNATURE {
    const char* pszExtensions;  // 8.3 extensions, blank padded, separated by '|'
    ULONG ulOffset;
    const char* pbBytes;
    ULONG cb;
};

// Short extensions as the 8.3 entry keeps them: "JPE" for .jpeg, "DOC" for .docx too.
const SIGNATURE SIGNATURES[] = {
    {"JPG|JPE", 0, "\xFF\xD8\xFF", 3},
    {"PNG", 0, "\x89PNG", 4},
    {"GIF", 0, "GIF8", 4},
    {"PDF", 0, "%PDF", 4},
    {"ZIP|JAR|DOC|XLS|PPT|ODT|ODS|EPU|APK", 0, "PK\x03\x04", 4},
    {"DOC|XLS|PPT|MSI", 0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8},
    {"EXE|DLL", 0, "MZ", 2},
    {"BMP", 0, "BM", 2},
    {"WAV|AVI", 0, "RIFF", 4},
    {"MP4|MOV|M4A|3GP|HEI", 4, "ftyp", 4},
    {"GZ |TGZ", 0, "\x1F\x8B", 2},
    {"7Z ", 0, "7z\xBC\xAF", 4},
    {"RAR", 0, "Rar!", 4},
    {"TIF", 0, "II*\x00", 4},
    {"TIF", 0, "MM\x00*", 4},
};

BOOL fnHasExtension(const SIGNATURE& s, const BYTE* pachExt) {
    for (const char* p = s.pszExtensions; *p; p += p[3] ? 4 : 3)
        if (std::memcmp(p, pachExt, 3) == 0) return TRUE;
    return FALSE;
}

// TRUE when a signature of the entry's kind stands at the start of cluster k.
BOOL fnStartLooksRight(const FATSCAN* pScan, const FATDIRENT* pEntry, ULONG k) {
    BYTE ab[16];
    BOOL fRead = FALSE, fKnown = FALSE;
    for (const SIGNATURE& s : SIGNATURES) {
        if (!fnHasExtension(s, pEntry->achExt)) continue;
        if (!fKnown) {
            const ULONG cbCluster = fnFATBytesPerCluster(pScan->pFATBoot->BPB);
            fRead = cbCluster >= sizeof ab &&
                    fnReadExactlyAt(pScan->hFile, fnFATClusterPos(pScan->ullDataStart, cbCluster, k), ab, sizeof ab) == 0;
            fKnown = TRUE;
        }
        if (fRead && std::memcmp(ab + s.ulOffset, s.pbBytes, s.cb) == 0) return TRUE;
    }
    return FALSE;
}

}  // namespace

BOOL fnIsStartClusterUncertain(const FATSCAN* pScan, const FATDIRENT* pEntry) {
    const FATINFO* pFATInfo = pScan->pFATInfo;
    if (pFATInfo->fType != FAT_32BIT || pFATInfo->ulNumDataClusters <= HIGH_HALF_CLUSTERS) return FALSE;
    if (pEntry->Reserved.usEA_AU != 0) return FALSE;
    return !fnStartLooksRight(pScan, pEntry, pEntry->usStartAU);
}
