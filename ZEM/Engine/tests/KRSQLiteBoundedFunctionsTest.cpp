// The bounded stand-ins for SQLite's costly functions give what the built-ins give, and end a call that
// would run past the query's time or pattern bound.
#include "ZEM/Engine/localdevices/KRSQLiteBoundedFunctions.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <string>
#include <thread>

#include "ScanEngine/KRSQLiteHandles.h"
#include "ZEM/Engine/cycle/CCancelToken.h"

namespace {

KRSQLiteDb OpenMemory() {
    sqlite3* raw = nullptr;
    EXPECT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
    return KRSQLiteDb(raw);
}

// The one value of a one-row query, as quote() shows it; the error text when it fails.
std::string Value(sqlite3* db, const std::string& expression) {
    KRSQLiteStatement statement;
    if (KRSQLitePrepare(db, ("SELECT quote(" + expression + ")").c_str(), statement) != SQLITE_OK) {
        return std::string("error: ") + sqlite3_errmsg(db);
    }
    if (sqlite3_step(statement.get()) != SQLITE_ROW) {
        return std::string("error: ") + sqlite3_errmsg(db);
    }
    return reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0));
}

TEST(KRSQLiteBoundedFunctions, GiveWhatTheBuiltInsGive) {
    KRSQLiteDb builtIn = OpenMemory();
    KRSQLiteDb bounded = OpenMemory();
    KRQueryClock clock;
    std::string error;
    ASSERT_TRUE(KRSQLiteBoundedFunctions::Register(bounded.get(), clock, error)) << error;
    const char* expressions[] = {
        "instr('hello world', 'o')",
        "instr('hello world', 'world')",
        "instr('hello', 'x')",
        "instr('hello', '')",
        "instr('', 'a')",
        "instr('', '')",
        "instr(NULL, 'a')",
        "instr('a', NULL)",
        "instr('h\xc3\xa9h\xc3\xa9llo', 'llo')",  // positions in characters
        "instr(x'00010203', x'0203')",            // in bytes
        "instr(x'c3a96c', 'l')",                  // a blob and a text: both as text
        "instr(12345, 34)",
        "instr('ab', 'abc')",
        "instr(x'80616263', x'80')",
        "instr(CAST(x'8061' AS TEXT), CAST(x'80' AS TEXT))",  // a needle that starts inside a character
        "instr(CAST(x'61808061' AS TEXT), CAST(x'80' AS TEXT))",
        // Matches found in later windows of the search, and across a window's edge.
        "instr(printf('%.*c', 5000, 'x') || 'needle', 'needle')",
        "instr(printf('%.*c', 255, 'x') || 'abc' || printf('%.*c', 300, 'x'), 'xabcx')",
        "length(replace(printf('%.*c', 100000, 'a'), 'aaa', 'bb'))",
        "replace(printf('%.*c', 700, 'a') || 'xyz' || printf('%.*c', 3000, 'b') || 'xyz', 'axy', '-')",
        "replace('aaaa', 'aa', 'b')",
        "replace('abcabc', 'b', '')",
        "replace('abc', '', 'x')",
        "replace(123, 2, 9)",
        "replace(NULL, 'a', 'b')",
        "replace('a', NULL, 'b')",
        "replace('a', 'a', NULL)",
        "replace('', 'a', 'b')",
        "replace('aaa', 'a', '')",
        "replace(x'616263', 'b', 'x')",
        "trim('xxhixx', 'x')",
        "ltrim('xxhixx', 'x')",
        "rtrim('xxhixx', 'x')",
        "trim('abcXcba', 'cab')",
        "trim('  hi  ', '')",
        "trim(NULL, 'x')",
        "trim('x', NULL)",
        "trim('\xc3\xa9\xc3\xa9h\xc3\xa9', '\xc3\xa9')",
        "rtrim('h\xc3\xa9\xc3\xa8', '\xc3\xa8\xc3\xa9')",
        "trim(12321, 1)",
        "trim('aaa', 'a')",
        "'Hello' LIKE 'h%'",
        "'Hello' LIKE 'h_llo'",
        "'Hello' LIKE 'x%'",
        "'50%' LIKE '50!%' ESCAPE '!'",
        "'500' LIKE '50!%' ESCAPE '!'",
        "'a\xc3\xa9' LIKE 'a\xc3\xa9'",
        "NULL LIKE 'a'",
        "'a' LIKE NULL",
        "x'61' LIKE 'a'",
        "'Hello' GLOB 'H*'",
        "'Hello' GLOB 'h*'",
        "'Hello' GLOB 'H[a-f]llo'",
        "'Hello' GLOB 'H?llo'",
        "like('a%', 'abc')",
        "glob('a*', 'abc')",
        "'a' LIKE 'a' ESCAPE 'xy'",
    };
    for (const char* expression : expressions) {
        SCOPED_TRACE(expression);
        EXPECT_EQ(Value(bounded.get(), expression), Value(builtIn.get(), expression));
    }
}

