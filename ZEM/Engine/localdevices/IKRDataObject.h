#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ZEM/Engine/cycle/CCancelToken.h"

// The local print-tracking product's data object, as its database readers use it: created per version,
// then configured, opened in two steps, queried and closed, always in that order. Every call answers with a
// KRDataResult, never with an exception.

// A field value of a query row: NULL, a whole number, a real number, a text or a blob.
struct KRFieldValue {
    enum class Kind { Null, Integer, Real, Text, Blob };
    Kind kind = Kind::Null;
    int64_t integer = 0;
    double real = 0;
    std::string text;  // the text, or the blob's bytes

    static KRFieldValue Integer(int64_t value) { return {Kind::Integer, value, 0, {}}; }
    static KRFieldValue Real(double value) { return {Kind::Real, 0, value, {}}; }
    static KRFieldValue Text(std::string value) { return {Kind::Text, 0, 0, std::move(value)}; }
};

// What one call gave back: nothing (success), an error object with its description, or a failure of the
// call itself with a code, a description and the name of the failing part.
struct KRDataResult {
    enum class Outcome { Ok, ErrorObject, CallFailed };
    Outcome outcome = Outcome::Ok;
    std::string description;
    uint32_t code = 0;   // of a failed call
    std::string source;  // of a failed call

    static KRDataResult Ok() { return {}; }
    static KRDataResult Error(std::string text) { return {Outcome::ErrorObject, std::move(text), 0, {}}; }
    static KRDataResult Failed(uint32_t code, std::string text, std::string source) {
        return {Outcome::CallFailed, std::move(text), code, std::move(source)};
    }
    bool IsOk() const { return outcome == Outcome::Ok; }
};

// The rows of one query, with the whole count known up front, read forward.
class IKRRecordset {
  public:
    virtual ~IKRRecordset() = default;
    virtual long RecordCount() const = 0;
    virtual bool IsEOF() const = 0;
    virtual KRDataResult MoveNext() = 0;
    virtual void Close() = 0;
    // The current row's value of a column named without regard to case; an unknown column or a closed
    // recordset is a failed call.
    virtual KRDataResult GetField(const std::string& column, KRFieldValue& value) const = 0;
};

// The bounds of one query: the database is the product's file, and whatever it holds (a view that never
// ends, rows without end, huge texts) must not hold up the scan's delivery or exhaust the machine. Past a
// bound the query fails; a field longer than its bound is cut instead.
struct KRQueryLimits {
    static constexpr std::chrono::seconds kDefaultTimeLimit{60};

    std::chrono::milliseconds timeLimit = kDefaultTimeLimit;
    size_t maxRows = 10000;
    size_t maxFieldBytes = 1024;               // kept of each text or blob, cut at a character boundary
    size_t maxResultBytes = 8 << 20;           // of all fields kept
    int64_t maxHeapBytes = int64_t{64} << 20;  // the database library's own memory while the query runs
    const CCancelToken* cancel = nullptr;      // the scan's stop; none: only the bounds end the query
};

// Codes of queries that ended at a bound, as the product's object reports them.
constexpr uint32_t kKRLimitReached = 0x80040E31u;  // a time or resource limit
constexpr uint32_t kKRCancelled = 0x80040E4Eu;
constexpr uint32_t kKROutOfMemory = 0x8007000Eu;

class IKRDataObject {
  public:
    virtual ~IKRDataObject() = default;
    // Takes the database read-only; the readers always pass true.
    virtual KRDataResult SetReadOnly(bool readOnly) = 0;
    // In: whether to wait while the product writes; out: whether the object will.
    virtual KRDataResult SetWaitWhenBusy(bool* wait) = 0;
    // Opens the connection; shared: others (the product) may write meanwhile.
    virtual KRDataResult OpenConnection(bool shared) = 0;
    // Opens the database behind it; create: make the tables when they are missing (the readers never do).
    virtual KRDataResult OpenDatabase(bool create) = 0;
    // Runs a query within the limits; parameter is the NULL value for a query without one. A query that
    // ends at a limit is a failed call.
    virtual KRDataResult Execute(const std::string& sql, const KRFieldValue& parameter,
                                 const KRQueryLimits& limits, std::unique_ptr<IKRRecordset>& records) = 0;
    virtual KRDataResult Close() = 0;
};

// The product's two versions; the readers try KR6 first.
enum class KRVersion { KR6, KR5 };

// Creates a version's data object; none when that version is not installed on this machine.
using KRDataObjectFactory = std::function<std::unique_ptr<IKRDataObject>(KRVersion version)>;
