// User accounts through HTTP against the real application: creation, listing, updates, deletion,
// the self-protection and last-administrator rules, and their behaviour under concurrent requests.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "app/core/errors.h"
#include "support/test_server.h"

namespace mercavo {
namespace {

using http::Json;
using test::HttpResult;
using test::httpRequest;
using test::TestApp;

// Kept in alphabetical order because the tests compare it to the answer as an ordered vector. A
// cashier created without a permission list must get exactly these codes.
const std::vector<std::string> kCashierDefaults = {"customers", "customers_payment", "customers_view", "dashboard",
                                                   "dashboard_closings", "dashboard_sales_date", "dashboard_today",
                                                   "sales"};

// Reads the row with the highest id and joins its two columns with a space, so creating beto reads
// back as "config.usuario.creado beto". Call it before another audited change adds a newer row. An
// empty table gives "".
std::string lastAudit(TestApp& t) {
    return t.db().run([](db::Conn& c) {
        return c.queryText("SELECT action || ' ' || detail FROM audit_log ORDER BY id DESC LIMIT 1").value_or("");
    });
}

// Searches the answer of the list endpoint, not the table, so callers check what a client would
// see. The cookie must belong to someone allowed to list users. A name that is not listed gives a
// null Json, which callers compare with nullptr to prove absence.
Json userNamed(TestApp& t, const std::string& cookie, const std::string& username) {
    auto res = t.get("/api/users", cookie);
    EXPECT_EQ(res.status, 200) << res.body;
    for (const auto& u : Json::parse(res.body))
        if (u["username"] == username) return u;
    return nullptr;
}

// Counts by the `admin` permission and the active flag, never by the role name: a user whose role
// is admin but who lacks the permission adds nothing. COUNT yields a row even when nobody matches,
// so the result can be dereferenced.
int64_t activeAdmins(TestApp& t) {
    return t.db().run([](db::Conn& c) {
        return *c.queryInt64(
            "SELECT COUNT(DISTINCT u.id) FROM users u JOIN user_permissions up ON up.user_id = u.id"
            " JOIN permissions p ON p.id = up.permission_id WHERE p.code = 'admin' AND u.active = 1");
    });
}

// Pins the order of the checks as well as the answers. PUT without a session gets 401, not 405, so
// the session is checked before the method.
TEST(Users, GuardsMethodsAndStrictBodies) {
    TestApp t;
    t.addUser("caja", "clave-caja-1", "cajero", {"sales"});
    std::string cashier = t.login("caja", "clave-caja-1");
    std::string admin = t.login("admin", "borde579");
    // An empty cookie means the request goes out with no session. The answer is compared whole,
    // closing newline included.
    struct Case {
        std::string method, path, body, cookie;
        long status;
        std::string answer;
    };
    // The 400 rows each break one thing in the body: an unknown key (`rol`), an id sent as text, a
    // flag sent as text, a permission set that is not a list, and a fractional id. They are sent
    // as the administrator, so that the refusal comes from the parser and not from the guard.
    const Case cases[] = {
        {"GET", "/api/users", "", "", 401, "No autenticado\n"},
        {"PUT", "/api/users/delete", "", "", 401, "No autenticado\n"},
        {"GET", "/api/users", "", cashier, 403, "Sin permiso\n"},
        {"POST", "/api/users/update", R"({"id":1})", cashier, 403, "Sin permiso\n"},
        {"DELETE", "/api/users", "", admin, 405, "Metodo no permitido\n"},
        {"GET", "/api/users/update", "", admin, 405, "Metodo no permitido\n"},
        {"GET", "/api/users/delete", "", admin, 405, "Metodo no permitido\n"},
        {"POST", "/api/users", R"({"username":"x","password":"12345678","rol":"admin"})", admin, 400, "JSON invalido\n"},
        {"POST", "/api/users/update", R"({"id":"2"})", admin, 400, "JSON invalido\n"},
        {"POST", "/api/users/update", R"({"id":2,"active":"no"})", admin, 400, "JSON invalido\n"},
        {"POST", "/api/users/update", R"({"id":2,"permissions":"admin"})", admin, 400, "JSON invalido\n"},
        {"POST", "/api/users/delete", R"({"id":2.5})", admin, 400, "JSON invalido\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> headers{"Content-Type: application/json"};
        // What login returns is already a complete header line, so it is added as it stands.
        if (!c.cookie.empty()) headers.push_back(c.cookie);
        auto res = httpRequest(c.method, t.url(c.path), c.body, headers);
        EXPECT_EQ(res.status, c.status) << c.method << " " << c.path << " " << c.body;
        EXPECT_EQ(res.body, c.answer) << c.method << " " << c.path << " " << c.body;
    }
}

// Follows a user from creation to the listing and checks that both answers show the same object.
// The trimmed texts, the defaults of each role and the order of the list are all part of what
// clients receive.
TEST(Users, CreateAndList) {
    TestApp t;
    std::string admin = t.login("admin", "borde579");

    // The password is stored as typed, surrounding spaces included.
    auto res = t.post("/api/users",
                      R"({"username":"  beto ","password":" clave-de-beto ","role":" cajero ","first_name":" Beto ",)"
                      R"("last_name":"Ruiz","document":" 1020 "})",
                      admin);
    // Stops here on failure, because everything below parses this body and needs beto to exist.
    ASSERT_EQ(res.status, 200) << res.body;
    Json beto = Json::parse(res.body);
    // Checks the order of the keys as well as their names. This relies on Json keeping the order
    // of the text: a type that sorted its keys would put "active" first instead of "id".
    std::vector<std::string> keys;
    for (auto& [k, v] : beto.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "username", "first_name", "last_name", "document", "role", "active",
                                              "permissions"}));
    EXPECT_EQ(beto["username"], "beto");
    EXPECT_EQ(beto["first_name"], "Beto");
    EXPECT_EQ(beto["document"], "1020");
    // The role was sent as " cajero ", so it has to be trimmed before it is looked up.
    EXPECT_EQ(beto["role"], "cajero");
    EXPECT_EQ(beto["active"], true);
    // The request carried no permissions, so the set comes from the role.
    EXPECT_EQ(beto["permissions"].get<std::vector<std::string>>(), kCashierDefaults);
    EXPECT_EQ(lastAudit(t), "config.usuario.creado beto");
    // A refused login returns an empty string. In a form body "+" stands for a space, so the next
    // line sends the password with the spaces it was created with, and that one must be accepted.
    EXPECT_EQ(t.login("beto", "clave-de-beto"), "");
    EXPECT_NE(t.login("beto", "+clave-de-beto+"), "");

