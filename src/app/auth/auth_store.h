#pragma once
// The SQL of logins and passwords. Every function works on the connection it is given and never
// opens a transaction.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/auth/auth.h"
#include "db/database.h"

namespace mercavo::auth_store {

struct LoginAccount {
    int64_t id;
    std::string username, passwordHash, role;
    bool mustChange;
    int64_t credentials;  // the version that goes with this password hash
};

// The active user with exactly this user name, with the role's name.
std::optional<LoginAccount> activeAccount(db::Conn& c, const std::string& username);
// The credentials version of an active user.
std::optional<int64_t> activeCredentials(db::Conn& c, int64_t userId);
// The password hash of an active user.
std::optional<std::string> activePasswordHash(db::Conn& c, int64_t userId);
// Replaces the password of an active user whose hash is still `oldHash`, clears the forced change
// and raises the credentials version; returns the new version, or nothing when the password had
// changed meanwhile.
std::optional<int64_t> replacePassword(db::Tx& tx, int64_t userId, const std::string& oldHash, const std::string& newHash);
// The hash of the active user "admin" holding the role "admin".
std::optional<std::string> defaultAdminHash(db::Conn& c);
void requireDefaultAdminChange(db::Conn& c);
bool hasUsers(db::Conn& c);
std::vector<LoginUser> loginUsers(db::Conn& c);
// The user "admin" with the role "admin", every permission and the forced change.
void insertSeedAdmin(db::Conn& c, const std::string& hash);

}  // namespace mercavo::auth_store
