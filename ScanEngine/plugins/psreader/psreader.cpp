// The psreader plug-in: Plugins.GetXerox8400Counters reads a Phaser 8400's colour count through its raw
// print port into the calling script's device table.
#include <lua.hpp>

#include <string>
#include <vector>

#include "ScanEngine/KRPluginDeadline.h"
#include "ScanEngine/plugins/common/PluginRegistration.h"
#include "ScanEngine/plugins/psreader/CXerox8400.h"
#include "ScanEngine/plugins/psreader/XeroxCounterJob.h"

namespace {

// Passed to mblnConnect as the connect limit in seconds, while kReplySeconds goes to
// mblnQueryCounters; the tests show the address deadline from mSetDeadline ends the call sooner
// when it comes first.
constexpr int kConnectSeconds = 10;
constexpr int kReplySeconds = 30;

// Takes the device table as argument 1. When the read succeeds, it writes ColorCount (-1 when the
// reply held no fitting colour value) and returns true and an empty message. When the read fails,
// it raises a Lua error and leaves the table without ColorCount.
int GetXerox8400Counters(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    bool read = false;
    int32_t color = -1;
    std::vector<std::string> unfit;
    {
        CXerox8400 printer(XeroxCounterJob());
        printer.mSetDeadline(KRPluginDeadline(L));
        if (printer.mblnConnect(TableText(L, 1, "IPAddress"), kConnectSeconds)) {
            read = printer.mblnQueryCounters(kReplySeconds);
            color = printer.ColorCount;
            unfit = printer.UnfitValues;
            printer.mClose();
        }
    }
    // Unfit pieces are logged at level 1 even when the read then fails.
    for (const std::string& piece : unfit) {
        PluginLog(L, "Phaser 8400 counter '" + piece + "' does not fit a 32-bit count and is left out.", 1);
    }
    if (!read) {
        return luaL_error(
            L, "Timed out trying to retrieve Xerox 8400 counters. Try again when printer is not busy.");
    }
    // A lua_Number holds every 32-bit count exactly.
    lua_pushnumber(L, static_cast<lua_Number>(color));
    lua_setfield(L, 1, "ColorCount");
    lua_pushboolean(L, 1);
    lua_pushstring(L, "");
    return 2;
}

const luaL_Reg kFunctions[] = {
    {"GetXerox8400Counters", &GetXerox8400Counters},
    {nullptr, nullptr},
};

}  // namespace

extern "C" __attribute__((visibility("default"))) bool InitializePlugin(lua_State* L) {
    RegisterPluginFunctions(L, kFunctions);
    return true;
}
