/*
 * Tests the service layer. Names, accounts and whole configs are checked before use. The systemd
 * manager writes unit files that it can parse back for their program and account. It drives
 * systemctl through a fake script whose log pins every argument list. The process manager's record
 * format must round-trip and keep its folder private. A child-process helper reports start times,
 * captured output and time limits.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/SWChildProcess.h"
#include "platform/SWProcessServiceManager.h"
#include "platform/SWServiceManager.h"
#include "platform/SWSystemdServiceManager.h"
#include "platform/tests/TempFolder.h"
#include "platform/tests/TestSupport.h"

namespace {

// A valid config whose program path holds a space, so quoting is always exercised; each test
// changes a fresh copy.
SWServiceConfig SampleConfig() {
    SWServiceConfig config;
    config.name = "ZEMENGINE";
    config.displayName = "Korvane DX Zemworks";
    config.programPath = "/opt/zem/bin/zem engine";
    config.arguments = {"-Console"};
    return config;
}

}  // namespace

TEST(SWServiceManagerTest, NamesAndAccountsAreValidatedBeforeUse) {
    struct Case {
        std::string text;
        bool serviceName;
        bool account;
    };
    // Each row says whether the text passes as a service name and as an account name. A 33-letter
    // text passes only as a service name, and an 81-letter one passes as neither. A leading
    // underscore is allowed in an account but not in a service name.
    for (const Case& c : std::vector<Case>{
             {"ZEMENGINEUpdater", true, true},
             {"zem-engine_2.0", true, false},  // '.' is fine in a unit name, not in a user name
             {"_svc", false, true},
             {"", false, false},
             {"-rf", false, false},  // would read as an option
             {"../etc/passwd", false, false},
             {"a/b", false, false},
             {"bad name", false, false},
             {"root\nExecStartPre=/bin/sh", false, false},
             {"alice=x", false, false},
             {"\"quoted\"", false, false},
             {std::string(33, 'a'), true, false},
             {std::string(81, 'a'), false, false},
         }) {
        EXPECT_EQ(SWServiceManager::IsValidServiceName(c.text), c.serviceName) << c.text;
        EXPECT_EQ(SWServiceManager::IsValidAccountName(c.text), c.account) << c.text;
    }
}

TEST(SWServiceManagerTest, ConfigWithLineBreaksOrRelativeProgramIsRefused) {
    struct Case {
        void (*change)(SWServiceConfig&);
        uint32_t error;
    };
    // Each row changes one field of the sample, and the first row changes none, so None there
    // shows that the sample itself is valid. A line break in an argument or in the display name is
    // refused, so no value can add its own User= line or section header to the unit.
    for (const Case& c : std::vector<Case>{
             {[](SWServiceConfig&) {}, SWServiceError::None},
             {[](SWServiceConfig& s) { s.programPath = "zemengine"; }, SWServiceError::InvalidParameter},
             {[](SWServiceConfig& s) { s.arguments.push_back("x\nUser=root"); },
              SWServiceError::InvalidParameter},
             {[](SWServiceConfig& s) { s.displayName = "x\n[Service]"; }, SWServiceError::InvalidParameter},
             {[](SWServiceConfig& s) { s.account = "bad user"; }, SWServiceError::InvalidAccount},
             {[](SWServiceConfig& s) { s.name = "a b"; }, SWServiceError::InvalidName},
         }) {
        SWServiceConfig config = SampleConfig();
        c.change(config);
        EXPECT_EQ(SWServiceManager::ValidateConfig(config), c.error);
    }
}

TEST(SWSystemdServiceManagerTest, UnitFileQuotesEveryWordAndNamesTheUser) {
    SWServiceConfig config = SampleConfig();
    config.displayName = "Korvane 100% DX";
    config.arguments = {"say \"hi\"", "$HOME", "C:\\x", "%n"};
    config.account = "zemsvc";
    std::string unit = SWSystemdServiceManager::UnitFileText(config);
    EXPECT_NE(unit.find("Description=Korvane 100%% DX\n"), std::string::npos);
    // Worked example: say "hi" becomes "say \"hi\"". $HOME becomes "$$HOME", so systemd does not
    // expand it. C:\x has its backslash doubled, and %n becomes %%n, so it is no specifier. The
    // program path is quoted as well, which keeps its space.
    EXPECT_NE(
        unit.find(
            "ExecStart=\"/opt/zem/bin/zem engine\" \"say \\\"hi\\\"\" \"$$HOME\" \"C:\\\\x\" \"%%n\"\n"),
        std::string::npos)
        << unit;
    EXPECT_NE(unit.find("\nUser=zemsvc\n"), std::string::npos);
    // The machine's proxy variables, when the file is there.
    EXPECT_NE(unit.find("\nEnvironmentFile=-/etc/environment\n"), std::string::npos);
    EXPECT_NE(unit.find("WantedBy=multi-user.target"), std::string::npos);

    // With no account, no User= line is written, and a Manual start type leaves out the WantedBy=
    // line.
    config.account.clear();
    config.startType = SWServiceStartType::Manual;
    unit = SWSystemdServiceManager::UnitFileText(config);
    EXPECT_EQ(unit.find("User="), std::string::npos);
    EXPECT_EQ(unit.find("WantedBy="), std::string::npos);
}

// The program of a unit, for its own -Install before a start: every quoted character comes back.
TEST(SWSystemdServiceManagerTest, ProgramOfAUnitIsItsFirstExecWordUnquoted) {
    TempFolder folder;
    // No systemctl exists at the given path, so only the unit file written here can answer
    // ProgramOf.
    SWSystemdServiceManager manager(folder.Path(), folder / "no-systemctl");
    struct Case {
        std::string program;
        uint32_t result;
    };
    for (const Case& c : std::vector<Case>{{"/opt/zem/bin/zem engine", SWServiceError::None},
                                           {"/opt/a \"b\" 100% $x\\y", SWServiceError::None}}) {
        SWServiceConfig config = SampleConfig();
        config.programPath = c.program;
        std::ofstream(folder / "ZEMENGINE.service", std::ios::trunc)
            << SWSystemdServiceManager::UnitFileText(config);
        std::string program;
        EXPECT_EQ(manager.ProgramOf("ZEMENGINE", program), c.result) << c.program;
        EXPECT_EQ(program, c.program);
    }
    // A first ExecStart word that is not an absolute path gives FileNotFound, and a name with no
    // unit file gives DoesNotExist.
    std::ofstream(folder / "ZEMENGINE.service", std::ios::trunc)
        << "[Service]\nExecStart=relative -Service\n";
    std::string program;
    EXPECT_EQ(manager.ProgramOf("ZEMENGINE", program), SWServiceError::FileNotFound);
    EXPECT_EQ(manager.ProgramOf("MISSING", program), SWServiceError::DoesNotExist);
}

TEST(SWSystemdServiceManagerTest, AccountIsReplacedAndReadBack) {
    std::string unit = SWSystemdServiceManager::UnitFileText(SampleConfig());
    EXPECT_EQ(SWSystemdServiceManager::AccountOf(unit), "");
    // WithAccount replaces an existing User= line instead of adding another, so bob's unit keeps
    // no trace of alice. An empty account removes the line and gives back the original text byte
    // for byte.
    std::string withAlice = SWSystemdServiceManager::WithAccount(unit, "alice");
    EXPECT_EQ(SWSystemdServiceManager::AccountOf(withAlice), "alice");
    std::string withBob = SWSystemdServiceManager::WithAccount(withAlice, "bob");
    EXPECT_EQ(SWSystemdServiceManager::AccountOf(withBob), "bob");
    EXPECT_EQ(withBob.find("alice"), std::string::npos);
    EXPECT_EQ(SWSystemdServiceManager::WithAccount(withBob, ""), unit);
}

TEST(SWSystemdServiceManagerTest, ActiveStateMapsToServiceState) {
    struct Case {
        const char* output;
        SWServiceState state;
    };
    // reloading counts as Running and failed as Stopped; an unknown state or empty output gives
    // Unknown.
    for (const Case& c : std::vector<Case>{{"ActiveState=active\n", SWServiceState::Running},
                                           {"ActiveState=reloading\n", SWServiceState::Running},
                                           {"ActiveState=activating\n", SWServiceState::StartPending},
                                           {"ActiveState=deactivating\n", SWServiceState::StopPending},
                                           {"ActiveState=inactive\n", SWServiceState::Stopped},
                                           {"ActiveState=failed\n", SWServiceState::Stopped},
                                           {"ActiveState=maintenance\n", SWServiceState::Unknown},
                                           {"", SWServiceState::Unknown}}) {
        EXPECT_EQ(SWSystemdServiceManager::StateFromShow(c.output), c.state) << c.output;
    }
}

// systemctl stands in as a script that logs its argument list, one per line, and answers "show".
TEST(SWSystemdServiceManagerTest, SystemctlGetsFixedArgumentLists) {
    TempFolder folder;
    std::string log = folder / "calls";
    std::string fake = folder / "systemctl";
    {
        std::ofstream script(fake);
        // The script appends each argument followed by '|' to the log, ends each call with a
        // newline, and answers show with ActiveState=inactive.
        script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s|' \"$a\" >> '" << log << "'; done\necho >> '"
               << log << "'\n[ \"$1\" = show ] && echo ActiveState=inactive\nexit 0\n";
    }
    chmod(fake.c_str(), 0700);
    mkdir((folder / "units").c_str(), 0700);
    SWSystemdServiceManager manager(folder / "units", fake, std::chrono::seconds(10));

    EXPECT_EQ(manager.Install(SampleConfig()), SWServiceError::None);
    // A second Install of the same name gives Exists; the pinned log shows no systemctl call for
    // it.
    EXPECT_EQ(manager.Install(SampleConfig()), SWServiceError::Exists);
    EXPECT_EQ(ReadAll(folder / "units/ZEMENGINE.service"),
              SWSystemdServiceManager::UnitFileText(SampleConfig()));
    SWServiceStatus status;
    EXPECT_EQ(manager.Query("ZEMENGINE", status), SWServiceError::None);
    EXPECT_EQ(status.state, SWServiceState::Stopped);
    EXPECT_EQ(manager.Start("ZEMENGINE"), SWServiceError::None);
    EXPECT_EQ(manager.Stop("ZEMENGINE"), SWServiceError::NotActive);
    EXPECT_EQ(manager.SetAccount("ZEMENGINE", "root\nUser=x"), SWServiceError::InvalidAccount);
    // A name holding ';' is refused before any call, so it never reaches systemctl.
    EXPECT_EQ(manager.Start("x;reboot"), SWServiceError::InvalidName);
    EXPECT_EQ(manager.Start("OTHER"), SWServiceError::DoesNotExist);
    EXPECT_EQ(manager.Uninstall("ZEMENGINE"), SWServiceError::None);
    EXPECT_NE(access((folder / "units/ZEMENGINE.service").c_str(), F_OK), 0);

    // The log must match exactly: the refused SetAccount and both refused Starts add no line.
    EXPECT_EQ(ReadAll(log),
              "daemon-reload|\n"
              "enable|ZEMENGINE.service|\n"
              "show|--property=ActiveState|ZEMENGINE.service|\n"
              "show|--property=ActiveState|ZEMENGINE.service|\n"
              "start|--no-block|ZEMENGINE.service|\n"
              "show|--property=ActiveState|ZEMENGINE.service|\n"
              "stop|ZEMENGINE.service|\n"
              "disable|ZEMENGINE.service|\n"
              "reset-failed|ZEMENGINE.service|\n"
              "daemon-reload|\n");
}

TEST(SWProcessServiceManagerTest, RecordsRoundTripAndHandEditsAreHeldToTheRules) {
    SWServiceConfig config = SampleConfig();
    // An argument with a blank, an empty one and one holding '=' must survive RecordText and
    // ParseRecord unchanged.
    config.arguments = {"a b", "", "c=d"};
    config.startType = SWServiceStartType::Manual;
    config.account = "nobody";
    auto parsed = SWProcessServiceManager::ParseRecord(SWProcessServiceManager::RecordText(config));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->name, config.name);
    EXPECT_EQ(parsed->displayName, config.displayName);
    EXPECT_EQ(parsed->programPath, config.programPath);
    EXPECT_EQ(parsed->arguments, config.arguments);
    EXPECT_EQ(parsed->startType, config.startType);
    EXPECT_EQ(parsed->account, config.account);

    // Each hand-edited record breaks one rule: a bad account, a relative program, an unknown start
    // type, an unknown key, or a line without '='. ParseRecord rejects the whole record for any of
    // them.
    for (const char* edited :
         {"Name=x\nProgram=/bin/true\nAccount=bad user\n", "Name=x\nProgram=bin/true\n",
          "Name=x\nProgram=/bin/true\nStartType=Sometimes\n", "Name=x\nProgram=/bin/true\nExtra=1\n",
          "Name=x\nProgram=/bin/true\nno equals\n"}) {
        EXPECT_FALSE(SWProcessServiceManager::ParseRecord(edited)) << edited;
    }
}

TEST(SWProcessServiceManagerTest, RecordFolderIsPrivateAndNeverALink) {
    TempFolder folder;
    std::string records = folder / "records";
    // The folder starts at 0755; after Install it must be 0700, with the record at 0600.
    mkdir(records.c_str(), 0755);
    SWProcessServiceManager manager(records);
    EXPECT_EQ(manager.Install(SampleConfig()), SWServiceError::None);
    struct stat info {};
    ASSERT_EQ(stat(records.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((records + "/ZEMENGINE.service").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A symlink to the same folder is refused with AccessDenied rather than followed.
    ASSERT_EQ(symlink(records.c_str(), (folder / "link").c_str()), 0);
    SWProcessServiceManager throughLink(folder / "link");
    SWServiceConfig other = SampleConfig();
    other.name = "OTHER";
    EXPECT_EQ(throughLink.Install(other), SWServiceError::AccessDenied);
}

TEST(SWChildProcessTest, StartTimeIdentifiesLiveProcessesOnly) {
    // StartTime gives 0 for pid 0 and for a pid that is not running, and a nonzero value for the
    // calling process.
    EXPECT_NE(SWChildProcess::StartTime(getpid()), 0u);
    EXPECT_EQ(SWChildProcess::StartTime(0), 0u);
    pid_t child = fork();
    if (child == 0) {
        _exit(0);
    }
    ASSERT_GT(child, 0);
    // An ended child that nobody has reaped yet still has a pid; it must not count as running.
    siginfo_t info{};
    // WNOWAIT leaves the child ended but unreaped, so its pid still exists while StartTime is
    // checked.
    ASSERT_EQ(waitid(P_PID, child, &info, WEXITED | WNOWAIT), 0);
    EXPECT_EQ(SWChildProcess::StartTime(child), 0u);
    waitpid(child, nullptr, 0);
}

TEST(SWChildProcessTest, RunCapturesOutputAndEndsAtItsLimit) {
    // No shell runs the program, so "$HOME" comes back as written.
    SWChildProcess::Result echo =
        SWChildProcess::Run({"/bin/echo", "a b", "$HOME"}, {}, std::chrono::seconds(10));
    EXPECT_TRUE(echo.started);
    EXPECT_EQ(echo.exitCode, 0);
    EXPECT_EQ(echo.output, "a b $HOME\n");

    // Standard error only when asked for, in the order written.
    const std::vector<std::string> both = {"/bin/sh", "-c", "echo out; echo err >&2; echo end"};
    EXPECT_EQ(SWChildProcess::Run(both, {}, std::chrono::seconds(10)).output, "out\nend\n");
    // The fourth argument set to true adds standard error to the output, interleaved in the order
    // the lines were written.
    EXPECT_EQ(SWChildProcess::Run(both, {}, std::chrono::seconds(10), true).output, "out\nerr\nend\n");

    SWChildProcess::Result sleeper =
        SWChildProcess::Run({"/bin/sleep", "30"}, {}, std::chrono::milliseconds(200));
    EXPECT_TRUE(sleeper.timedOut);

    SWChildProcess::Result missing =
        SWChildProcess::Run({"/nonexistent/program"}, {}, std::chrono::seconds(1));
    EXPECT_FALSE(missing.started);
    EXPECT_EQ(missing.error, ENOENT);
}
