// Names read from a volume, shown or used on the host.
#pragma once
#include <string>

// A volume name (code-page bytes) in the host's encoding (UTF-8), whatever its length: the one
// decoding of names read from a volume, for the screen, the terminal and target names alike.
std::string fnHostName(const char* pszVolumeName);

// One path component made of a name in the host's encoding read from a volume (a long name):
// "/" and "\" become "_", trailing dots go (unless the name is dots only), an empty name
// becomes "_", and a name of dots only ("." or "..") gets a "_" in front.
std::string fnSafeHostComponent(std::string name);
