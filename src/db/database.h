#pragma once
// The single SQLite connection. All work goes through it one statement or transaction at a time:
// `transaction` for changes (commit, or roll back on any exception), `run` for single statements.
#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace mercavo::db {

// A storage failure; the text is SQLite's (for example "UNIQUE constraint failed: users.username").
struct DbError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Stmt {
public:
    explicit Stmt(sqlite3_stmt* s) : s_(s) {}
    ~Stmt() { sqlite3_finalize(s_); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    Stmt& bind(int index, std::nullptr_t);
    Stmt& bind(int index, int64_t v);
    Stmt& bind(int index, int v) { return bind(index, static_cast<int64_t>(v)); }
    Stmt& bind(int index, double v);
    Stmt& bind(int index, std::string_view v);
    Stmt& bind(int index, const char* v) { return bind(index, std::string_view(v)); }
    Stmt& bind(int index, const std::string& v) { return bind(index, std::string_view(v)); }
    template <typename... A>
    Stmt& bindAll(A&&... args) {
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
    sqlite3_stmt* s_;
};

class Conn {
public:
    explicit Conn(sqlite3* handle) : db_(handle) {}
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;

    // A cached prepared statement, reset and with its bindings cleared.
    Stmt& prepare(std::string_view sql);
    // Runs one or more statements without results.
    void exec(const std::string& sql);
    // Prepared statement with bound arguments, run to completion; returns rows changed.
    template <typename... A>
    int execute(std::string_view sql, A&&... args) {
        Stmt& st = prepare(sql);
        st.bindAll(std::forward<A>(args)...);
        while (st.step()) {
        }
        return sqlite3_changes(db_);
    }
    // First column of the first row, or nothing when there is no row or it is NULL.
    template <typename... A>
    std::optional<int64_t> queryInt64(std::string_view sql, A&&... args) {
        Stmt& st = prepare(sql);
        st.bindAll(std::forward<A>(args)...);
        if (!st.step() || st.isNull(0)) return std::nullopt;
        auto v = st.int64(0);
        st.reset();
        return v;
    }
    template <typename... A>
    std::optional<std::string> queryText(std::string_view sql, A&&... args) {
        Stmt& st = prepare(sql);
        st.bindAll(std::forward<A>(args)...);
        if (!st.step() || st.isNull(0)) return std::nullopt;
        auto v = st.text(0);
        st.reset();
        return v;
    }
    int64_t lastInsertId() const { return sqlite3_last_insert_rowid(db_); }
    sqlite3* handle() const { return db_; }

private:
    sqlite3* db_;
    std::map<std::string, std::unique_ptr<Stmt>, std::less<>> cache_;
};

class Database {
public:
    // Opens (creating when missing) the database file with write-ahead logging, synchronous
    // NORMAL, foreign keys on, a 5-second busy time-out and the SQL time functions; checks that
    // the file answers. Throws DbError.
    static std::unique_ptr<Database> Open(const std::string& path);
    ~Database();

    template <typename F>
    auto run(F&& f) {
        std::lock_guard lock(mu_);
        requireOpen();
        return f(*conn_);
    }

    template <typename F>
    auto transaction(F&& f) {
        std::lock_guard lock(mu_);
        requireOpen();
        return inTransaction(f);
    }

    // A transaction during which SQLite does not enforce foreign keys, for schema changes that drop
    // and recreate a table other tables refer to (SQLite honours the switch only outside a
    // transaction). Enforcement is back on when it returns, also after a failure.
    template <typename F>
    auto transactionWithoutForeignKeys(F&& f) {
        std::lock_guard lock(mu_);
        requireOpen();
        conn_->exec("PRAGMA foreign_keys = OFF");
        struct Restore {
            sqlite3* h;
            ~Restore() { sqlite3_exec(h, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr); }
        } restore{conn_->handle()};
        return inTransaction(f);
    }

    void close();

private:
    Database() = default;
    void requireOpen() const;

    template <typename F>
    auto inTransaction(F& f) {
        conn_->exec("BEGIN IMMEDIATE");
        try {
            if constexpr (std::is_void_v<decltype(f(*conn_))>) {
                f(*conn_);
                conn_->exec("COMMIT");
            } else {
                auto result = f(*conn_);
                conn_->exec("COMMIT");
                return result;
            }
        } catch (...) {
            sqlite3_exec(conn_->handle(), "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }

    std::mutex mu_;
    sqlite3* handle_ = nullptr;
    std::unique_ptr<Conn> conn_;
};

}  // namespace mercavo::db
