#include "core/host_name.h"

#include "core/host_disk.h"

std::string fnHostName(const char* pszVolumeName) {
    char szHost[1024];
    if (HostVolumeNameToHost(pszVolumeName, szHost, sizeof szHost) == 0) return szHost;
    std::string ascii = pszVolumeName;
    for (char& c : ascii)
        if ((unsigned char)c >= 0x80) c = '_';
    return ascii;
}
