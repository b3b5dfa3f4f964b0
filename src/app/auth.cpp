// Sessions, login, permissions, the seed administrator and the user's own password change.
#include <chrono>

#include "app/app.h"
#include "app/errors.h"
#include "build_info.h"
#include "http/form.h"
#include "util/crypto.h"
#include "util/password.h"
#include "util/text.h"

namespace mercavo {
namespace {

constexpr int64_t kSessionSeconds = 36000;  // 10 hours, never extended

int64_t unixNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// An unknown user costs one bcrypt comparison like a wrong password.
const std::string& dummyHash() {
    // Made on the first call from 16 random bytes that are not kept, then reused. The
    // initialisation of a local static is thread-safe, so concurrent first logins share one hash.
    static const std::string hash = hashPassword(hexLower(randomBytes(16)));
    return hash;
}

// Holding one of these codes, or the general "dashboard", is enough for CanUserAnyDashboard.
constexpr std::string_view kDashboardReports[] = {
    "dashboard_today",    "dashboard_pending", "dashboard_closings",   "dashboard_sales_date",
    "dashboard_period",   "dashboard_products", "dashboard_categories", "dashboard_discrepancies",
};

}  // namespace

// Reads the active user, checks the password and stores a new session in memory. An unknown name,
// a deactivated user and a wrong password end in the same message, so the answer does not tell
// which it was. The slow password check runs before mu_ is taken, so it does not hold up requests
// that look up their session.
std::pair<std::string, Session> App::Login(const std::string& username, const std::string& password) {
    struct Found {
        int64_t id;
        std::string username, hash, role;
        bool mustChange;
    };
    auto found = db_.run([&](db::Conn& c) -> std::optional<Found> {
        db::Stmt& st = c.prepare(
            "SELECT u.id, u.username, u.password_hash, r.name, COALESCE(u.must_change_password, 0) "
            "FROM users u JOIN roles r ON r.id = u.role_id WHERE u.username = ? AND u.active = 1");
        st.bindAll(username);
        if (!st.step()) return std::nullopt;
        Found f{st.int64(0), st.text(1), st.text(2), st.text(3), st.int64(4) == 1};
        // prepare returns a reference, so the statement outlives this lambda and has stopped at
        // its first row; the reset ends that read. The strings in f are its own by then.
        st.reset();
        return f;
    });
    if (!found) {
        checkPassword(password, dummyHash());
        throw bizErr("usuario o clave invalida");
    }
    if (!checkPassword(password, found->hash)) throw bizErr("usuario o clave invalida");

    // The expiry is fixed here: a login at second 1000 gives Expires 37000, however busy the
    // session is.
    Session s{found->id, found->username, found->role, unixNow() + kSessionSeconds, found->mustChange};
    // 32 random bytes become 64 hex characters, which are both the key in sessions_ and the cookie
    // value.
    std::string token = hexLower(randomBytes(32));
    std::lock_guard lock(mu_);
    sessions_[token] = s;
    return {token, s};
}

void App::Logout(const http::Request& req) {
    std::string token = http::cookieValue(req, "pos_session");
    if (token.empty()) return;
    // The session's open tickets give their reserved stock back.
    db_.run([&](db::Conn& c) { c.execute("DELETE FROM cart_reservations WHERE session_id = ?", token); });
    // Reached only when the delete did not throw. After a database error the session is still
    // there, so the logout can be repeated and the reservations are not orphaned.
    std::lock_guard lock(mu_);
    sessions_.erase(token);
}

// Returns a copy, so the caller can go on using it after the lock is released, even if the session
// is ended meanwhile.
std::optional<Session> App::CurrentSession(const http::Request& req) {
    std::string token = http::cookieValue(req, "pos_session");
    if (token.empty()) return std::nullopt;
    std::lock_guard lock(mu_);
    auto it = sessions_.find(token);
    if (it == sessions_.end()) return std::nullopt;
    // Expired sessions are dropped when they are next asked for. The comparison is strict: with
    // Expires 37000 the session still counts at second 37000 and is gone at 37001.
    if (it->second.Expires < unixNow()) {
        sessions_.erase(it);
        return std::nullopt;
    }
    return it->second;
}

std::vector<std::string> userPermissionCodes(db::Conn& c, int64_t userId) {
    std::vector<std::string> codes;
    db::Stmt& st = c.prepare(
        "SELECT p.code FROM user_permissions up JOIN permissions p ON p.id = up.permission_id "
        "WHERE up.user_id = ? ORDER BY p.code");
    st.bindAll(userId);
    while (st.step()) codes.push_back(st.text(0));
    return codes;
}

// Answers from permCache_ when it can, otherwise reads the database and stores the result. A user
// without permissions is cached too, as an empty set; a failed read throws and caches nothing.
std::set<std::string> App::permissionsForUser(int64_t userId) {
    {
        std::lock_guard lock(mu_);
        if (auto it = permCache_.find(userId); it != permCache_.end()) return it->second;
    }
    // The lock is released during the query so that session lookups need not wait for it. Two
    // threads that miss together both query, and the later one overwrites the entry.
    auto codes = db_.run([&](db::Conn& c) {
        auto list = userPermissionCodes(c, userId);
        return std::set<std::string>(list.begin(), list.end());
    });
    std::lock_guard lock(mu_);
    permCache_[userId] = codes;
    return codes;
}

// A failed read gives an empty list, which the caller cannot tell from a user without permissions.
std::vector<std::string> App::permissionCodesForUser(int64_t userId) {
    try {
        auto codes = permissionsForUser(userId);
        return {codes.begin(), codes.end()};  // std::set keeps them sorted
    } catch (const std::exception&) {
        return {};
    }
}

// Empties the cache for all users, not just one; the next check of each user reads the database
// again.
void App::invalidatePermCache() {
    std::lock_guard lock(mu_);
    permCache_.clear();
}

// sessions_ is keyed by token, so finding a user's sessions means going through the whole map. No
// session is spared, the caller's own included.
void App::endSessionsOf(int64_t userId) {
    std::lock_guard lock(mu_);
    std::erase_if(sessions_, [&](const auto& entry) { return entry.second.UserID == userId; });
}

bool App::CanUser(int64_t userId, std::string_view code) { return CanUserAny(userId, {code}); }

// One matching code is enough, and an empty list gives false. The views are turned into strings
// because the set is searched by std::string.
bool App::CanUserAny(int64_t userId, std::initializer_list<std::string_view> codes) {
    try {
        auto held = permissionsForUser(userId);
        for (auto code : codes)
            if (held.count(std::string(code))) return true;
    } catch (const std::exception&) {
        // A permission that cannot be read is not granted.
    }
    return false;
}

// "dashboard" opens each report, a single code just its own: a user with only "dashboard_today"
// passes for that code but not for "dashboard_products".
bool App::CanUserDashboard(int64_t userId, std::string_view code) { return CanUserAny(userId, {"dashboard", code}); }

bool App::CanUserAnyDashboard(int64_t userId) {
    try {
        auto held = permissionsForUser(userId);
        if (held.count("dashboard")) return true;
        for (auto code : kDashboardReports)
            if (held.count(std::string(code))) return true;
    } catch (const std::exception&) {
    }
    return false;
}

// Deactivated users count as well, so EnsureSeedAdmin adds nothing while even one inactive row
// remains.
bool App::HasUsers() {
    return db_.run([](db::Conn& c) { return c.queryInt64("SELECT 1 FROM users LIMIT 1").has_value(); });
}

std::vector<LoginUser> App::LoginUsers() {
    return db_.run([](db::Conn& c) {
        std::vector<LoginUser> users;
        db::Stmt& st = c.prepare(
            "SELECT username, COALESCE(first_name, ''), COALESCE(last_name, '') FROM users WHERE active = 1 "
            "ORDER BY CASE WHEN username = 'admin' THEN 0 ELSE 1 END, username");
        while (st.step()) {
            std::string name = st.text(0);
            // The trim handles missing names: two empty ones leave a single space, which becomes
            // empty, and the label is the bare user name. User "caja1" with just the first name
            // "Ana" becomes "caja1 - Ana".
            std::string full(trimSpace(st.text(1) + " " + st.text(2)));
            users.push_back({name, full.empty() ? name : name + " - " + full});
        }
        return users;
    });
}

void App::EnsureSeedAdmin() {
    if (HasUsers()) return;
    std::string hash = hashPassword(build::kInitialAdminPassword);
    // One transaction for both inserts, so the administrator cannot be left stored without
    // permissions. The slow hashing is done before it starts.
    db_.transaction([&](db::Conn& c) {
        // The role id comes from the SELECT, so the role "admin" must exist already; without it no
        // row is inserted and no error is raised.
        c.execute(
            "INSERT INTO users (username, password_hash, role_id, active, must_change_password) "
            "SELECT 'admin', ?, id, 1, 1 FROM roles WHERE name = 'admin'",
            hash);
        // Pairs the user with each row of permissions: 12 permissions give 12 rows. Permissions
        // must be filled in beforehand, since later calls return early once a user exists.
        c.execute(
            "INSERT OR IGNORE INTO user_permissions (user_id, permission_id) "
            "SELECT u.id, p.id FROM users u, permissions p WHERE u.username = 'admin'");
    });
}

// True only while the active "admin" still has the initial password. A missing account or a failed
// read gives false.
bool App::DefaultAdminActive() {
    std::optional<std::string> hash;
    try {
        hash = db_.run([](db::Conn& c) {
            return c.queryText(
                "SELECT u.password_hash FROM users u JOIN roles r ON r.id = u.role_id "
                "WHERE u.username = 'admin' AND u.active = 1 AND r.name = 'admin'");
        });
    } catch (const std::exception&) {
        return false;
    }
    if (!hash) return false;
    // The login page asks on every view; a bcrypt comparison per view would be wasteful, so the
    // answer is kept for as long as the stored hash stays the same.
    static std::mutex cacheMu;
    static std::string cachedHash;
    static bool cachedResult = false;
    {
        std::lock_guard lock(cacheMu);
        if (cachedHash == *hash) return cachedResult;
    }
    bool result = checkPassword(build::kInitialAdminPassword, *hash);
    // Hash and result are written under one lock, so a reader never pairs a hash with the result
    // of another. The comparison itself ran unlocked; threads arriving together may repeat it.
    std::lock_guard lock(cacheMu);
    cachedHash = *hash;
    cachedResult = result;
    return result;
}

void App::EnforceDefaultPasswordChange() {
    if (!DefaultAdminActive()) return;
    db_.run([](db::Conn& c) {
        c.execute("UPDATE users SET must_change_password = 1 WHERE username = 'admin' AND active = 1");
    });
}

void App::ChangeOwnPassword(int64_t userId, const std::string& current, const std::string& next) {
    // Only the new password is trimmed; the current one is checked as typed. Seven letters with
    // three spaces around them are 10 bytes typed but 7 left, and are refused.
    std::string fresh(trimSpace(next));
    if (fresh.size() < 8) throw bizErr("la nueva clave debe tener al menos 8 caracteres");
    auto hash = db_.run(
        [&](db::Conn& c) { return c.queryText("SELECT password_hash FROM users WHERE id = ? AND active = 1", userId); });
    if (!hash) throw bizErr("usuario no encontrado");
    if (!checkPassword(current, *hash)) throw bizErr("la clave actual no es correcta");
    // bcrypt hashes are salted, so equal passwords give different hashes; the new text has to be
    // checked against the stored hash instead of comparing two hashes.
    if (checkPassword(fresh, *hash)) throw bizErr("la nueva clave debe ser diferente de la actual");
    if (fresh == build::kInitialAdminPassword) throw bizErr("no puedes usar la clave por defecto; elige una nueva");
    std::string newHash = hashPassword(fresh);
    db_.run([&](db::Conn& c) {
        c.execute("UPDATE users SET password_hash = ?, must_change_password = 0 WHERE id = ?", newHash, userId);
    });
    {
        // Sessions carry their own copy of the flag from login, so clearing the column is not
        // enough: the user's open sessions would still demand the change.
        std::lock_guard lock(mu_);
        for (auto& [token, s] : sessions_)
            if (s.UserID == userId) s.MustChangePassword = false;
    }
    audit(userId, "cuenta.clave.cambiada", "cambio de clave propio");
}

void App::audit(int64_t userId, std::string_view action, std::string_view detail) {
    try {
        db_.run([&](db::Conn& c) {
            c.execute("INSERT INTO audit_log (user_id, action, detail) VALUES (?, ?, ?)", userId, action, detail);
        });
    } catch (const std::exception&) {
        // The action itself already happened; a lost audit row must not undo or fail it.
    }
}

}  // namespace mercavo

