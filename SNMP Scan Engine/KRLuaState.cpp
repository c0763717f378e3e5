/*
 * The deleter closes the Lua state it is given, freeing everything the state holds.
 */
#include "SNMP Scan Engine/KRLuaState.h"

#include <lua.hpp>

void KRLuaStateCloser::operator()(lua_State* L) const {
    lua_close(L);
}
