// Sessions, login, the throttle, guards, the own password change and the session endpoint,
// through HTTP against the real application.
#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <thread>

#include "app/core/json_decode.h"
#include "app/core/route_table.h"
#include "app/core/sessions.h"
#include "util/password.h"
#include "support/test_server.h"

namespace mercavo {
namespace {

using test::HttpResult;
using test::httpRequest;
using test::TestApp;

// Sends the body as it is given, already form-encoded, so a test can also send broken encodings.
HttpResult postForm(TestApp& t, const std::string& body) {
    return httpRequest("POST", t.url("/login"), body, {"Content-Type: application/x-www-form-urlencoded"});
}

TEST(Login, CookieSessionsAndLogout) {
    TestApp t;
    auto ok = postForm(t, "username=admin&password=borde579");
    ASSERT_EQ(ok.status, 303);
    EXPECT_EQ(ok.header("location"), "/");
    std::string cookie = ok.header("set-cookie");
    EXPECT_TRUE(std::regex_match(cookie, std::regex("pos_session=[0-9a-f]{64}; Path=/; Expires=\\w{3}, \\d{2} \\w{3} "
                                                    "\\d{4} \\d{2}:\\d{2}:\\d{2} GMT; HttpOnly; SameSite=Strict")))
        << cookie;
    // Browsers hold a Secure cookie back on plain HTTP, so its presence here would break logins
    // over such a connection.
    EXPECT_EQ(cookie.find("Secure"), std::string::npos);

    std::string first = t.login("admin", "borde579");
    std::string second = t.login("admin", "borde579");
    // Two logins of one user must give two sessions, or the logout check further down would prove
    // nothing.
    ASSERT_NE(first, second);
    auto session = t.get("/api/session", first);
    ASSERT_EQ(session.status, 200) << session.body;
    auto json = http::Json::parse(session.body);
    EXPECT_EQ(json["username"], "admin");
    EXPECT_EQ(json["role"], "admin");
    EXPECT_EQ(json["must_change_password"], true);
    // The administrator holds the full set, so this number has to be raised or lowered along with
    // the permissions.
    EXPECT_EQ(json["permissions"].size(), 29u);
    EXPECT_EQ(json["business_name"], "Mi Negocio");
    EXPECT_EQ(json["business_ticket_messages"], http::Json::array());
    EXPECT_EQ(json["help_enabled"], true);
    EXPECT_EQ(json["timezone"], "America/Bogota");
    std::vector<std::string> keys;
    for (auto& [k, v] : json.items()) keys.push_back(k);
    // Compares the sequence too, so a field that is added, dropped or moved in the answer fails
    // here.
    EXPECT_EQ(keys, (std::vector<std::string>{"user_id", "username", "role", "must_change_password", "business_name",
                                              "business_address", "business_phone", "business_nit",
                                              "business_ticket_messages", "help_enabled", "permissions", "timezone",
                                              "mobile_https_url", "https_port"}));

    // Logging out ends only the session whose cookie was sent.
    auto out = t.get("/logout", first);
    EXPECT_EQ(out.status, 303);
    EXPECT_EQ(out.header("location"), "/login");
    EXPECT_NE(out.header("set-cookie").find("pos_session=; Path=/; Max-Age=0; HttpOnly"), std::string::npos);
    EXPECT_EQ(t.get("/api/session", first).status, 401);
    EXPECT_EQ(t.get("/api/session", second).status, 200);
    // Logging out without a session is no error; it leads to the login page like any other logout.
    EXPECT_EQ(t.get("/logout").status, 303);
}

TEST(Login, HashesOfOlderBuildsStillVerify) {
    // Older builds stored "$2a$" hashes of cost 10; for such passwords the bcrypt result is the same
    // as "$2b$", only the prefix differs.
    TestApp t;
    std::string hash = hashPassword("clave-de-antes");
    ASSERT_EQ(hash.rfind("$2b$10$", 0), 0u);
    // Cuts off the four characters "$2b$" and puts the old prefix in their place; the cost, salt
    // and digest stay the same.
    std::string older = "$2a$" + hash.substr(4);
    // The password "x" is only a filler: the next statement overwrites its hash directly in the
    // table.
    t.addUser("vieja", "x", "cajero", {"sales"});
    t.db().run([&](db::Conn& c) { c.execute("UPDATE users SET password_hash = ? WHERE username = 'vieja'", older); });
    EXPECT_NE(t.login("vieja", "clave-de-antes"), "");
    EXPECT_EQ(t.login("vieja", "otra-clave"), "");
    // This text does not begin with '$', so checkPassword turns it down before any bcrypt work.
    EXPECT_FALSE(checkPassword("x", "no-es-un-hash"));
}

TEST(Login, WrongUnknownAndInactiveUsersLookTheSame) {
    TestApp t;
    t.addUser("ana", "clave-de-ana", "cajero", {"sales"});
    t.db().run([](db::Conn& c) { c.execute("UPDATE users SET active = 0 WHERE username = 'ana'"); });
    // In order: a wrong password, an unknown user, the right password of an inactive user, and
    // empty fields. All must get the same status and message, so that the answer does not tell
    // which user names exist. Four failures stay below the limit of the throttle.
    for (const char* body : {"username=admin&password=mala", "username=nadie&password=borde579",
                             "username=ana&password=clave-de-ana", "username=&password="}) {
        auto res = postForm(t, body);
        EXPECT_EQ(res.status, 401) << body;
        EXPECT_EQ(res.header("set-cookie"), "");
        EXPECT_NE(res.body.find("Usuario o clave invalidos. Revisa los datos e intenta de nuevo."), std::string::npos);
    }
    // "%zz" is not a valid escape, so the form itself is refused with 400 instead of counting as a
    // wrong password.
    EXPECT_EQ(postForm(t, "username=admin&password=%zz").status, 400);
    EXPECT_EQ(httpRequest("PUT", t.url("/login")).status, 405);
}

TEST(Login, ThrottleLocksAfterEightFailuresAndSuccessClearsTheCount) {
    TestApp t;
    // Seven failures are one short of the limit, so the good login that follows is the eighth
    // attempt and must still be let through.
    for (int i = 0; i < 7; ++i) EXPECT_EQ(postForm(t, "username=admin&password=mala").status, 401);
    EXPECT_EQ(postForm(t, "username=admin&password=borde579").status, 303);  // count starts over
    // All eight are answered with 401: the eighth is still checked and only the attempt after it
    // meets the lock. Had the seven earlier failures been kept, 429 would show up sooner.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(postForm(t, "username=admin&password=mala").status, 401) << i;
    // A plus sign is a space in a form, so the name arrives as " admin ". Neither the spaces nor
    // the right password gets past the lock.
    auto locked = postForm(t, "username=+admin+&password=borde579");
    EXPECT_EQ(locked.status, 429);
    EXPECT_EQ(locked.header("retry-after"), "300");
    EXPECT_NE(locked.body.find("Demasiados intentos. Espera unos minutos antes de reintentar."), std::string::npos);
}

TEST(LoginThrottle, CountsAttemptsBeforeTheCheckAndPerUserName) {
    using namespace std::chrono;
    // Eight attempts, with 300 seconds for both the window and the lock. Times are passed in by
    // hand, so the test never has to wait.
    LoginThrottle th(8, seconds(300), seconds(300));
    auto t0 = LoginThrottle::Clock::now();
    LoginThrottle::Clock::duration left{};
    // Attempts spread beyond the window never lock.
    for (int i = 0; i < 7; ++i) ASSERT_TRUE(th.begin("a", "x", &left, t0));
    // This is the eighth attempt overall, but the first seven are more than 300 seconds old, so it
    // opens a new window as its first attempt.
    ASSERT_TRUE(th.begin("a", "x", &left, t0 + seconds(301)));
    // With the attempt at second 301 these make eight. The last one is allowed and starts a lock
    // that runs from second 302 to second 602.
    for (int i = 0; i < 7; ++i) ASSERT_TRUE(th.begin("a", "x", &left, t0 + seconds(302)));
    // The 8th attempt of the window still runs; it locks the address for what follows.
    EXPECT_FALSE(th.begin("a", "x", &left, t0 + seconds(303)));
    EXPECT_TRUE(th.locked("a", &left, t0 + seconds(303)));
    // The lock ends at second 602 and it is now second 303, which leaves 299.
    EXPECT_EQ(duration_cast<seconds>(left).count(), 299);
    EXPECT_TRUE(th.begin("b", "x", &left, t0 + seconds(303)));  // other addresses are unaffected
    EXPECT_FALSE(th.locked("a", &left, t0 + seconds(603)));     // lock over
    // An empty address is not throttled: 20 attempts are far past the limit and all of them pass.
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(th.begin("", "x", &left, t0));

    // A good login of one's own takes back only one's own failures: guesses at another account
    // still count, so alternating never escapes the lock.
    LoginThrottle mixed(8, seconds(300), seconds(300));
    // Each round leaves two failures for "jefa" and takes back the one attempt of "caja", so three
    // rounds add up to six.
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 2; ++i) ASSERT_TRUE(mixed.begin("c", "jefa", &left, t0));
        ASSERT_TRUE(mixed.begin("c", "caja", &left, t0));
        mixed.succeeded("c", "caja");
    }
    // The seventh and eighth failures; the second of them starts the lock. If a success cleared
    // the whole address, the count would stand at two here and the next check would pass.
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(mixed.begin("c", "jefa", &left, t0));
    EXPECT_FALSE(mixed.begin("c", "caja", &left, t0));
    // An attempt that ended before the password was checked is taken back.
    LoginThrottle withdrawn(2, seconds(300), seconds(300));
    // The limit is two, so the second attempt already locks the address; withdrawing it must lift
    // that lock as well as the count.
    ASSERT_TRUE(withdrawn.begin("d", "x", &left, t0));
    ASSERT_TRUE(withdrawn.begin("d", "x", &left, t0));
    withdrawn.withdraw("d", "x");
    EXPECT_FALSE(withdrawn.locked("d", &left, t0));
    // The sweep forgets counters whose window and lock are over.
    th.sweep(t0 + seconds(1000));
    mixed.sweep(t0 + seconds(1000));
    EXPECT_FALSE(mixed.locked("c", &left, t0 + seconds(1000)));
}

