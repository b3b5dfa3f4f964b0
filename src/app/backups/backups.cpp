/*
 * Makes copies of the live SQLite database, checks them, thins out old ones and puts one back on
 * restore. Closes and manual requests queue a reason; a worker thread takes them, adds a daily
 * copy when today has none, and runs makeCopy. copyMu_ is held for a whole copy, mu_ just for
 * short updates of the state that status() reads, so disk work does not block callers. The time in
 * a copy's name drives listing, rotation and the daily check, with no separate index.
 * restoreFromCopy works outside the class but shares checkCopy.
 */
#include "app/backups/backups.h"

#include <cctz/time_zone.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <set>

#include "app/backups/backups_store.h"
#include "app/core/audit.h"
#include "app/core/errors.h"
#include "db/migrations.h"
#include "db/online_copy.h"
#include "db/time_functions.h"
#include "log.h"
#include "util/files.h"
#include "util/text.h"

namespace mercavo {
namespace fs = std::filesystem;
namespace {

// How often the worker looks for the day's copy (the first one of a new business day comes
// within this time of midnight or of the start).
constexpr auto kDailyCheck = std::chrono::minutes(10);
// Holds the time, a tab and the message of the last failed attempt. The constructor reads it back
// so that a failure still shows after a restart, and the next verified copy deletes it.
const char* const kFailureFile = "ultimo-fallo.txt";

// The fixed digit counts let other code cut names by position: the date starts at 4, the time at
// 13. Temporary names end in .parcial and do not match, so an unfinished copy is not listed.
const std::regex& copyName() {
    static const std::regex re(R"(^pos-(\d{8})-(\d{6})\.db$)");
    return re;
}

std::string businessNow(const char* format) {
    return cctz::format(format, std::chrono::system_clock::now(), db::currentTimeZone());
}

// "pos-20261216-083512.db" -> "2026-12-16 08:35:12"
std::string createdAtOf(const std::string& name) {
    return fmt::format("{}-{}-{} {}:{}:{}", name.substr(4, 4), name.substr(8, 2), name.substr(10, 2), name.substr(13, 2),
                       name.substr(15, 2), name.substr(17, 2));
}

// Drops errors so that cleanup inside a catch block cannot replace the failure being handled.
void removeQuietly(const std::string& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

// The temporary files of a copy, SQLite's own beside them included.
void removeTemporary(const std::string& tmp) {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) removeQuietly(tmp + suffix);
}

// Leftovers of a copy that did not finish (the process was killed during it).
void removeUnfinished(const std::string& folder) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        // Looking for .parcial anywhere, not just at the end, also catches SQLite's own files such
        // as pos-20261216-083512.parcial-journal.
        if (name.rfind("pos-", 0) == 0 && name.find(".parcial") != std::string::npos) removeQuietly(entry.path().string());
    }
}

std::string describe(const backups_store::Facts& f) {
    std::string out = fmt::format("esquema {}", f.SchemaVersion);
    for (const auto& [table, rows] : f.Rows) out += fmt::format(", {} {}", table, rows);
    return out;
}

// Opens a copy and checks it: a single self-contained file, integrity, and (when given) the same
// schema and row counts as its source at the copy's moment. Throws std::runtime_error with the
// reason.
backups_store::Facts checkCopy(const std::string& path, const backups_store::Facts* source) {
    auto conn = db::openConnection(path, false);
    // The switch comes before the checks, so they judge the file as it will be kept, and no -wal
    // file stays beside it that a rename of the main file would leave behind.
    backups_store::useSingleFile(*conn);
    std::string integrity = backups_store::integrityCheck(*conn);
    if (integrity != "ok") throw std::runtime_error("la copia esta danada (" + integrity + ")");
    backups_store::Facts facts = backups_store::readFacts(*conn);
    // Rows compares as a whole vector, which works because readFacts fills both in the same table
    // order. A restore passes no source, as it has nothing to compare with.
    if (source && (facts.SchemaVersion != source->SchemaVersion || facts.Rows != source->Rows))
        throw std::runtime_error("la copia no coincide con la base de datos (" + describe(facts) + " contra " +
                                 describe(*source) + ")");
    return facts;
}

