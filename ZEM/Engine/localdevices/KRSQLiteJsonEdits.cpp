#include "ZEM/Engine/localdevices/KRSQLiteJsonEdits.h"

#include <sqlite3.h>

#include <map>
#include <memory>

#include "ScanEngine/KRSQLiteHandles.h"
#include "ZEM/Engine/localdevices/KRSQLiteBoundedFunctions.h"

namespace {

// The subtype SQLite gives a JSON value, so that an edit inserts it as JSON rather than as a text.
constexpr unsigned int kJsonSubtype = 'J';
// Statements kept per function, one per form of its call.
constexpr size_t kMaxStatements = 16;
// On the private connection: its argument as it stands, marked as JSON, as a value of the call came.
constexpr const char* kAsJson = "zem_as_json";
#ifdef SQLITE_RESULT_SUBTYPE
constexpr int kGivesSubtype = SQLITE_RESULT_SUBTYPE;
#else
constexpr int kGivesSubtype = 0;
#endif

struct JsonEdit {
    KRQueryClock* clock;
    std::string name;
    KRSQLiteDb library;  // in memory, with the library's own functions
    std::map<std::string, KRSQLiteStatement> statements;
};

void DeleteEdit(void* edit) {
    delete static_cast<JsonEdit*>(edit);
}

void AsJson(sqlite3_context* context, int /*count*/, sqlite3_value** argv) {
    sqlite3_result_value(context, argv[0]);
    sqlite3_result_subtype(context, kJsonSubtype);
}

// The library's statement for this call: its JSON values stay JSON, byte for byte, where a binding alone
// would make them texts.
sqlite3_stmt* StatementFor(JsonEdit& edit, int count, sqlite3_value** argv) {
    std::string sql = "SELECT " + edit.name + "(";
    for (int i = 0; i < count; ++i) {
        const std::string parameter = "?" + std::to_string(i + 1);
        const bool json = i > 0 && i % 2 == 0 && sqlite3_value_subtype(argv[i]) == kJsonSubtype;
        sql += (i ? ", " : "") + (json ? std::string(kAsJson) + "(" + parameter + ")" : parameter);
    }
    sql += ")";
    auto found = edit.statements.find(sql);
    if (found != edit.statements.end()) {
        return found->second.get();
    }
    if (edit.statements.size() >= kMaxStatements) {
        edit.statements.clear();
    }
    KRSQLiteStatement statement;
    if (KRSQLitePrepare(edit.library.get(), sql.c_str(), statement) != SQLITE_OK) {
        return nullptr;
    }
    return edit.statements.emplace(sql, std::move(statement)).first->second.get();
}

void Edit(sqlite3_context* context, int count, sqlite3_value** argv) {
    auto& edit = *static_cast<JsonEdit*>(sqlite3_user_data(context));
    for (int i = 1; i < count; i += 2) {
        const auto* path = reinterpret_cast<const char*>(sqlite3_value_text(argv[i]));
        if (path && KRSQLiteJsonEdits::PathSteps(path) > KRSQLiteJsonEdits::kMaxPathSteps) {
            edit.clock->Refuse("The query calls " + edit.name + "() with a path of more than " +
                               std::to_string(KRSQLiteJsonEdits::kMaxPathSteps) +
                               " steps, which is not allowed on the desktop database.");
            sqlite3_result_error_code(context, SQLITE_INTERRUPT);
            return;
        }
    }
    sqlite3_stmt* statement = StatementFor(edit, count, argv);
    if (!statement) {
        sqlite3_result_error(context, sqlite3_errmsg(edit.library.get()), -1);
        return;
    }
    for (int i = 0; i < count; ++i) {
        sqlite3_bind_value(statement, i + 1, argv[i]);
    }
    const int status = sqlite3_step(statement);
    if (status == SQLITE_ROW) {
        // The library's result is JSON or not as it says: an edit of the whole value gives the new value
        // as it came, a plain text among them.
        sqlite3_value* result = sqlite3_column_value(statement, 0);
        sqlite3_result_value(context, result);
        sqlite3_result_subtype(context, sqlite3_value_subtype(result) == kJsonSubtype ? kJsonSubtype : 0);
    } else if (status == SQLITE_NOMEM) {
        sqlite3_result_error_nomem(context);
    } else {
        sqlite3_result_error(context, sqlite3_errmsg(edit.library.get()), -1);
    }
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
}

}  // namespace

size_t KRSQLiteJsonEdits::PathSteps(const char* path) {
    size_t steps = 0;
    bool quoted = false;
    for (const char* at = path; *at; ++at) {
        if (*at == '"') {
            quoted = !quoted;
        } else if (!quoted && (*at == '.' || *at == '[')) {
            ++steps;
        }
    }
    return steps;
}

bool KRSQLiteJsonEdits::Register(sqlite3* db, KRQueryClock& clock, std::string& errorText) {
    for (const char* name : {"json_set", "json_insert"}) {
        sqlite3* raw = nullptr;
        const int opened = sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE, nullptr);
        auto edit = std::make_unique<JsonEdit>(JsonEdit{&clock, name, KRSQLiteDb(raw), {}});
        if (opened != SQLITE_OK ||
            sqlite3_create_function_v2(raw, kAsJson, 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | kGivesSubtype,
                                       nullptr, AsJson, nullptr, nullptr, nullptr) != SQLITE_OK) {
            errorText = raw ? sqlite3_errmsg(raw) : "out of memory";
            return false;
        }
        // The library deletes the function's data with it, or at once when it could not be made.
        if (sqlite3_create_function_v2(
                db, name, -1,
                SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS | SQLITE_SUBTYPE | kGivesSubtype,
                edit.release(), Edit, nullptr, nullptr, DeleteEdit) != SQLITE_OK) {
            errorText = sqlite3_errmsg(db);
            return false;
        }
    }
    return true;
}
