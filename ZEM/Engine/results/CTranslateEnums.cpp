/*
 * Turns the coded values of a device into readable text using constant tables of code and text
 * pairs. Lookup searches one table for a single code and falls back to the code in decimal.
 * AppendBits treats its value as a bit set and appends the text of each matching entry followed by
 * ", ". WithoutLastSeparator then removes the trailing separator. mstrConsumableStatus uses both:
 * its lowest three bits are one availability code, and its higher bits are state flags.
 */
#include "ZEM/Engine/results/CTranslateEnums.h"

#include <span>

namespace {

// The texts are string literals, so the returned strings are copies and no lifetime rule applies.
struct Entry {
    int code;
    const char* text;
};

// The code's text, or the code as a decimal number when the table has none.
std::string Lookup(std::span<const Entry> table, int code) {
    // A linear search in which the first matching entry wins; the tables hold a few dozen entries
    // at most.
    for (const Entry& entry : table) {
        if (entry.code == code) {
            return entry.text;
        }
    }
    // An unknown code comes back as its number, for example 99 gives "99".
    return std::to_string(code);
}

// Each text of a set bit, in table order, joined by ", ".
void AppendBits(std::span<const Entry> table, int bits, std::string& out) {
    for (const Entry& entry : table) {
        // Any overlap between the bits and an entry's code adds that text, for example bits 6 give
        // "Offline, Jammed, " in table order.
        if (bits & entry.code) {
            out += entry.text;
            out += ", ";
        }
    }
}

// Every appended text ends with ", ", so removing two characters drops exactly the last separator;
// an empty text stays empty.
std::string WithoutLastSeparator(std::string text) {
    if (text.size() >= 2) {
        text.resize(text.size() - 2);
    }
    return text;
}

// Only bits 1 to 128 have texts; higher bits are ignored and produce no text.
constexpr Entry kDeviceStatusBits[] = {
    {1, "Service requested"}, {2, "Offline"},    {4, "Jammed"},    {8, "Door open"},
    {16, "No toner"},         {32, "Low toner"}, {64, "No paper"}, {128, "Low paper"},
};

// Indexed by the status's lowest three bits, so codes 0 to 6 are named here.
constexpr Entry kAvailability[] = {
    {0, "Available (Idle)"},     {1, "Unavailable on request"}, {2, "Available (Standby)"},
    {3, "Unavailable (Broken)"}, {4, "Available (Active)"},     {5, "Unknown"},
    {6, "Available (Busy)"},
};

// These bits lie above the three availability bits, so they never overlap that code.
constexpr Entry kSubUnitStateBits[] = {
    {8, "Non-critical alerts"},
    {16, "Critical alerts"},
    {32, "Offline (intended)"},
    {64, "State transition in progress"},
};

constexpr Entry kSubCounterTypes[] = {
    {1, "Print Mono"},
    {2, "Print Color"},
    {3, "Copier Mono"},
    {4, "Copier Color"},
    {5, "Fax Print"},
    {6, "A3/DLT"},
    {7, "Staples"},
    {8, "Duplexed"},
    {9, "Local Storage Total"},
    {10, "Local Storage Color"},
    {11, "Local Storage Mono"},
    {12, "Scans"},
    {13, "Total"},
    {14, "Total Mono"},
    {15, "Total Color"},
    {16, "Total Print"},
    {17, "Total Copies"},
    {18, "Scans Mono"},
    {19, "Scans Color"},
    {20, "CMY Development Impressions"},
    {21, "Black Development Impressions"},
    {22, "Small Size Mono"},
    {23, "Small Size Color"},
    {24, "Large Size Mono"},
    {25, "Large Size Color"},
    {26, "Level 1 Billing"},
    {27, "Level 2 Billing"},
    {28, "Level 3 Billing"},
    {29, "Total 2"},
    {30, "Total Mono 2"},
    {31, "Total Color 2"},
    {32, "Other"},
    {33, "Scan to Network"},
    {34, "Scan to Email"},
    {35, "Scan to Fax"},
    {36, "Scan to Digital"},
    {37, "Single Color Total"},
    {38, "Two Color Total"},
    {39, "Full Color Total"},
    {40, "Low Mono Total"},
    {41, "Mid Mono Total"},
    {42, "High Mono Total"},
    {43, "Low/Accent Color Total"},
    {44, "Mid Color Total"},
    {45, "High Color Total"},
    {46, "Erasable Blue Total"},
    {47, "Printer Erasable Blue"},
    {48, "Copier Erasable Blue"},
    {49, "Fax Erasable Blue"},
};

constexpr Entry kConsumableTypes[] = {
    {1, "Black Toner"},
    {2, "Cyan Toner"},
    {3, "Magenta Toner"},
    {4, "Yellow Toner"},
    {5, "Waste Toner"},
    {6, "Other Toner"},
    {7, "Paper"},
    {8, "Fuser"},
    {9, "Staples"},
    {10, "Maintenance Kit"},
    {11, "Photo Conductor"},
    {12, "Transfer Unit"},
    {13, "Developer"},
    {14, "Corona Wire"},
    {15, "Fuser Oil"},
    {16, "Fuser Oil Wick"},
    {17, "Fuser Cleaning Pad"},
    {18, "Fuser Oiler"},
    {19, "Cleaner Unit"},
    {20, "Drum Kit"},
    {21, "Belt"},
    {22, "Document Feeder"},
    {23, "Other"},
};

// The exporter adds a level description only for code 1, the enumerated type.
constexpr Entry kLevelTypes[] = {{1, "Enumerated"}, {2, "Percentage"}, {3, "Absolute"}};

// Used only for supplies whose level type is enumerated; other level values are quantities.
constexpr Entry kLevels[] = {{0, "Unknown"}, {1, "OK"},   {2, "Empty"}, {3, "Low"},
                             {4, "Mid"},     {5, "High"}, {6, "Full"}};

constexpr Entry kAlertCodes[] = {
    {1, "Other (1)"},
    {2, "Unknown (2)"},
    {3, "Cover open (3)"},
    {4, "Cover closed (4)"},
    {5, "Interlock open (5)"},
    {6, "Interlock closed (6)"},
    {7, "Configuration change (7)"},
    {8, "Jam (8)"},
    {501, "Door open (501)"},
    {502, "Door closed (502)"},
    {503, "Power up (503)"},
    {504, "Power down (504)"},
    {801, "Input tray missing (801)"},
    {802, "Media size change (802)"},
    {803, "Media weight change (803)"},
    {804, "Media type change (804)"},
    {805, "Media color change (805)"},
    {806, "Media form parts change (806)"},
    {807, "Media supply low (807)"},
    {808, "Media supply empty (808)"},
    {901, "Output media tray missing (901)"},
    {902, "Output media tray almost full (902)"},
    {903, "Output media tray full (903)"},
    {1001, "Marker fuser under temperature (1001)"},
    {1002, "Marker fuser over temperature (1002)"},
    {1101, "Toner empty (1101)"},
    {1102, "Ink empty (1102)"},
    {1103, "Marker print ribbon empty (1103)"},
    {1104, "Toner almost empty (1104)"},
    {1105, "Ink almost empty (1105)"},
    {1106, "Printer ribbon almost empty (1106)"},
    {1107, "Waste toner almost full (1107)"},
    {1108, "Waste ink almost full (1108)"},
    {1109, "Waste toner full (1109)"},
    {1110, "Waste ink full (1110)"},
    {1111, "Marker opc life almost over (1111)"},
    {1112, "Marker opc life over (1112)"},
    {1113, "Developer almost empty (1113)"},
    {1114, "Developer empty (1114)"},
    {1301, "Media path tray missing (1301)"},
    {1302, "Media path tray almost full (1302)"},
    {1303, "Media path tray full (1303)"},
    {1501, "Interpreter memory increase (1501)"},
    {1502, "Interpreter memory decrease (1502)"},
    {1503, "Interpreter cartridge added (1503)"},
    {1504, "Interpreter cartridge deleted (1504)"},
    {1505, "Interpreter resource added (1505)"},
    {1506, "Interpreter resource deleted (1506)"},
    {1507, "Interpreter resource unavailable (1507)"},
};

// Code 2 has no entry and comes back as "2".
constexpr Entry kAlertGroups[] = {
    {1, "Other"},
    {3, "Host resources MIB storage table"},
    {4, "Host resources MIB device table"},
    {5, "General printer"},
    {6, "Cover"},
    {7, "Localization"},
    {8, "Input"},
    {9, "Output"},
    {10, "Marker"},
    {11, "Marker supplies"},
    {12, "Marker colorant"},
    {13, "Media path"},
    {14, "Channel"},
    {15, "Interpreter"},
    {16, "Console display buffer"},
    {17, "Console lights"},
};

// Only codes 1, 3 and 4 are named; code 2 comes back as "2".
constexpr Entry kAlertSeverities[] = {{1, "Other"}, {3, "Critical"}, {4, "Warning"}};

constexpr Entry kTrainingLevels[] = {{1, "Other"},   {2, "Unknown"},       {3, "Untrained"},
                                     {4, "Trained"}, {5, "Field service"}, {6, "Management"}};

}  // namespace

