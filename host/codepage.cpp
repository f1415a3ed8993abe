// Volume names are bytes in code page 850: shown and used as target names in UTF-8, and
// upper-cased by the same code page.
#include <iconv.h>
#include <wctype.h>

#include <algorithm>
#include <array>
#include <clocale>
#include <cstring>
#include <mutex>
#include <string>

#include "core/host_disk.h"

namespace {

const char* kVolumeCodePage = "CP850";

std::string convert(const char* from, const char* to, const std::string& text) {
    iconv_t cd = iconv_open(to, from);
    if (cd == (iconv_t)-1) return text;
    std::string out(text.size() * 4 + 4, '\0');
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char* outPtr = out.data();
    size_t outLeft = out.size();
    while (inLeft > 0) {
        if (iconv(cd, &in, &inLeft, &outPtr, &outLeft) == (size_t)-1) {
            if (errno == E2BIG) break;
            // A byte the code page cannot map (only in broken tables) becomes '?'.
            if (outLeft == 0) break;
            *outPtr++ = '?';
            --outLeft;
            ++in;
            --inLeft;
        }
    }
    iconv_close(cd);
    out.resize(out.size() - outLeft);
    return out;
}

// The UTF-8 text of every byte of the code page (at most three bytes), made once: names are
// shown by the hundreds of thousands, and a converter opened for each of them cost a third of a
// scan's time.
struct Utf8Char {
    unsigned char cb;
    char ach[3];
};
const std::array<Utf8Char, 256>& utf8Table() {
    static std::array<Utf8Char, 256> table;
    static std::once_flag once;
    std::call_once(once, [] {
        for (int b = 1; b < 256; ++b) {
            const std::string text = convert(kVolumeCodePage, "UTF-8", std::string(1, (char)b));
            table[b].cb = (unsigned char)std::min<size_t>(text.size(), sizeof table[b].ach);
            memcpy(table[b].ach, text.data(), table[b].cb);
        }
    });
    return table;
}

// Upper case of every byte of the code page, made once from the code page's own characters.
const std::array<unsigned char, 256>& upperTable() {
    static std::array<unsigned char, 256> table;
    static std::once_flag once;
    std::call_once(once, [] {
        for (int b = 0; b < 256; ++b) table[b] = (unsigned char)b;
        for (int b = 'a'; b <= 'z'; ++b) table[b] = (unsigned char)(b - 'a' + 'A');
        locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", (locale_t)0);
        if (!utf8) return;
        iconv_t toWide = iconv_open("WCHAR_T", kVolumeCodePage);
        iconv_t fromWide = iconv_open(kVolumeCodePage, "WCHAR_T");
        for (int b = 0x80; b < 256 && toWide != (iconv_t)-1 && fromWide != (iconv_t)-1; ++b) {
            char in = (char)b;
            wchar_t wc = 0;
            char* pin = &in;
            size_t inLeft = 1;
            char* pout = (char*)&wc;
            size_t outLeft = sizeof wc;
            if (iconv(toWide, &pin, &inLeft, &pout, &outLeft) == (size_t)-1) continue;
            wchar_t up = (wchar_t)towupper_l((wint_t)wc, utf8);
            if (up == wc) continue;
            char back = 0;
            char* pw = (char*)&up;
            size_t wLeft = sizeof up;
            char* pb = &back;
            size_t bLeft = 1;
            if (iconv(fromWide, &pw, &wLeft, &pb, &bLeft) != (size_t)-1 && bLeft == 0)
                table[b] = (unsigned char)back;
        }
        if (toWide != (iconv_t)-1) iconv_close(toWide);
        if (fromWide != (iconv_t)-1) iconv_close(fromWide);
        freelocale(utf8);
    });
    return table;
}

}  // namespace

ULONG HostVolumeNameToHost(const char* pszVolumeName, char* pszHostName, ULONG cbHostName) {
    if (cbHostName == 0) return HERR_INVALID_PARAMETER;
    const auto& table = utf8Table();
    ULONG cb = 0;
    for (const char* pc = pszVolumeName; *pc; ++pc) {
        const Utf8Char& c = table[(unsigned char)*pc];
        if (cb + c.cb + 1 > cbHostName) return HERR_NAME_TOO_LONG;
        memcpy(pszHostName + cb, c.ach, c.cb);
        cb += c.cb;
    }
    pszHostName[cb] = 0;
    return 0;
}

ULONG HostHostNameToVolume(const char* pszHostName, char* pszVolumeName, ULONG cbVolumeName) {
    if (cbVolumeName == 0) return HERR_INVALID_PARAMETER;
    std::string out = convert("UTF-8", kVolumeCodePage, pszHostName);
    if (out.size() + 1 > cbVolumeName) return HERR_NAME_TOO_LONG;
    memcpy(pszVolumeName, out.c_str(), out.size() + 1);
    return 0;
}

void HostMapCase(char* pBuffer, ULONG cb) {
    const auto& table = upperTable();
    for (ULONG i = 0; i < cb && pBuffer[i]; ++i) pBuffer[i] = (char)table[(unsigned char)pBuffer[i]];
}
