#pragma once
#include <cstdint>
#include <string>

namespace mercavo {

// A logged-in session, kept in memory only.
struct Session {
    int64_t UserID = 0;
    std::string Username;
    std::string Role;
    int64_t Expires = 0;  // Unix seconds
    bool MustChangePassword = false;
};

}  // namespace mercavo

namespace mercavo::http {
struct Request;
}

namespace mercavo {

// The address the login throttle counts: the remote host without its port.
std::string clientIP(const http::Request& req);
// Set-Cookie value of a new session: HttpOnly, SameSite=Strict, Path=/, expiring with the session.
std::string sessionCookie(const std::string& token, int64_t expiresUnix);

}  // namespace mercavo
