#include "ZEM/UpdateHelper/ProcessUtils.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/tests/TempFolder.h"

namespace {

namespace fs = std::filesystem;

// A process folder of the given "<pid>/stat" lines and "<pid>/exe" links.
class FakeProc {
  public:
    void Add(int pid, const std::string& stat, const std::string& exe) {
        fs::create_directories(mRoot / std::to_string(pid));
        std::ofstream(mRoot / (std::to_string(pid) + "/stat")) << stat;
        if (!exe.empty()) {
            fs::create_symlink(exe, mRoot / (std::to_string(pid) + "/exe"));
        }
    }
    const std::string& Root() const { return mRoot.Path(); }

  private:
    TempFolder mRoot;
};

// Only processes running the installed program count, whatever they call themselves.
TEST(ProcessUtilsTest, FindsLiveProcessesOfTheInstalledProgramOnly) {
    const std::string admin = "/usr/lib/zem/zemadmin";
    FakeProc proc;
    proc.Add(100, "100 (zemadmin) Z 1 100 100 0", admin);  // a zombie has ended already
    proc.Add(101, "101 (zemadmin) S 1 101 101 0", admin);
    proc.Add(102, "102 (zemadmin) S 1 102 102 0", "/home/dev/build/bin/zemadmin");  // a test build
    proc.Add(103, "103 (my zemadmin) x) R 1 103 103 0", admin + " (deleted)");      // replaced by an update
    proc.Add(104, "104 (zemadmin_tests) S 1 104 104 0", "/usr/lib/zem/zemadmin_tests");
    proc.Add(105, "105 (zemadmin) S 1 105 105 0", "");  // no program to read: a kernel thread
    proc.Add(106, "garbage", admin);
    std::filesystem::create_directories(proc.Root() + "/self");
    EXPECT_EQ(ProcessUtils::FindProcessIds(admin, proc.Root()), (std::vector<pid_t>{101, 103}));
    EXPECT_EQ(ProcessUtils::FindProcessId(admin, proc.Root()), 101);
    EXPECT_EQ(ProcessUtils::FindProcessId("/usr/lib/zem/zemlogview", proc.Root()), 0);
    EXPECT_EQ(ProcessUtils::FindProcessId(admin, proc.Root() + "/missing"), 0);
}

}  // namespace
