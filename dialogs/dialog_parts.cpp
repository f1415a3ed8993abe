/*
 * Holds free functions that keep no state between calls apart from one lookup table built on first
 * use. One group turns volume bytes, dumps and fonts into text, and fonts back again. Another
 * serves the choice of a target: the drive list is filled first, a directory is then proposed from
 * that list, and the drive and typed text are joined into one name. The error functions turn host
 * codes into messages, where an empty string means there is nothing to report. The rest builds
 * rows of widgets and wires up help.
 */
#include "dialogs/dialog_parts.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>
#include <cstring>
#include <utility>

#include "core/host_disk.h"
#include "core/host_name.h"
#include "host/drive_map.h"
#include "ui/help.h"
#include "ui/translation.h"

const char* const kDefaultFontText = "10.System Monospaced";

namespace {

const char* const kSystemFixedFace = "System Monospaced";

}  // namespace

int fnHelpPanelOfDialogItem(int dialogId, int itemId) {
    struct Pair {
        int dialog, item, panel;
    };
    // Keyed by dialog and item together, because item ids such as 133 and 182 occur in more than
    // one dialog. The panel equals the item id except for item 181, which leads to the panel of
    // its dialog: 180 in DLG_VIEW, 190 in DLG_PROMPTED.
    static const Pair kItems[] = {
        {DLG_TARGET_FILE, 133, 133}, {DLG_TARGET_FILE, 134, 134}, {DLG_TARGET_FILE, 135, 135},
        {DLG_TARGET_FILE, 136, 136}, {DLG_VIEW, 181, 180},        {DLG_VIEW, 182, 182},
        {DLG_VIEW, 183, 183},        {DLG_VIEW, 184, 184},        {DLG_TARGET_DIR, 133, 133},
        {DLG_TARGET_DIR, 301, 301},  {DLG_TARGET_DIR, 302, 302},  {DLG_TARGET_DIR, 303, 303},
        {DLG_TARGET_DIR, 304, 304},  {DLG_TARGET_DIR, 305, 305},  {DLG_INCLUDE, 171, 171},     {DLG_INCLUDE, 172, 172},
        {DLG_SEARCH, 251, 251},      {DLG_PROMPTED, 181, 190},    {DLG_PROMPTED, 182, 182},
        {DLG_PROMPTED, 183, 183},    {DLG_PROMPTED, 184, 184},
    };
    for (const Pair& p : kItems)
        if (p.dialog == dialogId && p.item == itemId) return p.panel;
    return 0;
}

// Both handlers test help when they run, so a null service leaves F1 and the button without
// effect. The action and the connections belong to the dialog and end with it.
void fnInstallHelp(QDialog* dialog, int dialogId, HelpService* help, QPushButton* helpButton) {
    auto* f1 = new QAction(dialog);
    f1->setShortcut(Qt::Key_F1);
    f1->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(f1, &QAction::triggered, dialog, [dialog, dialogId, help] {
        if (!help) return;
        QWidget* focus = dialog->focusWidget();
        // A combo's or a spin box's inner editor stands for its control.
        while (focus && focus != dialog && focus->objectName().toInt() == 0) focus = focus->parentWidget();
        // Controls are known by numeric object names; toInt gives 0 for other names, which is why
        // the walk above goes on to the parent. If it ends at the dialog or at null, or the
        // control has no entry, the panel is 0 and the dialog's own is shown.
        const int panel = focus ? fnHelpPanelOfDialogItem(dialogId, focus->objectName().toInt()) : 0;
        help->showPanel(panel ? panel : dialogId);
    });
    dialog->addAction(f1);
    if (helpButton) {
        // Keeps Enter from pressing Help while the button has the focus.
        helpButton->setAutoDefault(false);
        QObject::connect(helpButton, &QPushButton::clicked, dialog, [help, dialogId] {
            if (help) help->showPanel(dialogId);
        });
    }
}

QString fnVolumeText(const char* pszVolumeName) { return QString::fromStdString(fnHostName(pszVolumeName)); }

