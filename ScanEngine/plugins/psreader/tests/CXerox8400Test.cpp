// The Phaser 8400 reader against fake raw print ports on loopback addresses of each test's own.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "ScanEngine/plugins/psreader/CXerox8400.h"
#include "ScanEngine/plugins/psreader/XeroxCounterJob.h"
#include "ScanEngine/plugins/tests/PluginLuaState.h"
#include "tests/peers/FakePort9100Device.h"
#include "tests/peers/LoopbackAddress.h"

namespace {

using Ending = FakePort9100Device::Ending;

// Each case gets a fresh fake on the next port number. The three counts are compared only when a
// read is expected to succeed, and -1 means the key was absent or its value did not fit.
TEST(CXerox8400Test, ReplyGrammar) {
    struct Case {
        const char* name;
        std::vector<std::string> reply;
        Ending end;
        bool read;
        int64_t blank, black, color;
    };
    // A 3000-byte line with no separators. The 'one long line' case expects the read to fail even
    // though the line ends with LF.
    const std::string endless(3000, 'y');
    constexpr int32_t kInt32Max = 2147483647;
    // These are one hundred oversized values. The size check below expects UnfitValues to stay
    // within kMaxUnfitValues however many such pieces a reply holds.
    std::string many;
    for (int i = 0; i < 100; ++i) {
        many += "black=9999999999;";
    }
    // The table pins the grammar. Leading zeros are read, and keys match without regard to case. A
    // later empty, non-numeric or oversized value keeps the earlier one, and 2147483647 fits while
    // 2147483648 leaves -1. Digits before junk ('12abc') count, and only the text up to the first
    // LF is read. A reply without LF, or an empty line, fails the read; 'ERROR' is read but gives
    // no counts.
    const std::vector<Case> cases = {
        {"whole line", {"blank=0010;color=0200;black=130\n"}, Ending::Close, true, 10, 130, 200},
        {"split line", {"blank=1;bl", "ack=2;color=3\n"}, Ending::StayOpen, true, 1, 2, 3},
        {"not a Phaser 8400", {"ERROR\n"}, Ending::Close, true, -1, -1, -1},
        {"upper-case keys", {"BLANK=4;COLOR=5;Black=6\n"}, Ending::StayOpen, true, 4, 6, 5},
        {"empty value", {"color=;black=5;blank=\n"}, Ending::Close, true, -1, 5, -1},
        {"later empty value keeps", {"color=3;color=;black=4;black=x\n"}, Ending::Close, true, -1, 4, 3},
        {"largest", {"color=2147483647;black=000000000000042\n"}, Ending::Close, true, -1, 42, kInt32Max},
        {"beyond 32 bits", {"blank=1;black=2;color=2147483648\n"}, Ending::Close, true, 1, 2, -1},
        {"later beyond 32 bits keeps", {"color=3;color=4294967295\n"}, Ending::Close, true, -1, -1, 3},
        {"many beyond 32 bits", {"color=1;" + many + "\n"}, Ending::Close, true, -1, -1, 1},
        {"only the first line counts", {"color=7\nblack=9\n"}, Ending::Close, true, -1, -1, 7},
        {"unknown keys and junk", {"pages=9;=4;color=12abc;black\n"}, Ending::Close, true, -1, -1, 12},
        {"close without LF", {"blank=1;black=2;color=3"}, Ending::Close, false, -1, -1, -1},
        {"empty line", {"\n"}, Ending::StayOpen, false, -1, -1, -1},
        {"silence", {}, Ending::StayOpen, false, -1, -1, -1},
        {"endless reply without LF", {}, Ending::Endless, false, -1, -1, -1},
        {"one long line", {endless + "\n"}, Ending::Close, false, -1, -1, -1},
    };
    // The loopback address belongs to this test, so the port numbers counting up from 9100 do not
    // meet other tests' listeners.
    const std::string address = LoopbackAddressOfTest();
    uint16_t port = 9100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePort9100Device printer(address, port);
        printer.Reply = c.reply;
        printer.End = c.end;
        ASSERT_TRUE(printer.Start());
        CXerox8400 reader(XeroxCounterJob(), port++);
        ASSERT_TRUE(reader.mblnConnect(address, 5));
        // The one-second reply wait is what ends the silence, StayOpen and Endless cases.
        EXPECT_EQ(reader.mblnQueryCounters(1), c.read);
        reader.mClose();
        EXPECT_LE(reader.UnfitValues.size(), CXerox8400::kMaxUnfitValues);
        if (c.read) {
            EXPECT_EQ(reader.BlankCount, c.blank);
            EXPECT_EQ(reader.BlackCount, c.black);
            EXPECT_EQ(reader.ColorCount, c.color);
        }
        // Every case, whether or not it read, checks that the fake received exactly the
        // compiled-in job.
        EXPECT_EQ(printer.Job(), XeroxCounterJob());
    }
}

