/*
 * Decides which commands and controls are enabled, by table instead of by scattered conditions. A
 * row names its target and gives one rule for each occasion; fnCommandRule turns such a rule and
 * the current facts into a state. Its return value says whether to apply that state, and the
 * output parameter holds the state itself.
 */
#include "ui/command_states.h"

namespace {
// A null record matches no type, and one shared bit is enough, so a mask such as FAT or exFAT
// accepts either.
bool isType(const DRIVERECORD* d, BYTE fType) { return d && (d->fType & fType); }
}  // namespace

// clang-format off
const COMMAND_ROW g_aCommandRows[] = {
    //                       ON_BUSY  BUSY_SORT IDLE          IDLE_SORT     DRIVE_CHOSEN     SELECTION
    {CONTROL_DRIVES,        {OFF,     KEEP,     ON,           KEEP,         KEEP,            KEEP}},
    {CONTROL_FAST_SCAN,     {OFF,     OFF,      HPFS_SCANNED, HPFS_CHOSEN,  HPFS_CHOSEN,     KEEP}},
    {CONTROL_THOROUGH_SCAN, {OFF,     OFF,      FAT_EXFAT_SCANNED, THOROUGH_CHOSEN, THOROUGH_CHOSEN, KEEP}},
    {MENU_SORT,             {OFF,     OFF,      ON,           ON,           KEEP,            KEEP}},
    {MENU_INCLUDE,          {OFF,     OFF,      ON,           ON,           KEEP,            KEEP}},
    {CONTROL_FILE_POPUP,    {OFF,     OFF,      ON,           ON,           KEEP,            KEEP}},
    {CMD_START,             {OFF,     OFF,      SUPPORTED,    SUPPORTED,    SUPPORTED,       KEEP}},
    {CMD_STOP,              {ON,      KEEP,     OFF,          KEEP,         KEEP,            KEEP}},
    {CMD_SEARCH,            {OFF,     KEEP,     FAT_EXFAT_SCANNED, KEEP,    SEARCH_CHOSEN,   KEEP}},
    {CONTROL_LIST,          {OFF,     KEEP,     ON,           KEEP,         KEEP,            KEEP}},
    {MENU_RECOVER,          {OFF,     OFF,      ANY_SELECTED, ANY_SELECTED, KEEP,            ANY_SELECTED}},
    {CMD_RECOVER,           {OFF,     OFF,      ANY_SELECTED, ANY_SELECTED, KEEP,            ANY_SELECTED}},
    {CMD_CLEAR,             {OFF,     OFF,      ANY_SELECTED, ANY_SELECTED, KEEP,            ANY_SELECTED}},
    // The menu bar's View acts on the one selected file.
    {CMD_VIEW,              {OFF,     OFF,      ONE_SELECTED, ONE_SELECTED, KEEP,            ONE_SELECTED}},
};
// clang-format on
const int g_cCommandRows = sizeof g_aCommandRows / sizeof g_aCommandRows[0];

// pfEnabled counts only when the result is true. For example, View uses ONE_SELECTED when the
// selection changes: with three files selected it yields true and a disabled state, whereas KEEP
// yields false and leaves the output untouched.
bool fnCommandRule(COMMAND_RULE rule, const COMMAND_FACTS& facts, bool* pfEnabled) {
    switch (rule) {
    case KEEP: return false;
    case OFF: *pfEnabled = false; return true;
    case ON: *pfEnabled = true; return true;
    case SUPPORTED: *pfEnabled = facts.fSupportedDrive; return true;
    case HPFS_CHOSEN: *pfEnabled = isType(facts.pChosen, DRIVE_HPFS); return true;
    case THOROUGH_CHOSEN: *pfEnabled = isType(facts.pChosen, DRIVE_FAT | DRIVE_EXFAT); return true;
    // With no drive chosen the type test fails, so this rule enables its command, unlike the two
    // rules above it, which disable theirs.
    case SEARCH_CHOSEN: *pfEnabled = !isType(facts.pChosen, DRIVE_HPFS); return true;
    // The output is set to true before the type is known. On another drive type the false result
    // tells the caller to disregard it, so a control switched off at the start of a request stays
    // off.
    case HPFS_SCANNED: *pfEnabled = true; return isType(facts.pScanned, DRIVE_HPFS);
    case FAT_EXFAT_SCANNED: *pfEnabled = true; return isType(facts.pScanned, DRIVE_FAT | DRIVE_EXFAT);
    case ANY_SELECTED: *pfEnabled = facts.ulNumFilesSelected != 0; return true;
    case ONE_SELECTED: *pfEnabled = facts.ulNumFilesSelected == 1; return true;
    }
    // A value outside the listed rules acts like KEEP.
    return false;
}
