#pragma once

#include <string>

struct lua_State;
struct KRDeviceScriptContext;

// The eight native functions that device scripts call: SNMP reads on the engine's session, the log and
// progress callbacks, and two decoders of binary SNMP values.
class CKRLuaNatives {
  public:
    // Registers the functions as globals. Each one carries the context of the run, which must outlive the
    // state, and refuses to run once a script has put something else into LUA_CALLER. Raises Lua errors: call
    // it in protected mode.
    static void Register(lua_State* L, const KRDeviceScriptContext* context);

    // Four octets as a big-endian IEEE 754 single, as the shortest decimal that reads back as the same single
    // (so 0.7 stays 0.7), cut towards minus infinity to `decimals` places when that is above 0. Any other
    // length gives 0.
    static double HexToFloat(const std::string& octets, double decimals);
    // An SNMP DateAndTime value as "yyyymmdd"; empty when it is shorter than 8 octets or not a plausible
    // date.
    static std::string DateFromBinary(const std::string& octets);
};
