// The wildcard editor: a name edited by a mask of "*", "?" and ".", as the include filter
// and target names use it.
#include <cstring>
#include <string>
#include <vector>

#include "core/host_disk.h"

namespace {

std::string upper(const char* psz) {
    std::string s = psz;
    HostMapCase(s.data(), (ULONG)s.size());
    return s;
}

// Whether some reading of the mask edits the source back into itself, ignoring case. The edit
// steps are those of editByFirstStop below, except that a "*" may copy a run of any length:
// "?" keeps one character other than a dot (none at a dot or at the end), "." keeps a dot (or
// adds one at the end, which the edit then trims unless the source ends with a dot), and any
// other mask character keeps the same source character. reach[i]: the mask read so far can
// give back the source's first i characters; reach[n + 1]: all of them and trailing dots.
bool editKeepsSource(const std::string& source, const std::string& mask) {
    const size_t n = source.size(), dotted = n + 1;
    std::vector<char> reach(n + 2, 0), next(n + 2);
    reach[0] = 1;
    for (char m : mask) {
        std::fill(next.begin(), next.end(), 0);
        if (m == '*') {
            for (size_t i = 0, any = 0; i <= n; ++i) next[i] = (char)(any |= reach[i]);
            next[dotted] = reach[dotted];
        } else if (m == '?') {
            for (size_t i = 0; i < n; ++i)
                if (reach[i]) next[source[i] == '.' ? i : i + 1] = 1;
            if (reach[n]) next[n] = 1;
            next[dotted] = reach[dotted];
        } else if (m == '.') {
            for (size_t i = 0; i < n; ++i)
                if (reach[i] && source[i] == '.') next[i + 1] = 1;
            if (reach[n] || reach[dotted]) next[dotted] = 1;
        } else {
            for (size_t i = 0; i < n; ++i)
                if (reach[i] && source[i] == m) next[i + 1] = 1;
        }
        reach.swap(next);
    }
    bool endsWithDot = n > 0 && source[n - 1] == '.';
    return reach[n] || (reach[dotted] && !endsWithDot);
}

// The edit of a source that the mask does not match: "*" copies up to the next mask character,
// "?" one character other than a dot, "." skips to past the source's next dot, and any other
// mask character replaces one source character.
std::string editByFirstStop(const char* pszSource, const char* pszMask) {
    std::string out;
    const char* s = pszSource;
    for (const char* m = pszMask; *m; ++m) {
        if (*m == '*') {
            char stop = m[1];
            while (*s && (stop == 0 || *s != stop)) out += *s++;
        } else if (*m == '?') {
            if (*s && *s != '.') out += *s++;
        } else if (*m == '.') {
            while (*s && *s != '.') ++s;
            if (*s == '.') ++s;
            out += '.';
        } else {
            out += *m;
            if (*s && *s != '.') ++s;
        }
    }
    size_t cch = strlen(pszSource);
    while (!out.empty() && out.back() == '.' && !(cch && pszSource[cch - 1] == '.')) out.pop_back();
    return out;
}

}  // namespace

// A mask that matches the source gives the source back unchanged, so the include filter can
// compare the two; any other mask edits it into a name that differs from it.
ULONG HostEditName(const char* pszSource, const char* pszMask, char* pszTarget, ULONG cbTarget) {
    if (!pszSource || !pszMask || !pszTarget || cbTarget == 0) return HERR_INVALID_PARAMETER;
    std::string out = editKeepsSource(upper(pszSource), upper(pszMask)) ? std::string(pszSource)
                                                                         : editByFirstStop(pszSource, pszMask);
    if (out.size() + 1 > cbTarget) return HERR_NAME_TOO_LONG;
    memcpy(pszTarget, out.c_str(), out.size() + 1);
    return 0;
}
