// Pieces the dialogs share: help by panel, volume bytes shown as text, the font text of the
// text windows, and the drive list, name row, name composition and refusals of the two target
// dialogs.
#pragma once
#include <QFont>
#include <QString>
#include <string>

#include "core/vandrel.h"

class QComboBox;
class QDialog;
class QHBoxLayout;
class QPushButton;
class QWidget;
class HelpService;
class Prompter;

// Dialog ids; they are also the dialogs' help panels.
enum : int {
    DLG_ABOUT = 120,
    DLG_TARGET_FILE = 132,
    DLG_INCLUDE = 170,
    DLG_VIEW = 180,
    DLG_PROMPTED = 190,
    DLG_SEARCH = 250,
    DLG_TARGET_DIR = 300,
};

// The panel of a dialog's control, or 0 when the control has none.
int fnHelpPanelOfDialogItem(int dialogId, int itemId);
// F1 shows the focused control's panel, else the dialog's; the Help button shows the dialog's.
void fnInstallHelp(QDialog* dialog, int dialogId, HelpService* help, QPushButton* helpButton);
// The row of OK (the default, accepting), Cancel (rejecting) and Help (the dialog's panel, and
// F1 as fnInstallHelp sets it up), for the dialog's layout.
QHBoxLayout* fnOkCancelHelp(QDialog* dialog, int dialogId, HelpService* help);

// A NUL-terminated name in the volume's code page, decoded as fnHostName decodes it.
QString fnVolumeText(const char* pszVolumeName);
// cb raw bytes through the volume's code page; a NUL does not end them. Line feeds end lines
// (a carriage return before one, or alone, ends its line too); other control bytes show as a
// middle dot, so that every byte stays visible.
QString fnVolumeBytesText(const BYTE* pb, ULONG cb);
// The worker's hex dump (16 bytes a line) as text, each line led by the offset of its first byte
// in hex ("00000010  ...").
QString fnDumpText(const BYTE* pDump, ULONG cbDump);

// Font texts as the profile keeps them: "10.System Monospaced", the point size, a dot, the face
// name, then any of ".Italic", ".Underscore", ".Strikeout", ".Bold", ".Outline" in this order.
// "System Monospaced" is the system's fixed font. False when the text names no usable font.
bool fnFontFromText(const QString& text, QFont* pFont);
// Null when the font has no point size (a pixel-sized font cannot be written down).
QString fnTextFromFont(const QFont& font);
extern const char* const kDefaultFontText;

// Fills a target dialog's drive list with the drives a target can be written to, in list order:
// the directories of the drive map. A volume's letter (an image, a partition, a device) is read
// directly and never takes a target.
void fnFillTargetDrives(QComboBox* combo, PCMNDATA pCMNData);
// Selects the drive of this letter ("D:"); the first item when it is not listed. False when it
// is not listed.
bool fnSelectTargetDrive(QComboBox* combo, char letter);
// Where a target dialog proposes to write: selects the drive in combo and returns the directory
// on it from its "\" up to and including its last "\". That is the directory of pszLastTarget
// (a full name, "C:\OUT\OLD.TXT") when its drive is listed, else the user's home directory on
// the listed drive that holds it most closely, else "\" on the first drive.
QString fnProposeTargetDir(QComboBox* combo, const char* pszLastTarget);
// The drive and the text (from its first non-blank) as one host name; empty when it does not
// fit szRecoverFile (4,095 bytes of host encoding and its terminator).
std::string fnComposeTarget(const QComboBox* combo, const QString& text);
// A previous target is a full name: drive letter, colon, backslash.
bool fnHasPreviousTarget(PCMNDATA pCMNData);
// Skips leading blanks.
QString fnSkipBlanks(const QString& text);
// The row of a target dialog: the drive list under "Drive" and the name field under its label.
QHBoxLayout* fnDriveAndNameRow(QDialog* dialog, QComboBox* drives, QWidget* field, const QString& fieldLabel);
// What both target dialogs answer alike when a target cannot be used: it lies on the drive being
// read (the text for any code then), or the host's code of the name's query means the same to
// both. Empty when neither says anything.
QString fnTargetOnDriveError(PCMNDATA pCMNData, const std::string& target);
QString fnTargetQueryError(ULONG rc);
// Whether files can be made in an existing directory (a target in drive form): a trial file is
// created in it and deleted again. Empty when they can, else the message.
QString fnDirectoryWriteError(const std::string& directory);
// What both say when a target cannot be created, for the codes whose texts they share.
QString fnTargetWriteError(ULONG rc);