    // An unknown role becomes a cashier; the inventory role needs no names; empty documents may repeat.
    EXPECT_EQ(t.post("/api/users", R"({"username":"zoe","password":"clave-zoe-1","role":"jefe"})", admin).body,
              "para crear un cajero debes ingresar nombre, apellidos y documento\n");
    auto zoe = t.post("/api/users",
                      R"({"username":"zoe","password":"clave-zoe-1","role":"jefe","first_name":"Zoe",)"
                      R"("last_name":"Diaz","document":"77"})",
                      admin);
    // The role "jefe" was accepted but must be reported as what it became.
    EXPECT_EQ(Json::parse(zoe.body)["role"], "cajero");
    // Two users with no document, so the second would be refused if the duplicate check treated an
    // empty document as a value.
    for (const char* name : {"ines", "ivan"}) {
        auto r = t.post("/api/users", Json{{"username", name}, {"password", "clave-inv-1"}, {"role", "inventario"}}.dump(),
                        admin);
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(Json::parse(r.body)["document"], "");
    }

    auto list = Json::parse(t.get("/api/users", admin).body);
    std::vector<std::string> names;
    for (const auto& u : list) names.push_back(u["username"]);
    // Sorted by username, not by creation: zoe was created before ines and ivan but comes last.
    // The indexes used below depend on this order.
    EXPECT_EQ(names, (std::vector<std::string>{"admin", "beto", "ines", "ivan", "zoe"}));
    // The size of the set held by the seed administrator. Granting that account more or fewer
    // codes means changing this number.
    EXPECT_EQ(list[0]["permissions"].size(), 29u);
    // Creation and listing must describe a user identically, key by key.
    EXPECT_EQ(list[1], beto);
    EXPECT_EQ(list[2]["permissions"].get<std::vector<std::string>>(),
              (std::vector<std::string>{"inventory_adjust", "inventory_create", "inventory_delete", "inventory_reports",
                                        "inventory_update", "inventory_view"}));

