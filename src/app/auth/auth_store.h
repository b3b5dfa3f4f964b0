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
};

// The active user with exactly this user name, with the role's name.
std::optional<LoginAccount> activeAccount(db::Conn& c, const std::string& username);
bool isActive(db::Conn& c, int64_t userId);
// The password hash of an active user.
std::optional<std::string> activePasswordHash(db::Conn& c, int64_t userId);
void setPassword(db::Conn& c, int64_t userId, const std::string& hash);
// The hash of the active user "admin" holding the role "admin".
std::optional<std::string> defaultAdminHash(db::Conn& c);
void requireDefaultAdminChange(db::Conn& c);
bool hasUsers(db::Conn& c);
std::vector<LoginUser> loginUsers(db::Conn& c);
// The user "admin" with the role "admin", every permission and the forced change.
void insertSeedAdmin(db::Conn& c, const std::string& hash);

}  // namespace mercavo::auth_store