// Texts that hold the built-ins for minutes: instr and replace search in linear time, trim ends at the
// deadline and like at its pattern bound. The clock's outcome tells which bound ended the call.
TEST(KRSQLiteBoundedFunctions, CostlyCallsEndAtTheirBounds) {
    KRSQLiteDb db = OpenMemory();
    KRQueryClock clock;
    std::string error;
    ASSERT_TRUE(KRSQLiteBoundedFunctions::Register(db.get(), clock, error)) << error;
    const std::string hay = "printf('%.*c', 2000000, 'a') || 'b'";
    const std::string needle = "printf('%.*c', 1000000, 'a') || 'b'";

    const auto start = [&clock](std::chrono::milliseconds time) {
        clock.Start(std::chrono::steady_clock::now() + time, nullptr);
    };
    start(std::chrono::minutes(10));
    EXPECT_EQ(Value(db.get(), "instr(" + hay + ", " + needle + ")"), "1000001");
    EXPECT_EQ(Value(db.get(), "length(replace(" + hay + ", " + needle + ", 'x'))"), "1000001");
    EXPECT_FALSE(clock.TimedOut());

    // Many matches in a long text: the sanitizers' memmem reads to the text's end at every call, which
    // made this take hours; replace asks the clock and the stop between its searches.
    ASSERT_EQ(sqlite3_exec(db.get(), "CREATE TABLE long AS SELECT printf('%.*c', 20000000, 'a') AS t",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    const std::string replaceAll = "(SELECT length(replace(t, 'a', '')) FROM long)";
    const auto began = std::chrono::steady_clock::now();
    start(std::chrono::milliseconds(100));
    EXPECT_EQ(Value(db.get(), replaceAll), "error: interrupted");
    EXPECT_TRUE(clock.TimedOut());
    CCancelToken stop;
    clock.Start(std::chrono::steady_clock::now() + std::chrono::minutes(10), &stop);
    std::thread stopper([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop.Cancel();
    });
    EXPECT_EQ(Value(db.get(), replaceAll), "error: interrupted");
    stopper.join();
    EXPECT_TRUE(clock.Cancelled());
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20)) << "ended at its bounds";

    start(std::chrono::milliseconds(200));
    EXPECT_EQ(Value(db.get(), "trim(printf('%.*c', 200000, 'a'), printf('%.*c', 100000, 'b') || 'a')"),
              "error: interrupted");
    EXPECT_TRUE(clock.TimedOut());

    start(std::chrono::minutes(10));
    EXPECT_EQ(Value(db.get(), hay + " LIKE '%' || printf('%.*c', 20000, 'a') || 'b'"), "error: interrupted");
    EXPECT_FALSE(clock.TimedOut());
    EXPECT_NE(clock.Refusal().find("pattern of 20002 bytes against a text of 2000001 bytes"),
              std::string::npos)
        << clock.Refusal();
    clock.Stop();
}

}  // namespace
