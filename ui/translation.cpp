/*
 * Puts the program's texts into the user's language: one function installs the translators, the
 * others turn core texts, directory names and drive entries into what the window shows. The
 * translators come first, since a text is looked up at the moment it is built, and one made
 * earlier stays English.
 */
#include "ui/translation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include "host/drive_map.h"
#include "list/shown_text.h"

bool fnInstallTranslations(QCoreApplication* app, const QLocale& locale) {
    // Qt's own: the buttons of the message boxes, the file and font dialogs. Not every system has them.
    auto* qt = new QTranslator(app);
    // Failure here does not affect the result, which depends on the program's own translation
    // alone.
    if (qt->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app->installTranslator(qt);
    else
        delete qt;
    // The program's, compiled in.
    auto* own = new QTranslator(app);
    if (own->load(locale, QStringLiteral("file-vandrel"), QStringLiteral("_"), QStringLiteral(":/i18n")) &&
        app->installTranslator(own)) {
        // Reached only with the program's translation in place, so numbers never follow a locale
        // whose words are missing.
        fnShowNumbersAs(locale);
        return true;
    }
    delete own;
    return false;
}

QString fnShownCoreText(const QString& english) { return fnShownText(english); }

QString fnShownCoreText(const std::string& english) { return fnShownText(english); }

QString fnShownCoreText(const char* pszEnglish) { return fnShownText(pszEnglish); }

QString fnShownDirectory(const char* pszDirName) { return fnShownDirName(pszDirName); }

QString fnShownDriveDescription(const DriveMapEntry& e) {
    const QString path = QString::fromStdString(e.path);
    // A directory ends here: size, offset and the other details are not read.
    if (e.kind == DriveMapEntry::Directory) return QCoreApplication::translate("Drives", "directory %1").arg(path);
    // Partition 0 means none and adds no suffix; path "disk" with partition 2 gives "disk@2".
    QString d = e.partition ? QStringLiteral("%1@%2").arg(path).arg(e.partition) : path;
    d += QStringLiteral(" (");
    if (!e.container.empty())
        d += QCoreApplication::translate("Drives", "%1 container; ").arg(fnShownText(e.container));
    d += e.fileSystem.empty() ? QCoreApplication::translate("Drives", "unknown") : QString::fromStdString(e.fileSystem);
    d += QStringLiteral(", ") + QCoreApplication::translate("Drives", "%1 bytes").arg(fnShownNumber(e.length));
    if (e.offset) d += QCoreApplication::translate("Drives", " at %1").arg(fnShownNumber(e.offset));
    // Only the first overlap brings the words: 1 and 3 give "; overlaps partition 1, 3".
    for (size_t i = 0; i < e.overlaps.size(); ++i)
        d += i ? QStringLiteral(", %1").arg(e.overlaps[i])
               : QCoreApplication::translate("Drives", "; overlaps partition %1").arg(e.overlaps[i]);
    if (!e.bootNote.empty()) d += QStringLiteral("; ") + fnShownText(e.bootNote);
    return d + QLatin1Char(')');
}
