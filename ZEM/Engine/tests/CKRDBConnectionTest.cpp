// The readers' connect sequence against a data object that fails where told: the handshake memory, the log
// lines of each failure, and that a reader counts as connected only when every step succeeded.
#include "ZEM/Engine/localdevices/CKRDBConnection.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ZEM/Engine/localdevices/CKR5DBConnection.h"
#include "ZEM/Engine/localdevices/CKR6DBConnection.h"
#include "ZEM/Engine/localdevices/CKRDXConnector.h"
#include "ZEM/Engine/tests/LogCapture.h"
#include "platform/SWMemoryMap.h"
#include "platform/tests/PlantedSharedMemory.h"
#include "platform/tests/TempFolder.h"

namespace {

using Row = std::map<std::string, KRFieldValue>;

// Serves the given rows in order. MoveNext always succeeds, and IsEOF becomes true once the index
// passes the last row.
class FakeRecordset : public IKRRecordset {
  public:
    explicit FakeRecordset(std::vector<Row> rows) : mRows(std::move(rows)) {}
    long RecordCount() const override { return static_cast<long>(mRows.size()); }
    bool IsEOF() const override { return mRow >= mRows.size(); }
    KRDataResult MoveNext() override {
        ++mRow;
        return KRDataResult::Ok();
    }
    void Close() override {}
    KRDataResult GetField(const std::string& column, KRFieldValue& value) const override {
        // A column missing from the current row returns a failed result with code 0x800A0CC1. The
        // connector test expects it to be logged as "800a0cc1 - Item cannot be found in
        // ADODB.Fields".
        auto found = mRows[mRow].find(column);
        if (found == mRows[mRow].end()) {
            return KRDataResult::Failed(0x800A0CC1u, "Item cannot be found", "ADODB.Fields");
        }
        value = found->second;
        return KRDataResult::Ok();
    }

  private:
    std::vector<Row> mRows;
    size_t mRow = 0;
};

// What the fake answers at each step, and what it saw.
struct Script {
    // A default Script leads to a successful connect in the first test, so a default-built
    // KRDataResult counts as success here.
    KRDataResult setting, flag, connection, database, query, close;
    bool throwOnCreate = false;
    std::vector<Row> rows;
    std::string folder;         // of the handshake memory
    std::string memoryName;     // to look for while the connection opens
    std::string seenHandshake;  // its text then
    // The name of each step, in call order; the first test compares the whole list.
    std::vector<std::string> calls;
};

class FakeDataObject : public IKRDataObject {
  public:
    // Holds the script by reference, so the script must outlive the object; every object a factory
    // makes shares one script.
    explicit FakeDataObject(Script& script) : mScript(script) {}
    KRDataResult SetReadOnly(bool value) override {
        return Step(value ? "setting(1)" : "setting(0)", mScript.setting);
    }
    KRDataResult SetWaitWhenBusy(bool* wait) override {
        return Step(wait && *wait ? "flag(1)" : "flag(0)", mScript.flag);
    }
    KRDataResult OpenConnection(bool shared) override {
        // While the connection opens, the fake opens the named memory in the folder. If the block
        // already exists, it copies the text there, which is how the test sees the handshake the
        // reader wrote before calling OpenConnection.
        SWMemoryMap memory(mScript.folder);
        if (memory.Create(mScript.memoryName, CKRDBConnection::kHandshakeLength) && !memory.IsNew()) {
            mScript.seenHandshake = static_cast<const char*>(memory.GetPointer());
        }
        return Step(shared ? "open(1)" : "open(0)", mScript.connection);
    }
    KRDataResult OpenDatabase(bool create) override {
        return Step(create ? "db(1)" : "db(0)", mScript.database);
    }
    KRDataResult Execute(const std::string& sql, const KRFieldValue& parameter,
                         const KRQueryLimits& /*limits*/, std::unique_ptr<IKRRecordset>& records) override {
        // Records whether the parameter was null. The suffix then tells the readers apart: KR5
        // when the SQL mentions tblJobs, KR6 otherwise.
        Step(parameter.kind == KRFieldValue::Kind::Null ? "query(null)" : "query(value)", mScript.query);
        mScript.calls.back() += sql.find("tblJobs") != std::string::npos ? "KR5" : "KR6";
        // records is filled only when the scripted query succeeds.
        if (mScript.query.IsOk()) {
            records = std::make_unique<FakeRecordset>(mScript.rows);
        }
        return mScript.query;
    }
    KRDataResult Close() override { return Step("close", mScript.close); }

