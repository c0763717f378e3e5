/*
 * Tests the proxy-variable readers of SWEnvironmentFile, first on a single file and then on an
 * account's machine file plus its environment.d files. The second test points SWFolders's account
 * homes into a temporary folder through a scoped override so that "nobody" resolves there. It then
 * checks which files and folders are read and which are passed over, and with what reason. It runs
 * only as root, because it hands files to other accounts with chown.
 */
#include "platform/SWEnvironmentFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/SWFolders.h"
#include "platform/tests/TempFolder.h"

TEST(SWEnvironmentFile, OnlyProxyVariablesArePassedOn) {
    TempFolder folder;
    std::string path = folder / "environment";
    std::ofstream(path) << "# proxy of the site\n"
                           "PATH=\"/usr/local/bin:/usr/bin\"\n"
                           "\n"
                           "  http_proxy = \"http://proxy.example.test:3128/\"\n"
                           "export HTTPS_PROXY='http://proxy.example.test:3129'\n"
                           "no_proxy=localhost,.corp.example.test\n"
                           "NO_PROXY=\"unbalanced\n"
                           "no equals sign\n"
                           "http_proxy=http://later.example.test:8080\n"
                           "LD_PRELOAD=/tmp/x.so\n";
    // Only proxy names survive: PATH and LD_PRELOAD go, as do the comment, the blank line and the
    // line without '='. "export" and the single quotes are stripped, while an unbalanced double
    // quote is kept as written. Of the two http_proxy lines only the later one appears, and it
    // comes last.
    EXPECT_EQ(SWReadProxyEnvironment(path),
              (std::vector<std::string>{"HTTPS_PROXY=http://proxy.example.test:3129",
                                        "no_proxy=localhost,.corp.example.test", "NO_PROXY=\"unbalanced",
                                        "http_proxy=http://later.example.test:8080"}));
    // A missing file is no error here, just no variables.
    EXPECT_TRUE(SWReadProxyEnvironment(folder / "missing").empty());
}

