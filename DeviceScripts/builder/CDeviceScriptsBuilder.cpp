/*
 * Packs Lua device scripts into one enciphered SQLite database. mblnAddFile reads a file, drops
 * carriage returns, names the script after the file's stem, checks its header with mblnParseHeader
 * and, for a core script, its keys; mblnAddScript then rejects blank-edged or already taken keys
 * and compiles the text before appending it to mScripts. mblnWrite writes every stored script in
 * one transaction to a temporary file and renames that over the target. Every failure goes through
 * mblnFail, so after a false result GetErrorText holds the reason.
 */
#include "DeviceScripts/builder/CDeviceScriptsBuilder.h"

#include "ScanEngine/CKRLuaDeviceScriptRunner.h"
#include "ScanEngine/KRLuaState.h"
#include "ScanEngine/KRSQLiteHandles.h"
#include "ScanEngine/KRScriptHeader.h"
#include "platform/SWFileOps.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <lua.hpp>
#include <memory>
#include <set>
#include <sstream>

namespace {

// True for an empty key too; a key read as "1.3.6.1.4.1.9 " fails on its trailing blank. The cast
// to unsigned char keeps std::isspace defined for bytes above 127.
bool HasBlankEdge(const std::string& key) {
    return key.empty() || std::isspace(static_cast<unsigned char>(key.front())) ||
           std::isspace(static_cast<unsigned char>(key.back()));
}

// Exact, case-sensitive match against the engine's list, so "common" is not "COMMON".
bool IsCoreScriptName(const std::string& key) {
    const auto& names = CKRLuaDeviceScriptRunner::kCoreScripts;
    return std::find(names.begin(), names.end(), key) != names.end();
}

// Joins the engine's names with ", " and no leading separator, for the error text of mblnAddFile.
std::string CoreScriptNames() {
    std::string list;
    for (const char* name : CKRLuaDeviceScriptRunner::kCoreScripts) {
        list += (list.empty() ? "" : ", ") + std::string(name);
    }
    return list;
}

}  // namespace

bool CDeviceScriptsBuilder::mblnFail(const std::string& text) {
    mstrErrorText = text;
    return false;
}

// Both outputs are cleared first, so a false result leaves them empty. KRScriptHeader parses the
// header; the walk below then requires the key lines and the version line to come first and in
// that order, each from column 0. For "--Key:A\n-- comment\n--Ver:1\n", the second line does not
// start with "--Ver:1", so it fails. A trailing CR left by getline still passes, because only the
// prefix is compared.
bool CDeviceScriptsBuilder::mblnParseHeader(const std::string& text, std::vector<std::string>& keys,
                                            std::string& version) {
    keys.clear();
    version.clear();
    KRScriptHeader header;
    if (!header.Read(text)) {
        return false;
    }
    // The engine finds a marker anywhere in a line; scripts we ship put it first, so a key is as written.
    std::istringstream lines(text);
    std::string line;
    for (const std::string& expected : header.Keys) {
        std::getline(lines, line);
        if (line.rfind("--Key:" + expected, 0) != 0) {
            return false;
        }
    }
    std::getline(lines, line);
    if (line.rfind("--Ver:" + header.Version, 0) != 0) {
        return false;
    }
    keys = header.Keys;
    version = header.Version;
    return true;
}

bool CDeviceScriptsBuilder::mblnAddFile(const std::string& path, DeviceScriptKind kind) {
    CDeviceScript script;
    std::string ignored;
    if (!SWFileOps::ReadFile(path, script.Text, ignored)) {
        return mblnFail("Cannot read " + path);
    }
    // Stored with LF line ends, as the engine reads loose files.
    script.Text = KRWithoutCarriageReturns(script.Text);
    // "dir/STRICT.lua" gives the name "STRICT", which error texts and tblScripts.Name use.
    script.Name = std::filesystem::path(path).stem().string();
    if (!mblnParseHeader(script.Text, script.Keys, script.Version)) {
        return mblnFail(path + ": the script must begin with \"--Key:\" lines followed by a \"--Ver:\" line");
    }
    // The core-name rule is applied only here; calling mblnAddScript directly skips it.
    if (kind == DeviceScriptKind::Core) {
        for (const std::string& key : script.Keys) {
            if (!IsCoreScriptName(key)) {
                return mblnFail(path + ": core script key \"" + key + "\" is none the engine loads (" +
                                CoreScriptNames() + ")");
            }
        }
    }
    return mblnAddScript(std::move(script));
}

bool CDeviceScriptsBuilder::mblnAddScript(CDeviceScript script) {
    for (const std::string& key : script.Keys) {
        if (HasBlankEdge(key)) {
            return mblnFail(script.Name + ": key \"" + key + "\" is empty or has blanks around it");
        }
        for (const CDeviceScript& other : mScripts) {
            for (const std::string& taken : other.Keys) {
                if (taken == key) {
                    return mblnFail(script.Name + ": key " + key + " is already served by " + other.Name);
                }
            }
        }
    }
    // A fresh state serves only to compile: luaL_loadbuffer parses the text without running it, so
    // none of the script's top-level code runs here. The chunk name makes Lua's message name the
    // script.
    KRLuaStatePtr L(luaL_newstate());
    if (!L) {
        return mblnFail("Cannot create a Lua state");
    }
    if (luaL_loadbuffer(L.get(), script.Text.data(), script.Text.size(), script.Name.c_str()) != 0) {
        // The message may be absent, hence the fallback text.
        const char* message = lua_tostring(L.get(), -1);
        return mblnFail(script.Name + " does not compile: " + (message ? message : "unknown error"));
    }
    // The script is appended only after every check passes, so a rejected script leaves mScripts
    // as it was. Its position later decides its ScriptIndex.
    mScripts.push_back(std::move(script));
    return true;
}

