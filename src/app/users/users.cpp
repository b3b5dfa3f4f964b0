// User accounts: list, create, update, delete, and the rules that keep the shop from locking
// itself out (an administrator cannot disable or demote themselves, and the last active holder of
// `admin` cannot lose it).
#include "app/users/users.h"

#include <algorithm>
#include <map>
#include <set>

#include "app/auth/auth.h"
#include "app/core/audit.h"
#include "app/core/errors.h"
#include "app/users/users_store.h"
#include "util/password.h"
#include "util/text.h"

namespace mercavo {

using http::Json;

namespace {

constexpr const char* kLastAdmin = "debe quedar al menos un administrador activo";
constexpr const char* kDuplicateUser = "ya existe un usuario con ese nombre o documento";
constexpr const char* kNoSuchUser = "el usuario no existe";

// A code missing from this list is dropped by UpdateUser without an error. Since
// replacePermissions rewrites a user's whole set, a user who already holds an unlisted code loses
// it at the next permission save.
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

// Exact, case-sensitive match. CreateUser replaces an unknown role with `cajero`, while UpdateUser
// refuses it.
bool isKnownRole(const std::string& role) { return role == "admin" || role == "cajero" || role == "inventario"; }

std::string trimmed(const std::string& s) { return std::string(trimSpace(s)); }

// Runs on the caller's connection, so that inside a write transaction the check and the change
// that follows it are one step: two administrators acting at once cannot both pass it.
void requireAnotherActiveAdmin(db::Conn& c, int64_t userId) {
    // The count leaves out `userId`, so zero means nobody else could still administer the shop. It
    // does not tell whether `userId` holds `admin`; UpdateUser and DeleteUser ask holdsAdmin
    // first.
    if (users_store::otherActiveAdmins(c, userId) == 0) throw bizErr(kLastAdmin);
}

// Bounds that keep one user's data from bloating every page that lists users.
void checkProfileTexts(const std::string& username, const std::string& firstName, const std::string& lastName,
                       const std::string& document) {
    // UpdateUser passes empty texts here for fields that were not sent, and an empty text passes
    // the three length limits below.
    checkUsernameText(username);
    if (codePoints(firstName) > 60) throw bizErr("el nombre no puede tener mas de 60 caracteres");
    if (codePoints(lastName) > 60) throw bizErr("los apellidos no pueden tener mas de 60 caracteres");
    if (codePoints(document) > 30) throw bizErr("el documento no puede tener mas de 30 caracteres");
}

}  // namespace

// Compares the code exactly as given, so UpdateUser trims each code first; " sales" would not
// match.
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

// ---- operations ----

std::vector<UserInfo> Users::ListUsers() {
    return s_.db.read([](db::Conn& c) { return users_store::listAll(c); });
}

// Checks and hashes before opening the transaction, then inserts the user and reads back the
// permissions the role granted. A throw in the transaction skips the invalidation and the audit
// entry.
UserInfo Users::CreateUser(int64_t actorId, const CreateUserInput& in) {
    UserInfo user;
    user.Username = trimmed(in.Username);
    // The length is measured on the trimmed password, so eight spaces are refused and "  abc12  "
    // counts as 5.
    if (user.Username.empty() || trimSpace(in.Password).size() < 8)
        throw bizErr("usuario invalido: la clave debe tener al menos 8 caracteres");
    checkPasswordText(in.Password);
    user.Role = trimmed(in.Role);
    // An unknown or missing role becomes `cajero` instead of failing, and so falls under the rule
    // below that asks for names and document.
    if (!isKnownRole(user.Role)) user.Role = "cajero";
    user.FirstName = trimmed(in.FirstName);
    user.LastName = trimmed(in.LastName);
    user.Document = trimmed(in.Document);
    checkProfileTexts(user.Username, user.FirstName, user.LastName, user.Document);
    if (user.Role == "cajero" && (user.FirstName.empty() || user.LastName.empty() || user.Document.empty()))
        throw bizErr("para crear un cajero debes ingresar nombre, apellidos y documento");

    std::string hash = hashPassword(in.Password);  // as typed: login compares the password as sent
    s_.db.transaction([&](db::Tx& tx) {
        try {
            user.ID = users_store::insert(tx, user, hash);
        } catch (const std::exception& e) {
            mapStorageError(e, kDuplicateUser);
        }
        // insert returns 0 when `roles` has no row with this name, because its INSERT ... SELECT
        // then adds nothing.
        if (user.ID == 0) throw bizErr("no se pudo crear el usuario");
        // The grants are made in SQL by insert, so they are read back through the same
        // transaction, which can already see them.
        user.Permissions = userPermissionCodes(tx, user.ID);
    });
    // insert writes active = 1 itself; this brings the returned object, whose flag starts as
    // false, into line with the row.
    user.Active = true;
    s_.permissions.invalidate();
    audit(s_.db, actorId, "config.usuario.creado", user.Username);
    return user;
}

// Works in three stages: clean the input and hash outside the database, merge with the stored row
// and check the rules in one transaction, then refresh permissions and sessions. A refused update
// throws before the last stage, so it ends no session and leaves no audit entry.
void Users::UpdateUser(int64_t actorId, const UpdateUserInput& in) {
    if (in.ID < 1) throw bizErr("usuario invalido");

    // bcrypt takes a while; hash before taking the database, the length rule is applied in order below.
    std::string password = trimmed(in.Password);
    if (!password.empty()) checkPasswordText(password);
    std::string hash = password.size() >= 8 ? hashPassword(password) : std::string();

    // The values follow the member order of UserInfo; reordering those string members would swap
    // fields without a compile error. The `false` and the empty list are fillers: updateProfile
    // writes neither, and the real values travel in `active` and `permissions`.
    UserInfo wanted{in.ID, trimmed(in.Username), trimmed(in.FirstName), trimmed(in.LastName), trimmed(in.Document),
                    trimmed(in.Role), false, {}};
    checkProfileTexts(wanted.Username, wanted.FirstName, wanted.LastName, wanted.Document);
    // Must be worked out before the stored values are merged in, or it would be true for nearly
    // every update. A request that only sends `active` thus leaves the profile alone and skips the
    // `cajero` completeness check.
    bool saveProfile = !wanted.Username.empty() || !wanted.Role.empty() || !wanted.FirstName.empty() ||
                       !wanted.LastName.empty() || !wanted.Document.empty();

    std::optional<std::set<std::string>> permissions;
    if (in.Permissions) {
        // Created even for an empty list, which keeps "remove everything" apart from "not sent". A
        // list holding only unknown codes also ends up as an empty set and clears the user's
        // permissions.
        permissions.emplace();
        for (const auto& raw : *in.Permissions) {
            std::string code = trimmed(raw);
            if (isAssignablePermission(code)) permissions->insert(code);  // a set: a repeated code is stored once
        }
    }
    // Also false when no list was sent, so the checks below pair it with `permissions`.
    bool keepsAdmin = permissions && permissions->count("admin");

    s_.db.transaction([&](db::Tx& tx) {
        auto stored = users_store::find(tx, in.ID);
        if (!stored) throw bizErr(kNoSuchUser);

        // Blank fields take the stored value, so this method cannot clear a name or document, only
        // replace it.
        if (wanted.Username.empty()) wanted.Username = stored->Username;
        if (wanted.Role.empty()) wanted.Role = stored->Role;
        // Runs after the merge and so covers the stored role too. A user without a role reads as
        // "" and cannot be updated until a role is sent.
        if (!isKnownRole(wanted.Role)) throw bizErr("rol de usuario invalido");
        if (saveProfile) {
            if (wanted.FirstName.empty()) wanted.FirstName = stored->FirstName;
            if (wanted.LastName.empty()) wanted.LastName = stored->LastName;
            if (wanted.Document.empty()) wanted.Document = stored->Document;
            if (wanted.Role == "cajero" && (wanted.FirstName.empty() || wanted.LastName.empty() || wanted.Document.empty()))
                throw bizErr("para un cajero debes ingresar nombre, apellidos y documento");
        }
        // The state the user will have after this update; the last-administrator rule needs the
        // outcome, not just what was sent.
        bool active = in.Active.value_or(stored->Active);

        // Applies however many other administrators exist. Changing only one's own role passes,
        // because updateProfile does not touch user_permissions, where `admin` is held.
        if (actorId == in.ID) {
            if (in.Active && !*in.Active) throw bizErr("no puedes desactivar tu propio usuario");
            if (permissions && !keepsAdmin) throw bizErr("no puedes quitarte el acceso a configuracion");
        }
        // With active administrators 1 and 2, deactivating 2 finds one other and passes;
        // deactivating 1 afterwards finds none and throws. It runs before the writes so that it
        // judges the stored state.
        if (users_store::holdsAdmin(tx, in.ID) && (!active || (permissions && !keepsAdmin)))
            requireAnotherActiveAdmin(tx, in.ID);

        if (saveProfile) {
            try {
                users_store::updateProfile(tx, wanted);
            } catch (const std::exception& e) {
                mapStorageError(e, kDuplicateUser);
            }
        }
        if (in.Active) users_store::setActive(tx, in.ID, *in.Active);
        if (!password.empty()) {
            // A password of 1 to 7 bytes arrives here without a hash. The error comes this late so
            // that the user and role rules are reported first.
            if (hash.empty()) throw bizErr("la clave debe tener al menos 8 caracteres");
            users_store::setPasswordHash(tx, in.ID, hash);
        }
        if (permissions) users_store::replacePermissions(tx, in.ID, *permissions);
    });
    // Comes after the transaction, so permissions loaded from here on reflect the saved rows.
    s_.permissions.invalidate();
    // A deactivated user stops working at once; after a reset only the new password gets in.
    if ((in.Active && !*in.Active) || !hash.empty()) s_.sessions.endAllOf(in.ID);
    audit(s_.db, actorId, "config.usuario.actualizado", "user=" + std::to_string(in.ID));
}

// The checks and the delete or deactivation share one transaction, so a sale or shift recorded
// meanwhile cannot fall between them.
bool Users::DeleteUser(int64_t userId, int64_t actorId) {
    if (userId <= 0) throw bizErr("usuario invalido");
    if (userId == actorId) throw bizErr("no puedes eliminar tu propio usuario");

    bool deleted = s_.db.transaction([&](db::Tx& tx) {
        if (!users_store::find(tx, userId)) throw bizErr(kNoSuchUser);
        // holdsAdmin ignores the active flag, so removing an inactive holder also requires another
        // active one.
        if (users_store::holdsAdmin(tx, userId)) requireAnotherActiveAdmin(tx, userId);
        // Tested before the sales check, so an open shift blocks deactivation as well as removal.
        if (users_store::hasOpenShift(tx, userId)) throw bizErr("cierra la caja activa de este usuario antes de eliminarlo");
        // Sales must keep their cashier, so such a user is only deactivated.
        if (users_store::hasSales(tx, userId)) {
            users_store::setActive(tx, userId, false);
            return false;
        }
        if (!users_store::remove(tx, userId)) throw bizErr(kNoSuchUser);
        return true;
    });
    // Done for both outcomes: a user who was only deactivated must lose access too.
    s_.permissions.invalidate();
    s_.sessions.endAllOf(userId);
    if (deleted)
        audit(s_.db, actorId, "config.usuario.eliminado", "id=" + std::to_string(userId));
    else
        audit(s_.db, actorId, "config.usuario.desactivado", "id=" + std::to_string(userId) + " (tiene ventas)");
    return deleted;
}

// The answer holds only for the moment of the read. A caller about to change a user needs the
// check inside its own write transaction, as UpdateUser and DeleteUser do.
void Users::ensureAnotherActiveAdmin(int64_t userId) {
    s_.db.read([&](db::Conn& c) { requireAnotherActiveAdmin(c, userId); });
}

std::string Users::lookupUserDisplayName(int64_t userId) {
    auto user = s_.db.read([&](db::Conn& c) { return users_store::find(c, userId); });
    if (!user) throw bizErr(kNoSuchUser);
    // Trimming drops the joining space when one part is empty: "Ana" and "" give "Ana", while two
    // empty names leave nothing and the user name is used. sqlUserDisplayName follows the same
    // rule in SQL.
    std::string name(trimSpace(user->FirstName + " " + user->LastName));
    return name.empty() ? user->Username : name;
}

}  // namespace mercavo
