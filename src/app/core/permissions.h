#pragma once
// Where each user stands now: active or not, the role, the credentials version and the permission
// codes of the user's own rows, read together and cached per user. Every request checks its
// session against it, so a change to a user reaches that user's sessions at once. The cache is
// emptied whole by `invalidate` after any change to users or their permissions.
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"

namespace mercavo {

struct UserRights {
    bool Active = false;  // also false when the user no longer exists
    std::string Role;
    // users.credentials_version: up by one with every new password and every deactivation.
    int64_t Credentials = 0;
    std::set<std::string> Codes;
};

// The permission codes a user holds, sorted; read on the given connection.
std::vector<std::string> userPermissionCodes(db::Conn& c, int64_t userId);

class Permissions {
public:
    explicit Permissions(db::Database& db) : db_(db) {}

    // Throws when they cannot be read.
    std::shared_ptr<const UserRights> rightsOf(int64_t userId);
    // Sorted; empty when they cannot be read.
    std::vector<std::string> codesForUser(int64_t userId);
    void invalidate();

    // A permission that cannot be read is not granted.
    bool CanUser(int64_t userId, std::string_view code);
    bool CanUserAny(int64_t userId, std::initializer_list<std::string_view> codes);
    // The code itself or the umbrella `dashboard`.
    bool CanUserDashboard(int64_t userId, std::string_view code);
    // `dashboard` or any of the eight cash-register report permissions.
    bool CanUserAnyDashboard(int64_t userId);

private:
    db::Database& db_;
    std::mutex mu_;  // guards cache_ and generation_; never held across a database call
    std::map<int64_t, std::shared_ptr<const UserRights>> cache_;
    // Bumped by every invalidation: a read that started before one is used but never stored, so
    // a revoked permission or a replaced password cannot come back into the cache.
    uint64_t generation_ = 0;
};

}  // namespace mercavo
