/*
 * Gives read-only access to the desktop product's SQLite database through the IKRDataObject
 * interface. Create reads the database path from a setting chosen by the product version, and
 * builds an object only when that path names a readable regular file. OpenConnection opens the
 * file and OpenDatabase proves it is a database. Execute then runs a query to completion and
 * copies every row into an in-memory recordset, which is walked with MoveNext and GetField. Errors
 * come back as KRDataResult values with fixed codes and the KRData source.
 */
#include "ZEM/Engine/CKRSQLiteDataObject.h"

#include <sqlite3.h>
#include <strings.h>
#include <sys/stat.h>

#include <vector>

#include "common/SWRegistryHelpers.h"
#include "platform/SWFileOps.h"

namespace {

// Codes of failed calls, as the product's object would report them.
constexpr uint32_t kInvalidArgument = 0x80070057u;
constexpr uint32_t kPointer = 0x80004003u;
constexpr uint32_t kItemNotFound = 0x800A0CC1u;
constexpr uint32_t kObjectClosed = 0x800A0E78u;
constexpr uint32_t kNoCurrentRecord = 0x800A0BCDu;
constexpr const char* kSource = "KRData";
// Paths may be longer than ordinary setting texts.
constexpr size_t kMaxPathSetting = 4095;

// Holds a query's whole result in memory. The cursor starts on the first row, and EOF is reached
// when it passes the last row or when the set is closed.
class CKRSQLiteRecordset : public IKRRecordset {
  public:
    CKRSQLiteRecordset(std::vector<std::string> columns, std::vector<std::vector<KRFieldValue>> rows)
        : mColumns(std::move(columns)), mRows(std::move(rows)) {}

    // Gives -1 after Close and the number of rows otherwise; an empty result gives 0 and is at EOF
    // from the start.
    long RecordCount() const override { return mblnOpen ? static_cast<long>(mRows.size()) : -1; }
    bool IsEOF() const override { return !mblnOpen || mRow >= mRows.size(); }
    KRDataResult MoveNext() override {
        if (IsEOF()) {
            return KRDataResult::Failed(kNoCurrentRecord, "Either BOF or EOF is True.", kSource);
        }
        ++mRow;
        return KRDataResult::Ok();
    }
    void Close() override { mblnOpen = false; }
    // Column names match regardless of letter case, and the first matching column wins when a
    // query yields duplicate names. A closed set reports a closed object rather than a missing
    // record.
    KRDataResult GetField(const std::string& column, KRFieldValue& value) const override {
        if (IsEOF()) {
            return KRDataResult::Failed(mblnOpen ? kNoCurrentRecord : kObjectClosed,
                                        "There is no current record.", kSource);
        }
        for (size_t i = 0; i < mColumns.size(); ++i) {
            if (strcasecmp(mColumns[i].c_str(), column.c_str()) == 0) {
                value = mRows[mRow][i];
                return KRDataResult::Ok();
            }
        }
        return KRDataResult::Failed(kItemNotFound, "Item cannot be found in the collection: " + column,
                                    kSource);
    }

  private:
    std::vector<std::string> mColumns;
    std::vector<std::vector<KRFieldValue>> mRows;
    size_t mRow = 0;
    bool mblnOpen = true;
};

// Converts one column of the current row according to its SQLite storage class; NULL and any other
// class yield a default KRFieldValue.
KRFieldValue ColumnValue(sqlite3_stmt* statement, int column) {
    KRFieldValue value;
    switch (sqlite3_column_type(statement, column)) {
        case SQLITE_INTEGER:
            return KRFieldValue::Integer(sqlite3_column_int64(statement, column));
        case SQLITE_FLOAT:
            return KRFieldValue::Real(sqlite3_column_double(statement, column));
        case SQLITE_TEXT:
            return KRFieldValue::Text(reinterpret_cast<const char*>(sqlite3_column_text(statement, column)));
        // A zero-length blob may come back as a null pointer; with zero bytes the empty text is
        // used and nothing is copied.
        case SQLITE_BLOB: {
            const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
            value.kind = KRFieldValue::Kind::Blob;
            value.text.assign(bytes ? bytes : "",
                              static_cast<size_t>(sqlite3_column_bytes(statement, column)));
            return value;
        }
        default:
            return value;
    }
}

}  // namespace

std::unique_ptr<IKRDataObject> CKRSQLiteDataObject::Create(KRVersion version, const std::string& storePath) {
    // Any version other than KR6 reads the KR5 path setting.
    const char* setting = version == KRVersion::KR6 ? kKR6PathSetting : kKR5PathSetting;
    std::string path;
    if (!SWRegistryHelpers(storePath).mblnReadRegistryString(setting, path, kMaxPathSetting) ||
        path.empty()) {
        return nullptr;
    }
    struct stat info {};
    // Directories, missing files and files this process cannot read give no object, so such a path
    // fails here rather than at the first open.
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || !SWFileOps::Readable(path)) {
        return nullptr;
    }
    return std::make_unique<CKRSQLiteDataObject>(path);
}

