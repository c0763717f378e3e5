// Script results into device records, with CKRLuaScanEngine's two table translators.
#include "ScanEngine/CKRLuaScriptResults.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <utility>

#include "ScanEngine/CKRLuaScanEngine.h"
#include "common/SWText.h"

#include <lua.hpp>

#include "ScanEngine/KRLuaErrorText.h"

namespace {

constexpr size_t kMaxErrorText = CKRLuaScanEngine::kMaxErrorText;
// The SubCounters table is read only at the integer keys 1 through this value; any other key is
// ignored.
constexpr int kSubCounterTypes = 49;
constexpr const char* kInvalidReturn = "Invalid return parameter.";
constexpr const char* kErrorScanning = "Error scanning device: ";

// A script value as the typed reader sees it.
struct KRScriptValue {
    enum class Kind { Absent, Flag, Number, Text };
    Kind kind = Kind::Absent;
    double number = 0;  // Flag: 1 or 0
    std::string text;
};

// "%.15g" gives up to 15 significant digits: 2.5 gives "2.5" and 1e20 gives "1e+20". NaN and
// infinities are spelled out here rather than left to printf.
std::string NumberText(double value) {
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    char buffer[64];
    snprintf(buffer, sizeof buffer, "%.15g", value);
    return buffer;
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Decimal or 0x-hex numbers with optional blanks around them, as Lua reads them, but never "nan" or
// "inf": those are words a device may well report as text.
bool ParseNumber(const std::string& text, double& value) {
    // Some traces: " 0x1F " trims to "0x1F" and gives 31; "-0x10" gives -16; "1e5" gives 100000.
    // "1e", ".", "0x" and "abc" are all rejected.
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsSpace(text[begin])) {
        ++begin;
    }
    while (end > begin && IsSpace(text[end - 1])) {
        --end;
    }
    if (begin == end) {
        return false;
    }
    const std::string body = text.substr(begin, end - begin);
    size_t i = 0;
    if (body[i] == '+' || body[i] == '-') {
        ++i;
    }
    // At least one character must follow "0x" for the hex path. "0x" alone falls to the decimal
    // path, where the 'x' is left over and the text is rejected.
    const bool hex = body.size() > i + 2 && body[i] == '0' && (body[i + 1] == 'x' || body[i + 1] == 'X');
    if (hex) {
        for (size_t k = i + 2; k < body.size(); ++k) {
            if (!std::isxdigit(static_cast<unsigned char>(body[k]))) {
                return false;
            }
        }
        const double magnitude = static_cast<double>(std::strtoull(body.c_str() + i + 2, nullptr, 16));
        // body[0] is the sign when one was present, since i was moved past it.
        value = body[0] == '-' ? -magnitude : magnitude;
        return true;
    }
    size_t digits = 0;
    while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) {
        ++i;
        ++digits;
    }
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) {
            ++i;
            ++digits;
        }
    }
    if (digits == 0) {
        return false;
    }
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) {
            ++i;
        }
        size_t exponentDigits = 0;
        while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) {
            ++i;
            ++exponentDigits;
        }
        if (exponentDigits == 0) {
            return false;
        }
    }
    if (i != body.size()) {
        return false;
    }
    // The grammar has already been checked up to the end, so strtod uses the whole body. Words
    // such as "nan" never get this far, because they have no digits.
    value = std::strtod(body.c_str(), nullptr);
    return true;
}

// The word must be written in lower case; "TRUE" and "True" both match "true".
bool EqualsNoCase(const std::string& text, const char* word) {
    const size_t length = std::strlen(word);
    if (text.size() != length) {
        return false;
    }
    for (size_t i = 0; i < length; ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != word[i]) {
            return false;
        }
    }
    return true;
}

