/*
 * Implements the SQLite layer: one writer connection behind a timed mutex and a capped pool of
 * readers behind a second mutex and a condition variable. The `Database` templates build a lease,
 * which first claims the database for the thread, then waits for a connection and hands it back
 * when destroyed. On that connection, `Conn` lends cached statements as `Stmt` objects, so a
 * `Stmt` has to end before its `Conn` does. SQLite failures surface as `DbError`.
 */
#include "db/database.h"

#include <algorithm>

#include "db/time_functions.h"

namespace mercavo::db {
namespace {

[[noreturn]] void throwError(sqlite3* db) { throw DbError(sqlite3_extended_errcode(db), sqlite3_errmsg(db)); }

// Carries SQLITE_BUSY, so `DbError::busy()` answers the same for a wait inside this process as for
// SQLite's own lock.
DbError busyError(const char* what) { return DbError(SQLITE_BUSY, std::string("database is locked: ") + what); }

// The connections of each database that the current thread holds (at most one per database).
thread_local std::vector<const Database*> heldByThisThread;

// SQLITE_OPEN_NOMUTEX leaves out SQLite's per-connection locking, so two threads must not use one
// handle at the same time; the leases ensure this for the pool.
sqlite3* openHandle(const std::string& file, int flags) {
    sqlite3* handle = nullptr;
    int rc = sqlite3_open_v2(file.c_str(), &handle, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open can still yield a handle, which owns the message and must be closed; the
        // error is therefore copied first.
        DbError error(handle ? sqlite3_extended_errcode(handle) : rc, handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc));
        sqlite3_close_v2(handle);
        throw error;
    }
    sqlite3_extended_result_codes(handle, 1);
    // SQL functions belong to a single connection, so each new handle needs them registered.
    registerTimeFunctions(handle);
    return handle;
}

}  // namespace

// ---- statements ----

Stmt::~Stmt() {
    // Null after a move: the new owner ends the loan.
    if (!s_) return;
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
    if (onLoan_)
        *onLoan_ = false;
    else
        sqlite3_finalize(s_);
}

void Stmt::check(int rc) const {
    if (rc != SQLITE_OK) throwError(sqlite3_db_handle(s_));
}

// SQLite treats unbound parameters as NULL, so a missing argument would otherwise pass silently.
// Repeated numbers count once: SQL using ?1, ?2 and ?1 again wants 2.
void Stmt::requireParameterCount(int given) const {
    int wanted = sqlite3_bind_parameter_count(s_);
    if (given != wanted)
        throw DbError(SQLITE_RANGE, "wrong number of arguments: " + std::to_string(given) + " given, " +
                                        std::to_string(wanted) + " expected by: " + sqlite3_sql(s_));
}

Stmt& Stmt::bind(int index, std::nullptr_t) {
    check(sqlite3_bind_null(s_, index));
    return *this;
}
Stmt& Stmt::bind(int index, int64_t v) {
    check(sqlite3_bind_int64(s_, index, v));
    return *this;
}
Stmt& Stmt::bind(int index, double v) {
    check(sqlite3_bind_double(s_, index, v));
    return *this;
}
Stmt& Stmt::bind(int index, std::string_view v) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's buffer may go away before the
    // statement runs.
    check(sqlite3_bind_text(s_, index, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
    return *this;
}

bool Stmt::step() {
    int rc = sqlite3_step(s_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) {
        // Resetting ends the statement's hold on its read snapshot but keeps the bindings; another
        // `step()` would run it again from the start.
        sqlite3_reset(s_);
        return false;
    }
    sqlite3* db = sqlite3_db_handle(s_);
    DbError error(sqlite3_extended_errcode(db), sqlite3_errmsg(db));
    sqlite3_reset(s_);
    throw error;
}

// NULL and empty text both give an empty string; `isNull` tells them apart. The text is fetched
// before its byte count so that the count refers to the UTF-8 form.
std::string Stmt::text(int col) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, col));
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(s_, col))) : std::string();
}

void Stmt::reset() {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
}

// ---- connections ----

Conn::~Conn() {
    // Statements are finalized first, because `sqlite3_close_v2` keeps a connection alive while
    // any remain.
    for (auto& [sql, cached] : cache_) sqlite3_finalize(cached->stmt);
    cache_.clear();
    sqlite3_close_v2(db_);
}

Stmt Conn::prepare(std::string_view sql) {
    auto it = cache_.find(sql);
    if (it != cache_.end() && !it->second->onLoan) {
        it->second->onLoan = true;
        return Stmt(it->second->stmt, &it->second->onLoan);
    }
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK) throwError(db_);
    if (it != cache_.end()) return Stmt(raw, nullptr);  // the cached one is busy: lend a fresh one
    auto cached = std::make_unique<Cached>(Cached{raw, true});
    // The flag lives in its own heap allocation, so its address stays valid as the cache grows.
    bool* onLoan = &cached->onLoan;
    cache_.emplace(std::string(sql), std::move(cached));
    return Stmt(raw, onLoan);
}

