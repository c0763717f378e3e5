#include <gtest/gtest.h>

#include <lua.hpp>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ScanEngine/CKRLuaNatives.h"
#include "ScanEngine/IKRSNMP.h"
#include "ScanEngine/KRDeviceScriptContext.h"
#include "ScanEngine/KRLuaState.h"
#include "ScanEngine/ScanEngineTypes.h"

namespace {

// An agent whose answers and statuses the test sets; it records what the functions asked for.
class ScriptedSession : public IKRSNMP {
  public:
    bool mblnSetLogCallback(KRSNMPLogCallback, void*) override { return true; }
    KRSNMPResult InitializeEngine(const std::string&, std::string&, const KRSNMPEngineConfig*,
                                  const KRSNMPSecurity*) override {
        return KRSNMP_SUCCESS;
    }
    void mSetTimeout(int32_t, int32_t) override {}
    // Uses status on every call and ignores the queue. An oid not in values gives
    // KRSNMP_NOT_FOUND.
    KRSNMPResult GetSNMPValue(const std::string& oid, std::string& value, bool exact, bool binary) override {
        lastExact = exact;
        lastBinary = binary;
        if (status != KRSNMP_SUCCESS) {
            return static_cast<KRSNMPResult>(status);
        }
        auto it = values.find(oid);
        if (it == values.end()) {
            return KRSNMP_NOT_FOUND;
        }
        value = it->second;
        return KRSNMP_SUCCESS;
    }
    // Copies the rows so a test can count what was asked. An oid with no answer gets '*UNSET*',
    // which the first test shows the native turns into a nil Value.
    KRSNMPResult GetSNMPValues(KRSNMPRows& rows, bool exact, bool binary) override {
        lastExact = exact;
        lastBinary = binary;
        requested = rows;
        const int now = NextStatus();
        if (now != KRSNMP_SUCCESS) {
            return static_cast<KRSNMPResult>(now);
        }
        for (KRSNMPRow& row : rows) {
            auto it = values.find(row.Oid);
            row.Value = it == values.end() ? "*UNSET*" : it->second;
        }
        return KRSNMP_SUCCESS;
    }
    // Records root, row limit and binary flag, and hands back the whole table with the current
    // status.
    KRSNMPResult GetSNMPTable(const std::string& root, KRSNMPRows& rows, int rowLimit, bool binary) override {
        lastRoot = root;
        lastLimit = rowLimit;
        lastBinary = binary;
        rows = table;
        return static_cast<KRSNMPResult>(status);
    }
    KRSNMPResult GetPing(const std::string&, int, int, bool) override { return KRSNMP_SUCCESS; }
    KRSNMPResult GetNetworkInfo(std::string&, std::string&) override { return KRSNMP_SUCCESS; }
    // 1234 is the code the natives put into their 'unexpected problem' log lines.
    int32_t LastStatus() const override { return 1234; }

    // The status of the next value requests: the queue first, then `status`.
    int NextStatus() {
        // Statuses are taken from the queue front, so they apply to successive GetSNMPValues calls
        // in order; once the queue is empty, status applies.
        if (statuses.empty()) {
            return status;
        }
        const int next = statuses.front();
        statuses.erase(statuses.begin());
        return next;
    }

    int status = KRSNMP_SUCCESS;
    std::vector<int> statuses;
    std::map<std::string, std::string> values;
    KRSNMPRows table;
    KRSNMPRows requested;
    bool lastExact = false;
    bool lastBinary = false;
    std::string lastRoot;
    int lastLimit = 0;
};

// Returns true only at 100 or more, and cReportProgress passes that answer back to the script.
bool RecordProgress(const char* address, int32_t progress, void* userData) {
    auto* p = static_cast<std::vector<std::string>*>(userData);
    p->push_back(std::string(address) + "=" + std::to_string(progress));
    return progress >= 100;
}

void RecordLog(const char*, const char* message, int level, void* userData) {
    static_cast<std::vector<std::string>*>(userData)->push_back(std::to_string(level) + ":" + message);
}

class NativesTest : public ::testing::Test {
  protected:
    void SetUp() override { MakeState(&RecordProgress); }
    void TearDown() override { state.reset(); }

