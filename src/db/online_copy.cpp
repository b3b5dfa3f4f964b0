#include "db/online_copy.h"

#include <chrono>
#include <thread>

namespace mercavo::db {
namespace {

// Pages per step: about 4 MB with the default page size, so a stop request is seen quickly.
constexpr int kPagesPerStep = 1024;

struct BackupHandle {
    sqlite3_backup* handle;
    ~BackupHandle() {
        if (handle) sqlite3_backup_finish(handle);
    }
};

}  // namespace

void copyOnline(const std::string& source, const std::string& dest, const std::function<void(Conn&)>& inSnapshot,
                const std::function<bool()>& keepGoing) {
    auto from = openConnection(source, true);
    auto to = openConnection(dest, false);
    // The read transaction stays open until every page is copied: the backup then reads the same
    // snapshot as inSnapshot did, and never restarts because a sale was committed meanwhile.
    from->exec("BEGIN");
    try {
        inSnapshot(*from);
        BackupHandle backup{sqlite3_backup_init(to->handle(), "main", from->handle(), "main")};
        if (!backup.handle) throw DbError(sqlite3_extended_errcode(to->handle()), sqlite3_errmsg(to->handle()));
        for (;;) {
            int rc = sqlite3_backup_step(backup.handle, kPagesPerStep);
            if (rc == SQLITE_DONE) break;
            if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            } else if (rc != SQLITE_OK) {
                throw DbError(rc, sqlite3_errstr(rc));
            }
            if (!keepGoing()) throw DbError(SQLITE_INTERRUPT, "copia detenida");
        }
        int rc = sqlite3_backup_finish(backup.handle);
        backup.handle = nullptr;
        if (rc != SQLITE_OK) throw DbError(rc, sqlite3_errstr(rc));
    } catch (...) {
        sqlite3_exec(from->handle(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    from->exec("COMMIT");
}

}  // namespace mercavo::db