TEST(Guards, UnauthenticatedBeforeMethodAndPermission) {
    TestApp t;
    t.addUser("caja", "clave-caja-1", "cajero", {"sales"});
    std::string cashier = t.login("caja", "clave-caja-1");
    ASSERT_FALSE(cashier.empty());
    struct Case {
        std::string method, path, cookie;
        long status;
        std::string body;
    };
    // The DELETE without a session uses a method the path does not take and still gets 401, so the
    // session is checked before the method. The last two rows have a valid session and get 405 for
    // the wrong method, and the cashier gets 403 for a page outside the "sales" permission.
    const Case cases[] = {
        {"GET", "/api/session", "", 401, "No autenticado\n"},
        {"DELETE", "/api/account/password", "", 401, "No autenticado\n"},
        {"GET", "/api/settings", "Cookie: pos_session=desconocido", 401, "No autenticado\n"},
        {"GET", "/api/settings", cashier, 403, "Sin permiso\n"},
        {"GET", "/api/account/password", cashier, 405, "Metodo no permitido\n"},
        {"GET", "/api/settings/help", t.login("admin", "borde579"), 405, "Metodo no permitido\n"},
    };
    for (const auto& c : cases) {
        // login returns a complete "Cookie: ..." header line, so it can be passed on as a header.
        // An empty entry sends no cookie header at all.
        auto res = httpRequest(c.method, t.url(c.path), "", c.cookie.empty() ? std::vector<std::string>{} : std::vector{c.cookie});
        EXPECT_EQ(res.status, c.status) << c.method << " " << c.path;
        EXPECT_EQ(res.body, c.body) << c.path;
        EXPECT_EQ(res.header("content-type"), "text/plain; charset=utf-8");
        EXPECT_EQ(res.header("x-content-type-options"), "nosniff");
        EXPECT_EQ(res.header("x-frame-options"), "DENY");
    }
}

