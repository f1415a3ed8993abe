// The main window's commands and when they are enabled: one row per command or control, one
// column per occasion that sets them, and the rules a cell names.
#pragma once
#include "core/vandrel.h"

// Command numbers of the menus (and the control ids that carry them).
enum : int {
    CMD_CLOSE = 2,
    CMD_ABOUT = 121,
    CMD_START = 140,
    CMD_STOP = 141,
    CMD_SORT_NAME = 142,
    CMD_SORT_DIR = 143,
    CMD_SORT_SIZE = 144,
    CMD_SORT_CONDITION = 148,
    CMD_SORT_LONG_NAME = 147,
    CMD_RECOVER = 145,
    CMD_VIEW = 146,
    CMD_EXIT = 149,
    CMD_SOME_FILES = 150,
    CMD_ALL_FILES = 151,
    CMD_SELECT_ALL = 153,
    CMD_SELECT_NONE = 154,
    CMD_HELP_GENERAL = 155,
    CMD_HELP_USING = 156,
    CMD_SEARCH = 157,
    CMD_HELP_INDEX = 159,
    CMD_CLEAR = 158,
    MENU_SORT = 161,
    MENU_INCLUDE = 162,
    MENU_SCAN = 165,
    MENU_VIEW = 166,
    MENU_RECOVER = 167,
};

// The controls that are no menu command, and the file pop-up's items all at once.
enum : int {
    CONTROL_DRIVES = -1,
    CONTROL_FAST_SCAN = -2,
    CONTROL_THOROUGH_SCAN = -3,
    CONTROL_LIST = -4,         // selectable or not
    CONTROL_FILE_POPUP = -5,
};

// When the states are set: a request starts or ends (a sort or a filter is one of the window's
// own, which leaves the drives, Stop, Search and the list as they are), another drive is chosen,
// the selection changes while no request runs.
enum COMMAND_OCCASION : int { ON_BUSY, ON_BUSY_SORT, ON_IDLE, ON_IDLE_SORT, ON_DRIVE_CHOSEN, ON_SELECTION, OCCASIONS };

// What a cell makes of its command.
enum COMMAND_RULE : unsigned char {
    KEEP,               // leaves it as it is
    OFF,
    ON,
    SUPPORTED,          // on when the drive list holds a supported drive
    HPFS_CHOSEN,        // on when the drive chosen in the list is HPFS
    THOROUGH_CHOSEN,    // on when it is FAT or exFAT, which have a thorough scan
    SEARCH_CHOSEN,      // on unless it is HPFS, which has no search
    HPFS_SCANNED,       // on when the last request's drive is HPFS, else left as it is
    FAT_EXFAT_SCANNED,  // on when it is FAT or exFAT (the thorough scan, the search), else left as it is
    ANY_SELECTED,       // on when files are selected
    ONE_SELECTED,       // on when one file is
};

struct COMMAND_ROW {
    int target;  // a command (menu bar and window pop-up) or a CONTROL_
    COMMAND_RULE on[OCCASIONS];
};

// The rows in the order they are set: the list's selection is set before the commands that
// follow it.
extern const COMMAND_ROW g_aCommandRows[];
extern const int g_cCommandRows;

// What the rules look at.
struct COMMAND_FACTS {
    bool fSupportedDrive;
    const DRIVERECORD* pChosen;   // chosen in the drive list
    const DRIVERECORD* pScanned;  // the last request's
    ULONG ulNumFilesSelected;
};

// The state a rule gives; false when it leaves the state as it is.
bool fnCommandRule(COMMAND_RULE rule, const COMMAND_FACTS& facts, bool* pfEnabled);
