// The wildcard editor: a name edited by a mask of "*", "?" and ".", as the include filter
// and target names use it.
#include <cstring>
#include <string>

#include "core/host_disk.h"

ULONG HostEditName(const char* pszSource, const char* pszMask, char* pszTarget, ULONG cbTarget) {
    if (!pszSource || !pszMask || !pszTarget || cbTarget == 0) return HERR_INVALID_PARAMETER;
    std::string out;
    const char* s = pszSource;
    for (const char* m = pszMask; *m; ++m) {
        if (*m == '*') {
            // copies the source up to the character that follows the star in the mask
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
    while (!out.empty() && out.back() == '.' && !(strlen(pszSource) && pszSource[strlen(pszSource) - 1] == '.')) out.pop_back();
    if (out.size() + 1 > cbTarget) return HERR_NAME_TOO_LONG;
    memcpy(pszTarget, out.c_str(), out.size() + 1);
    return 0;
}
