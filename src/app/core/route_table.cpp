#include "app/core/route_table.h"

#include <ctime>

#include "app/core/respond.h"
#include "http/form.h"
#include "util/text.h"

namespace mercavo {
namespace {

// Whatever a handler throws is answered here, so no failure skips the one answer path.
http::Handler answeringFailures(http::Handler h) {
    return [h = std::move(h)](const http::Request& req, http::Response& res) {
        try {
            h(req, res);
        } catch (...) {
            writeError(res, std::current_exception());
        }
    };
}

}  // namespace

std::string sessionToken(const http::Request& req) { return http::cookieValue(req, "pos_session"); }

std::optional<Session> currentSession(Services& s, const http::Request& req) {
    const std::string token = sessionToken(req);
    auto session = s.sessions.find(token);
    if (!session) return std::nullopt;
    // A session carries what its user may do now, not at login: the role is read afresh, and a
    // deactivation or a new password ends it, also when the session was opened while that change
    // was being made (its login checked the password that was being replaced).
    std::shared_ptr<const UserRights> user;
    try {
        user = s.permissions.rightsOf(session->UserID);
    } catch (const std::exception&) {
        return std::nullopt;  // cannot tell: not let in, and not logged out either
    }
    // Older, not different: the user's own password change moves the session it keeps to the new
    // version just before committing, so a read from just before that commit is behind it.
    if (!user->Active || session->Credentials < user->Credentials) {
        s.sessions.end(token);
        return std::nullopt;
    }
    session->Role = user->Role;
    return session;
}

std::string clientIP(const http::Request& req) {
    std::string addr(trimSpace(req.remoteAddr));
    if (addr.size() > 1 && addr.front() == '[') {
        auto close = addr.find("]:");
        if (close != std::string::npos) return addr.substr(1, close - 1);
        return addr;
    }
    auto colon = addr.rfind(':');
    if (colon == std::string::npos || addr.find(':') != colon) return addr;
    return addr.substr(0, colon);
}

std::string sessionCookie(const std::string& token, int64_t expiresUnix) {
    std::time_t t = static_cast<std::time_t>(expiresUnix);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char date[64];
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return "pos_session=" + token + "; Path=/; Expires=" + date + "; HttpOnly; SameSite=Strict";
}

RouteTable::RouteTable(Services& services, http::Handler fallback)
    : services_(services), router_(answeringFailures(std::move(fallback))) {
    // Guarded routes refuse a request without a session before its body is read.
    router_.setSessionCheck([&services](const http::Request& req) { return currentSession(services, req).has_value(); });
}

void RouteTable::open(const std::string& path, http::Handler h) { router_.handle(path, answeringFailures(std::move(h))); }

void RouteTable::openPrefix(const std::string& prefix, http::Handler h) {
    router_.handlePrefix(prefix, answeringFailures(std::move(h)));
}

http::Handler RouteTable::guarded(std::function<bool(const Session&)> allowed, AuthedHandler h) {
    // The table is gone once built: handlers hold the services, never the table.
    return answeringFailures([&services = services_, allowed = std::move(allowed), h = std::move(h)](
                                 const http::Request& req, http::Response& res) {
        auto session = currentSession(services, req);
        if (!session) return res.text(401, "No autenticado");
        if (allowed && !allowed(*session)) return forbidden(res);
        h(req, res, *session);
    });
}

void RouteTable::add(const std::string& path, http::Handler h, std::uint64_t bodyLimit, std::string tooLargeMessage) {
    router_.handle(path, std::move(h),
                   http::RouteOptions{.bodyLimit = bodyLimit, .needsSession = true, .tooLargeMessage = std::move(tooLargeMessage)});
}

void RouteTable::session(const std::string& path, AuthedHandler h, std::uint64_t bodyLimit) {
    add(path, guarded(nullptr, std::move(h)), bodyLimit);
}

void RouteTable::permission(const std::string& code, const std::string& path, AuthedHandler h, std::uint64_t bodyLimit) {
    add(path, guarded([&permissions = services_.permissions, code](
                           const Session& s) { return permissions.CanUser(s.UserID, code); },
                       std::move(h)),
        bodyLimit);
}

void RouteTable::dashboard(const std::string& code, const std::string& path, AuthedHandler h, std::uint64_t bodyLimit) {
    add(path, guarded([&permissions = services_.permissions, code](
                           const Session& s) { return permissions.CanUserDashboard(s.UserID, code); },
                       std::move(h)),
        bodyLimit);
}

void RouteTable::fileUpload(const std::string& code, const std::string& path, AuthedHandler h) {
    add(path, guarded([&permissions = services_.permissions, code](
                           const Session& s) { return permissions.CanUser(s.UserID, code); },
                       std::move(h)),
        http::kImportBodyLimit, "No se pudo leer el archivo");
}

http::Service RouteTable::service() { return http::serve(std::move(router_)); }

}  // namespace mercavo
