/*
 * Exposes eight C functions to Lua as globals: SNMP reads on the engine's session, the log and
 * progress callbacks, and two decoders of binary values. Register binds each function to the run's
 * context through a single light-userdata upvalue. Every call first checks that the LUA_CALLER
 * global still holds that same pointer. The SNMP functions read request tables from Lua into
 * KRSNMPRows, call the session, and raise Lua errors on timeout and authorization statuses, plus
 * corrupt answers for batch and table reads. Other failures are only logged, and results are
 * written back into the caller's tables. HexToFloat and DateFromBinary are public statics, so they
 * can also be used without Lua.
 */
#include "ScanEngine/CKRLuaNatives.h"

#include <lua.hpp>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ScanEngine/KRDeviceScriptContext.h"
#include "common/SWLogger.h"

namespace {

// Marks a row whose request carried no Value; PushValueOrNil turns it back into nil, so an agent
// value equal to this text also reaches the script as nil.
constexpr const char* kUnset = "*UNSET*";
constexpr const char* kTimeoutText = "SNMP request timed out. Please try increasing your request timeout.";
constexpr const char* kAuthorizationText = "SNMP authorization error. Check authentication settings.";
constexpr const char* kCorruptText = "SNMP was corrupt, had to exit early.";

// The error value is the text alone, without a position.
[[noreturn]] void Raise(lua_State* L, const char* text) {
    lua_pushstring(L, text);
    lua_error(L);
    std::abort();  // lua_error does not return
}

// The context the function was registered for, once LUA_CALLER is seen to still hold it.
const KRDeviceScriptContext& Caller(lua_State* L) {
    // Upvalue 1 is the pointer Register stored. If the script has overwritten LUA_CALLER with
    // anything else, including a non-light userdata, caller is nullptr and the call raises.
    void* own = lua_touserdata(L, lua_upvalueindex(1));
    lua_getglobal(L, "LUA_CALLER");
    void* caller = lua_type(L, -1) == LUA_TLIGHTUSERDATA ? lua_touserdata(L, -1) : nullptr;
    lua_pop(L, 1);
    if (own == nullptr || caller != own) {
        Raise(L, "LUA_CALLER no longer holds the scan engine.");
    }
    return *static_cast<const KRDeviceScriptContext*>(own);
}

IKRSNMP& Session(lua_State* L, const KRDeviceScriptContext& context) {
    IKRSNMP* session = context.Session;
    if (!session) {
        Raise(L, "No SNMP session.");
    }
    return *session;
}

// Only timeout and authorization always raise; the corrupt status raises only when corruptIsError
// is set, and every other status returns so the caller can log it or map it to nil.
void RaiseForStatus(lua_State* L, int status, bool corruptIsError) {
    if (status == KRSNMP_TIMEOUT) {
        Raise(L, kTimeoutText);
    }
    if (status == KRSNMP_AUTHORIZATION) {
        Raise(L, kAuthorizationText);
    }
    if (corruptIsError && status == KRSNMP_SAME_SEED) {
        Raise(L, kCorruptText);
    }
}

// A field of the table on top of the stack as text; false when it is neither a string nor a number.
bool FieldText(lua_State* L, const char* field, std::string& text) {
    // lua_getfield honours __index. Converting a number with lua_tolstring rewrites only the
    // copied slot, which is popped below, so an Oid of 5 becomes "5" and the table is left
    // unchanged.
    lua_getfield(L, -1, field);
    size_t length = 0;
    const int type = lua_type(L, -1);
    const char* value =
        (type == LUA_TSTRING || type == LUA_TNUMBER) ? lua_tolstring(L, -1, &length) : nullptr;
    if (value) {
        text.assign(value, length);
    }
    lua_pop(L, 1);
    return value != nullptr;
}

// Pushes requests[i] (normal indexing); raises when it is not a table.
void PushRequest(lua_State* L, int i, const char* function) {
    // Uses lua_gettable rather than a raw read, so proxy tables with __index work. Argument 1 must
    // be the requests table, and the entry stays on top for the caller to pop.
    lua_pushinteger(L, i);
    lua_gettable(L, 1);
    if (!lua_istable(L, -1)) {
        lua_pushfstring(L, "Entry %d of the requests given to %s is not a table.", i, function);
        lua_error(L);
    }
}

void PushValueOrNil(lua_State* L, const std::string& value) {
    // Compares against the sentinel text, not the pointer, since rows carry copies.
    if (value == kUnset) {
        lua_pushnil(L);
    } else {
        lua_pushlstring(L, value.data(), value.size());
    }
}

int ReturnTrueAndEmptyText(lua_State* L) {
    lua_pushboolean(L, 1);
    lua_pushstring(L, "");
    return 2;
}

// A double out of int range is undefined behaviour to cast, hence the clamping. The cast truncates
// towards zero, so 2.9 gives 2 and -2.9 gives -2, and NaN gives 0.
int ClampToInt(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    if (value >= 2147483647.0) {
        return INT32_MAX;
    }
    if (value <= -2147483648.0) {
        return INT32_MIN;
    }
    return static_cast<int>(value);
}

int LuaGetSNMPValues(lua_State* L) {
    const KRDeviceScriptContext& context = Caller(L);
    luaL_checktype(L, 1, LUA_TTABLE);
    luaL_checkany(L, 2);
    // luaL_checkany demands a second argument but accepts an explicit nil; nil or false selects an
    // inexact read, and any other value selects an exact one.
    const bool exact = lua_toboolean(L, 2) != 0;
    // The length operator ignores __len and may stop at any border when the table has holes.
    const int count = static_cast<int>(lua_objlen(L, 1));
    // Sized up front so entry i always maps to rows[i - 1].
    KRSNMPRows rows(static_cast<size_t>(count));
    for (int i = 1; i <= count; ++i) {
        PushRequest(L, i, "cGetSNMPValues");
        KRSNMPRow& row = rows[static_cast<size_t>(i - 1)];
        if (!FieldText(L, "Oid", row.Oid)) {
            lua_pushfstring(L, "Entry %d of the requests given to cGetSNMPValues has no Oid text.", i);
            lua_error(L);
        }
        // A request without a value gets nil back when the agent has none.
        if (!FieldText(L, "Value", row.Value)) {
            // Tells a missing Value (nil) apart from one of the wrong type, such as a table or a
            // boolean.
            lua_getfield(L, -1, "Value");
            const bool absent = lua_isnil(L, -1);
            lua_pop(L, 1);
            if (!absent) {
                lua_pushfstring(L,
                                "Entry %d of the requests given to cGetSNMPValues has a Value "
                                "that is not a text.",
                                i);
                lua_error(L);
            }
            row.Value = kUnset;
        }
        // Pops the request table that PushRequest left.
        lua_pop(L, 1);
    }
    // Fetched only after every request has been parsed, so a malformed request raises before any
    // SNMP traffic.
    IKRSNMP& session = Session(L, context);
    const int status = session.GetSNMPValues(rows, exact, false);
    RaiseForStatus(L, status, true);
    // A failure is only logged: the rows are still written back and the call still returns true.
    if (status == KRSNMP_FAILURE) {
        context.mLogText(1, SWFormat("mLuaGetSNMPValues returned an unexpected problem. Code: %d",
                                     static_cast<int>(session.LastStatus())));
    }
    // Each entry is fetched again through normal indexing, and lua_setfield may trigger __newindex
    // on it.
    for (int i = 1; i <= count; ++i) {
        PushRequest(L, i, "cGetSNMPValues");
        PushValueOrNil(L, rows[static_cast<size_t>(i - 1)].Value);
        lua_setfield(L, -2, "Value");
        lua_pop(L, 1);
    }
    // The script always gets true and "" when the call returns normally, because failures are
    // raised instead.
    return ReturnTrueAndEmptyText(L);
}

int GetTable(lua_State* L, bool binary) {
    const KRDeviceScriptContext& context = Caller(L);
    luaL_checktype(L, 1, LUA_TSTRING);
    luaL_checktype(L, 2, LUA_TTABLE);
    size_t length = 0;
    const char* root = lua_tolstring(L, 1, &length);
    IKRSNMP& session = Session(L, context);
    KRSNMPRows rows;
    const int status = session.GetSNMPTable(std::string(root, length), rows, -1, binary);
    RaiseForStatus(L, status, true);
    if (status == KRSNMP_FAILURE) {
        context.mLogText(1, SWFormat("mLuaGetSNMPTable returned an unexpected problem. Code: %d",
                                     static_cast<int>(session.LastStatus())));
    }
    // lua_rawseti bypasses metamethods and only writes slots 1..n. A reused table that held five
    // entries and gets three rows keeps its old entries 4 and 5.
    int index = 0;
    for (const KRSNMPRow& row : rows) {
        lua_createtable(L, 0, 2);
        lua_pushlstring(L, row.Oid.data(), row.Oid.size());
        lua_setfield(L, -2, "Oid");
        lua_pushlstring(L, row.Value.data(), row.Value.size());
        lua_setfield(L, -2, "Value");
        lua_rawseti(L, 2, ++index);
    }
    // With no rows, slot 1 is cleared so the table reads as empty from the start.
    if (rows.empty()) {
        lua_pushnil(L);
        lua_rawseti(L, 2, 1);
    }
    return ReturnTrueAndEmptyText(L);
}

int LuaGetSNMPTable(lua_State* L) {
    return GetTable(L, false);
}

int LuaGetSNMPTableBinary(lua_State* L) {
    return GetTable(L, true);
}

int LuaGetSNMPBinaryValue(lua_State* L) {
    const KRDeviceScriptContext& context = Caller(L);
    luaL_checktype(L, 1, LUA_TTABLE);
    // Unlike cGetSNMPValues, the second argument is optional here: missing gives an inexact read.
    const bool exact = lua_toboolean(L, 2) != 0;
    // Only entry 1 is read. Its table stays on the stack until the Value is stored at the end.
    PushRequest(L, 1, "cGetSNMPBinaryValue");
    std::string oid;
    if (!FieldText(L, "Oid", oid)) {
        Raise(L, "Entry 1 of the requests given to cGetSNMPBinaryValue has no Oid text.");
    }
    IKRSNMP& session = Session(L, context);
    std::string value;
    const int status = session.GetSNMPValue(oid, value, exact, true);
    // corruptIsError is false, so a corrupt answer takes the logged, nil-valued branch below.
    RaiseForStatus(L, status, false);
    if (status == KRSNMP_SUCCESS) {
        lua_pushlstring(L, value.data(), value.size());
    } else {
        // Not found quietly gives nil; any other non-success status is logged first.
        if (status != KRSNMP_NOT_FOUND) {
            context.mLogText(
                1, SWFormat("mLuaGetSNMPBinaryValue - SNMP returned an unexpected problem. Code: %d",
                            static_cast<int>(session.LastStatus())));
        }
        lua_pushnil(L);
    }
    // The stack holds the request table under the pushed value; lua_setfield pops the value, and
    // the next line pops the table.
    lua_setfield(L, -2, "Value");
    lua_pop(L, 1);
    return ReturnTrueAndEmptyText(L);
}

int LuaWriteDebug(lua_State* L) {
    const KRDeviceScriptContext& context = Caller(L);
    // The checks are strict: a numeric string such as "3" is rejected as the level.
    luaL_checktype(L, 1, LUA_TSTRING);
    luaL_checktype(L, 2, LUA_TNUMBER);
    // Built from a C string, so a message with an embedded zero byte is cut at that byte.
    const std::string message = lua_tostring(L, 1);
    context.mLogText(ClampToInt(lua_tonumber(L, 2)), message);
    return 0;
}

int LuaReportProgress(lua_State* L) {
    const KRDeviceScriptContext& context = Caller(L);
    luaL_checktype(L, 1, LUA_TNUMBER);
    const bool cancel = context.mblnReportProgress(ClampToInt(lua_tonumber(L, 1)));
    lua_pushboolean(L, cancel ? 1 : 0);
    return 1;
}

// Anything other than a string or a number gives empty octets, which HexToFloat turns into 0 and
// DateFromBinary into "".
std::string ArgumentOctets(lua_State* L, int index) {
    size_t length = 0;
    const int type = lua_type(L, index);
    const char* text =
        (type == LUA_TSTRING || type == LUA_TNUMBER) ? lua_tolstring(L, index, &length) : nullptr;
    return text ? std::string(text, length) : std::string();
}

int LuaHexToFloat(lua_State* L) {
    // Called only for the LUA_CALLER check; the context itself is not needed.
    Caller(L);
    const std::string octets = ArgumentOctets(L, 1);
    // lua_isnumber also accepts numeric strings. Without a usable second argument, 0 places means
    // no cut.
    const double decimals = lua_isnumber(L, 2) ? lua_tonumber(L, 2) : 0.0;
    lua_pushnumber(L, CKRLuaNatives::HexToFloat(octets, decimals));
    return 1;
}

int LuaDateFromBinary(lua_State* L) {
    Caller(L);
    const std::string date = CKRLuaNatives::DateFromBinary(ArgumentOctets(L, 1));
    lua_pushlstring(L, date.data(), date.size());
    return 1;
}

// The shortest decimal digits that read back as the same single: digits without sign or point, and the
// power of ten of the first digit.
void ShortestDigits(float value, std::string& digits, int& exponent) {
    // Tries 1 to 9 significant digits, and 9 always suffices to round-trip a binary32. For 0.7f
    // the first try "7e-01" reads back equal, giving digits "7" and exponent -1.
    char text[64];
    for (int precision = 1; precision <= 9; ++precision) {
        std::snprintf(text, sizeof(text), "%.*e", precision - 1, static_cast<double>(value));
        if (std::strtof(text, nullptr) == value) {
            break;
        }
    }
    const char* e = std::strchr(text, 'e');
    exponent = e ? std::atoi(e + 1) : 0;
    digits.clear();
    // Skips the sign and the point and stops at the exponent.
    for (const char* p = text; p != e && *p; ++p) {
        if (*p >= '0' && *p <= '9') {
            digits.push_back(*p);
        }
    }
    // Keeps at least one digit, so the scale stays carried by exponent alone.
    while (digits.size() > 1 && digits.back() == '0') {
        digits.pop_back();
    }
}

}  // namespace