// "yyyymmdd": up to four digits of year, then up to two of month and of day; parts found are set.
void ParseDate(const std::string& text, KRSystemTime& date) {
    // "123456" sets Year 1234 and Month 56 and leaves Day untouched, since there is no range
    // check. A part is tried only when the part before it was found, and any non-digit stops the
    // reading.
    size_t position = 0;
    auto digits = [&](size_t most, uint16_t& field) {
        size_t count = 0;
        unsigned value = 0;
        while (count < most && position < text.size() &&
               std::isdigit(static_cast<unsigned char>(text[position]))) {
            value = value * 10 + static_cast<unsigned>(text[position] - '0');
            ++position;
            ++count;
        }
        if (count > 0) {
            field = static_cast<uint16_t>(value);
        }
        return count > 0;
    };
    if (digits(4, date.Year) && digits(2, date.Month)) {
        digits(2, date.Day);
    }
}

// Reads the device tables one value at a time; every value pushed is popped again.
class CKRScriptTableReader {
  public:
    // Keeps a reference to the caller's error text. Each type error overwrites it, so after a
    // device is read it holds the last failure.
    CKRScriptTableReader(lua_State* L, std::string& errorText) : L(L), mstrErrorText(errorText) {}

    bool mblnReadDevice(int table, CKRLuaScannedDevice& device);

  private:
    // Pushes the value of key (a name, or a number when key is null) of table, or of entry `entry` of it.
    void mPushValue(int table, const char* key, int number, int entry);
    KRScriptValue mTakeValue(bool asWritten);
    KRScriptValue mRead(int table, const char* key, int entry, bool asWritten, int number = 0);
    void mTypeError(const KRScriptValue& value, const char* key);

    bool mblnToInteger(const KRScriptValue& value, double lowest, double highest, double& out);
    void mReadInt(int table, const char* key, int entry, int32_t absent, int32_t& field);
    void mReadUnsigned(int table, const char* key, uint32_t absent, uint32_t& field);
    void mReadUpTime(int table, uint32_t& field);
    void mReadBool(int table, const char* key, bool& field);
    void mReadText(int table, const char* key, int entry, std::string& field, bool asWritten = false);
    void mReadDate(int table, const char* key, int entry, KRSystemTime& date);
    static std::string mValueText(const KRScriptValue& value);

    // Pushes the list under key of the device table; false (nothing pushed) when it is not a table.
    bool mblnPushList(int table, const char* key);
    int mintLength(int list) { return static_cast<int>(lua_objlen(L, list)); }

    void mReadLCD(int table, std::string& lcd);
    void mReadSubCounters(int table, std::vector<CDeviceSubCounter>& counters);
    void mReadConsumables(int table, std::vector<CDeviceConsumable>& consumables);
    void mReadAlerts(int table, std::vector<CDeviceAlert>& alerts);

    lua_State* L;
    std::string& mstrErrorText;
    bool mblnFailed = false;
};

// Every path leaves exactly one value on the stack. Either it is the non-table entry itself, or
// the looked-up value, with the entry table removed from beneath it.
void CKRScriptTableReader::mPushValue(int table, const char* key, int number, int entry) {
    if (entry > 0) {
        lua_pushinteger(L, entry);
        lua_gettable(L, table);
        // An entry that is not a table stands for every key of that entry.
        if (!lua_istable(L, -1)) {
            return;
        }
        // The entry table's absolute position is needed because pushing the key moves every
        // relative index.
        table = lua_gettop(L);
    }
    if (key) {
        lua_pushstring(L, key);
    } else {
        lua_pushinteger(L, number);
    }
    lua_gettable(L, table);
    if (entry > 0) {
        lua_remove(L, -2);
    }
}