KRDataObjectFactory CKRSQLiteDataObject::Factory(const std::string& storePath) {
    return [storePath](KRVersion version) { return Create(version, storePath); };
}

CKRSQLiteDataObject::CKRSQLiteDataObject(std::string path) : mstrPath(std::move(path)) {}

CKRSQLiteDataObject::~CKRSQLiteDataObject() {
    Close();
}

// Only read-only access is accepted; asking for write access fails with an invalid argument.
KRDataResult CKRSQLiteDataObject::SetReadOnly(bool readOnly) {
    if (!readOnly) {
        return KRDataResult::Failed(kInvalidArgument, "The desktop database is only read here.", kSource);
    }
    return KRDataResult::Ok();
}

// The flag takes effect only at the next OpenConnection, which sets the busy timeout from it.
KRDataResult CKRSQLiteDataObject::SetWaitWhenBusy(bool* wait) {
    if (!wait) {
        return KRDataResult::Failed(kPointer, "No flag given.", kSource);
    }
    mblnWait = *wait;
    return KRDataResult::Ok();
}

KRDataResult CKRSQLiteDataObject::OpenConnection(bool /*shared*/) {
    // Any earlier connection is dropped first, so calling this twice reopens the file.
    Close();
    // The path is a plain file that must exist; the product may write it meanwhile, which SQLite's own
    // locking allows.
    std::string text;
    if (!KRSQLiteOpenReadOnly(mstrPath, mDb, text)) {
        return KRDataResult::Error(text);
    }
    if (mblnWait) {
        sqlite3_busy_timeout(mDb.get(), kBusyWaitMs);
    }
    return KRDataResult::Ok();
}

KRDataResult CKRSQLiteDataObject::OpenDatabase(bool create) {
    if (!mDb) {
        return KRDataResult::Failed(kObjectClosed, "The connection is not open.", kSource);
    }
    if (create) {
        return KRDataResult::Failed(kInvalidArgument, "The desktop database is only read here.", kSource);
    }
    // The file is only read when first asked: this is where a file that is no database shows.
    char* message = nullptr;
    // Counting sqlite_master makes SQLite read the file's header and schema.
    if (sqlite3_exec(mDb.get(), "SELECT count(*) FROM sqlite_master", nullptr, nullptr, &message) !=
        SQLITE_OK) {
        std::string text = message ? message : sqlite3_errmsg(mDb.get());
        sqlite3_free(message);
        return KRDataResult::Error(text);
    }
    return KRDataResult::Ok();
}

// Steps the query to its end before returning, so a failure part way through gives an error and no
// recordset rather than a partial one.
KRDataResult CKRSQLiteDataObject::Execute(const std::string& sql, const KRFieldValue& parameter,
                                          std::unique_ptr<IKRRecordset>& records) {
    // Emptied first so that every failure leaves the caller with no recordset.
    records.reset();
    if (!mDb) {
        return KRDataResult::Failed(kObjectClosed, "The connection is not open.", kSource);
    }
    // Only a Null parameter is accepted; any bound value is refused.
    if (parameter.kind != KRFieldValue::Kind::Null) {
        return KRDataResult::Failed(kInvalidArgument, "Queries take no parameter.", kSource);
    }
    KRSQLiteStatement statement;
    if (KRSQLitePrepare(mDb.get(), sql.c_str(), statement) != SQLITE_OK) {
        return KRDataResult::Error(sqlite3_errmsg(mDb.get()));
    }
    sqlite3_stmt* raw = statement.get();
    const int count = sqlite3_column_count(raw);
    std::vector<std::string> columns;
    for (int i = 0; i < count; ++i) {
        const char* name = sqlite3_column_name(raw, i);
        columns.emplace_back(name ? name : "");
    }
    std::vector<std::vector<KRFieldValue>> rows;
    int status;
    while ((status = sqlite3_step(raw)) == SQLITE_ROW) {
        std::vector<KRFieldValue>& row = rows.emplace_back();
        for (int i = 0; i < count; ++i) {
            row.push_back(ColumnValue(raw, i));
        }
    }
    if (status != SQLITE_DONE) {
        return KRDataResult::Error(sqlite3_errmsg(mDb.get()));
    }
    records = std::make_unique<CKRSQLiteRecordset>(std::move(columns), std::move(rows));
    return KRDataResult::Ok();
}

// Also returns Ok when nothing is open.
KRDataResult CKRSQLiteDataObject::Close() {
    mDb.reset();
    return KRDataResult::Ok();
}
