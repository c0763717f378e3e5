/*
 * Checks the static translators of CTranslateEnums, which turn device, supply, counter, level,
 * alert and training codes into display text. One table-driven test checks fixed pairs of code and
 * expected text. One sweeps alert codes to show that each named text carries its own number. One
 * sweeps each contiguous list a little past both ends, to show it has a distinct text inside and
 * the bare number outside.
 */
#include "ZEM/Engine/results/CTranslateEnums.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

namespace {

// One row of the table: the label printed on failure, the translator under test, the code passed
// in and the exact text it must return.
struct Case {
    const char* operation;
    std::function<std::string(int)> translate;
    int code;
    const char* text;
};

using T = CTranslateEnums;

TEST(CTranslateEnums, TranslatesCompositesBoundariesAndUnknownCodes) {
    // Device status is a bit set whose names join with ", " in bit order: 5 is 1 + 4, giving
    // "Service requested, Jammed"; 258 keeps only bit 2, so bits from 256 up add nothing, and 0 or
    // 256 give an empty string. Supply status has a state in the low three bits, where 7 has no
    // text, plus alert flags 8 to 64: 39 = 32 + 7 yields only "Offline (intended)", and 129 loses
    // its 128 bit. The other translators fall back to the decimal code, down to the lowest int.
    const Case cases[] = {
        {"device status", T::mstrDeviceStatus, 0, ""},
        {"device status", T::mstrDeviceStatus, 1, "Service requested"},
        {"device status", T::mstrDeviceStatus, 5, "Service requested, Jammed"},
        {"device status", T::mstrDeviceStatus, 128, "Low paper"},
        {"device status", T::mstrDeviceStatus, 255,
         "Service requested, Offline, Jammed, Door open, No toner, Low toner, No paper, Low paper"},
        {"device status", T::mstrDeviceStatus, 256 + 2, "Offline"},
        {"device status", T::mstrDeviceStatus, 256, ""},
        {"supply status", T::mstrConsumableStatus, 0, "Available (Idle)"},
        {"supply status", T::mstrConsumableStatus, 5, "Unknown"},
        {"supply status", T::mstrConsumableStatus, 6, "Available (Busy)"},
        {"supply status", T::mstrConsumableStatus, 7, ""},
        {"supply status", T::mstrConsumableStatus, 8, "Available (Idle), Non-critical alerts"},
        {"supply status", T::mstrConsumableStatus, 11, "Unavailable (Broken), Non-critical alerts"},
        {"supply status", T::mstrConsumableStatus, 39, "Offline (intended)"},
        {"supply status", T::mstrConsumableStatus, 7 + 8 + 16 + 32 + 64,
         "Non-critical alerts, Critical alerts, Offline (intended), State transition in progress"},
        {"supply status", T::mstrConsumableStatus, 128 + 1, "Unavailable on request"},
        {"counter type", T::mstrSubCounterType, 1, "Print Mono"},
        {"counter type", T::mstrSubCounterType, 43, "Low/Accent Color Total"},
        {"counter type", T::mstrSubCounterType, 49, "Fax Erasable Blue"},
        {"counter type", T::mstrSubCounterType, 0, "0"},
        {"counter type", T::mstrSubCounterType, 50, "50"},
        {"counter type", T::mstrSubCounterType, -1, "-1"},
        {"supply type", T::mstrConsumableType, 1, "Black Toner"},
        {"supply type", T::mstrConsumableType, 23, "Other"},
        {"supply type", T::mstrConsumableType, 24, "24"},
        {"level type", T::mstrLevelType, 3, "Absolute"},
        {"level type", T::mstrLevelType, 4, "4"},
        {"level", T::mstrLevel, 0, "Unknown"},
        {"level", T::mstrLevel, 6, "Full"},
        {"level", T::mstrLevel, -3, "-3"},
        {"alert code", T::mstrAlertCode, 1, "Other (1)"},
        {"alert code", T::mstrAlertCode, 1507, "Interpreter resource unavailable (1507)"},
        {"alert code", T::mstrAlertCode, 9, "9"},
        {"alert code", T::mstrAlertCode, 505, "505"},
        {"alert code", T::mstrAlertCode, 1115, "1115"},
        {"alert group", T::mstrAlertGroup, 1, "Other"},
        {"alert group", T::mstrAlertGroup, 2, "2"},
        {"alert group", T::mstrAlertGroup, 17, "Console lights"},
        {"alert group", T::mstrAlertGroup, 18, "18"},
        {"severity", T::mstrAlertSeverity, 2, "2"},
        {"severity", T::mstrAlertSeverity, 4, "Warning"},
        {"severity", T::mstrAlertSeverity, 5, "5"},
        {"training level", T::mstrTrainingLevel, 5, "Field service"},
        {"training level", T::mstrTrainingLevel, 0, "0"},
        {"training level", T::mstrTrainingLevel, -2147483647 - 1, "-2147483648"},
    };
    for (const Case& c : cases) {
        // The streamed label and code name the failing row, since the loop gives no row number of
        // its own.
        EXPECT_EQ(c.translate(c.code), c.text) << c.operation << " " << c.code;
    }
}

// Every alert text names its own code, so a text filed under the wrong number shows here.
TEST(CTranslateEnums, EveryAlertTextEndsWithItsOwnCode) {
    int named = 0;
    // The sweep reaches below zero and past 1507, the highest alert code the table above names.
    for (int code = -10; code <= 2000; ++code) {
        std::string text = T::mstrAlertCode(code);
        // An unnamed code comes back as its plain decimal text, which is how named and unnamed
        // codes are told apart.
        if (text == std::to_string(code)) {
            continue;
        }
        ++named;
        std::string suffix = " (" + std::to_string(code) + ")";
        // ASSERT rather than EXPECT, because a text no longer than its suffix would make substr
        // start past the end and throw; it also demands some name before the number.
        ASSERT_GT(text.size(), suffix.size()) << code;
        EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix) << text;
    }
    // Adding or removing an alert text means changing this count.
    EXPECT_EQ(named, 49);
}

// The listed ranges have a distinct text for every code and nothing outside them.
TEST(CTranslateEnums, ContiguousListsAreCompleteAndDistinct) {
    const struct {
        const char* operation;
        std::function<std::string(int)> translate;
        int first;
        int last;
    } lists[] = {
        {"counter type", T::mstrSubCounterType, 1, 49}, {"supply type", T::mstrConsumableType, 1, 23},
        {"level type", T::mstrLevelType, 1, 3},         {"level", T::mstrLevel, 0, 6},
        {"training level", T::mstrTrainingLevel, 1, 6},
    };
    for (const auto& list : lists) {
        std::set<std::string> texts;
        // Five codes on each side show that the list stops exactly at its ends: for level type 1
        // to 3, codes -4 to 0 and 4 to 8 must come back as plain numbers.
        for (int code = list.first - 5; code <= list.last + 5; ++code) {
            std::string text = list.translate(code);
            bool inside = code >= list.first && code <= list.last;
            EXPECT_EQ(text == std::to_string(code), !inside) << list.operation << " " << code;
            if (inside) {
                texts.insert(text);
            }
        }
        // The set keeps one copy of each text, so a count short of the range size means two codes
        // share a text; counter type needs 49 texts for 1 to 49.
        EXPECT_EQ(texts.size(), static_cast<size_t>(list.last - list.first + 1)) << list.operation;
    }
}

}  // namespace
