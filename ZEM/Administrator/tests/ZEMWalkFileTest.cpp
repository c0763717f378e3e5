// Where a walk file may be written: the Walks folder is reached from the home one folder at a time, made
// where missing, and never through a link; the home itself may be reached through the machine's link.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "ZEM/Administrator/ZEMWalkFile.h"
#include "ZEM/Administrator/tests/AdminGuiFixture.h"

namespace {

namespace fs = std::filesystem;

TEST_F(AdminGuiTest, AWalkFileIsNeverWrittenThroughALink) {
    const std::string plain = mFolder / "home";
    // The machine's homes reached through a link, as /home to /srv/home: the account database names the
    // home through it.
    const std::string linked = mFolder / "homes-link/user";
    fs::create_directories(mFolder / "srv/homes/user");
    fs::create_directory_symlink(mFolder / "srv/homes", mFolder / "homes-link");
    const std::string target = mFolder / "target";
    const std::string below = "/Korvane Inc/Dalmoor/2.0/Walks/";
    struct Case {
        const char* name;
        std::string home;
        std::function<void(const std::string& home)> plant;
        const char* refusal;  // none: written
    };
    const Case cases[] = {
        {"a missing chain is made", plain, [](const std::string&) {}, nullptr},
        {"a link at the Walks folder", plain,
         [&](const std::string& home) {
             fs::create_directories(home + "/Korvane Inc/Dalmoor/2.0");
             fs::create_directory_symlink(target, home + "/Korvane Inc/Dalmoor/2.0/Walks");
         },
         "a link or a file stands on its path"},
        {"a link further up", plain,
         [&](const std::string& home) { fs::create_directory_symlink(target, home + "/Korvane Inc"); },
         "a link or a file stands on its path"},
        {"a file where a folder belongs", plain,
         [&](const std::string& home) {
             fs::create_directories(home + "/Korvane Inc/Dalmoor");
             std::ofstream(home + "/Korvane Inc/Dalmoor/2.0") << "keep";
         },
         "a link or a file stands on its path"},
        {"a link at the file", plain,
         [&](const std::string& home) {
             fs::create_directories(home + below);
             fs::create_symlink(target + "/file", home + below + "10.0.0.7Walk.txt");
         },
         "it is a link"},
        {"a home reached through a link", linked, [](const std::string&) {}, nullptr},
        {"a link below a home reached through a link", linked,
         [&](const std::string& home) { fs::create_directory_symlink(target, home + "/Korvane Inc"); },
         "a link or a file stands on its path"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        const std::string walks = item.home + below;
        fs::remove_all(item.home + "/Korvane Inc");
        fs::remove_all(target);
        fs::create_directories(target);
        item.plant(item.home);
        SWFileDescriptor file;
        std::string error;
        const bool opened = ZEMOpenWalkFile(item.home, walks, "10.0.0.7Walk.txt", {}, file, error);
        EXPECT_TRUE(fs::is_empty(target));
        if (item.refusal == nullptr) {
            ASSERT_TRUE(opened) << error;
            struct stat info {};
            ASSERT_EQ(lstat((walks + "10.0.0.7Walk.txt").c_str(), &info), 0);
            EXPECT_TRUE(S_ISREG(info.st_mode));
            ASSERT_EQ(lstat(walks.c_str(), &info), 0);
            EXPECT_TRUE(S_ISDIR(info.st_mode));
            continue;
        }
        EXPECT_FALSE(opened);
        EXPECT_FALSE(file.Valid());
        EXPECT_EQ(error.rfind("Refused to write", 0), 0u) << error;
        EXPECT_NE(error.find(item.refusal), std::string::npos) << error;
    }
}

// Root's shell opened with su -m keeps the user's HOME: without a desktop user the Walks folder is in the
// home the account database gives this account, never in HOME.
TEST_F(AdminGuiTest, WithoutADesktopUserTheWalksFolderIsInTheAccountsOwnHome) {
    ScopedEnvironment session("PKEXEC_UID", nullptr);
    session.Set("SUDO_UID", nullptr);
    fs::create_directories(mFolder / "user");
    session.Set("HOME", (mFolder / "user").c_str());
    SWFolders::Roots roots = *SWFolders::CurrentOverride();
    roots.personal.reset();
    SWFolders::ScopedOverride scoped(roots);
    const passwd* own = getpwuid(geteuid());
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(MakeApp()->GetWalksFolder(), std::string(own->pw_dir) + "/Korvane Inc/Dalmoor/2.0/Walks/");
}

}  // namespace
