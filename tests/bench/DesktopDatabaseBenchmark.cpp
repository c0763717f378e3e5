// The desktop database's part of a full scan cycle: a KR6 database of 1,000 network printers read by the
// connector as the engine reads it, cycle after cycle. Reports the time per cycle and what the cycles added
// to this process's peak memory. Run by hand:
//   zem_bench_desktop_database [cycles]
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "ZEM/Engine/localdevices/CKRDXConnector.h"
#include "ZEM/Engine/localdevices/CKRSQLiteDataObject.h"
#include "common/SWRegistryHelpers.h"
#include "platform/SWFolders.h"
#include "platform/tests/TempFolder.h"

namespace {

// This process's memory line of /proc/self/status ("VmHWM", "VmRSS") in KiB.
long StatusKib(const std::string& name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(name + ":", 0) == 0) {
            return std::atol(line.c_str() + name.size() + 1);
        }
    }
    return -1;
}

bool BuildDatabase(const std::string& path) {
    sqlite3* db = nullptr;
    const std::string sql =
        "CREATE TABLE tblPrinters (PrinterId INTEGER PRIMARY KEY, CompanyId INTEGER, PrinterKey TEXT, "
        "AssetNumber TEXT, ConnectionType INTEGER, ColorDevice INTEGER, ManufacturerModel TEXT, Host TEXT, "
        "Port TEXT, Location TEXT, TotalBWCount INTEGER, TotalColorCount INTEGER);"
        "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r LIMIT 1000) "
        "INSERT INTO tblPrinters (CompanyId, PrinterKey, AssetNumber, ConnectionType, ColorDevice, "
        "ManufacturerModel, Host, Port, Location, TotalBWCount, TotalColorCount) "
        "SELECT 1, 'DESK-' || n, 'A-' || n, 2, n % 2, 'Desk Laser ' || (n % 7), "
        "printf('00-11-22-%02X-%02X-%02X', n / 65536 % 256, n / 256 % 256, n % 256), "
        "'10.9.' || (n / 250) || '.' || (n % 250) || ':9100', 'Floor ' || (n % 12), 1000 + n, n % 2 * 300 "
        "FROM r;";
    const bool built = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
                       sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return built;
}

}  // namespace

int main(int argc, char** argv) {
    const int cycles = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    TempFolder folder;
    const std::string database = folder / "kr6.db";
    SWFolders::Roots roots;
    roots.settingsFile = folder / "ZEM.reg";
    roots.programFolder = ZEM_BENCH_PROGRAM_DIR;
    SWFolders::ScopedOverride override(roots);
    if (!BuildDatabase(database) ||
        !SWRegistryHelpers(folder / "ZEM.reg")
             .mblnWriteRegistryString(CKRSQLiteDataObject::kKR6PathSetting, database)) {
        std::fprintf(stderr, "the database could not be made\n");
        return 1;
    }
    const long rssBefore = StatusKib("VmRSS");
    std::vector<double> times;
    size_t devices = 0;
    for (int i = 0; i <= cycles; ++i) {
        const auto start = std::chrono::steady_clock::now();
        CKRDXConnector connector(nullptr, folder.Path());
        if (!connector.DoScan("")) {
            std::fprintf(stderr, "cycle %d failed\n", i);
            return 1;
        }
        devices = connector.GetDevices().size();
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (i > 0) {  // the first one warms the caches
            times.push_back(ms);
        }
    }
    std::sort(times.begin(), times.end());
    double sum = 0;
    for (double ms : times) {
        sum += ms;
    }
    std::printf("cycles %d, printers read %zu\n", cycles, devices);
    std::printf("time per cycle: mean %.2f ms, median %.2f ms, p90 %.2f ms\n", sum / times.size(),
                times[times.size() / 2], times[times.size() * 9 / 10]);
    std::printf("this process: RSS before %ld KiB, peak %ld KiB, peak added %ld KiB\n", rssBefore,
                StatusKib("VmHWM"), StatusKib("VmHWM") - rssBefore);
    return 0;
}
