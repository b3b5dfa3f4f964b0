#pragma once
// The route table with its guards. Each area adds its routes in its own registerRoutes, one line
// per path; every handler's failures (anything thrown) become answers through writeError.
#include <functional>
#include <string>

#include "app/core/services.h"
#include "app/core/sessions.h"
#include "http/message.h"
#include "http/router.h"

namespace mercavo {

using AuthedHandler = std::function<void(const http::Request&, http::Response&, const Session&)>;
// A guarded route's own step at admission, once its guard let the caller through: it sees the
// request's head and the caller's session, never the body, and may answer at once or take a hold
// for the request (http::Admission). What it throws becomes the answer, as in a handler.
using AdmitStep = std::function<void(const http::Request& head, const Session&, http::Admission&)>;

// The token of the request's session cookie `pos_session` (the first one), or empty.
std::string sessionToken(const http::Request& req);
// The live session named by the request's cookie, with its user's role as it is now; a session
// whose user was deactivated or got a new password since it opened is ended instead.
std::optional<Session> currentSession(Services& s, const http::Request& req);
// The address the login throttle counts: the remote host without its port.
std::string clientIP(const http::Request& req);
// Set-Cookie value of a new session: HttpOnly, SameSite=Strict, Path=/, expiring with the session.
std::string sessionCookie(const std::string& token, int64_t expiresUnix);

class RouteTable {
public:
    // fallback: the handler of every path not in the table.
    RouteTable(Services& services, http::Handler fallback);

    // No guard and no body: answered from the request's head, before any body is read.
    void open(const std::string& path, http::Handler h);
    void openPrefix(const std::string& prefix, http::Handler h);
    // No guard; a form body of at most http::kFormBodyLimit bytes (the login).
    void form(const std::string& path, http::Handler h);

    // Guarded routes: the guard is decided at admission, so a caller without a session (401
    // "No autenticado") or without the permission (403 "Sin permiso") is answered before the body
    // is read; the handler checks again. Their JSON body is at most bodyLimit bytes (the catalogue
    // imports pass http::kImportBodyLimit); `admit` is the route's own step at admission.
    // A valid session.
    void session(const std::string& path, AuthedHandler h, std::uint64_t bodyLimit = http::kDefaultBodyLimit,
                 AdmitStep admit = nullptr);
    // A valid session and the permission.
    void permission(const std::string& code, const std::string& path, AuthedHandler h,
                    std::uint64_t bodyLimit = http::kDefaultBodyLimit, AdmitStep admit = nullptr);
    // A valid session and the permission or the umbrella `dashboard`.
    void dashboard(const std::string& code, const std::string& path, AuthedHandler h,
                   std::uint64_t bodyLimit = http::kDefaultBodyLimit);

    // A valid session and the permission; the body is a raw file of at most 32 MiB, a larger one
    // answered 400 "No se pudo leer el archivo".
    void fileUpload(const std::string& code, const std::string& path, AuthedHandler h, AdmitStep admit = nullptr);

    // The finished table, as the servers serve it: each route's admission (body limit, guard, own
    // step) and its handler.
    http::Service service();

private:
    // Whether the caller's session passes the guard; none: any session does.
    using Allowed = std::function<bool(const Session&)>;
    void add(const std::string& path, Allowed allowed, AuthedHandler h, std::uint64_t bodyLimit, AdmitStep admit,
             std::string tooLargeMessage = "JSON invalido");
    Allowed permitted(const std::string& code) const;

    Services& services_;
    http::Router router_;
};

}  // namespace mercavo
