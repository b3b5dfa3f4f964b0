// The route table and its guards. Every feature registers its routes here, one line each.
#include "app/app.h"
#include "app/respond.h"
#include "app/web_assets.h"
#include "http/router.h"

namespace mercavo {

// Wraps a handler so that it runs only with a session, looked up on each request; without one the
// answer is 401 and h is not called.
http::Handler App::requireAuth(AuthedHandler h) {
    return [this, h = std::move(h)](const http::Request& req, http::Response& res) {
        auto session = CurrentSession(req);
        if (!session) return res.text(401, "No autenticado");
        h(req, res, *session);
    };
}

// Nests the permission check inside requireAuth, so a missing session gives 401 and a session
// without the permission gives the forbidden answer.
http::Handler App::require(std::string code, AuthedHandler h) {
    return requireAuth([this, code = std::move(code), h = std::move(h)](const http::Request& req, http::Response& res,
                                                                        const Session& s) {
        if (!CanUser(s.UserID, code)) return forbidden(res);
        h(req, res, s);
    });
}

// Same nesting as require, but the code is checked with CanUserDashboard.
http::Handler App::requireDashboard(std::string code, AuthedHandler h) {
    return requireAuth([this, code = std::move(code), h = std::move(h)](const http::Request& req, http::Response& res,
                                                                        const Session& s) {
        if (!CanUserDashboard(s.UserID, code)) return forbidden(res);
        h(req, res, s);
    });
}

http::Service App::Routes() {
    using Plain = void (App::*)(const http::Request&, http::Response&);
    using Authed = void (App::*)(const http::Request&, http::Response&, const Session&);
    // Both adapters turn a member function pointer into a handler bound to this App, which must
    // therefore outlive the returned service.
    auto plain = [this](Plain h) -> http::Handler {
        return [this, h](const http::Request& req, http::Response& res) { (this->*h)(req, res); };
    };
    auto authed = [this](Authed h) -> AuthedHandler {
        return [this, h](const http::Request& req, http::Response& res, const Session& s) { (this->*h)(req, res, s); };
    };

    http::Router r(plain(&App::home));
    r.setSessionCheck([this](const http::Request& req) { return CurrentSession(req).has_value(); });
    // Marks the routes that need a session for the router. The wrapped handlers still look the
    // session up themselves, because they need it as an argument.
    const http::RouteOptions guarded{.needsSession = true};
    r.handle("/", plain(&App::home));
    r.handle("/startup", plain(&App::startupPage));
    r.handle("/login", plain(&App::login));
    r.handle("/logout", plain(&App::logout));
    r.handle("/cambiar-clave", plain(&App::changePasswordPage));
    r.handle("/mobile", plain(&App::mobileSetupHandler));
    r.handle("/static/app.css", serveCSS);
    r.handle("/static/app.js", serveJS);
    r.handle("/static/zxing.min.js", serveZXing);
    r.handlePrefix("/static/brand/", serveBrand);
    // Registered without a guard, like the pages and static files above, so it answers without a
    // login.
    r.handle("/api/startup/status", plain(&App::startupStatusHandler));
    // This route and the next ask only for a session, so each user can reach them; the ones after
    // them also need "admin".
    r.handle("/api/account/password", requireAuth(authed(&App::changePasswordHandler)), guarded);
    r.handle("/api/session", requireAuth(authed(&App::sessionHandler)), guarded);
    r.handle("/api/network", require("admin", authed(&App::networkHandler)), guarded);
    r.handle("/api/network/qr.png", require("admin", authed(&App::networkQRHandler)), guarded);
    r.handle("/api/settings", require("admin", authed(&App::settingsHandler)), guarded);
    r.handle("/api/settings/help", require("admin", authed(&App::helpSettingsHandler)), guarded);
    r.handle("/api/users", require("admin", authed(&App::usersHandler)), guarded);
    r.handle("/api/users/update", require("admin", authed(&App::userUpdateHandler)), guarded);
    r.handle("/api/users/delete", require("admin", authed(&App::userDeleteHandler)), guarded);
    // The router is moved away here, so routes have to be added before this line.
    return http::serve(std::move(r));
}

}  // namespace mercavo
