/*
 * Converts between OLE dates (days since 30 December 1899, held in a double) and calendar fields,
 * Unix time, local time and text. Every conversion goes through a day count since 1970.
 * DaysFromCivil and CivilFromDays turn that count into a proleptic Gregorian date and back, and
 * adding or subtracting kUnixEpoch moves it to the OLE count. Compose and ToSystemTime apply the
 * sign rule for dates before 1899, where the fraction is subtracted from a negative day count.
 * ToLocal goes through ToSystemTime and the C library's localtime_r, so its result is in whole
 * seconds.
 */
#include "ZEM/Engine/results/COleDate.h"

#include <time.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Days since 1 January 1970 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
    // Counting years from March puts 29 February at the end of a year. For 1 January 1970, era is
    // 4, yearOfEra 369, dayOfYear 306 and dayOfEra 135080, and 4 × 146097 + 135080 = 719468, so
    // the result is 0.
    year -= month <= 2 ? 1 : 0;
    // This is floor division over 400-year eras of 146097 days, so year -1 falls in era -1, not
    // era 0.
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<int64_t>(dayOfEra) - 719468;
}

void CivilFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day) {
    // This is the inverse, with monthIndex also counted from March. Indexes 10 and 11 are January
    // and February, which belong to the following year.
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    year = static_cast<int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
}

bool IsLeapYear(unsigned year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

unsigned DaysInMonth(unsigned year, unsigned month) {
    static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Whole days and the time of day in seconds (fraction kept) make a date.
double Compose(int64_t oleDays, double secondsOfDay) {
    const double fraction = secondsOfDay / kSecondsPerDay;
    // 29 December 1899 at 06:00 is oleDays -1 with a fraction of 0.25, which gives -1.25, not
    // -0.75.
    return oleDays >= 0 ? static_cast<double>(oleDays) + fraction : static_cast<double>(oleDays) - fraction;
}

}  // namespace

double COleDate::NowUtc() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const double milliseconds =
        static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
    return kUnixEpoch + milliseconds / 1000.0 / kSecondsPerDay;
}

double COleDate::ToLocal(double utcDate) {
    if (utcDate == 0) {
        utcDate = NowUtc();
    }
    const KRSystemTime utc = ToSystemTime(utcDate);
    // These are seconds since 1970 in UTC; ToSystemTime has already rounded away any fraction of a
    // second.
    const int64_t seconds = (DaysFromCivil(utc.Year, utc.Month, utc.Day)) * kSecondsPerDay + utc.Hour * 3600 +
                            utc.Minute * 60 + utc.Second;
    const time_t instant = static_cast<time_t>(seconds);
    tm local{};
    tzset();  // a changed TZ takes effect in a long-running service
    if (!localtime_r(&instant, &local)) {
        // When the C library cannot convert the instant, the UTC date is returned unchanged.
        return utcDate;
    }
    const int64_t localDays = DaysFromCivil(local.tm_year + 1900LL, local.tm_mon + 1, local.tm_mday);
    return Compose(localDays + static_cast<int64_t>(kUnixEpoch),
                   local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec);
}

bool COleDate::FromSystemTime(const KRSystemTime& time, double& date) {
    // Every field is checked before any arithmetic, so 29 February passes only in a leap year.
    if (time.Month < 1 || time.Month > 12 || time.Day < 1 || time.Day > DaysInMonth(time.Year, time.Month) ||
        time.Hour > 23 || time.Minute > 59 || time.Second > 59 || time.Milliseconds > 999) {
        return false;
    }
    const int64_t days = DaysFromCivil(time.Year, time.Month, time.Day) + static_cast<int64_t>(kUnixEpoch);
    date = Compose(days, time.Hour * 3600.0 + time.Minute * 60.0 + time.Second + time.Milliseconds / 1000.0);
    return true;
}

KRSystemTime COleDate::ToSystemTime(double date) {
    constexpr double kLastDay = 2958466.0;  // 1 January 10000
    if (!std::isfinite(date) || std::fabs(date) >= kLastDay) {
        date = 0;
    }
    int64_t days = static_cast<int64_t>(std::trunc(date));
    // Rounding to the nearest second can reach a full day. For 1.9999999 it gives 86400 seconds,
    // which the next step turns into day 2 at 00:00. For -1.9999999 the day becomes -2, because
    // before 1899 the whole days count down.
    int64_t seconds = std::llround(std::fabs(date - std::trunc(date)) * kSecondsPerDay);
    if (seconds >= kSecondsPerDay) {
        seconds -= kSecondsPerDay;
        days += date >= 0 ? 1 : -1;
    }
    int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    const int64_t unixDays = days - static_cast<int64_t>(kUnixEpoch);
    CivilFromDays(unixDays, year, month, day);
    KRSystemTime time;
    time.Year = static_cast<uint16_t>(year);
    time.Month = static_cast<uint16_t>(month);
    time.Day = static_cast<uint16_t>(day);
    // The C++ remainder keeps its sign, so the added 7 brings a negative count into range. The
    // result counts 0 as Sunday, so unixDays 3 gives 0.
    time.DayOfWeek = static_cast<uint16_t>(((unixDays % 7) + 7 + 4) % 7);  // 1 January 1970 was a Thursday
    time.Hour = static_cast<uint16_t>(seconds / 3600);
    time.Minute = static_cast<uint16_t>(seconds / 60 % 60);
    time.Second = static_cast<uint16_t>(seconds % 60);
    return time;
}

std::string COleDate::Format(double date) {
    char text[100];
    const auto result = std::to_chars(text, text + sizeof text, date, std::chars_format::fixed, 6);
    // A value that needs more than 100 characters in fixed notation, such as 1e300, fails here and
    // gives "0.000000".
    if (result.ec != std::errc()) {
        return "0.000000";
    }
    return std::string(text, result.ptr);
}

std::string COleDate::FormatDateTime(double localDate) {
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const KRSystemTime time = ToSystemTime(localDate == 0 ? ToLocal(0) : localDate);
    // Hours 0 and 12 both read as 12, and hour 13 reads as 1.
    const unsigned hour12 = time.Hour % 12 == 0 ? 12 : time.Hour % 12;
    char text[120];
    // (Month + 11) % 12 maps month 1 to index 0 and month 12 to index 11.
    std::snprintf(text, sizeof text, "%s %02u, %04u %u:%02u:%02u %s", kMonths[(time.Month + 11) % 12],
                  static_cast<unsigned>(time.Day), static_cast<unsigned>(time.Year), hour12,
                  static_cast<unsigned>(time.Minute), static_cast<unsigned>(time.Second),
                  time.Hour < 12 ? "AM" : "PM");
    return text;
}
