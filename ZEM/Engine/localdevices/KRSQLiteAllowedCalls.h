#pragma once

#include <string>

struct sqlite3;
class KRQueryClock;

// What a query of the desktop database may make SQLite do. A view or a generated column of the product's
// file may call any function the library has (JSON, full-text search, future ones), and one call of some
// of them costs far more than its texts' lengths: no step of the query ends inside it, so neither the time
// limit nor the stop would. Only functions whose one call costs at most about the bytes it reads and makes
// are kept, beside the bounded ones (KRSQLiteBoundedFunctions.h); every other function of the connection
// is put out of reach, both at preparing and, for what preparing does not see, at its call, where it ends
// the query with a refusal that names it. Virtual tables are removed, and only reading statements and the
// schema's version are authorised. False with the library's message when the connection could not be
// guarded.
class KRSQLiteAllowedCalls {
  public:
    static bool Register(sqlite3* db, KRQueryClock& clock, std::string& errorText);
};
