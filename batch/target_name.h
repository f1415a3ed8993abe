// Target names of the batch recovery, made from names read off the scanned volume. Those names
// are outside input: whatever bytes they hold, the result names a place inside the target
// directory.
#pragma once
#include <string>

// One path component in the host's encoding: "/" and "\" become "_", trailing dots go (unless
// the name is dots only), an empty name becomes "_", and a name of dots only ("." or "..") gets
// a "_" in front.
std::string fnSafeComponent(const char* pszVolumeName);
// The same for a name in the host's encoding already (a long name).
std::string fnSafeHostComponent(std::string name);

// A volume directory path ("\WORK\OLD") with every component made safe, empty ones dropped;
// "\" separated and starting with "\", or empty when no component is left.
std::string fnSafeDirPath(const char* pszVolumeDir);
// The same for a path in the host's encoding already (a path of long names).
std::string fnSafeHostDirPath(const char* pszHostDir);
