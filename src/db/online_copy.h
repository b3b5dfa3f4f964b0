#pragma once
// A consistent copy of a live database file while other connections keep writing to it.
#include <functional>
#include <string>

#include "db/database.h"

namespace mercavo::db {

// Copies the database at `source` into the new file `dest` (which must not exist), page by page
// with SQLite's backup API, from one read snapshot: writers are never blocked, and nothing they
// commit during the copy is in it. `inSnapshot` runs on the source inside that snapshot before the
// pages are copied, so what it reads (row counts, say) describes exactly the copy. `keepGoing` is
// asked between pieces; when it answers false the copy stops and throws DbError. Throws DbError
// when either file fails; `dest` may then be left half-written (the caller removes it).
void copyOnline(const std::string& source, const std::string& dest, const std::function<void(Conn&)>& inSnapshot,
                const std::function<bool()>& keepGoing);

}  // namespace mercavo::db
