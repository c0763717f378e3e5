#pragma once

#include <chrono>
#include <cstdint>
#include <string>

struct sqlite3;
class CCancelToken;

// What a query of the desktop database may still spend. SQLite's progress handler asks it between steps of
// the query, and the bounded functions below ask it at every call and inside their loops: one call of a
// built-in function runs without a step, so a deadline that only the progress handler sees can be missed
// by minutes. Used on the thread that runs the query.
class KRQueryClock {
  public:
    // Begins a query's watch; ends the one before.
    void Start(std::chrono::steady_clock::time_point deadline, const CCancelToken* cancel);
    // Ends the watch: from now on nothing is past its time.
    void Stop();
    // False once the query is past its deadline or stopped; remembers which.
    bool InTime();
    // Ends the query because one call would cost more than it may; the reason is its error text.
    void Refuse(std::string reason);

    bool TimedOut() const { return mblnTimedOut; }
    bool Cancelled() const { return mblnCancelled; }
    const std::string& Refusal() const { return mstrRefusal; }

  private:
    bool mblnActive = false;
    std::chrono::steady_clock::time_point mDeadline;
    const CCancelToken* mpCancel = nullptr;
    bool mblnTimedOut = false;
    bool mblnCancelled = false;
    std::string mstrRefusal;
};

// A database file is the product's, and its views may call any of SQLite's built-in functions. A few of
// them cost the product of their texts' lengths in one call (instr, replace, trim, ltrim and rtrim with
// a set of characters, like, glob): a 2 MB text searched for a 1 MB one holds the query for a minute.
// This puts functions of the same names and results in their place on the connection: instr and replace
// search in linear time and, with trim, ask the clock as they go, and like and glob refuse a pattern and text
// whose lengths multiplied exceed kMaxPatternWork. Their memory comes from SQLite's heap, under its bound.
// False with the library's message when a function could not be registered.
class KRSQLiteBoundedFunctions {
  public:
    static constexpr uint64_t kMaxPatternWork = uint64_t{1} << 27;

    static bool Register(sqlite3* db, KRQueryClock& clock, std::string& errorText);
};
