#include "ZEM/Engine/localdevices/KRSQLiteAllowedCalls.h"

#include <sqlite3.h>
#include <strings.h>

#include <set>
#include <string>

#include "ScanEngine/KRSQLiteHandles.h"
#include "ZEM/Engine/localdevices/KRSQLiteBoundedFunctions.h"

namespace {

// The printer queries' own (total), the bounded ones, and built-ins whose one call is linear in what it
// reads and makes, which the heap bound holds.
constexpr const char* kAllowed[] = {
    "abs",          "avg",       "char",   "coalesce",   "count",   "date",      "datetime", "glob",
    "group_concat", "hex",       "ifnull", "iif",        "instr",   "julianday", "length",   "like",
    "likelihood",   "likely",    "lower",  "ltrim",      "max",     "min",       "nullif",   "printf",
    "format",       "quote",     "random", "randomblob", "replace", "round",     "rtrim",    "strftime",
    "substr",       "substring", "sum",    "time",       "total",   "trim",      "typeof",   "unicode",
    "unixepoch",    "unlikely",  "upper",  "zeroblob",
};

std::string NotAllowed(const std::string& what) {
    return "The query " + what + ", which is not allowed on the desktop database.";
}

bool IsAllowedFunction(const char* name) {
    for (const char* allowed : kAllowed) {
        if (strcasecmp(allowed, name) == 0) {
            return true;
        }
    }
    return false;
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
    // functions without the authorizer being asked.
    std::set<std::string> names;
    KRSQLiteStatement list;
    // The pragma itself, not its table: that would read the schema here, outside any query's bounds.
    if (KRSQLitePrepare(db, "PRAGMA function_list", list) != SQLITE_OK) {
        errorText = sqlite3_errmsg(db);
        return false;
    }
    int status = SQLITE_OK;
    while ((status = sqlite3_step(list.get())) == SQLITE_ROW) {
        const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(list.get(), 0));
        if (name && !IsAllowedFunction(name)) {
            names.emplace(name);
        }
    }
    if (status != SQLITE_DONE) {
        errorText = sqlite3_errmsg(db);
        return false;
    }
    list.reset();
    for (const std::string& name : names) {
        // The library deletes the function's data with it, or at once when it could not be made.
        if (sqlite3_create_function_v2(
                db, name.c_str(), -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                new RefusedFunction{&clock, name}, Refused, nullptr, nullptr, DeleteRefused) != SQLITE_OK) {
            errorText = sqlite3_errmsg(db);
            return false;
        }
    }
    sqlite3_set_authorizer(db, Authorize, &clock);
    return true;
}
