/*
 * Tests script lookup: matching a device key to a Lua script, either in a folder of .lua files by
 * their header lines or in an enciphered SQLite script database. It also tests reading that
 * database's version. File cases write scripts into a TempFolder and call mblnFindScriptInFiles.
 * Database cases build a database through ScriptDatabaseFixture, open it with CKRScriptDatabase,
 * and pass its handle and the script cipher parameters to mblnFindScriptInDatabase. Both lookups
 * report success apart from whether a script matched: a missing folder or unmatched key still
 * returns true with Found false, while a database or decipher failure returns false with a
 * message.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ScanEngine/CKRLuaScriptLookup.h"
#include "ScanEngine/CKRScriptDatabase.h"
#include "ScanEngine/KRSQLiteHandles.h"
#include "ScanEngine/tests/ScriptDatabaseFixture.h"
#include "common/SWCipherKeys.h"
#include "platform/tests/TempFolder.h"
#include "platform/tests/TestSupport.h"
#include "tests/tools/CipherReference.h"

extern char** environ;

namespace {

using Fixture = ScriptDatabaseFixture;

// The script cipher parameters built from a default settings reader; every database lookup below
// deciphers with them.
SWCipherParams DefaultCipher() {
    return SWCipherKeys::Script(SWSettingReader());
}

// Enciphers a file with the independent reference (pycryptodome); false when it did not run.
bool ReferenceEncipher(const std::string& in, const std::string& out) {
    // Only a zero exit status from the reference run counts as success.
    return RunCipherReference("encipher", "script", {{in, out}}) == 0;
}

}  // namespace

// VendorId keeps the prefix up to and including the first component after 1.3.6.1.4.1, but only
// when at least one more component follows. So 1.3.6.1.4.1.11.2.3.9.1 gives 1.3.6.1.4.1.11, while
// 1.3.6.1.4.1.9, an exact enterprise prefix and non-OID text give an empty string.
TEST(ScriptLookup, VendorIdCutsAfterTheEnterpriseNumber) {
    const std::pair<const char*, const char*> cases[] = {
        {"1.3.6.1.4.1.367.1.1", "1.3.6.1.4.1.367"},
        {"1.3.6.1.4.1.11.2.3.9.1", "1.3.6.1.4.1.11"},
        {"1.3.6.1.4.1.9", ""},
        {"1.3.6.1.4.1.367", ""},
        {"STRICT", ""},
        {"", ""},
    };
    for (const auto& [key, vendor] : cases) {
        EXPECT_EQ(CKRLuaScriptLookup::VendorId(key), vendor) << key;
    }
}

// These cases show the header rules. A file may declare several --Key lines, and keys compare
// exactly, trailing spaces included. A file needs a --Ver line. An over-long version and keys
// after a code line do not count, and only .lua files are read. Among duplicates, the
// alphabetically first file name wins.
TEST(ScriptLookup, FilesAreMatchedByTheirHeader) {
    TempFolder folder;
    // Written in reverse order: the lookup must not depend on the directory's order.
    Fixture::WriteFile(folder / "z_dup.lua", "--Key:DUP\n--Ver:z\n");
    Fixture::WriteFile(folder / "m_dup.lua", "--Key:DUP\n--Ver:m\n");
    Fixture::WriteFile(folder / "exact.lua",
                       "--Key:1.3.6.1.4.1.999\r\n--Key:1.3.6.1.4.1.367.1.1\r\n--Ver:1.5\r\nX = 1\r\n");
    Fixture::WriteFile(folder / "c_nover.lua", "--Key:NOVER\nlocal x\n");
    Fixture::WriteFile(folder / "d_nover.lua", "--Key:NOVER\n--Ver:3\n");
    Fixture::WriteFile(folder / "blank.lua", "--Key:BLANK \n--Ver:1\n");
    Fixture::WriteFile(folder / "long.lua", "--Key:LONG\n--Ver:" + std::string(1100, '9') + "\n");
    Fixture::WriteFile(folder / "late.lua", "X = 1\n--Key:LATE\n--Ver:1\n");
    Fixture::WriteFile(folder / "other.txt", "--Key:TXT\n--Ver:1\n");

    struct Case {
        const char* key;
        bool found;
        const char* name;
        const char* version;
    };
    const Case cases[] = {
        {"1.3.6.1.4.1.367.1.1", true, "exact.lua", "1.5"},
        {"1.3.6.1.4.1.999", true, "exact.lua", "1.5"},
        {"DUP", true, "m_dup.lua", "m"},
        {"NOVER", true, "d_nover.lua", "3"},
        {"BLANK", false, "", ""},
        {"BLANK ", true, "blank.lua", "1"},
        {"LONG", false, "", ""},
        {"LATE", false, "", ""},
        {"TXT", false, "", ""},
        {"1.3.6.1.4.1.367.1", false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        KRScriptMatch match;
        EXPECT_TRUE(CKRLuaScriptLookup::mblnFindScriptInFiles(folder.Path(), c.key, match));
        EXPECT_EQ(match.Found, c.found);
        EXPECT_EQ(match.Name, c.name);
        EXPECT_EQ(match.Version, c.version);
    }
    KRScriptMatch match;
    // A trailing slash on the folder is accepted, and the returned Text has every CRLF turned into
    // LF.
    CKRLuaScriptLookup::mblnFindScriptInFiles(folder.Path() + "/", "1.3.6.1.4.1.367.1.1", match);
    EXPECT_EQ(match.Text, "--Key:1.3.6.1.4.1.999\n--Key:1.3.6.1.4.1.367.1.1\n--Ver:1.5\nX = 1\n");

    // An empty or missing folder is not an error: the call still succeeds, just without a match.
    EXPECT_TRUE(CKRLuaScriptLookup::mblnFindScriptInFiles("", "DUP", match));
    EXPECT_FALSE(match.Found);
    EXPECT_TRUE(CKRLuaScriptLookup::mblnFindScriptInFiles(folder / "missing", "DUP", match));
    EXPECT_FALSE(match.Found);
}

// Each row carries a name, a version, the cipher text and the keys bound to it. A NULL version
// reads back as empty, and keys compare case-sensitively. The key with quotes finds nothing, so it
// is matched as a value rather than read as SQL. A row whose text cannot be deciphered fails the
// call with an error.
TEST(ScriptLookup, DatabaseScriptsAreFoundByBoundKeyAndDeciphered) {
    TempFolder folder;
    const std::string path = folder / "devices.dat";
    ASSERT_TRUE(Fixture::Write(path, {{"first", "7", Fixture::Encipher("return 1"), {"1.3.6.1.4.1.367", "K"}},
                                      {"second", "NULL", Fixture::Encipher("return 2"), {"K", "NOVERSION"}},
                                      {"broken", "1", "not a cipher text", {"BROKEN"}}}));
    CKRScriptDatabase db;
    std::string error;
    ASSERT_TRUE(db.Open(path, error)) << error;

    struct Case {
        const char* key;
        bool ok;
        bool found;
        const char* name;
        const char* version;
        const char* text;
    };
    const Case cases[] = {
        {"1.3.6.1.4.1.367", true, true, "first", "7", "return 1"},
        {"K", true, true, "first", "7", "return 1"},  // only the first row counts
        {"NOVERSION", true, true, "second", "", "return 2"},
        {"k", true, false, "", "", ""},
        {"x' OR '1'='1", true, false, "", "", ""},
        {"BROKEN", false, false, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        KRScriptMatch match;
        // error is reused across cases, so it is cleared to keep the empty-on-success check
        // meaningful.
        error.clear();
        EXPECT_EQ(
            CKRLuaScriptLookup::mblnFindScriptInDatabase(db.Handle(), DefaultCipher(), c.key, match, error),
            c.ok);
        EXPECT_EQ(match.Found, c.found);
        EXPECT_EQ(match.Name, c.name);
        EXPECT_EQ(match.Version, c.version);
        EXPECT_EQ(match.Text, c.text);
        EXPECT_EQ(error.empty(), c.ok) << error;
    }
}

// A database holding only tblVersion opens fine, but the lookup query then fails. The SQLite
// message is passed through unchanged as the error.
TEST(ScriptLookup, DatabaseErrorsCarryTheLibraryMessage) {
    TempFolder folder;
    const std::string path = folder / "devices.dat";
    {
        sqlite3* raw = nullptr;
        const int opened = sqlite3_open(path.c_str(), &raw);
        // The handle wrapper takes ownership before the status check, so the connection is closed
        // even when the assertion fails. The end of the block closes it before the database is
        // reopened.
        KRSQLiteDb writer(raw);
        ASSERT_EQ(opened, SQLITE_OK);
        Fixture::Exec(writer.get(), "CREATE TABLE tblVersion (Version INTEGER);");
    }

    CKRScriptDatabase db;
    std::string error;
    ASSERT_TRUE(db.Open(path, error));
    KRScriptMatch match;
    EXPECT_FALSE(
        CKRLuaScriptLookup::mblnFindScriptInDatabase(db.Handle(), DefaultCipher(), "K", match, error));
    EXPECT_EQ(error, "no such table: tblScripts");
}

// Opening a path that does not exist fails with a message and must not leave a file behind. The
// version query likewise returns 0 without creating one, and an empty path behaves the same way.
TEST(ScriptLookup, ScriptDatabaseIsNeverCreated) {
    TempFolder folder;
    const std::string path = folder / "devices.dat";
    CKRScriptDatabase db;
    std::string error;
    EXPECT_FALSE(db.Open(path, error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(CKRLuaScriptLookup::mintGetScriptDBVersion(path), 0);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(db.Open("", error));
    EXPECT_EQ(CKRLuaScriptLookup::mintGetScriptDBVersion(""), 0);
}

// Version 2024 round-trips, while the -1 database and a file that is not a database both read as
// 0. So 0 stands for every version that cannot be read.
TEST(ScriptLookup, DatabaseVersion) {
    TempFolder folder;
    ASSERT_TRUE(Fixture::Write(folder / "v.dat", {}, 2024));
    ASSERT_TRUE(Fixture::Write(folder / "empty.dat", {}, -1));
    Fixture::WriteFile(folder / "junk.dat", "this is not a database");
    EXPECT_EQ(CKRLuaScriptLookup::mintGetScriptDBVersion(folder / "v.dat"), 2024);
    EXPECT_EQ(CKRLuaScriptLookup::mintGetScriptDBVersion(folder / "empty.dat"), 0);
    EXPECT_EQ(CKRLuaScriptLookup::mintGetScriptDBVersion(folder / "junk.dat"), 0);
}

// The cipher text comes from an independent implementation, so a key, IV or padding fault on our side
// cannot hide behind the same fault in the fixture.
TEST(ScriptLookup, ReferenceEncipheredScriptIsRead) {
    TempFolder folder;
    // Non-ASCII bytes and a 37-character tail give the text an irregular length and content, which
    // the round trip must keep byte for byte.
    const std::string plain =
        "--Key:KAT\n--Ver:1\nreturn 'known answer' -- \xC3\xA4\n" + std::string(37, 'x');
    Fixture::WriteFile(folder / "plain.lua", plain);
    ASSERT_TRUE(ReferenceEncipher(folder / "plain.lua", folder / "cipher.txt"));
    const std::string path = folder / "devices.dat";
    ASSERT_TRUE(Fixture::Write(path, {{"kat.lua", "1", ReadAll(folder / "cipher.txt"), {"KAT"}}}));
    CKRScriptDatabase db;
    std::string error;
    ASSERT_TRUE(db.Open(path, error));
    KRScriptMatch match;
    ASSERT_TRUE(
        CKRLuaScriptLookup::mblnFindScriptInDatabase(db.Handle(), DefaultCipher(), "KAT", match, error))
        << error;
    EXPECT_TRUE(match.Found);
    // Text must equal the plain file exactly, including its LF line ends.
    EXPECT_EQ(match.Text, plain);
}
