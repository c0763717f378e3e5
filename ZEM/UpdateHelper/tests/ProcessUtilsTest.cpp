#include "ZEM/UpdateHelper/ProcessUtils.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/tests/TempFolder.h"

namespace {

namespace fs = std::filesystem;

// A process folder of the given "<pid>/stat" lines.
class FakeProc {
  public:
    void Add(int pid, const std::string& stat) {
        fs::create_directories(mRoot / std::to_string(pid));
        std::ofstream(mRoot / (std::to_string(pid) + "/stat")) << stat;
    }
    const std::string& Root() const { return mRoot.Path(); }

  private:
    TempFolder mRoot;
};

TEST(ProcessUtilsTest, FindsLiveAdministratorsInAnyCase) {
    FakeProc proc;
    proc.Add(100, "100 (zemadmin) Z 1 100 100 0");  // a zombie has ended already
    proc.Add(101, "101 (ZEMADMIN) S 1 101 101 0");
    proc.Add(102, "102 (zemengine) S 1 102 102 0");
    proc.Add(103, "103 (my zemadmin) x) R 1 103 103 0");
    proc.Add(104, "garbage");
    std::filesystem::create_directories(proc.Root() + "/self");
    EXPECT_EQ(ProcessUtils::FindProcessIds("zemadmin", proc.Root()), (std::vector<pid_t>{101, 103}));
    EXPECT_EQ(ProcessUtils::FindProcessId("zemadmin", proc.Root()), 101);
    EXPECT_EQ(ProcessUtils::FindProcessId("zemlogview", proc.Root()), 0);
    EXPECT_EQ(ProcessUtils::FindProcessId("zemadmin", proc.Root() + "/missing"), 0);
}

}  // namespace
