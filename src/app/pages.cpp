// Server-rendered pages, the start-up status and the login/logout flow.
#include <chrono>

#include "app/app.h"
#include "app/errors.h"
#include "app/respond.h"
#include "app/web_assets.h"
#include "build_info.h"
#include "http/form.h"
#include "util/text.h"

namespace mercavo {

using http::Json;

Json App::pageData(Json page) const {
    Json data = {
        {"AppName", cfg_.brand.AppName},
        {"AppVersion", cfg_.brand.version()},
        {"Developer", cfg_.brand.Developer},
        {"CopyrightYear", cfg_.brand.CopyrightYear},
    };
    // The page's own keys are written last, so a page that passes AppName replaces the common
    // value.
    for (auto& [key, value] : page.items()) data[key] = value;
    return data;
}

bool App::IsConfigured() {
    try {
        // An exception from HasUsers counts as not configured, so home goes to set-up instead of
        // failing.
        return HasUsers() && !cfg_.DBKey.empty();
    } catch (const std::exception&) {
        return false;
    }
}

void App::renderStartupPage(http::Response& res) {
    RenderStatus(res, 200, *templates_, "startup_check", pageData({{"Title", "Verificando base de datos"}}));
}

void App::startupStatusHandler(const http::Request&, http::Response& res) {
    auto snap = startup_->snapshot();
    http::writeJSON(res, {
                             {"ready", snap.ready},
                             {"message", snap.message},
                             {"wait_ms", std::chrono::duration_cast<std::chrono::milliseconds>(snap.wait).count()},
                             {"redirect_to", "/login"},
                         });
}

// The checks run from the most basic to the most specific: start-up, configuration, session,
// forced password change. The first one that fails answers the request, so the template is
// rendered only with a session in hand.
void App::home(const http::Request& req, http::Response& res) {
    if (!startupReady()) return res.redirect(303, "/login");
    if (!IsConfigured()) {
        // "/setup" itself lands here again; answer it instead of redirecting in a loop.
        if (req.path == "/setup")
            return res.text(503, "La instalacion no esta completa: revisa que app.env tenga POS_DB_KEY con valor y "
                                 "reinicia el programa.");
        return res.redirect(303, "/setup");
    }
    auto session = CurrentSession(req);
    if (!session) return res.redirect(303, "/login");
    // The target page does not redirect on this flag, so the two cannot send the browser back and
    // forth.
    if (session->MustChangePassword) return res.redirect(303, "/cambiar-clave");
    RenderStatus(res, 200, *templates_, "app",
                 pageData({{"Title", cfg_.brand.AppName}, {"User", session->Username}, {"Role", session->Role}}));
}

void App::startupPage(const http::Request& req, http::Response& res) {
    if (!allowMethods(req, res, {"GET"})) return;
    renderStartupPage(res);
}

void App::changePasswordPage(const http::Request& req, http::Response& res) {
    if (!allowMethods(req, res, {"GET"})) return;
    auto session = CurrentSession(req);
    if (!session) return res.redirect(303, "/login");
    RenderStatus(res, 200, *templates_, "cambiar_clave",
                 pageData({{"Title", "Cambiar clave"}, {"User", session->Username}, {"Required", session->MustChangePassword}}));
}

Json App::loginPageData(const std::string& selectedUser, const std::string& error) {
    bool defaultAdmin = DefaultAdminActive();
    std::vector<LoginUser> users;
    try {
        users = LoginUsers();
    } catch (const std::exception&) {
        // The page still opens; the list is just empty.
    }
    std::string selected(trimSpace(selectedUser));
    // A blank choice becomes admin while the default admin is active, otherwise the first user. A
    // name from the caller is kept, trimmed, even if no listed user has it; then no entry is
    // marked as selected.
    if (selected.empty()) selected = defaultAdmin ? "admin" : (users.empty() ? "" : users.front().Username);
    // Added after the choice above, so the list offered is never empty, even when LoginUsers
    // threw.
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
        {"TestMode", cfg_.brand.TestMode},
    });
}

void App::renderLogin(http::Response& res, int status, const std::string& selectedUser, const std::string& error) {
    RenderStatus(res, status, *templates_, "login", loginPageData(selectedUser, error));
}

void App::login(const http::Request& req, http::Response& res) {
    // During start-up every request to the login page sees the start-up page instead.
    if (!startupReady()) return renderStartupPage(res);
    if (!allowMethods(req, res, {"GET", "POST"})) return;
    if (req.method == "GET") return renderLogin(res, 200, "", "");

    std::string address = clientIP(req);
    LoginThrottle::Clock::duration left{};
    std::map<std::string, std::string> form;
    bool formOK = true;
    try {
        // A form that cannot be read is only noted here, since a locked address must get its 429
        // before the form is judged.
        form = http::parseForm(req);
    } catch (const std::exception&) {
        formOK = false;
    }
    std::string username = form["username"];
    if (!loginThrottle_.allow(address, &left)) {
        // The cast drops the fraction and 1 is added: 59.4 seconds left becomes 60, and a lock
        // with 0.3 left asks for 1, not 0.
        res.setHeader("Retry-After", std::to_string(std::chrono::duration_cast<std::chrono::seconds>(left).count() + 1));
        return renderLogin(res, 429, username, "Demasiados intentos. Espera unos minutos antes de reintentar.");
    }
    if (!formOK) return renderLogin(res, 400, "", "Formulario invalido. Intenta de nuevo.");
    std::pair<std::string, Session> login;
    try {
        login = Login(username, form["password"]);
    } catch (const BusinessError&) {
        // Only a BusinessError counts against the address; any other exception leaves login
        // without a failure being recorded.
        loginThrottle_.recordFailure(address);
        return renderLogin(res, 401, username, "Usuario o clave invalidos. Revisa los datos e intenta de nuevo.");
    }
    // A success wipes the earlier failures, so they do not add to later slips from the same
    // address.
    loginThrottle_.reset(address);
    res.headers.insert("Set-Cookie", sessionCookie(login.first, login.second.Expires));
    // 303 makes the browser follow with a GET, so reloading the home page does not post the
    // password again.
    res.redirect(303, "/");
}

void App::logout(const http::Request& req, http::Response& res) {
    if (!http::cookieValue(req, "pos_session").empty()) {
        Logout(req);
        // Max-Age=0 makes the browser drop the cookie; its name and path have to match those it
        // was set with.
        res.headers.insert("Set-Cookie", "pos_session=; Path=/; Max-Age=0; HttpOnly");
    }
    res.redirect(303, "/login");
}

}  // namespace mercavo