// Sees just the files listCopies accepts, so anything else in the folder stays. A file that cannot
// be deleted is logged and the loop goes on.
void rotate(const std::string& folder, const BackupSettings& settings) {
    for (const auto& name : copiesToRemove(listCopies(folder), settings.KeepDaily, settings.KeepMonthly)) {
        std::error_code ec;
        fs::remove(fs::path(folder) / name, ec);
        if (ec)
            logf("Respaldo: no se pudo borrar {}: {}", name, ec.message());
        else
            logf("Respaldo antiguo borrado: {}", (fs::path(folder) / name).string());
    }
}

bool writableFolder(const std::string& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return false;
    const std::string probe = (fs::path(folder) / ".mercavo-prueba").string();
    try {
        writeFile(probe, "", 0600);
    } catch (const std::exception&) {
        return false;
    }
    removeQuietly(probe);
    return true;
}

std::string attemptText(const BackupAttempt& a) { return a.At + "\t" + a.Message; }

}  // namespace

// ---- listing and rotation ----

std::vector<BackupFile> listCopies(const std::string& folder) {
    std::vector<BackupFile> copies;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (!std::regex_match(name, copyName()) || !entry.is_regular_file(ec)) continue;
        copies.push_back({name, createdAtOf(name), static_cast<int64_t>(entry.file_size(ec))});
    }
    // Zero-padded names sort by time as plain text; hasCopyOfToday and status() rely on front()
    // being the newest.
    std::sort(copies.begin(), copies.end(), [](const BackupFile& a, const BackupFile& b) { return a.Name > b.Name; });
    return copies;
}

// Walks the names newest first. With keepDaily 2, keepMonthly 2 and copies of 2 December (two), 1
// December, 30 November and 31 October, the later one of 2 December stays as the newest and 1
// December as the second day. 30 November is the third day but the second month, so it stays. 31
// October, fourth day and third month, goes, as does the earlier one of 2 December. The first name
// is kept even with both limits at 0.
std::vector<std::string> copiesToRemove(const std::vector<BackupFile>& copies, int64_t keepDaily, int64_t keepMonthly) {
    std::vector<std::string> names;
    for (const auto& c : copies) names.push_back(c.Name);
    std::sort(names.begin(), names.end(), std::greater<>());  // newest first: the names sort by time
    std::set<std::string> days, months;
    std::vector<std::string> remove;
    for (size_t i = 0; i < names.size(); ++i) {
        // Each insert tells whether this is the newest copy of its day or month and grows the set,
        // whose size is then that period's rank. Both must run for kept names too, or later ranks
        // would be too low.
        const bool newestOfDay = days.insert(names[i].substr(4, 8)).second;
        const bool newestOfMonth = months.insert(names[i].substr(4, 6)).second;
        const bool keep = i == 0 || (newestOfDay && static_cast<int64_t>(days.size()) <= keepDaily) ||
                          (newestOfMonth && static_cast<int64_t>(months.size()) <= keepMonthly);
        if (!keep) remove.push_back(names[i]);
    }
    return remove;
}

// ---- the area ----

Backups::Backups(Services& s) : s_(s) {
    std::string text;
    if (readFile((fs::path(folder()) / kFailureFile).string(), text)) {
        auto tab = text.find('\t');
        if (tab != std::string::npos) lastFailure_ = BackupAttempt{text.substr(0, tab), false, "", 0, text.substr(tab + 1)};
    }
}

// The worker uses the members, so it must be joined before they go; destroying a joinable
// std::thread would also end the process.
Backups::~Backups() { stop(); }

// Sets the flag under mu_ so that the worker cannot miss it between testing its condition and
// going to sleep, and joins without the lock because the worker needs mu_ to finish. A second call
// finds nothing to join. stopping_ is not set back, so the worker cannot be restarted.
void Backups::stop() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
}

std::string Backups::folder() const { return (fs::path(s_.cfg.DataDir) / "respaldos").string(); }

void Backups::start() {
    std::lock_guard lock(mu_);
    if (started_) return;
    started_ = true;
    worker_ = std::thread([this] { workLoop(); });
}

// Does nothing without a worker, where requestCopy throws, so a close goes through even when
// backups are not running.
void Backups::afterClose() {
    {
        std::lock_guard lock(mu_);
        if (!started_) return;
        requests_.push_back("cierre");
    }
    wake_.notify_all();
}

