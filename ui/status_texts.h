// Texts of the status line that depend on numbers.
#pragma once
#include <QString>
#include <cstdint>

// A drive's size in megabytes as the scanning text shows it: grouped whole megabytes from 10 on,
// below that tenths of a megabyte cut to three characters ("1.4", "3.", "0.").
QString fnDriveSizeText(uint64_t cbTotal);
