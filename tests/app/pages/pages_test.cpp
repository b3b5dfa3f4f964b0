// Page flow, static files, brand images, the phone set-up page and the QR code, through HTTP.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <regex>

#include "support/test_server.h"

namespace mercavo {
namespace {

using http::Json;
using test::httpRequest;
using test::TestApp;

// Exact substring test, so case, spacing and HTML entities in the expected text must match the
// page.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// One admin cookie carries the whole walk: login, redirect to the change page, password change
// over the API, then the app. The steps must keep this order, because the later expectations rest
// on the state the earlier ones leave in the same TestApp.
TEST(Pages, FlowFromLoginThroughForcedChangeToTheApp) {
    TestApp t;
    // Without a session every page leads to the login.
    for (const char* path : {"/", "/api/desconocida", "/ventas", "/cambiar-clave"}) {
        // The unknown API path gets the same redirect instead of a 404: the missing session is
        // answered before the missing route.
        auto res = t.get(path);
        EXPECT_EQ(res.status, 303) << path;
        EXPECT_EQ(res.header("location"), "/login") << path;
    }
    auto login = t.get("/login");
    ASSERT_EQ(login.status, 200);
    EXPECT_EQ(login.header("content-type"), "text/html; charset=utf-8");
    for (const char* text : {"Instalacion nueva", "<code>admin</code>", "<code>borde579</code>", "Ingreso", "Ingresar",
                             "name=\"username\"", "name=\"password\"", "Ventas, inventario, clientes y cartera en modo local."})
        EXPECT_TRUE(has(login.body, text)) << text;

    // login() hands back a complete header line, which is why the same value can go straight into
    // the header list of httpRequest below.
    std::string admin = t.login("admin", "borde579");
    auto home = t.get("/", admin);
    EXPECT_EQ(home.status, 303);
    EXPECT_EQ(home.header("location"), "/cambiar-clave");
    auto change = t.get("/cambiar-clave", admin);
    EXPECT_EQ(change.status, 200);
    EXPECT_TRUE(has(change.body, "Paso obligatorio"));
    EXPECT_TRUE(has(change.body, "Cambia tu clave"));
    // The change itself goes through /api/account/password, so the page refuses a POST.
    EXPECT_EQ(httpRequest("POST", t.url("/cambiar-clave"), "", {admin}).status, 405);
    // The API still answers a user who must change the password.
    EXPECT_EQ(t.get("/api/session", admin).status, 200);

    ASSERT_EQ(t.post("/api/account/password", R"({"current":"borde579","new":"clave-nueva-9"})", admin).status, 200);
    // The cookie from before the change is used again: changing the password keeps this session
    // alive, and / now answers with the app instead of a redirect.
    auto app = t.get("/", admin);
    ASSERT_EQ(app.status, 200);
    for (const char* text : {"Ventas", "Inventario", "Clientes", "Cuadre de caja", "Configuracion", "Ayuda", "Salir",
                             "/static/zxing.min.js", "/static/app.js"})
        EXPECT_TRUE(has(app.body, text)) << text;
    EXPECT_FALSE(has(t.get("/cambiar-clave", admin).body, "Paso obligatorio"));
    // After the change the new-installation note is gone.
    EXPECT_FALSE(has(t.get("/login").body, "Instalacion nueva"));
}

TEST(Pages, AnInstallationWithoutUsersGoesToSetupWithoutALoop) {
    TestApp t;
    t.db().run([](db::Conn& c) { c.exec("DELETE FROM user_permissions; DELETE FROM users;"); });
    // With no user left nobody could log in, so / points to /setup rather than /login.
    EXPECT_EQ(t.get("/").header("location"), "/setup");
    // /setup has to answer by itself, here with a 503; another redirect from this page is what
    // could close a loop.
    auto setup = t.get("/setup");
    EXPECT_EQ(setup.status, 503);
    EXPECT_NE(setup.body.find("POS_DB_KEY"), std::string::npos);
}

TEST(Pages, LoginListAndEscaping) {
    TestApp t;
    // The user name itself holds markup, so it must come out escaped wherever the login page
    // prints it.
    t.addUser("<b>zoe</b>", "clave-zoe-1", "cajero", {"sales"});
    t.db().run([](db::Conn& c) {
        c.exec("UPDATE users SET first_name = 'Zoe', last_name = 'Ruiz' WHERE username = '<b>zoe</b>'");
    });
    // LoginUsers gives the raw label, "username - first last", with the markup intact. Escaping
    // belongs to the page rendering, which the checks on /login below cover.
    auto users = t.app().auth().LoginUsers();
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(users[0].Username, "admin");
    EXPECT_EQ(users[1].Label, "<b>zoe</b> - Zoe Ruiz");
    auto page = t.get("/login");
    EXPECT_FALSE(has(page.body, "<b>zoe</b>"));
    EXPECT_TRUE(has(page.body, "&lt;b&gt;zoe&lt;/b&gt;"));
    // A failed login keeps the typed user selected.
    auto failed = httpRequest("POST", t.url("/login"), "username=+%3Cb%3Ezoe%3C%2Fb%3E+&password=x",
                              {"Content-Type: application/x-www-form-urlencoded"});
    // The form value decodes to the user name with a space on both sides. The option can be
    // selected only if those spaces are dropped before the names are compared.
    EXPECT_EQ(failed.status, 401);
    // [^>]* keeps the match inside one option tag, so a "selected" on another user does not count.
    EXPECT_TRUE(std::regex_search(failed.body, std::regex("value=\"&lt;b&gt;zoe&lt;/b&gt;\"[^>]*selected")))
        << failed.body;
}

TEST(Pages, StaticFilesRevalidateWithEntityTags) {
    TestApp t;
    for (const char* path : {"/static/app.js", "/static/app.css", "/static/zxing.min.js"}) {
        // No cookie is sent here: the static files must load for the login page, before there is a
        // session.
        auto first = t.get(path);
        ASSERT_EQ(first.status, 200) << path;
        EXPECT_EQ(first.header("cache-control"), "no-cache");
        std::string etag = first.header("etag");
        // The quotes are part of the tag: 32 hex digits between them, 34 characters in all. It is
        // sent back unchanged in If-None-Match, quotes included.
        EXPECT_TRUE(std::regex_match(etag, std::regex("\"[0-9a-f]{32}\""))) << etag;
        auto again = httpRequest("GET", t.url(path), "", {"If-None-Match: " + etag});
        EXPECT_EQ(again.status, 304);
        EXPECT_EQ(again.body, "");
        // The W/ prefix makes the tag a different string, so the full file comes back, and a POST
        // is served like a GET.
        EXPECT_EQ(httpRequest("POST", t.url(path), "", {"If-None-Match: W/" + etag}).status, 200);
    }
    auto icon = t.get("/static/brand/quindra-icon-128.png");
    EXPECT_EQ(icon.status, 200);
    EXPECT_EQ(icon.header("content-type"), "image/png");
    for (const char* path : {"/static/brand/QUINDRA-ICON-128.png", "/static/brand/notas.txt",
                             "/static/brand/..%2f..%2fetc%2fpasswd", "/static/brand/", "/static/brand/nada.svg"}) {
        // Wrong case, a file of another type, encoded slashes, an empty name and an unknown image
        // all end in the same plain 404. The frame header shows that these answers pass through
        // the common header step too.
        auto res = t.get(path);
        EXPECT_EQ(res.status, 404) << path;
        EXPECT_EQ(res.body, "404 page not found\n");
        EXPECT_EQ(res.header("x-frame-options"), "DENY");
    }
}

TEST(Network, AddressesQRCodeAndPhonePage) {
    TestApp t;
    std::string admin = t.login("admin", "borde579");
    auto res = t.get("/api/network", admin);
    ASSERT_EQ(res.status, 200);
    Json net = Json::parse(res.body);
    // The addresses depend on the machine running the test, so the expected values come from the
    // app's own configuration instead of fixed text.
    const Config& cfg = t.app().config();
    auto urls = cfg.MobileHTTPSURLs();
    // Without any address the API sends null and not an empty array; a client has to accept both
    // null and a list.
    EXPECT_EQ(net["mobile_urls"], urls.empty() ? Json(nullptr) : Json(urls));
    EXPECT_EQ(net["mobile_url"], cfg.MobileURL());
    EXPECT_EQ(net["mobile_setup_url"], "/mobile");
    EXPECT_EQ(net["desktop_url"], cfg.LocalURL());

    // The sales permission alone does not open the network data, and the image is refused as well
    // as the JSON, since it carries the same address.
    t.addUser("caja", "clave-caja-1", "cajero", {"sales"});
    std::string cashier = t.login("caja", "clave-caja-1");
    EXPECT_EQ(t.get("/api/network", cashier).status, 403);
    EXPECT_EQ(t.get("/api/network/qr.png", cashier).status, 403);

    // The extra ts parameter must not change the result.
    auto qr = t.get("/api/network/qr.png?ts=1", admin);
    ASSERT_EQ(qr.status, 200);
    EXPECT_EQ(qr.header("content-type"), "image/png");
    EXPECT_EQ(qr.header("cache-control"), "no-store");
    // The image goes to a file because the two command line tools below read it from there. It
    // lies in the test's own directory.
    std::string file = t.dir.file("qr.png");
    test::writeAll(file, qr.body);
    std::string out;
    // zbarimg must be installed: its error output is discarded, so without it the text stays empty
    // and the comparison fails. --raw leaves just the decoded content, followed by the line break
    // expected below.
    FILE* p = ::popen(("zbarimg --raw -q " + file + " 2>/dev/null").c_str(), "r");
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    EXPECT_EQ(out, cfg.MobileURL() + "\n");
    EXPECT_TRUE(has(cfg.MobileURL(), ":" + std::to_string(cfg.TLSPort))) << "the port actually bound";
    std::string identify;
    // The file tool prints a PNG's width and height, which gives the pixel size without decoding
    // the image here.
    p = ::popen(("file " + file).c_str(), "r");
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) identify.append(buf, n);
    ::pclose(p);
    EXPECT_TRUE(has(identify, "220 x 220")) << identify;

