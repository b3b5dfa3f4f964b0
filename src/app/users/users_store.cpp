/*
 * Runs the SQL for user accounts: reading users with their role, writing profiles and permission
 * grants, and answering the yes/no questions behind the delete and administrator rules. The
 * functions keep no state and open no transaction; they work on the connection or transaction they
 * are given, so a caller can join several into one step. Business rules are left to the caller,
 * which must check before it writes.
 */
#include "app/users/users_store.h"

#include <map>

#include "app/core/permissions.h"

namespace mercavo::users_store {

// `alias` is pasted into the SQL, so it must be a table alias fixed in the code. With first name
// 'Ana' and last name NULL, TRIM turns 'Ana ' into 'Ana'; with both NULL, NULLIF turns the blank
// into NULL and the user name is taken.
std::string sqlUserDisplayName(const std::string& alias) {
    return "COALESCE(NULLIF(TRIM(COALESCE(" + alias + ".first_name,'') || ' ' || COALESCE(" + alias +
           ".last_name,'')), ''), " + alias + ".username, '')";
}

// Uses two queries however many users there are, and joins the results in memory.
std::vector<UserInfo> listAll(db::Conn& c) {
    std::vector<UserInfo> users;
    std::map<int64_t, size_t> index;
    db::Stmt st = c.prepare(
        "SELECT u.id, u.username, COALESCE(u.first_name, ''), COALESCE(u.last_name, ''),"
        " COALESCE(u.document, ''), COALESCE(r.name, ''), u.active"
        " FROM users u LEFT JOIN roles r ON r.id = u.role_id ORDER BY u.username");
    while (st.step()) {
        // Stores the position the user is about to take, 0 for the first. Positions stay valid
        // when the vector grows, which pointers would not.
        index[st.int64(0)] = users.size();
        users.push_back({st.int64(0), st.text(1), st.text(2), st.text(3), st.text(4), st.text(5), st.int64(6) == 1, {}});
    }
    db::Stmt perms = c.prepare(
        "SELECT up.user_id, p.code FROM user_permissions up JOIN permissions p ON p.id = up.permission_id"
        " ORDER BY up.user_id, p.code");
    while (perms.step())
        if (auto it = index.find(perms.int64(0)); it != index.end()) users[it->second].Permissions.push_back(perms.text(1));
    return users;
}

// Leaves Permissions empty, which here does not mean that the user has none.
std::optional<UserInfo> find(db::Conn& c, int64_t userId) {
    db::Stmt st = c.prepare(
        "SELECT u.id, u.username, COALESCE(u.first_name, ''), COALESCE(u.last_name, ''), COALESCE(u.document, ''),"
        " COALESCE(r.name, ''), u.active FROM users u LEFT JOIN roles r ON r.id = u.role_id WHERE u.id = ?");
    st.bindAll(userId);
    if (!st.step()) return std::nullopt;
    return UserInfo{st.int64(0), st.text(1), st.text(2), st.text(3), st.text(4), st.text(5), st.int64(6) == 1, {}};
}

int64_t insert(db::Tx& tx, const UserInfo& user, const std::string& passwordHash) {
    // The role id comes from the SELECT, so an unknown role name yields no row to insert rather
    // than a user without a role.
    int inserted = tx.execute(
        "INSERT INTO users (username, password_hash, role_id, active, first_name, last_name, document)"
        " SELECT ?, ?, id, 1, ?, ?, ? FROM roles WHERE name = ?",
        user.Username, passwordHash, user.FirstName, user.LastName, user.Document, user.Role);
    if (inserted == 0) return 0;
    // Read before the next INSERT, which could replace the value.
    int64_t id = tx.lastInsertId();
    // Copies the role's permissions into rows of the user's own; later edits to those rows do not
    // affect the role.
    tx.execute(
        "INSERT INTO user_permissions (user_id, permission_id)"
        " SELECT ?, rp.permission_id FROM role_permissions rp JOIN roles r ON r.id = rp.role_id WHERE r.name = ?",
        id, user.Role);
    return id;
}

// Overwrites every profile column, so the caller must pass the merged record: an empty field here
// would erase the stored one.
void updateProfile(db::Tx& tx, const UserInfo& user) {
    tx.execute(
        "UPDATE users SET username = ?, first_name = ?, last_name = ?, document = ?,"
        " role_id = (SELECT id FROM roles WHERE name = ?) WHERE id = ?",
        user.Username, user.FirstName, user.LastName, user.Document, user.Role, user.ID);
}

// Only deactivation raises credentials_version: 3 becomes 4, and reactivation leaves it at 4
// instead of going back.
void setActive(db::Tx& tx, int64_t userId, bool active) {
    if (active)
        tx.execute("UPDATE users SET active = 1 WHERE id = ?", userId);
    else
        tx.execute("UPDATE users SET active = 0, credentials_version = credentials_version + 1 WHERE id = ?", userId);
}

// Hash and version change in one statement, so a new password cannot be stored under the old
// version.
void setPasswordHash(db::Tx& tx, int64_t userId, const std::string& hash) {
    tx.execute("UPDATE users SET password_hash = ?, credentials_version = credentials_version + 1 WHERE id = ?", hash,
               userId);
}

// Replaces the whole set, so an empty one removes all grants. A code without a row in
// `permissions` adds nothing and raises no error.
void replacePermissions(db::Tx& tx, int64_t userId, const std::set<std::string>& codes) {
    tx.execute("DELETE FROM user_permissions WHERE user_id = ?", userId);
    for (const auto& code : codes)
        tx.execute("INSERT INTO user_permissions (user_id, permission_id) SELECT ?, id FROM permissions WHERE code = ?",
                   userId, code);
}

// Looks at the granted permission, not at the role name or the active flag.
bool holdsAdmin(db::Conn& c, int64_t userId) {
    return c.queryInt64("SELECT 1 FROM user_permissions up JOIN permissions p ON p.id = up.permission_id"
                        " WHERE up.user_id = ? AND p.code = 'admin'",
                        userId)
        .has_value();
}

// If 1 and 3 are active holders and 2 is an inactive one, asking for user 1 gives 1, because only
// user 3 counts.
int64_t otherActiveAdmins(db::Conn& c, int64_t userId) {
    return c
        .queryInt64(
            "SELECT COUNT(DISTINCT u.id) FROM users u"
            " JOIN user_permissions up ON up.user_id = u.id"
            " JOIN permissions p ON p.id = up.permission_id"
            " WHERE p.code = 'admin' AND u.active = 1 AND u.id <> ?",
            userId)
        .value_or(0);
}

bool hasOpenShift(db::Conn& c, int64_t userId) {
    return c.queryInt64("SELECT 1 FROM cash_openings WHERE user_id = ? AND closed_at IS NULL LIMIT 1", userId).has_value();
}

bool hasSales(db::Conn& c, int64_t userId) {
    return c.queryInt64("SELECT 1 FROM sales WHERE user_id = ? LIMIT 1", userId).has_value();
}

// Grants go first so that none is left pointing at a missing user. The result depends on the users
// row alone, so a user without grants still counts as removed.
bool remove(db::Tx& tx, int64_t userId) {
    tx.execute("DELETE FROM user_permissions WHERE user_id = ?", userId);
    return tx.execute("DELETE FROM users WHERE id = ?", userId) > 0;
}

}  // namespace mercavo::users_store
