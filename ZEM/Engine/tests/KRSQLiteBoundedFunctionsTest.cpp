// The bounded stand-ins for SQLite's costly functions give what the built-ins give, and end a call that
// would run past the query's time or pattern bound. The bounded json_set and json_insert answer as the
// library's own for every call within their bound: the same value, the same mark that tells the next JSON
// function whether it is JSON or a text, the same error.
#include "ZEM/Engine/localdevices/KRSQLiteBoundedFunctions.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#include "ScanEngine/KRSQLiteHandles.h"
#include "ZEM/Engine/cycle/CCancelToken.h"
#include "ZEM/Engine/localdevices/KRSQLiteJsonEdits.h"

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

// The expression's value as quote() shows it, and inside a JSON array, which shows whether it came marked as
// JSON; the error text when it fails.
std::string Answer(sqlite3* db, const std::string& expression) {
    KRSQLiteStatement statement;
    const std::string sql = "SELECT quote(" + expression + "), json_array(" + expression + ")";
    if (KRSQLitePrepare(db, sql.c_str(), statement) != SQLITE_OK ||
        sqlite3_step(statement.get()) != SQLITE_ROW) {
        return std::string("error: ") + sqlite3_errmsg(db);
    }
    return std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0))) + " | " +
           reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 1));
}

// Random nested calls of the JSON functions over texts, numbers, NULL and JSON texts, with paths that name
// the whole value, members, elements, the end of an array, and paths that are no path.
class Expressions {
  public:
    explicit Expressions(unsigned seed) : mRandom(seed) {}

    std::string Next() { return Value(4); }

  private:
    size_t Pick(size_t count) { return std::uniform_int_distribution<size_t>(0, count - 1)(mRandom); }

    template <size_t N>
    const char* PickOf(const char* const (&choices)[N]) {
        return choices[Pick(N)];
    }

    std::string Leaf() {
        static const char* const kLeaves[] = {
            "'text'",      "''",      "'a b'",  "'[1,2]'",
            "'{\"x\":1}'", "'\"q\"'", "'null'", "' [1, 2] '",
            "'{bad'",      "0",       "-1",     "3.5",
            "1e300",       "NULL",    "x'41'",  "'{\"a\":{\"b\":[1]}}'",
            "'[]'",        "'{}'",    "'tru'",  "'\\u00e9'",
            "'\xc3\xa9'",
        };
        return PickOf(kLeaves);
    }

    std::string Path() {
        static const char* const kPaths[] = {
            "'$'",         "'$.a'",    "'$.b'",    "'$.a.b'", "'$[0]'", "'$[1]'", "'$[#]'", "'$.a[0]'",
            "'$.\"x.y\"'", "'$[#-1]'", "'$.a[#]'", "'bad'",   "'$.'",   "'$['",   "NULL",   "1",
        };
        return PickOf(kPaths);
    }

    std::string Value(int depth) {
        if (depth == 0) {
            return Leaf();
        }
        switch (Pick(10)) {
            case 0:
            case 1:
                return Leaf();
            case 2:
                return "json(" + Value(depth - 1) + ")";
            case 3: {
                std::string call = "json_array(";
                const size_t count = Pick(4);
                for (size_t i = 0; i < count; ++i) {
                    call += (i ? ", " : "") + Value(depth - 1);
                }
                return call + ")";
            }
            case 4: {
                static const char* const kKeys[] = {"'k'", "'a'", "'b'", "'x.y'"};
                std::string call = "json_object(";
                const size_t count = Pick(3);
                for (size_t i = 0; i < count; ++i) {
                    call += std::string(i ? ", " : "") + PickOf(kKeys) + ", " + Value(depth - 1);
                }
                return call + ")";
            }
            case 5:
                return "json_extract(" + Value(depth - 1) + ", " + Path() + ")";
            case 6:
                return "json_quote(" + Value(depth - 1) + ")";
            default: {
                std::string call = Pick(2) ? "json_set(" : "json_insert(";
                call += Value(depth - 1);
                // Now and then an even count of arguments, which SQLite refuses.
                const size_t pairs = Pick(3);
                for (size_t i = 0; i < pairs; ++i) {
                    call += ", " + Path() + (Pick(20) ? ", " + Value(depth - 1) : "");
                }
                return call + ")";
            }
        }
    }

    std::mt19937 mRandom;
};

TEST(KRSQLiteJsonEdits, AnswerAsTheLibrarysOwn) {
    KRSQLiteDb builtIn = OpenMemory();
    KRSQLiteDb bounded = OpenMemory();
    KRQueryClock clock;
    std::string error;
    ASSERT_TRUE(KRSQLiteJsonEdits::Register(bounded.get(), clock, error)) << error;

    // An edit of the whole value gives the new value as it came: a text stays a text.
    const char* expressions[] = {
        "json_object('k', json_set('{}', '$', 'text'))",
        "json_set('{}', '$.a', json_set('{}', '$', 'text'))",
        "json_set('{}', '$', 3)",
        "json_set('{}', '$', x'41')",
        "json_set('{}', '$.a', x'41')",
        "json_insert('{\"a\":1}', '$.a', 2, '$.b', json('[1, 2]'))",
        "json_set('{}', '$.a', json_array(1), '$.b', '[1]')",
        "json_set('{}')",
        "json_set()",
        "json_set('{}', '$.a')",
        "json_set('{bad', '$.a', 1)",
        "json_set('{}', 'bad', 1)",
    };
    for (const char* expression : expressions) {
        EXPECT_EQ(Answer(bounded.get(), expression), Answer(builtIn.get(), expression)) << expression;
    }

    // A larger run: ZEM_JSON_EDIT_CASES=100000.
    const char* asked = std::getenv("ZEM_JSON_EDIT_CASES");
    const long cases = asked ? std::atol(asked) : 5000;
    Expressions random(58);
    long differ = 0;
    for (long i = 0; i < cases; ++i) {
        const std::string expression = random.Next();
        const std::string expected = Answer(builtIn.get(), expression);
        const std::string answer = Answer(bounded.get(), expression);
        if (answer != expected && ++differ <= 10) {
            ADD_FAILURE() << expression << "\n  bounded: " << answer << "\n  SQLite:  " << expected;
        }
    }
    EXPECT_EQ(differ, 0) << "of " << cases;
    EXPECT_TRUE(clock.Refusal().empty()) << clock.Refusal();
}

}  // namespace