// The value is always popped. Booleans read as written, tables, functions and other kinds become
// Text with empty text, so they show as an empty value in a type error.
KRScriptValue CKRScriptTableReader::mTakeValue(bool asWritten) {
    KRScriptValue value;
    switch (lua_type(L, -1)) {
        case LUA_TNIL:
            break;
        case LUA_TBOOLEAN:
            if (asWritten) {
                value.kind = KRScriptValue::Kind::Text;
            } else {
                value.kind = KRScriptValue::Kind::Flag;
                value.number = lua_toboolean(L, -1) ? 1 : 0;
            }
            break;
        case LUA_TNUMBER:
            if (asWritten) {
                // Lua's own text of the number, made on a copy so the value itself is not changed.
                lua_pushvalue(L, -1);
                value.kind = KRScriptValue::Kind::Text;
                value.text = lua_tostring(L, -1);
                lua_pop(L, 1);
            } else {
                value.kind = KRScriptValue::Kind::Number;
                value.number = lua_tonumber(L, -1);
            }
            break;
        case LUA_TSTRING: {
            size_t length = 0;
            const char* data = lua_tolstring(L, -1, &length);
            value.kind = KRScriptValue::Kind::Text;
            value.text.assign(data, length);
            double number = 0;
            // Unless read as written, a numeric-looking string counts as a number: "42" reads as
            // 42 and " 0x10 " as 16.
            if (!asWritten && ParseNumber(value.text, number)) {
                value.kind = KRScriptValue::Kind::Number;
                value.number = number;
            }
            break;
        }
        default:
            value.kind = KRScriptValue::Kind::Text;
            break;
    }
    lua_pop(L, 1);
    return value;
}

KRScriptValue CKRScriptTableReader::mRead(int table, const char* key, int entry, bool asWritten, int number) {
    mPushValue(table, key, number, entry);
    return mTakeValue(asWritten);
}

std::string CKRScriptTableReader::mValueText(const KRScriptValue& value) {
    switch (value.kind) {
        case KRScriptValue::Kind::Flag:
            return value.number != 0 ? "1" : "0";
        case KRScriptValue::Kind::Number:
            return NumberText(value.number);
        default:
            return value.text;
    }
}

void CKRScriptTableReader::mTypeError(const KRScriptValue& value, const char* key) {
    static const std::string kTail = " was not the expected type. MIB may be corrupt. Cannot save device.";
    std::string quoted = mValueText(value);
    // A long value is cut so that the whole message stays within the error text's limit.
    const size_t fixed = std::strlen("Value ") + std::strlen(" for ") + std::strlen(key) + kTail.size();
    const size_t room = kMaxErrorText > fixed ? kMaxErrorText - fixed : 0;
    if (quoted.size() > room) {
        quoted = SWCutUtf8(quoted, room);
    }
    mstrErrorText = "Value " + quoted + " for " + key + kTail;
    // Reading goes on after a failure, so later fields of the device are still filled.
    mblnFailed = true;
}

bool CKRScriptTableReader::mblnToInteger(const KRScriptValue& value, double lowest, double highest,
                                         double& out) {
    // Strings that did not parse as numbers are refused here, and so are absent values; true
    // counts as 1.
    if (value.kind != KRScriptValue::Kind::Number && value.kind != KRScriptValue::Kind::Flag) {
        return false;
    }
    if (!std::isfinite(value.number)) {
        return false;
    }
    // Halves go to the even neighbour.
    const double rounded = std::nearbyint(value.number);
    if (rounded < lowest || rounded > highest) {
        return false;
    }
    out = rounded;
    return true;
}

void CKRScriptTableReader::mReadInt(int table, const char* key, int entry, int32_t absent, int32_t& field) {
    const KRScriptValue value = mRead(table, key, entry, false);
    double number = 0;
    // An absent value gives the default quietly. A wrong kind or an out-of-range number such as
    // 3e9 gives the default and records a type error.
    if (value.kind == KRScriptValue::Kind::Absent) {
        field = absent;
    } else if (mblnToInteger(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                             number)) {
        field = static_cast<int32_t>(number);
    } else {
        field = absent;
        mTypeError(value, key);
    }
}

void CKRScriptTableReader::mReadUnsigned(int table, const char* key, uint32_t absent, uint32_t& field) {
    const KRScriptValue value = mRead(table, key, 0, false);
    double number = 0;
    if (value.kind == KRScriptValue::Kind::Absent) {
        field = absent;
    } else if (mblnToInteger(value, 0, std::numeric_limits<uint32_t>::max(), number)) {
        field = static_cast<uint32_t>(number);
    } else {
        field = absent;
        mTypeError(value, key);
    }
}

