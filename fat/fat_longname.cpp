// Long names: the run of long-name entries in front of a short entry, the name it spells and,
// for an erased entry, the first character of the short name that erasure took.
#include <cstring>
#include <vector>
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
// The candidate is found by undoing the steps of the last ten bytes from the stored checksum:
// after the first byte, the sum is that byte.
BOOL fnRestoreFirstByte(const FATDIRENT* pShort, BYTE bChecksum, BYTE* pb) {
    BYTE ach[11];
    fnShortName11(pShort, ach);
    BYTE bSum = bChecksum;
    for (int i = 10; i >= 1; --i) {
        const BYTE bRotated = (BYTE)(bSum - ach[i]);
        bSum = (BYTE)((bRotated << 1) | (bRotated >> 7));
    }
    ach[0] = bSum;
    if (fnShortNameChecksum(ach) != bChecksum) return FALSE;
    *pb = bSum;
    return fnMayBeginShortName(bSum);
}

// What a short name made from a long name holds for one of its characters.
enum TOKENKIND : BYTE {
    TOKEN_BYTE,      // the byte bByte: an ASCII character the short name keeps, letters in capitals
    TOKEN_REPLACED,  // an ASCII character no short name holds: "_", or nothing where a system drops it
    TOKEN_FOREIGN,   // a character beyond ASCII: a code-page byte, a double-byte character or "_"
};
struct NAMETOKEN {
    TOKENKIND kind;
    BYTE bByte;
};

NAMETOKEN fnNameToken(USHORT c) {
    if (c >= 0x80) return {TOKEN_FOREIGN, 0};
    if (c >= 'a' && c <= 'z') return {TOKEN_BYTE, (BYTE)(c - 'a' + 'A')};
    return fnIsValidNameByte((BYTE)c) ? NAMETOKEN{TOKEN_BYTE, (BYTE)c} : NAMETOKEN{TOKEN_REPLACED, 0};
}

// The token can stand for the cb bytes at pb (cb 1 or 2; two only for a double-byte character).
BOOL fnTokenTakes(const NAMETOKEN& t, const BYTE* pb, ULONG cb) {
    switch (t.kind) {
    case TOKEN_BYTE: return cb == 1 && pb[0] == t.bByte;
    case TOKEN_REPLACED: return cb == 1 && pb[0] == '_';
    case TOKEN_FOREIGN:
        if (cb == 1) return pb[0] >= 0x80 || pb[0] == '_';
        return pb[0] >= 0x81 && pb[1] >= 0x40 && pb[1] != ' ';
    }
    return FALSE;
}

// How the bytes pb[0 .. cb) begin the tokens: fPrefix, some of their first tokens make exactly
// these bytes; fAll, all of them do.
struct TOKENMATCH {
    BOOL fPrefix, fAll;
};
TOKENMATCH fnMatchTokens(const std::vector<NAMETOKEN>& tokens, const BYTE* pb, ULONG cb) {
    // reach, bit j: the first i tokens can make the first j bytes (cb is at most 8). Where the
    // tokens so far reach no byte count, the rest reach none either.
    USHORT reach = 1;
    TOKENMATCH m{cb == 0, FALSE};
    for (size_t i = 0; i < tokens.size() && reach != 0; ++i) {
        USHORT next = 0;
        for (ULONG j = 0; j <= cb; ++j) {
            if (!((reach >> j) & 1)) continue;
            if (tokens[i].kind == TOKEN_REPLACED) next |= (USHORT)(1u << j);
            for (ULONG n = 1; n <= 2 && j + n <= cb; ++n)
                if (fnTokenTakes(tokens[i], pb + j, n)) next |= (USHORT)(1u << (j + n));
        }
        if ((next >> cb) & 1) m.fPrefix = TRUE;
        reach = next;
    }
    m.fAll = ((reach >> cb) & 1) != 0;
    return m;
}

// The bytes before the blanks that pad a field.
ULONG fnFieldLength(const BYTE* pb, ULONG cb) {
    while (cb > 0 && pb[cb - 1] == ' ') --cb;
    return cb;
}

BOOL fnIsDigits(const BYTE* pb, ULONG cb) {
    for (ULONG i = 0; i < cb; ++i)
        if (pb[i] < '0' || pb[i] > '9') return FALSE;
    return cb > 0;
}

BOOL fnIsHexDigits(const BYTE* pb, ULONG cb) {
    for (ULONG i = 0; i < cb; ++i)
        if (!((pb[i] >= '0' && pb[i] <= '9') || (pb[i] >= 'A' && pb[i] <= 'F'))) return FALSE;
    return TRUE;
}

