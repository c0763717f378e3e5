#pragma once

#include <string>

#include "ScanEngine/KRSystemTime.h"

// Dates as the scan document and the settings carry them: days since 30 December 1899, the time of day as
// the fraction. Before that day the whole days count down while the fraction still counts forward.
class COleDate {
  public:
    static constexpr double kUnixEpoch = 25569.0;  // 1 January 1970

    // Now, UTC.
    static double NowUtc();
    // The same instant in this machine's time zone; 0 means now.
    static double ToLocal(double utcDate);
    // The calendar fields as a date, without time-zone conversion; false when a field is out of range.
    static bool FromSystemTime(const KRSystemTime& time, double& date);
    // The calendar fields of a date (day of week included), to the nearest second; a date that is not a
    // number or lies beyond the year 9999 counts as 0.
    static KRSystemTime ToSystemTime(double date);
    // "%f": six decimals and a full stop whatever the locale.
    static std::string Format(double date);
    // The date as "MMM dd, yyyy h:mm:ss tt" with English month names; 0 means the current local time.
    static std::string FormatDateTime(double localDate);
};
