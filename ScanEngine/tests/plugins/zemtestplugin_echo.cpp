// A test plug-in: adds Plugins.Echo, Plugins.Fail, Plugins.Released and Plugins.TimeLeft, and appends its own
// file name to Plugins.Loaded, so tests can see which copies ran and in what order.
#include <dlfcn.h>

#include <lua.hpp>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>

#include "ScanEngine/KRPluginDeadline.h"

namespace {

std::atomic<int> gReleased{0};

// Counts its destructions: shows that a Lua error raised here unwinds this frame.
struct Held {
    std::string text = std::string(64, 'x');
    ~Held() { ++gReleased; }
};

int Echo(lua_State* L) {
    lua_settop(L, 1);
    return 1;
}

int Fail(lua_State* L) {
    Held held;
    return luaL_error(L, "plug-in failure");
}

int Released(lua_State* L) {
    lua_pushinteger(L, gReleased.load());
    return 1;
}

// Milliseconds left before the address's deadline, or "none".
int TimeLeft(lua_State* L) {
    const auto deadline = KRPluginDeadline(L);
    if (deadline == std::chrono::steady_clock::time_point{}) {
        lua_pushstring(L, "none");
    } else {
        lua_pushinteger(L, static_cast<lua_Integer>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                        deadline - std::chrono::steady_clock::now())
                                                        .count()));
    }
    return 1;
}

const char* OwnFileName() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&Echo), &info) == 0 || info.dli_fname == nullptr) {
        return "?";
    }
    const char* slash = std::strrchr(info.dli_fname, '/');
    return slash ? slash + 1 : info.dli_fname;
}

}  // namespace

extern "C" bool InitializePlugin(lua_State* L) {
    lua_getglobal(L, "PluginsMustFail");
    const bool mustFail = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    if (mustFail) {
        luaL_error(L, "initialisation refused");
    }
    lua_getglobal(L, "Plugins");
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        lua_newtable(L);
        lua_pushvalue(L, -1);
        lua_setglobal(L, "Plugins");
    }
    lua_pushcfunction(L, Echo);
    lua_setfield(L, -2, "Echo");
    lua_pushcfunction(L, Fail);
    lua_setfield(L, -2, "Fail");
    lua_pushcfunction(L, Released);
    lua_setfield(L, -2, "Released");
    lua_pushcfunction(L, TimeLeft);
    lua_setfield(L, -2, "TimeLeft");
    lua_getfield(L, -1, "Loaded");
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        lua_newtable(L);
        lua_pushvalue(L, -1);
        lua_setfield(L, -3, "Loaded");
    }
    lua_pushstring(L, OwnFileName());
    lua_rawseti(L, -2, static_cast<int>(lua_objlen(L, -2)) + 1);
    lua_pop(L, 2);
    return true;
}
