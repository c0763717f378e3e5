#include "ZEM/Engine/localdevices/KRSQLiteAllowedCalls.h"

#include <sqlite3.h>
#include <strings.h>

#include <set>
#include <string>
#include <tuple>

#include "ScanEngine/KRSQLiteHandles.h"
#include "ZEM/Engine/localdevices/KRSQLiteBoundedFunctions.h"

namespace {

// The printer queries' own (total), the bounded ones, and built-ins whose one call is linear in what it
// reads and makes, which the heap bound holds; window and aggregate functions run one call per row, between
// steps of the query. A few names are those of newer libraries (string_agg, if, concat, concat_ws,
// octet_length, unhex, timediff); a function of the library missing here is refused.
constexpr const char* kCore[] = {
    "abs",          "char",   "coalesce", "concat",   "concat_ws",  "format",   "glob",
    "hex",          "if",     "ifnull",   "iif",      "instr",      "length",   "like",
    "likelihood",   "likely", "lower",    "ltrim",    "max",        "min",      "nullif",
    "octet_length", "printf", "quote",    "random",   "randomblob", "replace",  "round",
    "rtrim",        "sign",   "soundex",  "substr",   "substring",  "subtype",  "trim",
    "typeof",       "unhex",  "unicode",  "unlikely", "upper",      "zeroblob",
};
constexpr const char* kDates[] = {
    "current_date", "current_time", "current_timestamp", "date",      "datetime", "julianday",
    "strftime",     "time",         "timediff",          "unixepoch",
};
constexpr const char* kLibrary[] = {
    "changes",
    "last_insert_rowid",
    "sqlite_compileoption_get",
    "sqlite_compileoption_used",
    "sqlite_source_id",
    "sqlite_version",
    "total_changes",
};
constexpr const char* kAggregates[] = {
    "avg",       "count",      "group_concat", "string_agg", "sum",        "total",
    "cume_dist", "dense_rank", "first_value",  "lag",        "last_value", "lead",
    "nth_value", "ntile",      "percent_rank", "rank",       "row_number",
};
constexpr const char* kMathematics[] = {
    "acos", "acosh",   "asin",    "asinh", "atan", "atan2", "atanh", "ceil", "ceiling", "cos",
    "cosh", "degrees", "exp",     "floor", "ln",   "log",   "log10", "log2", "mod",     "pi",
    "pow",  "power",   "radians", "sin",   "sinh", "sqrt",  "tan",   "tanh", "trunc",
};
// Each call parses its document once and walks it once per path, of at most 127 arguments.
constexpr const char* kJson[] = {
    "json",         "json_array",       "json_array_length",
    "json_extract", "json_group_array", "json_group_object",
    "json_insert",  "json_object",      "json_quote",
    "json_remove",  "json_replace",     "json_set",
    "json_type",    "json_valid",       "->",
    "->>",
};
// Refused, however called:
// - json_patch: merges two objects key by key, the product of their sizes in one call (two of 50,000 keys
//   each take some ten seconds).
// - load_extension loads a program; fts3_tokenizer and fts5 hand out the library's own pointers;
//   sqlite_log writes into the program's log: they reach outside the file.
// - rtreecheck checks a whole table in one call; the other R-tree and full-text functions (rtreenode,
//   rtreedepth, match, matchinfo, offsets, snippet, highlight, bm25, optimize, fts5_source_id) serve only
//   virtual tables, which are removed.
// - Virtual tables (json_each, json_tree, the full-text and R-tree tables, dbstat) run whole searches in one
//   step; pragmas and their tables read or change the connection's state.

std::string NotAllowed(const std::string& what) {
    return "The query " + what + ", which is not allowed on the desktop database.";
}

template <size_t N>
bool IsIn(const char* name, const char* const (&list)[N]) {
    for (const char* allowed : list) {
        if (strcasecmp(allowed, name) == 0) {
            return true;
        }
    }
    return false;
}

bool IsAllowedFunction(const char* name) {
    return IsIn(name, kCore) || IsIn(name, kDates) || IsIn(name, kLibrary) || IsIn(name, kAggregates) ||
           IsIn(name, kMathematics) || IsIn(name, kJson);
}

// A function put out of reach: its call ends the query, named.
struct RefusedFunction {
    KRQueryClock* clock;
    std::string name;
};

void Refused(sqlite3_context* context, int /*count*/, sqlite3_value** /*argv*/) {
    const auto* function = static_cast<const RefusedFunction*>(sqlite3_user_data(context));
    function->clock->Refuse(NotAllowed("calls " + function->name + "()"));
    sqlite3_result_error_code(context, SQLITE_INTERRUPT);
}

void RefusedResult(sqlite3_context* context) {
    Refused(context, 0, nullptr);
}

void DeleteRefused(void* function) {
    delete static_cast<RefusedFunction*>(function);
}

int Authorize(void* data, int action, const char* first, const char* second, const char* /*database*/,
              const char* /*view*/) {
    auto* clock = static_cast<KRQueryClock*>(data);
    switch (action) {
        case SQLITE_SELECT:
        case SQLITE_RECURSIVE:
            return SQLITE_OK;
        case SQLITE_READ:
            // A pragma's table runs that pragma.
            if (first && strncasecmp(first, "pragma_", 7) != 0) {
                return SQLITE_OK;
            }
            clock->Refuse(NotAllowed(std::string("reads ") + (first ? first : "a pragma")));
            return SQLITE_DENY;
        case SQLITE_FUNCTION:
            if (second && IsAllowedFunction(second)) {
                return SQLITE_OK;
            }
            clock->Refuse(NotAllowed(std::string("calls ") + (second ? second : "a function") + "()"));
            return SQLITE_DENY;
        case SQLITE_PRAGMA:
            if (first && strcasecmp(first, "schema_version") == 0 && !second) {
                return SQLITE_OK;
            }
            break;
        default:
            break;
    }
    clock->Refuse(NotAllowed("asks for action " + std::to_string(action)));
    return SQLITE_DENY;
}

}  // namespace

