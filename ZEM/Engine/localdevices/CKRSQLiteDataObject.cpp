#include "ZEM/Engine/localdevices/CKRSQLiteDataObject.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

#include "ScanEngine/KRSQLiteRegularFiles.h"
#include "ZEM/Engine/localdevices/CKRRowsRecordset.h"
#include "ZEM/Engine/localdevices/KRSQLiteAllowedCalls.h"
#include "ZEM/Engine/localdevices/KRSQLiteBoundedFunctions.h"
#include "ZEM/Engine/localdevices/KRSQLiteJsonEdits.h"
#include "common/SWRegistryHelpers.h"
#include "common/SWText.h"
#include "platform/SWFileOps.h"

namespace {

// Codes of failed calls, as the product's object would report them.
constexpr uint32_t kInvalidArgument = 0x80070057u;
constexpr uint32_t kPointer = 0x80004003u;
constexpr uint32_t kObjectClosed = 0x800A0E78u;
constexpr const char* kSource = "KRData";
// Paths may be longer than ordinary setting texts.
constexpr size_t kMaxPathSetting = 4095;

// The column's value, texts and blobs cut to maxBytes; false when the library ran out of its memory.
bool ColumnValue(sqlite3_stmt* statement, int column, size_t maxBytes, KRFieldValue& value) {
    value = KRFieldValue();
    switch (sqlite3_column_type(statement, column)) {
        case SQLITE_INTEGER:
            value = KRFieldValue::Integer(sqlite3_column_int64(statement, column));
            return true;
        case SQLITE_FLOAT:
            value = KRFieldValue::Real(sqlite3_column_double(statement, column));
            return true;
        case SQLITE_TEXT: {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
            if (!text) {
                return false;
            }
            // One byte past the bound tells the cut whether it falls inside a character.
            const auto size = static_cast<size_t>(sqlite3_column_bytes(statement, column));
            value = KRFieldValue::Text(SWCutUtf8(std::string(text, std::min(size, maxBytes + 1)), maxBytes));
            return true;
        }
        case SQLITE_BLOB: {
            const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
            const auto size = static_cast<size_t>(sqlite3_column_bytes(statement, column));
            if (!bytes && size > 0) {
                return false;
            }
            value.kind = KRFieldValue::Kind::Blob;
            value.text.assign(bytes ? bytes : "", std::min(size, maxBytes));
            return true;
        }
        default:
            return true;
    }
}

// Stops the statement when the scan stops or the query's time is up: SQLite asks every kProgressSteps
// steps of its virtual machine, and the bounded functions ask at every call.
class QueryWatch {
  public:
    static constexpr int kProgressSteps = 1000;

    QueryWatch(sqlite3* db, KRQueryClock& clock, const KRQueryLimits& limits)
        : mDb(db), mClock(clock), mLimits(limits) {
        mClock.Start(std::chrono::steady_clock::now() + limits.timeLimit, limits.cancel);
        sqlite3_progress_handler(mDb, kProgressSteps, &QueryWatch::Progress, &mClock);
    }
    ~QueryWatch() {
        sqlite3_progress_handler(mDb, 0, nullptr, nullptr);
        mClock.Stop();
    }
    QueryWatch(const QueryWatch&) = delete;
    QueryWatch& operator=(const QueryWatch&) = delete;

    // Why the library's status ended the query, as the call's result.
    KRDataResult Result(int status) const {
        if (mClock.Cancelled()) {
            return KRDataResult::Failed(kKRCancelled, "The query was cancelled.", kSource);
        }
        if (mClock.TimedOut()) {
            return KRDataResult::Failed(
                kKRLimitReached,
                "The query ran past its time limit of " + std::to_string(mLimits.timeLimit.count()) + " ms.",
                kSource);
        }
        if (!mClock.Refusal().empty()) {
            return KRDataResult::Failed(kKRLimitReached, mClock.Refusal(), kSource);
        }
        std::string refusal = KRSQLiteTakeRefusal();
        if (!refusal.empty()) {
            return KRDataResult::Error(refusal);
        }
        if (status == SQLITE_NOMEM) {
            return KRDataResult::Failed(kKROutOfMemory,
                                        "The query needed more than its " +
                                            std::to_string(mLimits.maxHeapBytes) + " bytes of memory.",
                                        kSource);
        }
        return KRDataResult::Error(sqlite3_errmsg(mDb));
    }