// The short name ach11 (its first byte restored) is an alias that a common scheme makes of the
// long name, as far as its characters tell: a basis of the long name's characters before its
// last dot (leading dots, blanks and embedded dots dropped) cut to fit, alone or with a numeric
// tail "~N" or a hashed one ("~N" after four hex digits), and the extension from the characters
// after the last dot, cut to three; a name with a tail may have no extension (drivers that name
// every file "~N" give none). fWhole: the run is known whole (fnRunIsWhole). Any other run may
// have lost its far entries to another file, so that the name reads cut short: such a run must
// also show some of its characters in the short name.
BOOL fnShortNameFitsLongName(const BYTE* ach11, const USHORT* pach, ULONG cChars, BOOL fWhole) {
    ULONG iStart = 0;
    while (iStart < cChars && (pach[iStart] == '.' || pach[iStart] == ' ')) ++iStart;
    ULONG iDot = cChars;
    for (ULONG k = iStart; k < cChars; ++k)
        if (pach[k] == '.') iDot = k;
    std::vector<NAMETOKEN> basis, ext;
    for (ULONG k = iStart; k < cChars; ++k) {
        // The low half of a surrogate pair belongs to the character before it.
        if (pach[k] == '.' || pach[k] == ' ' || (pach[k] >= 0xDC00 && pach[k] < 0xE000)) continue;
        (k < iDot ? basis : ext).push_back(fnNameToken(pach[k]));
    }
    const ULONG cbName = fnFieldLength(ach11, 8), cbExt = fnFieldLength(ach11 + 8, 3);
    const TOKENMATCH mExt = fnMatchTokens(ext, ach11 + 8, cbExt);
    const BOOL fOwnExt = mExt.fAll || (cbExt == 3 && mExt.fPrefix);
    auto shows = [&](ULONG cbBasis, BOOL fExtShown) { return fWhole || cbBasis > 0 || (fExtShown && cbExt > 0); };
    const TOKENMATCH mName = fnMatchTokens(basis, ach11, cbName);
    if (fOwnExt && (mName.fAll || (cbName == 8 && mName.fPrefix)) && shows(cbName, TRUE)) return TRUE;
    // A tail: "~" and digits at the name's end.
    ULONG iTilde = cbName;
    while (iTilde > 0 && ach11[iTilde - 1] != '~') --iTilde;
    if (iTilde == 0 || !fnIsDigits(ach11 + iTilde, cbName - iTilde)) return FALSE;
    const ULONG cbBefore = iTilde - 1;
    if (!fOwnExt && cbExt != 0) return FALSE;
    if (fnMatchTokens(basis, ach11, cbBefore).fPrefix && shows(cbBefore, fOwnExt)) return TRUE;
    return cbBefore >= 4 && fnIsHexDigits(ach11 + cbBefore - 4, 4) &&
           fnMatchTokens(basis, ach11, cbBefore - 4).fPrefix && shows(cbBefore - 4, fOwnExt);
}

// The short name's checksum agrees with the run's. An erased short name must also be one the
// long name makes, with its restored first byte: the checksum alone fixes that byte for any
// other ten, so it cannot tell a run that belongs to the entry from one that stands there by
// chance.
BOOL fnRunFitsShortName(const FATDIRENT* pShort, BOOL fErased, BYTE bChecksum, const USHORT* pach, ULONG cChars,
                        BOOL fWhole, FATLONGNAME* pName) {
    BYTE ach11[11];
    fnShortName11(pShort, ach11);
    if (!fErased) {
        pName->bFirstChar = pShort->achName[0] == FAT_NAME_E5 ? (BYTE)FAT_NAME_ERASED : pShort->achName[0];
        return fnShortNameChecksum(ach11) == bChecksum;
    }
    BYTE b = 0;
    if (!fnRestoreFirstByte(pShort, bChecksum, &b)) return FALSE;
    pName->bFirstChar = b == FAT_NAME_E5 ? (BYTE)FAT_NAME_ERASED : b;
    ach11[0] = pName->bFirstChar;
    return fnShortNameFitsLongName(ach11, pach, cChars, fWhole);
}

// A short entry's stamp (date, time and the 10 ms the creation stamp adds) as a number that
// grows with the time; 0 where the date is not kept.
uint64_t fnStampValue(USHORT usDate, USHORT usTime, BYTE bTenMs) {
    return usDate ? ((uint64_t)usDate << 24 | (uint64_t)usTime << 8 | bTenMs) : 0;
}
uint64_t fnCreationStamp(const FATDIRENT& entry) {
    const BYTE* p = (const BYTE*)entry.Reserved.achReserved;  // 0x0D 10 ms, 0x0E time, 0x10 date
    return fnStampValue((USHORT)(p[4] | p[5] << 8), (USHORT)(p[2] | p[3] << 8), p[1]);
}
uint64_t fnWriteStamp(const FATDIRENT& entry) { return fnStampValue(entry.usDateStamp, entry.usTimeStamp, 0); }

