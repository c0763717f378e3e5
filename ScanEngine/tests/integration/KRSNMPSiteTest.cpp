/*
 * Reads the simulated site's description from environment variables, starts and stops the
 * library's default engine around the whole test program, and gives the fixtures helpers that open
 * community and user sessions. gtest runs KRSNMPEnvironment::SetUp before the first test and
 * TearDown after the last. KRSNMPSite::Get builds its value on the first call and returns the same
 * object afterwards. Every fixture's SetUp skips the test when the site is absent, and each
 * session a helper opens sends its log lines to the fixture's mLog.
 */
#include "ScanEngine/tests/integration/KRSNMPSiteTest.h"

#include <sstream>

namespace {

// An unset variable reads as the empty string, so an absent setting leaves its site field empty.
std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Splits at commas and drops empty pieces: "a,,b," gives {"a", "b"}, and empty text gives no
// parts.
std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> parts;
    std::stringstream stream(text);
    std::string part;
    while (std::getline(stream, part, ',')) {
        if (!part.empty()) {
            parts.push_back(part);
        }
    }
    return parts;
}

// Starts the library once for the program, with the placeholder read from an empty settings file of our own.
class KRSNMPEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        // The overwrite flag 1 replaces any value already in the environment; it is set before the
        // engine starts so that start reads the empty settings file.
        setenv("ZEM_SETTINGS_FILE", "/nonexistent/krsnmp-integration-settings", 1);
        KRSNMP::StartDefaultEngine("KRHVNZEMSCAN");
    }
    void TearDown() override { KRSNMP::StopDefaultEngine(); }
};

// Registered during static initialisation, before main; gtest takes ownership of the environment
// and deletes it.
const ::testing::Environment* gEnvironment = ::testing::AddGlobalTestEnvironment(new KRSNMPEnvironment);

}  // namespace

const KRSNMPSite& KRSNMPSite::Get() {
    // A function-local static is initialised once, on first use, and that initialisation is
    // thread-safe in C++11.
    static const KRSNMPSite site = [] {
        KRSNMPSite s;
        for (const std::string& item : Split(Env("ZEM_SIM_PRINTERS"))) {
            // The item is cut at its first '=', so an address containing '=' stays whole; items
            // without '=' are skipped, and a repeated name keeps its last address.
            const size_t equals = item.find('=');
            if (equals != std::string::npos) {
                s.Printers[item.substr(0, equals)] = item.substr(equals + 1);
            }
        }
        s.Snmpd = Env("ZEM_SIM_SNMPD");
        s.SnmpdExtra = Split(Env("ZEM_SIM_SNMPD_EXTRA"));
        s.SnmpdV1 = Env("ZEM_SIM_SNMPD_V1");
        s.Blackhole = Env("ZEM_SIM_BLACKHOLE");
        // The site counts as present whenever ZEM_SIM_NETNS is non-empty, whatever the other
        // variables hold.
        s.Present = !Env("ZEM_SIM_NETNS").empty();
        return s;
    }();
    return site;
}

void KRSNMPSiteTest::SetUp() {
    (void)gEnvironment;
    if (!Site().Present) {
        GTEST_SKIP() << "runs inside the simulated site (tests/peers/simsite.py)";
    }
}

std::unique_ptr<KRSNMP> KRSNMPSiteTest::Community(const std::string& address, int version,
                                                  const std::string& community, int& result,
                                                  std::string* sysObjectID) {
    auto session = std::make_unique<KRSNMP>();
    // The callback is set before initialisation so that the lines it logs are collected too.
    session->mblnSetLogCallback(&KRSNMPLogLines::Collect, &mLog);
    KRSNMPEngineConfig config;
    config.Version = version;
    config.Community = community;
    config.Timeout = 1000;
    // A 1000 ms timeout with one retry allows two tries before a time-out result.
    config.Retries = 1;
    std::string oid;
    // The result is written whether or not initialisation succeeded, and the session is returned
    // either way so tests can probe it afterwards.
    result = session->InitializeEngine(address, oid, &config, nullptr);
    if (sysObjectID) {
        *sysObjectID = oid;
    }
    return session;
}

std::unique_ptr<KRSNMP> KRSNMPSiteTest::User(const std::string& address, const KRSNMPUser& user, int& result,
                                             const std::string& context, std::string* sysObjectID,
                                             uint16_t port) {
    auto session = std::make_unique<KRSNMP>();
    session->mblnSetLogCallback(&KRSNMPLogLines::Collect, &mLog);
    KRSNMPEngineConfig config;
    config.Version = 3;
    config.Timeout = 1000;
    config.Retries = 1;
    // The port lets a test reach an agent behind a relay on a port other than 161.
    config.Port = port;
    KRSNMPSecurity security;
    security.UserName = user.Name;
    security.AuthKey = user.AuthKey;
    security.PrivacyKey = user.PrivacyKey;
    security.Context = context;
    security.SecurityLevel = user.Level;
    security.AuthProtocol = user.Auth;
    security.PrivacyProtocol = user.Privacy;
    std::string oid;
    result = session->InitializeEngine(address, oid, &config, &security);
    if (sysObjectID) {
        *sysObjectID = oid;
    }
    return session;
}