// An account's variables: the machine's file, then its environment.d files in name order; what is not a
// regular file of the account or root, or is too large, is passed over.
TEST(SWEnvironmentFile, AccountFilesOverTheMachineFile) {
    // chown to account 1, and files owned by root standing for the account's, both need root.
    if (geteuid() != 0) {
        GTEST_SKIP() << "the files are owned as root or the account would own them";
    }
    TempFolder folder;
    SWFolders::Roots roots;
    roots.accountHomes = folder / "homes";
    SWFolders::ScopedOverride homes(roots);
    const std::string machine = folder / "environment";
    std::ofstream(machine) << "http_proxy=http://machine:1\nno_proxy=localhost\n";
    // The trailing '/' lets file names be appended directly; the cases below strip it with substr
    // to name the folder itself.
    const std::string settings = folder / "homes/nobody/.config/environment.d/";
    std::filesystem::create_directories(settings);
    std::ofstream(settings + "10-proxy.conf") << "http_proxy=http://first:2\nhttps_proxy=http://first:3\n";
    std::ofstream(settings + "20-proxy.conf") << "https_proxy=http://second:4\n";
    // Expected to be skipped: a ".txt" name, a link, a file owned by account 1 and one past the
    // size bound. Only 10- and 20-proxy.conf count.
    std::ofstream(settings + "30-other.txt") << "http_proxy=http://not-conf:5\n";
    std::ofstream(folder / "elsewhere.conf") << "no_proxy=*\n";
    std::filesystem::create_symlink(folder / "elsewhere.conf", settings + "40-link.conf");
    std::ofstream(settings + "50-theirs.conf") << "no_proxy=*\n";
    ASSERT_EQ(chown((settings + "50-theirs.conf").c_str(), 1, 1), 0);  // daemon's, not nobody's
    std::ofstream(settings + "60-large.conf") << std::string(70 * 1024, '#') << "\nno_proxy=*\n";

    std::vector<std::string> variables;
    std::string passedOver;
    ASSERT_TRUE(SWReadAccountProxyEnvironment("nobody", variables, passedOver, machine));
    // Traced: the machine gives http_proxy=machine:1 and no_proxy=localhost. 10-proxy.conf sets
    // http_proxy=first:2 and https_proxy=first:3, and 20-proxy.conf then sets
    // https_proxy=second:4. So the machine's no_proxy comes first and the account's values follow.
    EXPECT_EQ(variables, (std::vector<std::string>{"no_proxy=localhost", "http_proxy=http://first:2",
                                                   "https_proxy=http://second:4"}));
    // Files skipped inside a readable folder leave passedOver empty; only the folder-level cases
    // below fill it.
    EXPECT_EQ(passedOver, "");
    // An account that does not exist fails the whole call rather than falling back to the machine
    // file.
    EXPECT_FALSE(SWReadAccountProxyEnvironment("nosuchuser0815", variables, passedOver, machine));

    // The folder itself: a link is not followed, and one holding more names than the bound is passed over
    // whole (it is listed at every server call), while one at the bound is read; what is passed over is
    // named with its reason, and a missing folder is nothing passed over.
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        std::vector<std::string> expected;
        std::string passedOver;
    };
    const std::vector<std::string> machineOnly = {"http_proxy=http://machine:1", "no_proxy=localhost"};
    const std::vector<std::string> withAccount = {"no_proxy=localhost", "http_proxy=http://account:6"};
    // Makes a folder of `names` entries: one .conf that sets http_proxy, plus names-1 empty .txt
    // files. The .txt files are never read but still count toward the bound.
    auto fill = [](const std::string& at, size_t names) {
        std::filesystem::create_directories(at);
        std::ofstream(at + "/00-proxy.conf") << "http_proxy=http://account:6\n";
        for (size_t i = 1; i < names; ++i) {
            std::ofstream(at + "/" + std::to_string(i) + ".txt");
        }
    };
    const std::vector<Case> cases = {
        {"a link to a folder",
         [&](const std::string& at) {
             fill(folder / "elsewhere.d", 1);
             std::filesystem::create_symlink(folder / "elsewhere.d", at);
         },
         machineOnly,
         "'" + settings.substr(0, settings.size() - 1) + "' is a link, which is not followed below a home"},
        {"a link on the way, below the home",
         [&](const std::string& at) {
             // The link replaces ".config" itself, so the step that is refused is the one below
             // the home, not environment.d.
             std::filesystem::remove_all(folder / "homes/nobody/.config");
             fill(folder / "config/environment.d", 1);
             std::filesystem::create_symlink(folder / "config", folder / "homes/nobody/.config");
             (void)at;
         },
         machineOnly,
         "'" + folder / "homes/nobody/.config" + "' is a link, which is not followed below a home"},
        {"a folder of another account on the way",
         [&](const std::string& at) {
             fill(at, 1);
             // Account 1 owning ".config" makes that step neither nobody's nor root's.
             ASSERT_EQ(chown((folder / "homes/nobody/.config").c_str(), 1, 1), 0);
         },
         machineOnly,
         "'" + folder / "homes/nobody/.config" +
             "' belongs to account 1, neither the account's own nor root's"},
        {"no folder", [](const std::string&) {}, machineOnly, ""},
        {"as many names as the bound", [&](const std::string& at) { fill(at, 1024); }, withAccount, ""},
        {"one name more than the bound", [&](const std::string& at) { fill(at, 1025); }, machineOnly,
         "'" + settings.substr(0, settings.size() - 1) + "' holds more than 1024 names or cannot be read"},
    };
    // Each case starts from an empty ".config". This also removes the 10- to 60- files above, so
    // only what `make` builds is read besides the machine file.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder / "homes/nobody/.config");
        std::filesystem::create_directories(folder / "homes/nobody/.config");
        c.make(settings.substr(0, settings.size() - 1));
        // The call still succeeds when the folder is passed over; the machine's variables are
        // returned and the reason goes to passedOver.
        ASSERT_TRUE(SWReadAccountProxyEnvironment("nobody", variables, passedOver, machine));
        EXPECT_EQ(variables, c.expected);
        EXPECT_EQ(passedOver, c.passedOver);
    }
}
