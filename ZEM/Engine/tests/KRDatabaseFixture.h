#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "ScanEngine/KRSQLiteHandles.h"
#include "common/SWRegistryHelpers.h"
#include "platform/SWFolders.h"
#include "platform/tests/TempFolder.h"

// The desktop database's reader process that `parent` (0: any process) started and that has the file
// open; 0 while there is none.
inline pid_t KRReaderHolding(pid_t parent, const std::string& path) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string pid = entry.path().filename();
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (pid.find_first_not_of("0123456789") != std::string::npos || !std::getline(stat, line) ||
            line.find("(zemkrread)") == std::string::npos) {
            continue;
        }
        std::istringstream fields(line.substr(line.rfind(')') + 1));
        std::string state;
        pid_t parentOf = 0;
        fields >> state >> parentOf;
        if (parent != 0 && parentOf != parent) {
            continue;
        }
        for (const auto& fd : std::filesystem::directory_iterator(entry.path() / "fd", error)) {
            if (std::filesystem::read_symlink(fd.path(), error) == path) {
                return static_cast<pid_t>(std::stol(pid));
            }
        }
    }
    return 0;
}

// Builds a SQLite file from SQL text; returns its path.
inline std::string KRBuildDatabase(const std::string& path, const std::string& sql) {
    sqlite3* raw = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    KRSQLiteDb db(raw);
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
        << (message ? message : "");
    sqlite3_free(message);
    return path;
}

// A print-tracking product database for one test: a SQLite file built from SQL text, and a settings file of
// its own that the product's path settings are written to.
class KRDatabaseFixture {
  public:
    // The two tables of a KR6 database, as its printer query reads them.
    static constexpr const char* kKR6Schema =
        "CREATE TABLE tblPrinters (PrinterId INTEGER PRIMARY KEY, CompanyId INTEGER, PrinterKey TEXT, "
        "AssetNumber TEXT, ConnectionType INTEGER, ColorDevice INTEGER, ManufacturerModel TEXT, Host TEXT, "
        "Port TEXT, Location TEXT, TotalBWCount INTEGER, TotalColorCount INTEGER);";
    static constexpr const char* kKR5Schema =
        "CREATE TABLE tblPrinters (PrinterId INTEGER PRIMARY KEY, CompanyId INTEGER, PrinterKey TEXT, "
        "AssetNumber TEXT, ConnectionType INTEGER, ColorDevice INTEGER, ManufacturerModel TEXT, Host TEXT, "
        "Port TEXT, Location TEXT);"
        "CREATE TABLE tblJobs (JobId INTEGER PRIMARY KEY, PrinterId INTEGER, Color INTEGER, "
        "TransactionCode INTEGER, PhysicalPageCount INTEGER);";

    KRDatabaseFixture() {
        SWFolders::Roots roots;
        roots.settingsFile = SettingsPath();
        roots.programFolder = ZEM_TEST_PROGRAM_DIR;  // where the reader program is
        mOverride.emplace(roots);
    }

    std::string SettingsPath() const { return mFolder / "ZEM.reg"; }
    std::string ObjectsFolder() const { return mFolder.Path(); }
    std::string File(const std::string& name) const { return mFolder / name; }

    // Builds the database file and returns its path.
    std::string Build(const std::string& name, const std::string& sql) const {
        return KRBuildDatabase(mFolder / name, sql);
    }

    void SetPath(const char* setting, const std::string& path) const {
        ASSERT_TRUE(SWRegistryHelpers(SettingsPath()).mblnWriteRegistryString(setting, path));
    }

  private:
    TempFolder mFolder;
    std::optional<SWFolders::ScopedOverride> mOverride;
};
