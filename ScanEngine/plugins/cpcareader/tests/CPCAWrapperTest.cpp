// The CPCA client against a fake Canon device on a loopback address of each test's own.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ScanEngine/plugins/cpcareader/CPCAWrapper.h"
#include "platform/tests/TestSupport.h"
#include "tests/peers/FakeCPCADevice.h"
#include "tests/peers/LoopbackAddress.h"

namespace {

class CPCAWrapperTest : public ::testing::Test {
  protected:
    // mAddress is declared before mDevice, so it is set first and the fake device is built on this
    // test's own address; swapping the two fields would hand the device an empty string.
    CPCAWrapperTest() : mAddress(LoopbackAddressOfTest()), mDevice(mAddress) {}

    // Each call builds a fresh wrapper on the test's address whose log callback appends "level
    // line" to mLog under mLock, the same lock Log takes, so assertions can search for text such
    // as "3 <address> - ...".
    CPCAWrapper Wrapper(int timeoutSeconds = 1) {
        return CPCAWrapper(mAddress, timeoutSeconds, [this](const std::string& line, int level) {
            std::lock_guard<std::mutex> guard(mLock);
            mLog += std::to_string(level) + " " + line + "\n";
        });
    }
    std::string Log() {
        std::lock_guard<std::mutex> guard(mLock);
        return mLog;
    }
    // Counts the matches in one snapshot of the log taken under the lock.
    size_t CountLines(const std::string& what) { return CountOccurrences(Log(), what); }
    // Starts the fixture's device first, so a test must fill mDevice.Services before calling this;
    // EXPECT_TRUE is used because gtest's ASSERT macros cannot sit in a function that returns
    // bool.
    bool ReadCounters(CPCACounters& counters) {
        EXPECT_TRUE(mDevice.Start());
        return Wrapper().mblnGetAllCounters(counters);
    }

