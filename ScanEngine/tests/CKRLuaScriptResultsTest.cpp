/*
 * Tests how the three values returned by a script's GetScanResults become devices in a
 * CKRLuaScannedDevices collection. The fixture owns one Lua state and a collection prefilled with
 * an address and a SysObjectID. Translate runs a chunk, pushes an extra value above the results
 * and calls KRTranslateScanResults with the index of the first result, then checks that the stack
 * height is unchanged. Cases cover the shape of the return values, per-field conversion and
 * rejection, nested lists, metatables, error texts and their length limit, and
 * KRCallGetScanResults, which invokes the global function itself. A result of 0 means accepted; 6
 * means rejected with mError set.
 */
#include "ScanEngine/CKRLuaScriptResults.h"

#include <gtest/gtest.h>

#include "ScanEngine/KRLuaState.h"
#include "common/SWUtf16.h"

#include <lua.hpp>

#include <memory>
#include <string>

namespace {

// Runs a chunk that returns the three values of GetScanResults and translates them.
class ScriptResultsTest : public ::testing::Test {
  protected:
    // The standard libraries are opened so chunks can use string.rep and setmetatable. The
    // collection fields set here are the ones translated devices inherit.
    ScriptResultsTest() : mState(luaL_newstate()) {
        luaL_openlibs(mState.get());
        mDevices.IPAddress = "10.0.0.5";
        mDevices.MACAddress = "00-11-22-33-44-55";
        mDevices.SysObjectID = "1.3.6.1.4.1.11.2.3.9.1";
    }

    // Returns the code from KRTranslateScanResults. top is recorded first so the three pcall
    // results sit at top+1 to top+3. The string pushed above them checks that the translator reads
    // by index rather than from the top of the stack. The expected height of top+4 shows it leaves
    // the stack as it found it, and settop then clears it for the next call.
    int Translate(const std::string& chunk) {
        lua_State* L = mState.get();
        const int top = lua_gettop(L);
        EXPECT_EQ(0, luaL_loadstring(L, chunk.c_str())) << lua_tostring(L, -1);
        EXPECT_EQ(0, lua_pcall(L, 0, 3, 0)) << lua_tostring(L, -1);
        lua_pushstring(L, "above");  // the values need not be on top of the stack
        const int result = KRTranslateScanResults(L, top + 1, mDevices, mError);
        EXPECT_EQ(top + 4, lua_gettop(L)) << "stack changed";
        lua_settop(L, top);
        return result;
    }

    // A single device table written as Lua fields.
    int TranslateDevice(const std::string& fields) { return Translate("return '', {" + fields + "}, true"); }

    // Expects exactly one device and returns it. The reference points into Devices, so it stays
    // valid only until Devices changes.
    const CKRLuaScannedDevice& Device() {
        EXPECT_EQ(1, mDevices.mintGetCount());
        return mDevices.Devices.front();
    }

