// The desktop database's part of a full scan cycle: a KR6 database of 1,000 network printers read by the
// connector as the engine reads it, cycle after cycle. Reports the time per cycle, what the cycles added to
// this process's peak memory, and the reader process's own memory: its peak resident set (VmHWM) and its
// proportional set (Pss), read from /proc as the connector closes it, when its work is done. (The peak that
// wait4 reports of a child is no measure here: a spawned child keeps the peak of the engine's memory it ran
// in before exec.) Run by hand:
//   zem_bench_desktop_database [cycles]
#include <sqlite3.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ZEM/Engine/localdevices/CKRChildDataObject.h"
#include "ZEM/Engine/localdevices/CKRDXConnector.h"
#include "ZEM/Engine/localdevices/CKRSQLiteDataObject.h"
#include "common/SWRegistryHelpers.h"
#include "platform/SWFolders.h"
#include "platform/tests/TempFolder.h"

namespace {

// A memory line of a process's /proc file ("VmHWM", "VmRSS" of status, "Pss" of smaps_rollup) in KiB.
long MemoryKib(const std::string& name, const std::string& file = "/proc/self/status") {
    std::ifstream status(file);
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(name + ":", 0) == 0) {
            return std::atol(line.c_str() + name.size() + 1);
        }
    }
    return -1;
}

// What the readers of the cycles used, each measured once, and the time the measuring took.
struct ReaderMemory {
    std::vector<long> peakKib;
    std::vector<long> pssKib;
    std::chrono::steady_clock::duration measuring{};
};

// The engine's data object, measuring its reader before it is ended: the one child of this thread.
class MeasuredReader : public IKRDataObject {
  public:
    MeasuredReader(std::unique_ptr<IKRDataObject> reader, ReaderMemory& memory)
        : mReader(std::move(reader)), mMemory(memory) {}
    ~MeasuredReader() override { Measure(); }
    MeasuredReader(const MeasuredReader&) = delete;
    MeasuredReader& operator=(const MeasuredReader&) = delete;

    KRDataResult SetReadOnly(bool readOnly) override { return mReader->SetReadOnly(readOnly); }
    KRDataResult SetWaitWhenBusy(bool* wait) override { return mReader->SetWaitWhenBusy(wait); }
    KRDataResult OpenConnection(bool shared) override { return mReader->OpenConnection(shared); }
    KRDataResult OpenDatabase(bool create) override { return mReader->OpenDatabase(create); }
    KRDataResult Execute(const std::string& sql, const KRFieldValue& parameter, const KRQueryLimits& limits,
                         std::unique_ptr<IKRRecordset>& records) override {
        return mReader->Execute(sql, parameter, limits, records);
    }
    KRDataResult Close() override {
        Measure();
        return mReader->Close();
    }

  private:
    void Measure() {
        const auto start = std::chrono::steady_clock::now();
        const std::string self = std::to_string(getpid());
        std::ifstream children("/proc/" + self + "/task/" + std::to_string(syscall(SYS_gettid)) +
                               "/children");
        std::string child;
        if (!mMeasured && children >> child) {
            mMeasured = true;
            mMemory.peakKib.push_back(MemoryKib("VmHWM", "/proc/" + child + "/status"));
            mMemory.pssKib.push_back(MemoryKib("Pss", "/proc/" + child + "/smaps_rollup"));
        }
        mMemory.measuring += std::chrono::steady_clock::now() - start;
    }

    std::unique_ptr<IKRDataObject> mReader;
    ReaderMemory& mMemory;
    bool mMeasured = false;
};

// Median and largest of the figures.
std::string Spread(std::vector<long> figures) {
    if (figures.empty()) {
        return "none measured";
    }
    std::sort(figures.begin(), figures.end());
    return "median " + std::to_string(figures[figures.size() / 2]) + " KiB, largest " +
           std::to_string(figures.back()) + " KiB";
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
    const long rssBefore = MemoryKib("VmRSS");
    std::vector<double> times;
    size_t devices = 0;
    ReaderMemory readers;
    const KRDataObjectFactory engines = CKRChildDataObject::Factory(KRQueryLimits(), folder / "ZEM.reg");
    const KRDataObjectFactory measured = [&engines,
                                          &readers](KRVersion version) -> std::unique_ptr<IKRDataObject> {
        std::unique_ptr<IKRDataObject> reader = engines(version);
        if (!reader) {
            return nullptr;
        }
        return std::make_unique<MeasuredReader>(std::move(reader), readers);
    };
    for (int i = 0; i <= cycles; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const auto measuring = readers.measuring;
        CKRDXConnector connector(measured, folder.Path());
        if (!connector.DoScan("")) {
            std::fprintf(stderr, "cycle %d failed\n", i);
            return 1;
        }
        devices = connector.GetDevices().size();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start -
                                                                    (readers.measuring - measuring))
                              .count();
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
                MemoryKib("VmHWM"), MemoryKib("VmHWM") - rssBefore);
    std::printf("the reader, %zu measured: peak resident (VmHWM) %s; proportional (Pss) at its end %s\n",
                readers.peakKib.size(), Spread(readers.peakKib).c_str(), Spread(readers.pssKib).c_str());
    return 0;
}