TEST(Guards, SessionExpiresAfterTenHours) {
    TestApp t;
    auto [token, session] = t.app().auth().Login("admin", "borde579", "");
    http::Request req;
    // The session cookie comes second, so the lookup has to search the whole header and not just
    // its start.
    req.headers.insert("Cookie", "otra=1; pos_session=" + token);
    ASSERT_TRUE(currentSession(t.app().services(), req));
    // Ten hours are 36000 seconds. The lower bound allows 10 seconds to go by between the login
    // and this check.
    EXPECT_GE(session.Expires - std::time(nullptr), 35990);
    EXPECT_LE(session.Expires - std::time(nullptr), 36000);
}

TEST(Permissions, DashboardUmbrellaAndCacheInvalidation) {
    TestApp t;
    int64_t all = t.addUser("jefe", "x", "cajero", {"dashboard"});
    int64_t period = t.addUser("contador", "x", "cajero", {"dashboard_period"});
    int64_t none = t.addUser("nadie", "x", "cajero", {});
    Permissions& a = t.app().permissions();
    // "dashboard" alone opens each of its parts, while a user who holds only one part gets that
    // part and no other.
    EXPECT_TRUE(a.CanUserDashboard(all, "dashboard_period"));
    EXPECT_TRUE(a.CanUserDashboard(all, "dashboard_today"));
    EXPECT_TRUE(a.CanUserDashboard(period, "dashboard_period"));
    EXPECT_FALSE(a.CanUserDashboard(period, "dashboard_today"));
    EXPECT_TRUE(a.CanUserAnyDashboard(period));
    EXPECT_FALSE(a.CanUserAnyDashboard(none));
    EXPECT_FALSE(a.CanUserDashboard(none, "dashboard_expected"));
    // Changes made behind the cache show after it is emptied.
    t.db().run([&](db::Conn& c) {
        // Written straight to the table, so the cache is not told about the change.
        c.execute("INSERT INTO user_permissions (user_id, permission_id) SELECT ?, id FROM permissions WHERE code = 'sales'", none);
    });
    // The old answer is expected here: it shows that the permissions come from the cache, which
    // gives the check after invalidate its meaning.
    EXPECT_FALSE(a.CanUser(none, "sales"));
    a.invalidate();
    EXPECT_TRUE(a.CanUser(none, "sales"));
    EXPECT_EQ(a.codesForUser(period), std::vector<std::string>{"dashboard_period"});
}

