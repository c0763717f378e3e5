/*
 * Checks that a CKRScriptSnapshot built from a database path, a loose-script folder and a cipher
 * answers every key exactly as the direct CKRLuaScriptLookup calls do, for both loose files and
 * database rows. The fixture fills a fresh temporary folder and database with duplicate keys,
 * missing versions, trailing blanks, an overlong version, a late header and entries that are not
 * scripts. Each test then builds its own snapshots over that data. The tests cover database
 * failures, a snapshot keeping what it saw while a later one sees changes, concurrent use, and
 * compiled script text behaving like its source under Lua.
 */
#include <gtest/gtest.h>

#include <lua.hpp>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ScanEngine/CKRLuaScriptLookup.h"
#include "ScanEngine/CKRScriptDatabase.h"
#include "ScanEngine/CKRScriptSnapshot.h"
#include "ScanEngine/KRLuaErrorText.h"
#include "ScanEngine/KRLuaState.h"
#include "ScanEngine/tests/ScriptDatabaseFixture.h"
#include "common/SWCipherKeys.h"
#include "platform/tests/TempFolder.h"

namespace {

using Fixture = ScriptDatabaseFixture;

// Both the snapshot and the direct database lookup get cipher parameters built this same way, so
// any difference in their answers comes from the lookup and not from the key.
SWCipherParams DefaultCipher() {
    return SWCipherKeys::Script(SWSettingReader());
}

// The loose files and database rows of the lookup's own cases, and every key those cases ask for.
class ScriptSnapshotTest : public ::testing::Test {
  protected:
    // Runs before each test body on a new mRoot. A failed database write is recorded as a test
    // failure but does not stop construction.
    ScriptSnapshotTest() {
        std::filesystem::create_directory(mScripts);
        // Two files share DUP. The threaded test expects m_dup.lua, and the change test expects
        // a_dup.lua once it exists, so the name that sorts first wins whatever order the files
        // were written in.
        Fixture::WriteFile(mScripts + "/z_dup.lua", "--Key:DUP\n--Ver:z\n");
        Fixture::WriteFile(mScripts + "/m_dup.lua", "--Key:DUP\n--Ver:m\n");
        // CRLF line endings and two key lines in one file; the change test expects version "1.5"
        // for both keys.
        Fixture::WriteFile(mScripts + "/exact.lua",
                           "--Key:1.3.6.1.4.1.999\r\n--Key:1.3.6.1.4.1.367.1.1\r\n--Ver:1.5\r\nX = 1\r\n");
        // The change test expects "3" for NOVER while d_nover.lua exists, and an empty version
        // once only this file, which has no version line, is left.
        Fixture::WriteFile(mScripts + "/c_nover.lua", "--Key:NOVER\nlocal x\n");
        Fixture::WriteFile(mScripts + "/d_nover.lua", "--Key:NOVER\n--Ver:3\n");
        // The key carries a trailing blank, and mKeys asks for it both with and without the blank.
        Fixture::WriteFile(mScripts + "/blank.lua", "--Key:BLANK \n--Ver:1\n");
        // A version of 1100 characters.
        Fixture::WriteFile(mScripts + "/long.lua", "--Key:LONG\n--Ver:" + std::string(1100, '9') + "\n");
        // The header comes after a line of code.
        Fixture::WriteFile(mScripts + "/late.lua", "X = 1\n--Key:LATE\n--Ver:1\n");
        // Ends in .txt rather than .lua.
        Fixture::WriteFile(mScripts + "/other.txt", "--Key:TXT\n--Ver:1\n");
        // A directory whose name ends in .lua.
        std::filesystem::create_directory(mScripts + "/dir.lua");
        // The change test reads each row's first field back as Name and its deciphered third field
        // as Text. K sits in two rows, and the threaded test expects "first" for it. The broken
        // row's text cannot be deciphered.
        EXPECT_TRUE(Fixture::Write(mDatabase,
                                   {{"first", "7", Fixture::Encipher("return 1"), {"1.3.6.1.4.1.367", "K"}},
                                    {"second", "NULL", Fixture::Encipher("return 2"), {"K", "NOVERSION"}},
                                    {"broken", "1", "not a cipher text", {"BROKEN"}}}));
    }