void Conn::exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::string message = err ? err : sqlite3_errmsg(db_);
        sqlite3_free(err);
        throw DbError(sqlite3_extended_errcode(db_), message);
    }
}

// ---- the database ----

std::unique_ptr<Database> Database::Open(const std::string& path, int maxReaders) {
    std::unique_ptr<Database> db(new Database());
    db->path_ = path;
    std::replace(db->path_.begin(), db->path_.end(), '\\', '/');
    db->maxReaders_ = std::max(1, maxReaders);
    db->writer_ = std::make_unique<Conn>(openHandle(db->path_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
    // Touching the schema makes SQLite read (or create) the file, so a file that is not a
    // database fails here rather than at the first request.
    db->writer_->exec(
        "PRAGMA busy_timeout = 5000;"
        "PRAGMA journal_mode = WAL;"
        "PRAGMA synchronous = NORMAL;"
        "PRAGMA foreign_keys = ON;"
        "SELECT count(*) FROM sqlite_master;");
    return db;
}

std::unique_ptr<Conn> Database::openReader() { return openConnection(path_, true); }

std::unique_ptr<Conn> openConnection(const std::string& path, bool readOnly) {
    auto conn = std::make_unique<Conn>(openHandle(path, readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
    conn->exec("PRAGMA busy_timeout = 5000;");
    return conn;
}

Database::~Database() { close(); }

// Waits for a running write to finish. Readers still lent out are closed when their lease ends,
// and waiting ones wake to find `closed_` set. Must not be called inside `run` or `transaction`,
// whose thread already holds `writerMu_`.
void Database::close() {
    std::lock_guard writer(writerMu_);
    writer_.reset();
    std::lock_guard readers(readersMu_);
    closed_ = true;
    idleReaders_.clear();
    readerFreed_.notify_all();
}

Database::ThreadClaim::ThreadClaim(const Database& db) : db_(db) {
    if (std::find(heldByThisThread.begin(), heldByThisThread.end(), &db) != heldByThisThread.end())
        throw std::logic_error("database used again from inside a transaction or read on the same thread");
    heldByThisThread.push_back(&db);
}

Database::ThreadClaim::~ThreadClaim() { std::erase(heldByThisThread, &db_); }

Database::WriterLease::WriterLease(Database& db) : claim_(db), db_(db) {
    auto deadline = std::chrono::steady_clock::now() + kBusyTimeout;
    if (!db.writerMu_.try_lock_until(deadline)) throw busyError("waiting for the writer");
    if (!db.writer_) {
        db.writerMu_.unlock();
        throw DbError(SQLITE_MISUSE, "la base de datos esta cerrada");
    }
    // The time spent waiting here counts against SQLite's own wait for another program's lock.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // After a 30 ms wait, 4970 ms are left and the full 5000 is set; after 2 s, about 3000 is set.
    // The minimum is 1 because zero would turn SQLite's waiting off.
    if (left > kBusyTimeout - std::chrono::milliseconds(50)) left = kBusyTimeout;  // no real wait: the usual time-out
    sqlite3_busy_timeout(db.writer_->handle(), static_cast<int>(std::max<int64_t>(1, left.count())));
}

Database::ReaderLease::ReaderLease(Database& db) : claim_(db), db_(db) {
    std::unique_lock lock(db.readersMu_);
    auto deadline = std::chrono::steady_clock::now() + kBusyTimeout;
    while (true) {
        if (db.closed_) throw DbError(SQLITE_MISUSE, "la base de datos esta cerrada");
        if (!db.idleReaders_.empty()) {
            conn_ = std::move(db.idleReaders_.back());
            db.idleReaders_.pop_back();
            return;
        }
        if (db.openReaders_ < db.maxReaders_) break;
        // A time-out with an idle connection present loops once more and takes it.
        if (db.readerFreed_.wait_until(lock, deadline) == std::cv_status::timeout && db.idleReaders_.empty())
            throw busyError("waiting for a reader");
    }
    // The slot is reserved before unlocking, so other threads cannot exceed `maxReaders_` while
    // the file is being opened.
    ++db.openReaders_;
    lock.unlock();
    try {
        conn_ = db.openReader();
    } catch (...) {
        std::lock_guard again(db.readersMu_);
        // The destructor does not run when a constructor throws, so the slot is given back here
        // and one waiter may try.
        --db.openReaders_;
        db.readerFreed_.notify_one();
        throw;
    }
}

Database::ReaderLease::~ReaderLease() {
    std::lock_guard lock(db_.readersMu_);
    if (db_.closed_ || !conn_) {
        conn_.reset();
        --db_.openReaders_;
    } else {
        // An idle connection still counts in `openReaders_`, so the count stays unchanged.
        db_.idleReaders_.push_back(std::move(conn_));
    }
    db_.readerFreed_.notify_one();
}

}  // namespace mercavo::db
