#pragma once

#include <memory>
#include <string>

#include "ScanEngine/KRSQLiteHandles.h"
#include "ZEM/Engine/localdevices/IKRDataObject.h"
#include "ZEM/Engine/localdevices/KRSQLiteBoundedFunctions.h"

// The desktop product's data object on this platform, as the reader process (zemkrread) runs it: each
// version keeps its printers in a SQLite file whose path is a setting of the product key
// ("KR6DatabasePath", "KR5DatabasePath"). The file is only ever read; queries run as given, within their
// limits, and their rows are read whole, so the record count is known at once. Opening reads the file's
// header only: its schema is parsed by the first query, within that query's limits. SQLite's costly
// functions are bounded on the connection, and those that cannot be are out of reach; no file it opens for
// the database may make it wait. A query that ends past its deadline fails, though it finished.
class CKRSQLiteDataObject : public IKRDataObject {
  public:
    static constexpr const char* kKR6PathSetting = "KR6DatabasePath";
    static constexpr const char* kKR5PathSetting = "KR5DatabasePath";
    // How long a query waits for the product to finish a write.
    static constexpr int kBusyWaitMs = 5000;

    // The version's database when its setting names a regular file that opens for reading; false otherwise
    // (that version is not installed). Only looked at, never opened.
    static bool DatabasePath(KRVersion version, const std::string& storePath, std::string& path);

    explicit CKRSQLiteDataObject(std::string path);
    ~CKRSQLiteDataObject() override;
    CKRSQLiteDataObject(const CKRSQLiteDataObject&) = delete;
    CKRSQLiteDataObject& operator=(const CKRSQLiteDataObject&) = delete;

    KRDataResult SetReadOnly(bool readOnly) override;
    KRDataResult SetWaitWhenBusy(bool* wait) override;
    KRDataResult OpenConnection(bool shared) override;
    KRDataResult OpenDatabase(bool create) override;
    KRDataResult Execute(const std::string& sql, const KRFieldValue& parameter, const KRQueryLimits& limits,
                         std::unique_ptr<IKRRecordset>& records) override;
    KRDataResult Close() override;

  private:
    std::string mstrPath;
    KRSQLiteDb mDb;
    KRQueryClock mClock;  // of the query running on mDb; its functions hold its address
    bool mblnWait = false;
};
