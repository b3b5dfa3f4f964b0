#include "db/database.h"

#include <algorithm>

#include "db/time_functions.h"

namespace mercavo::db {
namespace {

[[noreturn]] void throwError(sqlite3* db) { throw DbError(sqlite3_errmsg(db)); }

}  // namespace

Stmt& Stmt::bind(int index, std::nullptr_t) {
    sqlite3_bind_null(s_, index);
    return *this;
}
Stmt& Stmt::bind(int index, int64_t v) {
    sqlite3_bind_int64(s_, index, v);
    return *this;
}
Stmt& Stmt::bind(int index, double v) {
    sqlite3_bind_double(s_, index, v);
    return *this;
}
Stmt& Stmt::bind(int index, std::string_view v) {
    sqlite3_bind_text(s_, index, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
}

bool Stmt::step() {
    int rc = sqlite3_step(s_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) {
        sqlite3_reset(s_);
        return false;
    }
    std::string message = sqlite3_errmsg(sqlite3_db_handle(s_));
    sqlite3_reset(s_);
    throw DbError(message);
}

std::string Stmt::text(int col) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, col));
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(s_, col))) : std::string();
}

void Stmt::reset() {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
}

Stmt& Conn::prepare(std::string_view sql) {
    auto it = cache_.find(sql);
    if (it == cache_.end()) {
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK)
            throwError(db_);
        it = cache_.emplace(std::string(sql), std::make_unique<Stmt>(raw)).first;
    }
    it->second->reset();
    return *it->second;
}

void Conn::exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::string message = err ? err : sqlite3_errmsg(db_);
        sqlite3_free(err);
        throw DbError(message);
    }
}

std::unique_ptr<Database> Database::Open(const std::string& path) {
    std::string file = path;
    std::replace(file.begin(), file.end(), '\\', '/');
    std::unique_ptr<Database> db(new Database());
    int rc = sqlite3_open_v2(file.c_str(), &db->handle_,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = db->handle_ ? sqlite3_errmsg(db->handle_) : sqlite3_errstr(rc);
        throw DbError(message);
    }
    db->conn_ = std::make_unique<Conn>(db->handle_);
    registerTimeFunctions(db->handle_);
    // Touching the schema makes SQLite read (or create) the file, so a file that is not a
    // database fails here rather than at the first request.
    db->conn_->exec(
        "PRAGMA busy_timeout = 5000;"
        "PRAGMA journal_mode = WAL;"
        "PRAGMA synchronous = NORMAL;"
        "PRAGMA foreign_keys = ON;"
        "SELECT count(*) FROM sqlite_master;");
    return db;
}

Database::~Database() { close(); }

void Database::close() {
    std::lock_guard lock(mu_);
    conn_.reset();
    if (handle_) sqlite3_close_v2(handle_);
    handle_ = nullptr;
}

void Database::requireOpen() const {
    if (!conn_) throw DbError("la base de datos esta cerrada");
}

}  // namespace mercavo::db