    // Opened without a cookie, because a phone reaches this page before anyone has logged in on
    // it.
    auto mobile = t.get("/mobile");
    EXPECT_EQ(mobile.status, 200);
    EXPECT_TRUE(has(mobile.body, "Mercavo en celular"));
    EXPECT_TRUE(has(mobile.body, "Usa HTTPS en la misma red Wi-Fi del PC."));
    for (const auto& url : urls) EXPECT_TRUE(has(mobile.body, url));
    EXPECT_EQ(httpRequest("POST", t.url("/mobile")).status, 405);
}

// Runs the real program three times on one data directory and port. Each block stops its process
// before the next begins, so what carries over is what was stored on disk.
TEST(StartupFlow, PagesWaitForTheDatabaseAndTheForcedChangeSurvivesRestarts) {
    test::TempDir dir;
    int port = test::freePort();
    std::vector<std::string> args = {"-data", dir.path(), "-desktop=false", "-host", "127.0.0.1", "-port",
                                     std::to_string(port)};
    std::string base = "http://127.0.0.1:" + std::to_string(port);
    // Returns once the program has reported the database ready, so the requests that follow find
    // it listening. The caller owns the process.
    auto start = [&] {
        auto p = std::make_unique<test::Process>(MERCAVO_BINARY, args, std::map<std::string, std::string>{{"MERCAVO_DISABLE_UPDATES", "1"}});
        EXPECT_TRUE(p->waitForOutput("Base de datos lista.")) << p->output();
        return p;
    };
    // Cuts the cookie at the first semicolon: "id=abc; Path=/" becomes "Cookie: id=abc". A login
    // without a cookie gives an empty string. The password goes into the form body unencoded, so
    // it must not hold characters such as & or +.
    auto loginAs = [&](const std::string& pass) {
        auto res = httpRequest("POST", base + "/login", "username=admin&password=" + pass,
                               {"Content-Type: application/x-www-form-urlencoded"});
        std::string c = res.header("set-cookie");
        return c.empty() ? std::string() : "Cookie: " + c.substr(0, c.find(';'));
    };
    {
        auto p = start();
        // The start-up page is shown for at least three seconds, on the login page too.
        auto status = Json::parse(test::httpGet(base + "/api/startup/status").body);
        EXPECT_EQ(status["ready"], false);
        EXPECT_EQ(status["message"], "Verificando base de datos...");
        EXPECT_GT(status["wait_ms"].get<int>(), 0);
        EXPECT_TRUE(has(test::httpGet(base + "/login").body, "Verificando base de datos"));
        EXPECT_EQ(test::httpGet(base + "/").header("location"), "/login");
        // 3100 ms is just over the three seconds, so the status must have changed by now.
        std::this_thread::sleep_for(std::chrono::milliseconds(3100));
        EXPECT_EQ(Json::parse(test::httpGet(base + "/api/startup/status").body)["message"], "Base de datos lista.");
        // Clearing the flag by hand does not help while the default password is in use.
        p->signal(SIGINT);
        EXPECT_EQ(p->wait(), 0);
    }
    {
        // Opened while no server is running, and closed with the block before the next start.
        auto db = db::Database::Open(dir.file("pos.db"));
        db->run([](db::Conn& c) { c.exec("UPDATE users SET must_change_password = 0"); });
    }
    {
        auto p = start();
        std::this_thread::sleep_for(std::chrono::milliseconds(3000));
        std::string admin = loginAs("borde579");
        // The flag in the table is 0 by now, yet the redirect remains, so the default password
        // alone is enough to force the change.
        EXPECT_EQ(test::httpGet(base + "/", {admin}).header("location"), "/cambiar-clave");
        EXPECT_EQ(test::httpRequest("POST", base + "/api/account/password", R"({"current":"borde579","new":"otra-clave-1"})",
                                    {admin, "Content-Type: application/json"})
                      .status,
                  200);
        p->signal(SIGTERM);
        EXPECT_EQ(p->wait(), 0);
    }
    {
        auto p = start();
        std::this_thread::sleep_for(std::chrono::milliseconds(3000));
        std::string admin = loginAs("otra-clave-1");
        // Stops here if the new password was not kept across the restart; the next request needs a
        // real cookie.
        ASSERT_FALSE(admin.empty());
        EXPECT_EQ(test::httpGet(base + "/", {admin}).status, 200);  // not forced again
        p->signal(SIGINT);
        EXPECT_EQ(p->wait(), 0);
    }
}

TEST(Pages, AFailureInAPageIsAShortInternalErrorWithTheUsualHeaders) {
    TestApp t;
    std::string admin = t.login("admin", "borde579");
    // Dropping a table that /logout needs forces a database error inside a page handler.
    t.db().run([](db::Conn& c) { c.exec("DROP TABLE cart_reservations"); });
    auto res = t.get("/logout", admin);
    EXPECT_EQ(res.status, 500);
    // The fixed text must be the whole body, so no SQL message or table name reaches the browser.
    EXPECT_EQ(res.body, "Error interno del servidor\n");
    EXPECT_EQ(res.header("x-frame-options"), "DENY");
    EXPECT_EQ(res.header("cache-control"), "no-store");
}

}  // namespace
}  // namespace mercavo
