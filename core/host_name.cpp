#include "core/host_name.h"

#include <cstring>

#include "core/host_disk.h"

namespace {

bool fnDotsOnly(const std::string& name) { return name.find_first_not_of('.') == std::string::npos; }

}  // namespace

std::string fnHostName(const char* pszVolumeName) {
    // A byte of the code page is at most three bytes of UTF-8: the buffer always holds the name.
    std::string host(3 * std::strlen(pszVolumeName) + 1, '\0');
    if (HostVolumeNameToHost(pszVolumeName, host.data(), (ULONG)host.size()) != 0) return {};
    host.resize(std::strlen(host.c_str()));
    return host;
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