TEST(CXerox8400Test, RefusedConnectionFails) {
    // Nothing listens: a refused connect is writable at once, and must not count as connected.
    CXerox8400 reader(XeroxCounterJob());
    EXPECT_FALSE(reader.mblnConnect(LoopbackAddressOfTest(), 5));
    // A query after a failed connect fails instead of reading.
    EXPECT_FALSE(reader.mblnQueryCounters(1));
    // An address that cannot be parsed makes mblnConnect return false.
    EXPECT_FALSE(reader.mblnConnect("not an address", 5));
}

TEST(CXerox8400Test, PeerThatClosesAtOnceDoesNotKillTheCaller) {
    // A peer that resets while the job is sent: the send fails, no SIGPIPE ends this program.
    FakePort9100Device printer(LoopbackAddressOfTest());
    printer.CloseAtOnce = true;
    ASSERT_TRUE(printer.Start());
    // Four MiB of job, so the send is still going when the peer resets.
    std::string big(4 << 20, '%');
    CXerox8400 reader(big);
    ASSERT_TRUE(reader.mblnConnect(LoopbackAddressOfTest(), 5));
    EXPECT_FALSE(reader.mblnQueryCounters(2));
}

// Goes through the loaded plug-in as a script does. A successful read gives true, an empty message
// and ColorCount, which is -1 when the printer gives no usable colour count. A failed read raises
// and leaves ColorCount nil.
TEST(CXerox8400Test, PluginFunctionWritesTheColourCountOrRaises) {
    const std::string address = LoopbackAddressOfTest();
    PluginLuaState lua(ZEM_PLUGIN_FOLDER);
    lua.InitializePlugins();
    ASSERT_EQ(lua.Run("Address = '" + address + "'"), "");
    const std::string call = R"(
        local t = { IPAddress = Address }
        local called, result, message = pcall(Plugins.GetXerox8400Counters, t)
        if called then
            Out = tostring(result) .. "|" .. message .. "|" .. t.ColorCount
        else
            Out = "error|" .. result .. "|" .. tostring(t.ColorCount)
        end
    )";
    // The engine's log function, as the scripts' state has it.
    ASSERT_EQ(lua.Run("Logged = '' function cWriteDebug(m, l) Logged = Logged .. l .. ' ' .. m .. '\\n' end"),
              "");
    // Of these replies, only the third has an unfit piece. It alone produces the log line checked
    // below, through the script's cWriteDebug at level 1.
    for (const auto& [reply, expected] : std::vector<std::pair<std::string, std::string>>{
             {"blank=0010;color=0200;black=130\n", "true||200"},
             {"ERROR\n", "true||-1"},
             {"blank=1;black=2;color=2147483648\n", "true||-1"}}) {
        FakePort9100Device printer(address);
        printer.Reply = {reply};
        ASSERT_TRUE(printer.Start());
        EXPECT_EQ(lua.Run(call), expected);
    }
    EXPECT_EQ(lua.Run("Out = Logged"),
              "1 Phaser 8400 counter 'color=2147483648' does not fit a 32-bit count and is left out.\n");
    // No fake listens any more, so the connect fails and the call raises the timed-out message.
    EXPECT_EQ(
        lua.Run(call),
        "error|Timed out trying to retrieve Xerox 8400 counters. Try again when printer is not busy.|nil");
    // luaL_checktype refuses a non-table, and the message names the function '?'.
    EXPECT_EQ(lua.Run("local ok, message = pcall(Plugins.GetXerox8400Counters, 'x') Out = message"),
              "bad argument #1 to '?' (table expected, got string)");
}

// A printer that trickles its reply byte by byte never lets a wait run out: only the address's deadline,
// which the engine hands the plug-in, ends the call.
TEST(CXerox8400Test, TricklingPrinterEndsAtTheAddressDeadline) {
    const std::string address = LoopbackAddressOfTest();
    FakePort9100Device printer(address);
    printer.Reply = {"blank=1"};
    printer.End = Ending::Trickle;
    printer.TrickleEvery = std::chrono::milliseconds(300);
    ASSERT_TRUE(printer.Start());
    PluginLuaState lua(ZEM_PLUGIN_FOLDER);
    lua.InitializePlugins();
    const auto start = std::chrono::steady_clock::now();
    lua.SetDeadline(start + std::chrono::seconds(2));
    EXPECT_EQ(lua.Run("local ok, message = pcall(Plugins.GetXerox8400Counters, { IPAddress = '" + address +
                      "' }) Out = tostring(ok) .. '|' .. message"),
              "false|Timed out trying to retrieve Xerox 8400 counters. Try again when printer is not busy.");
    const auto took = std::chrono::steady_clock::now() - start;
    // The call lasts about the two-second deadline, far below the 30-second reply wait.
    EXPECT_GE(took, std::chrono::milliseconds(1900));
    EXPECT_LT(took, std::chrono::milliseconds(4000));
    // Out of time before the call: it fails at once.
    EXPECT_EQ(lua.Run("local ok = pcall(Plugins.GetXerox8400Counters, { IPAddress = '" + address +
                      "' }) Out = tostring(ok)"),
              "false");
}

}  // namespace
