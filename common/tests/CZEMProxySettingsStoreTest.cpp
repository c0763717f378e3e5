/*
 * Tests how proxy settings are saved to and loaded from a file-backed settings store, with the
 * login and password kept only as cipher text. It also tests how a missing proxy type is chosen
 * from the account of the current program's service, and how DetectSettings reads the proxy
 * environment variables. The fixture gives each test its own store file, error log and service
 * records. TearDown uninstalls the log and sets the program back to the engine, because both are
 * process-wide. NoCipher makes every encipher attempt fail, and ProxyEnvironment swaps the proxy
 * variables for one case and restores them afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/CZEMProxySettings.h"
#include "common/SWProgramLog.h"
#include "common/SWRegistryHelpers.h"
#include "common/ZEMServerSettings.h"
#include "platform/SWProcessServiceManager.h"
#include "platform/tests/TempFolder.h"

namespace {

// A store of its own, its error log, and service records of its own.
class CZEMProxySettingsStore : public ::testing::Test {
  protected:
    void SetUp() override {
        mLog = std::make_shared<SWProgramLog>(mFolder.Path() + "/", "Test", 0);
        SWProgramLog::Install(mLog);
        mServices = std::make_shared<SWProcessServiceManager>(mFolder / "services");
    }
    void TearDown() override {
        SWProgramLog::Install(nullptr);
        ZEMServerSettings::SetProgram(ZEMProgram::Engine);
    }
    // Closes the log first so everything written is on disk, then returns the whole error log; the
    // tests treat an empty result as nothing logged.
    std::string ErrorLog() {
        mLog->Close();
        std::ifstream file(mLog->ErrorLogPath(), std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    // The raw bytes of the store file, searched to show that no plain secret appears anywhere in
    // it.
    std::string StoreFile() {
        std::ifstream file(mStore.RegistryPath(), std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    // Records a service that would run /bin/false under the given account; the first case below
    // uses an empty account for the engine running as root.
    void InstallService(const std::string& name, const std::string& account) {
        SWServiceConfig config;
        config.name = name;
        config.programPath = "/bin/false";
        config.account = account;
        ASSERT_EQ(mServices->Install(config), SWServiceError::None);
    }

    TempFolder mFolder;
    std::shared_ptr<SWProgramLog> mLog;
    std::shared_ptr<SWProcessServiceManager> mServices;
    SWRegistryHelpers mStore{mFolder / "ZEM.reg"};
};

// Enciphering that always fails.
class NoCipher : public CZEMProxySettings {
  public:
    // Clears the output and reports failure for every text, so Save meets a cipher error on both
    // the login and the password.
    bool mblnEncryptString(const std::string&, std::string& cipherText) const override {
        cipherText.clear();
        return false;
    }
};

TEST_F(CZEMProxySettingsStore, SavedSettingsLoadBackWithSecretsEnciphered) {
    CZEMProxySettings saved;
    saved.mintProxyType = 2;
    saved.mstrAddress = "proxy.example.test:3128";
    saved.mstrLogin = "CORP\\proxy.user";
    // Long enough that its cipher text passes the ordinary 259-byte limit of a read.
    saved.mstrPassword = "pw-" + std::string(200, 'x') + "-end";
    saved.mblnAuthenticate = true;
    ASSERT_TRUE(saved.Save(mStore));

    std::string stored;
    ASSERT_TRUE(mStore.mblnReadRegistryString("ProxyLogin", stored));
    // The stored login differs from the plain one, and neither secret appears in the raw file, so
    // both were enciphered.
    EXPECT_NE(stored, saved.mstrLogin);
    EXPECT_EQ(StoreFile().find("proxy.user"), std::string::npos);
    EXPECT_EQ(StoreFile().find("pw-xxx"), std::string::npos);

    CZEMProxySettings loaded;
    loaded.Load(mStore, mServices);
    EXPECT_EQ(loaded.mintProxyType, 2);
    EXPECT_EQ(loaded.mstrAddress, saved.mstrAddress);
    EXPECT_EQ(loaded.mstrLogin, saved.mstrLogin);
    EXPECT_EQ(loaded.mstrPassword, saved.mstrPassword);
    EXPECT_TRUE(loaded.mblnAuthenticate);

    // Empty secrets are stored as empty texts and load without a decipher attempt.
    saved.mstrLogin.clear();
    saved.mstrPassword.clear();
    saved.mblnAuthenticate = false;
    ASSERT_TRUE(saved.Save(mStore));
    ASSERT_TRUE(mStore.mblnReadRegistryString("ProxyLogin", stored));
    EXPECT_EQ(stored, "");
    // Loading again over the same object shows that Load replaces every field, including clearing
    // the secrets and the flag.
    loaded.Load(mStore, mServices);
    EXPECT_EQ(loaded.mstrLogin, "");
    EXPECT_EQ(loaded.mstrPassword, "");
    EXPECT_FALSE(loaded.mblnAuthenticate);
    EXPECT_EQ(ErrorLog(), "");
}

// With no ProxyType in the store, Load picks the type from the service: 0 for the engine as root,
// 3 for a named service account, and 0 for the update helper, which has no service. The preset 9
// shows that Load overwrites the type in every case.
TEST_F(CZEMProxySettingsStore, MissingTypeFollowsTheServiceAccount) {
    struct Case {
        const char* name;
        ZEMProgram program;
        const char* account;  // nullptr: no such service installed
        int32_t type;
    };
    const std::vector<Case> cases = {
        {"engine as root", ZEMProgram::Engine, "", 0},
        {"engine under a named account", ZEMProgram::Engine, "nobody", 3},
        {"administrator asks the engine's service", ZEMProgram::Administrator, "nobody", 3},
        {"updater under a named account", ZEMProgram::Updater, "nobody", 3},
        {"helper has no service", ZEMProgram::UpdateHelper, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder services;
        // Fresh service records for each case, so a service installed for one case is absent in
        // the next.
        mServices = std::make_shared<SWProcessServiceManager>(services / "records");
        ZEMServerSettings::SetProgram(c.program);
        if (c.account != nullptr) {
            InstallService(ZEMServerSettings::ServiceName(), c.account);
        }
        CZEMProxySettings settings;
        settings.mintProxyType = 9;
        settings.Load(mStore, mServices);
        EXPECT_EQ(settings.mintProxyType, c.type);
    }
    uint32_t number = 0;
    // The chosen type stays in memory only, and the store still has no ProxyType.
    EXPECT_FALSE(mStore.mblnReadRegistryDWORD("ProxyType", number)) << "nothing is written back";
}

TEST_F(CZEMProxySettingsStore, BadCipherTextIsLoggedAndTheRestLoads) {
    // The store is filled by hand: a valid type and address, an authenticate value of 7, a login
    // that is not cipher text, and a properly enciphered password.
    ASSERT_TRUE(mStore.mblnWriteRegistryDWORD("ProxyType", 2));
    ASSERT_TRUE(mStore.mblnWriteRegistryString("ProxyAddress", "10.0.0.1:8080"));
    ASSERT_TRUE(mStore.mblnWriteRegistryDWORD("ProxyAuthenticate", 7));
    ASSERT_TRUE(mStore.mblnWriteRegistryString("ProxyLogin", "not a cipher text"));
    CZEMProxySettings good;
    std::string password;
    ASSERT_TRUE(good.mblnEncryptString("secret", password));
    ASSERT_TRUE(mStore.mblnWriteRegistryString("ProxyPassword", password));

    CZEMProxySettings loaded;
    // Load carries on past the bad login: it logs one line, leaves the login empty, and still
    // deciphers the password.
    loaded.Load(mStore, mServices);
    EXPECT_EQ(loaded.mintProxyType, 2);
    EXPECT_EQ(loaded.mstrAddress, "10.0.0.1:8080");
    EXPECT_TRUE(loaded.mblnAuthenticate) << "any non-zero value is true";
    EXPECT_EQ(loaded.mstrLogin, "");
    EXPECT_EQ(loaded.mstrPassword, "secret");
    std::string log = ErrorLog();
    EXPECT_NE(log.find("CZEMProxySettings - Failed to decrypt the proxy login."), std::string::npos) << log;
    // Only the failing field is named in the log.
    EXPECT_EQ(log.find("proxy password"), std::string::npos);
}

TEST_F(CZEMProxySettingsStore, FailedWriteOrCipherIsReportedAsFailure) {
    // This store would live inside ZEM.reg, which the write below turns into a file, so it cannot
    // be created and Save fails.
    SWRegistryHelpers unwritable(mFolder / "ZEM.reg/under-a-file");
    ASSERT_TRUE(mStore.mblnWriteRegistryDWORD("LoggingLevel", 0));  // makes ZEM.reg a file
    CZEMProxySettings settings;
    settings.mintProxyType = 2;
    EXPECT_FALSE(settings.Save(unwritable));

    CZEMProxySettings before;
    before.mstrLogin = "old-user";
    before.mstrPassword = "old-password";
    // A successful save comes first, so that the later failure can be checked against existing
    // cipher text.
    ASSERT_TRUE(before.Save(mStore));
    std::string oldLogin;
    ASSERT_TRUE(mStore.mblnReadRegistryString("ProxyLogin", oldLogin));

    NoCipher failing;
    failing.mintProxyType = 2;
    failing.mstrAddress = "proxy:3128";
    failing.mstrLogin = "new-user";
    failing.mstrPassword = "new-password";
    failing.mblnAuthenticate = true;
    // Save reports failure when a secret cannot be enciphered, yet it still writes the address;
    // only the secrets keep their old stored values.
    EXPECT_FALSE(failing.Save(mStore));

    std::string login;
    ASSERT_TRUE(mStore.mblnReadRegistryString("ProxyLogin", login));
    EXPECT_EQ(login, oldLogin) << "the value stays as it was";
    std::string address;
    ASSERT_TRUE(mStore.mblnReadRegistryString("ProxyAddress", address));
    EXPECT_EQ(address, "proxy:3128");
    std::string log = ErrorLog();
    EXPECT_NE(log.find("CZEMProxySettings - Failed to encrypt the proxy login."), std::string::npos) << log;
    EXPECT_NE(log.find("CZEMProxySettings - Failed to encrypt the proxy password."), std::string::npos)
        << log;
    // The plain new password never reaches the log.
    EXPECT_EQ(log.find("new-password"), std::string::npos);
}

// Sets or removes the proxy variables for one case and puts the old values back.
class ProxyEnvironment {
  public:
    // All five variables are saved and cleared first. Only the lower-case http, https and no-proxy
    // ones are then set, and a null value leaves its variable unset.
    ProxyEnvironment(const char* http, const char* https, const char* noProxy) {
        for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"}) {
            const char* old = getenv(name);
            mSaved.push_back({name, old != nullptr, old != nullptr ? old : ""});
            unsetenv(name);
        }
        Set("http_proxy", http);
        Set("https_proxy", https);
        Set("no_proxy", noProxy);
    }
    // Puts each variable back to its saved value, or removes it if it was absent before.
    ~ProxyEnvironment() {
        for (const Saved& saved : mSaved) {
            if (saved.had) {
                setenv(saved.name.c_str(), saved.value.c_str(), 1);
            } else {
                unsetenv(saved.name.c_str());
            }
        }
    }

  private:
    struct Saved {
        std::string name;
        bool had;
        std::string value;
    };
    static void Set(const char* name, const char* value) {
        if (value != nullptr) {
            setenv(name, value, 1);
        }
    }
    std::vector<Saved> mSaved;
};

TEST(CZEMProxySettingsDetect, TakesTheAccountProxyForTheEndpoint) {
    const std::string endpoint = "https://ws.example.test/Services/ZEMWebService.asmx";
    struct Case {
        const char* name;
        const char* http;
        const char* https;
        const char* noProxy;
        int32_t type;
        const char* address;
    };
    const std::vector<Case> cases = {
        {"no proxy variables", nullptr, nullptr, nullptr, 0, ""},
        {"one proxy for both", "http://user:pw@proxy.test:3128/", nullptr, nullptr, 2, "proxy.test:3128"},
        {"separate proxies: the endpoint's scheme picks", "http://plain.test:80", "http://tls.test:8443",
         nullptr, 2, "tls.test:8443"},
        {"endpoint bypassed", "http://proxy.test:3128", nullptr, ".example.test", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProxyEnvironment env(c.http, c.https, c.noProxy);
        CZEMProxySettings settings;
        // The preset values in all five fields show that detection replaces every one of them.
        settings.mintProxyType = 4;
        settings.mstrAddress = "http://old/wpad.dat";
        settings.mstrLogin = "user";
        settings.mstrPassword = "password";
        settings.mblnAuthenticate = true;
        settings.DetectSettings(endpoint);
        EXPECT_EQ(settings.mintProxyType, c.type);
        EXPECT_EQ(settings.mstrAddress, c.address);
        EXPECT_EQ(settings.mstrLogin, "");
        EXPECT_EQ(settings.mstrPassword, "");
        EXPECT_FALSE(settings.mblnAuthenticate);
    }
}

}  // namespace
