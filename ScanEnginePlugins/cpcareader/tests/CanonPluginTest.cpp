// Plugins.GetCanonCounters and Plugins.GetSerialNumber as a device script calls them, through the host's
// plug-in loader, against fake CPCA devices on loopback.
#include <gtest/gtest.h>

#include <string>

#include "ScanEnginePlugins/tests/PluginLuaState.h"
#include "tests/peers/FakeCPCADevice.h"
#include "tests/peers/LoopbackAddress.h"

namespace {

// Members are initialised in declaration order: mAddress first, because mDevice is built on it.
// The device only starts when a test calls Start, after setting up its services.
class CanonPluginTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A table of another plug-in is extended, not replaced.
        ASSERT_EQ(Run("Plugins = { Other = 1 }"), "");
        mLua.InitializePlugins();
        ASSERT_EQ(Run("assert(Plugins.Other == 1 and Plugins.GetCanonCounters and Plugins.GetSerialNumber)"),
                  "");
        // Each script reads the device address from the global Address.
        ASSERT_EQ(Run("Address = '" + mAddress + "'"), "");
    }
    std::string Run(const std::string& chunk) { return mLua.Run(chunk); }

    std::string mAddress = LoopbackAddressOfTest();
    FakeCPCADevice mDevice{mAddress};
    PluginLuaState mLua{ZEM_PLUGIN_FOLDER};
};

TEST_F(CanonPluginTest, CountersGoIntoTheDeviceTable) {
    // The device is filled with its typical counters; SubCounters[13] preset to 5 must remain,
    // while the other sub-counters are filled in.
    FillTypicalCanonCounters(mDevice);
    ASSERT_TRUE(mDevice.Start());
    EXPECT_EQ(Run(R"(
        local t = { IPAddress = Address, SubCounters = { [13] = 5 } }
        local ok, message = Plugins.GetCanonCounters(t)
        local s = t.SubCounters
        Out = table.concat({ tostring(ok), message, t.ColorCount, tostring(t.IsColor), s[13], s[14], s[1], s[2],
                             s[16], s[3], s[4], s[17], s[6], s[8], s[22], s[23], s[24], s[25], s[30], s[31],
                             s[29] }, ",")
    )"),
              "true,,500,true,5,1000,700,250,950,300,250,550,300,100,600,150,200,100,1000,350,1350");
    EXPECT_EQ(Run(R"(
        local t = { IPAddress = Address }
        local ok, message = Plugins.GetSerialNumber(t)
        Out = tostring(ok) .. "," .. message .. "," .. t.SerialNumber
    )"),
              "true,,FAKE0001");
}

TEST_F(CanonPluginTest, NoColourAndNoSubCounterTable) {
    // With only these two counters of service 101, the preset IsColor false stays, ColorCount is 0
    // and no SubCounters table is created.
    mDevice.Services[101].Counters = {Pages(2, 3, 12), Pages(2, 4, 0)};
    ASSERT_TRUE(mDevice.Start());
    EXPECT_EQ(Run(R"(
        local t = { IPAddress = Address, IsColor = false }
        local ok, message = Plugins.GetCanonCounters(t)
        Out = table.concat({ tostring(ok), message, t.ColorCount, tostring(t.IsColor), tostring(t.SubCounters) }, ",")
    )"),
              "true,,0,false,nil");
}

TEST_F(CanonPluginTest, FailuresAreResultsNotErrors) {
    // Nothing listens at the test's address: the device does not speak CPCA, and the table stays as it was.
    EXPECT_EQ(Run(R"(
        local t = { IPAddress = Address, SubCounters = {} }
        local ok, message = Plugins.GetCanonCounters(t)
        local ok2, message2 = Plugins.GetSerialNumber(t)
        Out = table.concat({ tostring(ok), message, tostring(ok2), message2, tostring(t.ColorCount),
                             tostring(t.SerialNumber), tostring(next(t.SubCounters)) }, "|")
    )"),
              "false|Device does not support CPCA.|false|Device does not support CPCA.|nil|nil|nil");
    // Without an IPAddress the check fails at the socket call, and the message carries that error,
    // 22.
    EXPECT_EQ(
        Run(R"(
        local ok, message = Plugins.GetCanonCounters({})
        Out = tostring(ok) .. "|" .. message
    )"),
        "false|Error occurred retrieving Canon counters. Error: CPCAWrapper::IsCPCADevice - Failed socket "
        "call: 22");
    // A non-table argument is a Lua argument error raised to the script, so Run returns it as
    // error text.
    EXPECT_EQ(Run("Plugins.GetCanonCounters(5)"),
              "error: [string \"Plugins.GetCanonCounters(5)\"]:1: bad argument "
              "#1 to 'GetCanonCounters' (table expected, got number)");
}

TEST_F(CanonPluginTest, AFailedCounterReadKeepsItsReason) {
    // A counter status of 4 must appear in the message, and no sub-counter may be written.
    mDevice.Services[513].ValueStatus = 4;
    ASSERT_TRUE(mDevice.Start());
    EXPECT_EQ(Run(R"(
        local t = { IPAddress = Address, SubCounters = {} }
        local ok, message = Plugins.GetCanonCounters(t)
        Out = tostring(ok) .. "|" .. message .. "|" .. tostring(next(t.SubCounters))
    )"),
              "false|Error occurred retrieving Canon counters. Error: "
              "CPCAWrapper::mblnGetCounterValuesForServicev1 "
              "- Failed canon call: 4|nil");
}

}  // namespace