TEST(AccountPassword, RulesAndForcedChange) {
    TestApp t;
    std::string admin = t.login("admin", "borde579");
    struct Case {
        std::string body;
        long status;
        std::string message;
    };
    // The rows run in order on one session. The refused ones must leave the password as it was,
    // since the last one still gives "borde579" as the current password. "corta12" has 7
    // characters, and the spaces around it in the second row do not help to reach 8. The row with
    // "extra" also has a password that is too short, yet it gets the JSON error, so decoding comes
    // before the password rules. Key names match in any letter case.
    const Case cases[] = {
        {R"({"current":"borde579","new":"corta12"})", 400, "la nueva clave debe tener al menos 8 caracteres"},
        {R"({"current":"borde579","new":"  corta12  "})", 400, "la nueva clave debe tener al menos 8 caracteres"},
        {R"({"current":"mala-clave","new":"nueva-clave-1"})", 400, "la clave actual no es correcta"},
        {R"({"current":"borde579","new":"borde579"})", 400, "la nueva clave debe ser diferente de la actual"},
        {R"({"current":"borde579","new":"clave","extra":1})", 400, "JSON invalido"},
        {R"({"current":"borde579","new":8})", 400, "JSON invalido"},
        {R"({"CURRENT":"borde579","New":"nueva-clave-1"})", 200, ""},
    };
    for (const auto& c : cases) {
        auto res = t.post("/api/account/password", c.body, admin);
        EXPECT_EQ(res.status, c.status) << c.body;
        // An empty message marks the row that is expected to succeed.
        if (!c.message.empty()) EXPECT_EQ(res.body, c.message + "\n") << c.body;
        else EXPECT_EQ(res.body, "{\"ok\":true}\n");
    }
    // The live session no longer needs the change; the default password is refused from now on.
    EXPECT_EQ(http::Json::parse(t.get("/api/session", admin).body)["must_change_password"], false);
    // The current password is right this time, so the refusal can only come from the new one being
    // the default.
    EXPECT_EQ(t.post("/api/account/password", R"({"current":"nueva-clave-1","new":"borde579"})", admin).body,
              "no puedes usar la clave por defecto; elige una nueva\n");
    EXPECT_FALSE(t.app().auth().DefaultAdminActive());
    EXPECT_EQ(t.login("admin", "borde579"), "");
    EXPECT_NE(t.login("admin", "nueva-clave-1"), "");
    // Reads the newest audit row. It is still the password change, so neither the refused change
    // nor the two login attempts after it wrote a row.
    EXPECT_EQ(t.db().run([](db::Conn& c) {
        return *c.queryText("SELECT action || ' ' || detail FROM audit_log ORDER BY id DESC LIMIT 1");
    }),
              "cuenta.clave.cambiada cambio de clave propio");
}

