#pragma once

#include <memory>

struct lua_State;

// Closes a Lua state: the one closer of states, for the runner, the snapshot's scratch compiler and the
// script builder.
struct KRLuaStateCloser {
    void operator()(lua_State* L) const;
};

// The one owner of a Lua state.
using KRLuaStatePtr = std::unique_ptr<lua_State, KRLuaStateCloser>;
