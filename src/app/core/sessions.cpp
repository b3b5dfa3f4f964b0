/*
 * Holds the live sessions in memory, keyed by token, with one mutex around every access. `find`
 * hands out copies, so a change to a stored session has to go through the store's own methods.
 * Expired entries go at lookup or in `sweep`.
 */
#include "app/core/sessions.h"

#include "util/crypto.h"
#include "util/text.h"

namespace mercavo {

int64_t unixNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string sessionKey(const std::string& token) { return hexLower(sha256(token)); }

std::string SessionStore::create(const Session& s) {
    // 32 random bytes become 64 hex digits.
    std::string token = hexLower(randomBytes(32));
    std::lock_guard lock(mu_);
    sessions_[token] = s;
    return token;
}

std::optional<Session> SessionStore::find(const std::string& token) {
    if (token.empty()) return std::nullopt;
    std::lock_guard lock(mu_);
    auto it = sessions_.find(token);
    if (it == sessions_.end()) return std::nullopt;
    // The expiry second itself still counts: a session expiring at 1000 lives at 1000 and is
    // dropped at 1001. `sweep` uses the same test.
    if (it->second.Expires < unixNow()) {
        sessions_.erase(it);
        return std::nullopt;
    }
    return it->second;
}

void SessionStore::end(const std::string& token) {
    std::lock_guard lock(mu_);
    sessions_.erase(token);
}

void SessionStore::endAllOf(int64_t userId, const std::string& keep) {
    std::lock_guard lock(mu_);
    // An empty `keep` matches no token, so all the user's sessions end.
    std::erase_if(sessions_, [&](const auto& entry) { return entry.second.UserID == userId && entry.first != keep; });
}

void SessionStore::clearMustChangePassword(int64_t userId) {
    std::lock_guard lock(mu_);
    for (auto& [token, s] : sessions_)
        if (s.UserID == userId) s.MustChangePassword = false;
}

void SessionStore::setCredentials(const std::string& token, int64_t version) {
    std::lock_guard lock(mu_);
    // Looked up rather than indexed, so an ended session is not created anew.
    if (auto it = sessions_.find(token); it != sessions_.end()) it->second.Credentials = version;
}

void SessionStore::sweep(int64_t now) {
    std::lock_guard lock(mu_);
    std::erase_if(sessions_, [&](const auto& entry) { return entry.second.Expires < now; });
}

}  // namespace mercavo

namespace mercavo {

// Includes expired sessions not yet removed.
size_t SessionStore::count() {
    std::lock_guard lock(mu_);
    return sessions_.size();
}

}  // namespace mercavo