    KRLuaStatePtr mState;
    CKRLuaScannedDevices mDevices;
    std::string mError;
};

// Builds the exact message the translator gives when a field has the wrong type, for example for
// value deep under key SleepMode.
std::string TypeMessage(const std::string& value, const std::string& key) {
    return "Value " + value + " for " + key +
           " was not the expected type. MIB may be corrupt. Cannot save device.";
}

// These shapes are rejected before any device is read: no values, a non-boolean third value, a
// non-table device argument with true, and a false third value. When the third value is false, a
// string or number first value is reported after Script failed, while a table falls back to the
// generic message.
TEST_F(ScriptResultsTest, ReturnValuesThatAreNotAResult) {
    const struct {
        const char* chunk;
        const char* error;
    } cases[] = {
        {"return", "Invalid return parameter."},
        {"return 'x', {}, 1", "Invalid return parameter."},
        {"return 'no agent', nil, false", "Script failed: no agent"},
        {"return 42, nil, false", "Script failed: 42"},
        {"return {}, nil, false", "Invalid return parameter."},
        {"return '', 'device', true", "Invalid return parameter."},
    };
    for (const auto& c : cases) {
        mError.clear();
        EXPECT_EQ(6, Translate(c.chunk)) << c.chunk;
        EXPECT_EQ(c.error, mError) << c.chunk;
        EXPECT_EQ(0, mDevices.mintGetCount()) << c.chunk;
    }
}

// Every script field maps onto the device, some under another name. DeviceShortName becomes Name,
// DeviceVendor becomes Vendor, and LCDLines are joined with newlines into LCD. SubCounters are
// keyed by type, and the yyyymmdd dates are split into year, month and day.
TEST_F(ScriptResultsTest, FullDeviceFillsEveryField) {
    ASSERT_EQ(0, TranslateDevice(R"(
        Port = '', DeviceShortName = 'LJ 500', DeviceVendor = 'HP', LifeCount = 72864, LifeCountUnits = 7,
        LifeCountUnitType = 1, UpTime = 89680544, SleepMode = 0, ColorCount = 419, IsColor = true,
        SerialNumber = 'CNCCF1K2L8', Location = 'Floor 2', Status = 33, HostName = 'accounting-color',
        Firmware = '2.10', FriendlyName = 'Accounting', FirmwareDate = '20150608', ServiceTag = 'T1',
        LCDLines = {'Sleep mode on', 'Ready'},
        SubCounters = {[13] = 72864, [15] = 419},
        Consumables = {{ConsumeType = 1, LevelType = 2, Level = 78, Status = 0, RowIndex = 1,
                        Name = 'Black Cartridge', ColorType = 1, Serial = '0042', PagesOutput = 1200,
                        InstallDate = '20200117'}},
        Alerts = {{Code = 1104, Description = 'Toner low', Group = 11, Severity = 4, TrainingLevel = 3}})"))
        << mError;
    EXPECT_EQ("", mError);
    const CKRLuaScannedDevice& d = Device();
    EXPECT_EQ("LJ 500", d.Name);
    EXPECT_EQ("HP", d.Vendor);
    EXPECT_EQ(72864, d.LifeCount);
    EXPECT_EQ(7, d.LifeCountUnits);
    EXPECT_EQ(1, d.LifeCountUnitType);
    EXPECT_EQ(89680544u, d.UpTime);
    EXPECT_EQ(0, d.SleepMode);
    EXPECT_EQ(419, d.ColorCount);
    EXPECT_TRUE(d.IsColor);
    EXPECT_EQ("Floor 2", d.Location);
    EXPECT_EQ(33u, d.Status);
    EXPECT_EQ("accounting-color", d.HostName);
    EXPECT_EQ("2.10", d.Firmware);
    EXPECT_EQ("Accounting", d.FriendlyName);
    EXPECT_EQ(2015, d.FirmwareDate.Year);
    EXPECT_EQ(6, d.FirmwareDate.Month);
    EXPECT_EQ(8, d.FirmwareDate.Day);
    EXPECT_EQ("T1", d.ServiceTag);
    EXPECT_EQ("Sleep mode on\nReady", d.LCD);
    ASSERT_EQ(2u, d.SubCounters.size());
    EXPECT_EQ(13, d.SubCounters[0].Type);
    EXPECT_EQ(72864, d.SubCounters[0].Value);
    EXPECT_EQ(15, d.SubCounters[1].Type);
    ASSERT_EQ(1u, d.Consumables.size());
    const CDeviceConsumable& c = d.Consumables[0];
    EXPECT_EQ(1, c.Type);
    EXPECT_EQ(2, c.LevelType);
    EXPECT_EQ(78, c.Level);
    EXPECT_EQ(1, c.RowIndex);
    EXPECT_EQ("Black Cartridge", c.Name);
    EXPECT_EQ(1, c.ColorType);
    EXPECT_EQ("0042", c.Serial);
    EXPECT_EQ(1200, c.PagesOutput);
    EXPECT_EQ(2020, c.InstallDate.Year);
    EXPECT_EQ(17, c.InstallDate.Day);
    ASSERT_EQ(1u, d.Alerts.size());
    EXPECT_EQ(1104, d.Alerts[0].Code);
    EXPECT_EQ("Toner low", d.Alerts[0].Description);
    EXPECT_EQ(11, d.Alerts[0].Group);
    EXPECT_EQ(4, d.Alerts[0].Severity);
    EXPECT_EQ(3, d.Alerts[0].TrainingLevel);
    // Filled from the collection, whatever the script said.
    EXPECT_EQ("00-11-22-33-44-55CNCCF1K2L8", d.PrinterKey);
    EXPECT_EQ("1.3.6.1.4.1.11.2.3.9.1", d.ProductId);
}

// Empty nested tables still create one consumable and one alert, each with its own defaults, and
// an empty LCDLines gives an empty LCD.
TEST_F(ScriptResultsTest, AbsentKeysKeepDefaults) {
    ASSERT_EQ(0, TranslateDevice("Consumables = {{}}, Alerts = {{}}, LCDLines = {}")) << mError;
    const CKRLuaScannedDevice& d = Device();
    EXPECT_EQ(-1, d.LifeCount);
    EXPECT_EQ(-1, d.ColorCount);
    EXPECT_EQ(0xFFFFFFFFu, d.UpTime);
    EXPECT_EQ(0u, d.Status);
    EXPECT_FALSE(d.IsColor);
    EXPECT_TRUE(d.FirmwareDate.IsZero());
    EXPECT_EQ("", d.LCD);
    EXPECT_TRUE(d.SubCounters.empty());
    ASSERT_EQ(1u, d.Consumables.size());
    EXPECT_EQ(-1, d.Consumables[0].PagesOutput);
    EXPECT_EQ(0, d.Consumables[0].Level);
    EXPECT_TRUE(d.Consumables[0].InstallDate.IsZero());
    ASSERT_EQ(1u, d.Alerts.size());
    EXPECT_EQ(1, d.Alerts[0].Group);
    EXPECT_EQ(1, d.Alerts[0].Severity);
    EXPECT_EQ(1, d.Alerts[0].TrainingLevel);
}

// How single values convert, and which ones reject the device.
TEST_F(ScriptResultsTest, ValueConversions) {
    const struct {
        const char* fields;
        const char* check;  // a Lua-free description of what must hold
        bool accepted;
    } cases[] = {
        {"LifeCount = 2.5", "LifeCount 2", true},
        {"LifeCount = 3.5", "LifeCount 4", true},
        {"LifeCount = '0012'", "LifeCount 12", true},
        {"LifeCount = ' 0x10 '", "LifeCount 16", true},
        {"LifeCount = true", "LifeCount 1", true},
        {"LifeCount = 2147483648", "LifeCount -1", false},
        {"LifeCount = 'lots'", "LifeCount -1", false},
        {"LifeCount = 'nan'", "LifeCount -1", false},
        {"LifeCount = 0/0", "LifeCount -1", false},
        {"LifeCount = {}", "LifeCount -1", false},
        {"IsColor = 1", "IsColor 1", true},
        {"IsColor = 'TRUE'", "IsColor 1", true},
        {"IsColor = 'false'", "IsColor 0", true},
        {"IsColor = '1'", "IsColor 1", true},
        {"IsColor = 'colour'", "IsColor 0", false},
        {"Status = -1", "Status 0", false},
        {"Status = 4294967295", "Status 4294967295", true},
        {"UpTime = -1", "UpTime 4294967295", true},
        {"UpTime = '12'", "UpTime 12", true},
        {"UpTime = 'soon'", "UpTime 4294967295", false},
        {"Location = '000123'", "Location 000123", true},
        {"Firmware = 'nan'", "Firmware nan", true},
        {"Firmware = 2.5", "Firmware 2.5", true},
        {"Firmware = 0.1", "Firmware 0.1", true},
        {"Firmware = true", "Firmware 1", true},
        {"Firmware = {}", "Firmware ", true},
        {"SerialNumber = '000123 '", "SerialNumber 000123 ", true},
        {"SerialNumber = 123", "SerialNumber 123", true},
        {"SerialNumber = true", "SerialNumber ", true},
        {"FirmwareDate = ''", "FirmwareDate 0-0-0", true},
        {"FirmwareDate = 20200117", "FirmwareDate 2020-1-17", true},
        {"FirmwareDate = '2020'", "FirmwareDate 2020-0-0", true},
        {"FirmwareDate = '19991399'", "FirmwareDate 1999-13-99", true},
    };
    for (const auto& c : cases) {
        mDevices.Devices.clear();
        mError.clear();
        const int result = TranslateDevice(c.fields);
        EXPECT_EQ(c.accepted ? 0 : 6, result) << c.fields << " " << mError;
        if (!c.accepted) {
            EXPECT_NE(std::string::npos, mError.find("was not the expected type")) << c.fields;
        }
        // Even a rejected device is stored, so the fallback value of the field can be checked in
        // both outcomes.
        ASSERT_EQ(1, mDevices.mintGetCount()) << "a rejected single device is still added";
        const CKRLuaScannedDevice& d = mDevices.Devices.front();
        const std::string check = c.check;
        // check holds a field name and the expected text, split at the first space. An empty or
        // space-ended expected text, as for Firmware or SerialNumber, survives the split.
        const std::string field = check.substr(0, check.find(' '));
        const std::string want = check.substr(check.find(' ') + 1);
        std::string got;
        if (field == "LifeCount") {
            got = std::to_string(d.LifeCount);
        } else if (field == "IsColor") {
            got = d.IsColor ? "1" : "0";
        } else if (field == "Status") {
            got = std::to_string(d.Status);
        } else if (field == "UpTime") {
            got = std::to_string(d.UpTime);
        } else if (field == "Location") {
            got = d.Location;
        } else if (field == "Firmware") {
            got = d.Firmware;
        } else if (field == "SerialNumber") {
            got = d.SerialNumber;
        } else if (field == "FirmwareDate") {
            got = std::to_string(d.FirmwareDate.Year) + "-" + std::to_string(d.FirmwareDate.Month) + "-" +
                  std::to_string(d.FirmwareDate.Day);
        }
        EXPECT_EQ(want, got) << c.fields;
    }
}

// The message quotes the offending value and the key. With a 5000-character value it must still
// fit in 1023 bytes and keep the key part intact, so the value is what gets shortened.
TEST_F(ScriptResultsTest, TypeMessageNamesValueAndKey) {
    EXPECT_EQ(6, TranslateDevice("SleepMode = 'deep'"));
    EXPECT_EQ(TypeMessage("deep", "SleepMode"), mError);
    // A long value is cut so the message stays within the error text's limit.
    EXPECT_EQ(6, TranslateDevice("SleepMode = string.rep('z', 5000)"));
    EXPECT_LE(mError.size(), 1023u);
    EXPECT_NE(std::string::npos, mError.find(" for SleepMode was not the expected type."));
}

// Error texts are cut to their limit on a character boundary: device text must not turn into broken UTF-8.
TEST_F(ScriptResultsTest, LongErrorTextsStayWholeCharacters) {
    // Each chunk repeats a two-byte sequence 600 times, giving 1200 bytes: once in a rejected
    // field value and once in a script failure message. The error must end up between 1000 and
    // 1023 bytes.
    const std::string chunks[] = {"return '', {ColorCount = string.rep('\\195\\169', 600)}, true",
                                  "return 'x' .. string.rep('\\195\\169', 600), nil, false"};
    for (const std::string& chunk : chunks) {
        EXPECT_EQ(6, Translate(chunk));
        EXPECT_LE(mError.size(), 1023u);
        EXPECT_GT(mError.size(), 1000u);
        // Well-formed UTF-8 converts without a replacement character.
        EXPECT_EQ(std::u16string::npos, Utf8ToUtf16(mError).find(u'\xFFFD')) << chunk;
    }
}

// Only entries that convert to a non-negative integer and whose type is below 50 are kept, in
// ascending type order. So 'many' and -5 are dropped, '7' becomes 7, 49 stays, and 50 and 60 go.
TEST_F(ScriptResultsTest, SubCountersKeepOnlyUsableCounts) {
    ASSERT_EQ(0, TranslateDevice("SubCounters = {[1] = 100, [2] = 'many', [3] = -5, [4] = '7', [49] = 9, "
                                 "[50] = 8, [60] = 1}"))
        << mError;
    const CKRLuaScannedDevice& d = Device();
    ASSERT_EQ(3u, d.SubCounters.size());
    EXPECT_EQ(1, d.SubCounters[0].Type);
    EXPECT_EQ(100, d.SubCounters[0].Value);
    EXPECT_EQ(4, d.SubCounters[1].Type);
    EXPECT_EQ(7, d.SubCounters[1].Value);
    EXPECT_EQ(49, d.SubCounters[2].Type);
}

// A list field holding a scalar is treated as an empty list and does not reject the device.
TEST_F(ScriptResultsTest, ListsThatAreNotTablesAreEmpty) {
    for (const char* fields : {"SubCounters = 5", "SubCounters = true", "Consumables = 'abc'", "Alerts = 12",
                               "LCDLines = 'one line'"}) {
        mDevices.Devices.clear();
        EXPECT_EQ(0, TranslateDevice(fields)) << fields << " " << mError;
        const CKRLuaScannedDevice& d = Device();
        EXPECT_TRUE(d.SubCounters.empty() && d.Consumables.empty() && d.Alerts.empty() && d.LCD.empty())
            << fields;
    }
}

// A non-table consumable entry is read as the value of every consumable key. So toner fills Name
// but fails the integer keys and rejects the device, while 7 fills Level and also, as text, Name.
TEST_F(ScriptResultsTest, ConsumableEntryThatIsNotATableStandsForEveryKey) {
    EXPECT_EQ(6, TranslateDevice("Consumables = {'toner'}"));
    ASSERT_EQ(1u, Device().Consumables.size());
    EXPECT_EQ("toner", Device().Consumables[0].Name);
    mDevices.Devices.clear();
    EXPECT_EQ(0, TranslateDevice("Consumables = {7}"));
    EXPECT_EQ(7, Device().Consumables[0].Level);
    EXPECT_EQ("7", Device().Consumables[0].Name);
}

// Fields are read with lookups that honour metamethods, so values inherited through __index are
// used.
TEST_F(ScriptResultsTest, ValuesInheritedThroughMetatablesCount) {
    ASSERT_EQ(0, Translate("local base = {LifeCount = 99, SerialNumber = 'S1'}\n"
                           "return '', setmetatable({}, {__index = base}), true"))
        << mError;
    EXPECT_EQ(99, Device().LifeCount);
    EXPECT_EQ("S1", Device().SerialNumber);
}

// In a list, a device that fails conversion is skipped and the others are kept, with result 0 and
// no error. When every entry fails, the result is 6 and the message names the last failing index,
// 2, counted from 1. A non-table entry gets its own message. Neither failing call adds a device.
TEST_F(ScriptResultsTest, ListKeepsGoodDevicesAndReportsLastFailure) {
    ASSERT_EQ(0,
              Translate("return '', {{SerialNumber = 'A'}, {LifeCount = 'x'}, {SerialNumber = 'C'}}, true"));
    EXPECT_EQ("", mError);
    ASSERT_EQ(2, mDevices.mintGetCount());
    EXPECT_EQ("A", mDevices.Devices[0].SerialNumber);
    EXPECT_EQ("C", mDevices.Devices[1].SerialNumber);

    mDevices.Devices.clear();
    EXPECT_EQ(6, Translate("return '', {{LifeCount = 'x'}, 5}, true"));
    EXPECT_EQ(
        "CKRLuaScanEngine::mblnTranslateLuaToCollection - "
        "While traversing the collection "
        "of ScannedDevice objects something other than a table was encountered",
        mError);
    EXPECT_EQ(6, Translate("return '', {{IsColor = 'x'}, {LifeCount = 'x'}}, true"));
    EXPECT_EQ("CKRLuaScanEngine::mblnTranslateLuaToCollection - Failed to translate the device at index 2",
              mError);
    EXPECT_EQ(0, mDevices.mintGetCount());
}

// A script's metamethods run while the tables are read: their errors end the scan, not the program.
TEST_F(ScriptResultsTest, RaisingMetamethodsAreContained) {
    // Each __index function raises while the tables are read. The error is caught and prefixed
    // with Error scanning device, and a non-string error object is described by its type.
    const struct {
        const char* chunk;
        const char* error;
    } cases[] = {
        {"return '', setmetatable({}, {__index = function() error('bad index', 0) end}), true",
         "Error scanning device: bad index"},
        {"return '', {setmetatable({}, {__index = function() error({}) end})}, true",
         "Error scanning device: (error object is a table value)"},
        {"return '', {Consumables = {setmetatable({}, {__index = function() error('in list', 0) end})}}, "
         "true",
         "Error scanning device: in list"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(6, Translate(c.chunk)) << c.chunk;
        EXPECT_EQ(c.error, mError) << c.chunk;
    }
}

// KRCallGetScanResults calls the global GetScanResults with the collection's IPAddress and
// SysObjectID and translates its results. It leaves the stack empty both on success and when the
// function raises. A raised message gets the same prefix as metamethod errors.
TEST_F(ScriptResultsTest, CallsGetScanResultsWithAddressAndSysObjectID) {
    lua_State* L = mState.get();
    ASSERT_EQ(0, luaL_dostring(L,
                               "function GetScanResults(ip, oid) return '', {Location = ip .. ' ' .. oid}, "
                               "true end"));
    EXPECT_EQ(0, KRCallGetScanResults(L, mDevices, mError)) << mError;
    EXPECT_EQ("10.0.0.5 1.3.6.1.4.1.11.2.3.9.1", Device().Location);
    EXPECT_EQ(0, lua_gettop(L));

    ASSERT_EQ(0, luaL_dostring(L, "function GetScanResults() error('SNMP request timed out.', 0) end"));
    EXPECT_EQ(6, KRCallGetScanResults(L, mDevices, mError));
    EXPECT_EQ("Error scanning device: SNMP request timed out.", mError);
    EXPECT_EQ(0, lua_gettop(L));
}

}  // namespace
