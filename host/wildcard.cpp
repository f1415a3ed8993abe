// The wildcard matcher of the include filter: a name or a directory path against a mask of "*",
// "?" and ".", where "\" separates the levels of a path; of code-page bytes, or of the characters
// of UTF-8 texts.
#include <wctype.h>

#include <clocale>
#include <string>
#include <vector>

#include "core/host_disk.h"

namespace {

std::string upper(const char* psz) {
    std::string s = psz;
    HostMapCase(s.data(), (ULONG)s.size());
    return s;
}

// The mask read so far against the text: at[i], its first i characters are matched; past[i],
// they are, and the mask has gone on past the end of the level that ends at i (the end of the
// text or a "\"), as "README" reads "README.*".
struct Reach {
    std::vector<char> at, past;
    explicit Reach(size_t n) : at(n + 1, 0), past(n + 1, 0) {}
};

template <typename S>
bool levelEnds(const S& text, size_t i) { return i == text.size() || text[i] == '\\'; }

// One step of the mask. "*": any run of characters, across levels too. "?": one character other
// than a dot or "\"; none at a dot or at the end of a level. ".": a dot, or none at the end of a
// level. "\": the separator. Any other character: itself. Past the end of a level only "*", "?"
// and "." go on, and "\" takes the next level.
template <typename S>
Reach step(const S& text, const Reach& r, typename S::value_type m) {
    const size_t n = text.size();
    Reach next(n);
    for (size_t i = 0, any = 0; i <= n; ++i) {
        if (m == '*') next.at[i] = (char)(any |= r.at[i]);
        if (r.past[i] && (m == '*' || m == '?' || m == '.')) next.past[i] = 1;
        if (r.past[i] && m == '\\' && i < n) next.at[i + 1] = 1;
        if (!r.at[i]) continue;
        const typename S::value_type c = i < n ? text[i] : 0;
        if (m == '?') next.at[c && c != '.' && c != '\\' ? i + 1 : i] = 1;
        else if (m == '.' && c == '.') next.at[i + 1] = 1;
        else if (m == '.' && levelEnds(text, i)) next.past[i] = 1;
        else if (m != '*' && c && c == m) next.at[i + 1] = 1;
    }
    return next;
}

// "\*" is "\" and any run, or nothing: "\DOCS\*" reads \DOCS and every path below it. Matching
// runs over the text once per mask character, so it takes at most their product.
template <typename S>
BOOL fnMatch(const S& text, const S& mask) {
    Reach r(text.size());
    r.at[0] = 1;
    for (size_t k = 0; k < mask.size(); ++k) {
        Reach next = step(text, r, mask[k]);
        if (mask[k] == '\\' && k + 1 < mask.size() && mask[k + 1] == '*') {
            // The "\" may be left out together with its "*": what matched before it stays.
            next = step(text, next, '*');
            for (size_t i = 0; i <= text.size(); ++i) {
                next.at[i] |= r.at[i];
                next.past[i] |= r.past[i];
            }
            ++k;
        }
        r = std::move(next);
    }
    return r.at[text.size()] || r.past[text.size()];
}

// The characters of a UTF-8 text in capitals; a byte that begins no character stands for U+FFFD.
std::u32string upperUtf8(const char* psz) {
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", (locale_t)0);
    std::u32string out;
    for (const unsigned char* p = (const unsigned char*)psz; *p;) {
        const int cTail = *p < 0x80 ? 0 : (*p & 0xE0) == 0xC0 ? 1 : (*p & 0xF0) == 0xE0 ? 2 : (*p & 0xF8) == 0xF0 ? 3 : -1;
        char32_t c = cTail == 0 ? *p : cTail == 1 ? (*p & 0x1F) : cTail == 2 ? (*p & 0x0F) : (*p & 0x07);
        int k = 1;
        for (; cTail > 0 && k <= cTail && (p[k] & 0xC0) == 0x80; ++k) c = c << 6 | (p[k] & 0x3F);
        if (cTail < 0 || k <= cTail) {
            c = 0xFFFD;
            k = 1;
        }
        p += k;
        out += utf8 ? (char32_t)towupper_l((wint_t)c, utf8) : c;
    }
    return out;
}

}  // namespace

BOOL HostMatchName(const char* pszText, const char* pszMask) {
    if (!pszText || !pszMask) return FALSE;
    return fnMatch(upper(pszText), upper(pszMask));
}

BOOL HostMatchUtf8Name(const char* pszText, const char* pszMask) {
    if (!pszText || !pszMask) return FALSE;
    return fnMatch(upperUtf8(pszText), upperUtf8(pszMask));
}
