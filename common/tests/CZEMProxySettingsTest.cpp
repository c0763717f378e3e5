/*
 * Tests the proxy settings' own cipher for secrets. It checks round trips of short texts and of a
 * long text with non-ASCII bytes, and an empty text that enciphers but yields nothing when
 * deciphered. Rejected cipher text must be logged with its reason but with no secret and no key.
 * The key must come from the installed setting reader when one supplies it. The fixture installs a
 * private log, and on teardown removes it and installs an empty setting reader, so a key set by
 * one test does not reach the next. The last test checks Clear and copy assignment.
 */
#include "common/CZEMProxySettings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "common/SWCipher.h"
#include "common/SWCipherKeys.h"
#include "common/SWProgramLog.h"
#include "platform/tests/TempFolder.h"

namespace {

// Routes LogError into a log of its own folder for the life of the test.
class CZEMProxySettingsCipher : public ::testing::Test {
  protected:
    void SetUp() override {
        mLog = std::make_shared<SWProgramLog>(mFolder.Path(), "Test", 0);
        SWProgramLog::Install(mLog);
    }
    void TearDown() override {
        SWProgramLog::Install(nullptr);
        SWCipherKeys::SetSettingReader(SWSettingReader());
    }
    std::string ErrorLog() {
        mLog->Close();
        std::ifstream file(mLog->ErrorLogPath(), std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    TempFolder mFolder;
    std::shared_ptr<SWProgramLog> mLog;
    CZEMProxySettings mSettings;
};

// Matched character for character against the log, so it must stay exactly as the code writes it.
const char kDecryptMessage[] =
    "ZEMProxySettings::mblnDecryptString - An exception occured while descripting a string.";

TEST_F(CZEMProxySettingsCipher, RoundTripsShortAndMultiLineTexts) {
    const std::string texts[] = {"u", "DOMAIN\\proxy.user", std::string(300, 'p') + "\xC3\xA4 end"};
    for (const std::string& text : texts) {
        std::string cipherText, back;
        ASSERT_TRUE(mSettings.mblnEncryptString(text, cipherText));
        // Every cipher text ends with a line end.
        EXPECT_EQ(cipherText.back(), '\n');
        EXPECT_TRUE(mSettings.mblnDecryptString(cipherText, back));
        EXPECT_EQ(back, text);
    }
    EXPECT_EQ(ErrorLog(), "");
}

// Deciphering the cipher text of an empty string returns false and clears the output, yet logs
// nothing.
TEST_F(CZEMProxySettingsCipher, EmptyTextEnciphersButDoesNotCountWhenDeciphered) {
    std::string cipherText, back = "stale";
    EXPECT_TRUE(mSettings.mblnEncryptString("", cipherText));
    EXPECT_FALSE(mSettings.mblnDecryptString(cipherText, back));
    EXPECT_EQ(back, "");
    EXPECT_EQ(ErrorLog(), "") << "an empty text is no error";
}

TEST_F(CZEMProxySettingsCipher, RejectedTextIsLoggedWithReasonButNoSecrets) {
    const std::string secret = "s3cret-password";
    std::string cipherText, back;
    ASSERT_TRUE(mSettings.mblnEncryptString(secret, cipherText));
    std::string cut = cipherText.substr(0, cipherText.size() - 4) + "\n";  // drops part of the last block

    // Both a cut cipher text and plain words are rejected; each clears the output and each adds
    // its own log line.
    for (const std::string& bad : {cut, std::string("not cipher text at all")}) {
        back = "stale";
        EXPECT_FALSE(mSettings.mblnDecryptString(bad, back));
        EXPECT_EQ(back, "");
    }
    std::string log = ErrorLog();
    // The message stands alone on its line, with the line end directly after it.
    size_t first = log.find(std::string(kDecryptMessage) + "\n");
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_NE(log.find(kDecryptMessage, first + 1), std::string::npos) << "one line per rejected text";
    // The reason after the message is the exception text of the cipher step.
    EXPECT_NE(log.find("StreamTransformationFilter"), std::string::npos) << "the reason follows the message";
    EXPECT_EQ(log.find(secret), std::string::npos);
    // Neither the whole default key nor its first 32 characters may appear in the log.
    EXPECT_EQ(log.find(SWCipherKeys::kDefaultSettingsKey), std::string::npos);
    EXPECT_EQ(log.find(std::string(SWCipherKeys::kDefaultSettingsKey).substr(0, 32)), std::string::npos);
}

TEST_F(CZEMProxySettingsCipher, KeyComesFromTheInstalledSettings) {
    std::string withDefault, withOwn, back;
    ASSERT_TRUE(mSettings.mblnEncryptString("login", withDefault));
    // This reader answers only SettingsCipherKey, with a 64-hex-digit key, and reports every other
    // name as not set.
    SWCipherKeys::SetSettingReader([](const std::string& name, std::string& value) {
        if (name != "SettingsCipherKey") {
            return false;
        }
        value = "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";
        return true;
    });
    ASSERT_TRUE(mSettings.mblnEncryptString("login", withOwn));
    EXPECT_NE(withOwn, withDefault);
    EXPECT_TRUE(mSettings.mblnDecryptString(withOwn, back));
    EXPECT_EQ(back, "login");
    // Text enciphered under the default key fails to decipher under the installed one.
    EXPECT_FALSE(mSettings.mblnDecryptString(withDefault, back)) << "text of another key must not pass";
}

TEST(CZEMProxySettings, ClearAndCopy) {
    CZEMProxySettings settings;
    // A new object starts with type 0 and no authentication.
    EXPECT_EQ(settings.mintProxyType, 0);
    EXPECT_FALSE(settings.mblnAuthenticate);
    settings.mintProxyType = 2;
    settings.mstrAddress = "proxy.example.test:3128";
    settings.mstrLogin = "user";
    settings.mstrPassword = "pass";
    settings.mblnAuthenticate = true;

    CZEMProxySettings copy;
    copy = settings;
    // The copy keeps all five values after its source is cleared.
    settings.Clear();
    EXPECT_EQ(settings.mintProxyType, 0);
    EXPECT_EQ(settings.mstrAddress, "");
    EXPECT_EQ(settings.mstrLogin, "");
    EXPECT_EQ(settings.mstrPassword, "");
    EXPECT_FALSE(settings.mblnAuthenticate);
    EXPECT_EQ(copy.mintProxyType, 2);
    EXPECT_EQ(copy.mstrAddress, "proxy.example.test:3128");
    EXPECT_EQ(copy.mstrLogin, "user");
    EXPECT_EQ(copy.mstrPassword, "pass");
    EXPECT_TRUE(copy.mblnAuthenticate);
}

}  // namespace
