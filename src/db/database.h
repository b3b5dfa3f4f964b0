#pragma once
// The database: one writer connection and a small pool of read-only connections over the same
// file (write-ahead logging lets readers run beside the writer, so a listing never waits for a
// sale being written).
//
// - `transaction(f)`: f(Conn&) runs inside BEGIN IMMEDIATE on the writer; commit, or roll back on
//   any exception. Everything a change needs is read and written through that one Conn.
// - `run(f)`: f(Conn&) on the writer outside a transaction (single statements, the audit row).
// - `read(f)`: f(Conn&) on a read-only connection; for reads that need no write.
//
// A thread holds at most one connection of a database at a time: calling `run`, `transaction` or
// `read` from inside another on the same thread is a programming error and throws at once
// (waiting would deadlock the writer, or read outside the open transaction).
#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace mercavo::db {

// A storage failure: SQLite's extended result code and its text (for example
// "UNIQUE constraint failed: users.username").
struct DbError : std::runtime_error {
    DbError(int code, const std::string& message) : std::runtime_error(message), code(code) {}
    int code;

    int primaryCode() const { return code & 0xff; }
    // Another connection (or program) holds the lock longer than the busy time-out.
    bool busy() const { return primaryCode() == SQLITE_BUSY || primaryCode() == SQLITE_LOCKED; }
    bool uniqueViolation() const { return code == SQLITE_CONSTRAINT_UNIQUE || code == SQLITE_CONSTRAINT_PRIMARYKEY; }
};

// A prepared statement lent by its connection's cache for as long as this object lives; it is
// reset and its bindings cleared when the loan ends. A statement already on loan (a caller still
// stepping through its rows) is never lent twice: the second caller gets a fresh one.
class Stmt {
public:
    Stmt(sqlite3_stmt* s, bool* onLoan) : s_(s), onLoan_(onLoan) {}
    Stmt(Stmt&& other) noexcept : s_(other.s_), onLoan_(other.onLoan_) { other.s_ = nullptr; }
    Stmt& operator=(Stmt&&) = delete;
    Stmt(const Stmt&) = delete;
    ~Stmt();

    Stmt& bind(int index, std::nullptr_t);
    Stmt& bind(int index, int64_t v);
    Stmt& bind(int index, int v) { return bind(index, static_cast<int64_t>(v)); }
    Stmt& bind(int index, double v);
    Stmt& bind(int index, std::string_view v);
    Stmt& bind(int index, const char* v) { return bind(index, std::string_view(v)); }
    Stmt& bind(int index, const std::string& v) { return bind(index, std::string_view(v)); }
    // Binds every parameter in order; the count must match the statement's parameters.
    template <typename... A>
    Stmt& bindAll(A&&... args) {
        requireParameterCount(static_cast<int>(sizeof...(A)));
        int i = 0;
        (bind(++i, std::forward<A>(args)), ...);
        return *this;
    }

    // Advances to the next row: true while a row is available, false when done.
    bool step();
    bool isNull(int col) const { return sqlite3_column_type(s_, col) == SQLITE_NULL; }
    int64_t int64(int col) const { return sqlite3_column_int64(s_, col); }
    double real(int col) const { return sqlite3_column_double(s_, col); }
    std::string text(int col) const;

    void reset();

private:
    void requireParameterCount(int given) const;
    void check(int rc) const;

    sqlite3_stmt* s_;
    bool* onLoan_;  // the cache's flag, or nullptr for a statement of its own (finalized at the end)
};

class Conn {
public:
    explicit Conn(sqlite3* handle) : db_(handle) {}
    ~Conn();
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;

    // A prepared statement, reset and with its bindings cleared (see Stmt).
    Stmt prepare(std::string_view sql);
    // Runs one or more statements without results.
    void exec(const std::string& sql);
    // Prepared statement with bound arguments, run to completion; returns rows changed.
    template <typename... A>
    int execute(std::string_view sql, A&&... args) {
        Stmt st = prepare(sql);
        st.bindAll(std::forward<A>(args)...);
        while (st.step()) {
        }
        return sqlite3_changes(db_);
    }
    // First column of the first row, or nothing when there is no row or it is NULL.
    template <typename... A>
    std::optional<int64_t> queryInt64(std::string_view sql, A&&... args) {
        Stmt st = prepare(sql);
        st.bindAll(std::forward<A>(args)...);
        if (!st.step() || st.isNull(0)) return std::nullopt;
        return st.int64(0);
    }
    template <typename... A>
    std::optional<std::string> queryText(std::string_view sql, A&&... args) {
        Stmt st = prepare(sql);
        st.bindAll(std::forward<A>(args)...);
        if (!st.step() || st.isNull(0)) return std::nullopt;
        return st.text(0);
    }
    int64_t lastInsertId() const { return sqlite3_last_insert_rowid(db_); }
    sqlite3* handle() const { return db_; }

private:
    struct Cached {
        sqlite3_stmt* stmt;
        bool onLoan = false;
    };
    sqlite3* db_;
    std::map<std::string, std::unique_ptr<Cached>, std::less<>> cache_;
};