// With no known bit set, the result is an empty string rather than a number.
std::string CTranslateEnums::mstrDeviceStatus(int bits) {
    std::string text;
    AppendBits(kDeviceStatusBits, bits, text);
    return WithoutLastSeparator(std::move(text));
}

std::string CTranslateEnums::mstrConsumableStatus(int status) {
    std::string text;
    // For example, status 20 is 16 + 4: the availability is 4, "Available (Active)", and bit 16
    // adds "Critical alerts", giving "Available (Active), Critical alerts".
    int availability = status & 7;
    // A status of 7 with no state bits therefore gives an empty string.
    if (availability != 7) {  // 7 has no meaning of its own and adds nothing
        text = Lookup(kAvailability, availability) + ", ";
    }
    // The whole status is passed, but the table's codes start at 8, so the availability bits are
    // not matched twice.
    AppendBits(kSubUnitStateBits, status, text);
    return WithoutLastSeparator(std::move(text));
}

std::string CTranslateEnums::mstrSubCounterType(int type) {
    return Lookup(kSubCounterTypes, type);
}

std::string CTranslateEnums::mstrConsumableType(int type) {
    return Lookup(kConsumableTypes, type);
}

std::string CTranslateEnums::mstrLevelType(int type) {
    return Lookup(kLevelTypes, type);
}

std::string CTranslateEnums::mstrLevel(int level) {
    return Lookup(kLevels, level);
}

// The table texts already carry their code in parentheses; an unknown code such as 9 gives a bare
// "9".
std::string CTranslateEnums::mstrAlertCode(int code) {
    return Lookup(kAlertCodes, code);
}

std::string CTranslateEnums::mstrAlertGroup(int group) {
    return Lookup(kAlertGroups, group);
}

std::string CTranslateEnums::mstrAlertSeverity(int severity) {
    return Lookup(kAlertSeverities, severity);
}

std::string CTranslateEnums::mstrTrainingLevel(int level) {
    return Lookup(kTrainingLevels, level);
}
