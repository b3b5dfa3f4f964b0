#pragma once
// Copies of the shop's database: made while selling (after every close, once a day, and on an
// administrator's request), each verified before it counts, rotated, mirrored to an optional second
// folder, listed for download, and put back in place by the `-restaurar` start option.
//
// A copy is written under a temporary name in `respaldos/`, checked (integrity, schema version,
// the row counts of the money tables against the source at the copy's moment), and only then
// renamed to `pos-AAAAMMDD-HHMMSS.db` (business time). A file with that name is therefore always a
// verified copy; a temporary one left by a crash is removed by the next copy. Older copies are
// removed only after a newer one passed.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/core/services.h"
#include "http/json.h"

namespace mercavo {

struct BackupSettings {
    std::string SecondFolder;  // empty: no second place
    int64_t KeepDaily = 14;    // newest copy of each of this many most recent days with copies
    int64_t KeepMonthly = 12;  // and of each of this many most recent months with copies
};

// A verified copy as found in a folder.
struct BackupFile {
    std::string Name;       // pos-AAAAMMDD-HHMMSS.db
    std::string CreatedAt;  // "AAAA-MM-DD HH:MM:SS", business time
    int64_t Size = 0;
};

struct BackupAttempt {
    std::string At;  // "AAAA-MM-DD HH:MM:SS", business time
    bool Ok = false;
    std::string Name;     // the copy, when it passed
    int64_t Size = 0;
    std::string Message;  // why it failed
};

struct BackupStatus {
    bool Running = false;
    std::string Folder;
    std::vector<BackupFile> Copies;  // newest first
    std::optional<BackupAttempt> Last;
    std::optional<BackupAttempt> LastFailure;  // until a copy passes
    std::string SecondFolderWarning;
    BackupSettings Settings;

    http::Json toJSON() const;
};

class RouteTable;

class Backups {
public:
    explicit Backups(Services& s);
    ~Backups();  // stops the worker, abandoning a copy in progress

    // Starts the worker that makes the day's copy when there is none yet for the business date
    // (now, and checked again every few minutes) and the requested ones. Without it (tests) copies
    // are made only by makeCopy.
    void start();
    // Stops the worker and waits for it; a copy in progress is abandoned (its temporary file removed).
    void stop();
    // A close was registered: a copy follows soon, in the background.
    void afterClose();
    // An administrator asked for a copy now (in the background). Throws BusinessError when the
    // worker is not running.
    void requestCopy(int64_t userId);

    // Makes, verifies, names, mirrors and rotates one copy, on the calling thread; the attempt as
    // recorded in the status. Copies never run two at a time.
    BackupAttempt makeCopy(const std::string& reason);

    BackupStatus status();
    BackupStatus saveSettings(int64_t userId, const BackupSettings& in);
    // The path of a listed copy, by its exact name; throws BusinessError when there is none.
    std::string copyPath(const std::string& name);

    std::string folder() const;

    void registerRoutes(RouteTable& routes);

private:
    void workLoop();
    bool hasCopyOfToday();
    BackupSettings loadSettings();
    // After a verified copy: removes the copies rotation lets go and mirrors it to the second
    // folder; answers the second folder's warning (empty when it took the copy or there is none).
    std::string keepAndMirror(const std::string& copy, const std::string& name);

    Services& s_;
    std::mutex copyMu_;  // one copy at a time (worker, tests and start-up never overlap)

    std::mutex mu_;  // guards everything below
    std::condition_variable wake_;
    std::deque<std::string> requests_;  // reasons of the copies asked for
    bool started_ = false;
    bool stopping_ = false;
    bool running_ = false;
    std::optional<BackupAttempt> last_;
    std::optional<BackupAttempt> lastFailure_;
    std::string secondFolderWarning_;
    std::thread worker_;
};

// The copies to remove from a folder holding `copies`: all but the newest of each of the
// `keepDaily` most recent days with copies and of each of the `keepMonthly` most recent months
// with copies; the newest copy is always kept.
std::vector<std::string> copiesToRemove(const std::vector<BackupFile>& copies, int64_t keepDaily, int64_t keepMonthly);

// The verified copies in a folder, newest first (files named as copies; others are ignored).
std::vector<BackupFile> listCopies(const std::string& folder);

// The `-restaurar` start option, run before the database is opened and while this process holds
// the data folder's lock: checks the copy (integrity, a schema this program knows, the money
// tables), keeps the current pos.db (and its log files) aside as pos-antes-de-restaurar-<time>.db,
// and puts a copy of the file in its place. Returns the name the old database was kept under
// (empty when there was none). Throws std::runtime_error with a Spanish message; nothing in the
// data folder changed then.
std::string restoreFromCopy(const std::string& dataDir, const std::string& copy);

}  // namespace mercavo
