#include "app/core/route_table.h"

#include <fmt/chrono.h>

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

// The guard's answer: 401 without a live session, 403 when the session is not allowed; nothing
// when the caller may go on.
std::optional<http::Response> refusal(const std::optional<Session>& session,
                                      const std::function<bool(const Session&)>& allowed) {
    if (session && (!allowed || allowed(*session))) return std::nullopt;
    http::Response res;
    if (!session)
        res.text(401, "No autenticado");
    else
        forbidden(res);
    return res;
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
    std::tm tm = fmt::gmtime(static_cast<std::time_t>(expiresUnix));
    char date[64];
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return "pos_session=" + token + "; Path=/; Expires=" + date + "; HttpOnly; SameSite=Strict";
}

RouteTable::RouteTable(Services& services, http::Handler fallback)
    : services_(services), router_(answeringFailures(std::move(fallback))) {}

void RouteTable::open(const std::string& path, http::Handler h) {
    router_.handle(path, answeringFailures(std::move(h)), http::limitedTo(0));
}

void RouteTable::openPrefix(const std::string& prefix, http::Handler h) {
    router_.handlePrefix(prefix, answeringFailures(std::move(h)), http::limitedTo(0));
}

void RouteTable::form(const std::string& path, http::Handler h) {
    router_.handle(path, answeringFailures(std::move(h)), http::limitedTo(http::kFormBodyLimit));
}

void RouteTable::add(const std::string& path, Allowed allowed, AuthedHandler h, std::uint64_t bodyLimit, AdmitStep step,
                     std::string tooLargeMessage) {
    // The table is gone once built: the closures hold the services, never the table. The guard runs
    // at admission, before the body is read, and again in the handler, since the session or the
    // permission may be gone by the time a long body has arrived.
    auto admit = [&services = services_, allowed, step = std::move(step)](const http::Request& head, http::Admission& a) {
        auto session = currentSession(services, head);
        a.early = refusal(session, allowed);
        if (a.early || !step) return;
        try {
            step(head, *session, a);
        } catch (...) {
            a.early.emplace();
            writeError(*a.early, std::current_exception());
        }
    };
    auto handler = [&services = services_, allowed = std::move(allowed), h = std::move(h)](const http::Request& req,
                                                                                         http::Response& res) {
        auto session = currentSession(services, req);
        if (auto no = refusal(session, allowed)) return void(res = std::move(*no));
        h(req, res, *session);
    };
    router_.handle(path, answeringFailures(std::move(handler)),
                   {.bodyLimit = bodyLimit, .admit = std::move(admit), .tooLargeMessage = std::move(tooLargeMessage)});
}

RouteTable::Allowed RouteTable::permitted(const std::string& code) const {
    return [&permissions = services_.permissions, code](const Session& s) { return permissions.CanUser(s.UserID, code); };
}

void RouteTable::session(const std::string& path, AuthedHandler h, std::uint64_t bodyLimit, AdmitStep admit) {
    add(path, nullptr, std::move(h), bodyLimit, std::move(admit));
}

void RouteTable::permission(const std::string& code, const std::string& path, AuthedHandler h, std::uint64_t bodyLimit,
                            AdmitStep admit) {
    add(path, permitted(code), std::move(h), bodyLimit, std::move(admit));
}

void RouteTable::dashboard(const std::string& code, const std::string& path, AuthedHandler h, std::uint64_t bodyLimit) {
    add(path,
        [&permissions = services_.permissions, code](const Session& s) { return permissions.CanUserDashboard(s.UserID, code); },
        std::move(h), bodyLimit, nullptr);
}

void RouteTable::fileUpload(const std::string& code, const std::string& path, AuthedHandler h, AdmitStep admit) {
    add(path, permitted(code), std::move(h), http::kImportBodyLimit, std::move(admit), "No se pudo leer el archivo");
}

http::Service RouteTable::service() { return http::serve(std::move(router_)); }

}  // namespace mercavo