// UpTime has no "not reported" value of its own: absent or negative keeps the record's default.
void CKRScriptTableReader::mReadUpTime(int table, uint32_t& field) {
    const KRScriptValue value = mRead(table, "UpTime", 0, false);
    if (value.kind == KRScriptValue::Kind::Absent) {
        return;
    }
    double number = 0;
    // Any finite negative number passes the range test and is then ignored, so -5 keeps the
    // default. 4294967296 is out of range and becomes a type error.
    if (mblnToInteger(value, -std::numeric_limits<double>::max(), std::numeric_limits<uint32_t>::max(),
                      number)) {
        if (number >= 0) {
            field = static_cast<uint32_t>(number);
        }
        return;
    }
    mTypeError(value, "UpTime");
}

void CKRScriptTableReader::mReadBool(int table, const char* key, bool& field) {
    const KRScriptValue value = mRead(table, key, 0, false);
    // Set first, so that every rejected or absent value leaves false.
    field = false;
    switch (value.kind) {
        case KRScriptValue::Kind::Absent:
            return;
        case KRScriptValue::Kind::Flag:
        case KRScriptValue::Kind::Number:
            // Any number other than NaN is accepted, so 0.5 and infinity both read as true.
            if (!std::isnan(value.number)) {
                field = value.number != 0;
                return;
            }
            break;
        case KRScriptValue::Kind::Text:
            // The string "1" has already become the number 1 and reads as true. "yes" reaches the
            // type error below.
            if (EqualsNoCase(value.text, "true")) {
                field = true;
                return;
            }
            if (EqualsNoCase(value.text, "false")) {
                return;
            }
            break;
    }
    mTypeError(value, key);
}

// A string is kept as the script wrote it (firmware "2.10" stays "2.10"); numbers are written out.
void CKRScriptTableReader::mReadText(int table, const char* key, int entry, std::string& field,
                                     bool asWritten) {
    mPushValue(table, key, 0, entry);
    // Strings skip ParseNumber entirely. Other kinds go through mTakeValue: the number 2.1 becomes
    // "2.1" through NumberText, or Lua's own text when read as written. A boolean becomes "1" or
    // "0", or empty text when read as written, and a table becomes empty text. This reader never
    // records a type error.
    if (lua_type(L, -1) == LUA_TSTRING) {
        size_t length = 0;
        const char* data = lua_tolstring(L, -1, &length);
        field.assign(data, length);
        lua_pop(L, 1);
        return;
    }
    const KRScriptValue value = mTakeValue(asWritten);
    field = value.kind == KRScriptValue::Kind::Absent ? std::string() : mValueText(value);
}

void CKRScriptTableReader::mReadDate(int table, const char* key, int entry, KRSystemTime& date) {
    std::string text;
    mReadText(table, key, entry, text);
    // An absent or empty value leaves the date as it was, and ParseDate changes only the parts it
    // finds.
    if (!text.empty()) {
        ParseDate(text, date);
    }
}

bool CKRScriptTableReader::mblnPushList(int table, const char* key) {
    lua_pushstring(L, key);
    lua_gettable(L, table);
    if (lua_istable(L, -1)) {
        return true;
    }
    lua_pop(L, 1);
    return false;
}

void CKRScriptTableReader::mReadLCD(int table, std::string& lcd) {
    lcd.clear();
    if (!mblnPushList(table, "LCDLines")) {
        return;
    }
    const int list = lua_gettop(L);
    // The length is Lua's border of the sequence. {"A", 5, "B"} gives "A\n5\nB", and a nil inside
    // the border adds an empty line.
    const int count = mintLength(list);
    for (int i = 1; i <= count; ++i) {
        std::string line;
        mPushValue(list, nullptr, i, 0);
        if (lua_type(L, -1) == LUA_TSTRING) {
            size_t length = 0;
            const char* data = lua_tolstring(L, -1, &length);
            line.assign(data, length);
            lua_pop(L, 1);
        } else {
            const KRScriptValue value = mTakeValue(false);
            line = value.kind == KRScriptValue::Kind::Absent ? std::string() : mValueText(value);
        }
        if (i > 1) {
            lcd += '\n';
        }
        lcd += line;
    }
    lua_pop(L, 1);
}