// An erased run that the entries in front of it ended without a terminator is whole when no
// other file can have taken its far entries: a file's entries are written together, its
// long-name entries right in front of its short entry, into slots that are free. So the run is
// whole where it begins the directory or follows "." or "..", and where the entry in front of
// it was there before it: a long-name entry of another name (had it come later, its short entry
// would stand where the run begins), or a short entry of a file created and last written before
// the run's file was created. An equal stamp proves nothing: a file made, erased and followed
// within one stamp's two seconds leaves just that. What stays unseen is an entry written later
// that keeps an older creation and write time (a rename) or a clock set back.
BOOL fnRunIsWhole(const LONGNAMERUN* pRun, const FATDIRENT* pShort, BYTE bChecksum) {
    if (pRun->front == RUN_FRONT_DIR_START) return TRUE;
    if (pRun->front != RUN_FRONT_ENTRY) return FALSE;
    const FATDIRENT* pFront = &pRun->frontEntry;
    if (fnIsLongNameEntry(pFront)) return ((const FATLONGDIRENT*)pFront)->bChecksum != bChecksum;
    const uint64_t ullOwn = fnCreationStamp(*pShort), ullFront = fnCreationStamp(*pFront);
    const uint64_t ullFrontWrite = fnWriteStamp(*pFront), ullOwnSecond = ullOwn & ~(uint64_t)0xFF;
    return ullFront != 0 && ullFront < ullOwn && ullFrontWrite != 0 && ullFrontWrite < ullOwnSecond;
}

}  // namespace

BOOL fnIsLongNameEntry(const FATDIRENT* pEntry) {
    return pEntry->achName[0] != 0 && (pEntry->fAttribute & LONG_NAME_ATTRIBUTE_MASK) == LONG_NAME_ATTRIBUTE;
}

void fnAddLongNameEntry(LONGNAMERUN* pRun, const FATDIRENT* pEntry) {
    const ULONG cMax = LONG_NAME_MAX_ENTRIES + 1;
    if (pRun->cEntries == cMax) {
        pRun->front = RUN_FRONT_ENTRY;
        std::memcpy(&pRun->frontEntry, &pRun->aEntries[0], sizeof(FATDIRENT));
        std::memmove(pRun->aEntries, pRun->aEntries + 1, (cMax - 1) * sizeof(FATLONGDIRENT));
        --pRun->cEntries;
    }
    std::memcpy(&pRun->aEntries[pRun->cEntries++], pEntry, sizeof(FATLONGDIRENT));
}

void fnRestartLongNameRun(LONGNAMERUN* pRun, FATENTRYKIND kind, const FATDIRENT* pEntry) {
    pRun->cEntries = 0;
    pRun->front = RUN_FRONT_UNKNOWN;
    if (!pEntry) return;
    if (kind == FAT_ENTRY_DOT) {
        pRun->front = RUN_FRONT_DIR_START;
    } else if (kind == FAT_ENTRY_ERASED || kind == FAT_ENTRY_LIVE || kind == FAT_ENTRY_LONG_NAME) {
        pRun->front = RUN_FRONT_ENTRY;
        pRun->frontEntry = *pEntry;
    }
}

void fnStartLongNameRunAtDirStart(LONGNAMERUN* pRun) {
    pRun->cEntries = 0;
    pRun->front = RUN_FRONT_DIR_START;
}

BYTE fnShortNameChecksum(const BYTE* pachName11) {
    BYTE bSum = 0;
    for (int i = 0; i < 11; ++i) bSum = (BYTE)(((bSum & 1) << 7) + (bSum >> 1) + pachName11[i]);
    return bSum;
}

// Reads the run from the short entry outward: an erased run ends at its terminator, at an entry
// of another checksum, or where the entries in front are no long-name entries (a name of 13,
// 26, ... characters has no terminator); a live run ends at the entry marked last.
BOOL fnRebuildLongName(const LONGNAMERUN* pRun, const FATDIRENT* pShort, FATLONGNAME* pName) {
    if (pRun->cEntries == 0) return FALSE;
    // A live name that begins with 0xE5 keeps 0x05 there, and the run in front of it is live.
    const BYTE bFirst = pShort->achName[0];
    const BOOL fErased = bFirst == FAT_NAME_ERASED ||
                         (bFirst == FAT_NAME_E5 && pRun->aEntries[pRun->cEntries - 1].bOrdinal == FAT_NAME_ERASED);
    const BYTE bChecksum = pRun->aEntries[pRun->cEntries - 1].bChecksum;
    USHORT ach[RUN_CHARS];
    ULONG cChars = 0;
    BOOL fEnd = FALSE, fWhole = FALSE;
    for (ULONG n = 0; n < pRun->cEntries && !fEnd && !fWhole; ++n) {
        if (n == LONG_NAME_MAX_ENTRIES) return FALSE;
        const FATLONGDIRENT& e = pRun->aEntries[pRun->cEntries - 1 - n];
        // Another name's entry in front: the run is whole (fnRunIsWhole).
        if (fErased && e.bChecksum != bChecksum) {
            fWhole = TRUE;
            break;
        }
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
    if (!fEnd && !fWhole) fWhole = fnRunIsWhole(pRun, pShort, bChecksum);
    return fnLongNameToUtf8(ach, cChars, pName->szName) &&
           fnRunFitsShortName(pShort, fErased, bChecksum, ach, cChars, fEnd || fWhole, pName);
}
