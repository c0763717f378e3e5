/*
 * Creates SQLite script databases and plain files for the tests of the script lookup and the
 * runner. The schema has a version table, scripts keyed by an index, and OID keys that point at
 * those indexes. Encipher produces the Script column's cipher text. Write creates the schema, adds
 * the version row when asked, then adds one row per script and one tblOidKey row per key. Scripts
 * are numbered from 1 in list order. Every step's success is folded into one flag, so the caller
 * learns only whether everything worked.
 */
#pragma once

#include <sqlite3.h>

#include <fstream>
#include <string>
#include <vector>

#include "ScanEngine/KRSQLiteHandles.h"
#include "common/SWCipher.h"
#include "common/SWCipherKeys.h"

// Writes small script databases and script files for the tests of the script lookup and the runner.
class ScriptDatabaseFixture {
  public:
    struct Script {
        std::string name;
        std::string version;  // "NULL" leaves the column NULL
        std::string enciphered;
        std::vector<std::string> keys;
    };

    // The cipher text of a plain script under the default script cipher.
    static std::string Encipher(const std::string& plain) {
        std::string out;
        std::string error;
        SWCipher::Encipher(SWCipherKeys::Script(SWSettingReader()), plain, out, error);
        return out;
    }

    // A database with the given scripts; a version below 0 leaves tblVersion empty.
    static bool Write(const std::string& path, const std::vector<Script>& scripts, int version = 1) {
        sqlite3* raw = nullptr;
        const int opened = sqlite3_open(path.c_str(), &raw);
        // The handle is given to the owner before the result is checked. sqlite3_open can hand
        // back a handle even when it fails, and this way it is still closed when Write returns
        // early.
        KRSQLiteDb owner(raw);
        if (opened != SQLITE_OK) {
            return false;
        }
        sqlite3* db = owner.get();
        bool ok = Exec(db,
                       "CREATE TABLE tblVersion (Version INTEGER);"
                       "CREATE TABLE tblScripts (ScriptIndex INTEGER PRIMARY KEY, Name TEXT, Script TEXT, "
                       "Version TEXT);"
                       "CREATE TABLE tblOidKey (ScriptIndex INTEGER, Key TEXT);");
        if (ok && version >= 0) {
            ok = Exec(db, "INSERT INTO tblVersion VALUES (" + std::to_string(version) + ");");
        }
        int index = 0;
        for (const Script& script : scripts) {
            ++index;
            KRSQLiteStatement statement;
            KRSQLitePrepare(db, "INSERT INTO tblScripts VALUES (?1, ?2, ?3, ?4)", statement);
            sqlite3_stmt* insert = statement.get();
            sqlite3_bind_int(insert, 1, index);
            sqlite3_bind_text(insert, 2, script.name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 3, script.enciphered.c_str(), -1, SQLITE_TRANSIENT);
            if (script.version != "NULL") {
                sqlite3_bind_text(insert, 4, script.version.c_str(), -1, SQLITE_TRANSIENT);
            }
            // Because of the short-circuit, no statement is stepped after the first failure, so
            // the result stays false.
            ok = ok && sqlite3_step(insert) == SQLITE_DONE;
            for (const std::string& key : script.keys) {
                KRSQLitePrepare(db, "INSERT INTO tblOidKey VALUES (?1, ?2)", statement);
                insert = statement.get();
                // Each key row repeats its script's 1-based index; for example, all keys of the
                // second script get ScriptIndex 2.
                sqlite3_bind_int(insert, 1, index);
                sqlite3_bind_text(insert, 2, key.c_str(), -1, SQLITE_TRANSIENT);
                ok = ok && sqlite3_step(insert) == SQLITE_DONE;
            }
        }
        return ok;
    }

    static bool Exec(sqlite3* db, const std::string& sql) {
        return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }

    static void WriteFile(const std::string& path, const std::string& text) {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file << text;
    }
};