bool CDeviceScriptsBuilder::mblnWrite(const std::string& path, int version) {
    // The process id keeps writers in different processes apart, as in "devices.dat.tmp1234". A
    // leftover file from an earlier run is removed first.
    const std::string temporary = path + ".tmp" + std::to_string(getpid());
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    sqlite3* raw = nullptr;
    const int opened =
        sqlite3_open_v2(temporary.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    KRSQLiteDb db(raw);
    // The SQLite message is read before the handle is closed. A null handle after sqlite3_open_v2
    // means it could not allocate, hence "out of memory". The temporary file is deleted, so no
    // partial database stays behind.
    auto fail = [&](const std::string& what) {
        const std::string detail = db ? sqlite3_errmsg(db.get()) : "out of memory";
        db.reset();
        std::filesystem::remove(temporary, ignored);
        return mblnFail(what + ": " + detail);
    };
    if (opened != SQLITE_OK) {
        return fail("Cannot create " + temporary);
    }
    // BEGIN opens the transaction that the COMMIT below closes, so all rows land together. Key is
    // tblOidKey's primary key, so a key can map to one script only.
    static const char* const kSchema =
        "BEGIN;"
        "CREATE TABLE tblVersion (Version INTEGER NOT NULL);"
        "CREATE TABLE tblScripts (ScriptIndex INTEGER PRIMARY KEY, Name TEXT NOT NULL, Script TEXT NOT NULL,"
        " Version TEXT NOT NULL);"
        "CREATE TABLE tblOidKey (Key TEXT NOT NULL PRIMARY KEY, ScriptIndex INTEGER NOT NULL"
        " REFERENCES tblScripts (ScriptIndex));";
    if (sqlite3_exec(db.get(), kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
        return fail("Cannot create the tables");
    }
    auto prepare = [&](const char* sql) {
        KRSQLiteStatement statement;
        KRSQLitePrepare(db.get(), sql, statement);
        return statement;
    };
    KRSQLiteStatement versionRow = prepare("INSERT INTO tblVersion (Version) VALUES (?)");
    KRSQLiteStatement scriptRow =
        prepare("INSERT INTO tblScripts (ScriptIndex, Name, Script, Version) VALUES (?, ?, ?, ?)");
    KRSQLiteStatement keyRow = prepare("INSERT INTO tblOidKey (Key, ScriptIndex) VALUES (?, ?)");
    // KRSQLitePrepare leaves the statement empty when preparation fails, which this test catches.
    if (!versionRow || !scriptRow || !keyRow) {
        return fail("Cannot prepare the inserts");
    }
    sqlite3_bind_int(versionRow.get(), 1, version);
    if (sqlite3_step(versionRow.get()) != SQLITE_DONE) {
        return fail("Cannot write the version");
    }
    // Indexes start at 1: the first stored script gets ScriptIndex 1, and its keys' rows point to
    // that value.
    int index = 0;
    for (const CDeviceScript& script : mScripts) {
        ++index;
        std::string enciphered;
        std::string error;
        if (!SWCipher::Encipher(mCipher, script.Text, enciphered, error)) {
            // This repeats fail's cleanup by hand because the reason comes from the cipher, not
            // from SQLite.
            db.reset();
            std::filesystem::remove(temporary, ignored);
            return mblnFail(script.Name + " could not be enciphered: " + error);
        }
        // The statement is reset before each rebind so that one prepared insert serves every
        // script; the reset on the first pass does nothing.
        sqlite3_reset(scriptRow.get());
        sqlite3_bind_int(scriptRow.get(), 1, index);
        sqlite3_bind_text(scriptRow.get(), 2, script.Name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(scriptRow.get(), 3, enciphered.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(scriptRow.get(), 4, script.Version.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(scriptRow.get()) != SQLITE_DONE) {
            return fail("Cannot write " + script.Name);
        }
        for (const std::string& key : script.Keys) {
            sqlite3_reset(keyRow.get());
            sqlite3_bind_text(keyRow.get(), 1, key.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(keyRow.get(), 2, index);
            if (sqlite3_step(keyRow.get()) != SQLITE_DONE) {
                return fail("Cannot write key " + key);
            }
        }
    }
    // The statements are released so none is left open on the connection when it is committed and
    // closed.
    versionRow.reset();
    scriptRow.reset();
    keyRow.reset();
    if (sqlite3_exec(db.get(), "COMMIT;", nullptr, nullptr, nullptr) != SQLITE_OK) {
        return fail("Cannot commit");
    }
    // The connection closes before the rename, so the file is complete when it takes the target's
    // name.
    db.reset();
    std::filesystem::permissions(temporary, std::filesystem::perms(0644), ignored);
    std::filesystem::rename(temporary, path, ignored);
    // std::filesystem clears the error code on success, so this tests the rename alone; any
    // permissions error was overwritten.
    if (ignored) {
        std::filesystem::remove(temporary, ignored);
        return mblnFail("Cannot move the database to " + path);
    }
    return true;
}