void Backups::requestCopy(int64_t userId) {
    {
        std::lock_guard lock(mu_);
        if (!started_) throw BusinessError("los respaldos no estan activos");
        requests_.push_back("manual");
    }
    wake_.notify_all();
    audit(s_.db, userId, "respaldo_solicitado", "");
}

// Holds mu_ while deciding and lets go of it for disk or database work. Requests go before the
// daily check, and a copy made for one can satisfy that check too, since hasCopyOfToday looks at
// names and not at reasons.
void Backups::workLoop() {
    std::unique_lock lock(mu_);
    bool dailyDue = true;  // at the start, then every kDailyCheck
    while (!stopping_) {
        if (requests_.empty() && !dailyDue) {
            // wait_for answers false when the time passes with no request and no stop, and just
            // that makes the daily check due. A request or a stop answers true, and the loop then
            // tests both again.
            dailyDue = !wake_.wait_for(lock, kDailyCheck, [this] { return stopping_ || !requests_.empty(); });
            continue;
        }
        std::string reason;
        if (!requests_.empty()) {
            reason = requests_.front();
            requests_.clear();  // one copy answers every request made before it started
        } else {
            // Cleared before the check, so a failed daily copy is tried again after the next
            // kDailyCheck wait and not in a tight loop.
            dailyDue = false;
            lock.unlock();
            const bool needed = !hasCopyOfToday();
            lock.lock();
            if (!needed) continue;
            reason = "diario";
        }
        // makeCopy locks mu_ itself, and a std::mutex cannot be locked twice by one thread.
        lock.unlock();
        makeCopy(reason);
        lock.lock();
    }
}

bool Backups::hasCopyOfToday() {
    auto copies = listCopies(folder());
    return !copies.empty() && copies.front().Name.substr(4, 8) == businessNow("%Y%m%d");
}

BackupSettings Backups::loadSettings() {
    return s_.db.read([](db::Conn& c) { return backups_store::loadSettings(c); });
}

// Errors of the steps end up in the returned attempt, not with the caller. Locks go copyMu_ first,
// then mu_; taking them the other way round elsewhere could deadlock.
BackupAttempt Backups::makeCopy(const std::string& reason) {
    std::lock_guard copying(copyMu_);
    {
        std::lock_guard lock(mu_);
        running_ = true;
    }
    const auto started = std::chrono::steady_clock::now();
    const std::string dir = folder();
    BackupAttempt attempt;
    std::string tmp;
    std::string secondWarning;
    std::string stage = "no se pudo preparar la carpeta de respaldos";  // what failed, for the message
    try {
        mkdirAll(dir, 0700);
        removeUnfinished(dir);
        std::string stamp = businessNow("%Y%m%d-%H%M%S");
        // Names are per second; a second copy within the same second waits for the next one.
        while (fs::exists(fs::path(dir) / ("pos-" + stamp + ".db"))) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            stamp = businessNow("%Y%m%d-%H%M%S");
        }
        const std::string name = "pos-" + stamp + ".db";
        // Lies in the same folder as the final name, so the rename stays within one file system.
        tmp = (fs::path(dir) / ("pos-" + stamp + ".parcial")).string();
        attempt.At = createdAtOf(name);

        backups_store::Facts source;
        stage = "no se pudo copiar la base de datos";
        // The facts are read through the connection copyOnline hands over, so that sales made
        // during the copy do not look like a mismatch. The second callback answers false once
        // stop() was called; it locks mu_, which must therefore be free during the copy.
        db::copyOnline(s_.db.path(), tmp, [&](db::Conn& c) { source = backups_store::readFacts(c); },
                       [this] {
                           std::lock_guard lock(mu_);
                           return !stopping_;
                       });
        stage = "la copia no paso la verificacion";
        checkCopy(tmp, &source);
        stage = "no se pudo guardar la copia";
        // Set before the rename, so the copy does not appear under its final name with wider
        // rights.
        fs::permissions(tmp, fs::perms::owner_read | fs::perms::owner_write);  // the shop's data, like pos.db
        const std::string final = (fs::path(dir) / name).string();
        renameDurably(tmp, final);
        // The temporary name is gone now; an empty tmp tells the catch block that there is nothing
        // to clean up.
        tmp.clear();
        attempt.Name = name;
        attempt.Size = static_cast<int64_t>(fs::file_size(final));
        attempt.Ok = true;
        logf("Respaldo verificado ({}): {} ({} bytes, {:.1f} s)", reason, name, attempt.Size,
             std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());

        // keepAndMirror turns its own errors into a warning or a log line, so trouble there does
        // not mark a verified copy as failed.
        secondWarning = keepAndMirror(final, name);
        removeQuietly((fs::path(dir) / kFailureFile).string());
    } catch (const std::exception& e) {
        if (!tmp.empty()) removeTemporary(tmp);
        if (attempt.At.empty()) attempt.At = businessNow("%Y-%m-%d %H:%M:%S");
        attempt.Message = stage + ": " + e.what();
        logf("Respaldo fallido ({}): {}", reason, attempt.Message);
        // A full disk may refuse this file too. The error stops here, as leaving now would skip
        // the lines that reset running_ and record the attempt.
        try {
            writeFile((fs::path(dir) / kFailureFile).string(), attemptText(attempt), 0600);
        } catch (const std::exception& w) {
            logf("Respaldo: no se pudo guardar el fallo: {}", w.what());
        }
    }
    // The results change under one lock, so status() sees either the old state or the new one. A
    // failed attempt leaves the second folder's warning as it was.
    std::lock_guard lock(mu_);
    running_ = false;
    last_ = attempt;
    if (attempt.Ok) {
        lastFailure_.reset();
        secondFolderWarning_ = secondWarning;
    } else {
        lastFailure_ = attempt;
    }
    return attempt;
}

