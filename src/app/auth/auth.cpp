#include "app/auth/auth.h"

#include "app/auth/auth_store.h"
#include "app/core/audit.h"
#include "app/stock/stock_store.h"
#include "build_info.h"
#include "util/crypto.h"
#include "util/password.h"
#include "util/text.h"

namespace mercavo {
namespace {

// An unknown user costs one bcrypt comparison like a wrong password.
const std::string& dummyHash() {
    static const std::string hash = hashPassword(hexLower(randomBytes(16)));
    return hash;
}

bool hasControlCharacter(std::string_view text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

}  // namespace

void checkPasswordText(const std::string& password) {
    if (hasControlCharacter(password)) throw bizErr("la clave no puede tener caracteres de control");
    if (password.size() > 72) throw bizErr("la clave es demasiado larga: maximo 72 bytes (las tildes y la enie ocupan 2)");
}

void checkUsernameText(const std::string& username) {
    if (hasControlCharacter(username)) throw bizErr("el usuario no puede tener caracteres de control");
    if (codePoints(username) > 40) throw bizErr("el usuario no puede tener mas de 40 caracteres");
}

std::pair<std::string, Session> Auth::Login(const std::string& username, const std::string& password,
                                            const std::string& address) {
    LoginThrottle::Clock::duration left{};
    if (!s_.loginThrottle.begin(address, username, &left)) throw TooManyAttempts(left);
    try {
        auto account = s_.db.read([&](db::Conn& c) { return auth_store::activeAccount(c, username); });
        if (!account) {
            checkPassword(password, dummyHash());
            throw bizErr("usuario o clave invalida");
        }
        if (!checkPassword(password, account->passwordHash)) throw bizErr("usuario o clave invalida");
        s_.loginThrottle.succeeded(address, username);

        Session session{account->id, account->username, account->role, unixNow() + SessionStore::kLifetimeSeconds,
                        account->mustChange, account->credentials};
        std::string token = s_.sessions.create(session);
        // A new password or a deactivation that committed while the password was being checked
        // found no session to end. Every request would refuse this one; refuse the login itself,
        // so that the client is not sent in with a session that is already over.
        auto now = s_.db.read([&](db::Conn& c) { return auth_store::activeCredentials(c, account->id); });
        if (!now || *now > account->credentials) {
            s_.sessions.end(token);
            throw bizErr("usuario o clave invalida");
        }
        return {token, session};
    } catch (const BusinessError&) {
        throw;  // a failed attempt stays counted
    } catch (...) {
        s_.loginThrottle.withdraw(address, username);
        throw;
    }
}

void Auth::Logout(const std::string& token) {
    if (token.empty()) return;
    // The session's open tickets give their reserved stock back.
    s_.db.run([&](db::Conn& c) { stock_store::clearReservations(c, sessionKey(token), 0); });
    s_.sessions.end(token);
}

void Auth::ChangeOwnPassword(int64_t userId, const std::string& token, const std::string& address,
                             const std::string& current, const std::string& next) {
    std::string fresh(trimSpace(next));
    if (fresh.size() < 8) throw bizErr("la nueva clave debe tener al menos 8 caracteres");
    checkPasswordText(fresh);
    auto hash = s_.db.read([&](db::Conn& c) { return auth_store::activePasswordHash(c, userId); });
    if (!hash) throw bizErr("usuario no encontrado");

    // Guessing the current password here counts like a failed login of this user.
    auto session = s_.sessions.find(token);
    std::string username = session ? session->Username : std::to_string(userId);
    LoginThrottle::Clock::duration left{};
    if (!s_.loginThrottle.begin(address, username, &left)) throw TooManyAttempts(left);
    if (!checkPassword(current, *hash)) throw bizErr("la clave actual no es correcta");
    s_.loginThrottle.succeeded(address, username);

    if (checkPassword(fresh, *hash)) throw bizErr("la nueva clave debe ser diferente de la actual");
    if (fresh == build::kInitialAdminPassword) throw bizErr("no puedes usar la clave por defecto; elige una nueva");
    std::string newHash = hashPassword(fresh);
    const int64_t before = session ? session->Credentials : 0;
    try {
        s_.db.transaction([&](db::Tx& tx) {
            // Against the hash that was checked: a reset by an administrator in the meantime wins.
            auto version = auth_store::replacePassword(tx, userId, *hash, newHash);
            if (!version) throw bizErr("la clave actual no es correcta");
            // This session goes on under the new password. It moves to the new version before the
            // commit, so no request in between finds it behind; the others fall behind with the
            // commit, logins still checking the old password included.
            s_.sessions.setCredentials(token, *version);
        });
    } catch (...) {
        s_.sessions.setCredentials(token, before);
        throw;
    }
    // Whoever knew the old password keeps no way in.
    s_.permissions.invalidate();
    s_.sessions.endAllOf(userId, token);
    s_.sessions.clearMustChangePassword(userId);
    audit(s_.db, userId, "cuenta.clave.cambiada", "cambio de clave propio");
}

bool Auth::HasUsers() {
    return s_.db.read([](db::Conn& c) { return auth_store::hasUsers(c); });
}

std::vector<LoginUser> Auth::LoginUsers() {
    return s_.db.read([](db::Conn& c) { return auth_store::loginUsers(c); });
}

void Auth::EnsureSeedAdmin() {
    if (HasUsers()) return;
    std::string hash = hashPassword(build::kInitialAdminPassword);
    s_.db.transaction([&](db::Tx& tx) {
        if (!auth_store::hasUsers(tx)) auth_store::insertSeedAdmin(tx, hash);
    });
}

bool Auth::DefaultAdminActive() {
    std::optional<std::string> hash;
    try {
        hash = s_.db.read([](db::Conn& c) { return auth_store::defaultAdminHash(c); });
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
    std::lock_guard lock(cacheMu);
    cachedHash = *hash;
    cachedResult = result;
    return result;
}

void Auth::EnforceDefaultPasswordChange() {
    if (!DefaultAdminActive()) return;
    s_.db.run([](db::Conn& c) { auth_store::requireDefaultAdminChange(c); });
}

}  // namespace mercavo
