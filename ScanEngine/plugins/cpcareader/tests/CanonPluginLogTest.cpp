// The plug-in's debug log: "krcanondebug.txt" beside the host program turns it on, and 25 scan threads that
// initialise the plug-in at the same moment share one "CanonPlugin.log" in the host's Logs folder (a confined
// service cannot write beside its program), under the host's size cap. This program is built into a folder
// of its own, since the plug-in looks for the marker beside the running program.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <lua.hpp>

#include <barrier>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ScanEngine/CScanEnginePluginManager.h"
#include "ScanEngine/KRLuaState.h"
#include "common/SWProgramLog.h"
#include "platform/SWExecutable.h"
#include "platform/tests/TempFolder.h"
#include "platform/tests/TestSupport.h"

namespace {

TEST(CanonPluginLogTest, MarkerTurnsOnOneLogForAllThreadsAtTheNextInitialisation) {
    const std::string folder = SWExecutable::Folder();
    const std::string marker = folder + "krcanondebug.txt";
    TempFolder logs;
    const std::string log = logs / "CanonPlugin.log";
    unlink((folder + "CanonPlugin.log").c_str());
    unlink(marker.c_str());
    const mode_t umaskBefore = umask(077);  // a service's: the log is still for every reader
    SWProgramLog::Install(std::make_shared<SWProgramLog>(logs.Path(), "TEST"));
    {
        // Without the marker there is no log.
        CScanEnginePluginManager plugins;
        plugins.LoadPlugins(ZEM_PLUGIN_FOLDER);
        KRLuaStatePtr L(luaL_newstate());
        plugins.InitializePlugins(L.get());
        luaL_dostring(L.get(), "Plugins.GetSerialNumber({ IPAddress = '127.0.0.1' })");
        L.reset();
        EXPECT_TRUE(ReadAll(log).empty());
    }
    ASSERT_EQ(system(("touch '" + marker + "'").c_str()), 0);

    constexpr int kThreads = 25;
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&start, i] {
            CScanEnginePluginManager plugins;
            plugins.LoadPlugins(ZEM_PLUGIN_FOLDER);
            KRLuaStatePtr state(luaL_newstate());
            lua_State* L = state.get();
            luaL_openlibs(L);
            start.arrive_and_wait();
            plugins.InitializePlugins(L);
            // 127.0.0.1 has nothing on the CPCA port: a quick refusal, logged.
            const std::string call =
                "Plugins.GetSerialNumber({ IPAddress = '127.0.0.1', Thread = " + std::to_string(i) + " })";
            luaL_dostring(L, call.c_str());
            state.reset();
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    unlink(marker.c_str());
    SWProgramLog::Install(nullptr);
    umask(umaskBefore);
    const std::string text = ReadAll(log);
    struct stat info {};
    EXPECT_EQ(stat(log.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    EXPECT_FALSE(std::filesystem::exists(folder + "CanonPlugin.log")) << "nothing beside the program";
    EXPECT_EQ(CountOccurrences(text, "\t127.0.0.1 - Checking if device at 127.0.0.1 supports CPCA.\r\n"),
              static_cast<size_t>(kThreads))
        << text;
    EXPECT_EQ(CountOccurrences(text, "Connection reset, device probably not listening on port.\r\n"),
              static_cast<size_t>(kThreads));
}

}  // namespace
