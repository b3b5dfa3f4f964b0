// User accounts: list, create, update, delete, and the rules that keep the shop from locking
// itself out (an administrator cannot disable or demote themselves, and the last active holder of
// `admin` cannot lose it).
#include "app/users.h"

#include <algorithm>
#include <map>
#include <set>

#include "app/app.h"
#include "app/errors.h"
#include "app/json_decode.h"
#include "app/respond.h"
#include "util/password.h"
#include "util/text.h"

namespace mercavo {

using http::Json;

namespace {

constexpr const char* kLastAdmin = "debe quedar al menos un administrador activo";
constexpr const char* kDuplicateUser = "ya existe un usuario con ese nombre o documento";
constexpr const char* kNoSuchUser = "el usuario no existe";

// The codes UpdateUser accepts; others are dropped from the request without an error. A new
// permission needs an entry here and a row in the permissions table, since the insert looks its id
// up there.
constexpr std::string_view kAssignable[] = {
    "sales",           "sales_cancel",         "inventory",          "inventory_view",
    "inventory_create", "inventory_update",    "inventory_delete",   "inventory_adjust",
    "inventory_reports", "inventory_import",   "customers",          "customers_view",
    "customers_create", "customers_update",    "customers_delete",   "customers_payment",
    "customers_summary", "dashboard",          "dashboard_today",    "dashboard_pending",
    "dashboard_closings", "dashboard_sales_date", "dashboard_period", "dashboard_products",
    "dashboard_categories", "dashboard_discrepancies", "dashboard_expected", "dashboard_closing_adjustments",
    "admin",
};

// The two callers treat an unknown role differently: CreateUser falls back to "cajero", while
// UpdateUser refuses the change.
bool isKnownRole(const std::string& role) { return role == "admin" || role == "cajero" || role == "inventario"; }

std::string trimmed(const std::string& s) { return std::string(trimSpace(s)); }

// Looks at the permission row and not at the role name or the active flag, so an inactive user can
// still hold admin.
bool holdsAdmin(db::Conn& c, int64_t userId) {
    return c.queryInt64("SELECT 1 FROM user_permissions up JOIN permissions p ON p.id = up.permission_id"
                        " WHERE up.user_id = ? AND p.code = 'admin'",
                        userId)
        .has_value();
}

// Runs on the caller's connection, so that inside a write transaction the check and the change
// that follows it are one step: two administrators acting at once cannot both pass it.
void requireAnotherActiveAdmin(db::Conn& c, int64_t userId) {
    // The user being changed is left out of the count. With two active administrators, removing
    // the first finds 1 other and passes; removing the second then finds 0 and throws.
    auto others = c.queryInt64(
        "SELECT COUNT(DISTINCT u.id) FROM users u"
        " JOIN user_permissions up ON up.user_id = u.id"
        " JOIN permissions p ON p.id = up.permission_id"
        " WHERE p.code = 'admin' AND u.active = 1 AND u.id <> ?",
        userId);
    if (others.value_or(0) == 0) throw bizErr(kLastAdmin);
}

}  // namespace

// An exact, case-sensitive match; the caller trims the code first.
bool isAssignablePermission(const std::string& code) {
    return std::find(std::begin(kAssignable), std::end(kAssignable), code) != std::end(kAssignable);
}

Json UserInfo::toJSON() const {
    return {
        {"id", ID},
        {"username", Username},
        {"first_name", FirstName},
        {"last_name", LastName},
        {"document", Document},
        {"role", Role},
        {"active", Active},
        {"permissions", Permissions.empty() ? Json::array() : Json(Permissions)},
    };
}

// ---- App operations ----

std::vector<UserInfo> App::ListUsers() {
    return db_.run([](db::Conn& c) {
        std::vector<UserInfo> users;
        // Maps a user id to its position in the vector, so that the second query can attach
        // permissions without disturbing the username order.
        std::map<int64_t, size_t> index;
        db::Stmt& st = c.prepare(
            "SELECT u.id, u.username, COALESCE(u.first_name, ''), COALESCE(u.last_name, ''),"
            " COALESCE(u.document, ''), COALESCE(r.name, ''), u.active"
            " FROM users u LEFT JOIN roles r ON r.id = u.role_id ORDER BY u.username");
        while (st.step()) {
            index[st.int64(0)] = users.size();
            users.push_back({st.int64(0), st.text(1), st.text(2), st.text(3), st.text(4), st.text(5), st.int64(6) == 1, {}});
        }
        // A separate query avoids repeating the user columns for each permission. Its order leaves
        // every user's codes sorted.
        db::Stmt& perms = c.prepare(
            "SELECT up.user_id, p.code FROM user_permissions up JOIN permissions p ON p.id = up.permission_id"
            " ORDER BY up.user_id, p.code");
        while (perms.step())
            if (auto it = index.find(perms.int64(0)); it != index.end())
                users[it->second].Permissions.push_back(perms.text(1));
        return users;
    });
}

// Validates and hashes first, then inserts the user and copies the permissions of the role in one
// transaction, so an account is not left without its permissions halfway.
UserInfo App::CreateUser(int64_t actorId, const CreateUserInput& in) {
    UserInfo user;
    user.Username = trimmed(in.Username);
    if (user.Username.empty() || trimSpace(in.Password).size() < 8)
        throw bizErr("usuario invalido: la clave debe tener al menos 8 caracteres");
    user.Role = trimmed(in.Role);
    // The fallback comes before the cashier check below, so a request with an unknown or empty
    // role must also bring names and document.
    if (!isKnownRole(user.Role)) user.Role = "cajero";
    user.FirstName = trimmed(in.FirstName);
    user.LastName = trimmed(in.LastName);
    user.Document = trimmed(in.Document);
    if (user.Role == "cajero" && (user.FirstName.empty() || user.LastName.empty() || user.Document.empty()))
        throw bizErr("para crear un cajero debes ingresar nombre, apellidos y documento");

    // Hashing is deliberately slow, so it is done before the transaction opens.
    std::string hash = hashPassword(in.Password);  // as typed: login compares the password as sent
    db_.transaction([&](db::Conn& c) {
        int inserted = 0;
        try {
            // Selecting from roles supplies the role id; if the role has no row there, nothing is
            // inserted and the count stays 0.
            inserted = c.execute(
                "INSERT INTO users (username, password_hash, role_id, active, first_name, last_name, document)"
                " SELECT ?, ?, id, 1, ?, ?, ? FROM roles WHERE name = ?",
                user.Username, hash, user.FirstName, user.LastName, user.Document, user.Role);
        } catch (const std::exception& e) {
            mapStorageError(e, kDuplicateUser);
        }
        if (inserted == 0) throw bizErr("no se pudo crear el usuario");
        // Read before the next insert, which could change the last id.
        user.ID = c.lastInsertId();
        // The permissions are copied, so a later edit of role_permissions does not by itself
        // change this user.
        c.execute(
            "INSERT INTO user_permissions (user_id, permission_id)"
            " SELECT ?, rp.permission_id FROM role_permissions rp JOIN roles r ON r.id = rp.role_id WHERE r.name = ?",
            user.ID, user.Role);
        user.Permissions = userPermissionCodes(c, user.ID);
    });
    user.Active = true;
    // Done after the transaction, so that a reader refilling the cache finds the new rows and not
    // the earlier state.
    invalidatePermCache();
    audit(actorId, "config.usuario.creado", user.Username);
    return user;
}

// A partial update: an empty text keeps the stored value, and the active flag and the permission
// list are optional, so leaving them out differs from sending false or an empty list. Profile,
// active flag, password and permissions are written separately, each only if given, inside one
// transaction.
void App::UpdateUser(int64_t actorId, const UpdateUserInput& in) {
    if (in.ID < 1) throw bizErr("usuario invalido");

    // bcrypt takes a while; hash before taking the database, the length rule is applied in order below.
    std::string password = trimmed(in.Password);
    std::string hash = password.size() >= 8 ? hashPassword(password) : std::string();

    std::string username = trimmed(in.Username), role = trimmed(in.Role);
    std::string firstName = trimmed(in.FirstName), lastName = trimmed(in.LastName), document = trimmed(in.Document);
    // One filled field is enough to rewrite the whole profile; the blanks are completed from the
    // stored row further down.
    bool saveProfile = !username.empty() || !role.empty() || !firstName.empty() || !lastName.empty() || !document.empty();

    // Unset leaves the stored permissions alone, while a set that is present but empty removes
    // them all.
    std::optional<std::set<std::string>> permissions;
    if (in.Permissions) {
        permissions.emplace();
        for (const auto& raw : *in.Permissions) {
            std::string code = trimmed(raw);
            if (isAssignablePermission(code)) permissions->insert(code);  // a set: a repeated code is stored once
        }
    }
    // Also false when no list was sent, so the checks below test permissions together with it.
    bool keepsAdmin = permissions && permissions->count("admin");

    db_.transaction([&](db::Conn& c) {
        db::Stmt& st = c.prepare(
            "SELECT u.username, COALESCE(u.first_name, ''), COALESCE(u.last_name, ''), COALESCE(u.document, ''),"
            " COALESCE(r.name, ''), u.active FROM users u LEFT JOIN roles r ON r.id = u.role_id WHERE u.id = ?");
        st.bindAll(in.ID);
        if (!st.step()) throw bizErr(kNoSuchUser);
        // The values are copied out before the statement is reset, and the reset ends the read
        // before the writes begin.
        std::string storedUsername = st.text(0), storedFirst = st.text(1), storedLast = st.text(2),
                    storedDocument = st.text(3), storedRole = st.text(4);
        bool storedActive = st.int64(5) == 1;
        st.reset();

        // Filled in even when the profile is not being saved, because the role check below runs
        // for every update.
        if (username.empty()) username = storedUsername;
        if (role.empty()) role = storedRole;
        if (!isKnownRole(role)) throw bizErr("rol de usuario invalido");
        // Cashier details are demanded only when the profile is touched, so a cashier with an
        // incomplete record can still be deactivated or given another password.
        if (saveProfile) {
            if (firstName.empty()) firstName = storedFirst;
            if (lastName.empty()) lastName = storedLast;
            if (document.empty()) document = storedDocument;
            if (role == "cajero" && (firstName.empty() || lastName.empty() || document.empty()))
                throw bizErr("para un cajero debes ingresar nombre, apellidos y documento");
        }
        // The state the user will have afterwards, whether or not the request mentions it.
        bool active = in.Active.value_or(storedActive);

        // These two refusals hold even if other administrators exist.
        if (actorId == in.ID) {
            if (in.Active && !*in.Active) throw bizErr("no puedes desactivar tu propio usuario");
            if (permissions && !keepsAdmin) throw bizErr("no puedes quitarte el acceso a configuracion");
        }
        // Asked only of a user who holds admin now and would end up inactive or without it. It has
        // to come before the writes: once the permission rows are deleted, holdsAdmin would answer
        // false and the check would be skipped.
        if (holdsAdmin(c, in.ID) && (!active || (permissions && !keepsAdmin))) requireAnotherActiveAdmin(c, in.ID);

        if (saveProfile) {
            try {
                // Changing the role does not touch user_permissions; those rows change only when a
                // permission list is sent.
                c.execute(
                    "UPDATE users SET username = ?, first_name = ?, last_name = ?, document = ?,"
                    " role_id = (SELECT id FROM roles WHERE name = ?) WHERE id = ?",
                    username, firstName, lastName, document, role, in.ID);
            } catch (const std::exception& e) {
                mapStorageError(e, kDuplicateUser);
            }
        }
        if (in.Active) c.execute("UPDATE users SET active = ? WHERE id = ?", int64_t{*in.Active ? 1 : 0}, in.ID);
        if (!password.empty()) {
            // An empty hash next to a filled password marks one that was too short to be hashed
            // above.
            if (hash.empty()) throw bizErr("la clave debe tener al menos 8 caracteres");
            c.execute("UPDATE users SET password_hash = ? WHERE id = ?", hash, in.ID);
        }
        if (permissions) {
            // The list replaces the old one whole. Each insert looks its code up, so a code
            // without a row in permissions adds nothing.
            c.execute("DELETE FROM user_permissions WHERE user_id = ?", in.ID);
            for (const auto& code : *permissions)
                c.execute("INSERT INTO user_permissions (user_id, permission_id) SELECT ?, id FROM permissions WHERE code = ?",
                          in.ID, code);
        }
    });
    invalidatePermCache();
    // Only an explicit deactivation ends the sessions; other changes leave the user logged in.
    if (in.Active && !*in.Active) endSessionsOf(in.ID);
    audit(actorId, "config.usuario.actualizado", "user=" + std::to_string(in.ID));
}

// Removes the user, or deactivates one who has sales. Returns true when the row was deleted and
// false when it was only deactivated.
bool App::DeleteUser(int64_t userId, int64_t actorId) {
    if (userId <= 0) throw bizErr("usuario invalido");
    if (userId == actorId) throw bizErr("no puedes eliminar tu propio usuario");

    bool deleted = db_.transaction([&](db::Conn& c) {
        if (!c.queryInt64("SELECT 1 FROM users WHERE id = ?", userId)) throw bizErr(kNoSuchUser);
        if (holdsAdmin(c, userId)) requireAnotherActiveAdmin(c, userId);
        // Placed before the sales check so that an open cash register blocks deactivation as well
        // as deletion.
        if (c.queryInt64("SELECT 1 FROM cash_openings WHERE user_id = ? AND closed_at IS NULL LIMIT 1", userId))
            throw bizErr("cierra la caja activa de este usuario antes de eliminarlo");
        // Sales must keep their cashier, so such a user is only deactivated.
        if (c.queryInt64("SELECT 1 FROM sales WHERE user_id = ? LIMIT 1", userId)) {
            // The permission rows stay, but an inactive holder of admin does not count as an
            // administrator in requireAnotherActiveAdmin.
            if (c.execute("UPDATE users SET active = 0 WHERE id = ?", userId) == 0) throw bizErr(kNoSuchUser);
            return false;
        }
        // The permission rows go first, so that none is left pointing at a deleted user.
        c.execute("DELETE FROM user_permissions WHERE user_id = ?", userId);
        if (c.execute("DELETE FROM users WHERE id = ?", userId) == 0) throw bizErr(kNoSuchUser);
        return true;
    });
    invalidatePermCache();
    // Needed in both outcomes, since a deactivated user must not keep working in an open session.
    endSessionsOf(userId);
    if (deleted)
        audit(actorId, "config.usuario.eliminado", "id=" + std::to_string(userId));
    else
        audit(actorId, "config.usuario.desactivado", "id=" + std::to_string(userId) + " (tiene ventas)");
    return deleted;
}

// Checks on its own, outside any change, so the answer may be out of date by the time the caller
// acts. UpdateUser and DeleteUser run the inner check inside their own transaction instead.
void App::ensureAnotherActiveAdmin(int64_t userId) {
    db_.run([&](db::Conn& c) { requireAnotherActiveAdmin(c, userId); });
}

std::string App::lookupUserDisplayName(int64_t userId) {
    return db_.run([&](db::Conn& c) {
        db::Stmt& st = c.prepare(
            "SELECT username, COALESCE(first_name, ''), COALESCE(last_name, '') FROM users WHERE id = ?");
        st.bindAll(userId);
        if (!st.step()) throw bizErr(kNoSuchUser);
        std::string username = st.text(0);
        // Trimming removes the joining space when one part is missing: "Ana" with no last name
        // gives "Ana". With both blank the result is empty and the username is used.
        std::string name(trimSpace(st.text(1) + " " + st.text(2)));
        st.reset();
        return name.empty() ? username : name;
    });
}

// ---- handlers ----

void App::usersHandler(const http::Request& req, http::Response& res, const Session& s) {
    if (!allowMethods(req, res, {"GET", "POST"})) return;
    if (req.method == "GET")
        return writeResponse(res, [&] {
            // Starting from an array makes an empty list answer [] and not null.
            Json out = Json::array();
            for (const auto& u : ListUsers()) out.push_back(u.toJSON());
            return out;
        });
    writeResponse(res, [&] {
        CreateUserInput in;
        decodeJSON(req, JsonFields()
                            .text("username", in.Username)
                            .text("password", in.Password)
                            .text("role", in.Role)
                            .text("first_name", in.FirstName)
                            .text("last_name", in.LastName)
                            .text("document", in.Document));
        return CreateUser(s.UserID, in).toJSON();
    });
}

void App::userUpdateHandler(const http::Request& req, http::Response& res, const Session& s) {
    if (!allowMethods(req, res, {"POST"})) return;
    writeResponse(res, [&] {
        UpdateUserInput in;
        decodeJSON(req, JsonFields()
                            .integer("id", in.ID)
                            .text("username", in.Username)
                            .text("first_name", in.FirstName)
                            .text("last_name", in.LastName)
                            .text("document", in.Document)
                            .text("role", in.Role)
                            .custom("active",
                                    [&](const Json& v) {
                                        // Only a real JSON boolean is accepted, so 1 or "true" is
                                        // refused. A field that never reaches this function leaves
                                        // in.Active unset, which keeps the stored state.
                                        if (!v.is_boolean()) throw JsonInvalid();
                                        in.Active = v.get<bool>();
                                    })
                            .text("password", in.Password)
                            .textList("permissions", in.Permissions));
        UpdateUser(s.UserID, in);
        return Json{{"ok", true}};
    });
}

void App::userDeleteHandler(const http::Request& req, http::Response& res, const Session& s) {
    if (!allowMethods(req, res, {"POST"})) return;
    writeResponse(res, [&] {
        // If the id stays 0, DeleteUser refuses it.
        int64_t id = 0;
        decodeJSON(req, JsonFields().integer("id", id));
        // A false answer is still a success: the user had sales and was deactivated instead.
        return Json{{"deleted", DeleteUser(id, s.UserID)}};
    });
}

}  // namespace mercavo
