#pragma once

#include <string>

#include "ScanEngine/KRSQLiteHandles.h"

// A read-only connection to the script database. The file is never created or written: a missing file is a
// failure to open.
class CKRScriptDatabase {
  public:
    CKRScriptDatabase() = default;
    CKRScriptDatabase(const CKRScriptDatabase&) = delete;
    CKRScriptDatabase& operator=(const CKRScriptDatabase&) = delete;

    // False with the library's message in errorText when the file cannot be opened.
    bool Open(const std::string& path, std::string& errorText);
    void Close();
    sqlite3* Handle() const { return mDb.get(); }

  private:
    KRSQLiteDb mDb;
};
