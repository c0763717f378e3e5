// The print-tracking product's printers read from its SQLite databases: rows to devices, the filter, and the
// paths where a version is missing or its database cannot be read.
#include "ZEM/Engine/localdevices/CKRDXConnector.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ZEM/Engine/localdevices/CKRChildDataObject.h"
#include "ZEM/Engine/localdevices/CKRRowsRecordset.h"
#include "ZEM/Engine/localdevices/CKRSQLiteDataObject.h"
#include "ZEM/Engine/localdevices/KRReaderWire.h"
#include "ZEM/Engine/tests/KRDatabaseFixture.h"
#include "ZEM/Engine/tests/LogCapture.h"
#include "platform/SWFileDescriptor.h"

namespace {

using Counters = std::vector<std::pair<int32_t, int32_t>>;

Counters CountersOf(const CScanDevice& device) {
    Counters counters;
    for (const CDeviceSubCounter& counter : device.SubCounters) {
        counters.emplace_back(counter.Type, counter.Value);
    }
    return counters;
}

const CScanDevice* Find(const std::vector<CScanDevice>& devices, const std::string& key) {
    for (const CScanDevice& device : devices) {
        if (device.PrinterKey == key) {
            return &device;
        }
    }
    return nullptr;
}

std::string KR6Rows() {
    return std::string(KRDatabaseFixture::kKR6Schema) +
           // CompanyId, key, asset, connection, colour, model, host, port, location, mono, colour count
           "INSERT INTO tblPrinters VALUES (1, 1, 'KEY-NET', 'A-17', 2, 1, 'Acme Laser 500', "
           "'00-11-22-33-44-55', '192.168.1.40:9100', 'Room 4', 1200, 300);"
           "INSERT INTO tblPrinters VALUES (2, 1, 'KEY-ZERO', NULL, 2, 0, 'Idle', NULL, '10.0.0.2', NULL, 0, "
           "NULL);"
           "INSERT INTO tblPrinters VALUES (3, 1, 'KEY-USB', NULL, 1, 0, 'Desk Jet', 'desk-pc', 'USB001', "
           "'', 40, "
           "0);"
           "INSERT INTO tblPrinters VALUES (4, 1, NULL, NULL, 1, 0, 'No Key', 'AA-BB-CC-DD-EE-FF', 'LPT1', "
           "NULL, 9, "
           "0);"
           // A host name with a '-' is no MAC address: without a key the row is dropped.
           "INSERT INTO tblPrinters VALUES (5, 1, NULL, NULL, 2, 0, 'Named', 'print-srv-01', "
           "'10.0.0.5:9100', "
           "NULL, 9, 0);"
           "INSERT INTO tblPrinters VALUES (6, 2, 'KEY-OTHER-COMPANY', NULL, 2, 0, 'Other', NULL, "
           "'10.0.0.6', "
           "NULL, 9, 0);"
           // Only a MAC address, no key: kept by its MAC; the port without ':' is the whole address.
           "INSERT INTO tblPrinters VALUES (7, 1, NULL, NULL, 2, 0, 'Mac Only', '0a-0b-0c-0d-0e-0f', "
           "'10.0.0.7', "
           "NULL, 5, 0);"
           // Counts beyond 32 bits in total: the sums hold, the document's fields take the largest value.
           "INSERT INTO tblPrinters VALUES (8, 1, 'KEY-HUGE', NULL, 1, 1, 'Huge', NULL, 'USB002', NULL, "
           "2147483647, 2147483647);"
           // A MAC with blanks around it is still one; a host name with blanks is still none.
           "INSERT INTO tblPrinters VALUES (9, 1, NULL, NULL, 2, 0, 'Padded Mac', '  0C-0D-0E-0F-10-11 ', "
           "'10.0.0.9', NULL, 3, 0);"
           "INSERT INTO tblPrinters VALUES (10, 1, NULL, NULL, 2, 0, 'Padded Name', ' print-srv-02 ', "
           "'10.0.0.10', NULL, 3, 0);";
}

std::vector<std::string> SortedKeys(const std::vector<CScanDevice>& devices) {
    std::vector<std::string> keys;
    for (const CScanDevice& device : devices) {
        keys.push_back(device.PrinterKey);
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

const CScanDevice* FindMac(const std::vector<CScanDevice>& devices, const std::string& mac) {
    for (const CScanDevice& device : devices) {
        if (device.MACAddress == mac) {
            return &device;
        }
    }
    return nullptr;
}

TEST(CKRDXConnector, KR6RowsBecomeDevicesWithTheirCounters) {
    KRDatabaseFixture fixture;
    fixture.SetPath(CKRSQLiteDataObject::kKR6PathSetting, fixture.Build("kr6.db", KR6Rows()));
    LogCapture log;
    CKRDXConnector connector(nullptr, fixture.ObjectsFolder());
    ASSERT_TRUE(connector.DoScan(""));
    const std::vector<CScanDevice> devices = connector.GetDevices();

    ASSERT_EQ(devices.size(), 5u);
    const CScanDevice* net = Find(devices, "KEY-NET");
    ASSERT_NE(net, nullptr);
    EXPECT_EQ(net->IPAddress, "192.168.1.40");
    EXPECT_EQ(net->NumericAddress, 0xC0A80128u);
    EXPECT_EQ(net->MACAddress, "00-11-22-33-44-55");
    EXPECT_EQ(net->LifeCount, 1500);
    EXPECT_EQ(net->ColorCount, 300);
    EXPECT_EQ(CountersOf(*net), (Counters{{1, 1200}, {2, 300}}));
    EXPECT_EQ(net->Name, "Acme Laser 500");
    EXPECT_EQ(net->SerialNumber, "A-17");
    EXPECT_EQ(net->Location, "Room 4");
    EXPECT_TRUE(net->IsColor);
    EXPECT_EQ(net->Community, "public");
    EXPECT_EQ(net->SNMPVersion, 1);
    EXPECT_EQ(net->Vendor, "Unknown");
    EXPECT_EQ(net->Status, 0u);

    const CScanDevice* usb = Find(devices, "KEY-USB");
    ASSERT_NE(usb, nullptr);
    EXPECT_EQ(usb->Location, "desk-pc");  // the host stands in for an empty location
    EXPECT_EQ(usb->IPAddress, "");
    EXPECT_EQ(usb->NumericAddress, 0u);
    EXPECT_EQ(usb->MACAddress, "");  // a MAC is only taken from network printers
    EXPECT_EQ(CountersOf(*usb), (Counters{{1, 40}}));

    const CScanDevice* macOnly = FindMac(devices, "0a-0b-0c-0d-0e-0f");
    ASSERT_NE(macOnly, nullptr);
    EXPECT_EQ(macOnly->PrinterKey, "");
    EXPECT_EQ(macOnly->IPAddress, "10.0.0.7");
    const CScanDevice* padded = FindMac(devices, "0C-0D-0E-0F-10-11");
    ASSERT_NE(padded, nullptr);
    EXPECT_EQ(padded->IPAddress, "10.0.0.9");

    const CScanDevice* huge = Find(devices, "KEY-HUGE");
    ASSERT_NE(huge, nullptr);
    EXPECT_EQ(huge->LifeCount, std::numeric_limits<int32_t>::max());
    EXPECT_EQ(huge->ColorCount, std::numeric_limits<int32_t>::max());
    EXPECT_EQ(CountersOf(*huge), (Counters{{1, 2147483647}, {2, 2147483647}}));

    const std::string events = log.Events();
    EXPECT_NE(events.find("CKRDXConnector::DoScan - Found records for 9 devices. "
                          "Checking if they are valid printers."),
              std::string::npos);
    EXPECT_NE(events.find("CKRDXConnector::DoScan - Finished recording meter reads for local devices."),
              std::string::npos);
    EXPECT_EQ(events.find("not installed"), std::string::npos);
    EXPECT_EQ(log.Errors(), "");
}

// KR5 sums each printer's physical pages by transaction code (1 print, 2 copy, 3 fax) and colour.
TEST(CKRDXConnector, KR5SumsJobsByKindWhenKR6IsMissing) {
    KRDatabaseFixture fixture;
    const std::string sql =
        std::string(KRDatabaseFixture::kKR5Schema) +
        "INSERT INTO tblPrinters VALUES (1, 1, 'KR5-NET', 'S1', 2, 1, 'Colour MFP', "
        "'00-AA-BB-CC-DD-EE', '10.1.1.9:9100', 'Hall');"
        "INSERT INTO tblPrinters VALUES (2, 1, 'KR5-IDLE', NULL, 2, 0, 'No Jobs', NULL, "
        "'10.1.1.10', NULL);"
        "INSERT INTO tblJobs (PrinterId, Color, TransactionCode, PhysicalPageCount) VALUES "
        "(1, 0, 1, 10), (1, 0, 1, 5), (1, 1, 1, 7), (1, 2, 1, 1), (1, 0, 2, 20), "
        "(1, 3, 2, 4), (1, 0, 3, 2), (1, 1, 3, 3), (1, 0, 9, 1000), (2, 0, 4, 50);"
        // Jobs whose pages overflow a 64-bit sum: that printer's count is held to 32 bits, the others
        // are read as ever.
        "INSERT INTO tblPrinters VALUES (3, 1, 'KR5-OVERFLOW', NULL, 1, 0, 'Busy', 'desk', 'USB001', NULL);"
        "INSERT INTO tblJobs (PrinterId, Color, TransactionCode, PhysicalPageCount) VALUES "
        "(3, 0, 1, 9223372036854775807), (3, 0, 1, 9223372036854775807), (3, 0, 2, 6);";
    fixture.SetPath(CKRSQLiteDataObject::kKR5PathSetting, fixture.Build("kr5.db", sql));
    LogCapture log;
    CKRDXConnector connector(nullptr, fixture.ObjectsFolder());
    ASSERT_TRUE(connector.DoScan("*"));
    const std::vector<CScanDevice> devices = connector.GetDevices();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].PrinterKey, "KR5-NET");
    EXPECT_EQ(CountersOf(devices[0]), (Counters{{1, 15}, {2, 8}, {3, 20}, {4, 4}, {5, 5}}));
    EXPECT_EQ(devices[0].ColorCount, 12);
    EXPECT_EQ(devices[0].LifeCount, 52);
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    EXPECT_EQ(devices[1].PrinterKey, "KR5-OVERFLOW");
    EXPECT_EQ(CountersOf(devices[1]), (Counters{{1, kMax}, {3, 6}}));
    EXPECT_EQ(devices[1].LifeCount, kMax);
    EXPECT_EQ(log.Errors(), "");
    EXPECT_NE(log.Events().find("CKRDXConnector::DoScan - KR6 not installed. Try KR5 layer."),
              std::string::npos);
    EXPECT_EQ(log.Events().find("KR5 not installed"), std::string::npos);
}

// NULL columns take their fallbacks; values of another type are converted, or count as NULL when they are
// no number. The columns have no declared type, so SQLite keeps each value as inserted.
TEST(CKRDXConnector, NullColumnsAndValuesOfAnotherType) {
    KRDatabaseFixture fixture;
    const std::string sql =
        "CREATE TABLE tblPrinters (PrinterId, CompanyId, PrinterKey, AssetNumber, ConnectionType, "
        "ColorDevice, "
        "ManufacturerModel, Host, Port, Location, TotalBWCount, TotalColorCount);"
        // NULL connection type is 1: the host is the location, the port gives no address.
        "INSERT INTO tblPrinters VALUES (1, 1, 'NULLS', NULL, NULL, NULL, NULL, 'pc-7', '10.0.0.1:9100', "
        "NULL, "
        "' 250 ', 10.6);"
        "INSERT INTO tblPrinters VALUES (2, 1, 12345, 7, '1', '1', 3.5, NULL, 'USB1', 42, 1, 0);"
        "INSERT INTO tblPrinters VALUES (3, 1, 'NO-COUNT', NULL, 'x', NULL, NULL, NULL, NULL, NULL, 'lots', "
        "X'0102');";
    fixture.SetPath(CKRSQLiteDataObject::kKR6PathSetting, fixture.Build("kr6.db", sql));
    LogCapture log;
    CKRDXConnector connector(nullptr, fixture.ObjectsFolder());
    ASSERT_TRUE(connector.DoScan(""));
    const std::vector<CScanDevice> devices = connector.GetDevices();
    ASSERT_EQ(devices.size(), 2u);  // NO-COUNT has no count that is a number
    const CScanDevice& nulls = devices[0];
    EXPECT_EQ(nulls.PrinterKey, "NULLS");
    EXPECT_EQ(nulls.Location, "pc-7");
    EXPECT_EQ(nulls.IPAddress, "");
    EXPECT_FALSE(nulls.IsColor);
    EXPECT_EQ(nulls.Name, "");
    EXPECT_EQ(CountersOf(nulls), (Counters{{1, 250}, {2, 11}}));
    EXPECT_EQ(nulls.LifeCount, 261);

    const CScanDevice& numbers = devices[1];
    EXPECT_EQ(numbers.PrinterKey, "12345");
    EXPECT_EQ(numbers.SerialNumber, "7");
    EXPECT_EQ(numbers.Name, "3.5");
    EXPECT_EQ(numbers.Location, "42");
    EXPECT_TRUE(numbers.IsColor);
    EXPECT_EQ(log.Errors(), "");
}

// A count's text is a number only when it is wholly a decimal one; ColorDevice is a flag, true when not 0 and
// for the word True. The columns have no declared type, so SQLite keeps each value as inserted.
TEST(CKRDXConnector, NumberTextsAndColorDeviceValues) {
    const struct {
        const char* mono;   // SQL literal of TotalBWCount
        int32_t monoCount;  // 0: no number, no counter
        const char* colorDevice;
        bool isColor;
    } cases[] = {
        {"'250'", 250, "1", true},      {"' 250 '", 250, "0", false},     {"'+7'", 7, "-1", true},
        {"'12.5'", 12, "0.4", true},  // a variant rounds halves to even
        {"'0x10'", 0, "'0.4'", true},   {"'1e3'", 0, "0.0", false},       {"'inf'", 0, "'True'", true},
        {"'nan'", 0, "' true '", true}, {"'12abc'", 0, "'FALSE'", false}, {"''", 0, "'0'", false},
        {"1e3", 1000, "'yes'", false},  {"'.'", 0, "'0x1'", false},       {"'-'", 0, "'1e3'", false},
        {"NULL", 0, "NULL", false},
    };
    std::string sql =
        "CREATE TABLE tblPrinters (PrinterId, CompanyId, PrinterKey, AssetNumber, ConnectionType, "
        "ColorDevice, "
        "ManufacturerModel, Host, Port, Location, TotalBWCount, TotalColorCount);";
    for (size_t i = 0; i < std::size(cases); ++i) {
        // One colour page keeps every row, whatever its mono count.
        sql += "INSERT INTO tblPrinters VALUES (" + std::to_string(i) + ", 1, 'ROW" + std::to_string(i) +
               "', NULL, 1, " + cases[i].colorDevice + ", NULL, NULL, 'USB1', NULL, " + cases[i].mono +
               ", 1);";
    }
    KRDatabaseFixture fixture;
    fixture.SetPath(CKRSQLiteDataObject::kKR6PathSetting, fixture.Build("kr6.db", sql));
    CKRDXConnector connector(nullptr, fixture.ObjectsFolder());
    ASSERT_TRUE(connector.DoScan(""));
    const std::vector<CScanDevice> devices = connector.GetDevices();
    ASSERT_EQ(devices.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(std::string(cases[i].mono) + " / " + cases[i].colorDevice);
        Counters expected;
        if (cases[i].monoCount > 0) {
            expected.emplace_back(1, cases[i].monoCount);
        }
        expected.emplace_back(2, 1);
        EXPECT_EQ(CountersOf(devices[i]), expected);
        EXPECT_EQ(devices[i].IsColor, cases[i].isColor);
    }
}

// Hostile or broken databases: the query ends at the first of its limits with an error line, the connector
// fails and keeps no printer of it. Each case a small limit, so that it is reached at once.
// The expression n times, joined by " || ".
std::string Repeat(const std::string& expression, int times) {
    std::string joined = expression;
    for (int i = 1; i < times; ++i) {
        joined += " || " + expression;
    }
    return joined;
}

// Tables of 2000 columns each.
std::string WideTables(int count) {
    std::string columns = "c0 INTEGER";
    for (int i = 1; i < 2000; ++i) {
        columns += ", c" + std::to_string(i) + " INTEGER";
    }
    std::string sql = "BEGIN;";
    for (int i = 0; i < count; ++i) {
        sql += "CREATE TABLE wide" + std::to_string(i) + " (" + columns + ");";
    }
    return sql + "COMMIT;";
}

// The product writing its database: another process holds it locked. (In this process a look at the file,
// the reader's own, would drop the lock: SQLite's locks are the process's.)
class LockedByTheProduct {
  public:
    explicit LockedByTheProduct(const std::string& path) {
        int ends[2];
        if (pipe(ends) != 0) {
            return;
        }
        mPid = fork();
        if (mPid == 0) {
            close(ends[0]);
            sqlite3* raw = nullptr;
            const bool held = sqlite3_open(path.c_str(), &raw) == SQLITE_OK &&
                              sqlite3_exec(raw, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
            const char answer = held ? '1' : '0';
            if (write(ends[1], &answer, 1) == 1) {
                pause();
            }
            _exit(0);
        }
        close(ends[1]);
        char answer = 0;
        mblnHeld = mPid > 0 && read(ends[0], &answer, 1) == 1 && answer == '1';
        close(ends[0]);
    }
    ~LockedByTheProduct() {
        if (mPid > 0) {
            kill(mPid, SIGKILL);
            waitpid(mPid, nullptr, 0);
        }
    }
    LockedByTheProduct(const LockedByTheProduct&) = delete;
    LockedByTheProduct& operator=(const LockedByTheProduct&) = delete;
    bool Held() const { return mblnHeld; }

  private:
    pid_t mPid = -1;
    bool mblnHeld = false;
};

TEST(CKRDXConnector, QueryEndsAtItsLimits) {
    // A view of one USB printer per n of the counter, with the Location given.
    auto view = [](const std::string& counter, const std::string& location, const std::string& rest) {
        return "CREATE VIEW tblPrinters AS " + counter +
               "SELECT 1 AS CompanyId, 'KEY-' || n AS PrinterKey, hex(randomblob(100)) AS AssetNumber, 1 AS "
               "ConnectionType, 0 AS ColorDevice, NULL AS ManufacturerModel, NULL AS Host, 'USB' || n AS "
               "Port, " +
               location + " AS Location, n AS TotalBWCount, 0 AS TotalColorCount FROM " + rest + ";";
    };
    const std::string endless = "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) ";
    const std::string growing =
        "WITH RECURSIVE r(n, pad) AS (SELECT 1, randomblob(1000) UNION SELECT n + 1, randomblob(1000) FROM "
        "r) ";
    CCancelToken stop;
    CCancelToken stopWhileLocked;  // a row's own, as a stop is remembered
    const struct {
        const char* name;
        std::string sql;
        std::function<void(KRQueryLimits&)> limit;
        const char* error;
        bool locked = false;  // the product keeps the file locked: the wait ends long before the busy wait
    } cases[] = {
        {"rows without end", view(endless, "NULL", "r"), [](KRQueryLimits& limits) { limits.maxRows = 50; },
         "80040e31 - The query gave more than 50 rows."},
        {"texts beyond the bytes of a query", view(endless, "NULL", "r LIMIT 40"),
         [](KRQueryLimits& limits) { limits.maxResultBytes = 4000; },
         "80040e31 - The query's rows hold more than 4000 bytes."},
        {"a view that never gives a row", view(endless, "NULL", "r WHERE n < 0"),
         [](KRQueryLimits& limits) { limits.timeLimit = std::chrono::milliseconds(300); },
         "80040e31 - The query ran past its time limit of 300 ms."},
        {"a view that grows", view(growing, "NULL", "r WHERE n < 0"),
         [](KRQueryLimits& limits) { limits.maxHeapBytes = 4 << 20; },
         "8007000e - The query needed more than its 4194304 bytes of memory."},
        {"a huge text", view("", "zeroblob(8000000) || 'x'", "(SELECT 1 AS n)"),
         [](KRQueryLimits& limits) { limits.maxHeapBytes = 4 << 20; },
         "8007000e - The query needed more than its 4194304 bytes of memory."},
        // One call of a built-in that costs its texts' lengths multiplied, many times in one expression:
        // no step of the query ends between them.
        {"costly calls in one expression",
         view("",
              "length(" + Repeat("trim(printf('%.*c', 100000, 'a'), printf('%.*c', 50000, 'b') || 'a')", 30) +
                  ")",
              "(SELECT 1 AS n)"),
         [](KRQueryLimits& limits) { limits.timeLimit = std::chrono::milliseconds(300); },
         "80040e31 - The query ran past its time limit of 300 ms."},
        {"a pattern too long for its text",
         view("", "printf('%.*c', 2000000, 'a') LIKE '%' || printf('%.*c', 20000, 'a') || 'b'",
              "(SELECT 1 AS n)"),
         [](KRQueryLimits&) {},
         "80040e31 - The query matched a pattern of 20002 bytes against a text of 2000000 bytes; their "
         "product is bounded to 134217728."},
        // The schema is parsed within the query's bounds: 100 tables of 2000 columns need some 10 MB.
        {"a huge schema", std::string(KRDatabaseFixture::kKR6Schema) + WideTables(100),
         [](KRQueryLimits& limits) { limits.maxHeapBytes = 4 << 20; },
         "8007000e - The query needed more than its 4194304 bytes of memory."},
        {"the scan's stop", view(endless, "NULL", "r WHERE n < 0"),
         [&stop](KRQueryLimits& limits) { limits.cancel = &stop; }, "80040e4e - The query was cancelled."},
        // Functions whose one call may cost more than its texts' lengths are out of reach, however called.
        {"json_patch() in a view", view("", "json_patch('{\"a\":1}', '{\"b\":2}')", "(SELECT 1 AS n)"),
         [](KRQueryLimits&) {},
         "80040e31 - The query calls json_patch(), which is not allowed on the desktop database."},
        {"json_patch() in a generated column",
         "CREATE TABLE tblPrinters (CompanyId, PrinterKey, AssetNumber, ConnectionType, ColorDevice, "
         "ManufacturerModel, Host, Port, Location, TotalColorCount, TotalBWCount AS (json_patch(Host, "
         "Host)));"
         "INSERT INTO tblPrinters (CompanyId, PrinterKey, Port, Host) VALUES (1, 'KEY', 'USB1', '{}');",
         [](KRQueryLimits&) {},
         "80040e31 - The query calls json_patch(), which is not allowed on the desktop database."},
        // Each missing step of the path is one level of recursion in the library: refused, not a crash.
        {"json_set() of a path of 100,000 steps",
         view("", "json_set('{}', '$' || replace(printf('%.*c', 100000, 'x'), 'x', '.a'), 1)",
              "(SELECT 1 AS n)"),
         [](KRQueryLimits&) {},
         "80040e31 - The query calls json_set() with a path of more than 1000 steps, which is not allowed on the "
         "desktop database."},
        {"json_insert() of a path of 100,000 steps",
         view("", "json_insert('{}', '$' || replace(printf('%.*c', 100000, 'x'), 'x', '.a'), 1)",
              "(SELECT 1 AS n)"),
         [](KRQueryLimits&) {},
         "80040e31 - The query calls json_insert() with a path of more than 1000 steps, which is not allowed on "
         "the desktop database."},
        {"a pragma's table in a view", view("", "NULL", "(SELECT 1 AS n FROM pragma_function_list)"),
         [](KRQueryLimits&) {},
         "80040e31 - The query reads pragma_function_list, which is not allowed on the desktop database."},
        // One call of some milliseconds, with no step after it that would look at the clock.
        {"a query that finished past its deadline",
         view("", "length(hex(randomblob(8000000)))", "(SELECT 1 AS n)"),
         [](KRQueryLimits& limits) { limits.timeLimit = std::chrono::milliseconds(1); },
         "80040e31 - The query ran past its time limit of 1 ms."},
        {"a locked file, at the time limit", KRDatabaseFixture::kKR6Schema,
         [](KRQueryLimits& limits) { limits.timeLimit = std::chrono::milliseconds(300); },
         "80040e31 - The query ran past its time limit of 300 ms.", true},
        {"a locked file, at the scan's stop", KRDatabaseFixture::kKR6Schema,
         [&stopWhileLocked](KRQueryLimits& limits) { limits.cancel = &stopWhileLocked; },
         "80040e4e - The query was cancelled.", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KRDatabaseFixture fixture;
        const std::string path = fixture.Build("kr6.db", c.sql);
        fixture.SetPath(CKRSQLiteDataObject::kKR6PathSetting, path);
        std::optional<LockedByTheProduct> product;
        if (c.locked) {
            product.emplace(path);
            ASSERT_TRUE(product->Held());
        }
        LogCapture log;
        CKRDXConnector connector(nullptr, fixture.ObjectsFolder());
        KRQueryLimits limits;
        c.limit(limits);
        connector.SetQueryLimits(limits);
        std::thread stopper;
        if (limits.cancel) {
            CCancelToken& token = limits.cancel == &stop ? stop : stopWhileLocked;
            stopper = std::thread([&token] {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                token.Cancel();
            });
        }
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(connector.DoScan(""));
        const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (stopper.joinable()) {
            stopper.join();
        }
        EXPECT_LT(seconds, c.locked ? CKRSQLiteDataObject::kBusyWaitMs / 1000.0
                                    : static_cast<double>(KRQueryLimits::kDefaultTimeLimit.count()))
            << "ended by its own limit";
        EXPECT_TRUE(connector.GetDevices().empty());
        EXPECT_NE(log.Errors().find("CKRDXConnector::DoScan - Unexpected COM error occurred: " +
                                    std::string(c.error) + " in KRData"),
                  std::string::npos)
            << log.Errors();
        EXPECT_EQ(log.Events().find("Finished recording"), std::string::npos);
    }
}

// A reader that dies in the middle of the query (here by the test's hand, with a signal that no sanitizer
// catches, as a crash of the library or the kernel's memory killer would end it) is one failed query with the
// signal named; the next scan starts a reader of its own and reads the printers.
TEST(CKRDXConnector, AReaderThatDiesIsOneFailedQuery) {
    KRDatabaseFixture fixture;
    const std::string path = fixture.Build(
        "kr6.db",
        "CREATE VIEW tblPrinters AS WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) "
        "SELECT 1 AS CompanyId, 'KEY' AS PrinterKey, NULL AS AssetNumber, 1 AS ConnectionType, 0 AS "
        "ColorDevice, NULL AS ManufacturerModel, NULL AS Host, 'USB1' AS Port, NULL AS Location, 5 AS "
        "TotalBWCount, 0 AS TotalColorCount FROM r WHERE n < 0;");
    fixture.SetPath(CKRSQLiteDataObject::kKR6PathSetting, path);
    LogCapture log;
    CKRDXConnector connector(nullptr, fixture.ObjectsFolder());
    // A socket of this process that a program it starts would inherit; the reader must not hold it.
    const int inherited = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(inherited, 0);
    std::vector<std::string> readerFiles;
    std::thread killer([&path, &readerFiles] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        pid_t reader = 0;
        while ((reader = KRReaderHolding(getpid(), path)) == 0 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::error_code error;
        const std::string fds = "/proc/" + std::to_string(reader) + "/fd";
        for (const auto& fd : std::filesystem::directory_iterator(fds, error)) {
            if (std::stoi(fd.path().filename()) > 2) {
                readerFiles.push_back(std::filesystem::read_symlink(fd.path(), error));
            }
        }
        if (reader > 0) {
            kill(reader, SIGKILL);
        }
    });
    EXPECT_FALSE(connector.DoScan(""));
    killer.join();
    close(inherited);
    EXPECT_EQ(readerFiles, std::vector<std::string>{path}) << "the reader holds the database alone";
    EXPECT_TRUE(connector.GetDevices().empty());
    const std::string errors = log.Errors();
    EXPECT_EQ(LogCapture::Count(errors, "\n"), 1u) << errors;
    // While it opens the file (connect) or while it queries: one line either way.
    EXPECT_NE(
        errors.find("Unexpected COM error occurred: 80004005 - The reader of the desktop database ended by "
                    "signal 9 (SIGKILL). in KRData"),
        std::string::npos)
        << errors;

    KRBuildDatabase(path,
                    "DROP VIEW tblPrinters;" + std::string(KRDatabaseFixture::kKR6Schema) +
                        "INSERT INTO tblPrinters VALUES (1, 1, 'KEY', NULL, 1, 0, NULL, NULL, 'USB1', NULL, "
                        "5, 0);");
    CKRDXConnector next(nullptr, fixture.ObjectsFolder());
    EXPECT_TRUE(next.DoScan(""));
    EXPECT_EQ(next.GetDevices().size(), 1u);
}

// A reader taken over by its file answers in form but beyond what the engine asked for: here a stand-in
// that sends its answers unasked, the printer's model 10,000,000 bytes long where the reader cuts it at
// 1,024. The engine refuses the answer with one line, and delivers nothing of it.
TEST(CKRDXConnector, AnAnswerBeyondTheQuerysBoundsIsOneFailedQuery) {
    KRDatabaseFixture fixture;
    const std::string path = fixture.Build("kr6.db", KRDatabaseFixture::kKR6Schema);
    fixture.SetPath(CKRSQLiteDataObject::kKR6PathSetting, path);
    std::vector<KRFieldValue> row{KRFieldValue::Text("KEY"), KRFieldValue(), KRFieldValue::Integer(1),
                                  KRFieldValue::Integer(0), KRFieldValue::Text(std::string(10000000, 'M'))};
    row.resize(13, KRFieldValue::Integer(5));
    const CKRRowsRecordset rows(
        {"PrinterKey", "AssetNumber", "ConnectionType", "ColorDevice", "ManufacturerModel", "Host", "Port",
         "Location", "PrintMonoCount", "PrintColorCount", "CopyMonoCount", "CopyColorCount", "FaxMonoCount"},
        {row});
    std::string answers;
    for (const std::string& answer : {KRReaderWire::EncodeAnswer(KRDataResult::Ok(), nullptr),
                                      KRReaderWire::EncodeAnswer(KRDataResult::Ok(), nullptr),
                                      KRReaderWire::EncodeAnswer(KRDataResult::Ok(), &rows)}) {
        answers += KRReaderWire::Prefix(answer.size()) + answer;
    }
    std::ofstream(fixture.File("answers"), std::ios::binary) << answers;
    const std::string standIn = fixture.File("stand-in-reader");
    std::ofstream(standIn) << "#!/bin/sh\nexec cat '" << fixture.File("answers") << "'\n";
    ASSERT_EQ(chmod(standIn.c_str(), 0700), 0);

    LogCapture log;
    CKRDXConnector connector(CKRChildDataObject::Factory(KRQueryLimits(), fixture.SettingsPath(), standIn),
                             fixture.ObjectsFolder());
    EXPECT_FALSE(connector.DoScan(""));
    EXPECT_TRUE(connector.GetDevices().empty());
    const std::string errors = log.Errors();
    EXPECT_EQ(LogCapture::Count(errors, "\n"), 1u) << errors.substr(0, 2000);
    EXPECT_NE(errors.find("80004005 - The reader of the desktop database answered a field of 10000000 bytes, "
                          "beyond the 1024 asked for. in KRData"),
              std::string::npos)
        << errors.substr(0, 2000);
}

// Views and generated columns of built-ins whose one call is linear in what it reads and makes are read as
// any table, next to the refused ones above; a window function stays one.
TEST(CKRDXConnector, ViewsOfLinearBuiltInsAreRead) {
    // Two USB printers, keyed by the expression over n = 1, 2.
    auto view = [](const std::string& key) {
        return "CREATE VIEW tblPrinters AS SELECT 1 AS CompanyId, 'KEY-' || (" + key +
               ") AS PrinterKey, NULL AS AssetNumber, 1 AS ConnectionType, 0 AS ColorDevice, NULL AS "
               "ManufacturerModel, NULL AS Host, 'USB' || n AS Port, NULL AS Location, n AS TotalBWCount, 0 AS "
               "TotalColorCount FROM (SELECT 1 AS n UNION ALL SELECT 2);";
    };
    const struct {
        const char* name;
        std::string sql;
        std::vector<std::string> keys;
    } cases[] = {
        {"the current time",
         view(
             "CASE WHEN julianday(CURRENT_TIMESTAMP) > 2459000 AND CURRENT_DATE > '2020' AND CURRENT_TIME <> '' "
             "THEN n END"),
         {"KEY-1", "KEY-2"}},
        {"window functions",
         view(
             "(row_number() OVER () * 0 + rank() OVER (ORDER BY n DESC)) || lag(n, 1, 0) OVER (ORDER BY n) || "
             "first_value(n) OVER (ORDER BY n DESC)"),
         {"KEY-112", "KEY-202"}},
        {"JSON readers",
         view("json_extract('{\"a\":[' || n || ']}', '$.a[0]') || ('{\"b\":\"x\"}' ->> '$.b') || "
              "json_array_length(json_array(n, n)) || json_type(json('{}'))"),
         {"KEY-1x2object", "KEY-2x2object"}},
        {"mathematics and the library's own",
         view("CAST(floor(n + 0.5) + ceil(0.2) + sign(-3) + sqrt(0) + pow(2, 0) - 1 AS INTEGER) || "
              "soundex('Robert') || (sqlite_version() <> '')"),
         {"KEY-1R1631", "KEY-2R1631"}},
        // A path as deep as the library's nesting allows; a JSON value stays one, a text stays a text.
        {"JSON edits",
         view(
             "length(json_set('{}', '$' || replace(printf('%.*c', 1000, 'x'), 'x', '.a'), n)) || "
             "length(json_insert('{}', '$' || replace(printf('%.*c', 1000, 'x'), 'x', '.a'), n)) || "
             "json_set('{}', '$.j', json_array(n), '$.t', '[' || n || ']') || json_insert('{\"a\":0}', '$.a', "
             "9, '$.b', n) || json_object('k', json_set('{}', '$', 't' || n)) || json_set('{}', '$.a', "
             "json_set('[]', '$', 'u'))"),
         {"KEY-60016001{\"j\":[1],\"t\":\"[1]\"}{\"a\":0,\"b\":1}{\"k\":\"t1\"}{\"a\":\"u\"}",
          "KEY-60016001{\"j\":[2],\"t\":\"[2]\"}{\"a\":0,\"b\":2}{\"k\":\"t2\"}{\"a\":\"u\"}"}},
        {"a generated column",
         std::string(
             "CREATE TABLE tblPrinters (CompanyId, PrinterKey AS ('KEY-' || CAST(floor(json_extract(Host, "
             "'$.k')) AS INTEGER)), AssetNumber, ConnectionType, ColorDevice, ManufacturerModel, Host, "
             "Port, Location, TotalColorCount, TotalBWCount);"
             "INSERT INTO tblPrinters (CompanyId, ConnectionType, Port, Host, TotalBWCount) VALUES (1, 1, "
             "'USB1', '{\"k\": 7.5}', 5);"),
         {"KEY-7"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KRDatabaseFixture fixture;
        fixture.SetPath(CKRSQLiteDataObject::kKR6PathSetting, fixture.Build("kr6.db", c.sql));
        LogCapture log;
        CKRDXConnector connector(nullptr, fixture.ObjectsFolder());
        EXPECT_TRUE(connector.DoScan(""));
        const std::vector<std::string> keys = SortedKeys(connector.GetDevices());
        EXPECT_EQ(keys, c.keys);
        EXPECT_EQ(log.Errors(), "");
    }
}

// The product in a process of its own: the database in WAL mode, with a row in its log that stays there
// until the process is killed. Its id once the row is written; -1 when it could not start.
pid_t StartWalWriter(const std::string& path) {
    int ready[2];
    if (pipe(ready) != 0) {
        return -1;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        sqlite3* db = nullptr;
        const bool written =
            sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
            sqlite3_exec(
                db,
                "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0; INSERT INTO tblPrinters "
                "(PrinterKey, CompanyId, ConnectionType, Port, TotalBWCount) VALUES ('KEY-WAL', 1, 2, "
                "'10.0.0.2', 5);",
                nullptr, nullptr, nullptr) == SQLITE_OK;
        if (written && write(ready[1], "x", 1) == 1) {
            pause();
        }
        _exit(1);
    }
    close(ready[1]);
    char byte = 0;
    const bool started = pid > 0 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    if (!started && pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    return started ? pid : -1;
}

// A FIFO or a device node in the place of a file SQLite opens for the database: the read fails at once with a
// line naming the file, nothing waits for a writer, and the node is never opened (no driver's open runs, no
// FIFO's writer is woken). Should a read wait anyway, a writer comes after three seconds and feeds the FIFO
// zeros, so that the test ends.
TEST(CKRDXConnector, FifosAndDevicesBesideOrInPlaceOfTheDatabase) {
    const struct {
        const char* name;
        const char* setting;
        const char* schema;
        const char* fifo;     // beside the database, by its suffix; empty: the database itself
        bool device = false;  // a character device (the null device's numbers) instead of a FIFO
    } cases[] = {
        {"KR6 journal", CKRSQLiteDataObject::kKR6PathSetting, KRDatabaseFixture::kKR6Schema, "-journal"},
        {"KR5 journal", CKRSQLiteDataObject::kKR5PathSetting, KRDatabaseFixture::kKR5Schema, "-journal"},
        {"write-ahead log", CKRSQLiteDataObject::kKR6PathSetting, KRDatabaseFixture::kKR6Schema, "-wal"},
        // The product writes in WAL mode meanwhile, from a process of its own, so its log is there.
        {"shared memory", CKRSQLiteDataObject::kKR6PathSetting, KRDatabaseFixture::kKR6Schema, "-shm"},
        // Swapped after the check that found a regular file: the object is made for the path as it was.
        {"the database", CKRSQLiteDataObject::kKR6PathSetting, KRDatabaseFixture::kKR6Schema, ""},
        {"a device as the write-ahead log", CKRSQLiteDataObject::kKR6PathSetting,
         KRDatabaseFixture::kKR6Schema, "-wal", true},
        {"a device as shared memory", CKRSQLiteDataObject::kKR6PathSetting, KRDatabaseFixture::kKR6Schema,
         "-shm", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.device && geteuid() != 0) {
            std::printf("%s: skipped, making a device node needs root\n", c.name);
            continue;
        }
        KRDatabaseFixture fixture;
        std::string path =
            fixture.Build("kr.db", std::string(c.schema) +
                                       "INSERT INTO tblPrinters (PrinterKey, CompanyId, "
                                       "ConnectionType, Port) VALUES ('KEY', 1, 2, '10.0.0.1');");
        const std::string fifo = path + c.fifo;
        KRDataObjectFactory factory;
        pid_t product = -1;
        if (std::string(c.fifo) == "-shm") {
            product = StartWalWriter(path);
            ASSERT_GT(product, 0);
            ASSERT_EQ(unlink(fifo.c_str()), 0);
        }
        if (*c.fifo == 0) {
            ASSERT_EQ(unlink(path.c_str()), 0);
            factory = [fifo](KRVersion) { return std::make_unique<CKRSQLiteDataObject>(fifo); };
        }
        if (c.device) {
            ASSERT_EQ(mknod(fifo.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
        } else {
            ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        }
        SWFileDescriptor opens(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        ASSERT_GE(inotify_add_watch(opens.Get(), fifo.c_str(), IN_OPEN), 0);
        fixture.SetPath(c.setting, path);
        std::atomic<bool> done{false};
        std::thread writer([&] {
            const auto start = std::chrono::steady_clock::now();
            while (!done) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                if (std::chrono::steady_clock::now() - start < std::chrono::seconds(3)) {
                    continue;
                }
                const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    const std::string zeros(4096, '\0');
                    EXPECT_GT(write(fd, zeros.data(), zeros.size()), 0);
                    close(fd);
                }
            }
        });
        LogCapture log;
        CKRDXConnector connector(factory, fixture.ObjectsFolder());
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(connector.DoScan(""));
        const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        char event[4096];
        EXPECT_LT(read(opens.Get(), event, sizeof event), 0) << "the node was opened";
        done = true;
        writer.join();
        if (product > 0) {
            kill(product, SIGKILL);
            waitpid(product, nullptr, 0);
        }
        EXPECT_LT(seconds, 2.0);
        EXPECT_TRUE(connector.GetDevices().empty());
        const std::string errors = log.Errors();
        EXPECT_EQ(LogCapture::Count(errors, "Failed to connect to the database."), 1u) << errors;
        EXPECT_EQ(LogCapture::Count(errors, fifo + " is no regular file"), 1u) << errors;
    }
}

// What a folder holds, file by file: owner, mode, size and a hash of the bytes.
std::vector<std::string> FolderState(const std::string& folder) {
    std::vector<std::string> state;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        struct stat info {};
        std::ifstream file(entry.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << file.rdbuf();
        if (lstat(entry.path().c_str(), &info) == 0) {
            state.push_back(entry.path().filename().string() + " " + std::to_string(info.st_uid) + " " +
                            std::to_string(info.st_mode) + " " + std::to_string(bytes.str().size()) + " " +
                            std::to_string(std::hash<std::string>{}(bytes.str())));
        }
    }
    std::sort(state.begin(), state.end());
    return state;
}

// The product's database in WAL mode, in another account's 0700 home, read through the reader while the
// product writes (its log and shared memory beside it, a row only in the log) and after the product was
// killed (both left behind): every row is read, and the reader, which may open them for reading only, leaves
// each file as it found it.
TEST(CKRDXConnector, WalDatabaseInAnotherAccountsHomeIsReadUnchanged) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "another account's home is reached through the reader's right to read others' files";
    }
    constexpr uid_t kNobody = 65534;
    for (const bool productRuns : {true, false}) {
        SCOPED_TRACE(productRuns ? "the product writing" : "the product killed, its log left");
        KRDatabaseFixture fixture;
        const std::string home = fixture.File("home");
        ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
        const std::string path = KRBuildDatabase(
            home + "/kr6.db", std::string(KRDatabaseFixture::kKR6Schema) +
                                  "INSERT INTO tblPrinters (PrinterKey, CompanyId, ConnectionType, "
                                  "Port, TotalBWCount) VALUES ('KEY', 1, 2, '10.0.0.1', 4);");
        ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(chmod(path.c_str(), 0600), 0);
        ASSERT_EQ(chown(home.c_str(), kNobody, kNobody), 0);
        const pid_t product = StartWalWriter(path);
        ASSERT_GT(product, 0);
        if (!productRuns) {
            kill(product, SIGKILL);
            waitpid(product, nullptr, 0);
        }
        const std::vector<std::string> before = FolderState(home);
        ASSERT_EQ(before.size(), 3u);  // the database, its log and its shared memory
        fixture.SetPath(CKRSQLiteDataObject::kKR6PathSetting, path);
        LogCapture log;
        CKRDXConnector connector(nullptr, fixture.ObjectsFolder());
        EXPECT_TRUE(connector.DoScan(""));
        const std::vector<std::string> keys = SortedKeys(connector.GetDevices());
        EXPECT_EQ(keys, (std::vector<std::string>{"KEY", "KEY-WAL"}));
        EXPECT_EQ(log.Errors(), "");
        EXPECT_EQ(FolderState(home), before);
        if (productRuns) {
            kill(product, SIGKILL);
            waitpid(product, nullptr, 0);
        }
    }
    // Closed by the product, its log gone: the reader never makes one, not even in a folder of root's, so the
    // read fails with one line and the folder stays as it was.
    KRDatabaseFixture fixture;
    const std::string folder = fixture.File("root");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    fixture.SetPath(CKRSQLiteDataObject::kKR6PathSetting,
                    KRBuildDatabase(folder + "/kr6.db", std::string(KRDatabaseFixture::kKR6Schema) +
                                                            "PRAGMA journal_mode = WAL;"));
    const std::vector<std::string> before = FolderState(folder);
    ASSERT_EQ(before.size(), 1u);
    LogCapture log;
    CKRDXConnector connector(nullptr, fixture.ObjectsFolder());
    EXPECT_FALSE(connector.DoScan(""));
    const std::string errors = log.Errors();
    EXPECT_EQ(LogCapture::Count(errors, "attempt to write a readonly database"), 1u) << errors;
    EXPECT_EQ(FolderState(folder), before);
}

// Text fields are cut to the bytes a field keeps, never inside a character: a Location of 600 two-byte
// characters.
TEST(CKRDXConnector, LongTextsAreCut) {
    KRDatabaseFixture fixture;
    fixture.SetPath(
        CKRSQLiteDataObject::kKR6PathSetting,
        fixture.Build("kr6.db", std::string(KRDatabaseFixture::kKR6Schema) +
                                    "INSERT INTO tblPrinters VALUES (1, 1, 'KEY-LONG', NULL, 1, 0, "
                                    "'Model', NULL, 'USB1', replace(hex(zeroblob(600)), '00', "
                                    "char(196)), 5, 0);"));
    auto characters = [](size_t count) {
        std::string text;
        for (size_t i = 0; i < count; ++i) {
            text += "\xC3\x84";
        }
        return text;
    };
    const struct {
        size_t bytes;
        const char* key;
        std::string location;
    } cases[] = {
        {KRQueryLimits().maxFieldBytes, "KEY-LONG", characters(512)},
        {7, "KEY-LON", characters(3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        KRQueryLimits limits;
        limits.maxFieldBytes = c.bytes;
        CKRDXConnector connector(nullptr, fixture.ObjectsFolder());
        connector.SetQueryLimits(limits);
        ASSERT_TRUE(connector.DoScan(""));
        const std::vector<CScanDevice> devices = connector.GetDevices();
        ASSERT_EQ(devices.size(), 1u);
        EXPECT_EQ(devices[0].PrinterKey, c.key);
        EXPECT_EQ(devices[0].Location, c.location);
    }
}

TEST(CKRDXConnector, LocalFilterCases) {
    CKRDXConnector connector;
    const struct {
        const char* filter;
        bool hasAddress;
        const char* port;
        bool kept;
    } cases[] = {
        {"", true, "10.0.0.1:9100", true},
        {"", false, "USB001", true},
        {"*", false, "LPT1", true},
        {"USB*, *", false, "LPT1", true},  // the '*' cancels the patterns before it
        {"*, USB*", false, "LPT1", true},
        {"IP", true, "anything", true},
        {"IP", false, "USB001", false},
        {"IP", false, "ip", true},  // without an address "IP" is a plain text
        {"NOIP", true, "NOIP", false},
        {"NOIP", false, "USB001", false},
        {"NOIP", false, "noip", true},
        {"NOIP, USB*", false, "usb001", true},
        {"NOIP, USB*", false, "LPT1", false},
        {"NOIP, USB*", true, "USB001", false},  // NOIP decides before USB* is asked
        {"USB*, NOIP", true, "USB001", true},
        {"*LPT*", false, "\\\\srv\\lpt2:", true},
        {"*LPT*", false, "USB001", false},
        {"*:", false, "LPT1:", true},
        {"   ", false, "", true},  // blanks only: an exact empty text
        {"   ", false, "USB001", false},
        {",,USB001,,", false, "usb001", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("filter '") + c.filter + "' port '" + c.port + "'");
        connector.ParseLocalFilter(c.filter);
        EXPECT_EQ(connector.mblnMatchesLocalFilter(c.hasAddress, c.port), c.kept);
    }
    connector.ParseLocalFilter(" usb* ,*lpt,*Net*, x ,**");
    EXPECT_EQ(connector.Patterns(), (std::vector<CKRDXConnector::Pattern>{{"USB", CKRDXConnector::kPrefix},
                                                                          {"LPT", CKRDXConnector::kSuffix},
                                                                          {"NET", CKRDXConnector::kContains},
                                                                          {"X", CKRDXConnector::kExact},
                                                                          {"", CKRDXConnector::kContains}}));
}

TEST(CKRDXConnector, FilterAppliesToTheDatabaseRows) {
    KRDatabaseFixture fixture;
    fixture.SetPath(CKRSQLiteDataObject::kKR6PathSetting, fixture.Build("kr6.db", KR6Rows()));
    const struct {
        const char* filter;
        std::vector<std::string> keys;
    } cases[] = {
        {"IP", {"KEY-NET", "", ""}},
        {"NOIP", {}},
        {"NOIP, USB*", {"KEY-USB", "KEY-HUGE"}},
        {"*002", {"KEY-HUGE"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        CKRDXConnector connector(nullptr, fixture.ObjectsFolder());
        ASSERT_TRUE(connector.DoScan(c.filter));
        std::vector<std::string> keys;
        for (const CScanDevice& device : connector.GetDevices()) {
            keys.push_back(device.PrinterKey);
        }
        EXPECT_EQ(keys, c.keys);
    }
}

// Settings that name nothing usable mean the version is not installed.
TEST(CKRDXConnector, NeitherVersionInstalled) {
    KRDatabaseFixture fixture;
    const struct {
        const char* name;
        std::string kr6;
        std::string kr5;
    } cases[] = {
        {"no settings", "", ""},
        {"missing files", fixture.File("none6.db"), fixture.File("none5.db")},
        {"folders", fixture.ObjectsFolder(), fixture.ObjectsFolder()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.kr6.empty()) {
            fixture.SetPath(CKRSQLiteDataObject::kKR6PathSetting, c.kr6);
            fixture.SetPath(CKRSQLiteDataObject::kKR5PathSetting, c.kr5);
        }
        LogCapture log;
        CKRDXConnector connector(nullptr, fixture.ObjectsFolder());
        EXPECT_TRUE(connector.DoScan(""));
        EXPECT_TRUE(connector.GetDevices().empty());
        const std::string events = log.Events();
        EXPECT_EQ(LogCapture::Count(events, "CKRDXConnector::DoScan - KR6 not installed. Try KR5 layer."),
                  1u);
        EXPECT_EQ(LogCapture::Count(
                      events, "CKRDXConnector::DoScan - KR5 not installed. No local data can be uploaded."),
                  1u);
        EXPECT_EQ(LogCapture::Count(events, "Finished recording meter reads for local devices."), 1u);
        EXPECT_EQ(log.Errors(), "");
    }
}

TEST(CKRDXConnector, DatabaseThatCannotBeRead) {
    KRDatabaseFixture fixture;
    const std::string garbage = fixture.File("garbage.db");
    {
        std::ofstream file(garbage, std::ios::binary);
        file << std::string(4096, 'x');
    }
    fixture.SetPath(CKRSQLiteDataObject::kKR6PathSetting, garbage);
    LogCapture log;
    CKRDXConnector connector(nullptr, fixture.ObjectsFolder());
    EXPECT_FALSE(connector.DoScan(""));
    EXPECT_TRUE(connector.GetDevices().empty());
    const std::string errors = log.Errors();
    EXPECT_NE(errors.find("Failed to connect to the database."), std::string::npos);
    EXPECT_NE(errors.find("file is not a database"), std::string::npos);
    EXPECT_NE(log.Events().find("CKRDXConnector::DoScan - Unable to connect to Korvane database."),
              std::string::npos);
    EXPECT_EQ(log.Events().find("Finished recording"), std::string::npos);
}

// A query that fails is logged with the database's message, once, and the scan reports the failure: its
// printers are not there.
TEST(CKRDXConnector, QueryThatFails) {
    const struct {
        const char* name;
        const char* setting;
        std::string sql;
        const char* error;
    } cases[] = {
        {"KR6 without tables", CKRSQLiteDataObject::kKR6PathSetting, "CREATE TABLE other (x INTEGER);",
         "Error getting devices from KR6 database. Error: no such table: tblPrinters"},
        {"KR5 without jobs", CKRSQLiteDataObject::kKR5PathSetting,
         "CREATE TABLE tblPrinters (PrinterId INTEGER, CompanyId INTEGER, PrinterKey TEXT, AssetNumber TEXT, "
         "ConnectionType INTEGER, ColorDevice INTEGER, ManufacturerModel TEXT, Host TEXT, Port TEXT, "
         "Location "
         "TEXT);",
         "Error getting devices from KR5 database. Error: no such table: tblJobs"},
        // Virtual tables run whole searches in one step: there are none.
        {"a view of a virtual table", CKRSQLiteDataObject::kKR6PathSetting,
         "CREATE VIEW tblPrinters AS SELECT 1 AS CompanyId, key AS PrinterKey, NULL AS AssetNumber, 1 AS "
         "ConnectionType, 0 AS ColorDevice, NULL AS ManufacturerModel, NULL AS Host, 'USB1' AS Port, NULL AS "
         "Location, 1 AS TotalBWCount, 0 AS TotalColorCount FROM json_each('[1, 2]');",
         "Error getting devices from KR6 database. Error: no such table: main.json_each"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KRDatabaseFixture own;
        own.SetPath(c.setting, own.Build("kr.db", c.sql));
        LogCapture log;
        CKRDXConnector connector(nullptr, own.ObjectsFolder());
        EXPECT_FALSE(connector.DoScan(""));
        EXPECT_TRUE(connector.GetDevices().empty());
        EXPECT_EQ(LogCapture::Count(log.Errors(), c.error), 1u) << log.Errors();
        EXPECT_EQ(log.Events().find("Finished recording"), std::string::npos);
    }
}

}  // namespace
