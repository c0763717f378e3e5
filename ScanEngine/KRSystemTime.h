#pragma once

#include <cstdint>

// Calendar time as the scan records carry it; all zero means "not known".
struct KRSystemTime {
    uint16_t Year = 0;
    uint16_t Month = 0;
    uint16_t DayOfWeek = 0;
    uint16_t Day = 0;
    uint16_t Hour = 0;
    uint16_t Minute = 0;
    uint16_t Second = 0;
    uint16_t Milliseconds = 0;

    bool IsZero() const {
        return Year == 0 && Month == 0 && DayOfWeek == 0 && Day == 0 && Hour == 0 && Minute == 0 &&
               Second == 0 && Milliseconds == 0;
    }
    bool operator==(const KRSystemTime&) const = default;
};
