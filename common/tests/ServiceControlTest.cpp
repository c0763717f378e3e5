/*
 * Checks ServiceControl against a service manager that only records services under a temporary
 * folder, and once against the systemd manager with scripts in place of the program and of
 * systemctl. The fixture installs one service before each test, so a test can set it against a
 * name that was never installed. Covered are the split of a start name into domain and user, the
 * results and codes for missing and stopped services, the logon account and its refusals, and the
 * program call that comes before a systemd start.
 */
#include "common/ServiceControl.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/SWFileOps.h"
#include "platform/SWProcessServiceManager.h"
#include "platform/SWSystemdServiceManager.h"
#include "platform/tests/TempFolder.h"

namespace {

// Records only: nothing here starts a process.
class ServiceControlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Each test gets a fresh manager whose records live in its own folder, so tests never see
        // each other's services.
        mManager = std::make_shared<SWProcessServiceManager>(mFolder / "services");
        SWServiceConfig config;
        config.name = "ZEMENGINE";
        config.displayName = "Korvane DX Zemworks";
        config.programPath = "/bin/false";
        // An ASSERT in SetUp stops the test if the install fails.
        ASSERT_EQ(mManager->Install(config), SWServiceError::None);
    }

    TempFolder mFolder;
    std::shared_ptr<SWProcessServiceManager> mManager;
};

}  // namespace

TEST(ServiceControlStartNameTest, StartNamesSplitIntoDomainAndUser) {
    struct Case {
        const char* startName;
        const char* domain;
        const char* user;
        bool named;
    };
    // A ".\" prefix gives an empty domain and a named account; a bare leading backslash is not
    // split and counts as not named; only the first backslash separates the domain from the user.
    for (const Case& c : std::vector<Case>{{"LocalSystem", "", "LocalSystem", false},
                                           {".\\alice", "", "alice", true},
                                           {"CORP\\bob", "CORP", "bob", true},
                                           {"\\carol", "", "\\carol", false},
                                           {"NT AUTHORITY\\a\\b", "NT AUTHORITY", "a\\b", true}}) {
        // Outputs start stale and the flag starts opposite to the expected one, so each case
        // proves all three outputs are written.
        std::string domain = "stale", user = "stale";
        bool named = !c.named;
        ServiceControl::SplitStartName(c.startName, domain, user, named);
        EXPECT_EQ(domain, c.domain) << c.startName;
        EXPECT_EQ(user, c.user) << c.startName;
        EXPECT_EQ(named, c.named) << c.startName;
    }
}

TEST_F(ServiceControlTest, MissingServiceFailsWithItsCode) {
    ServiceControl control("ZEMENGINEUpdater", mManager);
    // For a name never installed the state is Unknown with DoesNotExist as the last error, and
    // each later call fails with that same code.
    EXPECT_EQ(control.GetState(), ServiceControl::Unknown);
    EXPECT_EQ(control.GetLastError(), SWServiceError::DoesNotExist);
    EXPECT_FALSE(control.Stop(true));
    EXPECT_EQ(control.GetLastError(), SWServiceError::DoesNotExist);
    EXPECT_FALSE(control.Start(true));
    EXPECT_EQ(control.GetLastError(), SWServiceError::DoesNotExist);
    std::string domain, user;
    bool named = false;
    EXPECT_FALSE(control.GetLogonAccount(domain, user, named));
}

TEST_F(ServiceControlTest, StoppingAStoppedServiceSucceedsAtOnce) {
    ServiceControl control("ZEMENGINE", mManager);
    EXPECT_EQ(control.GetState(), ServiceControl::Stopped);
    // Stopping a stopped service returns true at once and sets the last error to 0.
    EXPECT_TRUE(control.Stop(true));
    EXPECT_EQ(control.GetLastError(), 0u);
}

TEST_F(ServiceControlTest, LogonAccountIsLocalSystemUntilSet) {
    ServiceControl control("ZEMENGINE", mManager);
    std::string domain = "x", user;
    bool named = true;
    // A newly installed service reports LocalSystem with an empty domain and named false, the same
    // split as the start name "LocalSystem"; the domain starts as "x" to show it is cleared.
    ASSERT_TRUE(control.GetLogonAccount(domain, user, named));
    EXPECT_EQ(domain, "");
    EXPECT_EQ(user, "LocalSystem");
    EXPECT_FALSE(named);

    // An empty domain means this computer; the password is not kept anywhere.
    ASSERT_TRUE(control.SetLogonAccount("", "nobody", "secret"));
    ASSERT_TRUE(control.GetLogonAccount(domain, user, named));
    EXPECT_EQ(domain, "");
    EXPECT_EQ(user, "nobody");
    EXPECT_TRUE(named);
    std::string record;
    std::string error;
    ASSERT_TRUE(SWFileOps::ReadFile(mFolder / "services/ZEMENGINE.service", record, error)) << error;
    // The service's record file is searched for the password text to show it was not written
    // there.
    EXPECT_EQ(record.find("secret"), std::string::npos);
}