QString fnVolumeBytesText(const BYTE* pb, ULONG cb) {
    // Built on the first call and kept for the life of the program, so text conversion costs one
    // lookup a byte. Each byte is decoded alone, which makes the result independent of its
    // neighbours.
    static const QString table = [] {
        QString t(256, QChar(0x00B7));
        for (int b = 0x20; b < 256; ++b) {
            if (b == 0x7F) continue;
            const char one[2] = {(char)b, 0};
            const QString c = fnVolumeText(one);
            // A byte that does not decode to exactly one character keeps its middle dot, so one
            // table entry is always one character.
            if (c.size() == 1) t[b] = c[0];
        }
        t['\t'] = QLatin1Char('\t');
        t['\n'] = QLatin1Char('\n');
        t['\r'] = QLatin1Char('\n');
        return t;
    }();
    QString text;
    text.reserve((qsizetype)cb);
    for (ULONG i = 0; i < cb; ++i) {
        // Drops the carriage return of a pair, as the line feed after it ends the line. A lone
        // one, or one that is the last byte, goes through the table and becomes a line end itself.
        if (pb[i] == '\r' && i + 1 < cb && pb[i + 1] == '\n') continue;
        text.append(table[pb[i]]);
    }
    return text;
}

QString fnDumpText(const BYTE* pDump, ULONG cbDump) {
    // Must match the worker's line length, because offsets are worked out from the line number:
    // the third line, i = 2, is led by 00000020.
    const qulonglong kBytesPerLine = 16;  // of the dump the worker formats
    const QStringList lines = fnVolumeBytesText(pDump, cbDump).split(QLatin1Char('\n'));
    QString text;
    text.reserve((qsizetype)cbDump + lines.size() * 10);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // Splitting text that ends in a line feed leaves an empty last piece, which would
        // otherwise get an offset of its own. An empty dump gives empty text for the same reason.
        if (lines[i].isEmpty() && i + 1 == lines.size()) break;  // after the last line end
        text += QStringLiteral("%1  ").arg((qulonglong)i * kBytesPerLine, 8, 16, QLatin1Char('0')) + lines[i] +
                QLatin1Char('\n');
    }
    return text;
}

// Takes the size before the first dot, then strips styles from the end. "10.Some.Face.Bold.Italic"
// gives 10 points, loses Italic and then Bold, and leaves the face "Some.Face". The loop keeps at
// least one part, so "10.Bold" is a face named Bold. *pFont is written only on success, so a
// caller's font survives a bad text.
bool fnFontFromText(const QString& text, QFont* pFont) {
    const qsizetype dot = text.indexOf(QLatin1Char('.'));
    // Refuses a text with no dot (-1) and one that starts with a dot (0), which has no size.
    if (dot <= 0) return false;
    bool ok = false;
    const int points = text.left(dot).toInt(&ok);
    if (!ok || points <= 0) return false;
    QStringList parts = text.mid(dot + 1).split(QLatin1Char('.'));
    QFont font;
    bool italic = false, underline = false, strikeOut = false, bold = false;
    // The face name may hold dots of its own: only known suffixes at the end are styles.
    while (parts.size() > 1) {
        const QString& s = parts.last();
        if (s == QLatin1String("Italic")) italic = true;
        else if (s == QLatin1String("Underscore")) underline = true;
        else if (s == QLatin1String("Strikeout")) strikeOut = true;
        else if (s == QLatin1String("Bold")) bold = true;
        else if (s != QLatin1String("Outline")) break;  // no outline fonts here: taken, not shown
        parts.removeLast();
    }
    const QString face = parts.join(QLatin1Char('.'));
    if (face.isEmpty()) return false;
    if (face == QLatin1String(kSystemFixedFace)) font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    else font.setFamily(face);
    // Set after the face is chosen, since the system font brings a size of its own that the text's
    // size must replace.
    font.setPointSize(points);
    font.setItalic(italic);
    font.setUnderline(underline);
    font.setStrikeOut(strikeOut);
    font.setBold(bold);
    *pFont = font;
    return true;
}

QString fnTextFromFont(const QFont& font) {
    // Fractions are cut off: 9.75 points is written as 9. A pixel-sized font reports -1 and ends
    // in the null string.
    const int points = (int)font.pointSizeF();
    if (points <= 0) return {};
    const QString fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    // The placeholder name replaces the real family, so that reading the text back picks whatever
    // fixed font the system then has.
    QString face = font.family() == fixed ? QString::fromLatin1(kSystemFixedFace) : font.family();
    QString text = QStringLiteral("%1.%2").arg(points).arg(face);
    if (font.italic()) text += QLatin1String(".Italic");
    if (font.underline()) text += QLatin1String(".Underscore");
    if (font.strikeOut()) text += QLatin1String(".Strikeout");
    if (font.bold()) text += QLatin1String(".Bold");
    return text;
}

