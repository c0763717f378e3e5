/*
 * Tests ZEMSNMPv3Config saving SNMPv3 settings to a settings store and loading them back. Stored
 * texts are enciphered, and the file is readable and writable by its owner only. Further cases
 * cover option 0 skipping the other values, texts that fail to decipher or to read, an enciphered
 * text too long to read back (which blocks the whole save), and an absent store. SetUp writes
 * LoggingLevel so the store exists, LogCapture records the error lines, and Filled gives a config
 * with every field set for saving.
 */
#include "ZEM/Engine/config/ZEMSNMPv3Config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "ZEM/Engine/tests/LogCapture.h"
#include "platform/SWSettingsStore.h"
#include "platform/tests/TempFolder.h"

namespace {

// Texts that gzip cannot shrink, so their enciphered length grows with them.
std::string Incompressible(size_t length) {
    // The fixed seed gives the same text on every run. Each character is one of the 90 codes from
    // '!' (33) through 'z' (122).
    std::mt19937 random(7);
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        text += static_cast<char>('!' + random() % 90);
    }
    return text;
}

class ZEMSNMPv3ConfigTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(mStore.WriteNumber("LoggingLevel", 0)); }  // the key exists

    ZEMSNMPv3Config Filled() {
        ZEMSNMPv3Config config(mPath);
        config.ScanOption = 2;
        config.SecurityLevel = 3;
        config.AuthProtocol = 3;
        config.PrivacyProtocol = 21;
        config.UserName = "zem-user";
        config.ContextName = "printers,ctx \xC3\xA9";
        config.AuthKey = "auth pass phrase";
        config.PrivacyKey = "privacy pass phrase";
        return config;
    }
    std::string StoreFile() {
        std::ifstream file(mPath, std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    // The log is declared first. It is therefore installed before SetUp writes to the store and
    // removed only after the folder and store are gone.
    LogCapture mLog;
    TempFolder mFolder;
    std::string mPath = mFolder / "settings";
    SWSettingsStore mStore{mPath};
};

TEST_F(ZEMSNMPv3ConfigTest, SavedSettingsLoadBackWithTextsEnciphered) {
    ZEMSNMPv3Config saved = Filled();
    // Longer than the store's usual 259-character reads, still within what this reader takes.
    saved.PrivacyKey = Incompressible(600);
    // LastError is shown only when the save fails.
    ASSERT_TRUE(saved.SaveToRegistry()) << saved.LastError();

    ZEMSNMPv3Config loaded(mPath);
    loaded.LoadFromRegistry();
    EXPECT_EQ(loaded.ScanOption, 2);
    EXPECT_EQ(loaded.SecurityLevel, 3);
    EXPECT_EQ(loaded.AuthProtocol, 3);
    EXPECT_EQ(loaded.PrivacyProtocol, 21);
    EXPECT_EQ(loaded.UserName, saved.UserName);
    EXPECT_EQ(loaded.ContextName, saved.ContextName);
    EXPECT_EQ(loaded.AuthKey, saved.AuthKey);
    EXPECT_EQ(loaded.PrivacyKey, saved.PrivacyKey);

    std::string stored;
    ASSERT_TRUE(mStore.ReadString("SNMPv3AuthKey", stored));
    // The stored auth key differs from the plain text, and the file holds neither the pass phrases
    // nor the user name.
    EXPECT_NE(stored, saved.AuthKey);
    const std::string file = StoreFile();
    EXPECT_EQ(file.find("pass phrase"), std::string::npos);
    EXPECT_EQ(file.find("zem-user"), std::string::npos);
    // Only the permission bits are compared, and they must be owner read and write alone.
    EXPECT_EQ(std::filesystem::status(mPath).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// After the stored option is set to 0, Load sets ScanOption to 0 and both protocols to 1. UserName
// and SecurityLevel keep their values from before the load, even though the store holds others.
TEST_F(ZEMSNMPv3ConfigTest, OptionZeroReadsNothingElseAndResetsProtocols) {
    ASSERT_TRUE(Filled().SaveToRegistry());
    ASSERT_TRUE(mStore.WriteNumber("SNMPv3Option", 0));

    ZEMSNMPv3Config config(mPath);
    config.UserName = "kept";
    config.SecurityLevel = 2;
    config.AuthProtocol = 2;
    config.PrivacyProtocol = 4;
    config.ScanOption = 1;
    config.LoadFromRegistry();
    EXPECT_EQ(config.ScanOption, 0);
    EXPECT_EQ(config.AuthProtocol, 1);
    EXPECT_EQ(config.PrivacyProtocol, 1);
    EXPECT_EQ(config.UserName, "kept");
    EXPECT_EQ(config.SecurityLevel, 2);
}

// Stored texts that are not ours become empty (with an error line); a text value of the wrong type or
// length counts as missing and leaves the field.
TEST_F(ZEMSNMPv3ConfigTest, UnreadableStoredTextsLoadAsEmptyOrMissing) {
    // The two texts that fail to decipher become empty and log one error line each, hence the
    // count of 2. The number-typed context and the overlong privacy key count as missing and keep
    // "before".
    ASSERT_TRUE(Filled().SaveToRegistry());
    ASSERT_TRUE(mStore.WriteString("SNMPv3UserName", "not base64 at all!"));
    ASSERT_TRUE(mStore.WriteString("SNMPv3AuthKey", "QUJDREVGR0g="));  // Base64, but no cipher text
    ASSERT_TRUE(mStore.WriteNumber("SNMPv3ContextName", 5));
    ASSERT_TRUE(
        mStore.WriteString("SNMPv3PrivacyKey", std::string(ZEMSNMPv3Config::kMaxStoredText + 1, 'A')));

    ZEMSNMPv3Config config(mPath);
    // All four texts start as "before", so an emptied field can be told from one left alone.
    config.UserName = config.AuthKey = config.ContextName = config.PrivacyKey = "before";
    config.LoadFromRegistry();
    EXPECT_EQ(config.UserName, "");
    EXPECT_EQ(config.AuthKey, "");
    EXPECT_EQ(config.ContextName, "before");
    EXPECT_EQ(config.PrivacyKey, "before");
    EXPECT_EQ(LogCapture::Count(mLog.Errors(),
                                "ZEMSNMPv3Config::mblnDecryptString - "
                                "An exception occured while descripting a string."),
              2u);
}

// 900 incompressible characters encipher past what can be read back, so the save is refused and
// the error names SNMPv3AuthKey. The file stays byte for byte as before, the new user name
// included, and the log holds no part of the key.
TEST_F(ZEMSNMPv3ConfigTest, TextTooLongToReadBackIsRefusedAndNothingIsWritten) {
    ZEMSNMPv3Config first = Filled();
    ASSERT_TRUE(first.SaveToRegistry());
    const std::string before = StoreFile();

    ZEMSNMPv3Config changed = Filled();
    changed.UserName = "someone-else";
    changed.AuthKey = Incompressible(900);
    EXPECT_FALSE(changed.SaveToRegistry());
    EXPECT_NE(changed.LastError().find("SNMPv3AuthKey"), std::string::npos) << changed.LastError();
    EXPECT_EQ(StoreFile(), before) << "the stored user and keys stay together";
    EXPECT_EQ(mLog.Both().find(changed.AuthKey.substr(0, 40)), std::string::npos);
}

// An absent store resets ScanOption and AuthProtocol, keeps UserName and logs no error. The save
// that follows fails without creating the file.
TEST_F(ZEMSNMPv3ConfigTest, MissingStoreIsNeitherReadNorCreated) {
    const std::string nowhere = mFolder / "absent";
    ZEMSNMPv3Config config(nowhere);
    config.ScanOption = 2;
    config.AuthProtocol = 3;
    config.UserName = "kept";
    config.LoadFromRegistry();
    EXPECT_EQ(config.ScanOption, 0);
    EXPECT_EQ(config.AuthProtocol, 1);
    EXPECT_EQ(config.UserName, "kept");
    EXPECT_EQ(mLog.Errors(), "");

    EXPECT_FALSE(config.SaveToRegistry());
    EXPECT_FALSE(std::filesystem::exists(nowhere));
}

}  // namespace