  private:
    KRDataResult Step(const std::string& name, const KRDataResult& result) {
        mScript.calls.push_back(name);
        return result;
    }
    Script& mScript;
};

// With kr6Installed false, a KR6 request returns nullptr before anything is recorded, which acts
// as a missing KR6 object. The script is captured by reference.
KRDataObjectFactory FactoryFor(Script& script, bool kr6Installed = true) {
    return [&script, kr6Installed](KRVersion version) -> std::unique_ptr<IKRDataObject> {
        if (version == KRVersion::KR6 && !kr6Installed) {
            return nullptr;
        }
        if (script.throwOnCreate) {
            // Throws before the create step is recorded, so the call list stays empty in this
            // case.
            throw std::runtime_error("create");
        }
        script.calls.push_back(version == KRVersion::KR6 ? "create KR6" : "create KR5");
        return std::make_unique<FakeDataObject>(script);
    };
}

bool MemoryExists(const std::string& name, const std::string& folder) {
    // Checks for the backing file at the path SWMemoryMap uses for the name, so this tells whether
    // the block still exists.
    return access(SWMemoryMap::BlockPathFor(name, folder).c_str(), F_OK) == 0;
}

const KRDataResult kComFailure = KRDataResult::Failed(0x80004005u, "Unspecified error", "KRData.Connection");

// Also when another account made the memory's name first wherever it could (in /dev/shm).
TEST(CKRDBConnection, ConnectsWithTheHandshakeMemoryForItsDurationOnly) {
    TempFolder folder;
    // plant is root for the last two pairs, so without root the loop only repeats the unplanted
    // cases.
    const bool root = geteuid() == 0;
    for (const auto& [memory, plant] : {std::pair{"KR6DAccess", false}, std::pair{"KR5DAccess", false},
                                        std::pair{"KR6DAccess", root}, std::pair{"KR5DAccess", root}}) {
        SCOPED_TRACE(std::string(memory) + (plant ? " planted by nobody" : ""));
        std::optional<PlantedSharedMemory> planted;
        if (plant) {
            planted.emplace(memory, folder.Path());
            ASSERT_TRUE(planted->Planted());
        }
        LogCapture log;
        Script script;
        script.folder = folder.Path();
        script.memoryName = memory;
        std::unique_ptr<CKRDBConnection> reader;
        if (std::string(memory) == "KR6DAccess") {
            reader = std::make_unique<CKR6DBConnection>(FactoryFor(script), folder.Path());
        } else {
            reader = std::make_unique<CKR5DBConnection>(FactoryFor(script), folder.Path());
        }
        ASSERT_TRUE(reader->DBConnect());
        EXPECT_TRUE(reader->IsConnected());
        // The text seen inside OpenConnection must equal kHandshakeText, so the reader writes the
        // memory before opening the connection.
        EXPECT_EQ(script.seenHandshake, CKRDBConnection::kHandshakeText);
        // The memory is gone once the connect returns, so it exists only while the connection
        // opens.
        EXPECT_FALSE(MemoryExists(memory, folder.Path()));
        EXPECT_TRUE(reader->DBConnect());  // held already: no second object
        std::unique_ptr<IKRRecordset> records;
        KRDataResult failure;
        EXPECT_TRUE(reader->GetDevices(records, failure));
        EXPECT_TRUE(reader->DBDisconnect().IsOk());
        EXPECT_FALSE(reader->IsConnected());
        // memory[2] is the version digit in "KR6DAccess" or "KR5DAccess".
        const std::string version = memory[2] == '6' ? "KR6" : "KR5";
        EXPECT_EQ(script.calls,
                  (std::vector<std::string>{"create " + version, "setting(1)", "flag(1)", "open(1)", "db(0)",
                                            "query(null)" + version, "close"}));
        EXPECT_EQ(log.Errors(), "");
        if (planted) {
            EXPECT_TRUE(planted->Untouched());
        }
    }
}

// A handshake memory that cannot be made is an error line at every logging level, not only the
// connector's event.
TEST(CKRDBConnection, HandshakeMemoryThatCannotBeMadeIsAnError) {
    TempFolder folder;
    Script script;
    LogCapture log;
    // The folder does not exist, so the handshake memory cannot be made and the error carries "No
    // such file or directory".
    CKRDXConnector connector(FactoryFor(script), folder / "missing");
    EXPECT_FALSE(connector.DoScan(""));
    EXPECT_EQ(script.calls, std::vector<std::string>{"create KR6"});  // the look for an installed object only
    EXPECT_NE(log.Errors().find("CKR6DBConnection::DBConnect - The handshake memory KR6DAccess could not be "
                                "created: No such file or directory"),
              std::string::npos)
        << log.Errors();
    EXPECT_NE(log.Events().find("CKRDXConnector::DoScan - Unable to connect to Korvane database."),
              std::string::npos);
}

// Each failing step: what is logged, whether the object is closed, and that the reader is never connected.
TEST(CKRDBConnection, FailedConnectIsNeverSuccess) {
    TempFolder folder;
    // In these cases Close is called only when the connection opened and the database step
    // returned an Error result. A failed call at that step, or a refused connection, closes
    // nothing.
    const struct {
        const char* name;
        bool kr6;
        void (*arrange)(Script&);
        std::vector<std::string> errors;
        std::string event;
        bool closed;
    } cases[] = {
        {"KR6 setting call fails",
         true,
         [](Script& s) { s.setting = kComFailure; },
         {"CKR6DBConnection::DBConnect - Unexpected COM error occurred: 80004005 - "
          "Unspecified error in KRData.Connection"},
         "",
         false},
        {"KR5 flag call fails",
         false,
         [](Script& s) { s.flag = kComFailure; },
         {"CKR5DBConnection::DBConnect - Unexpected COM error occurred: 80004005"},
         "",
         false},
        {"KR6 connection refused",
         true,
         [](Script& s) { s.connection = KRDataResult::Error("no file"); },
         {"Failed to connect to the database.", "no file"},
         "",
         false},
        {"KR5 database refused",
         false,
         [](Script& s) { s.database = KRDataResult::Error("not a database"); },
         {"CKR5DBConnection::DBConnect - Failed to connect to the database.", "not a database"},
         "",
         true},
        {"KR6 database refused, close fails",
         true,
         [](Script& s) {
             s.database = KRDataResult::Error("locked");
             // The close failure must be logged after the database lines.
             s.close = kComFailure;
         },
         {"Failed to connect to the database.", "locked",
          "CKR6DBConnection::DBConnect - Unexpected COM error"},
         "",
         true},
        {"KR6 database call fails",
         true,
         [](Script& s) { s.database = kComFailure; },
         {"CKR6DBConnection::DBConnect - Unexpected COM error occurred: 80004005"},
         "",
         false},
        {"KR5 object throws",
         false,
         [](Script& s) { s.throwOnCreate = true; },
         {"CKR5DBConnection::DBConnect - Unhandled exception while creating KRData object."},
         "",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Script script;
        c.arrange(script);
        LogCapture log;
        std::unique_ptr<CKRDBConnection> reader;
        if (c.kr6) {
            reader = std::make_unique<CKR6DBConnection>(FactoryFor(script), folder.Path());
        } else {
            reader = std::make_unique<CKR5DBConnection>(FactoryFor(script), folder.Path());
        }
        EXPECT_FALSE(reader->DBConnect());
        EXPECT_FALSE(reader->IsConnected());
        std::unique_ptr<IKRRecordset> records;
        KRDataResult failure;
        EXPECT_FALSE(reader->GetDevices(records, failure));
        const std::string errors = log.Errors();
        size_t at = 0;
        for (const std::string& error : c.errors) {
            // Each search starts where the last match was found, so the expected lines must appear
            // in the listed order.
            at = errors.find(error, at);
            EXPECT_NE(at, std::string::npos) << error << "\n" << errors;
        }
        EXPECT_EQ(std::count(script.calls.begin(), script.calls.end(), "close"), c.closed ? 1 : 0);
        // No query runs when the connect fails, so GetDevices fails without reading anything.
        EXPECT_EQ(std::count(script.calls.begin(), script.calls.end(), "query(null)KR6") +
                      std::count(script.calls.begin(), script.calls.end(), "query(null)KR5"),
                  0);
    }
}

TEST(CKRDBConnection, ObjectNotCreatedIsAnEventByVersion) {
    TempFolder folder;
    int creations = 0;
    // Returns an object only on the first call: IsInstalled gets one, and the connect's own create
    // gets nullptr. The static Script gives that object a reference that outlives it.
    KRDataObjectFactory installedOnce = [&creations](KRVersion) -> std::unique_ptr<IKRDataObject> {
        static Script unused;
        return ++creations == 1 ? std::make_unique<FakeDataObject>(unused) : nullptr;
    };
    LogCapture log;
    CKR6DBConnection kr6(installedOnce, folder.Path());
    EXPECT_TRUE(kr6.IsInstalled());  // released at once; gone by the time of the connect
    EXPECT_FALSE(kr6.DBConnect());
    // This factory always returns null, so KR5 is neither installed nor connectable.
    CKR5DBConnection kr5([](KRVersion) { return std::unique_ptr<IKRDataObject>(); }, folder.Path());
    EXPECT_FALSE(kr5.IsInstalled());
    EXPECT_FALSE(kr5.DBConnect());
    const std::string events = log.Events();
    EXPECT_NE(events.find("\tFailed to create the KRData object."), std::string::npos) << events;
    EXPECT_NE(events.find("CKR5DBConnection::DBConnect - Failed to create the KRData object."),
              std::string::npos);
}

// One row holding every column the connector reads. Only the key, connection type, port and mono
// count have values; the rest are default-built.
Row PrinterRow(const std::string& key, int64_t mono) {
    return {{"PrinterKey", KRFieldValue::Text(key)},
            {"AssetNumber", {}},
            {"ConnectionType", KRFieldValue::Integer(1)},
            {"ColorDevice", {}},
            {"ManufacturerModel", {}},
            {"Host", {}},
            {"Port", KRFieldValue::Text("USB1")},
            {"Location", {}},
            {"PrintMonoCount", KRFieldValue::Integer(mono)},
            {"PrintColorCount", {}},
            {"CopyMonoCount", {}},
            {"CopyColorCount", {}},
            {"FaxMonoCount", {}}};
}

// A failed call while the rows are read ends the scan as a failure; the devices read so far stay.
TEST(CKRDXConnector, FailedCallsWhileReadingAreFailures) {
    TempFolder folder;
    const struct {
        const char* name;
        void (*arrange)(Script&);
        size_t devices;
        const char* failure;
    } cases[] = {
        {"a column missing in the second row",
         [](Script& s) {
             s.rows = {PrinterRow("A", 5), PrinterRow("B", 6), PrinterRow("C", 7)};
             // Without Location, reading row B fails, so only row A is recorded and the scan stops
             // there.
             s.rows[1].erase("Location");
         },
         1,
         "CKRDXConnector::DoScan - Unexpected COM error occurred: 800a0cc1 - "
         "Item cannot be found in ADODB.Fields"},
        {"the query call fails", [](Script& s) { s.query = kComFailure; }, 0,
         "CKRDXConnector::DoScan - Unexpected COM error occurred: 80004005"},
        {"the close fails",
         [](Script& s) {
             s.rows = {PrinterRow("A", 5)};
             // The single row is read before the close fails, so the device stays but the scan
             // still fails.
             s.close = kComFailure;
         },
         1, "CKRDXConnector::DoScan - Unexpected COM error occurred: 80004005"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Script script;
        c.arrange(script);
        LogCapture log;
        CKRDXConnector connector(FactoryFor(script), folder.Path());
        EXPECT_FALSE(connector.DoScan(""));
        EXPECT_EQ(connector.GetDevices().size(), c.devices);
        EXPECT_NE(log.Errors().find(c.failure), std::string::npos) << log.Errors();
        EXPECT_EQ(log.Events().find("Finished recording"), std::string::npos);
        // Close is called once in every case, even when the query or a row read failed.
        EXPECT_EQ(std::count(script.calls.begin(), script.calls.end(), "close"), 1);
    }
}

TEST(CKRDXConnector, FailedConnectIsAFailedScan) {
    TempFolder folder;
    Script script;
    script.database = KRDataResult::Error("not a database");
    LogCapture log;
    // KR6 is reported as not installed, so the scan falls back to KR5, whose database step is
    // refused.
    CKRDXConnector connector(FactoryFor(script, false), folder.Path());
    EXPECT_FALSE(connector.DoScan(""));
    const std::string events = log.Events();
    EXPECT_NE(events.find("CKRDXConnector::DoScan - KR6 not installed. Try KR5 layer."), std::string::npos);
    EXPECT_NE(events.find("CKRDXConnector::DoScan - Unable to connect to Korvane database."),
              std::string::npos);
    EXPECT_EQ(events.find("Finished recording"), std::string::npos);
}

}  // namespace
