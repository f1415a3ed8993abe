/*
 * Translates a text in two steps: first as a whole, then, when that finds nothing, by matching it
 * against the known forms, taking its parts out and setting them into the translated form. Parts
 * that are texts go through fnShownText again, number parts through fnShownNumber. The number
 * language is one setting for the whole program, made by fnShowNumbersAs and read on each call of
 * fnShownNumber.
 */
#include "list/shown_text.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "core/grouped_number.h"
#include "core/host_name.h"
#include "core/shown_text.h"

namespace {

// The window's numbers' language; none: the command line's grouping.
std::optional<QLocale>& numberLocale() {
    static std::optional<QLocale> locale;
    return locale;
}

// A form as a pattern that matches the texts made from it: %1, %2, ... stand for any part.
struct FormPattern {
    const TEXT_FORM* form;
    QRegularExpression pattern;
    std::vector<int> order;  // the part each capture holds, 0 for %1
};

// The patterns are built once, on the first call, one per form in the order of g_aTextForms; the
// first that matches is used. Fixed wording is escaped so that its dots and brackets match only
// themselves. A form "a %2 b %1" gives two captures and the order {1, 0}.
const std::vector<FormPattern>& patterns() {
    static const std::vector<FormPattern> all = [] {
        std::vector<FormPattern> v;
        static const QRegularExpression part(QStringLiteral("%([1-9])"));
        for (size_t i = 0; i < g_cTextForms; ++i) {
            const QString form = QString::fromUtf8(g_aTextForms[i].pszForm);
            QString pattern = QStringLiteral("^");
            std::vector<int> order;
            qsizetype at = 0;
            for (const QRegularExpressionMatch& m : part.globalMatch(form)) {
                pattern += QRegularExpression::escape(form.mid(at, m.capturedStart() - at)) + QStringLiteral("(.*)");
                order.push_back(m.captured(1).toInt() - 1);
                at = m.capturedEnd();
            }
            pattern += QRegularExpression::escape(form.mid(at)) + QStringLiteral("$");
            v.push_back(
                {&g_aTextForms[i], QRegularExpression(pattern, QRegularExpression::DotMatchesEverythingOption), order});
        }
        return v;
    }();
    return all;
}

// The parts of the forms that are numbers (bit 0: %1, bit 1: %2, ...): the window groups them as
// its language does.
unsigned numberParts(const TEXT_FORM* form) {
    // 3 marks %1 and %2, 4 | 8 marks %3 and %4. Forms are compared by address, not by wording, so
    // an entry has to name the very constant g_aTextForms points to; a form not listed has no
    // number parts.
    static const std::pair<const char*, unsigned> forms[] = {
        {kFormOnlyBytes, 1},       {kFormOnlyBytesWhy, 1}, {kFormGeometryBeyond, 4 | 8},
        {kFormRecoveryStopped, 3}, {kFormClearStopped, 3}, {kFormRecoveryDiskFull, 3},
    };
    for (auto [pszForm, fParts] : forms)
        if (pszForm == form->pszForm) return fParts;
    return 0;
}

// A number as the lower layers write it ("1400" or "1,400"), as the window shows it.
QString regrouped(const QString& number) {
    // "1,400" loses its comma and is parsed as 1400; a part that is no number after that, or that
    // starts with a comma, is returned unchanged.
    bool fOk = false;
    const qulonglong n = QString(number).remove(QLatin1Char(',')).toULongLong(&fOk);
    return fOk && !number.startsWith(QLatin1Char(',')) ? fnShownNumber(n) : number;
}

}  // namespace

QString fnShownText(const QString& english) {
    if (english.isEmpty()) return english;
    const QByteArray utf8 = english.toUtf8();
    const QString found = QCoreApplication::translate("core", utf8.constData());
    // translate gives back its source text when it has no translation, so an equal result counts
    // as not found and goes on to the forms.
    if (found != english) return found;
    for (const FormPattern& f : patterns()) {
        const QRegularExpressionMatch m = f.pattern.match(english);
        if (!m.hasMatch()) continue;
        QString shown = QCoreApplication::translate("core", f.form->pszForm);
        std::vector<QString> parts(f.order.size());
        for (size_t i = 0; i < f.order.size(); ++i) {
            const int k = f.order[i];
            const QString text = m.captured((int)i + 1);
            if (k >= (int)parts.size()) continue;
            if ((f.form->fTextParts >> k) & 1)
                parts[k] = fnShownText(text);
            else
                parts[k] = (numberParts(f.form) >> k) & 1 ? regrouped(text) : text;
        }
        // Filled in one pass, so that a part holding "%2" stays as it is.
        QString filled;
        for (qsizetype at = 0; at < shown.size(); ++at) {
            const QChar c = shown[at];
            // digitValue is -1 for a character that is no digit, so only a percent sign followed
            // by the number of a held part is replaced; everything else is copied. With the parts
            // "a" and "b", "%2: %1" becomes "b: a".
            const int k = at + 1 < shown.size() && c == QLatin1Char('%') ? shown[at + 1].digitValue() - 1 : -1;
            if (k >= 0 && k < (int)parts.size()) {
                filled += parts[k];
                ++at;
            } else {
                filled += c;
            }
        }
        return filled;
    }
    return english;
}

QString fnShownText(const std::string& english) { return fnShownText(QString::fromStdString(english)); }

QString fnShownText(const char* pszEnglish) { return fnShownText(QString::fromUtf8(pszEnglish)); }

QString fnShownDirName(const char* pszDirName) {
    if (strcmp(pszDirName, "(root)") == 0) return fnShownText(pszDirName);
    return QString::fromStdString(fnHostName(pszDirName));
}

QString fnShownNumber(uint64_t n) {
    const std::optional<QLocale>& locale = numberLocale();
    return locale ? locale->toString((qulonglong)n) : QString::fromStdString(fnGroupedNumber(n));
}

void fnShowNumbersAs(const QLocale& locale) { numberLocale() = locale; }
