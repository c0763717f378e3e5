/*
 * Checks how SWFolders picks folder roots. A Roots set installed through ScopedOverride wins over
 * environment variables, which win over built-in defaults. Overrides nest and unwind with their
 * scopes, and ClearOverride drops any that are left. Each test builds its folders under a
 * TempFolder, so every result is compared with a known path.
 */
#include "platform/SWFolders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/tests/TempFolder.h"
#include "platform/tests/TestSupport.h"

namespace {

// Reads the permission bits, including the set-id and sticky bits, with lstat so that a link
// reports itself rather than its target; a path that cannot be read yields 0, which never equals
// the 0700 expected below.
mode_t ModeOf(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

TEST(SWFolders, OverrideSetsEveryRoot) {
    TempFolder folder;
    for (const char* name : {"common", "home", "local", "roaming"}) {
        std::filesystem::create_directory(folder / name);
    }
    SWFolders::Roots roots;
    // The trailing slash is deliberate: the expected result below has none, so SpecialFolder
    // returns the root without it.
    roots.commonAppData = folder / "common/";
    roots.personal = folder / "home";
    roots.localAppData = folder / "local";
    roots.roamingAppData = folder / "roaming";
    // Neither tmp nor bin is created, yet TempPath and ProgramFolder still return them with a
    // slash appended, whereas SpecialFolder needs its folder to exist.
    roots.temp = folder / "tmp";
    roots.programFolder = folder / "bin";
    roots.settingsFile = folder / "ZEM.reg";
    {
        SWFolders::ScopedOverride scoped(roots);
        struct Case {
            int id;
            bool found;
            std::string path;
        };
        // Id 7 is outside the four known roots: the call returns false and leaves the caller's
        // string as it was, which is why each case starts from "unchanged".
        for (const Case& c : std::vector<Case>{{SWFolders::CommonAppData, true, folder / "common"},
                                               {SWFolders::Personal, true, folder / "home"},
                                               {SWFolders::LocalAppData, true, folder / "local"},
                                               {SWFolders::RoamingAppData, true, folder / "roaming"},
                                               {7, false, "unchanged"}}) {
            SCOPED_TRACE(c.id);
            std::string path = "unchanged";
            EXPECT_EQ(SWFolders::SpecialFolder(c.id, path), c.found);
            EXPECT_EQ(path, c.path);
        }
        EXPECT_EQ(SWFolders::TempPath(), folder / "tmp/");
        EXPECT_EQ(SWFolders::ProgramFolder(), folder / "bin/");
        EXPECT_EQ(SWFolders::SettingsFilePath(), folder / "ZEM.reg");

        // A root that does not exist cannot be obtained, so callers fall back to the next one.
        SWFolders::Roots missing = roots;
        missing.commonAppData = folder / "nowhere";
        // Nested inside the outer override; once both scopes close, CurrentOverride is empty
        // again, as the check after the block shows.
        SWFolders::ScopedOverride inner(missing);
        std::string path;
        EXPECT_FALSE(SWFolders::SpecialFolder(SWFolders::CommonAppData, path));
    }
    EXPECT_FALSE(SWFolders::CurrentOverride().has_value());
}

TEST(SWFolders, EnvironmentAndDefaultsWithoutOverride) {
    TempFolder folder;
    std::filesystem::create_directories(folder / "common");
    std::filesystem::create_directories(folder / "home/.local/share");
    std::filesystem::create_directories(folder / "home/.config");
    ScopedEnvironment env;
    env.Set("ZEM_COMMON_APPDATA", (folder / "common").c_str());
    env.Set("ZEM_SETTINGS_FILE", (folder / "ZEM.reg").c_str());
    env.Set("HOME", (folder / "home").c_str());
    // A relative value is not used, so LocalAppData falls back to HOME plus .local/share; passing
    // nullptr leaves a variable unset, giving the HOME and /tmp defaults.
    env.Set("XDG_DATA_HOME", "relative/is/ignored");
    env.Set("XDG_CONFIG_HOME", nullptr);
    env.Set("TMPDIR", nullptr);

    std::string path;
    EXPECT_TRUE(SWFolders::SpecialFolder(SWFolders::CommonAppData, path));
    EXPECT_EQ(path, folder / "common");
    EXPECT_TRUE(SWFolders::SpecialFolder(SWFolders::LocalAppData, path));
    EXPECT_EQ(path, folder / "home/.local/share");
    EXPECT_TRUE(SWFolders::SpecialFolder(SWFolders::RoamingAppData, path));
    EXPECT_EQ(path, folder / "home/.config");
    EXPECT_EQ(SWFolders::SettingsFilePath(), folder / "ZEM.reg");
    EXPECT_EQ(SWFolders::TempPath(), "/tmp/");

    env.Set("ZEM_SETTINGS_FILE", nullptr);
    EXPECT_EQ(SWFolders::SettingsFilePath(), "/etc/korvane/dalmoor/2.0/ZEM.reg");

    // The program folder is that of this test program.
    std::string program = SWFolders::ProgramFolder();
    ASSERT_FALSE(program.empty());
    EXPECT_EQ(program.back(), '/');
    // platform_tests is this test binary, so the folder returned is the one holding the running
    // executable.
    EXPECT_TRUE(std::filesystem::exists(program + "platform_tests"));
}

TEST(SWFolders, NamedObjectsFolderIsPrivateAndOurs) {
    TempFolder folder;
    SWFolders::Roots roots;
    // The trailing slash is again dropped in the result; the folder does not exist beforehand and
    // comes back with mode 0700.
    roots.runFolder = folder / "run/korvane/";
    SWFolders::ScopedOverride scoped(roots);

    std::string path = SWFolders::NamedObjectsFolder();
    EXPECT_EQ(path, folder / "run/korvane");
    EXPECT_EQ(ModeOf(path), 0700u);

    chmod(path.c_str(), 0777);  // ours but too open: tightened
    EXPECT_EQ(SWFolders::NamedObjectsFolder(), path);
    EXPECT_EQ(ModeOf(path), 0700u);

    // A name planted as a link to elsewhere is refused.
    std::filesystem::create_directory(folder / "elsewhere");
    std::filesystem::create_directory_symlink(folder / "elsewhere", folder / "planted");
    roots.runFolder = folder / "planted";
    SWFolders::ScopedOverride link(roots);
    EXPECT_EQ(SWFolders::NamedObjectsFolder(), "");

    if (geteuid() == 0) {
        ASSERT_EQ(mkdir((folder / "foreign").c_str(), 0700), 0);
        // Only root can hand the folder to another account; a folder owned by someone else is
        // refused with an empty string.
        ASSERT_EQ(chown((folder / "foreign").c_str(), 65534, 65534), 0);
        roots.runFolder = folder / "foreign";
        SWFolders::ScopedOverride foreign(roots);
        EXPECT_EQ(SWFolders::NamedObjectsFolder(), "");
    }

    ScopedEnvironment env;
    env.Set("ZEM_RUN_DIR", (folder / "fromenv").c_str());
    // With no override left, ZEM_RUN_DIR decides the folder.
    SWFolders::ClearOverride();
    EXPECT_EQ(SWFolders::NamedObjectsFolder(), folder / "fromenv");
}

}  // namespace