    // Must stay declared before mScripts and mDatabase. Members are initialised in declaration
    // order, and both paths are built from mRoot.
    TempFolder mRoot;
    const std::string mScripts = mRoot / "scripts";
    const std::string mDatabase = mRoot / "devices.dat";
    // Stored keys plus near misses: a key with and without its trailing blank, shortened forms of
    // the dotted keys, a lower-case k, a key holding quotes, the undecipherable row and the empty
    // key.
    const std::vector<std::string> mKeys = {"1.3.6.1.4.1.367.1.1",
                                            "1.3.6.1.4.1.999",
                                            "DUP",
                                            "NOVER",
                                            "BLANK",
                                            "BLANK ",
                                            "LONG",
                                            "LATE",
                                            "TXT",
                                            "1.3.6.1.4.1.367.1",
                                            "1.3.6.1.4.1.367",
                                            "K",
                                            "NOVERSION",
                                            "k",
                                            "x' OR '1'='1",
                                            "BROKEN",
                                            ""};
};

// All four fields are compared, so a kept answer must match the direct one even when nothing was
// found.
void ExpectSame(const KRScriptMatch& snapshot, const KRScriptMatch& direct) {
    EXPECT_EQ(snapshot.Found, direct.Found);
    EXPECT_EQ(snapshot.Name, direct.Name);
    EXPECT_EQ(snapshot.Version, direct.Version);
    EXPECT_EQ(snapshot.Text, direct.Text);
}

// Loads the chunk named by the text and runs it: the load status and what the run returned or raised.
std::string LoadAndRun(const std::string& chunk, const std::string& text) {
    // A fresh state for each call, so the two runs being compared share no globals.
    KRLuaStatePtr state(luaL_newstate());
    lua_State* L = state.get();
    luaL_openlibs(L);
    std::string outcome;
    // The source text serves as the chunk name for both forms, so their error messages carry the
    // same name and can be compared as strings.
    if (luaL_loadbuffer(L, chunk.data(), chunk.size(), text.c_str()) != 0) {
        outcome = "load: " + KRLuaErrorText(L, -1);
    } else if (lua_pcall(L, 0, 1, 0) != 0) {
        outcome = "run: " + KRLuaErrorText(L, -1);
    } else {
        outcome = "ok: " + KRLuaErrorText(L, -1);
    }
    return outcome;
}

}  // namespace

TEST_F(ScriptSnapshotTest, AnswersAsTheDirectLookup) {
    CKRScriptDatabase db;
    std::string error;
    ASSERT_TRUE(db.Open(mDatabase, error)) << error;
    // Opened on the same file as db, so both lookups read the same rows.
    const CKRScriptSnapshot snapshot(mDatabase, mScripts, DefaultCipher());
    ASSERT_TRUE(snapshot.DatabaseOpen());
    // Asked twice: the second answer comes from what the first one kept.
    for (int round = 0; round < 2; ++round) {
        for (const std::string& key : mKeys) {
            SCOPED_TRACE(key + " round " + std::to_string(round));
            KRScriptMatch direct;
            KRScriptMatch kept;
            // The file lookup returns true for every key; whether something matched is carried in
            // Found.
            EXPECT_TRUE(CKRLuaScriptLookup::mblnFindScriptInFiles(mScripts, key, direct));
            EXPECT_TRUE(snapshot.mblnFindScriptInFiles(key, kept));
            ExpectSame(kept, direct);

            std::string directError;
            std::string keptError;
            // The boolean and the error text must both agree, including for the undecipherable row
            // and the empty key.
            const bool directOk = CKRLuaScriptLookup::mblnFindScriptInDatabase(db.Handle(), DefaultCipher(),
                                                                               key, direct, directError);
            EXPECT_EQ(snapshot.mblnFindScriptInDatabase(key, kept, keptError), directOk);
            ExpectSame(kept, direct);
            EXPECT_EQ(keptError, directError);
        }
    }

    // An empty folder path gives no loose scripts: a lookup still succeeds, with Found false.
    const CKRScriptSnapshot none(mDatabase, "", DefaultCipher());
    KRScriptMatch match;
    EXPECT_TRUE(none.mblnFindScriptInFiles("DUP", match));
    EXPECT_FALSE(match.Found);
    EXPECT_EQ(none.LooseScriptCount(), 0u);
}

TEST_F(ScriptSnapshotTest, DatabaseFailuresAreTheDirectOnes) {
    // The path does not exist, and the snapshot must not create it.
    const CKRScriptSnapshot missing(mRoot / "none.dat", mScripts, DefaultCipher());
    EXPECT_FALSE(missing.DatabaseOpen());
    EXPECT_FALSE(std::filesystem::exists(mRoot / "none.dat"));
    KRScriptMatch match;
    std::string error;
    EXPECT_FALSE(missing.mblnFindScriptInDatabase("K", match, error));
    EXPECT_FALSE(error.empty());

    // A zero-byte file opens as a database but has no tblScripts table.
    Fixture::WriteFile(mRoot / "empty.dat", "");
    const CKRScriptSnapshot empty(mRoot / "empty.dat", mScripts, DefaultCipher());
    EXPECT_TRUE(empty.DatabaseOpen());
    // The same message on the second ask shows that a failure is answered alike each time.
    for (int round = 0; round < 2; ++round) {
        error.clear();
        EXPECT_FALSE(empty.mblnFindScriptInDatabase("K", match, error));
        EXPECT_EQ(error, "no such table: tblScripts");
    }
}

