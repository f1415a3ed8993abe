#include "core/host_name.h"

#include "core/host_disk.h"

namespace {

bool fnDotsOnly(const std::string& name) { return name.find_first_not_of('.') == std::string::npos; }

}  // namespace

std::string fnHostName(const char* pszVolumeName) {
    char szHost[1024];
    if (HostVolumeNameToHost(pszVolumeName, szHost, sizeof szHost) == 0) return szHost;
    std::string ascii = pszVolumeName;
    for (char& c : ascii)
        if ((unsigned char)c >= 0x80) c = '_';
    return ascii;
}

std::string fnSafeHostComponent(std::string name) {
    for (char& c : name)
        if (c == '/' || c == '\\') c = '_';
    // The volume's systems take "NAME." for "NAME" (a FAT name without extension is listed
    // so); on the host the dot would stay part of the name.
    if (!fnDotsOnly(name)) name.erase(name.find_last_not_of('.') + 1);
    if (name.empty() || fnDotsOnly(name)) name = "_" + name;
    return name;
}