// The transaction a store function works in: the writer connection inside BEGIN IMMEDIATE.
using Tx = Conn;

class Database {
public:
    // How long a write waits for the writer (this process's other writes, then another program's
    // lock) and a read waits for a free pooled connection, before failing with a busy DbError.
    static constexpr std::chrono::milliseconds kBusyTimeout{5000};

    // Opens (creating when missing) the database file with write-ahead logging, synchronous
    // NORMAL, foreign keys on, a 5-second busy time-out and the SQL time functions; checks that
    // the file answers. Read-only connections are opened as needed, up to maxReaders. Throws DbError.
    static std::unique_ptr<Database> Open(const std::string& path, int maxReaders = 4);
    ~Database();

    // The file this database was opened on.
    const std::string& path() const { return path_; }

    template <typename F>
    auto run(F&& f) {
        WriterLease w(*this);
        return f(w.conn());
    }

    template <typename F>
    auto transaction(F&& f) {
        WriterLease w(*this);
        return inTransaction(w.conn(), f);
    }

    // A transaction during which SQLite does not enforce foreign keys, for schema changes that drop
    // and recreate a table other tables refer to (SQLite honours the switch only outside a
    // transaction). Enforcement is back on when it returns, also after a failure.
    template <typename F>
    auto transactionWithoutForeignKeys(F&& f) {
        WriterLease w(*this);
        w.conn().exec("PRAGMA foreign_keys = OFF");
        struct Restore {
            sqlite3* h;
            ~Restore() { sqlite3_exec(h, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr); }
        } restore{w.conn().handle()};
        return inTransaction(w.conn(), f);
    }

    template <typename F>
    auto read(F&& f) {
        ReaderLease r(*this);
        return f(r.conn());
    }

    void close();

private:
    Database() = default;

    // Marks the calling thread as holding a connection of this database for its lifetime.
    class ThreadClaim {
    public:
        explicit ThreadClaim(const Database& db);
        ~ThreadClaim();
        ThreadClaim(const ThreadClaim&) = delete;

    private:
        const Database& db_;
    };

    // The writer, taken within the busy time-out; SQLite's own busy wait gets what is left of it.
    class WriterLease {
    public:
        explicit WriterLease(Database& db);
        ~WriterLease() { db_.writerMu_.unlock(); }
        Conn& conn() { return *db_.writer_; }

    private:
        ThreadClaim claim_;
        Database& db_;
    };

    class ReaderLease {
    public:
        explicit ReaderLease(Database& db);
        ~ReaderLease();
        Conn& conn() { return *conn_; }

    private:
        ThreadClaim claim_;
        Database& db_;
        std::unique_ptr<Conn> conn_;
    };

    template <typename F>
    static auto inTransaction(Conn& c, F& f) {
        c.exec("BEGIN IMMEDIATE");
        try {
            if constexpr (std::is_void_v<decltype(f(c))>) {
                f(c);
                c.exec("COMMIT");
            } else {
                auto result = f(c);
                c.exec("COMMIT");
                return result;
            }
        } catch (...) {
            sqlite3_exec(c.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }

    std::unique_ptr<Conn> openReader();

    std::string path_;
    std::timed_mutex writerMu_;  // one user of the writer connection at a time
    std::unique_ptr<Conn> writer_;

    std::mutex readersMu_;  // guards idleReaders_, openReaders_ and closed_
    std::condition_variable readerFreed_;
    std::vector<std::unique_ptr<Conn>> idleReaders_;
    int openReaders_ = 0;
    int maxReaders_ = 4;
    bool closed_ = false;
};

// A connection of its own on a database file, outside any pool (copies, checks of a copy): with
// the SQL time functions and the 5-second busy time-out. A read-only one never creates the file.
// Throws DbError.
std::unique_ptr<Conn> openConnection(const std::string& path, bool readOnly);

}  // namespace mercavo::db
