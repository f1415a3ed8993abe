// Long names: the run of long-name entries in front of a short entry, the name it spells and,
// for an erased entry, the first character of the short name that erasure took.
#include <cstring>
#include "fat/fat_engine.h"

namespace {

const USHORT NAME_END = 0x0000, NAME_PADDING = 0xFFFF;
const ULONG RUN_CHARS = (LONG_NAME_MAX_ENTRIES + 1) * LONG_NAME_CHARS_PER_ENTRY;

void fnShortName11(const FATDIRENT* pShort, BYTE* pach11) {
    std::memcpy(pach11, pShort->achName, 8);
    std::memcpy(pach11 + 8, pShort->achExt, 3);
}

// One entry of the run, n counted from 1 at the short entry: erased like the short entry, with
// the run's checksum, and on a live run with its ordinal.
BOOL fnIsRunEntry(const FATLONGDIRENT& e, BOOL fErased, BYTE bChecksum, ULONG n) {
    if ((e.bOrdinal == FAT_NAME_ERASED) != fErased) return FALSE;
    if (!fErased && (ULONG)(e.bOrdinal & LONG_NAME_ORDINAL_MASK) != n) return FALSE;
    return e.bChecksum == bChecksum && e.bType == 0 && e.usStartAU == 0;
}

// Appends the characters of one entry; *pfEnd once the terminator is seen. FALSE when anything
// but padding follows the terminator (0xFFFF, or 0 as some systems write it), or padding stands
// before it.
BOOL fnTakeLongNameChars(const FATLONGDIRENT& e, USHORT* pachName, ULONG* pcChars, BOOL* pfEnd) {
    USHORT ach[LONG_NAME_CHARS_PER_ENTRY];
    std::memcpy(ach, e.achName1, sizeof e.achName1);
    std::memcpy(ach + 5, e.achName2, sizeof e.achName2);
    std::memcpy(ach + 11, e.achName3, sizeof e.achName3);
    for (USHORT c : ach) {
        if (*pfEnd) {
            if (c != NAME_PADDING && c != NAME_END) return FALSE;
        } else if (c == NAME_END) {
            *pfEnd = TRUE;
        } else if (c == NAME_PADDING) {
            return FALSE;
        } else {
            pachName[(*pcChars)++] = c;
        }
    }
    return TRUE;
}

// Characters no long name holds: control characters and those the file systems reserve.
BOOL fnIsForbiddenLongChar(USHORT c) { return c < 0x20 || (c < 0x80 && std::strchr("\"*/:<>?\\|", (char)c)); }

void fnPutUtf8(uint32_t c, char* psz, ULONG* pn) {
    ULONG& n = *pn;
    if (c < 0x80) {
        psz[n++] = (char)c;
    } else if (c < 0x800) {
        psz[n++] = (char)(0xC0 | (c >> 6));
        psz[n++] = (char)(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        psz[n++] = (char)(0xE0 | (c >> 12));
        psz[n++] = (char)(0x80 | ((c >> 6) & 0x3F));
        psz[n++] = (char)(0x80 | (c & 0x3F));
    } else {
        psz[n++] = (char)(0xF0 | (c >> 18));
        psz[n++] = (char)(0x80 | ((c >> 12) & 0x3F));
        psz[n++] = (char)(0x80 | ((c >> 6) & 0x3F));
        psz[n++] = (char)(0x80 | (c & 0x3F));
    }
}

// The name in UTF-8 (at most 3 bytes per UTF-16 unit). FALSE for a character no long name holds
// and for a half of a surrogate pair standing alone.
BOOL fnLongNameToUtf8(const USHORT* pach, ULONG cChars, char* psz) {
    ULONG n = 0;
    for (ULONG i = 0; i < cChars; ++i) {
        uint32_t c = pach[i];
        if (fnIsForbiddenLongChar((USHORT)c) || (c >= 0xDC00 && c < 0xE000)) return FALSE;
        if (c >= 0xD800 && c < 0xDC00) {
            if (i + 1 == cChars || pach[i + 1] < 0xDC00 || pach[i + 1] >= 0xE000) return FALSE;
            c = 0x10000 + ((c - 0xD800) << 10) + (pach[++i] - 0xDC00u);
        }
        fnPutUtf8(c, psz, &n);
    }
    psz[n] = 0;
    return TRUE;
}

// Bytes a short name may begin with: the valid name bytes but the blank, "." and lower-case
// letters (short names hold capitals), the code page's characters, and 0x05 standing for 0xE5.
BOOL fnMayBeginShortName(BYTE b) {
    if (b == FAT_NAME_E5) return TRUE;
    if (b >= 0x80) return b != FAT_NAME_ERASED;
    return fnIsValidNameByte(b) && b != ' ' && b != '.' && !(b >= 'a' && b <= 'z');
}

// The lost first byte of an erased short name, from the checksum its long name keeps. The
// checksum takes each byte in by a rotation and an addition, both one to one, so exactly one
// value of the first byte gives the stored checksum: there is one candidate or none.
BOOL fnRestoreFirstByte(const FATDIRENT* pShort, BYTE bChecksum, BYTE* pb) {
    BYTE ach[11];
    fnShortName11(pShort, ach);
    for (ULONG b = 0; b < 256; ++b) {
        ach[0] = (BYTE)b;
        if (fnShortNameChecksum(ach) != bChecksum) continue;
        *pb = (BYTE)b;
        return fnMayBeginShortName((BYTE)b);
    }
    return FALSE;
}

// The character a short name made from a long name holds for an ASCII character of it: capitals
// for letters, "_" for a character no short name holds. 0 where the long name does not tell.
BYTE fnShortNameChar(USHORT c) {
    if (c >= 0x80) return 0;
    if (c >= 'a' && c <= 'z') return (BYTE)(c - 'a' + 'A');
    return fnIsValidNameByte((BYTE)c) ? (BYTE)c : '_';
}

// The short name is one the systems make of the long name, as far as its ASCII characters tell:
// leading dots and blanks dropped, the first character, and the extension from the last dot on
// without blanks. A run whose far entries were reused reads as a name cut after 13, 26, ...
// characters, and loses its extension with them.
BOOL fnShortNameFitsLongName(const FATDIRENT* pShort, BYTE bFirst, const USHORT* pach, ULONG cChars) {
    ULONG i = 0;
    while (i < cChars && (pach[i] == '.' || pach[i] == ' ')) ++i;
    if (i == cChars) return TRUE;
    const BYTE bExpected = fnShortNameChar(pach[i]);
    if (bExpected && bExpected != bFirst) return FALSE;
    ULONG iDot = cChars;
    for (ULONG k = i; k < cChars; ++k)
        if (pach[k] == '.') iDot = k;
    ULONG n = 0;
    for (ULONG k = iDot + 1; k < cChars && n < 3; ++k) {
        if (pach[k] == ' ') continue;
        const BYTE b = fnShortNameChar(pach[k]);
        if (b && pShort->achExt[n] != b) return FALSE;
        ++n;
    }
    for (; n < 3; ++n)
        if (pShort->achExt[n] != ' ') return FALSE;
    return TRUE;
}

// The short name's checksum agrees with the run's. An erased short name must also be one the
// long name makes, with its restored first byte: the checksum alone lets an unrelated run pass
// for about one short name in four.
BOOL fnRunFitsShortName(const FATDIRENT* pShort, BYTE bChecksum, const USHORT* pach, ULONG cChars,
                        FATLONGNAME* pName) {
    if (!fnIsErasedFATEntry(pShort)) {
        BYTE ach11[11];
        fnShortName11(pShort, ach11);
        pName->bFirstChar = pShort->achName[0];
        return fnShortNameChecksum(ach11) == bChecksum;
    }
    BYTE b = 0;
    if (!fnRestoreFirstByte(pShort, bChecksum, &b) || !fnShortNameFitsLongName(pShort, b, pach, cChars)) return FALSE;
    pName->bFirstChar = b == FAT_NAME_E5 ? (BYTE)FAT_NAME_ERASED : b;
    return TRUE;
}

}  // namespace

BOOL fnIsLongNameEntry(const FATDIRENT* pEntry) {
    return pEntry->achName[0] != 0 && (pEntry->fAttribute & LONG_NAME_ATTRIBUTE_MASK) == LONG_NAME_ATTRIBUTE;
}

void fnAddLongNameEntry(LONGNAMERUN* pRun, const FATDIRENT* pEntry) {
    const ULONG cMax = LONG_NAME_MAX_ENTRIES + 1;
    if (pRun->cEntries == cMax) {
        std::memmove(pRun->aEntries, pRun->aEntries + 1, (cMax - 1) * sizeof(FATLONGDIRENT));
        --pRun->cEntries;
    }
    std::memcpy(&pRun->aEntries[pRun->cEntries++], pEntry, sizeof(FATLONGDIRENT));
}

BYTE fnShortNameChecksum(const BYTE* pachName11) {
    BYTE bSum = 0;
    for (int i = 0; i < 11; ++i) bSum = (BYTE)(((bSum & 1) << 7) + (bSum >> 1) + pachName11[i]);
    return bSum;
}

// Reads the run from the short entry outward: an erased run ends at its terminator or where the
// entries in front are no long-name entries (a name of 13, 26, ... characters has no terminator);
// a live run ends at the entry marked last.
BOOL fnRebuildLongName(const LONGNAMERUN* pRun, const FATDIRENT* pShort, FATLONGNAME* pName) {
    if (pRun->cEntries == 0) return FALSE;
    const BOOL fErased = fnIsErasedFATEntry(pShort);
    const BYTE bChecksum = pRun->aEntries[pRun->cEntries - 1].bChecksum;
    USHORT ach[RUN_CHARS];
    ULONG cChars = 0;
    BOOL fEnd = FALSE;
    for (ULONG n = 0; n < pRun->cEntries && !fEnd; ++n) {
        if (n == LONG_NAME_MAX_ENTRIES) return FALSE;
        const FATLONGDIRENT& e = pRun->aEntries[pRun->cEntries - 1 - n];
        if (!fnIsRunEntry(e, fErased, bChecksum, n + 1) || !fnTakeLongNameChars(e, ach, &cChars, &fEnd))
            return FALSE;
        if (!fErased) {
            const BOOL fLast = (e.bOrdinal & LONG_NAME_LAST) != 0;
            if (fEnd && !fLast) return FALSE;
            fEnd = fLast;
        }
    }
    if (!fErased && !fEnd) return FALSE;
    if (cChars == 0 || cChars > LONG_NAME_MAX_CHARS) return FALSE;
    return fnLongNameToUtf8(ach, cChars, pName->szName) && fnRunFitsShortName(pShort, bChecksum, ach, cChars, pName);
}