TEST_F(ServiceControlTest, UnusableAccountsAreRefusedAndLeaveTheServiceAsItWas) {
    struct Case {
        const char* domain;
        const char* user;
        uint32_t error;
    };
    // Unknown users, another domain, names with blanks or line breaks and an empty name are
    // refused with NoneMapped or InvalidAccount; a fresh ServiceControl per case keeps each last
    // error apart.
    for (const Case& c :
         std::vector<Case>{{"", "no_such_user_zem", SWServiceError::NoneMapped},
                           {"OTHERDOMAIN", "nobody", SWServiceError::NoneMapped},
                           {".", "bad user", SWServiceError::InvalidAccount},
                           {".", "root\nExecStartPre=/bin/sh", SWServiceError::InvalidAccount},
                           {".", "", SWServiceError::InvalidAccount}}) {
        ServiceControl control("ZEMENGINE", mManager);
        EXPECT_FALSE(control.SetLogonAccount(c.domain, c.user, "pw")) << c.user;
        EXPECT_EQ(control.GetLastError(), c.error) << c.user;
    }
    std::string account = "x";
    ASSERT_EQ(mManager->GetAccount("ZEMENGINE", account), SWServiceError::None);
    // The stored account is still empty after every refusal, so no failed call changed the record.
    EXPECT_EQ(account, "");
}

// Under systemd, a start of one of the product's services (by the administrator, by the update helper) first
// lets the service's own program bring its unit's confinement up to date, as after a changed LogPath; a
// service of another name is started as it is. The unit's program and systemctl stand in as scripts that
// note their calls in one file.
TEST(ServiceControlSystemdTest, TheProductsServicesRefreshTheirUnitThroughTheirProgramBeforeTheStart) {
    TempFolder folder;
    // Both scripts append a line to this file, so its order shows the order of the calls.
    const std::string calls = folder / "calls";
    const std::string program = folder / "zem engine";
    const std::string systemctl = folder / "systemctl";
    std::string error;
    ASSERT_TRUE(
        SWFileOps::ReplaceFile(program, "#!/bin/sh\necho \"program $*\" >>'" + calls + "'\n", 0700, error))
        << error;
    // The systemctl script answers "show" with an inactive state, so Start sees a stopped unit and
    // goes on to start it.
    ASSERT_TRUE(SWFileOps::ReplaceFile(systemctl,
                                       "#!/bin/sh\necho \"systemctl $1\" >>'" + calls +
                                           "'\n[ \"$1\" = show ] && echo ActiveState=inactive\nexit 0\n",
                                       0700, error))
        << error;
    const std::string units = folder / "units";
    ASSERT_EQ(mkdir(units.c_str(), 0755), 0);
    // Units are read from the folder, and the script is run in place of systemctl.
    auto manager = std::make_shared<SWSystemdServiceManager>(units, systemctl);
    // Both units name the same program, so only the service name decides whether the program runs
    // before the start.
    for (const char* name : {"ZEMENGINE", "OTHER"}) {
        SWServiceConfig config;
        config.name = name;
        config.displayName = name;
        config.programPath = program;
        config.arguments = {"-Service"};
        ASSERT_TRUE(SWFileOps::ReplaceFile(units + "/" + name + ".service",
                                           SWSystemdServiceManager::UnitFileText(config), 0644, error));
    }

    ASSERT_TRUE(ServiceControl("ZEMENGINE", manager).Start(false));
    std::string called;
    ASSERT_TRUE(SWFileOps::ReadFile(calls, called, error)) << error;
    // The program's -Install call must come before systemctl start.
    EXPECT_LT(called.find("program -Install\n"), called.find("systemctl start\n")) << called;

    // The calls file is removed so the second start's record holds only its own calls.
    unlink(calls.c_str());
    ASSERT_TRUE(ServiceControl("OTHER", manager).Start(false));
    ASSERT_TRUE(SWFileOps::ReadFile(calls, called, error)) << error;
    // The other service's start never runs the program yet still calls systemctl start.
    EXPECT_EQ(called.find("program"), std::string::npos) << called;
    EXPECT_NE(called.find("systemctl start\n"), std::string::npos) << called;
}