void fnFillTargetDrives(QComboBox* combo, PCMNDATA p) {
    for (PDRIVERECORD d = p->pDriveRecordAnchor; d; d = d->pNext) {
        const DriveMapEntry* e = HostDriveMapEntry(d->szDriveMode[0]);
        // Leaves out the drive being recovered from, letters without a map entry, and entries that
        // are not directories.
        if (d == p->pDriveRecord || !e || e->kind != DriveMapEntry::Directory) continue;
        combo->addItem(QString::fromLatin1(d->szDriveMode));
        combo->setItemData(combo->count() - 1, fnShownDriveDescription(*e), Qt::ToolTipRole);
    }
}

bool fnSelectTargetDrive(QComboBox* combo, char letter) {
    // MatchFixedString compares the whole item without regard to case, so 'd' finds "D:" as well.
    const int i = combo->findText(QStringLiteral("%1:").arg(QLatin1Char(letter)), Qt::MatchFixedString);
    combo->setCurrentIndex(i >= 0 ? i : 0);
    return i >= 0;
}

QString fnProposeTargetDir(QComboBox* combo, const char* pszLastTarget) {
    const QString last = QString::fromUtf8(pszLastTarget);
    // The length is tested before the characters are read. When the letter is not listed,
    // fnSelectTargetDrive has already moved the selection to the first item; the code below
    // selects again.
    if (last.size() >= 3 && last[1] == QLatin1Char(':') && last[2] == QLatin1Char('\\') &&
        fnSelectTargetDrive(combo, pszLastTarget[0]))
        return last.mid(2, last.lastIndexOf(QLatin1Char('\\')) - 1);
    // The listed directory drive that holds the home directory most closely.
    const std::string home = QDir(QDir::homePath()).canonicalPath().toStdString();
    const DriveMapEntry* best = nullptr;
    for (int i = 0; i < combo->count(); ++i) {
        const DriveMapEntry* e = HostDriveMapEntry(combo->itemText(i).toLatin1()[0]);
        if (!e || home.empty()) continue;
        const std::string base = e->path == "/" ? "" : e->path;
        // The added "/" makes the match end at a directory boundary: "/srv/a" does not hold
        // "/srv/ab". The root's base is empty, so that it compares as "/" and not "//".
        const bool fHolds = home == e->path || home.compare(0, base.size() + 1, base + "/") == 0;
        if (fHolds && (!best || e->path.size() > best->path.size())) best = e;
    }
    if (!best) {
        combo->setCurrentIndex(0);
        return QStringLiteral("\\");
    }
    fnSelectTargetDrive(combo, best->letter);
    // With home "/srv/ab/c" and a drive at "/srv/ab" the rest is "/c", which becomes "\c\". When
    // home is the drive's own directory the rest is empty and becomes "\".
    QString rest = QString::fromStdString(home.substr(best->path == "/" ? 0 : best->path.size()));
    rest.replace(QLatin1Char('/'), QLatin1Char('\\'));
    if (!rest.endsWith(QLatin1Char('\\'))) rest += QLatin1Char('\\');
    return rest;
}

QString fnSkipBlanks(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && text[i] == QLatin1Char(' ')) ++i;
    return text.mid(i);
}

std::string fnComposeTarget(const QComboBox* combo, const QString& text) {
    // Composed in full first: only a name that fits is ever copied into szRecoverFile.
    const std::string name = (combo->currentText() + fnSkipBlanks(text)).toStdString();
    // Counts encoded bytes, not characters: a name with accented letters reaches the limit sooner.
    if (name.size() > sizeof(RECOVER_DATA::szRecoverFile) - 1) return {};
    return name;
}

bool fnHasPreviousTarget(PCMNDATA p) {
    const char* s = p->pRecoverData->szRecoverFile;
    // Tested from left to right, so a name shorter than three characters fails before anything
    // past its terminator is read.
    return s[0] && s[1] == ':' && s[2] == '\\';
}

// The row is returned without a parent, and the caller has to add it to the dialog's layout. The
// buddies send each label's shortcut key to its control.
QHBoxLayout* fnDriveAndNameRow(QDialog* dialog, QComboBox* drives, QWidget* field, const QString& fieldLabel) {
    auto* row = new QHBoxLayout;
    auto* driveColumn = new QVBoxLayout;
    auto* driveLabel = new QLabel(QCoreApplication::translate("DialogParts", "&Drive"), dialog);
    driveLabel->setBuddy(drives);
    driveColumn->addWidget(driveLabel);
    driveColumn->addWidget(drives);
    auto* fieldColumn = new QVBoxLayout;
    auto* nameLabel = new QLabel(fieldLabel, dialog);
    nameLabel->setBuddy(field);
    fieldColumn->addWidget(nameLabel);
    fieldColumn->addWidget(field);
    row->addLayout(driveColumn);
    row->addLayout(fieldColumn, 1);
    return row;
}