namespace mercavo {

// Cuts the port off: "host:80" gives "host" and "[a:b]:80" gives "a:b". A bracketed text without
// "]:" comes back whole, brackets included.
std::string clientIP(const http::Request& req) {
    std::string addr(trimSpace(req.remoteAddr));
    if (addr.size() > 1 && addr.front() == '[') {
        auto close = addr.find("]:");
        if (close != std::string::npos) return addr.substr(1, close - 1);
        return addr;
    }
    auto colon = addr.rfind(':');
    // More than one colon without brackets means a bare IPv6 address, whose last group must not be
    // taken for a port.
    if (colon == std::string::npos || addr.find(':') != colon) return addr;
    return addr.substr(0, colon);
}

// Pass the session's own Expires so that browser and server drop it together. HttpOnly hides the
// token from page scripts, and SameSite=Strict keeps it out of requests coming from other sites.
std::string sessionCookie(const std::string& token, int64_t expiresUnix) {
    std::time_t t = static_cast<std::time_t>(expiresUnix);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char date[64];
    // HTTP wants English day and month names, which %a and %b give under the "C" locale; another
    // LC_TIME would change them.
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return "pos_session=" + token + "; Path=/; Expires=" + date + "; HttpOnly; SameSite=Strict";
}

}  // namespace mercavo
