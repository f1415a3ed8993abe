#include "ui/options.h"

#include <cctype>

namespace {

bool parseDrive(const std::string& mapping, DesktopOptions* o, std::string* pError) {
    if (mapping.size() < 4 || mapping[1] != ':' || mapping[2] != '=' || !isalpha((unsigned char)mapping[0])) {
        *pError = "--drive takes X:=PATH, not " + mapping;
        return false;
    }
    o->map.explicitDrives.emplace_back(mapping[0], mapping.substr(3));
    return true;
}

}  // namespace

bool fnParseDesktopArgs(int argc, const char* const* argv, DesktopOptions* o, std::string* pError) {
    o->map.includeDevices = true;
    o->startArgs.assign(1, argc > 0 ? argv[0] : "file-vandrel");
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--no-devices") {
            o->map.includeDevices = false;
        } else if (a == "--drive") {
            if (i + 1 >= argc) {
                *pError = "--drive needs a value";
                return false;
            }
            if (!parseDrive(argv[++i], o, pError)) return false;
        } else if (a.rfind("--drive=", 0) == 0) {
            if (!parseDrive(a.substr(8), o, pError)) return false;
        } else if (a.rfind("--", 0) == 0) {
            *pError = "unknown option " + a;
            return false;
        } else if (a.size() >= 2 && a[0] == '-') {
            // Start-up options: only the first two characters count.
            o->startArgs.push_back(a);
        } else {
            o->map.sources.push_back(a);
        }
    }
    return true;
}
