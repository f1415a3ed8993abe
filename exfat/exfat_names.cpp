// exFAT names: UTF-16 units of up to 255, kept whole by an erased set. They are listed in UTF-8,
// in the code page where the list's short fields want them, and hashed as the volume up-cases them.
#include <cstring>
#include <mutex>
#include <unordered_map>
#include "core/host_name.h"
#include "exfat/exfat_engine.h"

namespace {

const uint32_t REPLACEMENT_CHAR = 0xFFFD;

void fnPutUtf8(uint32_t c, std::string* pOut) {
    std::string& s = *pOut;
    if (c < 0x80) {
        s += (char)c;
    } else if (c < 0x800) {
        s += (char)(0xC0 | (c >> 6));
        s += (char)(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += (char)(0xE0 | (c >> 12));
        s += (char)(0x80 | ((c >> 6) & 0x3F));
        s += (char)(0x80 | (c & 0x3F));
    } else {
        s += (char)(0xF0 | (c >> 18));
        s += (char)(0x80 | ((c >> 12) & 0x3F));
        s += (char)(0x80 | ((c >> 6) & 0x3F));
        s += (char)(0x80 | (c & 0x3F));
    }
}

// The code point of a UTF-8 text of one character; 0 when it is not one.
uint32_t fnSingleCodePoint(const std::string& s) {
    const BYTE* p = (const BYTE*)s.data();
    if (s.size() == 2 && (p[0] & 0xE0) == 0xC0) return (uint32_t)(p[0] & 0x1F) << 6 | (p[1] & 0x3F);
    if (s.size() == 3 && (p[0] & 0xF0) == 0xE0) return (uint32_t)(p[0] & 0x0F) << 12 | (uint32_t)(p[1] & 0x3F) << 6 | (p[2] & 0x3F);
    return 0;
}

// The code page's byte for each character it has beyond ASCII, made once from the code page's
// own characters.
const std::unordered_map<uint32_t, char>& fnCodePageBytes() {
    static std::unordered_map<uint32_t, char> table;
    static std::once_flag once;
    std::call_once(once, [] {
        for (int b = 0x80; b < 0x100; ++b) {
            const char sz[2] = {(char)b, 0};
            const uint32_t c = fnSingleCodePoint(fnHostName(sz));
            if (c >= 0x80) table.emplace(c, (char)b);
        }
    });
    return table;
}

char fnCodePageChar(USHORT c) {
    if (c < 0x80) return (c < 0x20 || c == 0x7F || c == '?' || c == '/' || c == '\\') ? '_' : (char)c;
    const auto& table = fnCodePageBytes();
    auto it = table.find(c);
    return it == table.end() ? '_' : it->second;
}

}  // namespace

std::string fnExFATNameToUtf8(const USHORT* pach, ULONG cChars) {
    std::string s;
    s.reserve(cChars * 3);
    for (ULONG i = 0; i < cChars; ++i) {
        uint32_t c = pach[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < cChars && pach[i + 1] >= 0xDC00 && pach[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (pach[++i] - 0xDC00u);
        else if (c >= 0xD800 && c < 0xE000)
            c = REPLACEMENT_CHAR;
        fnPutUtf8(c, &s);
    }
    return s;
}

USHORT fnExFATHashOfName(const EXFATVOLUME* pVol, const USHORT* pach, ULONG cChars) {
    USHORT achUp[EXFAT_NAME_MAX_CHARS];
    const ULONG n = cChars < EXFAT_NAME_MAX_CHARS ? cChars : EXFAT_NAME_MAX_CHARS;
    for (ULONG i = 0; i < n; ++i) achUp[i] = pach[i] < pVol->aUpcase.size() ? pVol->aUpcase[pach[i]] : pach[i];
    return fnExFATNameHash(achUp, n);
}

std::string fnExFATShortForm(const USHORT* pach, ULONG cChars, size_t cbMax) {
    std::string s;
    for (ULONG i = 0; i < cChars; ++i) {
        // A pair of surrogates is one character the code page lacks.
        if (pach[i] >= 0xD800 && pach[i] < 0xDC00 && i + 1 < cChars && pach[i + 1] >= 0xDC00 && pach[i + 1] < 0xE000) ++i;
        s += fnCodePageChar(pach[i]);
    }
    if (s.size() <= cbMax || cbMax < 2) return s.substr(0, cbMax);
    const size_t iDot = s.find_last_of('.');
    const size_t cbExt = iDot == std::string::npos || iDot == 0 ? 0 : s.size() - iDot;
    if (cbExt == 0 || cbExt + 2 > cbMax) return s.substr(0, cbMax - 1) + "~";
    return s.substr(0, cbMax - 1 - cbExt) + "~" + s.substr(iDot);
}

void fnExpandExFATUpcase(const BYTE* pb, size_t cb, std::vector<USHORT>* pTable) {
    std::vector<USHORT>& t = *pTable;
    t.resize(0x10000);
    for (ULONG c = 0; c < 0x10000; ++c) t[c] = (USHORT)c;
    ULONG c = 0;
    for (size_t i = 0; i + 1 < cb && c < 0x10000; i += 2) {
        const USHORT v = (USHORT)(pb[i] | pb[i + 1] << 8);
        if (v == EXFAT_UPCASE_IDENTITY_RUN && i + 3 < cb) {
            c += (USHORT)(pb[i + 2] | pb[i + 3] << 8);
            i += 2;
        } else {
            t[c++] = v;
        }
    }
}
