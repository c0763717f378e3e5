#pragma once

#include <lua.hpp>

#include <cstdint>
#include <string>

// Helpers the plug-in libraries share. Header-only, so each plug-in holds its own copy and no state.

// Adds the functions to the global table Plugins, which is created when missing and extended when present.
inline void RegisterPluginFunctions(lua_State* L, const luaL_Reg* functions) {
    luaL_register(L, "Plugins", functions);
    lua_pop(L, 1);
}

// A field of the table at `index` as text; empty when it is missing or not text.
inline std::string TableText(lua_State* L, int index, const char* field) {
    lua_getfield(L, index, field);
    size_t length = 0;
    const char* text = lua_isstring(L, -1) ? lua_tolstring(L, -1, &length) : nullptr;
    std::string value = text ? std::string(text, length) : std::string();
    lua_pop(L, 1);
    return value;
}

// Counts go into signed 32-bit fields of the device record, and the engine rejects a whole device for a value
// beyond them: a plug-in hands such a value over as absent instead.
inline constexpr int64_t kLargestFieldValue = 2147483647;

// A line in the engine's log of the address being scanned, through the scripts' log function when the state
// has one; nothing otherwise. Never raises.
inline void PluginLog(lua_State* L, const std::string& message, int level) {
    lua_getglobal(L, "cWriteDebug");
    if (!lua_isfunction(L, -1)) {
        lua_pop(L, 1);
        return;
    }
    lua_pushlstring(L, message.data(), message.size());
    lua_pushinteger(L, level);
    if (lua_pcall(L, 2, 0, 0) != 0) {
        lua_pop(L, 1);
    }
}