TEST(JsonBody, OneMebibyteIsReadOneByteMoreIsRefused) {
    // A value padded with spaces to the exact size of the limit, and one byte over it.
    std::string body = R"({"help_enabled":false})";
    // Spaces after a JSON value are allowed, so the padding changes the size of the body and
    // nothing else.
    body.resize(kJSONBodyLimit, ' ');
    TestApp t;
    std::string admin = t.login("admin", "borde579");
    EXPECT_EQ(t.post("/api/settings/help", body, admin).status, 200);
    // One byte over is refused before the body is read, with the decoding error.
    auto over = t.post("/api/settings/help", body + " ", admin);
    EXPECT_EQ(over.status, 400);
    EXPECT_EQ(over.body, "JSON invalido\n");

    // Empty or blank bodies, values that are not objects, wrong types, unknown fields and cut-off
    // text are refused. Accepted are keys in another letter case, text after the first value, and
    // a bare null.
    const std::pair<const char*, long> cases[] = {
        {"", 400},
        {"   ", 400},
        {"[]", 400},
        {R"({"help_enabled":"si"})", 400},
        {R"({"help_enabled":true,"otra":1})", 400},
        {R"({"HELP_ENABLED":true})", 200},
        {R"({"help_enabled":true} lo que sigue no se lee)", 200},
        {"null", 200},
        {R"({"help_enabled":tru)", 400},
    };
    for (auto [text, status] : cases) EXPECT_EQ(t.post("/api/settings/help", text, admin).status, status) << text;

    // Integer fields refuse fractions and out-of-range numbers.
    int64_t n = 0;
    // Calls the decoder directly, without HTTP. The field writes into n by reference, so the value
    // can be looked at after the call.
    auto decode = [&](const std::string& text) {
        http::Request req;
        req.body = text;
        decodeJSON(req, JsonFields().integer("n", n));
    };
    EXPECT_NO_THROW(decode(R"({"n":-42})"));
    EXPECT_EQ(n, -42);
    // 1.0 and 1e3 are whole in value but not written as integers, 9223372036854775808 is one past
    // the largest int64_t, and "7" is a string.
    for (const char* bad : {R"({"n":1.5})", R"({"n":1.0})", R"({"n":1e3})", R"({"n":9223372036854775808})", R"({"n":"7"})"})
        EXPECT_THROW(decode(bad), JsonInvalid) << bad;
}

