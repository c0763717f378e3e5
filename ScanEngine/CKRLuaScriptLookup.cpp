/*
 * Finds the script text for a key in one of two places. The first is the loose .lua files of a
 * folder: each file's header is read, and the first file whose header names the key wins. The
 * second is an SQLite database, where a join of the script and key tables gives an enciphered
 * script, which is then deciphered. The folder search never reports failure. The database search
 * reports prepare, bind, step and decipher failures through an error text. A separate helper opens
 * the database only to read its version number.
 */
#include "ScanEngine/CKRLuaScriptLookup.h"

#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "ScanEngine/CKRScriptDatabase.h"
#include "ScanEngine/KRSQLiteHandles.h"
#include "ScanEngine/KRScriptHeader.h"
#include "platform/SWFileOps.h"

namespace {

// In "1.3.6.1.4.1.99.2", the first '.' found from index 12 is at index 14, so VendorId gives
// "1.3.6.1.4.1.99". A key of 12 characters or fewer gives empty text.
constexpr size_t kVendorDotFrom = 12;

constexpr const char* kScriptQuery =
    "SELECT S.Name, S.Script, S.Version FROM tblScripts AS S INNER JOIN tblOidKey AS K "
    "ON S.ScriptIndex = K.ScriptIndex WHERE K.Key = ?1";
constexpr const char* kVersionQuery = "SELECT Version FROM tblVersion";

std::string ColumnText(sqlite3_stmt* statement, int column) {
    // A SQL NULL column gives an empty string. Taking the length from sqlite3_column_bytes keeps
    // any bytes after an embedded NUL.
    const unsigned char* text = sqlite3_column_text(statement, column);
    if (!text) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(text),
                       static_cast<size_t>(sqlite3_column_bytes(statement, column)));
}

}  // namespace

std::vector<std::string> CKRLuaScriptLookup::ScriptFileNames(const std::string& folder) {
    SWFileOps::ListFilter scripts;
    scripts.suffix = ".lua";  // exact case; a bare ".lua" is no script
    std::vector<std::string> names;
    std::string ignored;
    // The listing's error text is dropped, so an unreadable folder behaves like an empty one.
    SWFileOps::ListFolder(folder, scripts, names, ignored);  // a missing folder holds no scripts
    return names;
}

bool CKRLuaScriptLookup::ReadScriptFile(const std::string& folder, const std::string& name,
                                        const std::string* key, KRScriptHeader& header,
                                        KRScriptMatch& script) {
    std::ifstream file(folder + name, std::ios::binary);
    // The header is read from the stream, which also passes over what cannot be read, such as a folder.
    if (!file || !header.Read(file) ||
        (key && std::find(header.Keys.begin(), header.Keys.end(), *key) == header.Keys.end())) {
        return false;
    }
    // Reading the header may have left the stream at end-of-file or failed. Without clearing those
    // flags, seekg and the full read below would do nothing and the script text would be empty.
    file.clear();
    file.seekg(0);
    // The whole file, header lines included, becomes the script text.
    const std::string raw((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    script.Text = KRWithoutCarriageReturns(raw);
    script.Name = name;
    script.Version = header.Version;
    script.Found = true;
    return true;
}

std::string CKRLuaScriptLookup::VendorId(const std::string& key) {
    if (key.size() <= kVendorDotFrom) {
        return {};
    }
    const size_t dot = key.find('.', kVendorDotFrom);
    return dot == std::string::npos ? std::string() : key.substr(0, dot);
}

bool CKRLuaScriptLookup::mblnFindScriptInFiles(const std::string& folder, const std::string& key,
                                               KRScriptMatch& match) {
    // The match is reset first, so a false return or no hit leaves it not found rather than
    // holding an earlier result.
    match = KRScriptMatch();
    if (folder.empty()) {
        return true;
    }
    // "scripts" becomes "scripts/", because ReadScriptFile joins folder and name by plain
    // concatenation.
    const std::string prefix = folder.back() == '/' ? folder : folder + "/";
    for (const std::string& name : ScriptFileNames(prefix)) {
        KRScriptHeader header;
        // ReadScriptFile leaves the match untouched when it returns false, so files that fail do
        // not disturb it.
        if (ReadScriptFile(prefix, name, &key, header, match)) {
            break;
        }
    }
    return true;
}

bool CKRLuaScriptLookup::mblnFindScriptInDatabase(sqlite3* db, const SWCipherParams& cipher,
                                                  const std::string& key, KRScriptMatch& match,
                                                  std::string& errorText) {
    match = KRScriptMatch();
    if (!db) {
        errorText = "The script database is not open.";
        return false;
    }
    KRSQLiteStatement statement;
    if (KRSQLitePrepare(db, kScriptQuery, statement) != SQLITE_OK) {
        errorText = sqlite3_errmsg(db);
        return false;
    }
    sqlite3_stmt* raw = statement.get();
    // SQLITE_TRANSIENT makes SQLite take its own copy of the key, so the binding does not depend
    // on the key string's lifetime.
    if (sqlite3_bind_text(raw, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT) != SQLITE_OK) {
        errorText = sqlite3_errmsg(db);
        return false;
    }
    const int step = sqlite3_step(raw);
    // No row means success with nothing found. When several rows name the key, only the first one
    // stepped to is used.
    if (step == SQLITE_DONE) {
        return true;
    }
    if (step != SQLITE_ROW) {
        errorText = sqlite3_errmsg(db);
        return false;
    }
    const std::string name = ColumnText(raw, 0);
    const std::string enciphered = ColumnText(raw, 1);
    const std::string version = ColumnText(raw, 2);
    // The three columns are copied into strings before the statement is let go, so nothing below
    // reads from the statement.
    statement.reset();
    std::string plain;
    std::string cipherError;
    if (!SWCipher::Decipher(cipher, enciphered, plain, cipherError)) {
        errorText = "The script " + name + " for key " + key + " could not be deciphered: " + cipherError;
        return false;
    }
    match.Text = std::move(plain);
    match.Name = name;
    match.Version = version;
    match.Found = true;
    return true;
}

int CKRLuaScriptLookup::mintGetScriptDBVersion(const std::string& databasePath) {
    CKRScriptDatabase database;
    std::string ignored;
    // The open failure's text is ignored. A missing table, an empty table, or a database that
    // cannot be opened all give 0.
    if (!database.Open(databasePath, ignored)) {
        return 0;
    }
    KRSQLiteStatement statement;
    if (KRSQLitePrepare(database.Handle(), kVersionQuery, statement) != SQLITE_OK) {
        return 0;
    }
    return sqlite3_step(statement.get()) == SQLITE_ROW ? sqlite3_column_int(statement.get(), 0) : 0;
}
