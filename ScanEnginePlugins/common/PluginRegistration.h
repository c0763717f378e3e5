#pragma once

#include <lua.hpp>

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
