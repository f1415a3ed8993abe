#include "ui/translation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include "list/shown_text.h"

bool fnInstallTranslations(QCoreApplication* app, const QLocale& locale) {
    // Qt's own: the buttons of the message boxes, the file and font dialogs. Not every system has them.
    auto* qt = new QTranslator(app);
    if (qt->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app->installTranslator(qt);
    else
        delete qt;
    // The program's, compiled in.
    auto* own = new QTranslator(app);
    if (own->load(locale, QStringLiteral("file-vandrel"), QStringLiteral("_"), QStringLiteral(":/i18n")) &&
        app->installTranslator(own))
        return true;
    delete own;
    return false;
}

QString fnShownCoreText(const QString& english) { return fnShownText(english); }

QString fnShownCoreText(const std::string& english) { return fnShownText(english); }

QString fnShownCoreText(const char* pszEnglish) { return fnShownText(pszEnglish); }

QString fnShownDirectory(const char* pszDirName) { return fnShownDirName(pszDirName); }
