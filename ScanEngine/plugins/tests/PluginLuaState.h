#pragma once

#include <lua.hpp>

#include <chrono>
#include <memory>
#include <string>

#include "ScanEngine/CScanEnginePluginManager.h"
#include "ScanEngine/KRLuaState.h"
#include "ScanEngine/KRPluginDeadline.h"

// A Lua state with the standard libraries and the plug-ins of a folder (none without one), as the scan engine
// prepares one.
class PluginLuaState {
  public:
    explicit PluginLuaState(const std::string& folder = {}) : mLua(luaL_newstate()) {
        if (!folder.empty()) {
            mPlugins.LoadPlugins(folder);
        }
        luaL_openlibs(mLua.get());
    }
    void InitializePlugins() { mPlugins.InitializePlugins(mLua.get()); }
    // As the engine hands the plug-ins the time of the address being scanned.
    void SetDeadline(std::chrono::steady_clock::time_point deadline) {
        KRSetPluginDeadline(mLua.get(), deadline);
    }

    // Runs the chunk; its error message after "error: ", else the text of the global Out.
    std::string Run(const std::string& chunk) {
        lua_State* L = mLua.get();
        if (luaL_dostring(L, chunk.c_str()) != 0) {
            std::string error = lua_tostring(L, -1);
            lua_pop(L, 1);
            return "error: " + error;
        }
        lua_getglobal(L, "Out");
        std::string out = lua_isstring(L, -1) ? lua_tostring(L, -1) : "";
        lua_pop(L, 1);
        return out;
    }

  private:
    CScanEnginePluginManager mPlugins;
    KRLuaStatePtr mLua;
};
