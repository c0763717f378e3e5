#include "SNMP Scan Engine/CKRScriptDatabase.h"

#include <sqlite3.h>

CKRScriptDatabase::~CKRScriptDatabase() {
    Close();
}

bool CKRScriptDatabase::Open(const std::string& path, std::string& errorText) {
    Close();
    // The library would take an empty name as a new temporary database.
    if (path.empty()) {
        errorText = "No script database path.";
        return false;
    }
    sqlite3* db = nullptr;
    // Read-only and without URI names: the path is a plain file that must already exist.
    const int status = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    if (status != SQLITE_OK) {
        errorText = db ? sqlite3_errmsg(db) : sqlite3_errstr(status);
        sqlite3_close(db);
        return false;
    }
    mpDb = db;
    return true;
}

void CKRScriptDatabase::Close() {
    if (mpDb) {
        sqlite3_close(mpDb);
        mpDb = nullptr;
    }
}
