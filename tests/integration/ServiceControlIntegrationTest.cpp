// Service control through the process backend against a real test service (tests/fixtures).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/ServiceControl.h"
#include "platform/SWChildProcess.h"
#include "platform/SWProcessServiceManager.h"
#include "platform/tests/TempFolder.h"
#include "platform/tests/TestSupport.h"
#include "tests/integration/HttpTestPeers.h"

namespace {

const char kService[] = "ZEMTESTSERVICE";

class ServiceControlIntegrationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        mMarkers = mFolder / "markers";
        ASSERT_EQ(mkdir(mMarkers.c_str(), 0700), 0);
        chmod(mMarkers.c_str(), 0777);  // a service running as another account writes here too
        mManager = std::make_shared<SWProcessServiceManager>(mFolder / "services", std::chrono::seconds(1));
    }

    // Nothing may outlive a test: uninstall ends whatever still runs.
    void TearDown() override {
        pid_t pid = mLastPid;
        mManager->Uninstall(kService);
        if (pid > 0) {
            EXPECT_EQ(SWChildProcess::StartTime(pid), 0u) << "service process left running";
        }
    }

    void Install(std::vector<std::string> extra = {}, const std::string& program = ZEM_TEST_SERVICE) {
        SWServiceConfig config;
        config.name = kService;
        config.displayName = "Zem test service";
        config.programPath = program;
        config.arguments = {Marker()};
        config.arguments.insert(config.arguments.end(), extra.begin(), extra.end());
        config.startType = SWServiceStartType::Manual;
        ASSERT_EQ(mManager->Install(config), SWServiceError::None);
    }

    std::string Marker() const { return mMarkers + "/pid"; }

    // Runs the proxy probe service once: its one call reached the server, through tinyproxy or not.
    void ExpectOneCallThroughProxy(ServiceControl& control, TestSoapServer& server, bool viaProxy) {
        unlink(Marker().c_str());
        const size_t before = server.Requests().size();
        ASSERT_TRUE(control.Start(true)) << control.GetLastError();
        std::string answer;
        for (int attempt = 0; attempt < 200 && answer.empty(); ++attempt) {
            answer = ReadAll(Marker());
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_EQ(answer, "0 200\n");
        EXPECT_TRUE(control.Stop(true)) << control.GetLastError();
        std::vector<std::string> requests = server.Requests();
        ASSERT_EQ(requests.size(), before + 1);
        EXPECT_EQ(requests.back().find("(tinyproxy/") != std::string::npos, viaProxy) << requests.back();
    }

    // The pid the service wrote, waiting a little for it to get there; 0 when it never did.
    pid_t ServicePid() {
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::ifstream file(Marker());
            long pid = 0;
            if (file >> pid && pid > 0) {
                mLastPid = static_cast<pid_t>(pid);
                return mLastPid;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return 0;
    }

    TempFolder mFolder{kTempEveryAccountReaches};  // a service runs as nobody
    std::string mMarkers;
    std::shared_ptr<SWProcessServiceManager> mManager;
    pid_t mLastPid = 0;
};

uid_t UidOf(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
        if (key == "Uid:") {
            uid_t uid = 0;
            status >> uid;
            return uid;
        }
        status.ignore(1 << 16, '\n');
    }
    return static_cast<uid_t>(-1);
}

}  // namespace

