#pragma once
// What each user may do: the permission codes of the user's own rows, cached per user. The
// cache is emptied whole by `invalidate` after any change to users or their permissions.
#include <cstdint>
#include <initializer_list>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"

namespace mercavo {

// The permission codes a user holds, sorted; read on the given connection.
std::vector<std::string> userPermissionCodes(db::Conn& c, int64_t userId);

class Permissions {
public:
    explicit Permissions(db::Database& db) : db_(db) {}

    // Throws when the codes cannot be read.
    std::set<std::string> forUser(int64_t userId);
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
    std::map<int64_t, std::set<std::string>> cache_;
    // Bumped by every invalidation: a read that started before one is used but never stored, so
    // a revoked permission cannot come back into the cache.
    uint64_t generation_ = 0;
};

}  // namespace mercavo