TEST(Passwords, ControlCharactersAndOverlongPasswordsAreRefused) {
    TestApp t;
    std::string admin = t.login("admin", "borde579");
    struct Case {
        std::string body;
        std::string message;
    };
    const Case cases[] = {
        // A NUL would cut the password short for bcrypt: all NULs would make the empty password
        // log in, and the initial password followed by NUL would pass as a new one.
        {R"({"current":"borde579","new":"\u0000\u0000\u0000\u0000\u0000\u0000\u0000\u0000"})",
         "la clave no puede tener caracteres de control"},
        {R"({"current":"borde579","new":"borde579\u0000x"})", "la clave no puede tener caracteres de control"},
        {R"({"current":"borde579","new":"clave\u0007larga"})", "la clave no puede tener caracteres de control"},
        {R"({"current":"borde579","new":")" + std::string(73, 'a') + R"("})",
         "la clave es demasiado larga: maximo 72 bytes (las tildes y la enie ocupan 2)"},
        {R"({"current":"borde579","new":")" + std::string(600, 'a') + R"("})",
         "la clave es demasiado larga: maximo 72 bytes (las tildes y la enie ocupan 2)"},
    };
    for (const auto& c : cases) {
        auto res = t.post("/api/account/password", c.body, admin);
        EXPECT_EQ(res.status, 400) << c.body;
        EXPECT_EQ(res.body, c.message + "\n");
    }
    // Exactly 72 bytes is the longest password that is accepted.
    EXPECT_EQ(t.post("/api/account/password", R"({"current":"borde579","new":")" + std::string(72, 'a') + R"("})", admin).status,
              200);
    // Users get the same rules, for the password and the user name.
    const std::pair<std::string, std::string> users[] = {
        {R"({"username":"nuevo","password":"abc\u0000defgh","role":"admin"})", "la clave no puede tener caracteres de control"},
        {R"({"username":"nue\u0000vo","password":"abcdefgh","role":"admin"})", "el usuario no puede tener caracteres de control"},
        {R"({"username":"nue\tvo","password":"abcdefgh","role":"admin"})", "el usuario no puede tener caracteres de control"},
    };
    // Logs in with the 72-byte password just set, which shows that the longest one allowed also
    // works at login.
    admin = t.login("admin", std::string(72, 'a'));
    for (const auto& [body, message] : users) EXPECT_EQ(t.post("/api/users", body, admin).body, message + "\n") << body;
    EXPECT_FALSE(checkPassword("", hashPassword("a")));
    // The explicit length keeps the bytes after the NUL. bcrypt alone would read only "a" and find
    // a match, so the check for NUL in checkPassword has to refuse it.
    EXPECT_FALSE(checkPassword(std::string("a\0b", 3), hashPassword("a")));
}

TEST(Passwords, AChangeEndsTheOtherSessionsAndAResetEndsThemAll) {
    TestApp t;
    // Two sessions of the same account, as from two devices; the password is changed from the
    // second one.
    std::string phone = t.login("admin", "borde579");
    std::string counter = t.login("admin", "borde579");
    ASSERT_EQ(t.post("/api/account/password", R"({"current":"borde579","new":"nueva-clave-1"})", counter).status, 200);
    EXPECT_EQ(t.get("/api/session", phone).status, 401);  // opened with the old password
    EXPECT_EQ(t.get("/api/session", counter).status, 200);

    int64_t cashier = t.addUser("caja", "clave-caja-1", "cajero", {"sales"});
    std::string cashierSession = t.login("caja", "clave-caja-1");
    ASSERT_EQ(t.get("/api/session", cashierSession).status, 200);
    // Here the administrator sets the password of another user. All sessions of that user end, and
    // the administrator's own goes on.
    ASSERT_EQ(t.post("/api/users/update", R"({"id":)" + std::to_string(cashier) + R"(,"password":"otra-clave-2"})", counter).status,
              200);
    EXPECT_EQ(t.get("/api/session", cashierSession).status, 401);
    EXPECT_EQ(t.get("/api/session", counter).status, 200);
}

