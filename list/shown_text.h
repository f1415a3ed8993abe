// The English texts of the layers below the window (core/shown_text.h) in the user's language,
// as the window shows them: looked up in the program's translations (context "core"); a text
// made from a form is matched to its form, whose translation takes the parts again, the parts
// that are texts themselves translated in turn. A text neither found nor matched stays English,
// and so does every text where no translation is installed (the command line installs none).
#pragma once
#include <QLocale>
#include <QString>
#include <cstdint>
#include <string>

QString fnShownText(const QString& english);
QString fnShownText(const std::string& english);
QString fnShownText(const char* pszEnglish);

// A row's directory as the list shows it: the root's "(root)" translated, any other the path of
// names read from the volume, decoded as fnHostName decodes them.
QString fnShownDirName(const char* pszDirName);

// A number as the window shows it: grouped by thousands as the language the window speaks groups
// them ("1.400" in German), as the command line groups them ("1,400") until a translation is in
// force (fnShowNumbersAs, which the installer of the translations calls).
QString fnShownNumber(uint64_t n);
void fnShowNumbersAs(const QLocale& locale);