std::string Backups::keepAndMirror(const std::string& copy, const std::string& name) {
    try {
        const BackupSettings settings = loadSettings();
        rotate(folder(), settings);
        if (settings.SecondFolder.empty()) return "";
        // A second place that is not there (a USB drive unplugged) only warns.
        try {
            if (!fs::is_directory(settings.SecondFolder)) throw std::runtime_error("no se encuentra la carpeta");
            copyFile(copy, (fs::path(settings.SecondFolder) / name).string(), 0600);
            // Reached after the new copy arrived there, so a failed mirror does not thin out the
            // second folder.
            rotate(settings.SecondFolder, settings);
            return "";
        } catch (const std::exception& e) {
            std::string warning = fmt::format("No se pudo copiar el respaldo a {}: {}", settings.SecondFolder, e.what());
            logLine(warning);
            return warning;
        }
    } catch (const std::exception& e) {
        logf("Respaldo: no se pudieron borrar las copias antiguas: {}", e.what());
        return "";
    }
}

BackupStatus Backups::status() {
    BackupStatus st;
    st.Folder = folder();
    st.Copies = listCopies(st.Folder);
    st.Settings = loadSettings();
    std::lock_guard lock(mu_);
    // A queued request counts as running, so the state does not look idle while it waits for the
    // worker.
    st.Running = running_ || !requests_.empty();
    st.Last = last_;
    // After a restart last_ is empty, and the newest file stands in for it.
    if (!st.Last && !st.Copies.empty()) {
        const auto& newest = st.Copies.front();
        st.Last = BackupAttempt{newest.CreatedAt, true, newest.Name, newest.Size, ""};
    }
    st.LastFailure = lastFailure_;
    st.SecondFolderWarning = secondFolderWarning_;
    return st;
}

