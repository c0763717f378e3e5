// The vendor scripts with COMMON.lua in a bare state, the SNMP scan and the plug-in functions stubbed: a
// count a plug-in wrote beyond the record's 32-bit fields is left out with a log line, and the device is
// returned.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScanEngine/plugins/tests/PluginLuaState.h"

namespace {

const std::string kScripts = std::string(ZEM_SOURCE_DIR) + "/DeviceScripts/";

// The stubs: the MIB scan gives a Phaser 8400 with one sub-counter; the plug-ins write what the case says.
constexpr const char* kStubs = R"(
    Logged = ''
    function cWriteDebug(message, level) Logged = Logged .. level .. ' ' .. message .. '\n' end
    function ScanPrinterMIB() return { DeviceShortName = 'Phaser 8400', SubCounters = { [13] = 7 } } end
    Plugins = {
        GetCanonCounters = function(t) Write(t) return true, '' end,
        GetSerialNumber = function(t) t.SerialNumber = 'S1' return true, '' end,
        GetXerox8400Counters = function(t) Write(t) return true, '' end,
    }
)";

constexpr const char* kCall = R"(
    local message, device, ok = GetScanResults('10.0.0.1', '1.3.6.1.4.1.1602.4')
    local s = device.SubCounters
    Out = table.concat({ tostring(ok), tostring(device.ColorCount), tostring(device.IsColor), tostring(s[13]),
                         tostring(s[14]), tostring(s[1]) }, ',')
)";

TEST(VendorScriptCounts, CountsBeyondTheFieldsAreLeftOutAndTheDeviceStays) {
    struct Case {
        const char* script;
        const char* write;  // body of Write(t)
        std::string expected;
        std::string logged;
    };
    const std::vector<Case> cases = {
        {"CANON.lua", "t.ColorCount = 300 t.IsColor = true t.SubCounters[14] = 12 t.SubCounters[1] = 4",
         "true,300,true,7,12,4", ""},
        {"CANON.lua", "t.ColorCount = 4294967295 t.SubCounters[14] = 12 t.SubCounters[1] = 2147483648",
         "true,nil,nil,7,12,nil",
         "1 ColorCount 4294967295 is out of range and is left out.\n"
         "1 SubCounter 1 2147483648 is out of range and is left out.\n"},
        {"XEROX.lua", "t.ColorCount = 2147483648", "true,nil,nil,7,nil,nil",
         "1 ColorCount 2147483648 is out of range and is left out.\n"},
        {"XEROX.lua", "t.ColorCount = 2147483647", "true,2147483647,true,7,nil,nil", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.script) + ": " + c.write);
        PluginLuaState lua;
        ASSERT_EQ(lua.Run("dofile('" + kScripts + "scripts/COMMON.lua')"), "");
        ASSERT_EQ(lua.Run(kStubs + std::string("function Write(t) ") + c.write + " end"), "");
        ASSERT_EQ(lua.Run("dofile('" + kScripts + "vendor/" + c.script + "')"), "");
        EXPECT_EQ(lua.Run(kCall), c.expected);
        EXPECT_EQ(lua.Run("Out = Logged"), c.logged);
    }
}

}  // namespace
