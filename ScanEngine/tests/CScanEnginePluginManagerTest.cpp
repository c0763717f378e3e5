/*
 * Checks how CScanEnginePluginManager loads shared libraries from a folder and registers them into
 * Lua states. PluginFolder builds a folder holding good, broken and misnamed entries. Each test
 * loads it into a manager, initialises a fresh Lua state and inspects the Plugins table through
 * Eval. The tests cover which files are kept and in what order, Lua errors raised inside a
 * plug-in, plug-ins refusing to start, a missing folder, and two managers sharing the same
 * libraries.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <lua.hpp>

#include <filesystem>
#include <memory>
#include <string>

#include "ScanEngine/CScanEnginePluginManager.h"
#include "ScanEngine/KRLuaState.h"
#include "ScanEngine/tests/ScriptDatabaseFixture.h"
#include "platform/tests/TempFolder.h"

namespace {

// ZEM_TEST_PLUGIN_FOLDER is a macro the build must define; these two libraries are copied into
// each test folder.
const std::string kEcho = std::string(ZEM_TEST_PLUGIN_FOLDER) + "/zemtestplugin_echo.so";
const std::string kNoEntry = std::string(ZEM_TEST_PLUGIN_FOLDER) + "/zemtestplugin_noentry.so";

using State = KRLuaStatePtr;

State NewState() {
    State L(luaL_newstate());
    luaL_openlibs(L.get());
    return L;
}

// Prefixes "return" so an expression can be evaluated, and gives any error as text starting with
// "error: ". A nil result is spelled out because lua_tostring gives no string for it. Each path
// pops its one value so the stack stays balanced.
std::string Eval(lua_State* L, const std::string& expression) {
    if (luaL_dostring(L, ("return " + expression).c_str()) != 0) {
        std::string error = lua_tostring(L, -1);
        lua_pop(L, 1);
        return "error: " + error;
    }
    std::string text = lua_isnil(L, -1) ? "nil" : lua_tostring(L, -1);
    lua_pop(L, 1);
    return text;
}

// A plug-in folder: two copies of the plug-in, a library without the entry point, a file that is no library,
// and names that are not "*.so".
class PluginFolder {
  public:
    // Only a_echo.so and b_echo.so should be kept. The .disabled copy fails on its name,
    // noentry.so lacks the entry point, junk.so is not a library and dir.so is a directory.
    PluginFolder() {
        const std::string plugins = mRoot / "plugins";
        std::filesystem::create_directory(plugins);
        std::filesystem::copy_file(kEcho, plugins + "/b_echo.so");
        std::filesystem::copy_file(kEcho, plugins + "/a_echo.so");
        std::filesystem::copy_file(kEcho, plugins + "/c_echo.so.disabled");
        std::filesystem::copy_file(kNoEntry, plugins + "/noentry.so");
        ScriptDatabaseFixture::WriteFile(plugins + "/junk.so", "not a library");
        std::filesystem::create_directory(plugins + "/dir.so");
    }
    std::string Path() const { return mRoot / "plugins"; }
    std::string File(const std::string& name) const { return Path() + "/" + name; }

  private:
    TempFolder mRoot;
};

}  // namespace

TEST(PluginManager, KeepsLibrariesWithTheEntryPointInNameOrder) {
    PluginFolder folder;
    CScanEnginePluginManager manager;
    manager.LoadPlugins(folder.Path());
    EXPECT_EQ(manager.Count(), 2u);
    // The library without the entry point was closed again.
    EXPECT_EQ(dlopen(folder.File("noentry.so").c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);

    State L = NewState();
    // The test expects 0 here, and 2 below once both plug-ins refuse.
    EXPECT_EQ(manager.InitializePlugins(L.get()), 0);
    EXPECT_EQ(Eval(L.get(), "table.concat(Plugins.Loaded, ',')"), "a_echo.so,b_echo.so");
    EXPECT_EQ(Eval(L.get(), "Plugins.Echo('hi')"), "hi");
}

TEST(PluginManager, LuaErrorsUnwindThePlugInAndDoNotStopTheOthers) {
    PluginFolder folder;
    CScanEnginePluginManager manager;
    manager.LoadPlugins(folder.Path());
    State L = NewState();
    manager.InitializePlugins(L.get());
    // Released counts cleanups. After Fail raises through pcall, the count must have grown by
    // exactly one.
    const std::string before = Eval(L.get(), "Plugins.Released()");
    EXPECT_EQ(Eval(L.get(), "select(2, pcall(Plugins.Fail))"), "plug-in failure");
    EXPECT_EQ(std::stoi(Eval(L.get(), "Plugins.Released()")), std::stoi(before) + 1);

    State refused = NewState();
    // With this global set, each plug-in refuses to initialise, as the expected count of 2 shows.
    ASSERT_EQ(luaL_dostring(refused.get(), "PluginsMustFail = true"), 0);
    EXPECT_EQ(manager.InitializePlugins(refused.get()), 2);
    // Nothing is left on the stack after the refusals.
    EXPECT_EQ(lua_gettop(refused.get()), 0);
}

TEST(PluginManager, MissingFolderGivesNoPlugins) {
    TempFolder empty;
    CScanEnginePluginManager manager;
    // A folder that does not exist and an empty path both leave the manager empty.
    manager.LoadPlugins(empty / "plugins");
    EXPECT_EQ(manager.Count(), 0u);
    manager.LoadPlugins("");
    EXPECT_EQ(manager.Count(), 0u);
    State L = NewState();
    EXPECT_EQ(manager.InitializePlugins(L.get()), 0);
    // With nothing loaded, no Plugins table is created.
    EXPECT_EQ(Eval(L.get(), "type(Plugins)"), "nil");
}

TEST(PluginManager, SecondManagerOutlivesTheFirst) {
    PluginFolder folder;
    // Both managers load the same files. Destroying the first must not unload code that the second
    // still calls.
    auto first = std::make_unique<CScanEnginePluginManager>();
    first->LoadPlugins(folder.Path());
    CScanEnginePluginManager second;
    second.LoadPlugins(folder.Path());
    first.reset();
    // Reloading replaces what was kept instead of adding to it.
    second.LoadPlugins(folder.Path());
    EXPECT_EQ(second.Count(), 2u);
    State L = NewState();
    second.InitializePlugins(L.get());
    EXPECT_EQ(Eval(L.get(), "Plugins.Echo(42)"), "42");
}