double CKRLuaNatives::HexToFloat(const std::string& octets, double decimals) {
    if (octets.size() != 4) {
        return 0.0;
    }
    uint32_t bits = 0;
    for (char c : octets) {
        // The first octet is the most significant, so octets 0x3F 0x80 0x00 0x00 give 1.0.
        bits = (bits << 8) | static_cast<unsigned char>(c);
    }
    float single = 0.0f;
    std::memcpy(&single, &bits, sizeof(single));
    // NaN, infinities and both zeros are returned unchanged, including the sign of zero.
    if (!std::isfinite(single) || single == 0.0f) {
        return static_cast<double>(single);
    }
    std::string digits;
    int exponent = 0;
    ShortestDigits(single, digits, exponent);
    const bool negative = std::signbit(single);
    const int places =
        std::isnan(decimals) ? 0 : static_cast<int>(std::fmax(-1.0, std::fmin(decimals, 100.0)));
    // For 12.3456 the digits are "123456" with exponent 1. With 2 places, keep is 4, giving
    // "1234"e-2 = 12.34.
    const long keep = static_cast<long>(exponent) + places + 1;  // digits that lie at or above 10^-places
    std::string number;
    int numberExponent = 0;
    // Nothing is dropped when keep reaches the digit count. For 0.7 with 2 places, keep is 2
    // against 1 digit, so "7"e-1 stays 0.7 and no negative rounding applies.
    if (places <= 0 || keep >= static_cast<long>(digits.size())) {
        number = digits;
        numberExponent = exponent - static_cast<int>(digits.size()) + 1;
    } else {
        // Cut in decimal, towards minus infinity: a negative value with dropped digits goes one unit down.
        number = keep > 0 ? digits.substr(0, static_cast<size_t>(keep)) : std::string("0");
        numberExponent = -places;
        if (negative) {
            size_t i = number.size();
            // Propagates the carry: "1299" becomes "1300", and an all-nines "99" becomes "100" by
            // the insertion below.
            while (i > 0 && number[i - 1] == '9') {
                number[--i] = '0';
            }
            if (i == 0) {
                number.insert(number.begin(), '1');
            } else {
                ++number[i - 1];
            }
        }
    }
    // Parsing the decimal text gives the double nearest to it, so 0.7f comes back as 0.7 rather
    // than 0.699999988.
    const std::string text = (negative ? "-" : "") + number + "e" + std::to_string(numberExponent);
    return std::strtod(text.c_str(), nullptr);
}

