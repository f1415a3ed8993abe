/*
 * Builds target names from volume names and finds unused ones for repeats within a batch. Paths
 * are split at "\" and rebuilt from components made safe one by one. BatchTargets compares names
 * through key, and unwritten only proposes a name: it counts as taken once remember is called.
 */
#include "batch/target_name.h"

#include "core/host_name.h"

std::string fnSafeComponent(const char* pszVolumeName) { return fnSafeHostComponent(fnHostName(pszVolumeName)); }

namespace {

// The terminating zero ends a component as "\" does, so "\WORK\OLD" passes both WORK and OLD
// through pfnSafe.
std::string fnSafePath(const char* pszDir, std::string (*pfnSafe)(const std::string&)) {
    std::string path, component;
    for (const char* pc = pszDir;; ++pc) {
        if (*pc == '\\' || *pc == 0) {
            if (!component.empty()) path += "\\" + pfnSafe(component);
            component.clear();
            if (*pc == 0) break;
        } else {
            component += *pc;
        }
    }
    return path;
}

}  // namespace

std::string fnSafeDirPath(const char* pszVolumeDir) {
    return fnSafePath(pszVolumeDir, [](const std::string& s) { return fnSafeComponent(s.c_str()); });
}

std::string fnSafeHostDirPath(const char* pszHostDir) {
    return fnSafePath(pszHostDir, [](const std::string& s) { return fnSafeHostComponent(s); });
}

bool fnComponentsFit(const std::string& path, size_t cbMax) {
    size_t start = 0;
    for (size_t end; (end = path.find('\\', start)) != std::string::npos; start = end + 1)
        if (end - start > cbMax) return false;
    // The last component has no "\" after it, so the loop never measures it.
    return path.size() - start <= cbMax;
}

std::string fnNumberedName(const std::string& target, unsigned k) {
    const size_t nameStart = target.find_last_of('\\') + 1;  // 0 when there is no "\"
    size_t dot = target.find_last_of('.');
    // A dot before nameStart belongs to a directory: "D:\A.B\README" becomes "D:\A.B\README (2)".
    if (dot == std::string::npos || dot <= nameStart || dot + 1 == target.size()) dot = target.size();
    return target.substr(0, dot) + " (" + std::to_string(k) + ")" + target.substr(dot);
}

std::string BatchTargets::key(const std::string& target) {
    std::string upper = target;
    // Only ASCII letters are folded; other bytes must match exactly.
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
    return upper;
}

bool BatchTargets::written(const std::string& target) const { return written_.count(key(target)) != 0; }

void BatchTargets::remember(const std::string& target) { written_.insert(key(target)); }

std::string BatchTargets::unwritten(const std::string& target) {
    if (!written(target)) return target;
    // With "A.TXT" and "A (2).TXT" written, 2 is tried first, "A (3).TXT" is returned and 4 is
    // kept for next time.
    unsigned& k = nextNumber_.try_emplace(key(target), 2).first->second;
    std::string candidate = fnNumberedName(target, k);
    while (written(candidate)) candidate = fnNumberedName(target, ++k);
    ++k;
    return candidate;
}