    std::string mAddress;
    FakeCPCADevice mDevice;
    std::mutex mLock;
    std::string mLog;
};

// Flattens the sub-counters in the order SubCounters yields them, with -1 for an absent value, so
// one vector comparison checks both which types are present and their values.
std::vector<std::pair<int, long long>> Reported(const CPCACounters& counters) {
    std::vector<std::pair<int, long long>> out;
    for (const auto& [type, value] : counters.SubCounters()) {
        out.emplace_back(type, value.Present() ? static_cast<long long>(value.Value()) : -1);
    }
    return out;
}

// Beside the typical fill (CanonPluginTest reads it as type 1 = 700, 4 = 250, 16 = 950, 17 = 550),
// service 509's one page raises types 1 and 16 by one and service 511's two pages raise types 4
// and 17 by two. The grand and colour totals stay at 1500 and 500.
TEST_F(CPCAWrapperTest, SumsEveryCounterOfTheServices) {
    FillTypicalCanonCounters(mDevice);
    mDevice.Services[509].Counters = {Pages(2, 3, 1)};
    mDevice.Services[511].Counters = {Pages(2, 5, 2)};
    CPCACounters counters;
    ASSERT_TRUE(ReadCounters(counters));
    EXPECT_EQ(counters.GrandTotal.Value(), 1500u);
    EXPECT_EQ(counters.ColorTotal.Value(), 500u);
    const std::vector<std::pair<int, long long>> expected = {
        {14, 1000}, {1, 701},  {2, 250},  {16, 951}, {3, 300},  {4, 252},   {17, 552}, {6, 300},
        {8, 100},   {22, 600}, {23, 150}, {24, 200}, {25, 100}, {30, 1000}, {31, 350}, {29, 1350}};
    EXPECT_EQ(Reported(counters), expected);
    EXPECT_NE(Log().find("3 " + mAddress +
                         " - MACHINE 65: Counter 0 is type 17, media 2, size 2, color 3. Value is: 1000"),
              std::string::npos)
        << Log();
    EXPECT_NE(Log().find("2 " + mAddress + " - Found 11 counters for service 101"), std::string::npos);
}

// The two descriptors (2, 3) give 7 and then 100, and TotalMono is 100, not 107. Colour is 30 + 20
// = 50, and the grand total is 100 + 50 = 150. Only type 14 is reported; every other sub-counter
// stays absent (-1).
TEST_F(CPCAWrapperTest, AbsentCountersStayAbsentAndTheLastOfTwoDescriptorsWins) {
    mDevice.Services[101].Counters = {Pages(2, 3, 7), Pages(2, 3, 100), Pages(2, 4, 30), Pages(2, 5, 20)};
    CPCACounters counters;
    ASSERT_TRUE(ReadCounters(counters));
    EXPECT_EQ(counters.TotalMono.Value(), 100u);
    EXPECT_EQ(counters.ColorTotal.Value(), 50u);
    EXPECT_EQ(counters.GrandTotal.Value(), 150u);
    for (const auto& [type, value] : Reported(counters)) {
        EXPECT_EQ(value, type == 14 ? 100 : -1) << type;
    }
}

// Ten pages under the first argument 4 give 20 in both second totals. With no colour counter at
// all, TotalColor2 stays absent rather than zero.
TEST_F(CPCAWrapperTest, LargeSheetsCountTwiceInTheSecondTotals) {
    mDevice.Services[101].Counters = {Pages(4, 3, 10)};
    CPCACounters counters;
    ASSERT_TRUE(ReadCounters(counters));
    EXPECT_EQ(counters.TotalMono2.Value(), 20u);
    EXPECT_EQ(counters.Total2.Value(), 20u);
    EXPECT_FALSE(counters.TotalColor2.Present());
}

// 0xFFFFFFFF is taken as a real count, not a missing marker, and the sums are held wider than 32
// bits. ColorTotal is 0xFFFFFFFF + 2 = 0x100000001, and PrintMono adds services 501 and 509 to get
// 2 × 0xFFFFFFFF = 0x1FFFFFFFE.
TEST_F(CPCAWrapperTest, AllOnesIsACountAndSumsDoNotWrap) {
    mDevice.Services[101].Counters = {Pages(2, 3, 0xFFFFFFFF), Pages(2, 4, 0xFFFFFFFF), Pages(2, 5, 2)};
    mDevice.Services[501].Counters = {Pages(2, 3, 0xFFFFFFFF)};
    mDevice.Services[509].Counters = {Pages(2, 3, 0xFFFFFFFF)};
    CPCACounters counters;
    ASSERT_TRUE(ReadCounters(counters));
    EXPECT_EQ(counters.TotalMono.Value(), 0xFFFFFFFFull);
    EXPECT_EQ(counters.ColorTotal.Value(), 0x100000001ull);
    EXPECT_EQ(counters.PrintMono.Value(), 0x1FFFFFFFEull);
}

TEST_F(CPCAWrapperTest, ServicesWithoutCountersAreReadAsEmpty) {
    // Each status, put in either of the first two service fields of 501 and 509, must make that
    // service read as empty. PrintMono is then 4, from service 510 alone, with neither 99 added.
    for (uint16_t status : {7, 8, 9}) {
        SCOPED_TRACE(status);
        // A fresh device per status on the same address; the fixture's mDevice is never started in
        // this test.
        FakeCPCADevice device(mAddress);
        device.Services[101].Counters = {Pages(2, 3, 5)};
        device.Services[501] = {1, status, {Pages(2, 3, 99)}};
        device.Services[509] = {status, 1, {Pages(2, 3, 99)}};
        device.Services[510].Counters = {Pages(2, 3, 4)};
        ASSERT_TRUE(device.Start());
        CPCACounters counters;
        ASSERT_TRUE(Wrapper().mblnGetAllCounters(counters)) << Wrapper().GetLastErrorText();
        EXPECT_EQ(counters.PrintMono.Value(), 4u);
    }
}

TEST_F(CPCAWrapperTest, FailuresNameTheCallThatFailed) {
    struct Case {
        const char* name;
        std::function<void(FakeCPCADevice&)> setUp;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"definitions refused", [](FakeCPCADevice& d) { d.Services[509].DefinitionStatus = 3; },
         "CPCAWrapper::mblnGetCountersForServicev1 - Failed canon call: 3"},
        {"values refused", [](FakeCPCADevice& d) { d.Services[505].ValueStatus = 2; },
         "CPCAWrapper::mblnGetCounterValuesForServicev1 - Failed canon call: 2"},
        {"count beyond the reply",
         [](FakeCPCADevice& d) {
             // Only replies to requests whose bytes 6 and 7 are 0 and 4 lose their last byte. The
             // definitions are still read, and then the values reply, of 39 bytes as the expected
             // text gives it, falls short.
             d.Services[101].Counters = {Pages(2, 3, 5), Pages(2, 4, 6)};
             d.Alter = [](const std::string& request, std::string& reply) {
                 if (request[6] == 0 && request[7] == 4) {
                     reply.resize(reply.size() - 1);
                 }
             };
         },
         "CPCAWrapper::mblnGetCounterValuesForServicev1 - Reply of 39 bytes too short for its counters."},
        {"no count byte",
         [](FakeCPCADevice& d) {
             // Every reply is cut to 30 bytes. The expected text shows the probe still accepts
             // that, and the first counter-definitions read is the call that fails.
             d.Alter = [](const std::string&, std::string& reply) { reply.resize(30); };
         },
         "CPCAWrapper::mblnGetCountersForServicev1 - Reply of 30 bytes too short for its counters."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCPCADevice device(mAddress);
        c.setUp(device);
        ASSERT_TRUE(device.Start());
        // One wrapper per case, so the error text read afterwards belongs to its failed call.
        CPCAWrapper wrapper = Wrapper();
        CPCACounters counters;
        EXPECT_FALSE(wrapper.mblnGetAllCounters(counters));
        EXPECT_EQ(wrapper.GetLastErrorText(), c.error);
    }
}

TEST_F(CPCAWrapperTest, ProbeAnswersTheQuestionOrFails) {
    mDevice.ProbeStatus = 2;
    ASSERT_TRUE(mDevice.Start());
    CPCAWrapper wrapper = Wrapper();
    bool isCPCA = true;
    EXPECT_FALSE(wrapper.IsCPCADevice(isCPCA));
    EXPECT_FALSE(isCPCA);
    EXPECT_EQ(wrapper.GetLastErrorText(), "CPCAWrapper::IsCPCADevice - Failed canon call: 2");
    // The running device takes the new status for the next request. The same wrapper then
    // succeeds, and its error text is cleared, not kept from the failed probe.
    mDevice.ProbeStatus = 1;
    EXPECT_TRUE(wrapper.IsCPCADevice(isCPCA));
    EXPECT_TRUE(isCPCA);
    EXPECT_EQ(wrapper.GetLastErrorText(), "");  // the text is the current call's
    EXPECT_NE(Log().find("1 " + mAddress + " - Checking if device at " + mAddress + " supports CPCA."),
              std::string::npos);
}

// A device that never answers is an answer, not a failure. IsCPCADevice returns true with isCPCA
// false after exactly three requests, each followed by one timeout line.
TEST_F(CPCAWrapperTest, SilentDeviceIsNoCPCADeviceAfterThreeWaits) {
    mDevice.Silent = true;
    ASSERT_TRUE(mDevice.Start());
    bool isCPCA = true;
    EXPECT_TRUE(Wrapper().IsCPCADevice(isCPCA));
    EXPECT_FALSE(isCPCA);
    EXPECT_EQ(mDevice.Requests(), 3);
    EXPECT_EQ(CountLines("Timeout occurred waiting for packet response. Retry."), 3u);
    EXPECT_EQ(CountLines("Did not receive a valid packet within 3 attempts. Failing."), 1u);
    EXPECT_EQ(CountLines("Receive timed out, assume not a CPCA device."), 1u);
}

TEST_F(CPCAWrapperTest, ClosedPortIsSeenAtOnce) {
    // Nothing listens on this address: the refusal ends the exchange without a single wait for a reply.
    bool isCPCA = true;
    // A long timeout would make any wait on a reply show up as a timeout line; none may appear.
    CPCAWrapper wrapper = Wrapper(30);
    EXPECT_TRUE(wrapper.IsCPCADevice(isCPCA));
    EXPECT_FALSE(isCPCA);
    EXPECT_EQ(CountLines("Connection reset, device probably not listening on port."), 1u) << Log();
    EXPECT_EQ(CountLines("Timeout occurred"), 0u);
    // A second, fresh wrapper against the closed port also yields an empty serial.
    EXPECT_EQ(Wrapper().GetDeviceSerial(), "");
}

TEST_F(CPCAWrapperTest, RepliesWithAnotherBlockOrSenderAreNotTaken) {
    // One reply with the wrong block is dropped and the request is sent again, so the serial
    // arrives on the second of two requests.
    mDevice.WrongBlockReplies = 1;
    ASSERT_TRUE(mDevice.Start());
    CPCAWrapper wrapper = Wrapper();
    EXPECT_EQ(wrapper.GetDeviceSerial(), "FAKE0001");
    EXPECT_EQ(mDevice.Requests(), 2);
    EXPECT_EQ(CountLines("Got a packet, but block number mismatch."), 1u);

    // Three wrong-block replies use up all three attempts, so the probe fails with an error text.
    // The device and wrapper are paired by the same extra argument, 47546, and this wrapper has no
    // log callback.
    FakeCPCADevice mismatched(mAddress, 47546);
    mismatched.WrongBlockReplies = 3;
    ASSERT_TRUE(mismatched.Start());
    CPCAWrapper other(mAddress, 1, nullptr, 47546);
    bool isCPCA = true;
    EXPECT_FALSE(other.IsCPCADevice(isCPCA));
    EXPECT_FALSE(other.GetLastErrorText().empty());
}

TEST_F(CPCAWrapperTest, RepliesCountFromAnyPortOfTheDeviceAndFromNoOtherAddress) {
    // Replies leave from a free port the kernel picks, on the device's address or on another one.
    struct Case {
        const char* name;
        std::string replyFrom;
        bool isCPCA;
        int requests;
    };
    const std::vector<Case> cases = {
        {"another port of the device", mAddress, true, 1},
        {"another address", "127.0.0.1", false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCPCADevice device(mAddress);
        device.ReplyFrom = c.replyFrom;
        ASSERT_TRUE(device.Start());
        CPCAWrapper wrapper = Wrapper();
        // Starting from the opposite of the expected answer proves the call wrote isCPCA.
        bool isCPCA = !c.isCPCA;
        EXPECT_TRUE(wrapper.IsCPCADevice(isCPCA));
        EXPECT_EQ(isCPCA, c.isCPCA);
        EXPECT_EQ(device.Requests(), c.requests);
        if (c.isCPCA) {
            EXPECT_EQ(wrapper.GetDeviceSerial(), "FAKE0001");
        }
    }
}

TEST_F(CPCAWrapperTest, NoWaitOutlastsTheDeadline) {
    mDevice.Silent = true;
    ASSERT_TRUE(mDevice.Start());
    CPCAWrapper wrapper = Wrapper(10);
    const auto start = std::chrono::steady_clock::now();
    // The 1.5 s deadline cuts the 10 s wait, so the probe spends its single request waiting until
    // the deadline instead of retrying. The serial read that follows finds no time left and sends
    // nothing, which gives one "No time left" line per call, two in all.
    wrapper.mSetDeadline(start + std::chrono::milliseconds(1500));
    bool isCPCA = true;
    EXPECT_TRUE(wrapper.IsCPCADevice(isCPCA));
    EXPECT_FALSE(isCPCA);
    EXPECT_EQ(wrapper.GetDeviceSerial(), "");  // out of time: nothing is sent any more
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(1400));
    EXPECT_LT(took, std::chrono::milliseconds(3000));
    EXPECT_EQ(mDevice.Requests(), 1);
    EXPECT_EQ(CountLines("No time left for this address. Failing."), 2u) << Log();
}

TEST_F(CPCAWrapperTest, SerialNumberAndItsFailures) {
    ASSERT_TRUE(mDevice.Start());
    EXPECT_EQ(Wrapper().GetDeviceSerial(), "FAKE0001");

    // The device refuses the serial with status 5, and the wrapper returns an empty string with
    // that status in its error text.
    FakeCPCADevice refusing(mAddress, 47546);
    refusing.SerialStatus = 5;
    ASSERT_TRUE(refusing.Start());
    CPCAWrapper wrapper(mAddress, 1, nullptr, 47546);
    EXPECT_EQ(wrapper.GetDeviceSerial(), "");
    EXPECT_EQ(wrapper.GetLastErrorText(), "CPCAWrapper::GetDeviceSerial - Failed canon call: 5");

    FakeCPCADevice cut(mAddress, 47547);
    // Each reply loses two bytes. The serial reply arrives as 33 bytes, so its uncut length is 35.
    cut.Alter = [](const std::string&, std::string& reply) { reply.resize(reply.size() - 2); };
    ASSERT_TRUE(cut.Start());
    CPCAWrapper third(mAddress, 1, nullptr, 47547);
    EXPECT_EQ(third.GetDeviceSerial(), "");
    EXPECT_EQ(third.GetLastErrorText(),
              "CPCAWrapper::GetDeviceSerial - Reply of 33 bytes too short for its serial number.");
}

}  // namespace
