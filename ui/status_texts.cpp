#include "ui/status_texts.h"

#include "list/format.h"

QString fnDriveSizeText(uint64_t cbTotal) {
    const uint64_t megabytes = cbTotal / 1000000;
    if (megabytes >= 10) return QString::fromStdString(fnGroupedNumber(megabytes));
    // The tenths have one or two digits: "14" shows as "1.4", "3" as "3.".
    const QString tenths = QString::number(cbTotal / 100000);
    return (tenths.left(1) + QLatin1Char('.') + tenths.mid(1)).left(3);
}
