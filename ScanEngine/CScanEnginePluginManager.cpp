/*
 * Keeps plug-in shared libraries open for the life of the manager and runs their entry points
 * against Lua states. LoadPlugins lists the folder, opens each library and keeps only those that
 * export the entry point. InitializePlugins looks that symbol up again for each state and runs it
 * under lua_cpcall, so a raised error stays inside the call.
 */
#include "ScanEngine/CScanEnginePluginManager.h"

#include <dlfcn.h>

#include <lua.hpp>

#include <utility>
#include <vector>

#include "ScanEngine/KRPluginLogs.h"
#include "common/SWProgramLog.h"
#include "platform/SWFileOps.h"
#include "platform/SWFolders.h"

namespace {

InitializePluginFunction EntryPoint(void* module) {
    // dlsym hands back an object pointer; the library's export is a function of this type.
    return reinterpret_cast<InitializePluginFunction>(dlsym(module, CScanEnginePluginManager::kEntryPoint));
}

struct InitializeCall {
    InitializePluginFunction function;
};

int CallInitialize(lua_State* L) {
    // lua_cpcall passes the pointer as the only stack value; clearing the stack hands the plug-in
    // an empty one.
    auto* call = static_cast<InitializeCall*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    // The entry point's result is not looked at; only a Lua error counts as a failure.
    call->function(L);
    return 0;
}

}  // namespace

void CScanEnginePluginManager::ModuleClose::operator()(void* module) const {
    dlclose(module);
}

CScanEnginePluginManager::~CScanEnginePluginManager() {
    FreePlugins();
}

std::string CScanEnginePluginManager::PluginFolder() {
    const std::string program = SWFolders::ProgramFolder();
    // Without a program folder the path is empty, and LoadPlugins then loads nothing.
    return program.empty() ? std::string() : program + "plugins/";
}

void CScanEnginePluginManager::LoadPlugins() {
    LoadPlugins(PluginFolder());
}

void CScanEnginePluginManager::LoadPlugins(const std::string& folder) {
    FreePlugins();
    if (folder.empty()) {
        return;
    }
    const std::string prefix = folder.back() == '/' ? folder : folder + "/";
    SWFileOps::ListFilter plugins;
    plugins.suffix = ".so";
    std::vector<std::string> names;
    std::string ignored;
    SWFileOps::ListFolder(prefix, plugins, names, ignored);  // a missing folder holds no plug-ins
    for (const std::string& name : names) {
        const std::string path = prefix + name;
        // RTLD_NOW resolves every symbol at load, so a library with an unresolved reference fails
        // here rather than in a later call. RTLD_LOCAL keeps its symbols away from libraries
        // loaded afterwards. A failed dlopen gives a null handle, which the holder does not close.
        Module module(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
        // A library without the entry point is closed again.
        if (module && EntryPoint(module.get())) {
            mModules.push_back(std::move(module));
        }
    }
}

int CScanEnginePluginManager::InitializePlugins(lua_State* L) {
    if (std::shared_ptr<SWProgramLog> log = SWProgramLog::Installed()) {
        KRSetPluginLogs(L, log->LogsFolder(), log->MaxFileSize());
    }
    int failures = 0;
    for (const Module& module : mModules) {
        InitializeCall call{EntryPoint(module.get())};
        if (!call.function) {
            continue;
        }
        if (lua_cpcall(L, &CallInitialize, &call) != 0) {
            ++failures;
            // On error lua_cpcall leaves the message on the stack; popping it keeps the stack as
            // it was.
            lua_pop(L, 1);
        }
    }
    return failures;
}

void CScanEnginePluginManager::FreePlugins() {
    // Destroying each holder calls dlclose on its library.
    mModules.clear();
}
