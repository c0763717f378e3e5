#pragma once

#include <string>

struct lua_State;

// The text of the error value at a stack position, read without calling into Lua: a string as it is, a
// number in decimal, anything else (a script may raise a table or nil) as a short description of its type.
std::string KRLuaErrorText(lua_State* L, int index);
