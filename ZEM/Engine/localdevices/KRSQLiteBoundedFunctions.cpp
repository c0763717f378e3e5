#include "ZEM/Engine/localdevices/KRSQLiteBoundedFunctions.h"

#include <sqlite3.h>
#include <string.h>

#include <utility>

#include "ZEM/Engine/cycle/CCancelToken.h"

void KRQueryClock::Start(std::chrono::steady_clock::time_point deadline, const CCancelToken* cancel) {
    mblnActive = true;
    mDeadline = deadline;
    mpCancel = cancel;
    mblnTimedOut = false;
    mblnCancelled = false;
    mstrRefusal.clear();
}

void KRQueryClock::Stop() {
    mblnActive = false;
    mpCancel = nullptr;
}

bool KRQueryClock::InTime() {
    if (!mblnActive || mblnTimedOut || mblnCancelled || !mstrRefusal.empty()) {
        return !mblnActive;
    }
    if (mpCancel && mpCancel->IsCancelled()) {
        mblnCancelled = true;
    } else if (std::chrono::steady_clock::now() >= mDeadline) {
        mblnTimedOut = true;
    }
    return !mblnTimedOut && !mblnCancelled;
}

void KRQueryClock::Refuse(std::string reason) {
    if (mblnActive && mstrRefusal.empty()) {
        mstrRefusal = std::move(reason);
    }
}

