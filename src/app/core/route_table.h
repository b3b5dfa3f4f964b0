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

    // No guard.
    void open(const std::string& path, http::Handler h);
    void openPrefix(const std::string& prefix, http::Handler h);
    // Guarded routes take a JSON body of at most bodyLimit bytes (the catalogue imports pass
    // http::kImportBodyLimit); without a session they answer before the body is read.
    // A valid session (401 "No autenticado").
    void session(const std::string& path, AuthedHandler h, std::uint64_t bodyLimit = http::kDefaultBodyLimit);
    // A valid session and the permission (403 "Sin permiso").
    void permission(const std::string& code, const std::string& path, AuthedHandler h,
                    std::uint64_t bodyLimit = http::kDefaultBodyLimit);
    // A valid session and the permission or the umbrella `dashboard` (403 "Sin permiso").
    void dashboard(const std::string& code, const std::string& path, AuthedHandler h,
                   std::uint64_t bodyLimit = http::kDefaultBodyLimit);

    // A valid session and the permission; the body is a raw file of at most 32 MiB, a larger one
    // answered 400 "No se pudo leer el archivo".
    void fileUpload(const std::string& code, const std::string& path, AuthedHandler h);

    // The finished table, as the servers serve it: each route's admission (body limit, session)
    // and its handler.
    http::Service service();

private:
    http::Handler guarded(std::function<bool(const Session&)> allowed, AuthedHandler h);
    void add(const std::string& path, http::Handler h, std::uint64_t bodyLimit,
             std::string tooLargeMessage = "JSON invalido");

    Services& services_;
    http::Router router_;
};

}  // namespace mercavo
