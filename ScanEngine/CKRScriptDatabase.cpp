#include "ScanEngine/CKRScriptDatabase.h"

bool CKRScriptDatabase::Open(const std::string& path, std::string& errorText) {
    Close();
    // The library would take an empty name as a new temporary database.
    if (path.empty()) {
        errorText = "No script database path.";
        return false;
    }
    // Read-only: the path is a plain file that must already exist.
    return KRSQLiteOpenReadOnly(path, mDb, errorText);
}

void CKRScriptDatabase::Close() {
    mDb.reset();
}