QString fnTargetOnDriveError(PCMNDATA p, const std::string& target) {
    // Writing to the medium being read could overwrite the very data to be recovered.
    if (p->pDriveRecord && HostTargetOnDrive(target.c_str(), p->pDriveRecord->szDriveMode))
        return QCoreApplication::translate("DialogParts", "Error: that is the drive being recovered from.");
    return {};
}

// Tries up to ten names made of the process id and a counter. The starting code only lets the loop
// begin; after that it repeats only on a name collision, and success or another error ends it.
QString fnDirectoryWriteError(const std::string& directory) {
    // A name no file of the user's has; another process's trial may have left one behind.
    ULONG rc = HERR_FILE_EXISTS;
    for (int i = 0; i < 10 && rc == HERR_FILE_EXISTS; ++i) {
        const std::string trial = directory + "\\.file-vandrel-" + std::to_string(QCoreApplication::applicationPid()) + "-" +
                                  std::to_string(i) + ".tmp";
        HFILE h = 0;
        // OPEN_CREATE_NEW refuses an existing name, so the deletion below can only hit a file this
        // call made.
        rc = HostOpen(trial.c_str(), OPEN_CREATE_NEW, OPEN_SHARE_DENYREADWRITE | OPEN_ACCESS_READWRITE, &h);
        if (rc == 0) {
            HostClose(h);
            HostDelete(trial.c_str());
        }
    }
    switch (rc) {
    case 0: return {};
    // Handled here because fnTargetWriteError has no text for this code and would show its number.
    case HERR_ACCESS_DENIED: return QCoreApplication::translate("DialogParts", "Error: cannot write to the drive.");
    default: return fnTargetWriteError(rc);
    }
}

// Ask only after a failure: every code gets a text, so even 0 would read "Error 0 opening file."
QString fnTargetWriteError(ULONG rc) {
    switch (rc) {
    case HERR_DISK_FULL: return QCoreApplication::translate("DialogParts", "Error: the disk is full.");
    // A file that cannot be made because its file system is mounted read-only (as a medium
    // whose write protection is on is mounted, too).
    case HERR_WRITE_PROTECT: return QCoreApplication::translate("DialogParts", "Error: read-only file system.");
    case HERR_LINK_IN_PATH: return QCoreApplication::translate("DialogParts", "Error: the path leads through a symbolic link.");
    case HERR_PATH_NOT_FOUND:
    case HERR_FILE_NOT_FOUND: return QCoreApplication::translate("DialogParts", "Error: path not found.");
    default: return QCoreApplication::translate("DialogParts", "Error %1 opening file.").arg(rc);
    }
}

QString fnTargetQueryError(ULONG rc) {
    switch (rc) {
    case HERR_PATH_NOT_FOUND: return QCoreApplication::translate("DialogParts", "Error: path not found.");
    case HERR_ACCESS_DENIED: return QCoreApplication::translate("DialogParts", "Error: cannot write to the drive.");
    case HERR_WRITE_PROTECT: return QCoreApplication::translate("DialogParts", "Error: the diskette is write-protected.");
    case HERR_NOT_READY: return QCoreApplication::translate("DialogParts", "Error: there is no diskette in the drive.");
    // Unlike fnTargetWriteError, an unlisted code gives an empty text, which leaves the answer to
    // the caller.
    default: return {};
    }
}

QHBoxLayout* fnOkCancelHelp(QDialog* dialog, int dialogId, HelpService* help) {
    auto* ok = new QPushButton(QCoreApplication::translate("DialogParts", "OK"), dialog);
    // fnInstallHelp reads these numeric names too; "1" and "2" have no table entry, so F1 on
    // either button shows the dialog's panel.
    ok->setObjectName(QStringLiteral("1"));
    ok->setDefault(true);
    auto* cancel = new QPushButton(QCoreApplication::translate("DialogParts", "Cancel"), dialog);
    cancel->setObjectName(QStringLiteral("2"));
    // Otherwise Cancel would take over as the default button while it has the focus.
    cancel->setAutoDefault(false);
    auto* helpButton = new QPushButton(QCoreApplication::translate("DialogParts", "&Help"), dialog);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    fnInstallHelp(dialog, dialogId, help, helpButton);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    buttons->addWidget(helpButton);
    buttons->addStretch();
    return buttons;
}