namespace {

// How many comparisons a loop makes between two looks at the clock.
constexpr uint32_t kStepsBetweenChecks = 1u << 16;

KRQueryClock& ClockOf(sqlite3_context* context) {
    return *static_cast<KRQueryClock*>(sqlite3_user_data(context));
}

// False, with the call ended as interrupted, once the query is out of time.
bool InTime(sqlite3_context* context) {
    if (ClockOf(context).InTime()) {
        return true;
    }
    sqlite3_result_error_code(context, SQLITE_INTERRUPT);
    return false;
}

bool IsContinuationByte(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// The bytes of the character that starts at `at`, as the library counts them: a lead byte with the
// continuation bytes after it, any other byte alone. A NUL ends every character.
size_t CharacterLength(const unsigned char* at) {
    size_t length = 1;
    if (at[0] >= 0xC0) {
        while (IsContinuationByte(at[length])) {
            ++length;
        }
    }
    return length;
}

// How many bytes a search reads and writes between two looks at the clock; each call of memmem counts
// kCallWork besides.
constexpr uint64_t kWorkBetweenChecks = uint64_t{1} << 22;
constexpr uint64_t kCallWork = 64;
// The first window a search gives memmem beyond the needle's length.
constexpr size_t kFirstWindow = 256;

// Finds a needle in a text, from any offset on, asking the clock as it goes. memmem is linear in its range,
// but one call under the sanitizers checks the whole range it is given: a search from each match to the
// text's end made many matches quadratic. So each call gets a window that starts at the needle's length
// (at least kFirstWindow) beyond the needle and doubles while nothing is found, and reads about as far as
// the search advances.
class KRSearch {
  public:
    KRSearch(sqlite3_context* context, const unsigned char* text, size_t size, const unsigned char* needle,
             size_t needleSize)
        : mContext(context), mText(text), mSize(size), mNeedle(needle), mNeedleSize(needleSize) {}

    // The offset of the needle's first occurrence at `from` or after it, mSize when there is none. False,
    // with the call ended as interrupted, once the query is out of time.
    bool Next(size_t from, size_t& found) {
        size_t beyond = mNeedleSize > kFirstWindow ? mNeedleSize : kFirstWindow;
        for (size_t start = from; start <= mSize && mSize - start >= mNeedleSize;) {
            const size_t rest = mSize - start;
            const size_t span = rest - mNeedleSize > beyond ? mNeedleSize + beyond : rest;
            const void* hit = memmem(mText + start, span, mNeedle, mNeedleSize);
            if (!Spent(span + mNeedleSize + kCallWork)) {
                return false;
            }
            if (hit) {
                found = static_cast<size_t>(static_cast<const unsigned char*>(hit) - mText);
                return true;
            }
            if (span == rest) {
                break;
            }
            start += span - mNeedleSize + 1;
            beyond *= 2;
        }
        found = mSize;
        return true;
    }

    // Counts bytes read or written outside memmem; false, as Next, once the query is out of time.
    bool Spent(uint64_t bytes) {
        mWork += bytes;
        if (mWork < kWorkBetweenChecks) {
            return true;
        }
        mWork = 0;
        return InTime(mContext);
    }

  private:
    sqlite3_context* mContext;
    const unsigned char* mText;
    size_t mSize;
    const unsigned char* mNeedle;
    size_t mNeedleSize;
    uint64_t mWork = 0;
};

// instr(X, Y): the 1-based position of Y's first occurrence in X, in bytes when both are blobs and in
// characters otherwise; 0 when it does not occur, NULL when either is NULL. Positions are tried at the
// first byte and after it at each byte that starts a character.
void Instr(sqlite3_context* context, int /*count*/, sqlite3_value** argv) {
    if (!InTime(context)) {
        return;
    }
    const int haystackType = sqlite3_value_type(argv[0]);
    const int needleType = sqlite3_value_type(argv[1]);
    if (haystackType == SQLITE_NULL || needleType == SQLITE_NULL) {
        return;
    }
    const bool bytes = haystackType == SQLITE_BLOB && needleType == SQLITE_BLOB;
    const auto* haystack =
        static_cast<const unsigned char*>(bytes ? sqlite3_value_blob(argv[0]) : sqlite3_value_text(argv[0]));
    const auto haystackSize = static_cast<size_t>(sqlite3_value_bytes(argv[0]));
    const auto* needle =
        static_cast<const unsigned char*>(bytes ? sqlite3_value_blob(argv[1]) : sqlite3_value_text(argv[1]));
    const auto needleSize = static_cast<size_t>(sqlite3_value_bytes(argv[1]));
    if (needleSize == 0) {
        sqlite3_result_int(context, 1);
        return;
    }
    if (!needle || (haystackSize > 0 && !haystack)) {
        sqlite3_result_error_nomem(context);
        return;
    }
    if (needleSize > haystackSize) {
        sqlite3_result_int(context, 0);
        return;
    }
    // A needle that starts inside a character can only stand at the first position; any other match
    // starts with the needle's first byte, so at a position that is tried.
    if (!bytes && IsContinuationByte(needle[0])) {
        sqlite3_result_int(context, memcmp(haystack, needle, needleSize) == 0 ? 1 : 0);
        return;
    }
    KRSearch search(context, haystack, haystackSize, needle, needleSize);
    size_t offset = 0;
    if (!search.Next(0, offset)) {
        return;
    }
    if (offset == haystackSize) {
        sqlite3_result_int(context, 0);
        return;
    }
    int64_t position = 1;
    if (bytes) {
        position += static_cast<int64_t>(offset);
    } else {
        for (size_t i = 1; i <= offset; ++i) {
            position += IsContinuationByte(haystack[i]) ? 0 : 1;
        }
    }
    sqlite3_result_int64(context, position);
}

// replace(X, Y, Z): X as text with every Y replaced by Z, left to right; X itself when Y is empty, NULL
// when any is NULL.
void Replace(sqlite3_context* context, int /*count*/, sqlite3_value** argv) {
    if (!InTime(context)) {
        return;
    }
    const auto* text = sqlite3_value_text(argv[0]);
    if (!text) {
        return;
    }
    const auto textSize = static_cast<size_t>(sqlite3_value_bytes(argv[0]));
    const auto* pattern = sqlite3_value_text(argv[1]);
    if (!pattern) {
        return;
    }
    if (pattern[0] == 0) {
        sqlite3_result_value(context, argv[0]);
        return;
    }
    const auto patternSize = static_cast<size_t>(sqlite3_value_bytes(argv[1]));
    const auto* replacement = sqlite3_value_text(argv[2]);
    if (!replacement) {
        return;
    }
    const auto replacementSize = static_cast<int>(sqlite3_value_bytes(argv[2]));
    // The library's string builder: its memory counts against the heap bound, its length against the
    // connection's longest text.
    sqlite3_str* out = sqlite3_str_new(sqlite3_context_db_handle(context));
    KRSearch search(context, text, textSize, pattern, patternSize);
    bool inTime = true;
    size_t at = 0;
    while (at < textSize && sqlite3_str_errcode(out) == SQLITE_OK) {
        size_t next = textSize;
        if (!(inTime = search.Next(at, next))) {
            break;
        }
        sqlite3_str_append(out, reinterpret_cast<const char*>(text + at), static_cast<int>(next - at));
        if (next == textSize) {
            break;
        }
        sqlite3_str_append(out, reinterpret_cast<const char*>(replacement), replacementSize);
        if (!(inTime = search.Spent(next - at + static_cast<uint64_t>(replacementSize)))) {
            break;
        }
        at = next + patternSize;
    }
    const int status = sqlite3_str_errcode(out);
    const int length = sqlite3_str_length(out);
    char* result = sqlite3_str_finish(out);
    if (!inTime) {
        // Ended as interrupted already.
    } else if (status == SQLITE_TOOBIG) {
        sqlite3_result_error_toobig(context);
    } else if (status != SQLITE_OK) {
        sqlite3_result_error_nomem(context);
    } else {
        sqlite3_result_text(context, result ? result : "", length, result ? sqlite3_free : SQLITE_TRANSIENT);
        return;
    }
    sqlite3_free(result);
}

constexpr int kTrimLeft = 1;
constexpr int kTrimRight = 2;

// trim(X, Y), ltrim, rtrim: X as text without the characters of Y at its ends. Each character of Y is
// tried in turn at the end being trimmed, as the built-in does; that costs the two lengths multiplied, so
// the loop asks the clock as it goes.
void Trim(sqlite3_context* context, sqlite3_value** argv, int sides) {
    if (!InTime(context)) {
        return;
    }
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        return;
    }
    const auto* text = sqlite3_value_text(argv[0]);
    if (!text) {
        return;
    }
    auto size = static_cast<size_t>(sqlite3_value_bytes(argv[0]));
    const auto* set = sqlite3_value_text(argv[1]);
    if (!set) {
        return;
    }
    // The characters of the set up to its first NUL: a byte below 0xC0 alone, or a lead byte with the
    // continuation bytes after it.
    size_t characters = 0;
    for (const unsigned char* at = set; *at; at += CharacterLength(at)) {
        ++characters;
    }
    const unsigned char** starts = nullptr;
    size_t* lengths = nullptr;
    if (characters > 0) {
        starts = static_cast<const unsigned char**>(sqlite3_malloc64(characters * sizeof(*starts)));
        lengths = static_cast<size_t*>(sqlite3_malloc64(characters * sizeof(*lengths)));
        if (!starts || !lengths) {
            sqlite3_free(starts);
            sqlite3_free(lengths);
            sqlite3_result_error_nomem(context);
            return;
        }
        const unsigned char* at = set;
        for (size_t i = 0; i < characters; ++i) {
            starts[i] = at;
            lengths[i] = CharacterLength(at);
            at += lengths[i];
        }
    }
    uint32_t steps = 0;
    bool inTime = true;
    // The length of the first character of the set found at the end; 0 when none is.
    const auto matchAt = [&](bool left) -> size_t {
        for (size_t i = 0; i < characters; ++i) {
            if (++steps == kStepsBetweenChecks) {
                steps = 0;
                if (!(inTime = InTime(context))) {
                    return 0;
                }
            }
            const size_t length = lengths[i];
            if (length <= size && memcmp(left ? text : text + size - length, starts[i], length) == 0) {
                return length;
            }
        }
        return 0;
    };
    if (characters > 0 && (sides & kTrimLeft)) {
        for (size_t length = 0; size > 0 && (length = matchAt(true)) > 0;) {
            text += length;
            size -= length;
        }
    }
    if (characters > 0 && (sides & kTrimRight) && inTime) {
        for (size_t length = 0; size > 0 && (length = matchAt(false)) > 0;) {
            size -= length;
        }
    }
    sqlite3_free(starts);
    sqlite3_free(lengths);
    if (inTime) {
        sqlite3_result_text64(context, reinterpret_cast<const char*>(text), size, SQLITE_TRANSIENT,
                              SQLITE_UTF8);
    }
}

void TrimBoth(sqlite3_context* context, int /*count*/, sqlite3_value** argv) {
    Trim(context, argv, kTrimLeft | kTrimRight);
}
void TrimLeft(sqlite3_context* context, int /*count*/, sqlite3_value** argv) {
    Trim(context, argv, kTrimLeft);
}
void TrimRight(sqlite3_context* context, int /*count*/, sqlite3_value** argv) {
    Trim(context, argv, kTrimRight);
}

// like(P, X[, E]) and glob(P, X): whether X matches the pattern P, through the library's own matcher,
// which may compare each character of the pattern with each of the text: a pair of lengths whose product
// passes kMaxPatternWork ends the query instead. Blobs never match; NULL gives NULL.
void Match(sqlite3_context* context, int count, sqlite3_value** argv, bool glob) {
    if (!InTime(context)) {
        return;
    }
    if (sqlite3_value_type(argv[0]) == SQLITE_BLOB || sqlite3_value_type(argv[1]) == SQLITE_BLOB) {
        sqlite3_result_int(context, 0);
        return;
    }
    const auto patternSize = static_cast<uint64_t>(sqlite3_value_bytes(argv[0]));
    if (patternSize > static_cast<uint64_t>(sqlite3_limit(sqlite3_context_db_handle(context),
                                                          SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1))) {
        sqlite3_result_error(context, "LIKE or GLOB pattern too complex", -1);
        return;
    }
    unsigned int escape = 0;
    if (count == 3) {
        const auto* text = sqlite3_value_text(argv[2]);
        if (!text) {
            return;
        }
        const auto size = static_cast<size_t>(sqlite3_value_bytes(argv[2]));
        if (size == 0 || CharacterLength(text) != size) {
            sqlite3_result_error(context, "ESCAPE expression must be a single character", -1);
            return;
        }
        // The library's matcher takes a wildcard as a wildcard before it looks for the escape.
        if (text[0] == '%' || text[0] == '_') {
            sqlite3_result_error(context, "ESCAPE expression may not be % or _ here", -1);
            return;
        }
        escape = text[0];
        if (size > 1) {
            escape = text[0] & (0x7Fu >> size);
            for (size_t i = 1; i < size; ++i) {
                escape = (escape << 6) | (text[i] & 0x3Fu);
            }
        }
    }
    const auto* pattern = sqlite3_value_text(argv[0]);
    const auto* text = sqlite3_value_text(argv[1]);
    if (!pattern || !text) {
        return;
    }
    const auto textSize = static_cast<uint64_t>(sqlite3_value_bytes(argv[1]));
    if (patternSize * textSize > KRSQLiteBoundedFunctions::kMaxPatternWork) {
        ClockOf(context).Refuse(std::string("The query matched a pattern of ") + std::to_string(patternSize) +
                                " bytes against a text of " + std::to_string(textSize) +
                                " bytes; their product is bounded to " +
                                std::to_string(KRSQLiteBoundedFunctions::kMaxPatternWork) + ".");
        sqlite3_result_error_code(context, SQLITE_INTERRUPT);
        return;
    }
    const auto* p = reinterpret_cast<const char*>(pattern);
    const auto* x = reinterpret_cast<const char*>(text);
    sqlite3_result_int(context, (glob ? sqlite3_strglob(p, x) : sqlite3_strlike(p, x, escape)) == 0 ? 1 : 0);
}

void Like(sqlite3_context* context, int count, sqlite3_value** argv) {
    Match(context, count, argv, false);
}
void Glob(sqlite3_context* context, int count, sqlite3_value** argv) {
    Match(context, count, argv, true);
}

}  // namespace

bool KRSQLiteBoundedFunctions::Register(sqlite3* db, KRQueryClock& clock, std::string& errorText) {
    using Function = void (*)(sqlite3_context*, int, sqlite3_value**);
    const struct {
        const char* name;
        int arguments;
        Function function;
    } functions[] = {
        {"instr", 2, Instr},     {"replace", 3, Replace}, {"trim", 2, TrimBoth}, {"ltrim", 2, TrimLeft},
        {"rtrim", 2, TrimRight}, {"like", 2, Like},       {"like", 3, Like},     {"glob", 2, Glob},
    };
    for (const auto& f : functions) {
        if (sqlite3_create_function_v2(db, f.name, f.arguments,
                                       SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, &clock,
                                       f.function, nullptr, nullptr, nullptr) != SQLITE_OK) {
            errorText = sqlite3_errmsg(db);
            return false;
        }
    }
    return true;
}
