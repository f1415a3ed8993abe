#include "batch/target_name.h"

#include "core/host_name.h"

namespace {

bool fnDotsOnly(const std::string& name) { return name.find_first_not_of('.') == std::string::npos; }

}  // namespace

std::string fnSafeComponent(const char* pszVolumeName) {
    std::string name = fnHostName(pszVolumeName);
    for (char& c : name)
        if (c == '/' || c == '\\') c = '_';
    // The volume's systems take "NAME." for "NAME" (a FAT name without extension is listed
    // so); on the host the dot would stay part of the name.
    if (!fnDotsOnly(name)) name.erase(name.find_last_not_of('.') + 1);
    if (name.empty() || fnDotsOnly(name)) name.insert(0, "_");
    return name;
}

std::string fnSafeDirPath(const char* pszVolumeDir) {
    std::string path, component;
    for (const char* pc = pszVolumeDir;; ++pc) {
        if (*pc == '\\' || *pc == 0) {
            if (!component.empty()) path += "\\" + fnSafeComponent(component.c_str());
            component.clear();
            if (*pc == 0) break;
        } else {
            component += *pc;
        }
    }
    return path;
}
