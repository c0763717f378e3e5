#pragma once

#include <lua.hpp>

#include <chrono>

// How the host tells the plug-ins of a Lua state when the address being scanned runs out of time: a number
// in the state's registry, the deadline in milliseconds of the steady clock (the process's own). A plug-in
// caps every wait of its device calls at it, since the Lua hook that stops a script cannot stop a C function.
// Header-only: the plug-in libraries read it without linking the engine.
inline constexpr const char* kKRPluginDeadlineKey = "ZEM.AddressDeadline";

// A default time point removes the deadline.
inline void KRSetPluginDeadline(lua_State* L, std::chrono::steady_clock::time_point deadline) {
    if (deadline == std::chrono::steady_clock::time_point{}) {
        lua_pushnil(L);
    } else {
        const auto since =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline.time_since_epoch()).count();
        lua_pushnumber(L, static_cast<lua_Number>(since));
    }
    lua_setfield(L, LUA_REGISTRYINDEX, kKRPluginDeadlineKey);
}

// The default time point when the state has no deadline.
inline std::chrono::steady_clock::time_point KRPluginDeadline(lua_State* L) {
    lua_getfield(L, LUA_REGISTRYINDEX, kKRPluginDeadlineKey);
    std::chrono::steady_clock::time_point deadline{};
    if (lua_type(L, -1) == LUA_TNUMBER) {
        const lua_Number since = lua_tonumber(L, -1);
        // At least one tick, so that a deadline is never taken for "none".
        if (since >= 1 && since < 9.0e15) {
            deadline += std::chrono::milliseconds(static_cast<long long>(since));
        }
    }
    lua_pop(L, 1);
    return deadline;
}
