/*
 * Tests CKRLuaDeviceScriptRunner and a whole CKRLuaScanEngine scan on a temporary folder of core
 * scripts and a script database written by ScriptDatabaseFixture, with a fake SNMP network
 * answering for one address. Each core script appends its name to the Lua global CoreOrder, and
 * DEFAULT reports that list, so a test can see the order the core scripts ran in. Every case runs
 * twice, without and with a CKRScriptSnapshot of the same folder and database. Run builds the
 * context an engine would hand the runner, and tests read the scanned devices, the error text and
 * the recorded 'level:message' log lines.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ScanEngine/CKRLuaDeviceScriptRunner.h"
#include "ScanEngine/CKRLuaScanEngine.h"
#include "ScanEngine/tests/FakeKRSNMP.h"
#include "ScanEngine/tests/ScriptDatabaseFixture.h"
#include "common/SWCipherKeys.h"
#include "platform/SWFolders.h"
#include "platform/tests/TempFolder.h"

namespace {

using Fixture = ScriptDatabaseFixture;

// The only address the fake agent answers for, used as the address in every log record.
const char* const kAddress = "10.0.0.5";
// This is the sysObjectID the fake agent reports and the exact key scripts are matched on. kVendor
// is its prefix, the vendor id the engine logs and the second key it tries.
const char* const kDeviceKey = "1.3.6.1.4.1.367.1.1";
const char* const kVendor = "1.3.6.1.4.1.367";

// Has the shape of the engine's log callback. userData is the vector of 'level:message' lines that
// Logged searches.
void RecordLog(const char*, const char* message, int level, void* userData) {
    static_cast<std::vector<std::string>*>(userData)->push_back(std::to_string(level) + ":" + message);
}

// A device script: its GetScanResults reports one device whose serial number names the script.
std::string DeviceScript(const std::string& keyLines, const std::string& serial,
                         const std::string& body = "") {
    // The --Ver header is the serial plus '-v', so lookup log lines name a file script's version
    // as '<serial>-v'. A database script's version comes from its row instead, such as 'version 3
    // in database'.
    return keyLines + "--Ver:" + serial + "-v\n" + body +
           "function GetScanResults(a, o) return '', {SerialNumber = '" + serial +
           "', SubCounters = {}}, true end\n";
}

// Every case runs twice: the runner reading the folder and the database itself, and with a script snapshot.
class ScriptRunnerTest : public ::testing::TestWithParam<bool> {
  protected:
    // Every case starts from all core scripts, an empty database and a device entry carrying the
    // address and key.
    ScriptRunnerTest() {
        WriteCoreScripts();
        WriteDatabase({});
        devices.IPAddress = kAddress;
        devices.SysObjectID = kDeviceKey;
    }

    // A fresh script folder with the eleven core scripts; DEFAULT and DISCOVERY define the two functions.
    void WriteCoreScripts() {
        // remove_all first, so files written by an earlier case do not remain.
        std::filesystem::remove_all(mScripts);
        std::filesystem::create_directory(mScripts);
        // The first core script finds CoreOrder nil and starts the list, and each later one
        // appends ',' and its name.
        for (const char* core : CKRLuaDeviceScriptRunner::kCoreScripts) {
            WriteCore(core,
                      "CoreOrder = (CoreOrder and CoreOrder .. ',' or '') .. '" + std::string(core) + "'\n");
        }
        // DEFAULT gives CoreOrder as the device name, the first two GlobalOptionalConfigFeatures
        // as Location and its own arguments as Firmware. A test can thus check run order, feature
        // flags and what the runner passed.
        WriteCore("DEFAULT",
                  "CoreOrder = CoreOrder .. ',DEFAULT'\n"
                  "function GetScanResults(address, oid)\n"
                  "  return '', {SerialNumber = 'default', DeviceShortName = CoreOrder,\n"
                  "    Location = tostring(GlobalOptionalConfigFeatures[1]) .. "
                  "tostring(GlobalOptionalConfigFeatures[2]),\n"
                  "    Firmware = address .. ' ' .. oid, SubCounters = {}}, true\n"
                  "end\n");
        // DISCOVERY defers to a DiscoveryAnswer function when a later core script defines one, and
        // otherwise reports no match with ('', false).
        WriteCore("DISCOVERY",
                  "CoreOrder = CoreOrder .. ',DISCOVERY'\n"
                  "function DiscoverDeviceScript(vendor)\n"
                  "  if DiscoveryAnswer then return DiscoveryAnswer(vendor) end\n"
                  "  return '', false\n"
                  "end\n");
    }

    void WriteCore(const std::string& name, const std::string& body) {
        // Each core script carries a --Key line with its own name and version 1.
        Fixture::WriteFile(Script(name), "--Key:" + name + "\n--Ver:1\n" + body);
    }
    std::string Script(const std::string& name) const { return mScripts + "/" + name + ".lua"; }
    void WriteDatabase(const std::vector<Fixture::Script>& scripts) {
        // The old file is removed first so the new database holds only the given scripts.
        std::filesystem::remove(mDatabase);
        ASSERT_TRUE(Fixture::Write(mDatabase, scripts));
    }

    // A snapshot of the scripts when the case runs with one, else none.
    KRScriptSnapshotPtr Snapshot(const std::string& database) const {
        // With false as the parameter, the runner reads the folder and database itself.
        if (!GetParam()) {
            return nullptr;
        }
        return std::make_shared<const CKRScriptSnapshot>(database, mScripts,
                                                         SWCipherKeys::Script(SWSettingReader()));
    }

    std::unique_ptr<CKRLuaScanEngine> MakeEngine() {
        // Each engine logs into the fixture's log vector and gets the snapshot that matches the
        // current parameter.
        auto made = std::make_unique<CKRLuaScanEngine>(mDatabase, mScripts, nullptr, &RecordLog, &log, 161,
                                                       net.Factory());
        made->mSetScriptSnapshot(Snapshot(mDatabase));
        return made;
    }

    // Runs the device-script step on a fresh runner with the context an engine hands it; the result and the
    // error text.
    int Run(std::string& errorText, int32_t features = 0, const std::string& pluginFolder = "",
            const std::string& database = "") {
        // An empty database argument means the fixture's own.
        const std::string path = database.empty() ? mDatabase : database;
        const std::unique_ptr<IKRSNMP> session = net.Factory()();
        KRDeviceScriptContext context;
        context.Session = session.get();
        context.DatabasePath = path;
        context.ScriptFolder = mScripts;
        // The snapshot is built from the same path the runner opens, so a case with a different
        // database gets a matching snapshot.
        context.Scripts = Snapshot(path);
        context.LogSink = [this](int level, const std::string& message) {
            RecordLog(kAddress, message.c_str(), level, &log);
        };
        // Left as an empty time point, the deadline makes the test plug-in report 'none' for time
        // left.
        context.Deadline = deadline;
        CKRLuaDeviceScriptRunner runner(pluginFolder);
        runner.mSetScriptCipher(SWCipherKeys::Script(SWSettingReader()));
        // Cleared so that devices from an earlier Run cannot be counted again.
        devices.Devices.clear();
        // features reaches the scripts as GlobalOptionalConfigFeatures. DEFAULT shows 3 sets both
        // of the first two flags ('truetrue') and 4 sets neither ('falsefalse').
        return runner.mintRunDeviceScript(context, devices, features, errorText);
    }

    bool Logged(const std::string& line) const {
        return std::find(log.begin(), log.end(), line) != log.end();
    }

    TempFolder mRoot;
    const std::string mScripts = mRoot / "scripts";
    const std::string mDatabase = mRoot / "devices.dat";
    FakeNetwork net;
    std::vector<std::string> log;
    CKRLuaScannedDevices devices;
    std::chrono::steady_clock::time_point deadline{};  // of the address, as Run hands it on
};

// A settings file of the test's own and an agent that the engine identifies by the device key: what a whole
// engine scan needs.
struct SettingsAndAgent {
    // settings is declared before override, so the temporary folder exists when Roots() is read to
    // build override; swapping the two fields would break that. The fake agent at kAddress answers
    // with the device key in both sysObjectID fields.
    explicit SettingsAndAgent(FakeNetwork& net) : override(Roots()) {
        FakeAgent& agent = net.agents[kAddress] = FakeAgent();
        agent.sysObjectID = kDeviceKey;
        agent.v2cSysObjectID = kDeviceKey;
    }
    SWFolders::Roots Roots() const {
        SWFolders::Roots roots;
        roots.settingsFile = settings / "settings";
        return roots;
    }
    TempFolder settings;
    SWFolders::ScopedOverride override;
};

}  // namespace

// Names the two instances Direct and Snapshot.
INSTANTIATE_TEST_SUITE_P(Scripts, ScriptRunnerTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Snapshot" : "Direct";
                         });

// The name lists every core script in kCoreScripts order, with DEFAULT and DISCOVERY among them.
// Without a device script, the default scan leaves ScriptName and ScriptVersion empty and logs
// only the key line and the no-match line.
TEST_P(ScriptRunnerTest, DefaultScanRunsAfterEveryCoreScriptInOrder) {
    std::string error;
    ASSERT_EQ(Run(error, 3), 0) << error;
    ASSERT_EQ(devices.mintGetCount(), 1);
    const CKRLuaScannedDevice& device = devices.Devices[0];
    EXPECT_EQ(device.Name,
              "STRICT,COMMON,DEFAULT,DISCOVERY,OKICOMMON,BROTHERCOMMON,XEROXCOMMON,SAMSUNGCOMMON,RICOHCOMMON,"
              "KONICACOMMON,LEXMARKCOMMON");
    EXPECT_EQ(device.Location, "truetrue");
    EXPECT_EQ(device.Firmware, std::string(kAddress) + " " + kDeviceKey);
    EXPECT_EQ(devices.ScriptName, "");
    EXPECT_EQ(devices.ScriptVersion, "");
    EXPECT_TRUE(Logged(std::string("1:CKRLuaScanEngine::mblnLoadScriptIntoLua - Key: ") + kDeviceKey +
                       ", VendorId: " + kVendor));
    EXPECT_TRUE(Logged("1:CLuaScanEngine::mblnLoadScriptIntoLua - No match found. Using default scan."));
    // Core scripts have no vendor prefix: nothing about them is logged.
    EXPECT_EQ(log.size(), 2u);

    ASSERT_EQ(Run(error, 4), 0) << error;
    EXPECT_EQ(devices.Devices[0].Location, "falsefalse");
}

// The cases give the lookup priority from highest down. An exact-key file comes first, then a
// vendor-key file, then an exact-key database script, then a vendor-key one, and last a discovery
// answer looked up in the database.
TEST_P(ScriptRunnerTest, DeviceScriptLookupOrder) {
    const std::string exactKey = std::string("--Key:") + kDeviceKey + "\n";
    const std::string vendorKey = std::string("--Key:") + kVendor + "\n";
    struct Case {
        const char* name;
        std::function<void()> setup;
        const char* serial;
        const char* logLine;
    };
    const std::vector<Case> cases = {
        {"exact file beats vendor file and database",
         [&] {
             Fixture::WriteFile(Script("a_vendor"), DeviceScript(vendorKey, "vendorfile"));
             // A file may carry several --Key lines, and b_exact matches on its second.
             Fixture::WriteFile(Script("b_exact"), DeviceScript("--Key:other\n" + exactKey, "exactfile"));
             WriteDatabase({{"db.lua", "9", Fixture::Encipher(DeviceScript("", "exactdb")), {kDeviceKey}}});
         },
         "exactfile", "Found match b_exact.lua, version exactfile-v in file on 1.3.6.1.4.1.367.1.1"},
        {"vendor file beats exact database script",
         [&] {
             Fixture::WriteFile(Script("a_vendor"), DeviceScript(vendorKey, "vendorfile"));
             WriteDatabase({{"db.lua", "9", Fixture::Encipher(DeviceScript("", "exactdb")), {kDeviceKey}}});
         },
         "vendorfile", "Found match a_vendor.lua, version vendorfile-v in file on 1.3.6.1.4.1.367"},
        {"exact database script beats vendor database script",
         [&] {
             WriteDatabase(
                 {{"vendor.lua", "2", Fixture::Encipher(DeviceScript("", "vendordb")), {kVendor}},
                  {"exact.lua", "3", Fixture::Encipher(DeviceScript("", "exactdb")), {kDeviceKey}}});
         },
         "exactdb", "Found match exact.lua, version 3 in database on 1.3.6.1.4.1.367.1.1"},
        {"vendor database script",
         [&] {
             WriteDatabase({{"vendor.lua", "2", Fixture::Encipher(DeviceScript("", "vendordb")), {kVendor}}});
         },
         "vendordb", "Found match vendor.lua, version 2 in database on 1.3.6.1.4.1.367"},
        {"discovery looks in the database only",
         [&] {
             // LEXMARKCOMMON runs after DISCOVERY and defines the DiscoveryAnswer it calls. The
             // 'disc' file has the discovered key too, yet the database script wins because
             // discovery looks there only.
             WriteCore("LEXMARKCOMMON", "function DiscoveryAnswer(v) return v .. '.disc', true end\n");
             Fixture::WriteFile(Script("disc"), DeviceScript("--Key:1.3.6.1.4.1.367.disc\n", "discfile"));
             WriteDatabase({{"disc.lua",
                             "4",
                             Fixture::Encipher(DeviceScript("", "discdb")),
                             {"1.3.6.1.4.1.367.disc"}}});
         },
         "discdb", "Found match disc.lua, version 4 using discovery."},
        {"discovery without an answer leaves the default scan",
         [&] { WriteCore("LEXMARKCOMMON", "function DiscoveryAnswer(v) return 'x', false end\n"); },
         "default", "No match found. Using default scan."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases share one fixture, so the extra files, LEXMARKCOMMON and the database are reset
        // before each setup.
        for (const char* name : {"a_vendor", "b_exact", "disc"}) {
            std::filesystem::remove(Script(name));
        }
        WriteCore("LEXMARKCOMMON", "");
        WriteDatabase({});
        c.setup();
        log.clear();
        std::string error;
        ASSERT_EQ(Run(error), 0) << error;
        ASSERT_EQ(devices.mintGetCount(), 1);
        EXPECT_EQ(devices.Devices[0].SerialNumber, c.serial);
        EXPECT_TRUE(Logged(std::string("1:CLuaScanEngine::mblnLoadScriptIntoLua - ") + c.logLine));
        // A matched script names the scanned set, and each device carries the same script name.
        if (std::string(c.serial) != "default") {
            EXPECT_FALSE(devices.ScriptName.empty());
            EXPECT_EQ(devices.Devices[0].ScriptName, devices.ScriptName);
        }
    }
}

// Every failure gives result 6. The cases pin the text each stage produces: loading core scripts,
// reading the database, compiling and running device scripts, calling GetScanResults, discovery
// and deciphering.
TEST_P(ScriptRunnerTest, FailuresGiveResult6WithTheirText) {
    const std::string deviceKeyLine = std::string("--Key:") + kDeviceKey + "\n";
    struct Case {
        const char* name;
        std::function<void()> setup;
        std::string error;  // a trailing '*' compares the beginning only
    };
    const std::vector<Case> cases = {
        {"core script missing before discovery exists", [&] { std::filesystem::remove(Script("COMMON")); },
         "One of the core scripts could not be loaded: Error in executing script: "
         "attempt to call a nil value"},
        {"strict globals make the missing discovery function an error too",
         [&] {
             // A strict _G metatable makes reading any undefined global raise, so the same missing
             // function fails at lookup with its name.
             WriteCore("STRICT",
                       "setmetatable(_G, {__index = function(_, k) "
                       "error(\"variable '\" .. k .. \"' is not declared\", 2) end})\n");
             std::filesystem::remove(Script("COMMON"));
         },
         "One of the core scripts could not be loaded: Error in executing script: "
         "variable 'DiscoverDeviceScript' is not declared"},
        {"core script missing after discovery", [&] { std::filesystem::remove(Script("LEXMARKCOMMON")); },
         "One of the core scripts could not be loaded: "},
        {"core script fails at its top level", [&] { WriteCore("OKICOMMON", "error('oki broke', 0)\n"); },
         "Error in executing script for key OKICOMMON: oki broke"},
        {"database without tables",
         [&] {
             // An empty file opens as a database but has no tblScripts table.
             std::filesystem::remove(mDatabase);
             Fixture::WriteFile(mDatabase, "");
         },
         "no such table: tblScripts"},
        {"device script does not compile",
         [&] { Fixture::WriteFile(Script("dev"), deviceKeyLine + "--Ver:1\nfunction (\n"); },
         "Error in lua script file for key 1.3.6.1.4.1.367.1.1: "
         "[string \"--Key:1.3.6.1.4.1.367.1.1...\"]:3: *"},
        {"device script fails at its top level",
         [&] { Fixture::WriteFile(Script("dev"), deviceKeyLine + "--Ver:1\nerror('top', 0)\n"); },
         "Error in executing script for key 1.3.6.1.4.1.367.1.1: top"},
        {"device script raises a table",
         [&] { Fixture::WriteFile(Script("dev"), deviceKeyLine + "--Ver:1\nerror({})\n"); },
         "Error in executing script for key 1.3.6.1.4.1.367.1.1: (error object is a table value)"},
        {"GetScanResults raises nil",
         [&] {
             Fixture::WriteFile(Script("dev"),
                                deviceKeyLine + "--Ver:1\nfunction GetScanResults() error(nil) end\n");
         },
         "Error scanning device: (error object is a nil value)"},
        {"script overwrites LUA_CALLER",
         [&] {
             Fixture::WriteFile(Script("dev"), deviceKeyLine +
                                                   "--Ver:1\nLUA_CALLER = 1\n"
                                                   "function GetScanResults() cWriteDebug('x', 1) end\n");
         },
         "Error scanning device: LUA_CALLER no longer holds the scan engine."},
        {"discovery answer not a boolean",
         [&] { WriteCore("LEXMARKCOMMON", "function DiscoveryAnswer(v) return 'k', 1 end\n"); },
         "Invalid parameter returned from mblnFindDiscoveryScript"},
        {"discovery key not a text",
         [&] { WriteCore("LEXMARKCOMMON", "function DiscoveryAnswer(v) return {}, true end\n"); },
         "Invalid parameter returned from mblnFindDiscoveryScript"},
        {"discovery raises",
         [&] { WriteCore("LEXMARKCOMMON", "function DiscoveryAnswer(v) error('no luck', 0) end\n"); },
         "Error in executing script: no luck"},
        {"database script cannot be deciphered",
         [&] {
             // The text 'AAAA' stands in the enciphered column. Only the start of the message is
             // compared, as marked by the trailing '*'.
             WriteDatabase({{"bad.lua", "1", "AAAA", {kDeviceKey}}});
         },
         "The script bad.lua for key 1.3.6.1.4.1.367.1.1 could not be deciphered: *"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteCoreScripts();
        WriteDatabase({});
        c.setup();
        std::string error;
        EXPECT_EQ(Run(error), 6);
        // A trailing '*' compares only the text before it, for messages whose end varies.
        if (!c.error.empty() && c.error.back() == '*') {
            EXPECT_EQ(error.substr(0, c.error.size() - 1), c.error.substr(0, c.error.size() - 1)) << error;
        } else {
            EXPECT_EQ(error, c.error);
        }
    }
}

// A missing database path fails with 6, and opening it must not leave a new file behind.
TEST_P(ScriptRunnerTest, ScriptDatabaseIsNeitherCreatedNorRequiredToExistQuietly) {
    const std::string missing = mRoot / "none.dat";
    std::string error;
    EXPECT_EQ(Run(error, 0, "", missing), 6);
    EXPECT_EQ(error, "Failed to open script database at " + missing + ".");
    EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_P(ScriptRunnerTest, PlugInFunctionsReachTheScripts) {
    TempFolder plugins;
    // The copied test plug-in supplies Echo, Fail and TimeLeft, and it is the only plug-in in the
    // folder.
    std::filesystem::copy_file(std::string(ZEM_TEST_PLUGIN_FOLDER) + "/zemtestplugin_echo.so",
                               plugins / "echo.so");
    Fixture::WriteFile(Script("dev"),
                       std::string("--Key:") + kDeviceKey +
                           "\n--Ver:1\n"
                           "function GetScanResults()\n"
                           "  local ok, err = pcall(Plugins.Fail)\n"
                           "  return '', {SerialNumber = Plugins.Echo('from plug-in') .. ' ' .. err,"
                           " Location = tostring(Plugins.TimeLeft()), SubCounters = {}}, true\n"
                           "end\n");
    std::string error;
    // Without a deadline, TimeLeft gives 'none', and pcall(Plugins.Fail) yields the plug-in's
    // error text 'plug-in failure'.
    ASSERT_EQ(Run(error, 0, plugins.Path()), 0) << error;
    EXPECT_EQ(devices.Devices.at(0).SerialNumber, "from plug-in plug-in failure");
    EXPECT_EQ(devices.Devices.at(0).Location, "none");
    // The plug-ins see the address's deadline, to cap their own waits at it.
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    ASSERT_EQ(Run(error, 0, plugins.Path()), 0) << error;
    // With a deadline 30 seconds away, TimeLeft is read as a number between 25000 and 30000.
    const int left = std::atoi(devices.Devices.at(0).Location.c_str());
    EXPECT_GT(left, 25000) << devices.Devices.at(0).Location;
    EXPECT_LE(left, 30000);

    std::string withoutError;
    // The same script fails while scanning when no plug-in folder is given.
    EXPECT_EQ(Run(withoutError), 6);
    EXPECT_EQ(withoutError.rfind("Error scanning device: ", 0), 0u) << withoutError;
}

// No device script file exists, so a whole engine scan finds the enciphered database script for
// the exact key, and ScriptName and ScriptVersion come from its row.
TEST_P(ScriptRunnerTest, EngineRunsScriptsByDefault) {
    const SettingsAndAgent site(net);
    WriteDatabase({{"db.lua", "5", Fixture::Encipher(DeviceScript("", "fromdb")), {kDeviceKey}}});
    auto scanner = MakeEngine();
    CKRLuaScannedDevices scanned;
    ASSERT_EQ(scanner->mintScanDevice(kAddress, scanned, CKRLuaScanConfig()), 0) << scanner->GetErrorText();
    ASSERT_EQ(scanned.mintGetCount(), 1);
    EXPECT_EQ(scanned.Devices[0].SerialNumber, "fromdb");
    EXPECT_EQ(scanned.ScriptName, "db.lua");
    EXPECT_EQ(scanned.ScriptVersion, "5");
    EXPECT_EQ(scanner->GetErrorText(), "");
}

// A script that never returns ends with the script-error result once its address is out of time, even when
// it catches every error; one that calls os.exit fails instead of ending the process. The next address
// scans normally.
TEST_P(ScriptRunnerTest, ScriptsCannotHoldTheScanThreadOrEndTheProcess) {
    const SettingsAndAgent site(net);
    const std::string timeText =
        "The scan of this address took longer than its limit of 1 seconds and was stopped.";
    const struct {
        const char* what;
        const char* body;
        std::string error;
    } cases[] = {
        {"loop", "while true do end\n", timeText},
        {"loop that catches errors", "while true do pcall(function() while true do end end) end\n", timeText},
        {"loop in a coroutine", "coroutine.wrap(function() while true do end end)()\n", timeText},
        {"os.exit", "os.exit(3)\n", "os.exit is not available to device scripts."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        Fixture::WriteFile(Script("device"), std::string("--Key:") + kDeviceKey +
                                                 "\n--Ver:1\nfunction GetScanResults(a, o)\n" + c.body +
                                                 "return '', {SerialNumber = 'never'}, true\nend\n");
        // A new engine for each script: a snapshot keeps the scripts of its run.
        auto scanner = MakeEngine();
        // A one-second limit keeps the looping cases short.
        scanner->mSetAddressTimeLimit(std::chrono::seconds(1));
        CKRLuaScannedDevices scanned;
        EXPECT_EQ(scanner->mintScanDevice(kAddress, scanned, CKRLuaScanConfig()), 6);
        if (c.error == timeText) {
            EXPECT_EQ(scanner->GetErrorText(), c.error);
        } else {
            EXPECT_TRUE(scanner->GetErrorText().starts_with("Error scanning device: "))
                << scanner->GetErrorText();
            EXPECT_TRUE(scanner->GetErrorText().ends_with(c.error)) << scanner->GetErrorText();
        }
        // The time-limit line is logged only for cases stopped for time, and not for os.exit.
        EXPECT_EQ(Logged("1:CKRLuaScanEngine::mintScanDevice - " + timeText), c.error == timeText);
    }
    // With the device script gone, a fresh engine falls back to the default scan, showing the
    // failures left nothing behind.
    std::filesystem::remove(Script("device"));
    auto scanner = MakeEngine();
    CKRLuaScannedDevices scanned;
    ASSERT_EQ(scanner->mintScanDevice(kAddress, scanned, CKRLuaScanConfig()), 0) << scanner->GetErrorText();
    EXPECT_EQ(scanned.Devices[0].SerialNumber, "default");
}
