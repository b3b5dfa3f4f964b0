#pragma once
// Logged-in sessions, kept in memory only, by token. Tokens never leave this store except in the
// login answer's cookie: what the database keeps per session (cart reservations) is keyed by
// `sessionKey`, the token's SHA-256. A session found here is checked against where its user
// stands now (`currentSession`) before any request uses it.
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace mercavo {

struct Session {
    int64_t UserID = 0;
    std::string Username;
    std::string Role;
    int64_t Expires = 0;  // Unix seconds
    bool MustChangePassword = false;
    // The user's credentials version the password was checked against: once the user's version
    // is higher (a new password, a deactivation), the session is over.
    int64_t Credentials = 0;
};

// Seconds since the Unix epoch.
int64_t unixNow();

// The key under which the database stores what belongs to a session: hex SHA-256 of its token.
std::string sessionKey(const std::string& token);

class SessionStore {
public:
    static constexpr int64_t kLifetimeSeconds = 36000;  // 10 hours, never extended

    // A new random token for the session.
    std::string create(const Session& s);
    // The live session of a token; an expired one is removed and not returned.
    std::optional<Session> find(const std::string& token);
    void end(const std::string& token);
    // Ends every session of the user except the one with token `keep` (empty: all of them).
    void endAllOf(int64_t userId, const std::string& keep = "");
    void clearMustChangePassword(int64_t userId);
    // The session goes on under the user's new credentials (the user's own password change).
    void setCredentials(const std::string& token, int64_t version);
    // Removes the expired sessions, so that sessions never presented again do not pile up.
    void sweep(int64_t now = unixNow());
    size_t count();

private:
    std::mutex mu_;  // guards sessions_; never held across a database call
    std::map<std::string, Session> sessions_;
};

}  // namespace mercavo