// A count that is absent, not a number, out of range or negative is passed over without rejecting.
void CKRScriptTableReader::mReadSubCounters(int table, std::vector<CDeviceSubCounter>& counters) {
    counters.clear();
    if (!mblnPushList(table, "SubCounters")) {
        return;
    }
    const int list = lua_gettop(L);
    // Counters come out in type order. A bad value for one type is simply left out, and no type
    // error is raised.
    for (int type = 1; type <= kSubCounterTypes; ++type) {
        const KRScriptValue value = mRead(list, nullptr, 0, false, type);
        double count = 0;
        if (mblnToInteger(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                          count) &&
            count >= 0) {
            CDeviceSubCounter counter;
            counter.Type = type;
            counter.Value = static_cast<int32_t>(count);
            counters.push_back(counter);
        }
    }
    lua_pop(L, 1);
}

void CKRScriptTableReader::mReadConsumables(int table, std::vector<CDeviceConsumable>& consumables) {
    consumables.clear();
    if (!mblnPushList(table, "Consumables")) {
        return;
    }
    const int list = lua_gettop(L);
    // If an entry is not a table, its single value feeds every field through mPushValue. An entry
    // of 7 gives ConsumeType, Level and the other integers 7, Name and Serial "7", and InstallDate
    // year 7.
    for (int i = 1; i <= mintLength(list); ++i) {
        CDeviceConsumable consumable;
        mReadInt(list, "ConsumeType", i, 0, consumable.Type);
        mReadInt(list, "LevelType", i, 0, consumable.LevelType);
        mReadInt(list, "Level", i, 0, consumable.Level);
        mReadInt(list, "Status", i, 0, consumable.Status);
        mReadInt(list, "RowIndex", i, 0, consumable.RowIndex);
        mReadText(list, "Name", i, consumable.Name);
        mReadInt(list, "ColorType", i, 0, consumable.ColorType);
        mReadText(list, "Serial", i, consumable.Serial, true);
        // PagesOutput defaults to -1, where the other consumable integers default to 0.
        mReadInt(list, "PagesOutput", i, -1, consumable.PagesOutput);
        mReadDate(list, "InstallDate", i, consumable.InstallDate);
        consumables.push_back(std::move(consumable));
    }
    lua_pop(L, 1);
}

void CKRScriptTableReader::mReadAlerts(int table, std::vector<CDeviceAlert>& alerts) {
    alerts.clear();
    if (!mblnPushList(table, "Alerts")) {
        return;
    }
    const int list = lua_gettop(L);
    for (int i = 1; i <= mintLength(list); ++i) {
        CDeviceAlert alert;
        mReadInt(list, "Code", i, 0, alert.Code);
        mReadText(list, "Description", i, alert.Description);
        // Group, Severity and TrainingLevel default to 1 rather than 0.
        mReadInt(list, "Group", i, 1, alert.Group);
        mReadInt(list, "Severity", i, 1, alert.Severity);
        mReadInt(list, "TrainingLevel", i, 1, alert.TrainingLevel);
        alerts.push_back(std::move(alert));
    }
    lua_pop(L, 1);
}

bool CKRScriptTableReader::mblnReadDevice(int table, CKRLuaScannedDevice& device) {
    // Reset for each device, so a failure in one device does not mark the next. All fields are
    // read even after a failure, and the stack ends as it began.
    mblnFailed = false;
    mReadText(table, "Port", 0, device.Port);
    mReadText(table, "DeviceShortName", 0, device.Name);
    mReadText(table, "DeviceVendor", 0, device.Vendor);
    mReadInt(table, "LifeCount", 0, -1, device.LifeCount);
    mReadInt(table, "LifeCountUnits", 0, -1, device.LifeCountUnits);
    mReadInt(table, "LifeCountUnitType", 0, -1, device.LifeCountUnitType);
    // Unlike the other counters, UpTime is not reset to a default when it is absent, so it keeps
    // whatever the record held.
    mReadUpTime(table, device.UpTime);
    mReadInt(table, "SleepMode", 0, -1, device.SleepMode);
    mReadInt(table, "ColorCount", 0, -1, device.ColorCount);
    mReadBool(table, "IsColor", device.IsColor);
    mReadText(table, "SerialNumber", 0, device.SerialNumber, true);
    mReadText(table, "DeprecatedSerialNumber", 0, device.DeprecatedSerialNumber, true);
    mReadText(table, "Location", 0, device.Location);
    mReadUnsigned(table, "Status", 0, device.Status);
    mReadText(table, "HostName", 0, device.HostName);
    mReadText(table, "Firmware", 0, device.Firmware);
    mReadText(table, "FriendlyName", 0, device.FriendlyName);
    mReadDate(table, "FirmwareDate", 0, device.FirmwareDate);
    mReadText(table, "ServiceTag", 0, device.ServiceTag);
    mReadLCD(table, device.LCD);
    mReadSubCounters(table, device.SubCounters);
    mReadConsumables(table, device.Consumables);
    mReadAlerts(table, device.Alerts);
    return !mblnFailed;
}

