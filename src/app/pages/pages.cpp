/*
 * Serves the pages a browser opens directly, and decides from start-up state, configuration and
 * session which one a visitor gets. registerRoutes binds the paths to handlers, most of them
 * lambdas that capture this, so the Pages object must stay alive while routes are served. A visit
 * to home is sent to login until start-up is ready, and login shows the start-up page in that
 * time; after a login the browser returns to home with a session cookie. pageData is the shared
 * step that gives the templates their common fields.
 */
#include "app/pages/pages.h"

#include <chrono>

#include "app/auth/auth.h"
#include "app/core/respond.h"
#include "app/core/route_table.h"
#include "app/pages/web_assets.h"
#include "build_info.h"
#include "http/form.h"
#include "util/text.h"

namespace mercavo {

using http::Json;

Json Pages::pageData(Json page) const {
    const Brand& brand = s_.cfg.brand;
    Json data = {
        {"AppName", brand.AppName},
        {"AppVersion", brand.version()},
        {"Developer", brand.Developer},
        {"CopyrightYear", brand.CopyrightYear},
    };
    // Merged last so a page can override a common field by passing the same key.
    for (auto& [key, value] : page.items()) data[key] = value;
    return data;
}

bool Pages::IsConfigured() {
    try {
        // Both parts are needed: users without a DBKey, or a key without users, count as
        // unconfigured, as does an exception from HasUsers.
        return auth_.HasUsers() && !s_.cfg.DBKey.empty();
    } catch (const std::exception&) {
        return false;
    }
}

void Pages::renderStartupPage(http::Response& res) {
    RenderStatus(res, 200, s_.templates, "startup_check", pageData({{"Title", "Verificando base de datos"}}));
}

Json Pages::loginPageData(const std::string& selectedUser, const std::string& error) {
    bool defaultAdmin = auth_.DefaultAdminActive();
    std::vector<LoginUser> users;
    try {
        users = auth_.LoginUsers();
    } catch (const std::exception&) {
        // The page still opens; the list is just empty.
    }
    std::string selected(trimSpace(selectedUser));
    // Chosen before the placeholder user is added. With users caja1 and caja2 and a blank
    // selectedUser, admin is taken if the default admin is active, otherwise caja1.
    if (selected.empty()) selected = defaultAdmin ? "admin" : (users.empty() ? "" : users.front().Username);
    if (users.empty()) users.push_back({"admin", "admin"});
    Json list = Json::array();
    for (const auto& u : users)
        list.push_back({{"Username", u.Username}, {"Label", u.Label}, {"Selected", u.Username == selected}});
    return pageData({
        {"Title", "Ingreso"},
        {"DefaultAdminActive", defaultAdmin},
        {"DefaultUser", "admin"},
        {"DefaultPass", build::kInitialAdminPassword},
        {"LoginUsers", list},
        {"SelectedUser", selected},
        {"LoginError", error},
        {"TestMode", s_.cfg.brand.TestMode},
    });
}

void Pages::renderLogin(http::Response& res, int status, const std::string& selectedUser, const std::string& error) {
    RenderStatus(res, status, s_.templates, "login", loginPageData(selectedUser, error));
}

void Pages::home(const http::Request& req, http::Response& res) {
    // Tested before IsConfigured, which asks for users and could turn a failure during start-up
    // into a redirect to set-up.
    if (!s_.startup.snapshot().ready) return res.redirect(303, "/login");
    if (!IsConfigured()) {
        // "/setup" itself lands here again; answer it instead of redirecting in a loop.
        if (req.path == "/setup")
            return res.text(503, "La instalacion no esta completa: revisa que app.env tenga POS_DB_KEY con valor y "
                                 "reinicia el programa.");
        return res.redirect(303, "/setup");
    }
    auto session = currentSession(s_, req);
    if (!session) return res.redirect(303, "/login");
    // Comes before the main page so that a user with a pending change cannot open it; the change
    // page accepts such a session and passes the flag on as Required.
    if (session->MustChangePassword) return res.redirect(303, "/cambiar-clave");
    RenderStatus(res, 200, s_.templates, "app",
                 pageData({{"Title", s_.cfg.brand.AppName},
                           {"User", session->Username},
                           {"Role", session->Role},
                           {"DefaultPass", build::kInitialAdminPassword}}));  // named by the help centre
}

void Pages::login(const http::Request& req, http::Response& res) {
    // During start-up every request to the login page sees the start-up page instead.
    if (!s_.startup.snapshot().ready) return renderStartupPage(res);
    if (!allowMethods(req, res, {"GET", "POST"})) return;
    if (req.method == "GET") return renderLogin(res, 200, "", "");

    std::string address = clientIP(req);
    std::map<std::string, std::string> form;
    bool formOK = true;
    try {
        // Parsed before the lock is tested so the 429 page can keep the typed name; a failed parse
        // leaves the form empty and is answered after that test.
        form = http::parseForm(req);
    } catch (const std::exception&) {
        formOK = false;
    }
    std::string username = form["username"];
    // Shared by both ways of meeting a lock: found before the login, or thrown by it. The captures
    // are references, so it has to be used within this call.
    auto tooMany = [&](const TooManyAttempts& e) {
        res.setHeader("Retry-After", std::to_string(e.retryAfterSeconds()));
        renderLogin(res, 429, username, e.what());
    };
    LoginThrottle::Clock::duration left{};
    if (s_.loginThrottle.locked(address, &left)) return tooMany(TooManyAttempts(left));
    if (!formOK) return renderLogin(res, 400, "", "Formulario invalido. Intenta de nuevo.");
    std::pair<std::string, Session> login;
    try {
        // The address goes along, and this method itself records neither failures nor successes in
        // the throttle. The TooManyAttempts handler comes first because handlers are tried in
        // order.
        login = auth_.Login(username, form["password"], address);
    } catch (const TooManyAttempts& e) {
        return tooMany(e);  // other attempts from the address locked it meanwhile
    } catch (const BusinessError&) {
        return renderLogin(res, 401, username, "Usuario o clave invalidos. Revisa los datos e intenta de nuevo.");
    }
    res.headers.insert("Set-Cookie", sessionCookie(login.first, login.second.Expires));
    res.redirect(303, "/");
}

void Pages::registerRoutes(RouteTable& routes) {
    routes.open("/", [this](const http::Request& req, http::Response& res) { home(req, res); });
    routes.open("/startup", [this](const http::Request& req, http::Response& res) {
        if (allowMethods(req, res, {"GET"})) renderStartupPage(res);
    });
    routes.form("/login", [this](const http::Request& req, http::Response& res) { login(req, res); });
    routes.open("/logout", [this](const http::Request& req, http::Response& res) {
        std::string token = sessionToken(req);
        // With an empty token, Logout and the clearing cookie are skipped, leaving just the
        // redirect.
        if (!token.empty()) {
            auth_.Logout(token);
            res.headers.insert("Set-Cookie", "pos_session=; Path=/; Max-Age=0; HttpOnly");
        }
        res.redirect(303, "/login");
    });
    routes.open("/cambiar-clave", [this](const http::Request& req, http::Response& res) {
        if (!allowMethods(req, res, {"GET"})) return;
        auto session = currentSession(s_, req);
        if (!session) return res.redirect(303, "/login");
        RenderStatus(res, 200, s_.templates, "cambiar_clave",
                     pageData({{"Title", "Cambiar clave"},
                               {"User", session->Username},
                               {"Required", session->MustChangePassword}}));
    });
    routes.open("/api/startup/status", [this](const http::Request&, http::Response& res) {
        // The three values come from one snapshot; a fresh call for each could pair a ready flag
        // with an older message.
        auto snap = s_.startup.snapshot();
        http::writeJSON(res, {
                                 {"ready", snap.ready},
                                 {"message", snap.message},
                                 {"wait_ms", std::chrono::duration_cast<std::chrono::milliseconds>(snap.wait).count()},
                                 {"redirect_to", "/login"},
                             });
    });
    routes.open("/static/app.css", serveCSS);
    routes.open("/static/app.js", serveJS);
    routes.open("/static/zxing.min.js", serveZXing);
    routes.openPrefix("/static/brand/", serveBrand);
}

}  // namespace mercavo