TEST(Login, ParallelGuessesCannotOutrunTheLock) {
    TestApp t;
    std::vector<std::future<long>> tries;
    // Each request gets a thread of its own, so many arrive before the first bcrypt check is done.
    // An attempt has to be counted before its check: if it were counted afterwards, more than
    // eight guesses would be tried.
    for (int i = 0; i < 60; ++i)
        tries.push_back(std::async(std::launch::async, [&] { return postForm(t, "username=admin&password=mala").status; }));
    int checked = 0, refused = 0;
    for (auto& f : tries) {
        long status = f.get();
        checked += status == 401;
        refused += status == 429;
    }
    // Of 60 requests exactly 8 reach the password check and the other 52 meet the lock, whatever
    // order they come in.
    EXPECT_EQ(checked, 8);
    EXPECT_EQ(refused, 52);
}

TEST(Login, OwnGoodLoginsDoNotClearGuessesAtAnotherAccount) {
    TestApp t;
    t.addUser("caja", "clave-caja-1", "cajero", {"sales"});
    std::string cashier = t.login("caja", "clave-caja-1");
    int guesses = 0;
    // The first round makes 7 guesses and the cashier's login still works. In the second round one
    // more guess is checked, the eighth, and the next gets 429; the cashier's login is then
    // refused as well and ends the loop.
    for (int round = 0; round < 10; ++round) {
        for (int i = 0; i < 7 && postForm(t, "username=admin&password=adivina").status == 401; ++i) ++guesses;
        if (postForm(t, "username=caja&password=clave-caja-1").status != 303) break;
    }
    EXPECT_EQ(guesses, 8);  // no more than a lone guesser gets
    EXPECT_EQ(postForm(t, "username=admin&password=adivina").status, 429);

    // Wrong current passwords on the own change count against the address as well.
    TestApp u;
    std::string admin = u.login("admin", "borde579");
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(u.post("/api/account/password", R"({"current":"mala","new":"nueva-clave-1"})", admin).status, 400);
    // The eighth wrong password is still checked and answered like the others, but it starts the
    // lock. After it even the right password is refused, both here and on the login page, because
    // the two share one count per address.
    auto locked = u.post("/api/account/password", R"({"current":"mala","new":"nueva-clave-1"})", admin);
    EXPECT_EQ(locked.status, 400);
    locked = u.post("/api/account/password", R"({"current":"borde579","new":"nueva-clave-1"})", admin);
    EXPECT_EQ(locked.status, 429);
    EXPECT_EQ(locked.header("retry-after"), "300");
    EXPECT_EQ(postForm(u, "username=admin&password=borde579").status, 429);
}

TEST(Login, ADeactivationDuringThePasswordCheckLeavesNoSession) {
    TestApp t;
    int64_t id = t.addUser("caja", "clave-caja-1", "cajero", {"sales"});
    std::string admin = t.login("admin", "borde579");
    for (int round = 0; round < 3; ++round) {
        // The login reads the user at once and then spends ~50 ms in bcrypt; the deactivation
        // lands in between.
        auto login = std::async(std::launch::async, [&] { return t.login("caja", "clave-caja-1"); });
        // Gives the login time to read the user as active, but not to finish bcrypt. Should the
        // timing miss, the checks below still hold, and three rounds make a hit more likely.
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        ASSERT_EQ(t.post("/api/users/update", R"({"id":)" + std::to_string(id) + R"(,"active":false})", admin).status, 200);
        std::string cookie = login.get();
        // Either result is fine: the login fails, or it returns a cookie that no longer opens
        // anything.
        if (!cookie.empty()) {
            EXPECT_EQ(t.get("/api/session", cookie).status, 401) << "round " << round;
        }
        // Makes the user active again for the next round.
        ASSERT_EQ(t.post("/api/users/update", R"({"id":)" + std::to_string(id) + R"(,"active":true})", admin).status, 200);
    }
}

