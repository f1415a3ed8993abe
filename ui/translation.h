// The desktop program in its user's language: Qt's translations for the standard buttons and
// dialogs, and the program's own (resources/translations), chosen by the locale: LANGUAGE, then
// LC_ALL, LC_MESSAGES and LANG. English needs none.
#pragma once
#include <QLocale>
#include <QString>
#include <string>

class QCoreApplication;
struct DriveMapEntry;

// Installs the translations for the locale's languages into the application. False when the
// program has none for them (English, or a language it does not know).
bool fnInstallTranslations(QCoreApplication* app, const QLocale& locale = QLocale());

// A text of the layers below the window (core/shown_text.h) as the window shows it.
QString fnShownCoreText(const QString& english);
QString fnShownCoreText(const std::string& english);
QString fnShownCoreText(const char* pszEnglish);
// A row's directory as the list shows it (list/shown_text.h).
QString fnShownDirectory(const char* pszDirName);
// What a drive letter maps to, as the drive lists' tooltips show it: the words of the command
// line's listing (DriveMapEntry::description) in the user's language, the numbers grouped as
// the window groups them.
QString fnShownDriveDescription(const DriveMapEntry& e);