// Carries the devices in and the result and text out of the protected call, which returns nothing
// on the Lua stack. The result stays SCANENGINE_UNEXPECTED unless translation succeeds.
struct KRTranslateContext {
    CKRLuaScannedDevices* devices = nullptr;
    std::string errorText;
    ScanEngineResult result = SCANENGINE_UNEXPECTED;
};

// Runs protected: message, result and ok are arguments 1 to 3, the context is argument 4.
int TranslateProtected(lua_State* L) {
    auto* context = static_cast<KRTranslateContext*>(lua_touserdata(L, 4));
    // Declared outside the try block, so the text of a caught exception is still there for
    // luaL_error after the handler ends.
    char failure[256] = {0};
    try {
        context->result = SCANENGINE_UNEXPECTED;
        // The third value the script returned must be a boolean; nil or a number is an invalid
        // return.
        if (lua_type(L, 3) != LUA_TBOOLEAN) {
            context->errorText = kInvalidReturn;
            return 0;
        }
        if (!lua_toboolean(L, 3)) {
            // lua_isstring also accepts numbers, and a copy is converted so that argument 1 is
            // left unchanged. For example, a script returning "timeout", nil, false gives "Script
            // failed: timeout".
            if (lua_isstring(L, 1)) {
                lua_pushvalue(L, 1);
                size_t length = 0;
                const char* text = lua_tolstring(L, -1, &length);
                context->errorText = "Script failed: " + std::string(text, length);
                lua_pop(L, 1);
            } else {
                context->errorText = kInvalidReturn;
            }
            return 0;
        }
        if (!lua_istable(L, 2)) {
            context->errorText = kInvalidReturn;
            return 0;
        }
        std::string errorText;
        lua_pushinteger(L, 1);
        lua_gettable(L, 2);
        // If element [1] is a table, the result is read as a list of devices; otherwise the table
        // itself is one device. An empty table gives one device with default values.
        const bool isList = lua_istable(L, -1);
        lua_pop(L, 1);
        bool translated = false;
        if (isList) {
            translated = CKRLuaScanEngine::mblnTranslateLuaToCollection(L, 2, *context->devices, errorText);
        } else {
            CKRLuaScannedDevice device;
            translated = CKRLuaScanEngine::mblnTranslateLuaToDevice(L, 2, device, errorText);
            // The device is added even when a value had the wrong kind. In that case the record is
            // kept as far as it was filled and the result is SCANENGINE_UNEXPECTED.
            context->devices->AddDevice(std::move(device));
        }
        context->result = translated ? SCANENGINE_SCANNED : SCANENGINE_UNEXPECTED;
        // On success any text a collection left behind about devices it skipped is dropped.
        context->errorText = translated ? std::string() : errorText;
        return 0;
    } catch (const std::exception& error) {
        // Our own failures (memory) become a Lua error, raised once this frame's objects are gone.
        snprintf(failure, sizeof failure, "%s", error.what());
    }
    return luaL_error(L, "%s", failure);
}

}  // namespace

bool CKRLuaScanEngine::mblnTranslateLuaToDevice(lua_State* L, int table, CKRLuaScannedDevice& device,
                                                std::string& errorText) {
    return CKRScriptTableReader(L, errorText).mblnReadDevice(table, device);
}

