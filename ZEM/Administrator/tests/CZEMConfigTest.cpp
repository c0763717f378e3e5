// The application object: folders, versions, the single-instance rule, the rights check, the About box.
#include <QLabel>
#include <QPushButton>

#include <unistd.h>

#include <filesystem>

#include "ZEM/Administrator/CAboutDlg.h"
#include "ZEM/Administrator/tests/AdminGuiFixture.h"

// Config and Logs lie under the common tree and Walks under the home tree, each path ending in a
// slash.
TEST_F(AdminGuiTest, FoldersLieUnderTheProductFolderAndLogPathMovesOnlyTheLogs) {
    auto app = MakeApp();
    EXPECT_EQ(app->GetConfigFolder(), mFolder / "common/Korvane Inc/Dalmoor/2.0/Config/");
    EXPECT_EQ(app->GetWalksFolder(), mFolder / "home/Korvane Inc/Dalmoor/2.0/Walks/");
    EXPECT_EQ(app->GetLogsFolder(), mFolder / "common/Korvane Inc/Dalmoor/2.0/Logs/");
    EXPECT_TRUE(std::filesystem::is_directory(app->GetConfigFolder()));
    // The config folder must carry no permission bits for others.
    EXPECT_EQ(
        std::filesystem::status(app->GetConfigFolder()).permissions() & std::filesystem::perms::others_all,
        std::filesystem::perms::none);

    // LogPath is read when the app is made, so a new app is built to see it; only the Logs folder
    // moves.
    mStore->WriteString("LogPath", mFolder / "logs");
    app = MakeApp();
    EXPECT_EQ(app->GetLogsFolder(), mFolder / "logs/");
    EXPECT_EQ(app->GetConfigFolder(), mFolder / "common/Korvane Inc/Dalmoor/2.0/Config/");
    // Logging a line creates ZEMENGINEADMIN_Error.log in the moved folder.
    app->LogError("written");
    EXPECT_TRUE(std::filesystem::exists(mFolder / "logs/ZEMENGINEADMIN_Error.log"));

    // A LogPath folder of another account would hand it every line: the default folder takes them, and says
    // why.
    if (geteuid() == 0) {
        std::filesystem::create_directories(mFolder / "theirs");
        // Giving the folder to another uid needs root, which is why this block runs only under
        // euid 0.
        ASSERT_EQ(chown((mFolder / "theirs").c_str(), 65534, 65534), 0);
        mStore->WriteString("LogPath", mFolder / "theirs");
        app = MakeApp();
        // The foreign-owned folder is refused: Logs falls back to the default, nothing lands in
        // that folder, and the error log records the owner's uid.
        EXPECT_EQ(app->GetLogsFolder(), mFolder / "common/Korvane Inc/Dalmoor/2.0/Logs/");
        app->LogError("written");
        EXPECT_TRUE(std::filesystem::is_empty(mFolder / "theirs"));
        const std::string errors = ReadAll(app->GetLogsFolder() + "ZEMENGINEADMIN_Error.log");
        EXPECT_NE(errors.find("belongs to another account, uid 65534"), std::string::npos) << errors;
    }
}

TEST_F(AdminGuiTest, SecondInstanceIsRefused) {
    auto first = MakeApp();
    // The first app keeps the lock for the rest of the test, so the second one sees it as held.
    ASSERT_TRUE(first->mblnTakeInstanceLock());

    auto second = MakeApp();
    // A refused second instance still returns 0 from Main, after exactly one message.
    EXPECT_EQ(second->Main(), 0);

    EXPECT_EQ(mPrompts->messages, std::vector<std::string>{"The ZEM Administrator is already running."});
    EXPECT_FALSE(second->mblnTakeInstanceLock());
    // The lock lives in the folder of named objects, never in a shared temporary folder.
    EXPECT_TRUE(std::filesystem::exists(mRunFolder + "/ZEMADMINISTRATOR.lock") ||
                !std::filesystem::is_empty(mRunFolder));
}

// A lock that cannot be had at all is no second administrator: the program runs, and the error log says why.
TEST_F(AdminGuiTest, InstanceLockThatCannotBeHadIsAnErrorNotASecondInstance) {
    // A directory at the lock's path makes the lock impossible to take at all.
    std::filesystem::create_directories(mRunFolder + "/ZEMADMINISTRATOR.lock");
    auto app = MakeApp();
    // True here means the program goes on running, even though no lock is held.
    EXPECT_TRUE(app->mblnTakeInstanceLock());
    const std::string errors = ReadAll(app->GetLogsFolder() + "ZEMENGINEADMIN_Error.log");
    EXPECT_NE(errors.find("CZEMConfig::Main - The single-instance lock is not available: "),
              std::string::npos)
        << errors;
}

TEST_F(AdminGuiTest, UserWithoutAdministratorRightsIsToldAndLeaves) {
    // MakeApp(false) builds an app without administrator rights; Main returns 1 after one message.
    auto app = MakeApp(false);
    EXPECT_EQ(app->Main(), 1);
    ASSERT_EQ(mPrompts->messages.size(), 1u);
    EXPECT_NE(mPrompts->messages[0].find("administrator rights"), std::string::npos);
    // It took no instance lock.
    EXPECT_TRUE(MakeApp()->mblnTakeInstanceLock());
}

TEST_F(AdminGuiTest, AboutBoxShowsTheProductAndDatVersions) {
    // The product version comes from the store and the DAT version from devices.dat copied into
    // the bin folder.
    mStore->WriteString("Version", "2.0.1.0");
    std::filesystem::copy_file(ZEM_DEVICES_DAT, mFolder / "bin/devices.dat");
    auto app = MakeApp();
    zemadmin::CAboutDlg about(*app);

    EXPECT_EQ(about.windowTitle(), "About");
    EXPECT_EQ(about.ProductVersion()->text(), "Product version: 2.0.1.0");
    EXPECT_EQ(about.DATVersion()->text(), "DAT version: 1");
    EXPECT_EQ(about.findChild<QPushButton*>("ok")->text(), "OK");
}

TEST_F(AdminGuiTest, AboutBoxWithoutVersionOrDatabase) {
    auto app = MakeApp();
    zemadmin::CAboutDlg about(*app);

    // With no Version stored and no devices.dat, the labels show an empty product version and a
    // DAT version of 0.
    EXPECT_EQ(about.ProductVersion()->text(), "Product version: ");
    EXPECT_EQ(about.DATVersion()->text(), "DAT version: 0");
}
