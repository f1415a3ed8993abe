// The desktop program's command line: "-n" (no about dialog), "-r" (no saved window
// positions), the drive map's sources, "--drive X:=PATH" and "--no-devices".
#pragma once
#include <string>
#include <vector>
#include "host/drive_map.h"

struct DesktopOptions {
    DriveMapOptions map;
    std::vector<std::string> startArgs;  // the program name and the "-n"/"-r" arguments
};

// False with a one-line message for a malformed option.
bool fnParseDesktopArgs(int argc, const char* const* argv, DesktopOptions* pOptions, std::string* pError);
// What --help shows: the usage and every option, in English (the manual page is made from it);
// translated as the text of context "Usage".
const char* fnDesktopUsage();
