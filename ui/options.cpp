/*
 * Turns the desktop program's arguments into a DesktopOptions and holds its usage text.
 * fnParseDesktopArgs walks the arguments once and sorts each into the drive map's options, the
 * start-up options or the sources. The first malformed one ends the walk with a message in
 * *pError, and what was stored before it stays in the options.
 */
#include "ui/options.h"

#include <QtGlobal>
#include <cctype>

namespace {

// Splits X:=PATH at fixed places: D:=/img gives the letter D and, from index 3, the path /img.
// Four characters is the shortest form, so an empty path is refused. The letter keeps the case it
// was typed in.
bool parseDrive(const std::string& mapping, DesktopOptions* o, std::string* pError) {
    if (mapping.size() < 4 || mapping[1] != ':' || mapping[2] != '=' || !isalpha((unsigned char)mapping[0])) {
        *pError = "--drive takes X:=PATH, not " + mapping;
        return false;
    }
    o->map.explicitDrives.emplace_back(mapping[0], mapping.substr(3));
    return true;
}

}  // namespace

const char* fnDesktopUsage() {
    return QT_TRANSLATE_NOOP("Usage", "usage: file-vandrel [SOURCE...] [--drive X:=PATH] [--no-devices] [-n] [-r]\n"
           "\n"
           "The desktop program of File Vandrel: it recovers erased files from FAT, exFAT and HPFS\n"
           "volumes. Pick a drive and scan it (F5); then view, recover or clear the erased files from the\n"
           "menus or with a right click. F1 opens the help book at the control that has the focus. The\n"
           "command line does the same with vandrel.\n"
           "  SOURCE           an image file, a block device, or PATH@N for partition N (counted from 1)\n"
           "                   of a partitioned image or disk; the sources get the drive letters from D:\n"
           "  --drive X:=PATH  gives letter X to a directory, an image or a device (repeatable)\n"
           "  --no-devices     leaves the machine's block devices out of the drive map\n"
           "  -n               does not show the about window at start-up\n"
           "  -r               ignores the saved window positions and sizes\n"
           "  --help           shows this text\n"
           "  --version        shows the version\n"
           "\n"
           "Exit status: 0 when the window was closed; 2 bad usage, or a drive map that cannot be built.\n");
}

bool fnParseDesktopArgs(int argc, const char* const* argv, DesktopOptions* o, std::string* pError) {
    o->map.includeDevices = true;
    // assign replaces startArgs, while sources and explicit drives are appended, so the caller
    // should pass fresh options.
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
            // Stepping i here consumes the value; otherwise the loop would take it for a source.
            if (!parseDrive(argv[++i], o, pError)) return false;
        } else if (a.rfind("--drive=", 0) == 0) {
            // The prefix --drive= is 8 characters long, so the rest is the same X:=PATH as above.
            if (!parseDrive(a.substr(8), o, pError)) return false;
        } else if (a.rfind("--", 0) == 0) {
            *pError = "unknown option " + a;
            return false;
        } else if (a.size() >= 2 && a[0] == '-') {
            // Start-up options: only the first two characters count.
            o->startArgs.push_back(a);
        } else {
            // A lone dash also lands here, as the test above needs two characters.
            o->map.sources.push_back(a);
        }
    }
    return true;
}
