#pragma once

#include <lua.hpp>

#include <cstdint>
#include <string>

// Where the host keeps its logs, for a plug-in's own log: two values in the state's registry, the Logs
// folder (ending in '/') and the size cap of each file in bytes (0 for the logger's default). A plug-in
// writes beside the host's logs, under the same cap, since the program folder is no place for a log (a
// confined service cannot write it). Header-only: the plug-in libraries read it without linking the engine.
inline constexpr const char* kKRPluginLogsFolderKey = "ZEM.LogsFolder";
inline constexpr const char* kKRPluginLogSizeKey = "ZEM.LogFileSizeLimit";

inline void KRSetPluginLogs(lua_State* L, const std::string& folder, uint64_t maxFileSize) {
    lua_pushlstring(L, folder.data(), folder.size());
    lua_setfield(L, LUA_REGISTRYINDEX, kKRPluginLogsFolderKey);
    lua_pushnumber(L, static_cast<lua_Number>(maxFileSize));
    lua_setfield(L, LUA_REGISTRYINDEX, kKRPluginLogSizeKey);
}

// False when the host gave no Logs folder.
inline bool KRPluginLogs(lua_State* L, std::string& folder, uint64_t& maxFileSize) {
    lua_getfield(L, LUA_REGISTRYINDEX, kKRPluginLogsFolderKey);
    size_t length = 0;
    const char* text = lua_type(L, -1) == LUA_TSTRING ? lua_tolstring(L, -1, &length) : nullptr;
    folder = text ? std::string(text, length) : std::string();
    lua_pop(L, 1);
    lua_getfield(L, LUA_REGISTRYINDEX, kKRPluginLogSizeKey);
    const lua_Number bytes = lua_type(L, -1) == LUA_TNUMBER ? lua_tonumber(L, -1) : 0;
    maxFileSize = bytes >= 1 && bytes < 9.0e15 ? static_cast<uint64_t>(bytes) : 0;
    lua_pop(L, 1);
    return !folder.empty() && folder.back() == '/';
}
