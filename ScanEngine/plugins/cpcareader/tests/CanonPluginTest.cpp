// Plugins.GetCanonCounters and Plugins.GetSerialNumber as a device script calls them, through the host's
// plug-in loader, against fake CPCA devices on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "ScanEngine/plugins/tests/PluginLuaState.h"
#include "tests/peers/FakeCPCADevice.h"
#include "tests/peers/LoopbackAddress.h"

namespace {

// A counter read as a script makes it: the results and the first sub-counter written, if any.
constexpr const char* kCountersCall = R"(
    local t = { IPAddress = Address, SubCounters = {} }
    local ok, message = Plugins.GetCanonCounters(t)
    Out = tostring(ok) .. "|" .. message .. "|" .. tostring(next(t.SubCounters))
)";

// Each test gets its own loopback address, a fake device that stays silent until the test starts
// it, and a Lua state holding the plug-ins of ZEM_PLUGIN_FOLDER. mAddress is declared first so the
// device is built on it.
class CanonPluginTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A table of another plug-in is extended, not replaced.
        ASSERT_EQ(Run("Plugins = { Other = 1 }"), "");
        // Initialised only after a Plugins table already exists, so the next assertion can check
        // that the plug-in adds its functions beside Other.
        mLua.InitializePlugins();
        ASSERT_EQ(Run("assert(Plugins.Other == 1 and Plugins.GetCanonCounters and Plugins.GetSerialNumber)"),
                  "");
        ASSERT_EQ(Run("Address = '" + mAddress + "'"), "");
    }
    // Returns what the chunk leaves in the global Out, or "error: " and the Lua message. Chunks
    // that set no Out give "", which SetUp relies on.
    std::string Run(const std::string& chunk) { return mLua.Run(chunk); }

    std::string mAddress = LoopbackAddressOfTest();
    FakeCPCADevice mDevice{mAddress};
    PluginLuaState mLua{ZEM_PLUGIN_FOLDER};
};

// A sub-counter already in the table (13 = 5) survives, and the others are written over it. A
// successful call returns an empty message, ColorCount 500 and IsColor true.
TEST_F(CanonPluginTest, CountersGoIntoTheDeviceTable) {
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

// A colour count of 0 leaves IsColor false. With no SubCounters table passed in, none is created.
TEST_F(CanonPluginTest, NoColourAndNoSubCounterTable) {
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
    // A table without IPAddress fails at the socket, with its error number in the message, rather
    // than reading as "not CPCA".
    EXPECT_EQ(Run(R"(
        local ok, message = Plugins.GetCanonCounters({})
        Out = tostring(ok) .. "|" .. message
    )"),
              "false|Error occurred retrieving Canon counters. Error: CPCAWrapper::IsCPCADevice - "
              "Failed socket call: 22");
    // Only a non-table argument raises a Lua error; the other failures return false and a message.
    EXPECT_EQ(Run("Plugins.GetCanonCounters(5)"),
              "error: [string \"Plugins.GetCanonCounters(5)\"]:1: "
              "bad argument #1 to 'GetCanonCounters' (table expected, got number)");
}

// A refused values read ends the whole call: the wrapper's error text is passed through, and no
// sub-counter is written.
TEST_F(CanonPluginTest, AFailedCounterReadKeepsItsReason) {
    mDevice.Services[513].ValueStatus = 4;
    ASSERT_TRUE(mDevice.Start());
    EXPECT_EQ(Run(kCountersCall),
              "false|Error occurred retrieving Canon counters. Error: "
              "CPCAWrapper::mblnGetCounterValuesForServicev1 - Failed canon call: 4|nil");
}

TEST_F(CanonPluginTest, CountsBeyondTheirFieldsAreLeftOutAndTheRestIsWritten) {
    struct Case {
        const char* name;
        std::map<uint32_t, std::vector<FakeCPCADevice::Counter>> services;
        std::string expected;  // ok, ColorCount, IsColor, Total Mono (14), Print Mono (1), Total Print (16)
    };
    // Each field must fit 2^31 - 1. In the last case, print mono 0x7FFFFFFF fits exactly, while
    // total print 0x7FFFFFFF + 1 = 2^31 is left out. In "services summing past 2^32", ColorCount
    // is 3, from service 101 alone.
    const std::vector<Case> cases = {
        {"largest that fits",
         {{101, {Pages(2, 3, 5), Pages(2, 4, 0x7FFFFFFF)}}},
         "true,2147483647,true,5,-,-"},
        {"colour of 2^31", {{101, {Pages(2, 3, 5), Pages(2, 4, 0x80000000)}}}, "true,-,false,5,-,-"},
        {"colour of 2^32-1", {{101, {Pages(2, 3, 5), Pages(2, 5, 0xFFFFFFFF)}}}, "true,-,false,5,-,-"},
        {"colour parts summing past 2^31",
         {{101, {Pages(2, 3, 5), Pages(2, 4, 0x7FFFFFFF), Pages(2, 5, 1)}}},
         "true,-,false,5,-,-"},
        {"services summing past 2^32",
         {{101, {Pages(2, 3, 0xFFFFFFFF), Pages(2, 4, 3)}},
          {501, {Pages(2, 3, 0x7FFFFFFF), Pages(2, 4, 2)}},
          {509, {Pages(2, 3, 0xFFFFFFFF)}}},
         "true,3,true,-,-,-"},
        {"print total alone past 2^31",
         {{101, {Pages(2, 3, 1)}}, {501, {Pages(2, 3, 0x7FFFFFFF), Pages(2, 4, 1)}}},
         "true,-,false,1,2147483647,-"},
    };
    // IsColor starts false, so a colour count left out shows as false, and text() prints "-" for a
    // field left nil.
    const std::string call = R"(
        local t = { IPAddress = Address, SubCounters = {}, IsColor = false }
        local ok = Plugins.GetCanonCounters(t)
        local s = t.SubCounters
        local function text(v) return v == nil and "-" or string.format("%d", v) end
        Out = table.concat({ tostring(ok), text(t.ColorCount), tostring(t.IsColor), text(s[14]), text(s[1]),
                             text(s[16]) }, ",")
    )";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh device per case on the same address; the fixture's mDevice is never started
        // here.
        FakeCPCADevice device(mAddress);
        for (const auto& [service, counters] : c.services) {
            device.Services[service].Counters = counters;
        }
        ASSERT_TRUE(device.Start());
        EXPECT_EQ(Run(call), c.expected);
    }
}

// The engine hands the plug-in the time left for the address; a device that answers each request late ends
// the call there, not after the fifteen exchanges of a full read.
TEST_F(CanonPluginTest, ASlowDeviceEndsTheCallAtTheAddressDeadline) {
    FillTypicalCanonCounters(mDevice);
    // Each reply comes 1 s late, so the 2.5 s deadline allows about two exchanges. The call then
    // fails in a values read with status 0, within 2.4 to 4 s.
    mDevice.ReplyDelay = std::chrono::milliseconds(1000);
    ASSERT_TRUE(mDevice.Start());
    const auto start = std::chrono::steady_clock::now();
    mLua.SetDeadline(start + std::chrono::milliseconds(2500));
    EXPECT_EQ(Run(kCountersCall),
              "false|Error occurred retrieving Canon counters. Error: "
              "CPCAWrapper::mblnGetCounterValuesForServicev1 - Failed socket call or timed out: 0|nil");
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(2400));
    EXPECT_LT(took, std::chrono::milliseconds(4000));
}

}  // namespace
