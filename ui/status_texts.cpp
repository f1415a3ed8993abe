#include "ui/status_texts.h"

#include "list/format.h"

QString fnGroupedNumber(uint64_t n) {
    char text[40];
    snprintf(text, sizeof text, "%llu", (unsigned long long)n);
    fnAddSeparator(text, ',', 3);
    return QString::fromLatin1(text);
}

QString fnDriveSizeText(uint64_t cbTotal) {
    const uint64_t megabytes = cbTotal / 1000000;
    if (megabytes >= 10) return fnGroupedNumber(megabytes);
    // The tenths have one or two digits: "14" shows as "1.4", "3" as "3.".
    const QString tenths = QString::number(cbTotal / 100000);
    return (tenths.left(1) + QLatin1Char('.') + tenths.mid(1)).left(3);
}
