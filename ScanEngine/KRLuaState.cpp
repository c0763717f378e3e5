/*
 * Closing a state with lua_close frees every object it holds, so a KRLuaStatePtr's end is the
 * state's end.
 */
#include "ScanEngine/KRLuaState.h"

#include <lua.hpp>

void KRLuaStateCloser::operator()(lua_State* L) const {
    lua_close(L);
}