// A run keeps the scripts it started with; the next run's snapshot sees what changed in between.
TEST_F(ScriptSnapshotTest, ChangesAreSeenByTheNextSnapshot) {
    const CKRScriptSnapshot first(mDatabase, mScripts, DefaultCipher());
    KRScriptMatch match;
    std::string error;
    // This first lookup happens before anything on disk changes.
    ASSERT_TRUE(first.mblnFindScriptInDatabase("K", match, error)) << error;

    // The rewritten file drops key 1.3.6.1.4.1.999 and moves the other key to version 2.0.
    Fixture::WriteFile(mScripts + "/exact.lua", "--Key:1.3.6.1.4.1.367.1.1\n--Ver:2.0\nX = 2\n");
    Fixture::WriteFile(mScripts + "/a_dup.lua", "--Key:DUP\n--Ver:a\n");
    std::filesystem::remove(mScripts + "/d_nover.lua");
    // The database is replaced by one holding only "third".
    std::filesystem::remove(mDatabase);
    ASSERT_TRUE(Fixture::Write(mDatabase, {{"third", "8", Fixture::Encipher("return 3"), {"K"}}}));
    const CKRScriptSnapshot second(mDatabase, mScripts, DefaultCipher());

    struct Case {
        const char* key;
        const char* firstVersion;
        const char* secondVersion;
    };
    const Case cases[] = {
        {"1.3.6.1.4.1.367.1.1", "1.5", "2.0"},
        {"1.3.6.1.4.1.999", "1.5", ""},
        {"DUP", "m", "a"},
        {"NOVER", "3", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // Return values are ignored here; only the version is checked.
        first.mblnFindScriptInFiles(c.key, match);
        EXPECT_EQ(match.Version, c.firstVersion);
        second.mblnFindScriptInFiles(c.key, match);
        EXPECT_EQ(match.Version, c.secondVersion);
        KRScriptMatch direct;
        // The second snapshot must agree with a direct lookup made now, after the changes.
        CKRLuaScriptLookup::mblnFindScriptInFiles(mScripts, c.key, direct);
        ExpectSame(match, direct);
    }
    // Still "first", although the file it came from has been deleted, so the first snapshot
    // answers from rows it read when built.
    ASSERT_TRUE(first.mblnFindScriptInDatabase("K", match, error)) << error;
    EXPECT_EQ(match.Name, "first");
    ASSERT_TRUE(second.mblnFindScriptInDatabase("K", match, error)) << error;
    EXPECT_EQ(match.Name, "third");
    EXPECT_EQ(match.Text, "return 3");
}

TEST_F(ScriptSnapshotTest, SharedByManyThreads) {
    const CKRScriptSnapshot snapshot(mDatabase, mScripts, DefaultCipher());
    std::vector<std::thread> threads;
    // Each thread only adds to its own slot, so the counters need no locking. They are read only
    // after every join.
    std::vector<int> wrong(8, 0);
    for (size_t t = 0; t < wrong.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                KRScriptMatch match;
                std::string error;
                snapshot.mblnFindScriptInFiles("DUP", match);
                wrong[t] += match.Name != "m_dup.lua";
                // Odd rounds ask for K and even rounds for NOVERSION, so both rows are read
                // concurrently.
                const bool ok = snapshot.mblnFindScriptInDatabase(i % 2 ? "K" : "NOVERSION", match, error);
                wrong[t] += !ok || match.Name != (i % 2 ? "first" : "second");
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int count : wrong) {
        EXPECT_EQ(count, 0);
    }
}

// The compiled form stands for the text: same results, same error positions and chunk name.
TEST_F(ScriptSnapshotTest, CompiledScriptsBehaveAsTheirText) {
    const CKRScriptSnapshot snapshot(mDatabase, mScripts, DefaultCipher());
    // One chunk returns a value, one fails by indexing nil, and one raises from inside a function
    // after a blank line. Their error texts carry line positions that the compiled form must
    // reproduce.
    const std::string texts[] = {
        "--Key:A\n--Ver:1\nlocal t = {}\nfor i = 1, 3 do t[#t + 1] = i * 2 end\nreturn table.concat(t, "
        "',')\n",
        "--Key:B\n--Ver:1\nlocal x = nil\nreturn x.field\n",
        "--Key:C\n--Ver:1\nfunction f() error('deep') end\n\nf()\n",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        // A pointer owned by the snapshot; it is expected to be null when the text does not
        // compile.
        const std::string* compiled = snapshot.Compiled(text);
        ASSERT_NE(compiled, nullptr);
        EXPECT_NE(*compiled, text);
        // The outcomes match as whole strings, including any error position and chunk name.
        EXPECT_EQ(LoadAndRun(*compiled, text), LoadAndRun(text, text));
        EXPECT_EQ(snapshot.Compiled(text), compiled);  // compiled once
    }
    EXPECT_EQ(LoadAndRun(texts[0], texts[0]), "ok: 2,4,6");
    // A syntax error gives no compiled form.
    EXPECT_EQ(snapshot.Compiled("--Key:D\n--Ver:1\nfunction (\n"), nullptr);
}