TEST_F(ServiceControlIntegrationTest, StartQueryStopAndRestart) {
    Install();
    ServiceControl control(kService, mManager);
    EXPECT_EQ(control.GetState(), ServiceControl::Stopped);

    ASSERT_TRUE(control.Start(true)) << control.GetLastError();
    EXPECT_EQ(control.GetState(), ServiceControl::Running);
    pid_t first = ServicePid();
    ASSERT_GT(first, 0);
    EXPECT_NE(getsid(first), getsid(0));  // detached from our session
    EXPECT_FALSE(control.Start(true));
    EXPECT_EQ(control.GetLastError(), SWServiceError::AlreadyRunning);

    // Restart: stop with waiting, then start again as a new process.
    ASSERT_TRUE(control.Stop(true)) << control.GetLastError();
    EXPECT_EQ(control.GetState(), ServiceControl::Stopped);
    EXPECT_EQ(SWChildProcess::StartTime(first), 0u);
    unlink(Marker().c_str());
    ASSERT_TRUE(control.Start(true)) << control.GetLastError();
    pid_t second = ServicePid();
    ASSERT_GT(second, 0);
    EXPECT_NE(second, first);

    ASSERT_TRUE(control.Stop(true));
    EXPECT_EQ(SWChildProcess::StartTime(second), 0u);
}

TEST_F(ServiceControlIntegrationTest, ServiceThatIgnoresStopGivesBoundedReportedFailure) {
    Install({"ignore-term"});
    ServiceControl control(kService, mManager);
    ASSERT_TRUE(control.Start(true));
    pid_t pid = ServicePid();
    ASSERT_GT(pid, 0);

    control.SetWaitLimit(std::chrono::seconds(2));
    EXPECT_FALSE(control.Stop(true));
    EXPECT_EQ(control.GetLastError(), SWServiceError::RequestTimeout);
    EXPECT_EQ(control.GetState(), ServiceControl::StopPending);
    // A second stop while it is stopping is no new request and no failure.
    EXPECT_TRUE(control.Stop(true));

    // Uninstalling ends it for good (SIGKILL after the backend's own bound).
    EXPECT_EQ(mManager->Uninstall(kService), SWServiceError::None);
    EXPECT_EQ(SWChildProcess::StartTime(pid), 0u);
}

TEST_F(ServiceControlIntegrationTest, ReusedPidIsNotTakenForTheService) {
    Install();
    ServiceControl control(kService, mManager);
    ASSERT_TRUE(control.Start(true));
    pid_t pid = ServicePid();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(control.Stop(true));

    // The pid file now names a live process (this test) that is not the service.
    std::ofstream(mFolder / "services/ZEMTESTSERVICE.pid")
        << getpid() << " " << SWChildProcess::StartTime(getpid()) + 1 << " 0\n";
    EXPECT_EQ(control.GetState(), ServiceControl::Stopped);
    EXPECT_TRUE(control.Stop(true));
}

TEST_F(ServiceControlIntegrationTest, StartFailuresAreReported) {
    SWServiceConfig missing;
    missing.name = kService;
    missing.programPath = "/nonexistent/zemengine";
    ASSERT_EQ(mManager->Install(missing), SWServiceError::None);
    ServiceControl control(kService, mManager);
    EXPECT_FALSE(control.Start(true));
    EXPECT_EQ(control.GetLastError(), SWServiceError::FileNotFound);
    EXPECT_EQ(control.GetState(), ServiceControl::Stopped);
}

TEST_F(ServiceControlIntegrationTest, ServiceRunsAsItsLogonAccount) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "switching accounts needs root";
    }
    // The account may not reach the build tree (a clone in a 0700 home): it runs a copy in the test's folder.
    chmod(mFolder.Path().c_str(), 0711);  // lets the service reach its program and its marker folder
    const std::string program = mFolder / "zem_test_service";
    ASSERT_TRUE(std::filesystem::copy_file(ZEM_TEST_SERVICE, program));
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    Install({}, program);
    ServiceControl control(kService, mManager);
    ASSERT_TRUE(control.SetLogonAccount(".", "nobody", ""));
    ASSERT_TRUE(control.Start(true)) << control.GetLastError();
    pid_t pid = ServicePid();
    ASSERT_GT(pid, 0);
    EXPECT_NE(UidOf(pid), 0u);
    ASSERT_TRUE(control.Stop(true));
}

