/*
 * Holds the queries that logins, password changes and the seed administrator run on the users
 * table. Account lookups demand active = 1, so a deactivated user looks like an unknown one: an
 * empty optional. A login reads the hash together with credentials_version and compares the
 * version again later; replacePassword raises it along with the hash, which exposes a login that
 * checked the old password.
 */
#include "app/auth/auth_store.h"

#include "util/text.h"

namespace mercavo::auth_store {

std::optional<LoginAccount> activeAccount(db::Conn& c, const std::string& username) {
    db::Stmt st = c.prepare(
        "SELECT u.id, u.username, u.password_hash, r.name, COALESCE(u.must_change_password, 0), u.credentials_version "
        "FROM users u JOIN roles r ON r.id = u.role_id WHERE u.username = ? AND u.active = 1");
    st.bindAll(username);
    if (!st.step()) return std::nullopt;
    return LoginAccount{st.int64(0), st.text(1), st.text(2), st.text(3), st.int64(4) == 1, st.int64(5)};
}

std::optional<int64_t> activeCredentials(db::Conn& c, int64_t userId) {
    return c.queryInt64("SELECT credentials_version FROM users WHERE id = ? AND active = 1", userId);
}

std::optional<std::string> activePasswordHash(db::Conn& c, int64_t userId) {
    return c.queryText("SELECT password_hash FROM users WHERE id = ? AND active = 1", userId);
}

// The old hash in the WHERE makes this a compare-and-swap. If a reset replaced the hash after the
// caller read it, no row matches and nothing is overwritten. Otherwise version 4 becomes 5, and 5
// is returned.
std::optional<int64_t> replacePassword(db::Tx& tx, int64_t userId, const std::string& oldHash, const std::string& newHash) {
    const int changed = tx.execute(
        "UPDATE users SET password_hash = ?, must_change_password = 0, credentials_version = credentials_version + 1"
        " WHERE id = ? AND active = 1 AND password_hash = ?",
        newHash, userId, oldHash);
    if (changed == 0) return std::nullopt;
    // Read inside the same transaction, so it is the version this update wrote.
    return tx.queryInt64("SELECT credentials_version FROM users WHERE id = ?", userId);
}

std::optional<std::string> defaultAdminHash(db::Conn& c) {
    return c.queryText(
        "SELECT u.password_hash FROM users u JOIN roles r ON r.id = u.role_id "
        "WHERE u.username = 'admin' AND u.active = 1 AND r.name = 'admin'");
}

void requireDefaultAdminChange(db::Conn& c) {
    c.execute("UPDATE users SET must_change_password = 1 WHERE username = 'admin' AND active = 1");
}

bool hasUsers(db::Conn& c) { return c.queryInt64("SELECT 1 FROM users LIMIT 1").has_value(); }

std::vector<LoginUser> loginUsers(db::Conn& c) {
    std::vector<LoginUser> users;
    db::Stmt st = c.prepare(
        "SELECT username, COALESCE(first_name, ''), COALESCE(last_name, '') FROM users WHERE active = 1 "
        "ORDER BY CASE WHEN username = 'admin' THEN 0 ELSE 1 END, username");
    while (st.step()) {
        std::string name = st.text(0);
        // Trimming turns two empty names into an empty text, and the label is then just the user
        // name.
        std::string full(trimSpace(st.text(1) + " " + st.text(2)));
        users.push_back({name, full.empty() ? name : name + " - " + full});
    }
    return users;
}

// Call it in a transaction, as the two inserts belong together. Without a role "admin" the first
// one adds no user.
void insertSeedAdmin(db::Conn& c, const std::string& hash) {
    c.execute(
        "INSERT INTO users (username, password_hash, role_id, active, must_change_password) "
        "SELECT 'admin', ?, id, 1, 1 FROM roles WHERE name = 'admin'",
        hash);
    c.execute(
        "INSERT OR IGNORE INTO user_permissions (user_id, permission_id) "
        "SELECT u.id, p.id FROM users u, permissions p WHERE u.username = 'admin'");
}

}  // namespace mercavo::auth_store
