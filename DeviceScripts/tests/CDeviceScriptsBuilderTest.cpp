/*
 * Tests the script builder. A table drives header parsing; scripts that must be rejected are
 * checked against their error texts; core keys must be names the engine loads. A database is
 * written over an older file and read back with the key-to-script join, and its script is
 * deciphered. Each shipped core script must pack under its own name. Files live in a TempFolder, a
 * mkdtemp directory that is removed when it goes out of scope.
 */
#include "DeviceScripts/builder/CDeviceScriptsBuilder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ScanEngine/KRSQLiteHandles.h"
#include "common/SWCipherKeys.h"

namespace {

// The reader never finds a variable, so the cipher parameters never come from the environment;
// writing and deciphering use the same ones.
SWCipherParams DefaultScriptCipher() {
    return SWCipherKeys::Script([](const std::string&, std::string&) { return false; });
}

class TempFolder {
  public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zemscriptsXXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so it needs the string's writable buffer.
        mPath = mkdtemp(pattern.data());
    }
    ~TempFolder() { std::filesystem::remove_all(mPath); }
    std::string Write(const std::string& name, const std::string& content) const {
        const std::string path = (std::filesystem::path(mPath) / name).string();
        // Binary mode writes "\r\n" unchanged, so tests can feed CR LF files.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    std::string Path(const std::string& name) const { return (std::filesystem::path(mPath) / name).string(); }

  private:
    std::string mPath;
};

TEST(DeviceScriptsBuilder, HeaderParsing) {
    const struct {
        const char* text;
        bool ok;
        std::vector<std::string> keys;
        const char* version;
    } cases[] = {
        {"--Key:1.3.6.1.4.1.367\n--Ver:2.1\nreturn 1\n", true, {"1.3.6.1.4.1.367"}, "2.1"},
        {"--Key:A\r\n--Key:B\r\n--Ver:7\r\n", true, {"A", "B"}, "7"},
        {"--Key:A\n-- comment\n--Ver:1\n", false, {}, ""},
        {"--Ver:1\n", false, {}, ""},
        {"--Key:A\n", false, {}, ""},
        {"  --Key:A\n--Ver:1\n", false, {}, ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> keys;
        std::string version;
        EXPECT_EQ(c.ok, CDeviceScriptsBuilder::mblnParseHeader(c.text, keys, version)) << c.text;
        if (c.ok) {
            EXPECT_EQ(c.keys, keys) << c.text;
            EXPECT_EQ(c.version, version) << c.text;
        }
    }
}

// One builder serves every case. "first.lua" takes SAME, so twice.lua collides with it, and
// rejected scripts are not stored, so each case meets the same set.
TEST(DeviceScriptsBuilder, RejectsScriptsThatCannotServe) {
    TempFolder folder;
    const struct {
        const char* name;
        const char* text;
        const char* error;
    } cases[] = {
        {"syntax.lua", "--Key:S\n--Ver:1\nfunction (\n", "does not compile"},
        {"blank.lua", "--Key:1.3.6.1.4.1.9 \n--Ver:1\n", "blanks around it"},
        {"noheader.lua", "return 1\n", "must begin with"},
        {"twice.lua", "--Key:SAME\n--Ver:1\n", "already served by first"},
    };
    CDeviceScriptsBuilder builder(DefaultScriptCipher());
    ASSERT_TRUE(builder.mblnAddFile(folder.Write("first.lua", "--Key:SAME\n--Ver:1\n")));
    for (const auto& c : cases) {
        EXPECT_FALSE(builder.mblnAddFile(folder.Write(c.name, c.text))) << c.name;
        EXPECT_NE(std::string::npos, builder.GetErrorText().find(c.error)) << builder.GetErrorText();
    }
    // A missing file fails at the read, before any header check.
    EXPECT_FALSE(builder.mblnAddFile(folder.Path("missing.lua")));
}

// A core script under a key the engine never loads would be packed and never run; as a device script the
// same key is fine (the discovery script may name it).
TEST(DeviceScriptsBuilder, CoreScriptKeyMustBeLoaded) {
    TempFolder folder;
    CDeviceScriptsBuilder builder(DefaultScriptCipher());
    // The second text fails although COMMON is a core name: each key is checked, and its
    // sysObjectID is not.
    for (const char* text :
         {"--Key:CANONCOMMON\n--Ver:1\n", "--Key:COMMON\n--Key:1.3.6.1.4.1.1602\n--Ver:1\n"}) {
        EXPECT_FALSE(builder.mblnAddFile(folder.Write("core.lua", text), DeviceScriptKind::Core)) << text;
        EXPECT_NE(std::string::npos, builder.GetErrorText().find("none the engine loads"))
            << builder.GetErrorText();
    }
    // As a device script the same key is accepted, because the core-name rule does not apply.
    EXPECT_TRUE(builder.mblnAddFile(folder.Write("canon.lua", "--Key:CANONCOMMON\n--Ver:1\n")));
    EXPECT_TRUE(
        builder.mblnAddFile(folder.Write("strict.lua", "--Key:STRICT\n--Ver:1\n"), DeviceScriptKind::Core))
        << builder.GetErrorText();
}

// What the engine reads back: version, name, version text and the deciphered script for every key.
TEST(DeviceScriptsBuilder, WritesDatabaseTheLookupReads) {
    TempFolder folder;
    CDeviceScriptsBuilder builder(DefaultScriptCipher());
    ASSERT_TRUE(builder.mblnAddFile(folder.Write(
        "RICOH.lua", "--Key:1.3.6.1.4.1.367\r\n--Key:1.3.6.1.4.1.367.1.1\r\n--Ver:3.0\r\nx = 1\r\n")));
    const std::string path = folder.Path("devices.dat");
    // The existing content shows that the rename replaces an older file.
    std::ofstream(path) << "an older file";
    ASSERT_TRUE(builder.mblnWrite(path, 42)) << builder.GetErrorText();

    KRSQLiteDb owner;
    std::string openError;
    ASSERT_TRUE(KRSQLiteOpenReadOnly(path, owner, openError)) << openError;
    sqlite3* db = owner.get();
    KRSQLiteStatement version;
    ASSERT_EQ(SQLITE_OK, KRSQLitePrepare(db, "SELECT Version FROM tblVersion", version));
    ASSERT_EQ(SQLITE_ROW, sqlite3_step(version.get()));
    EXPECT_EQ(42, sqlite3_column_int(version.get(), 0));
    // Both keys must reach the one script row through its ScriptIndex.
    for (const char* key : {"1.3.6.1.4.1.367", "1.3.6.1.4.1.367.1.1"}) {
        KRSQLiteStatement row;
        ASSERT_EQ(SQLITE_OK,
                  KRSQLitePrepare(db,
                                  "SELECT S.Name, S.Script, S.Version FROM tblScripts AS S INNER "
                                  "JOIN tblOidKey AS K ON S.ScriptIndex = K.ScriptIndex WHERE K.Key = ?",
                                  row));
        sqlite3_stmt* statement = row.get();
        sqlite3_bind_text(statement, 1, key, -1, SQLITE_STATIC);
        ASSERT_EQ(SQLITE_ROW, sqlite3_step(statement)) << key;
        EXPECT_STREQ("RICOH", reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        EXPECT_STREQ("3.0", reinterpret_cast<const char*>(sqlite3_column_text(statement, 2)));
        std::string text;
        std::string error;
        ASSERT_TRUE(SWCipher::Decipher(DefaultScriptCipher(),
                                       reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)), text,
                                       error))
            << error;
        // The deciphered text has no CRs, because they were removed before the script was stored.
        EXPECT_EQ("--Key:1.3.6.1.4.1.367\n--Key:1.3.6.1.4.1.367.1.1\n--Ver:3.0\nx = 1\n", text);
    }
    // After a successful write no temporary file remains.
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp" + std::to_string(getpid())));
}

// The shipped scripts compile, carry the core names as keys and each serves exactly its own name.
TEST(DeviceScriptsBuilder, CoreScriptsPack) {
    CDeviceScriptsBuilder builder(DefaultScriptCipher());
    const std::vector<std::string> core = {"STRICT",      "COMMON",        "DEFAULT",      "DISCOVERY",
                                           "OKICOMMON",   "BROTHERCOMMON", "XEROXCOMMON",  "SAMSUNGCOMMON",
                                           "RICOHCOMMON", "KONICACOMMON",  "LEXMARKCOMMON"};
    for (const std::string& name : core) {
        ASSERT_TRUE(builder.mblnAddFile(
            std::string(ZEM_SOURCE_DIR) + "/DeviceScripts/scripts/" + name + ".lua", DeviceScriptKind::Core))
            << builder.GetErrorText();
        // back() is the script just added; its keys must be exactly its own name.
        EXPECT_EQ(std::vector<std::string>{name}, builder.Scripts().back().Keys);
    }
}

}  // namespace
