#pragma once
// The SQL of user accounts. Every function works on the connection it is given and never opens a
// transaction, so a check and the change that follows it run in the caller's one transaction.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/users/users.h"
#include "db/database.h"

namespace mercavo::users_store {

// SQL for the display name of the user aliased `alias` (LEFT JOINed): trimmed first name + " " +
// last name, else the user name, else "" when there is no user. Cashiers and sellers are named
// this way on every screen.
std::string sqlUserDisplayName(const std::string& alias);

// Every user with its permission codes, by user name.
std::vector<UserInfo> listAll(db::Conn& c);
// The stored profile (without permissions), or nothing.
std::optional<UserInfo> find(db::Conn& c, int64_t userId);
// Inserts an active user with the role's default permissions; returns its id, or 0 when the role
// does not exist. A duplicate user name or document fails with the database's unique error.
int64_t insert(db::Tx& tx, const UserInfo& user, const std::string& passwordHash);
void updateProfile(db::Tx& tx, const UserInfo& user);
// A deactivation, like a new password, raises the credentials version: every session opened
// before it is over, even if the user is active again later.
void setActive(db::Tx& tx, int64_t userId, bool active);
void setPasswordHash(db::Tx& tx, int64_t userId, const std::string& hash);
void replacePermissions(db::Tx& tx, int64_t userId, const std::set<std::string>& codes);
bool holdsAdmin(db::Conn& c, int64_t userId);
// Active users other than this one that hold `admin`.
int64_t otherActiveAdmins(db::Conn& c, int64_t userId);
bool hasOpenShift(db::Conn& c, int64_t userId);
bool hasSales(db::Conn& c, int64_t userId);
// Removes the user and its permissions; false when there was no such user.
bool remove(db::Tx& tx, int64_t userId);

}  // namespace mercavo::users_store
