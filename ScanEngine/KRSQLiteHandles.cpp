/*
 * Owns SQLite connections and statements so they are closed or finalized when let go, and opens
 * database files read-only. Opening goes ahead only once KRSQLiteOpenRegularFilesOnly has
 * succeeded, and reads any refusal it recorded.
 */
#include "ScanEngine/KRSQLiteHandles.h"

#include <sqlite3.h>

#include <utility>

#include "ScanEngine/KRSQLiteRegularFiles.h"

void KRSQLiteClose::operator()(sqlite3* db) const {
    sqlite3_close(db);
}

void KRSQLiteClose::operator()(sqlite3_stmt* statement) const {
    sqlite3_finalize(statement);
}

bool KRSQLiteOpenReadOnly(const std::string& path, KRSQLiteDb& db, std::string& errorText) {
    db.reset();
    if (!KRSQLiteOpenRegularFilesOnly(errorText)) {
        return false;
    }
    // This clears a refusal left by an earlier open, so any message read below belongs to this
    // open.
    KRSQLiteTakeRefusal();  // an earlier one's
    sqlite3* raw = nullptr;
    const int status = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    // The connection is owned at once, so one handed back with a failure status is still closed
    // when opened leaves scope.
    KRSQLiteDb opened(raw);  // the library may hand out a connection even when opening failed
    if (status != SQLITE_OK) {
        errorText = KRSQLiteTakeRefusal();
        // A refusal recorded during this open wins; otherwise the connection's own message is
        // used, or the status text when no connection came back.
        if (errorText.empty()) {
            errorText = opened ? sqlite3_errmsg(opened.get()) : sqlite3_errstr(status);
        }
        return false;
    }
    db = std::move(opened);
    return true;
}

int KRSQLitePrepare(sqlite3* db, const char* sql, KRSQLiteStatement& statement) {
    sqlite3_stmt* raw = nullptr;
    const int status = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
    // The owner is reset on success and failure alike, which finalizes any statement it held
    // before.
    statement.reset(raw);
    return status;
}