bool KRSQLiteAllowedCalls::Register(sqlite3* db, KRQueryClock& clock, std::string& errorText) {
    // Virtual tables (JSON's, full-text search, R-trees, the statistics) run whole searches in one step.
    if (sqlite3_drop_modules(db, nullptr) != SQLITE_OK) {
        errorText = sqlite3_errmsg(db);
        return false;
    }
    // Every other function the connection knows, built-in or not, refuses: a generated column calls its
    // functions without the authorizer being asked. Each form (name, arguments, kind) is replaced by one of
    // its own kind, so that a window function stays one and its refusal names it.
    struct Form {
        std::string name;
        int arguments;
        char kind;  // 's'calar, 'a'ggregate or 'w'indow
        bool operator<(const Form& other) const {
            return std::tie(name, arguments, kind) < std::tie(other.name, other.arguments, other.kind);
        }
    };
    std::set<Form> forms;
    KRSQLiteStatement list;
    // The pragma itself, not its table: that would read the schema here, outside any query's bounds.
    if (KRSQLitePrepare(db, "PRAGMA function_list", list) != SQLITE_OK) {
        errorText = sqlite3_errmsg(db);
        return false;
    }
    int status = SQLITE_OK;
    while ((status = sqlite3_step(list.get())) == SQLITE_ROW) {
        const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(list.get(), 0));
        const auto* kind = reinterpret_cast<const char*>(sqlite3_column_text(list.get(), 2));
        if (name && !IsAllowedFunction(name)) {
            forms.insert({name, sqlite3_column_int(list.get(), 4), kind ? kind[0] : 's'});
        }
    }
    if (status != SQLITE_DONE) {
        errorText = sqlite3_errmsg(db);
        return false;
    }
    list.reset();
    constexpr int kFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    for (const Form& form : forms) {
        // The library deletes the function's data with it, or at once when it could not be made.
        auto* data = new RefusedFunction{&clock, form.name};
        const char* name = form.name.c_str();
        int made = SQLITE_OK;
        if (form.kind == 'w') {
            made = sqlite3_create_window_function(db, name, form.arguments, kFlags, data, Refused,
                                                  RefusedResult, RefusedResult, Refused, DeleteRefused);
        } else if (form.kind == 'a') {
            made = sqlite3_create_function_v2(db, name, form.arguments, kFlags, data, nullptr, Refused,
                                              RefusedResult, DeleteRefused);
        } else {
            made = sqlite3_create_function_v2(db, name, form.arguments, kFlags, data, Refused, nullptr,
                                              nullptr, DeleteRefused);
        }
        if (made != SQLITE_OK) {
            errorText = sqlite3_errmsg(db);
            return false;
        }
    }
    sqlite3_set_authorizer(db, Authorize, &clock);
    return true;
}