  private:
    static int Progress(void* clock) { return static_cast<KRQueryClock*>(clock)->InTime() ? 0 : 1; }

    sqlite3* mDb;
    KRQueryClock& mClock;
    const KRQueryLimits& mLimits;
};

// SQLite's heap bound belongs to the process: a query raises it by what the library holds already and puts
// the earlier bound back when it ends, so queries that bound it take turns.
class HeapBound {
  public:
    explicit HeapBound(int64_t bytes) : mGuard(Lock()) {
        mPrevious = sqlite3_hard_heap_limit64(-1);
        int64_t bound = sqlite3_memory_used() + bytes;
        if (mPrevious > 0 && mPrevious < bound) {
            bound = mPrevious;
        }
        sqlite3_hard_heap_limit64(bound);
    }
    ~HeapBound() { sqlite3_hard_heap_limit64(mPrevious); }
    HeapBound(const HeapBound&) = delete;
    HeapBound& operator=(const HeapBound&) = delete;

  private:
    static std::mutex& Lock() {
        static std::mutex lock;
        return lock;
    }
    std::lock_guard<std::mutex> mGuard;
    int64_t mPrevious = 0;
};

KRDataResult RowsBeyond(const KRQueryLimits& limits) {
    return KRDataResult::Failed(
        kKRLimitReached, "The query gave more than " + std::to_string(limits.maxRows) + " rows.", kSource);
}

KRDataResult BytesBeyond(const KRQueryLimits& limits) {
    return KRDataResult::Failed(
        kKRLimitReached,
        "The query's rows hold more than " + std::to_string(limits.maxResultBytes) + " bytes.", kSource);
}

// A file the product keeps locked is tried again for up to kBusyWaitMs, but never past the query's
// deadline or its stop, which SQLite's own busy timeout asks neither of.
int WaitWhileBusy(void* clock, int count) {
    constexpr int kPauseMs = 10;
    if (count >= CKRSQLiteDataObject::kBusyWaitMs / kPauseMs ||
        !static_cast<KRQueryClock*>(clock)->InTime()) {
        return 0;
    }
    sqlite3_sleep(kPauseMs);
    return 1;
}

}  // namespace

bool CKRSQLiteDataObject::DatabasePath(KRVersion version, const std::string& storePath, std::string& path) {
    const char* setting = version == KRVersion::KR6 ? kKR6PathSetting : kKR5PathSetting;
    path.clear();
    if (!SWRegistryHelpers(storePath).mblnReadRegistryString(setting, path, kMaxPathSetting) ||
        path.empty()) {
        return false;
    }
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && SWFileOps::Readable(path);
}

CKRSQLiteDataObject::CKRSQLiteDataObject(std::string path) : mstrPath(std::move(path)) {}

CKRSQLiteDataObject::~CKRSQLiteDataObject() {
    Close();
}

KRDataResult CKRSQLiteDataObject::SetReadOnly(bool readOnly) {
    if (!readOnly) {
        return KRDataResult::Failed(kInvalidArgument, "The desktop database is only read here.", kSource);
    }
    return KRDataResult::Ok();
}

KRDataResult CKRSQLiteDataObject::SetWaitWhenBusy(bool* wait) {
    if (!wait) {
        return KRDataResult::Failed(kPointer, "No flag given.", kSource);
    }
    mblnWait = *wait;
    return KRDataResult::Ok();
}