std::string CKRLuaNatives::DateFromBinary(const std::string& octets) {
    // Reads only octets 0 to 3: the year as a big-endian 16-bit value, then the month and the day.
    // The time octets are required but ignored.
    if (octets.size() < 8) {
        return {};
    }
    const int year = (static_cast<unsigned char>(octets[0]) << 8) | static_cast<unsigned char>(octets[1]);
    const int month = static_cast<unsigned char>(octets[2]);
    const int day = static_cast<unsigned char>(octets[3]);
    // The day is not checked against the month, so the 31st of any month passes.
    if (year < 1980 || month < 1 || month > 12 || day < 1 || day > 31) {
        return {};
    }
    char text[16];
    // Years up to 65535 give at most 9 characters, which fits in 16.
    std::snprintf(text, sizeof(text), "%d%02d%02d", year, month, day);
    return text;
}

void CKRLuaNatives::Register(lua_State* L, const KRDeviceScriptContext* context) {
    static const luaL_Reg kFunctions[] = {
        {"cGetSNMPValues", LuaGetSNMPValues},
        {"cGetSNMPTable", LuaGetSNMPTable},
        {"cGetSNMPTableBinary", LuaGetSNMPTableBinary},
        {"cWriteDebug", LuaWriteDebug},
        {"cReportProgress", LuaReportProgress},
        {"cGetSNMPBinaryValue", LuaGetSNMPBinaryValue},
        {"cHexToFloat", LuaHexToFloat},
        {"cDateFromBinary", LuaDateFromBinary},
    };
    for (const luaL_Reg& function : kFunctions) {
        // Lua stores a plain void*, hence const_cast; Caller casts it back to const. Register does
        // not set LUA_CALLER itself, so until it holds this same pointer, every function raises.
        lua_pushlightuserdata(L, const_cast<KRDeviceScriptContext*>(context));
        lua_pushcclosure(L, function.func, 1);
        lua_setglobal(L, function.name);
    }
}