    // A user without permissions lists an empty list, not null.
    t.db().run([](db::Conn& c) { c.execute("DELETE FROM user_permissions WHERE user_id = (SELECT id FROM users WHERE username = 'ivan')"); });
    EXPECT_EQ(userNamed(t, admin, "ivan")["permissions"], Json::array());
}

// Each refusal is checked by its exact text, and at the end the list must hold nobody but the seed
// administrator and ana.
TEST(Users, CreateRules) {
    TestApp t;
    std::string admin = t.login("admin", "borde579");
    // Ana holds the username and the document that the two duplicate cases below run into.
    ASSERT_EQ(t.post("/api/users",
                     R"({"username":"ana","password":"clave-ana-1","role":"cajero","first_name":"Ana",)"
                     R"("last_name":"Paz","document":"555"})",
                     admin)
                  .status,
              200);
    // The message leaves out the closing newline, which the loop adds. The nested braces become a
    // JSON object because every inner element is a pair that starts with a string.
    struct Case {
        Json body;
        std::string message;
    };
    // Length is measured after trimming: "  abcdefg  " has 11 characters but 7 once trimmed, below
    // the 8 required. In the same way " 555 " collides with the document of ana. The long texts
    // are one over their bound: 41 for 40, 61 for 60, 31 for 30. The name pepe can be used again
    // and again because none of these requests creates a user.
    const Case cases[] = {
        {{{"username", "   "}, {"password", "clave-larga"}, {"role", "admin"}},
         "usuario invalido: la clave debe tener al menos 8 caracteres"},
        {{{"username", "pepe"}, {"password", "  abcdefg  "}, {"role", "admin"}},
         "usuario invalido: la clave debe tener al menos 8 caracteres"},
        {{{"username", "pepe"}, {"password", "clave-larga"}, {"role", "cajero"}, {"first_name", "P"}, {"last_name", "Q"}},
         "para crear un cajero debes ingresar nombre, apellidos y documento"},
        {{{"username", "ana"}, {"password", "clave-larga"}, {"role", "admin"}}, "ya existe un usuario con ese nombre o documento"},
        {{{"username", "otra"}, {"password", "clave-larga"}, {"role", "admin"}, {"document", " 555 "}},
         "ya existe un usuario con ese nombre o documento"},
        // Bounds, in characters: one user must not bloat every page that lists users.
        {{{"username", std::string(41, 'u')}, {"password", "clave-larga"}, {"role", "admin"}},
         "el usuario no puede tener mas de 40 caracteres"},
        {{{"username", "pepe"}, {"password", "clave-larga"}, {"role", "admin"}, {"first_name", std::string(61, 'n')}},
         "el nombre no puede tener mas de 60 caracteres"},
        {{{"username", "pepe"}, {"password", "clave-larga"}, {"role", "admin"}, {"last_name", std::string(61, 'a')}},
         "los apellidos no pueden tener mas de 60 caracteres"},
        {{{"username", "pepe"}, {"password", "clave-larga"}, {"role", "admin"}, {"document", std::string(31, '1')}},
         "el documento no puede tener mas de 30 caracteres"},
    };
    for (const auto& c : cases) {
        auto res = t.post("/api/users", c.body.dump(), admin);
        EXPECT_EQ(res.status, 400) << c.body;
        EXPECT_EQ(res.body, c.message + "\n") << c.body;
    }
    // Nothing half-made is left behind.
    EXPECT_EQ(Json::parse(t.get("/api/users", admin).body).size(), 2u);
    // The bounds count characters, not bytes, and apply to updates too.
    Json accented = {{"username", "ñandú" + std::string(35, 'x')}, {"password", "clave-larga"}, {"role", "admin"}};
    // The name has 5 + 35 = 40 characters, exactly the bound, but 42 bytes in UTF-8, since ñ and ú
    // take two each. A check that counted bytes would refuse it.
    auto made = t.post("/api/users", accented.dump(), admin);
    ASSERT_EQ(made.status, 200) << made.body;
    // Renames the user just made to 41 characters, one over the bound, so the update has to apply
    // the same limit.
    Json rename = {{"id", Json::parse(made.body)["id"]}, {"username", std::string(41, 'u')}};
    EXPECT_EQ(t.post("/api/users/update", rename.dump(), admin).body, "el usuario no puede tener mas de 40 caracteres\n");
}

// Runs a list of updates in order against the same three users, then checks the state they add up
// to. Refused requests must leave no trace and accepted ones must build on each other.
TEST(Users, UpdateRules) {
    TestApp t;
    std::string admin = t.login("admin", "borde579");
    // A cashier made before names were required: no names, no document.
    int64_t old = t.addUser("viejo", "clave-viejo-1", "cajero", {"sales"});
    int64_t inv = t.addUser("ines", "clave-ines-1", "inventario", {"inventory_view"});
    t.addUser("ocupado", "clave-ocupado", "inventario", {});
    // Written straight to the table because this user was added without a document, and a later
    // case needs one to collide with.
    t.db().run([](db::Conn& c) { c.execute("UPDATE users SET document = 'D-9' WHERE username = 'ocupado'"); });
    auto id = [](int64_t v) { return std::to_string(v); };

    // The bodies are raw text so that each one shows exactly which keys are present, since an
    // absent key means "keep what is stored".
    struct Case {
        std::string body;
        std::string message;  // empty: accepted
    };
    // The order matters. The case that renames ines also makes her a cashier, with names and
    // document. The last case then sends a blank first name, which passes only because "Ines" is
    // kept; taken literally it would break the cashier rule. A password of six spaces counts as
    // absent and is accepted, while " corta " counts as a real one with 5 characters and is
    // refused.
    const Case cases[] = {
        {R"({"id":0})", "usuario invalido"},
        {R"({"id":999})", "el usuario no existe"},
        {R"({"id":)" + id(inv) + R"(,"role":"jefe"})", "rol de usuario invalido"},
        // Only the active flag: no profile rule applies, even to a cashier without a document.
        {R"({"id":)" + id(old) + R"(,"active":false})", ""},
        {R"({"id":)" + id(old) + R"(,"first_name":"Victor"})", "para un cajero debes ingresar nombre, apellidos y documento"},
        {R"({"id":)" + id(inv) + R"(,"username":"ocupado"})", "ya existe un usuario con ese nombre o documento"},
        {R"({"id":)" + id(inv) + R"(,"document":"D-9"})", "ya existe un usuario con ese nombre o documento"},
        // A short password undoes the profile change of the same request.
        {R"({"id":)" + id(inv) + R"(,"username":"temporal","password":" corta "})", "la clave debe tener al menos 8 caracteres"},
        {R"({"id":)" + id(inv) + R"(,"password":"      "})", ""},
        {R"({"id":)" + id(inv) + R"(,"username":" ines2 ","last_name":"Lara","role":"cajero","document":"44","first_name":"Ines"})", ""},
        {R"({"id":)" + id(inv) + R"(,"first_name":"   ","password":"  nueva-clave  "})", ""},
    };
    for (const auto& c : cases) {
        auto res = t.post("/api/users/update", c.body, admin);
        if (c.message.empty()) {
            EXPECT_EQ(res.status, 200) << c.body << " " << res.body;
            EXPECT_EQ(res.body, "{\"ok\":true}\n");
        } else {
            EXPECT_EQ(res.status, 400) << c.body;
            EXPECT_EQ(res.body, c.message + "\n") << c.body;
        }
    }
    // Still inactive: the refused change of name that followed did not disturb the earlier
    // accepted one.
    EXPECT_EQ(userNamed(t, admin, "viejo")["active"], false);
    // The name was valid on its own, so finding it here would mean the profile was saved before
    // the password was checked.
    EXPECT_EQ(userNamed(t, admin, "temporal"), nullptr);
    Json ines = userNamed(t, admin, "ines2");
    EXPECT_EQ(ines["first_name"], "Ines");  // blank texts keep the stored value
    EXPECT_EQ(ines["last_name"], "Lara");
    EXPECT_EQ(ines["role"], "cajero");
    // Changing the role leaves the permission set as it was.
    EXPECT_EQ(ines["permissions"], Json::array({"inventory_view"}));
    // The new password is stored trimmed.
    EXPECT_NE(t.login("ines2", "nueva-clave"), "");
    // The last accepted case was for this user, and the login above adds no audit row on top of
    // it.
    EXPECT_EQ(lastAudit(t), "config.usuario.actualizado user=" + id(inv));
}

// Uses one session of ana from start to end, so that each change of status comes from the saved
// permissions and not from a new login.
TEST(Users, PermissionSaveAndLiveEffect) {
    TestApp t;
    std::string admin = t.login("admin", "borde579");
    int64_t ana = t.addUser("ana", "clave-ana-1", "cajero", {"sales"});
    std::string anaCookie = t.login("ana", "clave-ana-1");
    EXPECT_EQ(t.get("/api/users", anaCookie).status, 403);  // her permissions are now cached

    // Unknown codes are dropped, codes are trimmed, and a repeated code is stored once.
    auto res = t.post("/api/users/update",
                      Json{{"id", ana},
                           {"permissions", {" admin ", "inventory_import", "dashboard_closing_adjustments", "root", "admin"}}}
                          .dump(),
                      admin);
    ASSERT_EQ(res.status, 200) << res.body;
    // Five codes go in and three come out: "root" is unknown, and " admin " trimmed equals the
    // other "admin". The stored set is listed in alphabetical order.
    EXPECT_EQ(userNamed(t, admin, "ana")["permissions"],
              Json::array({"admin", "dashboard_closing_adjustments", "inventory_import"}));
    EXPECT_EQ(t.get("/api/users", anaCookie).status, 200);  // takes effect on her next request

    // Absent (or null) keeps the set; an empty list empties it.
    EXPECT_EQ(t.post("/api/users/update", Json{{"id", ana}, {"permissions", nullptr}}.dump(), admin).status, 200);
    // Null must behave like an absent key, so the three codes saved above are still there.
    EXPECT_EQ(userNamed(t, admin, "ana")["permissions"].size(), 3u);
    EXPECT_EQ(t.post("/api/users/update", Json{{"id", ana}, {"permissions", Json::array()}}.dump(), admin).status, 200);
    EXPECT_EQ(userNamed(t, admin, "ana")["permissions"], Json::array());
    // Taking `admin` away reaches the open session as quickly as granting it did. Her role was
    // cashier throughout, so access here follows the permission.
    EXPECT_EQ(t.get("/api/users", anaCookie).status, 403);
}

// Two users are put out in different ways, one deactivated and one deleted, and the sessions of
// the others must survive each step.
TEST(Users, DeactivatedOrRemovedUsersLoseTheirSessions) {
    TestApp t;
    std::string admin = t.login("admin", "borde579");
    int64_t ana = t.addUser("ana", "clave-ana-1", "cajero", {"sales"});
    int64_t beto = t.addUser("beto", "clave-beto-1", "cajero", {"sales"});
    std::string anaCookie = t.login("ana", "clave-ana-1");
    std::string betoCookie = t.login("beto", "clave-beto-1");
    // Shows that the session works beforehand, so the 401 below can be put down to the
    // deactivation.
    ASSERT_EQ(t.get("/api/session", anaCookie).status, 200);

    ASSERT_EQ(t.post("/api/users/update", Json{{"id", ana}, {"active", false}}.dump(), admin).status, 200);
    EXPECT_EQ(t.get("/api/session", anaCookie).status, 401);
    // Ending the sessions of ana must not touch those of anyone else.
    EXPECT_EQ(t.get("/api/session", betoCookie).status, 200);
    ASSERT_EQ(t.post("/api/users/delete", Json{{"id", beto}}.dump(), admin).status, 200);
    EXPECT_EQ(t.get("/api/session", betoCookie).status, 401);
    EXPECT_EQ(t.get("/api/session", admin).status, 200);
}

// Some rights depend on the role and others on the permission codes. This test keeps `sales` and
// `sales_cancel` on both sides of the change, so that what is lost on sales comes from no longer
// being an administrator.
TEST(Users, ADemotedAdministratorLosesTheRightsOfTheRoleAtOnce) {
    TestApp t;
    std::string admin = t.login("admin", "borde579");
    ASSERT_EQ(t.post("/api/accounting/open", R"({"opening_cash":1000})", admin).status, 200);
    // One unit at 500 pesos, paid with exactly 500 in cash below, so the payment matches the
    // total.
    const int64_t product = t.db().run([](db::Conn& c) {
        c.execute("INSERT INTO products (barcode, name, category_id, stock_quantity, sale_price_pesos) VALUES ('1', 'PAN', 1, 9, 500)");
        return c.lastInsertId();
    });
    auto sale = t.post("/api/sales", Json{{"items", {{{"product_id", product}, {"quantity", 1}}}},
                                          {"payments", {{{"method", "efectivo"}, {"pesos", 500}}}}}
                                         .dump(),
                       admin);
    // The sale belongs to the seed administrator. It has to be someone else's sale for the
    // refusals further down to mean anything.
    ASSERT_EQ(sale.status, 200) << sale.body;
    const int64_t saleId = Json::parse(sale.body)["sale_id"];

    const int64_t jefa = t.addUser("jefa", "clave-jefa-1", "admin", {"admin", "sales", "sales_cancel"});
    const std::string session = t.login("jefa", "clave-jefa-1");
    const std::string detail = "/api/sales/detail?id=" + std::to_string(saleId);
    // The starting point: as an administrator she can open and list a sale she did not make.
    ASSERT_EQ(t.get(detail, session).status, 200);
    ASSERT_EQ(Json::parse(t.get("/api/sales/history", session).body).size(), 1u);

    // Now a cashier who sells and cancels her own sales, in the session she already had open.
    ASSERT_EQ(t.post("/api/users/update",
                     Json{{"id", jefa}, {"role", "cajero"}, {"first_name", "Ana"}, {"last_name", "Gil"},
                          {"document", "123"}, {"permissions", {"sales", "sales_cancel"}}}
                         .dump(),
                     admin)
                  .status,
              200);
    // The update had to include names and document, because the new role is cashier and that rule
    // applies. The session cookie is the one from before the change.
    EXPECT_EQ(Json::parse(t.get("/api/session", session).body)["role"], "cajero");
    // The history is still allowed, but it now holds her own sales, and she has none.
    EXPECT_EQ(Json::parse(t.get("/api/sales/history", session).body), Json::array());
    // These texts refer to this particular sale: she may still sell and cancel, but not see,
    // reprint or cancel what another user sold.
    EXPECT_EQ(t.get(detail, session).body, "sin permiso para ver esta venta\n");
    EXPECT_EQ(t.post("/api/sales/print", Json{{"sale_id", saleId}, {"mode", "reprint"}}.dump(), session).body,
              "sin permiso para ver esta venta\n");
    EXPECT_EQ(t.post("/api/sales/cancel", Json{{"sale_id", saleId}, {"refund_method", "efectivo"}}.dump(), session).body,
              "sin permiso para anular esta venta\n");
    EXPECT_EQ(t.get("/api/users", session).status, 403);
}

// Covers two separate rules: nobody may lock themselves out, and nobody may remove the last active
// holder of `admin`. The first part goes through HTTP; the second calls Users directly so that the
// acting user can be a cashier, whom the HTTP guard would stop.
TEST(Users, SelfProtectionAndLastAdministrator) {
    TestApp t;
    std::string admin = t.login("admin", "borde579");
    int64_t adminId = userNamed(t, admin, "admin")["id"];
    struct Case {
        std::string path, body, message;
    };
    const std::string self = std::to_string(adminId);
    // At this point the seed user is also the only administrator, so both rules apply. The
    // expected texts show that the rule about oneself is the one that answers.
    const Case selfCases[] = {
        {"/api/users/update", R"({"id":)" + self + R"(,"active":false})", "no puedes desactivar tu propio usuario"},
        {"/api/users/update", R"({"id":)" + self + R"(,"permissions":["sales"]})", "no puedes quitarte el acceso a configuracion"},
        {"/api/users/delete", R"({"id":)" + self + "}", "no puedes eliminar tu propio usuario"},
    };
    for (const auto& c : selfCases) EXPECT_EQ(t.post(c.path, c.body, admin).body, c.message + "\n") << c.body;
    // Editing oneself otherwise is fine, including a permission set that keeps `admin`.
    EXPECT_EQ(t.post("/api/users/update", R"({"id":)" + self + R"(,"active":true,"permissions":["admin"]})", admin).status,
              200);

    // Acting as someone who is not counted (a cashier), the only administrator cannot be removed.
    Users& a = t.app().users();
    int64_t cashier = t.addUser("caja", "clave-caja-1", "cajero", {});
    // Has the admin role but no permissions, so she does not count as an administrator yet.
    int64_t jefa = t.addUser("jefa", "clave-jefa-1", "admin", {});
    // An empty optional leaves that part of the user as it is, which is different from an empty
    // list of permissions: that one removes them all.
    auto change = [](int64_t id, std::optional<bool> active, std::optional<std::vector<std::string>> permissions) {
        UpdateUserInput in;
        in.ID = id;
        in.Active = active;
        in.Permissions = std::move(permissions);
        return in;
    };
    UpdateUserInput deactivate = change(adminId, false, std::nullopt);
    UpdateUserInput demote = change(adminId, std::nullopt, std::vector<std::string>{"sales"});
    // Catches BusinessError alone, so an exception of another type leaves the test and fails it.
    // The text is compared too, because other rules throw the same type.
    auto expectLastAdmin = [&](const std::function<void()>& f) {
        try {
            f();
            ADD_FAILURE() << "the last administrator was removed";
        } catch (const BusinessError& e) {
            EXPECT_STREQ(e.what(), "debe quedar al menos un administrador activo");
        }
    };
    expectLastAdmin([&] { a.UpdateUser(cashier, deactivate); });
    expectLastAdmin([&] { a.UpdateUser(cashier, demote); });
    // The arguments are in the opposite order to UpdateUser: here the user to remove comes first
    // and the one acting second.
    expectLastAdmin([&] { a.DeleteUser(adminId, cashier); });
    // The id passed in is left out of the search, so this throws when no other active
    // administrator exists.
    expectLastAdmin([&] { a.ensureAnotherActiveAdmin(adminId); });

    // An inactive holder of `admin` does not count; an active one does.
    a.UpdateUser(cashier, change(jefa, false, std::vector<std::string>{"admin"}));
    expectLastAdmin([&] { a.UpdateUser(cashier, deactivate); });
    // Sets only the flag. The `admin` permission saved while she was inactive is kept, and from
    // here on she counts.
    a.UpdateUser(cashier, change(jefa, true, std::nullopt));
    EXPECT_NO_THROW(a.ensureAnotherActiveAdmin(adminId));
    // The same change that was refused above now goes through, which leaves jefa as the only
    // administrator.
    EXPECT_NO_THROW(a.UpdateUser(cashier, demote));
    // Emptying the whole list takes `admin` away just as naming another set does, so the rule must
    // cover it as well.
    expectLastAdmin([&] { a.UpdateUser(cashier, change(jefa, std::nullopt, std::vector<std::string>{})); });
    EXPECT_EQ(activeAdmins(t), 1);
}

// Races two HTTP requests against each other. After each race the two accounts are restored,
// because the next one needs two active administrators with valid sessions.
TEST(Users, ConcurrentRemovalsKeepOneAdministrator) {
    TestApp t;
    int64_t jefa = t.addUser("jefa", "clave-jefa-1", "admin", {"admin"});
    int64_t adminId = t.db().run([](db::Conn& c) { return *c.queryInt64("SELECT id FROM users WHERE username = 'admin'"); });
    std::string admin = t.login("admin", "borde579");
    std::string jefaCookie = t.login("jefa", "clave-jefa-1");

    // Each administrator removes the other at the same moment, in several ways; exactly one may win.
    const std::pair<std::string, std::string> moves[] = {
        {"/api/users/update", R"({"id":%d,"active":false})"},
        {"/api/users/update", R"({"id":%d,"permissions":["sales"]})"},
    };
    // Puts the id in place of "%d". The pattern must contain it: otherwise find returns npos and
    // replace throws.
    auto body = [](const std::string& pattern, int64_t id) {
        std::string s = pattern;
        return s.replace(s.find("%d"), 2, std::to_string(id));
    };
    for (int round = 0; round < 10; ++round) {
        for (const auto& [path, pattern] : moves) {
            // The async policy makes each request run on its own thread; the default one could
            // delay it until get() and there would be no race. The lambdas capture by reference,
            // so ids and cookies must not change until both results are in.
            auto first = std::async(std::launch::async, [&] { return t.post(path, body(pattern, jefa), admin); });
            auto second = std::async(std::launch::async, [&] { return t.post(path, body(pattern, adminId), jefaCookie); });
            HttpResult a = first.get(), b = second.get();
            // Adds two booleans: 0 would mean that both were refused, 2 that both got through.
            EXPECT_EQ((a.status == 200) + (b.status == 200), 1) << path << " " << a.body << " " << b.body;
            // The loser is refused by the rule, or by the guard once their own `admin` or their
            // session (ended with the deactivation) is gone.
            for (const auto& r : {a, b}) {
                if (r.status == 400) {
                    EXPECT_EQ(r.body, "debe quedar al menos un administrador activo\n");
                } else if (r.status != 200) {
                    EXPECT_TRUE(r.status == 403 || r.status == 401) << r.status << " " << r.body;
                }
            }
            ASSERT_EQ(activeAdmins(t), 1) << path;
            // Both back as administrators for the next try.
            t.db().run([&](db::Conn& c) {
                c.execute("UPDATE users SET active = 1");
                c.execute("INSERT OR IGNORE INTO user_permissions (user_id, permission_id)"
                          " SELECT u.id, p.id FROM users u, permissions p WHERE p.code = 'admin'");
            });
            // The SQL above goes around the code that refreshes cached permissions, so the cache
            // must be dropped by hand or the restored administrator could still be refused.
            t.app().permissions().invalidate();
            // A deactivation ends the sessions of that user, so both log in again whichever of
            // them lost.
            admin = t.login("admin", "borde579");
            jefaCookie = t.login("jefa", "clave-jefa-1");
        }
        // Deleting each other: one is gone (or, having sales, only inactive), the other stays.
        auto first = std::async(std::launch::async, [&] { return t.post("/api/users/delete", body(R"({"id":%d})", jefa), admin); });
        auto second =
            std::async(std::launch::async, [&] { return t.post("/api/users/delete", body(R"({"id":%d})", adminId), jefaCookie); });
        HttpResult a = first.get(), b = second.get();
        // Allows for zero here, but the branch below then requires that the second request
        // succeeded if the first did not, so exactly one must win.
        EXPECT_LE((a.status == 200) + (b.status == 200), 1) << a.body << " " << b.body;
        ASSERT_EQ(activeAdmins(t), 1);
        // The account is a new row, so its id and its cookie are both replaced. The survivor keeps
        // the session already open.
        if (a.status == 200) {  // recreate the one who was deleted
            jefa = t.addUser("jefa", "clave-jefa-1", "admin", {"admin"});
            jefaCookie = t.login("jefa", "clave-jefa-1");
        } else {
            ASSERT_EQ(b.status, 200) << a.body << " " << b.body;
            adminId = t.addUser("admin", "borde579", "admin", {"admin"});
            admin = t.login("admin", "borde579");
        }
    }
}

// The same race, many times over and without HTTP in between, so that a check made apart from the
// change it guards would let both removals through sooner or later.
TEST(Users, SimultaneousRemovalsLeaveOneAdministrator) {
    TestApp t;
    Users& a = t.app().users();
    t.db().run([](db::Conn& c) { c.execute("UPDATE users SET active = 0"); });  // the seed admin stays out
    // Inserts directly, which is quick and runs none of the rules being tested. The hash is a
    // dummy value because these users never log in. The role id is looked up by name, and the
    // permission is added separately since the role alone does not count.
    auto makeAdmin = [&](const std::string& name) {
        return t.db().run([&](db::Conn& c) {
            c.execute("INSERT INTO users (username, password_hash, role_id, active) SELECT ?, 'x', id, 1 FROM roles WHERE name = 'admin'",
                      name);
            int64_t id = c.lastInsertId();
            c.execute("INSERT INTO user_permissions (user_id, permission_id) SELECT ?, id FROM permissions WHERE code = 'admin'", id);
            return id;
        });
    };
    enum Kind { Deactivate, Demote, Delete };
    // Runs on both threads. Being refused is a normal result for one side, but only with this
    // message. An exception of any other type would leave the thread function and end the whole
    // test program.
    auto remove = [&](Kind kind, int64_t actor, int64_t target) {
        try {
            if (kind == Delete) return void(a.DeleteUser(target, actor));
            UpdateUserInput in;
            in.ID = target;
            if (kind == Deactivate) in.Active = false;
            if (kind == Demote) in.Permissions = std::vector<std::string>{"sales"};
            a.UpdateUser(actor, in);
        } catch (const BusinessError& e) {
            EXPECT_STREQ(e.what(), "debe quedar al menos un administrador activo");
        }
    };
    int round = 0;
    // 600 passes over three kinds make 1800 races.
    for (int i = 0; i < 600; ++i) {
        for (Kind kind : {Deactivate, Demote, Delete}) {
            // The two declarations are evaluated in order, so the increment is done before the
            // second name is built: the first round makes x1 and y1. Names must keep changing
            // because the rows of earlier rounds stay in the table.
            int64_t x = makeAdmin("x" + std::to_string(++round)), y = makeAdmin("y" + std::to_string(round));
            std::atomic<int> ready{0};
            auto side = [&](int64_t actor, int64_t target) {
                // Each thread announces itself and then spins until the other has done so too, so
                // both calls start as close together as possible. Without it, the first thread
                // could finish before the second had started.
                ++ready;
                while (ready < 2) {
                }
                remove(kind, actor, target);
            };
            std::thread one(side, x, y), other(side, y, x);
            // Both must be joined before the counter and the ids they use by reference go out of
            // scope.
            one.join();
            other.join();
            ASSERT_EQ(activeAdmins(t), 1) << "kind " << kind << ", round " << round;
            // Takes the survivor out as well. Left active, it would count as another administrator
            // in the next round, and both removals could then rightly succeed.
            t.db().run([](db::Conn& c) { c.execute("UPDATE users SET active = 0"); });
        }
    }
}

// Deletion has several outcomes depending on what still refers to the user: refused, reduced to a
// deactivation, carried out, or stopped by the database. There is one user for each.
TEST(Users, DeleteRules) {
    TestApp t;
    std::string admin = t.login("admin", "borde579");
    int64_t plain = t.addUser("suelto", "clave-suelto", "inventario", {"inventory_view"});
    int64_t seller = t.addUser("vendedor", "clave-vende", "cajero", {"sales"});
    int64_t open = t.addUser("abierta", "clave-abierta", "cajero", {"sales"});
    // Has no sales and no open shift, so none of the rules with a message of their own applies,
    // and the attempt gets as far as the database.
    int64_t mover = t.addUser("bodega", "clave-bodega", "inventario", {});
    t.db().run([&](db::Conn& c) {
        c.execute("INSERT INTO sales (user_id, subtotal_pesos, total_pesos, paid_pesos, cost_pesos, profit_pesos, status)"
                  " VALUES (?, 1000, 1000, 1000, 600, 400, 'pagada')",
                  seller);
        // Without closed_at the shift counts as open, which is what blocks the deletion of this
        // user.
        c.execute("INSERT INTO cash_openings (business_date, opening_cash_pesos, user_id) VALUES ('2024-05-01', 0, ?)", open);
        // A closed shift still points at its cashier.
        c.execute("INSERT INTO cash_openings (business_date, opening_cash_pesos, user_id, closed_at)"
                  " VALUES ('2024-05-01', 0, ?, CURRENT_TIMESTAMP)",
                  mover);
    });
    auto del = [&](int64_t id) { return t.post("/api/users/delete", Json{{"id", id}}.dump(), admin); };

    // Zero and negative ids are refused as invalid, while 999 is well formed but matches nobody,
    // hence the different text.
    const std::pair<int64_t, std::string> refused[] = {
        {0, "usuario invalido"},
        {-4, "usuario invalido"},
        {999, "el usuario no existe"},
        {open, "cierra la caja activa de este usuario antes de eliminarlo"},
    };
    for (const auto& [id, message] : refused) EXPECT_EQ(del(id).body, message + "\n") << id;

    // A user with sales is only deactivated.
    EXPECT_EQ(del(seller).body, "{\"deleted\":false}\n");
    // The row must stay because the sale refers to it. The answer says false so that the client
    // can tell this from a real deletion.
    EXPECT_EQ(userNamed(t, admin, "vendedor")["active"], false);
    EXPECT_EQ(lastAudit(t), "config.usuario.desactivado id=" + std::to_string(seller) + " (tiene ventas)");

    EXPECT_EQ(del(plain).body, "{\"deleted\":true}\n");
    EXPECT_EQ(userNamed(t, admin, "suelto"), nullptr);
    EXPECT_EQ(lastAudit(t), "config.usuario.eliminado id=" + std::to_string(plain));
    // Asks the table directly, since a deleted user no longer appears in the list and leftover
    // permission rows would go unnoticed.
    EXPECT_EQ(t.db().run([&](db::Conn& c) { return *c.queryInt64("SELECT COUNT(*) FROM user_permissions WHERE user_id = ?", plain); }),
              0);
    EXPECT_EQ(del(plain).body, "el usuario no existe\n");

    // Other records that still refer to the user make the database refuse; the user stays whole.
    EXPECT_EQ(del(mover).status, 500);
    EXPECT_NE(userNamed(t, admin, "bodega"), nullptr);
}

// The name shown is first and last name joined, with the username as the fallback when both are
// blank.
TEST(Users, DisplayName) {
    TestApp t;
    Users& a = t.app().users();
    int64_t id = t.addUser("mlopez", "clave-mlopez", "cajero", {});
    // Each entry is first name and last name, then the expected result. " Maria " with a blank
    // last name must give "Maria", with no space left at either end.
    const std::pair<std::pair<const char*, const char*>, const char*> cases[] = {
        {{"Maria", "Lopez"}, "Maria Lopez"},
        {{"", "Lopez"}, "Lopez"},
        {{" Maria ", " "}, "Maria"},
        {{"", ""}, "mlopez"},
    };
    for (const auto& [names, expected] : cases) {
        // Set by SQL because an update through the application keeps the stored value when a text
        // is blank, so these combinations could not be produced that way.
        t.db().run([&](db::Conn& c) { c.execute("UPDATE users SET first_name = ?, last_name = ? WHERE id = ?", names.first, names.second, id); });
        EXPECT_EQ(a.lookupUserDisplayName(id), expected);
    }
    // An unknown id is an error, not an empty name.
    EXPECT_THROW(a.lookupUserDisplayName(999), BusinessError);
}

}  // namespace
}  // namespace mercavo