    void MakeState(ScanEngineProgressCallback progress) {
        // The old state is closed first, before the context and session its natives point at are
        // replaced.
        state.reset();
        // The context as an engine scanning 10.1.2.3 hands it over: the callbacks with its address.
        ownedSession = std::make_unique<ScriptedSession>();
        session = ownedSession.get();
        context = KRDeviceScriptContext();
        context.Session = session;
        context.LogSink = [this](int level, const std::string& message) {
            RecordLog("10.1.2.3", message.c_str(), level, &records);
        };
        // Without a callback no ProgressSink is set, and cReportProgress then returns false.
        if (progress) {
            context.ProgressSink = [this, progress](int32_t value) {
                return progress("10.1.2.3", value, &records);
            };
        }
        records.clear();
        state.reset(luaL_newstate());
        L = state.get();
        luaL_openlibs(L);
        // LUA_CALLER is set as an engine sets it, before the natives are registered.
        lua_pushlightuserdata(L, &context);
        lua_setglobal(L, "LUA_CALLER");
        CKRLuaNatives::Register(L, &context);
    }

    // Runs a chunk; the error text, or "" when it ran.
    std::string Run(const std::string& code) {
        if (luaL_dostring(L, code.c_str()) != 0) {
            // A non-string error object comes back as '?'.
            std::string error = lua_tostring(L, -1) ? lua_tostring(L, -1) : "?";
            lua_pop(L, 1);
            return error;
        }
        return "";
    }
    // Lua's own argument errors carry the caller's position in front.
    static bool EndsWith(const std::string& text, const std::string& tail) {
        return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
    }
    std::string Global(const char* name) {
        lua_getglobal(L, name);
        // nil reads as 'nil', and a value with no text form as '?'.
        std::string text = lua_isnil(L, -1) ? "nil" : (lua_tostring(L, -1) ? lua_tostring(L, -1) : "?");
        lua_pop(L, 1);
        return text;
    }

    KRLuaStatePtr state;
    lua_State* L = nullptr;
    std::vector<std::string> records;
    KRDeviceScriptContext context;
    std::unique_ptr<ScriptedSession> ownedSession;
    ScriptedSession* session = nullptr;
};

}  // namespace

// All three rows go in one request, and the answers are written into the script's rows in place.
// The unanswered row gets Value nil and keeps its Oid. A second argument of 1 counts as exact,
// false as not exact, and leaving it out raises.
TEST_F(NativesTest, GetSNMPValuesWritesValuesBackInOneRequest) {
    session->values = {{"1.3.6.1.2.1.1.5.0", "printer"}, {"1.3.6.1.2.1.1.6.0", "hall"}};
    ASSERT_EQ(
        Run("r = {{Oid='1.3.6.1.2.1.1.5.0', Value=''}, {Oid='1.3.6.1.2.1.1.99.0', Value='old'},"
            " {Oid='1.3.6.1.2.1.1.6.0'}}\n"
            "ok, text = cGetSNMPValues(r, 1)\n"
            "out = tostring(ok) .. '|' .. text .. '|' .. r[1].Value .. '|' .. tostring(r[2].Value) .. '|'"
            " .. r[3].Value .. '|' .. r[2].Oid"),
        "");
    EXPECT_EQ(Global("out"), "true||printer|nil|hall|1.3.6.1.2.1.1.99.0");
    ASSERT_EQ(session->requested.size(), 3u);
    EXPECT_TRUE(session->lastExact);
    EXPECT_FALSE(session->lastBinary);

    ASSERT_EQ(Run("cGetSNMPValues({{Oid='1.3.6.1.2.1.1.5', Value=''}}, false)"), "");
    EXPECT_FALSE(session->lastExact);
    EXPECT_PRED2(EndsWith, Run("cGetSNMPValues({{Oid='1.3'}})"),
                 "bad argument #2 to 'cGetSNMPValues' (value expected)");
    // A row without Oid text raises with its 1-based index.
    EXPECT_EQ(Run("cGetSNMPValues({{Value='x'}}, true)"),
              "Entry 1 of the requests given to cGetSNMPValues has no Oid text.");
}

// On an unexpected status the script's own values stay, but a '*UNSET*' still becomes nil, and one
// level-1 line records LastStatus.
TEST_F(NativesTest, UnexpectedStatusKeepsTheScriptsValuesAndLogs) {
    session->status = KRSNMP_FAILURE;
    ASSERT_EQ(Run("r = {{Oid='1.3', Value='mine'}, {Oid='1.4', Value='*UNSET*'}}\n"
                  "cGetSNMPValues(r, true)\n"
                  "out = r[1].Value .. '|' .. tostring(r[2].Value)"),
              "");
    EXPECT_EQ(Global("out"), "mine|nil");
    EXPECT_EQ(records,
              std::vector<std::string>{"1:mLuaGetSNMPValues returned an unexpected problem. Code: 1234"});
}

