/*
 * Tests how cipher parameters are chosen for the three uses: settings strings, uploads and scripts
 * each get a fixed key size and gzip and line flags, and take their key and IV from named settings
 * only when the text is well formed, else from built-in defaults. Settings come through a reader
 * callable, passed in directly or installed process-wide, and with no installed reader from the
 * settings store, here redirected to a temporary file.
 */
#include "common/SWCipherKeys.h"

#include <gtest/gtest.h>

#include <map>

#include <string>
#include "platform/SWFolders.h"
#include "platform/SWSettingsStore.h"
#include "platform/tests/TempFolder.h"

namespace {

// Builds a reader that gives the stored value and true for known names and false for the rest,
// holding its own copy of the map.
SWSettingReader ReaderOf(std::map<std::string, std::string> values) {
    return [values](const std::string& name, std::string& value) {
        auto found = values.find(name);
        if (found == values.end()) {
            return false;
        }
        value = found->second;
        return true;
    };
}

// 64 hex digits are 32 bytes and 16 digits 8 bytes, the sizes a key text and an IV must have; the
// mixed case shows both cases pass as hex.
const std::string kOtherKey = "00112233445566778899AABBCCDDEEFF00112233445566778899aabbccddeeff";
const std::string kOtherIV = "0011223344556677";

TEST(SWCipherKeys, ProfilesOfTheThreeUses) {
    SWCipherParams settings = SWCipherKeys::SettingsString(SWSettingReader());
    EXPECT_EQ(settings.keyHex, SWCipherKeys::kDefaultSettingsKey);
    EXPECT_EQ(settings.ivHex, SWCipherKeys::kDefaultSettingsIV);
    // Settings and uploads share one key text but use 16 and 32 bytes of it.
    EXPECT_EQ(settings.keyBytes, 16u);
    EXPECT_TRUE(settings.gzip);
    EXPECT_TRUE(settings.base64Lines);

    SWCipherParams upload = SWCipherKeys::Upload(SWSettingReader());
    EXPECT_EQ(upload.keyHex, SWCipherKeys::kDefaultSettingsKey);
    EXPECT_EQ(upload.ivHex, SWCipherKeys::kDefaultSettingsIV);
    EXPECT_EQ(upload.keyBytes, 32u);
    EXPECT_TRUE(upload.gzip);
    EXPECT_FALSE(upload.base64Lines);

    SWCipherParams script = SWCipherKeys::Script(SWSettingReader());
    EXPECT_EQ(script.keyHex, SWCipherKeys::kDefaultScriptKey);
    EXPECT_EQ(script.ivHex, SWCipherKeys::kDefaultScriptIV);
    EXPECT_EQ(script.keyBytes, 32u);
    EXPECT_FALSE(script.gzip);
    EXPECT_FALSE(script.base64Lines);
}

TEST(SWCipherKeys, SettingsReplaceDefaultsOnlyWhenWellFormed) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> values;
        std::string key;
        std::string iv;
    } cases[] = {
        {"missing", {}, SWCipherKeys::kDefaultSettingsKey, SWCipherKeys::kDefaultSettingsIV},
        {"both set", {{"SettingsCipherKey", kOtherKey}, {"SettingsCipherIV", kOtherIV}}, kOtherKey, kOtherIV},
        {"key only", {{"SettingsCipherKey", kOtherKey}}, kOtherKey, SWCipherKeys::kDefaultSettingsIV},
        {"key too short",
         {{"SettingsCipherKey", kOtherKey.substr(2)}, {"SettingsCipherIV", kOtherIV}},
         SWCipherKeys::kDefaultSettingsKey,
         kOtherIV},
        {"key too long",
         {{"SettingsCipherKey", kOtherKey + "00"}},
         SWCipherKeys::kDefaultSettingsKey,
         SWCipherKeys::kDefaultSettingsIV},
        {"not hex",
         {{"SettingsCipherKey", "Z" + kOtherKey.substr(1)}, {"SettingsCipherIV", "001122334455667X"}},
         SWCipherKeys::kDefaultSettingsKey,
         SWCipherKeys::kDefaultSettingsIV},
        {"empty",
         {{"SettingsCipherKey", ""}, {"SettingsCipherIV", ""}},
         SWCipherKeys::kDefaultSettingsKey,
         SWCipherKeys::kDefaultSettingsIV},
    };
    for (const Case& c : cases) {
        SWSettingReader reader = ReaderOf(c.values);
        for (const SWCipherParams& params :
             {SWCipherKeys::SettingsString(reader), SWCipherKeys::Upload(reader)}) {
            EXPECT_EQ(params.keyHex, c.key) << c.name;
            EXPECT_EQ(params.ivHex, c.iv) << c.name;
        }
    }
}

