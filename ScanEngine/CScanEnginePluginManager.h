#pragma once

#include <memory>
#include <string>
#include <vector>

struct lua_State;

// What a plug-in library exports, undecorated:  extern "C" bool InitializePlugin(lua_State* L);
// It registers its functions in the global table Plugins of the state it is given. The host ignores the
// result. It may run on several scan threads at once, each time with another state.
using InitializePluginFunction = bool (*)(lua_State*);

// Loads the plug-in libraries of one engine and lets them add their functions to each of its Lua states.
class CScanEnginePluginManager {
  public:
    static constexpr const char* kEntryPoint = "InitializePlugin";

    CScanEnginePluginManager() = default;
    virtual ~CScanEnginePluginManager();
    CScanEnginePluginManager(const CScanEnginePluginManager&) = delete;
    CScanEnginePluginManager& operator=(const CScanEnginePluginManager&) = delete;

    // Unloads what is kept, then loads every "*.so" of the folder "plugins" beside the program.
    void LoadPlugins();
    // The same for another folder. Libraries are taken in name order; one that does not load is skipped, one
    // without the entry point is closed again.
    void LoadPlugins(const std::string& folder);
    // Calls every kept plug-in's entry point with the state, in load order, after telling the state where the
    // program's logs are (KRPluginLogs.h) when it has a program log. Each call is protected: a plug-in
    // that raises a Lua error does not stop the others. Returns how many calls raised an error.
    int InitializePlugins(lua_State* L);
    // Unloads every kept library.
    void FreePlugins();

    size_t Count() const { return mModules.size(); }
    static std::string PluginFolder();

  private:
    // Closes a library handle (dlclose).
    struct ModuleClose {
        void operator()(void* module) const;
    };
    using Module = std::unique_ptr<void, ModuleClose>;

    std::vector<Module> mModules;  // in load order
};
