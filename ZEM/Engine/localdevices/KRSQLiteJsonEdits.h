#pragma once

#include <cstddef>
#include <string>

struct sqlite3;
class KRQueryClock;

// json_set() and json_insert() make each missing step of their path one level deeper by recursion, one
// stack frame per step: a view with a path of 100,000 steps overruns any stack. In their place on the
// connection come functions of the same names and results that refuse a path of more than kMaxPathSteps
// steps (SQLite's own JSON nesting limit, 1000 in its current releases; 2000 in older ones) and hand every
// other call to the library's own, on a private connection in memory: the value, its mark as JSON or a
// text, and the error are the library's. False with the library's message when they could not be
// registered.
class KRSQLiteJsonEdits {
  public:
    static constexpr size_t kMaxPathSteps = 1000;

    static bool Register(sqlite3* db, KRQueryClock& clock, std::string& errorText);
    // The steps of a JSON path ("$.a[2].b" has three); keys in double quotes may hold dots and brackets.
    static size_t PathSteps(const char* path);
};