// Timeout, authorization and same-seed statuses raise their messages from each function. The
// exception is cGetSNMPBinaryValue, which returns without error on same-seed.
TEST_F(NativesTest, SNMPStatusesRaiseTheirMessages) {
    struct Case {
        int status;
        const char* call;
        const char* error;
    };
    const char* timeout = "SNMP request timed out. Please try increasing your request timeout.";
    const char* auth = "SNMP authorization error. Check authentication settings.";
    const char* corrupt = "SNMP was corrupt, had to exit early.";
    const Case cases[] = {
        {KRSNMP_TIMEOUT, "cGetSNMPValues({{Oid='1.3', Value=''}}, true)", timeout},
        {KRSNMP_AUTHORIZATION, "cGetSNMPValues({{Oid='1.3', Value=''}}, true)", auth},
        {KRSNMP_SAME_SEED, "cGetSNMPValues({{Oid='1.3', Value=''}}, true)", corrupt},
        {KRSNMP_TIMEOUT, "cGetSNMPTable('1.3', {})", timeout},
        {KRSNMP_AUTHORIZATION, "cGetSNMPTableBinary('1.3', {})", auth},
        {KRSNMP_SAME_SEED, "cGetSNMPTable('1.3', {})", corrupt},
        {KRSNMP_TIMEOUT, "cGetSNMPBinaryValue({{Oid='1.3'}})", timeout},
        {KRSNMP_AUTHORIZATION, "cGetSNMPBinaryValue({{Oid='1.3'}})", auth},
        {KRSNMP_SAME_SEED, "cGetSNMPBinaryValue({{Oid='1.3'}})", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        session->status = c.status;
        EXPECT_EQ(Run(c.call), c.error);
    }
    // A script that catches the error goes on with other requests.
    session->status = KRSNMP_SUCCESS;
    // Only the first request takes the queued timeout; the next one succeeds, showing a caught
    // error leaves the state usable.
    session->statuses = {KRSNMP_TIMEOUT};
    session->values = {{"1.3.6", "six"}};
    ASSERT_EQ(Run("local ok, err = pcall(cGetSNMPValues, {{Oid='1.3', Value=''}}, true)\n"
                  "r = {{Oid='1.3.6', Value=''}}\n"
                  "cGetSNMPValues(r, true)\n"
                  "out = tostring(ok) .. '|' .. err .. '|' .. r[1].Value"),
              "");
    EXPECT_EQ(Global("out"), std::string("false|") + timeout + "|six");
}

// Walks are asked with row limit -1. The script's list is filled from index 1 with {Oid, Value}
// tables, and 'c' past the two rows stays as it was.
TEST_F(NativesTest, TablesAreWalkedWithoutRowLimit) {
    session->table = {{"1.3.6.1.2.1.43.11.1.1.6.1.1", "Black"}, {"1.3.6.1.2.1.43.11.1.1.6.1.2", "Cyan"}};
    ASSERT_EQ(Run("rows = {'a', 'b', 'c'}\n"
                  "ok, text = cGetSNMPTable('1.3.6.1.2.1.43.11.1.1.6', rows)\n"
                  "out = tostring(ok) .. '|' .. text .. '|' .. rows[1].Oid .. '=' .. rows[1].Value .. '|' .."
                  " rows[2].Value .. '|' .. rows[3]"),
              "");
    EXPECT_EQ(Global("out"), "true||1.3.6.1.2.1.43.11.1.1.6.1.1=Black|Cyan|c");
    EXPECT_EQ(session->lastLimit, -1);
    EXPECT_FALSE(session->lastBinary);

    // Binary values keep embedded zero octets through to the script.
    session->table = {{"1.3.6.1.2.1.2.2.1.6.1", std::string("\x00\x1b\x00\xff\x10\x20", 6)}};
    ASSERT_EQ(Run("rows = {}\ncGetSNMPTableBinary('1.3.6.1.2.1.2.2.1.6', rows)\nmac = rows[1].Value"), "");
    EXPECT_TRUE(session->lastBinary);
    lua_getglobal(L, "mac");
    size_t length = 0;
    const char* mac = lua_tolstring(L, -1, &length);
    EXPECT_EQ(std::string(mac, length), std::string("\x00\x1b\x00\xff\x10\x20", 6));
    lua_pop(L, 1);

    session->table.clear();
    // An empty walk leaves rows[1] nil and rows[2] as it was.
    ASSERT_EQ(Run("rows = {'a', 'b'}\nok, text = cGetSNMPTable('1.3.6.1.9', rows)\n"
                  "out = tostring(ok) .. '|' .. text .. '|' .. tostring(rows[1]) .. '|' .. rows[2]"),
              "");
    EXPECT_EQ(Global("out"), "true||nil|b");

    // A failure status on a walk logs once instead of raising.
    session->status = KRSNMP_FAILURE;
    ASSERT_EQ(Run("cGetSNMPTable('1.3.6.1.9', {})"), "");
    EXPECT_EQ(records,
              std::vector<std::string>{"1:mLuaGetSNMPTable returned an unexpected problem. Code: 1234"});
    EXPECT_PRED2(EndsWith, Run("cGetSNMPTable(1, {})"),
                 "bad argument #1 to 'cGetSNMPTable' (string expected, got number)");
}

// cGetSNMPBinaryValue always asks with binary set. exact follows its second argument and is false
// when that is left out.
TEST_F(NativesTest, BinaryValue) {
    session->values = {{"1.3.6.1.4.1.1.0", std::string("\x41\x20\x00\x00", 4)}};
    ASSERT_EQ(Run("r = {{Oid='1.3.6.1.4.1.1.0', Value='x'}}\nok, text = cGetSNMPBinaryValue(r, true)\n"
                  "out = tostring(ok) .. '|' .. text .. '|' .. cHexToFloat(r[1].Value)"),
              "");
    EXPECT_EQ(Global("out"), "true||10");
    EXPECT_TRUE(session->lastExact);
    EXPECT_TRUE(session->lastBinary);

    // An oid without an answer leaves Value nil and logs nothing.
    ASSERT_EQ(
        Run("r = {{Oid='1.3.6.1.4.1.2.0', Value='x'}}\ncGetSNMPBinaryValue(r)\nout = tostring(r[1].Value)"),
        "");
    EXPECT_EQ(Global("out"), "nil");
    EXPECT_FALSE(session->lastExact);
    EXPECT_TRUE(records.empty());

    // A failure status also leaves nil and logs one line with LastStatus.
    session->status = KRSNMP_FAILURE;
    ASSERT_EQ(Run("r = {{Oid='1.3', Value='x'}}\ncGetSNMPBinaryValue(r)\nout = tostring(r[1].Value)"), "");
    EXPECT_EQ(Global("out"), "nil");
    EXPECT_EQ(records, std::vector<std::string>{
                           "1:mLuaGetSNMPBinaryValue - SNMP returned an unexpected problem. Code: 1234"});
}

TEST_F(NativesTest, DebugAndProgressReachTheCallbacks) {
    // The text is logged as given, with no formatting, and level 2.9 is logged as 2.
    ASSERT_EQ(Run("cWriteDebug('hello %s %d', 2.9)"), "");
    EXPECT_EQ(records, std::vector<std::string>{"2:hello %s %d"});
    EXPECT_PRED2(EndsWith, Run("cWriteDebug(12, 1)"),
                 "bad argument #1 to 'cWriteDebug' (string expected, got number)");
    EXPECT_PRED2(EndsWith, Run("cWriteDebug('x', '1')"),
                 "bad argument #2 to 'cWriteDebug' (number expected, got string)");

    ASSERT_EQ(Run("a = cReportProgress(40)\nb = cReportProgress(100)\nout = tostring(a) .. tostring(b)"), "");
    EXPECT_EQ(Global("out"), "falsetrue");
    EXPECT_EQ(records, (std::vector<std::string>{"2:hello %s %d", "10.1.2.3=40", "10.1.2.3=100"}));

    // Without a ProgressSink, cReportProgress returns false.
    MakeState(nullptr);
    ASSERT_EQ(Run("out = tostring(cReportProgress(100))"), "");
    EXPECT_EQ(Global("out"), "false");
}

// The expected values show how the second argument changes the result, including 0, 2.9 and -3.
// Input of three or five octets gives 0, and the last check expects a NaN result.
TEST(NativeDecoders, HexToFloat) {
    struct Case {
        std::string octets;
        double decimals;
        double expected;
    };
    const Case cases[] = {
        {std::string("\x41\x20\x00\x00", 4), 0, 10.0},
        {std::string("\x3F\xA0\x00\x00", 4), 1, 1.2},
        {std::string("\xBF\xA0\x00\x00", 4), 1, -1.3},
        {std::string("\x3F\x33\x33\x33", 4), 1, 0.7},  // 0.7 as a single is 0.69999998...
        {std::string("\x3F\x33\x33\x33", 4), 0, 0.7},
        {std::string("\x3F\x33\x33\x33", 4), 2.9, 0.7},
        {std::string("\xBD\x23\xD7\x0A", 4), 1, -0.1},  // -0.04
        {std::string("\x3D\x23\xD7\x0A", 4), 1, 0.0},   // 0.04
        {std::string("\x42\xF6\xE9\x79", 4), 2, 123.45},
        {std::string("\x42\xF6\xE9\x79", 4), -3, 123.456},
        {std::string("\x41\x20\x00", 3), 1, 0.0},
        {std::string("\x41\x20\x00\x00\x00", 5), 0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(CKRLuaNatives::HexToFloat(c.octets, c.decimals), c.expected);
    }
    EXPECT_TRUE(std::isnan(CKRLuaNatives::HexToFloat(std::string("\x7F\xC0\x00\x00", 4), 1)));
}

// A valid date comes back as eight digits. The other cases, including seven-octet input, give an
// empty string.
TEST(NativeDecoders, DateFromBinary) {
    const std::string tail("\x0A\x0B\x0C\x00", 4);
    const std::pair<std::string, const char*> cases[] = {
        {std::string("\x07\xE4\x01\x11", 4) + tail, "20200117"},
        {std::string("\x07\xBC\x01\x01", 4) + tail, "19800101"},
        {std::string("\x07\xBB\x01\x01", 4) + tail, ""},  // 1979
        {std::string("\x07\xE4\x00\x11", 4) + tail, ""},
        {std::string("\x07\xE4\x0D\x11", 4) + tail, ""},
        {std::string("\x07\xE4\x01\x00", 4) + tail, ""},
        {std::string("\x07\xE4\x01\x20", 4) + tail, ""},
        {std::string("\x07\xE4\x01\x11\x00\x00\x00", 7), ""},
    };
    for (const auto& [octets, date] : cases) {
        EXPECT_EQ(CKRLuaNatives::DateFromBinary(octets), date) << date;
    }
}

// The Lua wrappers coerce their arguments. A numeric string works as decimals, nil input gives 0
// and a non-string gives an empty date.
TEST_F(NativesTest, DecodersReadTheirArgumentsLoosely) {
    ASSERT_EQ(Run("a = cHexToFloat(string.char(0x3F, 0xA0, 0, 0), '1')\nb = cHexToFloat(nil)\n"
                  "c = cDateFromBinary(string.char(7, 0xE4, 1, 17, 0, 0, 0, 0))\nd = cDateFromBinary({})"),
              "");
    EXPECT_EQ(Global("a"), "1.2");
    EXPECT_EQ(Global("b"), "0");
    EXPECT_EQ(Global("c"), "20200117");
    EXPECT_EQ(Global("d"), "");
}

// Whatever replaces LUA_CALLER, each native refuses with the same message and nothing reaches the
// log sink.
TEST_F(NativesTest, OverwrittenCallerIsRefusedNotFollowed) {
    const char* refused = "LUA_CALLER no longer holds the scan engine.";
    const char* overwrites[] = {"LUA_CALLER = nil", "LUA_CALLER = 5", "LUA_CALLER = {}",
                                "LUA_CALLER = io.stdout"};
    for (const char* overwrite : overwrites) {
        SCOPED_TRACE(overwrite);
        MakeState(&RecordProgress);
        ASSERT_EQ(Run(overwrite), "");
        EXPECT_EQ(Run("cWriteDebug('x', 1)"), refused);
        EXPECT_EQ(Run("cGetSNMPValues({{Oid='1.3', Value=''}}, true)"), refused);
        EXPECT_EQ(Run("cReportProgress(1)"), refused);
        EXPECT_TRUE(records.empty());
    }
}
