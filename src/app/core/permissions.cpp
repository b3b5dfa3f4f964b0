/*
 * Answers permission checks from a per-user snapshot that one query loads and the cache then
 * shares. Snapshots are not changed once built: `invalidate` drops them, and the next check reads
 * the database again. The yes-or-no checks turn a failed read into a refusal, while `rightsOf`
 * lets the exception out.
 */
#include "app/core/permissions.h"

namespace mercavo {
namespace {

// `CanUserAnyDashboard` walks this list, so a report code left out of it does not count there.
constexpr std::string_view kDashboardReports[] = {
    "dashboard_today",  "dashboard_pending",  "dashboard_closings",   "dashboard_sales_date",
    "dashboard_period", "dashboard_products", "dashboard_categories", "dashboard_discrepancies",
};

}  // namespace

// Reads straight from the connection, past the cache, so inside a transaction it sees that
// transaction's own changes.
std::vector<std::string> userPermissionCodes(db::Conn& c, int64_t userId) {
    std::vector<std::string> codes;
    db::Stmt st = c.prepare(
        "SELECT p.code FROM user_permissions up JOIN permissions p ON p.id = up.permission_id "
        "WHERE up.user_id = ? ORDER BY p.code");
    st.bindAll(userId);
    while (st.step()) codes.push_back(st.text(0));
    return codes;
}

std::shared_ptr<const UserRights> Permissions::rightsOf(int64_t userId) {
    uint64_t generation;
    {
        std::lock_guard lock(mu_);
        if (auto it = cache_.find(userId); it != cache_.end()) return it->second;
        generation = generation_;
    }
    // One statement, so the account and its codes come from one committed state.
    auto rights = db_.read([&](db::Conn& c) {
        auto r = std::make_shared<UserRights>();
        // The left joins keep a user without role or permissions as one row with a null code. An
        // unknown id gives no row, so the defaults stand: inactive, no codes.
        db::Stmt st = c.prepare(
            "SELECT u.active, COALESCE(r.name, ''), u.credentials_version, p.code FROM users u"
            " LEFT JOIN roles r ON r.id = u.role_id"
            " LEFT JOIN user_permissions up ON up.user_id = u.id"
            " LEFT JOIN permissions p ON p.id = up.permission_id WHERE u.id = ?");
        st.bindAll(userId);
        // One row per code; the account columns repeat, so setting them again is harmless.
        while (st.step()) {
            r->Active = st.int64(0) == 1;
            r->Role = st.text(1);
            r->Credentials = st.int64(2);
            if (!st.isNull(3)) r->Codes.insert(st.text(3));
        }
        return std::shared_ptr<const UserRights>(std::move(r));
    });
    std::lock_guard lock(mu_);
    // Compared and stored under one lock, so no invalidation fits between. A read begun at
    // generation 4 that finds 5 here is returned but not cached.
    if (generation == generation_) cache_[userId] = rights;
    return rights;
}

std::vector<std::string> Permissions::codesForUser(int64_t userId) {
    try {
        const auto& codes = rightsOf(userId)->Codes;
        return {codes.begin(), codes.end()};  // std::set keeps them sorted
    } catch (const std::exception&) {
        return {};
    }
}

void Permissions::invalidate() {
    std::lock_guard lock(mu_);
    cache_.clear();
    ++generation_;
}

bool Permissions::CanUser(int64_t userId, std::string_view code) { return CanUserAny(userId, {code}); }

bool Permissions::CanUserAny(int64_t userId, std::initializer_list<std::string_view> codes) {
    try {
        // Holding the pointer keeps the set alive if `invalidate` empties the cache during the
        // loop.
        const auto rights = rightsOf(userId);
        for (auto code : codes)
            if (rights->Codes.count(std::string(code))) return true;
    } catch (const std::exception&) {
    }
    return false;
}

bool Permissions::CanUserDashboard(int64_t userId, std::string_view code) { return CanUserAny(userId, {"dashboard", code}); }

bool Permissions::CanUserAnyDashboard(int64_t userId) {
    try {
        // One snapshot serves all the lookups, so they agree with each other.
        const auto rights = rightsOf(userId);
        if (rights->Codes.count("dashboard")) return true;
        for (auto code : kDashboardReports)
            if (rights->Codes.count(std::string(code))) return true;
    } catch (const std::exception&) {
    }
    return false;
}

}  // namespace mercavo
