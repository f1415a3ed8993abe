// Names read from a volume, shown or used on the host.
#pragma once
#include <string>

// A volume name (code-page bytes) in the host's encoding. A name that cannot be converted keeps
// its plain ASCII bytes, every other byte becoming "_", so that what is shown or made of it is
// still text.
std::string fnHostName(const char* pszVolumeName);
