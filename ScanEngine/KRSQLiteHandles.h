#pragma once

#include <memory>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

// Closes a connection or finalizes a statement: the one place that lets SQLite handles go.
struct KRSQLiteClose {
    void operator()(sqlite3* db) const;
    void operator()(sqlite3_stmt* statement) const;
};

// The one owner of a connection and of a prepared statement.
using KRSQLiteDb = std::unique_ptr<sqlite3, KRSQLiteClose>;
using KRSQLiteStatement = std::unique_ptr<sqlite3_stmt, KRSQLiteClose>;

// Opens an existing file read-only and without URI names: the path is a plain file, and no file SQLite opens
// for it may make it wait (KRSQLiteRegularFiles.h). False with the library's message, or the file refused, in
// errorText; the connection stays empty then.
bool KRSQLiteOpenReadOnly(const std::string& path, KRSQLiteDb& db, std::string& errorText);

// Prepares one statement into its owner; the library's status (SQLITE_OK on success).
int KRSQLitePrepare(sqlite3* db, const char* sql, KRSQLiteStatement& statement);