BackupStatus Backups::saveSettings(int64_t userId, const BackupSettings& given) {
    BackupSettings in = given;
    in.SecondFolder = std::string(trimSpace(in.SecondFolder));
    if (in.KeepDaily < 1 || in.KeepDaily > 365)
        throw BusinessError("los respaldos diarios a conservar deben estar entre 1 y 365");
    if (in.KeepMonthly < 0 || in.KeepMonthly > 120)
        throw BusinessError("los respaldos mensuales a conservar deben estar entre 0 y 120");
    if (!in.SecondFolder.empty()) {
        if (!fs::path(in.SecondFolder).is_absolute()) throw BusinessError("la carpeta adicional debe ser una ruta completa");
        std::error_code ec;
        // Compares the real folders, so another spelling or a link to the same place is caught.
        // With ec a missing folder gives false, and writableFolder below then refuses it.
        if (fs::equivalent(in.SecondFolder, folder(), ec))
            throw BusinessError("la carpeta adicional debe ser distinta de la carpeta de respaldos");
        if (!writableFolder(in.SecondFolder))
            throw BusinessError("no se puede escribir en la carpeta adicional: " + in.SecondFolder);
    }
    s_.db.transaction([&](db::Tx& tx) { backups_store::saveSettings(tx, in); });
    audit(s_.db, userId, "respaldos_configurados",
          fmt::format("carpeta_adicional={} diarios={} mensuales={}", in.SecondFolder, in.KeepDaily, in.KeepMonthly));
    {
        // The old warning was about the previous settings. The block ends the lock before
        // status(), which takes mu_ again.
        std::lock_guard lock(mu_);
        secondFolderWarning_.clear();
    }
    return status();
}

std::string Backups::copyPath(const std::string& name) {
    // The whole name must match before it joins a path, so separators and .. do not get through.
    if (std::regex_match(name, copyName())) {
        const fs::path path = fs::path(folder()) / name;
        std::error_code ec;
        if (fs::is_regular_file(path, ec)) return path.string();
    }
    throw BusinessError("respaldo no encontrado");
}

http::Json BackupStatus::toJSON() const {
    auto attempt = [](const std::optional<BackupAttempt>& a) -> http::Json {
        if (!a) return nullptr;
        return http::Json{{"at", a->At}, {"ok", a->Ok}, {"name", a->Name}, {"size", a->Size}, {"message", a->Message}};
    };
    http::Json copies = http::Json::array();
    for (const auto& c : Copies) copies.push_back({{"name", c.Name}, {"created_at", c.CreatedAt}, {"size", c.Size}});
    return http::Json{{"running", Running},
                      {"folder", Folder},
                      {"copies", copies},
                      {"last", attempt(Last)},
                      {"last_failure", attempt(LastFailure)},
                      {"second_folder", Settings.SecondFolder},
                      {"second_folder_warning", SecondFolderWarning},
                      {"keep_daily", Settings.KeepDaily},
                      {"keep_monthly", Settings.KeepMonthly}};
}

// ---- restore ----

std::string restoreFromCopy(const std::string& dataDir, const std::string& copy) {
    std::error_code ec;
    if (!fs::is_regular_file(copy, ec)) throw std::runtime_error("no se encontro el archivo de respaldo: " + copy);
    mkdirAll(dataDir, 0700);
    const fs::path data(dataDir);
    const std::string current = (data / "pos.db").string();
    const std::string incoming = (data / "pos.db.restaurando").string();
    removeTemporary(incoming);
    try {
        // The checks run on this duplicate because checkCopy changes the journal mode, which can
        // write to the file.
        copyFile(copy, incoming, 0600);
        const backups_store::Facts facts = checkCopy(incoming, nullptr);
        // Relies on the migrations being listed in version order. An older schema is accepted:
        // with known at 12, a copy at 13 is refused and one at 11 passes.
        const int known = db::Migrations().back().version;
        if (facts.SchemaVersion > known)
            throw std::runtime_error(fmt::format("es de una version mas nueva del programa (esquema {}, este conoce hasta {})",
                                                 facts.SchemaVersion, known));
    } catch (const std::exception& e) {
        removeTemporary(incoming);
        throw std::runtime_error(std::string("el respaldo no es valido: ") + e.what() + "; no se cambio nada");
    }

    std::string aside;
    if (fs::exists(current, ec)) {
        // Everything of the current database into pos.db itself, so that the file kept aside is whole.
        db::openConnection(current, false)->exec("PRAGMA wal_checkpoint(TRUNCATE);");
        aside = "pos-antes-de-restaurar-" + businessNow("%Y%m%d-%H%M%S") + ".db";
        fs::rename(current, data / aside);
        // SQLite finds a -wal by the database's name, so one left behind would sit beside the
        // restored pos.db and belong to the wrong file.
        for (const char* suffix : {"-wal", "-shm"}) {
            if (fs::exists(current + suffix, ec)) fs::rename(current + suffix, data / (aside + suffix));
        }
    }
    renameDurably(incoming, current);
    return aside;
}

}  // namespace mercavo