// Each device is judged only by its own values; the error text keeps the last failure.
bool CKRLuaScanEngine::mblnTranslateLuaToCollection(lua_State* L, int list, CKRLuaScannedDevices& devices,
                                                    std::string& errorText) {
    // Only the device list is cleared; the header fields of the collection are kept.
    devices.Devices.clear();
    for (int i = 1; i <= static_cast<int>(lua_objlen(L, list)); ++i) {
        lua_pushinteger(L, i);
        lua_gettable(L, list);
        if (lua_istable(L, -1)) {
            CKRLuaScannedDevice device;
            if (mblnTranslateLuaToDevice(L, lua_gettop(L), device, errorText)) {
                devices.AddDevice(std::move(device));
            } else {
                errorText =
                    "CKRLuaScanEngine::mblnTranslateLuaToCollection - "
                    "Failed to translate the device at index " +
                    std::to_string(i);
            }
        } else {
            errorText =
                "CKRLuaScanEngine::mblnTranslateLuaToCollection - "
                "While traversing the collection "
                "of ScannedDevice objects something other than a table was encountered";
        }
        lua_pop(L, 1);
    }
    // One good device is enough. With three entries where the second fails, the result is true
    // with two devices, and the error text names index 2.
    return !devices.Devices.empty();
}

ScanEngineResult KRTranslateScanResults(lua_State* L, int tableIndex, CKRLuaScannedDevices& devices,
                                        std::string& errorText) {
    // A relative index becomes absolute: with a stack top of 5, -3 gives 3, so the three values
    // sit at 3, 4 and 5. The check then requires all three to exist.
    const int base = tableIndex > 0 ? tableIndex : lua_gettop(L) + tableIndex + 1;
    if (base < 1 || base + 2 > lua_gettop(L) || !lua_checkstack(L, 8)) {
        errorText = kInvalidReturn;
        return SCANENGINE_UNEXPECTED;
    }
    KRTranslateContext context;
    context.devices = &devices;
    // The context lives on this C++ frame, and its address is passed as light userdata. It stays
    // valid because the call finishes before this function returns.
    lua_pushcfunction(L, TranslateProtected);
    lua_pushvalue(L, base);
    lua_pushvalue(L, base + 1);
    lua_pushvalue(L, base + 2);
    lua_pushlightuserdata(L, &context);
    // When the protected call fails, its error message is used and popped, and whatever the
    // context recorded is ignored.
    if (lua_pcall(L, 4, 0, 0) != 0) {
        errorText = kErrorScanning + KRLuaErrorText(L, -1);
        lua_pop(L, 1);
        errorText = SWCutUtf8(errorText, kMaxErrorText);
        return SCANENGINE_UNEXPECTED;
    }
    errorText = std::move(context.errorText);
    errorText = SWCutUtf8(errorText, kMaxErrorText);
    return context.result;
}

ScanEngineResult KRCallGetScanResults(lua_State* L, CKRLuaScannedDevices& devices, std::string& errorText) {
    if (!lua_checkstack(L, 8)) {
        errorText = kInvalidReturn;
        return SCANENGINE_UNEXPECTED;
    }
    const int top = lua_gettop(L);
    // If GetScanResults is not a function, the call fails and takes the error path. A call that
    // succeeds always leaves exactly three results at top+1 to top+3, padded with nil, so the
    // translation can assume them.
    lua_getglobal(L, "GetScanResults");
    lua_pushlstring(L, devices.IPAddress.data(), devices.IPAddress.size());
    lua_pushlstring(L, devices.SysObjectID.data(), devices.SysObjectID.size());
    if (lua_pcall(L, 2, 3, 0) != 0) {
        errorText = kErrorScanning + KRLuaErrorText(L, -1);
        errorText = SWCutUtf8(errorText, kMaxErrorText);
        // Restoring the old top on both paths removes the three results, or the error message, so
        // the caller's stack is unchanged.
        lua_settop(L, top);
        return SCANENGINE_UNEXPECTED;
    }
    const ScanEngineResult result = KRTranslateScanResults(L, top + 1, devices, errorText);
    lua_settop(L, top);
    return result;
}
