#include "ScanEngine/KRLuaErrorText.h"

#include <lua.hpp>

#include <cstdio>

std::string KRLuaErrorText(lua_State* L, int index) {
    switch (lua_type(L, index)) {
        case LUA_TSTRING: {
            size_t length = 0;
            const char* text = lua_tolstring(L, index, &length);
            return std::string(text, length);
        }
        case LUA_TNUMBER: {
            // Formatted here: lua_tolstring would turn the value into a string in place, which can fail.
            char text[64];
            std::snprintf(text, sizeof(text), "%.14g", static_cast<double>(lua_tonumber(L, index)));
            return text;
        }
        default:
            return std::string("(error object is a ") + lua_typename(L, lua_type(L, index)) + " value)";
    }
}