// A service whose proxy settings are its account's (type 3) gets the machine's proxy from the environment
// file, which the backend reads for every start; the test's own environment plays no part.
TEST_F(ServiceControlIntegrationTest, AccountProxyOfAServiceComesFromTheMachineEnvironmentFile) {
    TestSoapServer server;
    ASSERT_TRUE(server.Start("{\"*\": {\"body\": \"ok\"}}"));
    TestTinyproxy proxy;
    ASSERT_TRUE(proxy.Start());
    ScopedEnvironment env;
    env.Set("ZEM_SETTINGS_FILE", (mFolder / "ZEM.reg").c_str());  // the probe reads no machine settings
    env.Set("http_proxy", ("http://127.0.0.1:" + std::to_string(TestFreePort())).c_str());
    std::string environment = mFolder / "environment";
    mManager =
        std::make_shared<SWProcessServiceManager>(mFolder / "services", std::chrono::seconds(1), environment);
    SWServiceConfig config;
    config.name = kService;
    config.programPath = ZEM_PROXY_PROBE;
    config.arguments = {Marker(), server.BaseURL() + "/svc"};
    config.startType = SWServiceStartType::Manual;
    ASSERT_EQ(mManager->Install(config), SWServiceError::None);
    ServiceControl control(kService, mManager);

    struct Case {
        const char* name;
        std::string file;  // "" = no file
        bool viaProxy;
    };
    const std::vector<Case> cases = {
        {"no environment file: direct", "", false},
        {"the file names the proxy",
         "# proxy of this site\nLANG=C\nexport http_proxy=\"http://" + proxy.Address() + "/\"\n", true},
        {"the file's bypass list covers the server",
         "http_proxy=http://" + proxy.Address() + "\nno_proxy='localhost,127.0.0.1'\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unlink(environment.c_str());
        if (!c.file.empty()) {
            std::ofstream(environment) << c.file;
        }
        ExpectOneCallThroughProxy(control, server, c.viaProxy);
    }
}

// "Logged in user": the service runs as its own account and takes the proxy of the account stored as the
// login from that account's ~/.config/environment.d files, over the machine's file.
TEST_F(ServiceControlIntegrationTest, LoggedInUserProxyComesFromTheAccountsEnvironmentFiles) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "the account's files are read as root reads them";
    }
    TestSoapServer server;
    ASSERT_TRUE(server.Start("{\"*\": {\"body\": \"ok\"}}"));
    TestTinyproxy proxy;
    ASSERT_TRUE(proxy.Start());
    ScopedEnvironment env;
    env.Set("ZEM_SETTINGS_FILE", (mFolder / "ZEM.reg").c_str());
    env.Set("ZEM_ACCOUNT_HOMES", (mFolder / "homes").c_str());  // the account's home, in the test's folder
    env.Set("http_proxy", nullptr);
    env.Set("HTTP_PROXY", nullptr);
    const std::string settings = mFolder / "homes/nobody/.config/environment.d";
    std::filesystem::create_directories(settings);
    mManager = std::make_shared<SWProcessServiceManager>(mFolder / "services", std::chrono::seconds(1),
                                                         mFolder / "no-environment");
    SWServiceConfig config;
    config.name = kService;
    config.programPath = ZEM_PROXY_PROBE;
    config.arguments = {Marker(), server.BaseURL() + "/svc", "nobody"};
    config.startType = SWServiceStartType::Manual;
    ASSERT_EQ(mManager->Install(config), SWServiceError::None);
    ServiceControl control(kService, mManager);

    struct Case {
        const char* name;
        std::string file;  // "" = none
        bool viaProxy;
    };
    const std::vector<Case> cases = {
        {"the account names no proxy: direct", "", false},
        {"the account's file names the proxy", "http_proxy=http://" + proxy.Address() + "/\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.file.empty()) {
            std::ofstream(settings + "/50-proxy.conf") << c.file;
        }
        ExpectOneCallThroughProxy(control, server, c.viaProxy);
    }
}