TEST(Login, LoginsInFlightDuringAResetLeaveNoSession) {
    TestApp t;
    const int64_t id = t.addUser("caja", "clave-caja-1", "cajero", {"sales"});
    const std::string admin = t.login("admin", "borde579");
    // Twenty logins with the password being replaced, sent just after the reset: those that
    // read the old hash while the reset was hashing the new one are still checking it (bcrypt
    // takes a while) when the reset commits; the rest come after it.
    auto reset = std::async(std::launch::async, [&] {
        return t.post("/api/users/update", R"({"id":)" + std::to_string(id) + R"(,"password":"otra-clave-2"})", admin);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::vector<std::future<std::string>> logins;
    for (int i = 0; i < 20; ++i)
        logins.push_back(std::async(std::launch::async, [&] { return t.login("caja", "clave-caja-1"); }));
    // The reset has to be complete before the cookies are tried, since a session opened earlier is
    // valid until then.
    ASSERT_EQ(reset.get().status, 200);
    for (auto& login : logins) {
        const std::string cookie = login.get();
        if (!cookie.empty()) {
            EXPECT_EQ(t.get("/api/session", cookie).status, 401);
        }
    }
    // Counted in the store itself, so a session whose cookie was not handed back would show up as
    // well.
    EXPECT_EQ(t.app().services().sessions.count(), 1u);  // the administrator's
    EXPECT_EQ(t.get("/api/session", admin).status, 200);
}

TEST(Sessions, TokensStayOutOfTheDatabaseAndExpiredOnesAreSwept) {
    TestApp t;
    std::string cookie = t.login("admin", "borde579");
    // Takes what follows the first '=' of the cookie line, which is the bare token.
    std::string token = cookie.substr(cookie.find('=') + 1);
    // Reservations of a ticket are kept under the token's digest; logging out releases them.
    t.db().run([&](db::Conn& c) {
        c.execute("INSERT INTO products (name, barcode, stock_quantity) VALUES ('Pan', '1', 5)");
        c.execute("INSERT INTO cart_reservations (session_id, ticket_id, product_id, user_id, quantity, expires_at)"
                  " VALUES (?, 1, last_insert_rowid(), 1, 1, datetime('now', '+1 hour'))",
                  sessionKey(token));
    });
    // The token has 64 characters too, so the length alone would not tell the two apart; the next
    // line does.
    EXPECT_EQ(sessionKey(token).size(), 64u);
    EXPECT_NE(sessionKey(token), token);
    t.get("/logout", cookie);
    EXPECT_EQ(t.db().run([](db::Conn& c) { return *c.queryInt64("SELECT count(*) FROM cart_reservations"); }), 0);

    SessionStore store;
    // Expired one second ago, so the sweep must drop it, while the next session has a minute left
    // and must stay.
    store.create(Session{1, "a", "admin", unixNow() - 1, false});
    std::string live = store.create(Session{1, "a", "admin", unixNow() + 60, false});
    store.sweep();
    EXPECT_EQ(store.count(), 1u);
    EXPECT_TRUE(store.find(live));
}

TEST(Permissions, ARevokeIsNeverUndoneByAReadInFlight) {
    TestApp t;
    int64_t id = t.addUser("jefa", "x", "admin", {});
    Permissions& p = t.app().permissions();
    std::atomic<bool> stop{false};
    // Asks without pause, so that a read may begin before the revoke and finish after the cache
    // was emptied. Storing what it read would bring the revoked permission back.
    std::thread reader([&] {
        while (!stop) p.CanUser(id, "admin");
    });
    int stale = 0;
    for (int round = 0; round < 300; ++round) {
        t.db().transaction([&](db::Conn& c) {
            c.execute("INSERT INTO user_permissions (user_id, permission_id) SELECT ?, id FROM permissions WHERE code = 'admin'", id);
        });
        p.invalidate();
        t.db().transaction([&](db::Conn& c) { c.execute("DELETE FROM user_permissions WHERE user_id = ?", id); });
        p.invalidate();
        // Gives such a late read time to reach the cache before the answer is checked.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        stale += p.CanUser(id, "admin");
    }
    // The reader loops until this is set, so join would wait for ever without it.
    stop = true;
    reader.join();
    EXPECT_EQ(stale, 0);
}

}  // namespace
}  // namespace mercavo