KRDataResult CKRSQLiteDataObject::OpenConnection(bool /*shared*/) {
    Close();
    // The path is a plain file that must exist; the product may write it meanwhile, which SQLite's own
    // locking allows.
    std::string text;
    if (!KRSQLiteOpenReadOnly(mstrPath, mDb, text)) {
        return KRDataResult::Error(text);
    }
    if (mblnWait) {
        sqlite3_busy_handler(mDb.get(), &WaitWhileBusy, &mClock);
    }
    if (!KRSQLiteBoundedFunctions::Register(mDb.get(), mClock, text) ||
        !KRSQLiteJsonEdits::Register(mDb.get(), mClock, text)) {
        Close();
        return KRDataResult::Error(text);
    }
    // Sorts and temporary tables stay in memory, where the query's heap bound covers them; on disk they
    // could grow without one.
    char* message = nullptr;
    if (sqlite3_exec(mDb.get(), "PRAGMA temp_store = MEMORY", nullptr, nullptr, &message) != SQLITE_OK) {
        std::string failure = message ? message : sqlite3_errmsg(mDb.get());
        sqlite3_free(message);
        Close();
        return KRDataResult::Error(failure);
    }
    if (!KRSQLiteAllowedCalls::Register(mDb.get(), mClock, text)) {
        Close();
        return KRDataResult::Error(text);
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
    // The file is only read when first asked: this is where a file that is no database shows. Only its
    // header is read here; its schema, however large, is parsed by the first query, within its bounds. No
    // bounds or stop hold here, so a file the product keeps locked is not waited for: the first query
    // reads it, and waits within its own.
    KRSQLiteTakeRefusal();  // an earlier one's
    char* message = nullptr;
    sqlite3_busy_handler(mDb.get(), nullptr, nullptr);
    const int status = sqlite3_exec(mDb.get(), "PRAGMA schema_version", nullptr, nullptr, &message);
    if (mblnWait) {
        sqlite3_busy_handler(mDb.get(), &WaitWhileBusy, &mClock);
    }
    if (status != SQLITE_OK && (status & 0xff) != SQLITE_BUSY) {
        std::string text = KRSQLiteTakeRefusal();
        if (text.empty()) {
            text = message ? message : sqlite3_errmsg(mDb.get());
        }
        sqlite3_free(message);
        return KRDataResult::Error(text);
    }
    sqlite3_free(message);
    return KRDataResult::Ok();
}

KRDataResult CKRSQLiteDataObject::Execute(const std::string& sql, const KRFieldValue& parameter,
                                          const KRQueryLimits& limits,
                                          std::unique_ptr<IKRRecordset>& records) {
    records.reset();
    if (!mDb) {
        return KRDataResult::Failed(kObjectClosed, "The connection is not open.", kSource);
    }
    if (parameter.kind != KRFieldValue::Kind::Null) {
        return KRDataResult::Failed(kInvalidArgument, "Queries take no parameter.", kSource);
    }
    // The schema is parsed here, at the first statement that needs it, so the bounds hold for it too.
    HeapBound heap(limits.maxHeapBytes);
    KRSQLiteTakeRefusal();  // an earlier one's
    QueryWatch watch(mDb.get(), mClock, limits);
    KRSQLiteStatement statement;
    int status = KRSQLitePrepare(mDb.get(), sql.c_str(), statement);
    if (status != SQLITE_OK) {
        return watch.Result(status);
    }
    sqlite3_stmt* raw = statement.get();
    const int count = sqlite3_column_count(raw);
    std::vector<std::string> columns;
    for (int i = 0; i < count; ++i) {
        const char* name = sqlite3_column_name(raw, i);
        columns.emplace_back(name ? name : "");
    }
    std::vector<std::vector<KRFieldValue>> rows;
    size_t held = 0;
    while ((status = sqlite3_step(raw)) == SQLITE_ROW) {
        if (rows.size() >= limits.maxRows) {
            return RowsBeyond(limits);
        }
        std::vector<KRFieldValue>& row = rows.emplace_back(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            if (!ColumnValue(raw, i, limits.maxFieldBytes, row[static_cast<size_t>(i)])) {
                return watch.Result(SQLITE_NOMEM);
            }
            held += row[static_cast<size_t>(i)].text.size();
        }
        if (held > limits.maxResultBytes) {
            return BytesBeyond(limits);
        }
    }
    // A query that finished past its deadline, or after the stop, in one call no step ended, failed all
    // the same.
    if (status != SQLITE_DONE || !mClock.InTime()) {
        return watch.Result(status);
    }
    records = std::make_unique<CKRRowsRecordset>(std::move(columns), std::move(rows));
    return KRDataResult::Ok();
}

KRDataResult CKRSQLiteDataObject::Close() {
    mDb.reset();
    return KRDataResult::Ok();
}
