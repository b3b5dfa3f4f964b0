#include "app/core/permissions.h"

namespace mercavo {
namespace {

constexpr std::string_view kDashboardReports[] = {
    "dashboard_today",  "dashboard_pending",  "dashboard_closings",   "dashboard_sales_date",
    "dashboard_period", "dashboard_products", "dashboard_categories", "dashboard_discrepancies",
};

}  // namespace

std::vector<std::string> userPermissionCodes(db::Conn& c, int64_t userId) {
    std::vector<std::string> codes;
    db::Stmt st = c.prepare(
        "SELECT p.code FROM user_permissions up JOIN permissions p ON p.id = up.permission_id "
        "WHERE up.user_id = ? ORDER BY p.code");
    st.bindAll(userId);
    while (st.step()) codes.push_back(st.text(0));
    return codes;
}

std::set<std::string> Permissions::forUser(int64_t userId) {
    uint64_t generation;
    {
        std::lock_guard lock(mu_);
        if (auto it = cache_.find(userId); it != cache_.end()) return it->second;
        generation = generation_;
    }
    auto list = db_.read([&](db::Conn& c) { return userPermissionCodes(c, userId); });
    std::set<std::string> codes(list.begin(), list.end());
    std::lock_guard lock(mu_);
    if (generation == generation_) cache_[userId] = codes;
    return codes;
}

std::vector<std::string> Permissions::codesForUser(int64_t userId) {
    try {
        auto codes = forUser(userId);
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
        auto held = forUser(userId);
        for (auto code : codes)
            if (held.count(std::string(code))) return true;
    } catch (const std::exception&) {
    }
    return false;
}

bool Permissions::CanUserDashboard(int64_t userId, std::string_view code) { return CanUserAny(userId, {"dashboard", code}); }

bool Permissions::CanUserAnyDashboard(int64_t userId) {
    try {
        auto held = forUser(userId);
        if (held.count("dashboard")) return true;
        for (auto code : kDashboardReports)
            if (held.count(std::string(code))) return true;
    } catch (const std::exception&) {
    }
    return false;
}

}  // namespace mercavo