TEST(SWCipherKeys, ScriptKeyHasItsOwnSettings) {
    // The script key accepts a text longer than 64 digits, unlike the settings key.
    const std::string longKey = kOtherKey + "0123456789ABCDEF0123456789ABCDEF012345";  // 102 digits
    SWCipherParams script =
        SWCipherKeys::Script(ReaderOf({{"ScriptCipherKey", longKey}, {"ScriptCipherIV", kOtherIV}}));
    EXPECT_EQ(script.keyHex, longKey);
    EXPECT_EQ(script.ivHex, kOtherIV);
    // Only the first 32 bytes of a long key text are the key.
    SWCipherParams shortForm = script;
    shortForm.keyHex = kOtherKey;
    std::string fromLong, fromShort, error;
    ASSERT_TRUE(SWCipher::Encipher(script, "print('x')", fromLong, error)) << error;
    ASSERT_TRUE(SWCipher::Encipher(shortForm, "print('x')", fromShort, error)) << error;
    EXPECT_EQ(fromLong, fromShort);

    SWCipherParams settingsNamesOnly =
        SWCipherKeys::Script(ReaderOf({{"SettingsCipherKey", kOtherKey}, {"SettingsCipherIV", kOtherIV}}));
    EXPECT_EQ(settingsNamesOnly.keyHex, SWCipherKeys::kDefaultScriptKey);
    EXPECT_EQ(settingsNamesOnly.ivHex, SWCipherKeys::kDefaultScriptIV);

    // 62 digits are one byte short of the 32 the script key needs, so the default stays.
    EXPECT_EQ(SWCipherKeys::Script(ReaderOf({{"ScriptCipherKey", kOtherKey.substr(0, 62)}})).keyHex,
              SWCipherKeys::kDefaultScriptKey);
}

TEST(SWCipherKeys, InstalledReaderServesTheShortForms) {
    SWCipherKeys::SetSettingReader(
        ReaderOf({{"SettingsCipherKey", kOtherKey}, {"ScriptCipherIV", kOtherIV}}));
    EXPECT_EQ(SWCipherKeys::SettingsString().keyHex, kOtherKey);
    EXPECT_EQ(SWCipherKeys::Upload().keyHex, kOtherKey);
    EXPECT_EQ(SWCipherKeys::Script().ivHex, kOtherIV);
    // The installed reader is process-wide, so it is reset to an empty reader before the test ends
    // to keep later tests on the defaults.
    SWCipherKeys::SetSettingReader(SWSettingReader());
    EXPECT_EQ(SWCipherKeys::SettingsString().keyHex, SWCipherKeys::kDefaultSettingsKey);
}

}  // namespace

TEST(SWCipherKeys, WithoutAnInstalledReaderTheSettingsStoreDecides) {
    TempFolder folder;
    SWFolders::Roots roots;
    roots.settingsFile = folder.File("ZEM.reg");
    SWFolders::ScopedOverride scoped(roots);
    // nullptr removes any installed reader, leaving the settings store, backed by ZEM.reg in the
    // temporary folder, as the source.
    SWCipherKeys::SetSettingReader(nullptr);
    EXPECT_EQ(SWCipherKeys::SettingsString().keyHex, SWCipherKeys::kDefaultSettingsKey);

    const std::string siteKey(64, 'A');
    ASSERT_TRUE(SWSettingsStore().WriteString(SWCipherKeys::kSettingsKeyName, siteKey));
    EXPECT_EQ(SWCipherKeys::SettingsString().keyHex, siteKey);
    EXPECT_EQ(SWCipherKeys::Upload().keyHex, siteKey);
    // The store's settings key leaves the script key alone, which has its own setting name.
    EXPECT_EQ(SWCipherKeys::Script().keyHex, SWCipherKeys::kDefaultScriptKey);
}
