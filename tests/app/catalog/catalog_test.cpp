// The catalogue through HTTP against the real application: products, validation, stock
// adjustment, deletion, the barcode check, categories and the test products.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "support/test_server.h"

namespace mercavo {
namespace {

using http::Json;
using test::httpRequest;
using test::TestApp;

// Sends product, category and stock requests over HTTP and then reads the database directly to see
// what each one left behind. Shop holds one running application with the admin logged in, and
// supplies request bodies, a create that has to succeed and one-value SQL lookups. The usual path
// is to build a body, post it, compare the answer with its exact text, and then compare the
// product, movement or audit row. Each test builds its own Shop, and the row counts and newest-row
// queries rely on no other test writing to it.
struct Shop {
    TestApp t;
    // Declared after t because members are initialised in declaration order and the login needs
    // the running application. The text is used as a complete request header.
    std::string admin = t.login("admin", "borde579");

    // Dereferences the query result unchecked, so it must not be called, directly or through
    // product(), once GENERAL has been deleted.
    int64_t general() {
        return t.db().run([](db::Conn& c) { return *c.queryInt64("SELECT id FROM categories WHERE name = 'GENERAL'"); });
    }
    // The default cost of 1000 and price of 1500 keep the rule that the price exceeds the cost, so
    // a test that changes one field meets only the refusal of that field.
    Json product(const std::string& barcode, const std::string& name, double stock = 0, int64_t cost = 1000,
                 int64_t price = 1500) {
        return {{"barcode", barcode}, {"name", name},         {"category_id", general()}, {"stock", stock},
                {"min_stock", 0},     {"purchase_pesos", cost}, {"sale_pesos", price}};
    }
    // Uses EXPECT because gtest's ASSERT macros return without a value and do not compile in a
    // function that returns one. The body is printed on failure, since a refusal is plain text and
    // explains the parse problem that follows.
    Json create(const Json& body) {
        auto res = t.post("/api/products", body.dump(), admin);
        EXPECT_EQ(res.status, 200) << res.body;
        return Json::parse(res.body);
    }
    // Reads the value as text, so quantities carry their decimals: 12 units compare as 12.0. When
    // the query yields nothing the result is the text <null>, which shows up as a readable
    // mismatch.
    std::string scalar(const std::string& sql) {
        return t.db().run([&](db::Conn& c) { return c.queryText(sql).value_or("<null>"); });
    }
    // Takes the entry with the highest id, so it has to be read before another audited request is
    // sent.
    std::string lastAudit() { return scalar("SELECT action || ' ' || detail FROM audit_log ORDER BY id DESC LIMIT 1"); }
    // The parsed list lives for the whole loop, and the matching row is copied out on return.
    // Inactive products are found too, which the delete test needs; an id that is not listed gives
    // null.
    Json listed(int64_t id) {
        for (const auto& p : Json::parse(t.get("/api/products", admin).body))
            if (p["id"] == id) return p;
        return nullptr;
    }
    // A sale line naming the product, as a recorded sale would leave it.
    void sell(int64_t productId) {
        // Plain inserts go round the sale endpoint, so no open shift is needed.
        t.db().run([&](db::Conn& c) {
            c.execute("INSERT INTO sales (user_id, subtotal_pesos, total_pesos, paid_pesos, cost_pesos, profit_pesos, status)"
                      " VALUES (1, 1500, 1500, 1500, 1000, 500, 'pagada')");
            // lastInsertId is evaluated before this insert runs, so it is still the id of the sale
            // above. No other insert may come between the two.
            c.execute("INSERT INTO sale_items (sale_id, product_id, quantity, unit_cost_pesos, unit_price_pesos,"
                      " line_total_pesos, profit_pesos) VALUES (?, ?, 1, 1000, 1500, 1500, 500)",
                      c.lastInsertId(), productId);
        });
    }
};

// Compares the status and the whole body of each request, so the right code with another text
// still fails. The two staff users hold different rights, which shows that each endpoint asks for
// its own. The 405 rows use the admin, so that a missing right cannot hide the method check.
TEST(Catalog, GuardsByPermissionAndMethod) {
    Shop s;
    s.t.addUser("caja", "clave-caja-1", "cajero", {"sales"});
    s.t.addUser("bodega", "clave-bodega-1", "inventario", {"inventory_view", "inventory_adjust"});
    const std::string cashier = s.t.login("caja", "clave-caja-1");
    const std::string stocker = s.t.login("bodega", "clave-bodega-1");
    struct Case {
        std::string method, path, cookie;
        long status;
        std::string answer;
    };
    const Case cases[] = {
        {"GET", "/api/products", "", 401, "No autenticado\n"},
        {"GET", "/api/products", cashier, 200, "[]\n"},
        {"POST", "/api/products", cashier, 403, "Sin permiso\n"},
        {"POST", "/api/products/update", stocker, 403, "Sin permiso\n"},
        {"GET", "/api/products/stock-adjust", stocker, 200, "[]\n"},
        {"GET", "/api/products/stock-adjust", cashier, 403, "Sin permiso\n"},
        {"POST", "/api/products/delete", stocker, 403, "Sin permiso\n"},
        {"GET", "/api/products/check-barcode?barcode=1", stocker, 403, "Sin permiso\n"},
        {"GET", "/api/products/check-barcode?barcode=1", cashier, 200, "{\"in_use\":false}\n"},
        {"POST", "/api/categories", stocker, 403, "Sin permiso\n"},
        {"POST", "/api/products/seed", stocker, 403, "Sin permiso\n"},
        {"POST", "/api/products/clear-test", cashier, 403, "Sin permiso\n"},
        {"POST", "/api/categories/delete", cashier, 403, "Sin permiso\n"},
        {"DELETE", "/api/products", s.admin, 405, "Metodo no permitido\n"},
        {"GET", "/api/products/update", s.admin, 405, "Metodo no permitido\n"},
        {"GET", "/api/products/seed", s.admin, 405, "Metodo no permitido\n"},
        {"POST", "/api/products/check-barcode", s.admin, 405, "Metodo no permitido\n"},
    };
    for (const auto& c : cases) {
        // A body goes only with POST. An empty cookie leaves the session header out altogether,
        // which is what the 401 row needs.
        std::vector<std::string> headers{"Content-Type: application/json"};
        if (!c.cookie.empty()) headers.push_back(c.cookie);
        auto res = httpRequest(c.method, s.t.url(c.path), c.method == "POST" ? "{}" : "", headers);
        EXPECT_EQ(res.status, c.status) << c.method << " " << c.path;
        EXPECT_EQ(res.body, c.answer) << c.method << " " << c.path;
    }
    // Reading categories is open to the cashier. The single row also shows that the refused
    // category requests wrote nothing.
    auto categories = Json::parse(s.t.get("/api/categories", cashier).body);
    ASSERT_EQ(categories.size(), 1u);
    EXPECT_EQ(categories[0]["name"], "GENERAL");
}

// Breaks one field of a valid body per row and expects the message of the rule that should catch
// it.
TEST(Catalog, CreateValidatesInOrder) {
    Shop s;
    const int64_t general = s.general();
    // update replaces a key that exists and adds one that does not, so the same helper can spoil a
    // field or introduce the unknown color. Each call starts from a new body, so the rows do not
    // build on each other.
    auto with = [&](Json changes) {
        Json body = s.product("770123", "arroz");
        body.update(changes);
        return body;
    };
    struct Case {
        Json body;
        std::string answer;
    };
    // Lengths sit just over the stated limits, 51 digits against 50 and 121 characters against
    // 120. A price of 0 breaks two rules, being absent and not above the cost, so its row fixes
    // which message comes first. A price equal to the cost, 1000, is refused as well. A fractional
    // stock reaches its own rule, while a fractional peso amount is turned away as invalid JSON.
    const Case cases[] = {
        {with({{"supplier", std::string(121, 'x')}}), "el nombre del proveedor es demasiado largo"},
        {with({{"name", "   "}}), "el nombre del producto es obligatorio"},
        {with({{"barcode", "12A"}}), "el codigo de barras debe ser numerico (solo digitos)"},
        {with({{"barcode", ""}}), "el codigo de barras debe ser numerico (solo digitos)"},
        {with({{"barcode", std::string(51, '7')}}), "el codigo de barras es demasiado largo (maximo 50 digitos)"},
        {with({{"name", std::string(121, 'x')}}), "el nombre del producto es demasiado largo (maximo 120 caracteres)"},
        {with({{"category_id", 0}}), "debes seleccionar una categoria"},
        {with({{"category_id", general + 99}}), "la categoria seleccionada no existe"},
        {with({{"purchase_pesos", 0}}), "debes ingresar el costo de compra del producto"},
        {with({{"sale_pesos", 0}}), "debes ingresar el precio de venta del producto"},
        {with({{"sale_pesos", 1000}}), "el precio de venta debe ser mayor al costo de compra"},
        {with({{"min_stock", -1}}), "producto invalido"},
        {with({{"stock", 2.5}}), "las cantidades de inventario deben ser numeros enteros"},
        {with({{"purchase_pesos", 1.5}}), "JSON invalido"},
        {with({{"color", "rojo"}}), "JSON invalido"},
    };
    for (const auto& c : cases) {
        auto res = s.t.post("/api/products", c.body.dump(), s.admin);
        EXPECT_EQ(res.status, 400) << c.body.dump();
        EXPECT_EQ(res.body, c.answer + "\n") << c.body.dump();
    }
    EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM products"), "0");
}

// Follows one loosely typed body to its stored product, first movement, audit entry and list row.
// A second product, created without stock, then serves the duplicate and barcode checks.
TEST(Catalog, CreateStoresNormalisedProductAndItsFirstMovement) {
    Shop s;
    // Prices from the client's numbers, halves away from zero; Spanish letters upper-cased.
    Json body = s.product(" 0012 ", "  piña ñame ácida ", 12);
    // The _pesos keys are removed so that the amounts can only come from the _price keys: 1999.5
    // becomes 2000 and 2500 stays.
    body.erase("purchase_pesos");
    body.erase("sale_pesos");
    body["purchase_price"] = 1999.5;
    body["sale_price"] = 2500;
    body["supplier"] = " distribuidora núñez ";
    Json p = s.create(body);
    // The barcode is text, so its leading zeros survive and only the surrounding spaces go.
    EXPECT_EQ(p["barcode"], "0012");
    EXPECT_EQ(p["name"], "PIÑA ÑAME ÁCIDA");
    EXPECT_EQ(p["supplier"], "DISTRIBUIDORA NÚÑEZ");
    EXPECT_EQ(p["purchase_pesos"], 2000);
    EXPECT_EQ(p["purchase_price"], 2000);
    EXPECT_EQ(p["sale_pesos"], 2500);
    EXPECT_EQ(p["active"], true);
    // The movement uses the rounded cost: 12 units at 2000 make 24000. A second movement is ruled
    // out by the count style checks below only for products without stock.
    EXPECT_EQ(s.scalar("SELECT type || ' ' || quantity_delta || ' ' || unit_cost_pesos || ' ' || total_cost_pesos || ' ' ||"
                       " reference FROM inventory_movements"),
              "entrada 12.0 2000 24000 carga inicial");
    EXPECT_EQ(s.lastAudit(), "producto.creado PIÑA ÑAME ÁCIDA");

    Json listed = s.listed(p["id"]);
    EXPECT_EQ(listed["category_name"], "GENERAL");
    EXPECT_EQ(listed["stock"], 12);
    EXPECT_FALSE(listed["last_moved_at"].get<std::string>().empty());

    // Stock 0 writes no movement; the same barcode again is refused, active or not.
    Json other = s.create(s.product("55", "sal"));
    EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM inventory_movements WHERE product_id = " + std::to_string(other["id"].get<int64_t>())), "0");
    // A product that has never had a movement is listed with an empty text, not with null.
    EXPECT_EQ(s.listed(other["id"])["last_moved_at"], "");
    s.t.db().run([](db::Conn& c) { c.execute("UPDATE products SET active = 0 WHERE barcode = '55'"); });
    EXPECT_EQ(s.t.post("/api/products", s.product("55", "sal fina").dump(), s.admin).body,
              "ya existe un producto con ese codigo de barras\n");

    // The barcode check finds it unless it is the product being edited.
    const std::string id = std::to_string(other["id"].get<int64_t>());
    // The %20 on each side decodes to a space, so the check has to trim the barcode as the create
    // does.
    EXPECT_EQ(s.t.get("/api/products/check-barcode?barcode=%2055%20", s.admin).body, "{\"in_use\":true}\n");
    EXPECT_EQ(s.t.get("/api/products/check-barcode?barcode=55&exclude_id=" + id, s.admin).body, "{\"in_use\":false}\n");
    // Barcode 56 is free; the row shows that an exclude_id that is not a number does not turn the
    // check into an error.
    EXPECT_EQ(s.t.get("/api/products/check-barcode?barcode=56&exclude_id=x", s.admin).body, "{\"in_use\":false}\n");
}

// Covers both ways of setting a quantity, the full edit and the quantity-only adjustment, through
// the movement each writes. These bodies carry no stored_stock, so they are accepted without
// naming a starting quantity.
TEST(Catalog, UpdateAndStockAdjustWriteTheirMovements) {
    Shop s;
    Json p = s.create(s.product("100", "azucar", 10));
    const int64_t id = p["id"];
    Json edit = s.product("100", "azúcar morena", 7, 1200, 1800);
    edit["id"] = id;
    // product() leaves active out, and an edit without it would switch the product off.
    edit["active"] = true;
    auto res = s.t.post("/api/products/update", edit.dump(), s.admin);
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(Json::parse(res.body)["name"], "AZÚCAR MORENA");
    // Going from 10 to 7 gives -3.0. The total is 3 units at the edited cost of 1200, so 3600
    // without a sign.
    EXPECT_EQ(s.scalar("SELECT quantity_delta || ' ' || total_cost_pesos || ' ' || reference FROM inventory_movements"
                       " ORDER BY id DESC LIMIT 1"),
              "-3.0 3600 ajuste manual");
    EXPECT_EQ(s.lastAudit(), "producto.actualizado AZÚCAR MORENA");

    // A body without `active` saves the product as inactive.
    edit.erase("active");
    s.t.post("/api/products/update", edit.dump(), s.admin);
    EXPECT_EQ(s.listed(id)["active"], false);
    // id + 50 is well formed but names no product, whereas 0 is refused as an id, hence the two
    // messages.
    edit["id"] = id + 50;
    EXPECT_EQ(s.t.post("/api/products/update", edit.dump(), s.admin).body, "el producto no existe\n");
    edit["id"] = 0;
    EXPECT_EQ(s.t.post("/api/products/update", edit.dump(), s.admin).body, "producto invalido\n");

    for (double bad : {2.5, -1.0}) {
        auto r = s.t.post("/api/products/stock-adjust", Json{{"id", id}, {"stock", bad}}.dump(), s.admin);
        EXPECT_EQ(r.body, "la cantidad debe ser un entero mayor o igual a cero\n");
    }
    // The product is inactive by now and can still be adjusted. From 7 to 20 is 13 units, at 1200
    // each 15600.
    res = s.t.post("/api/products/stock-adjust", Json{{"id", id}, {"stock", 20}}.dump(), s.admin);
    ASSERT_EQ(res.status, 200) << res.body;
    Json row = Json::parse(res.body);
    EXPECT_EQ(row["stock"], 20);
    EXPECT_EQ(row["name"], "AZÚCAR MORENA");
    EXPECT_FALSE(row["updated_at"].get<std::string>().empty());
    EXPECT_EQ(s.scalar("SELECT quantity_delta || ' ' || unit_cost_pesos || ' ' || total_cost_pesos || ' ' || reference"
                       " FROM inventory_movements ORDER BY id DESC LIMIT 1"),
              "13.0 1200 15600 ajuste cantidad");
    EXPECT_EQ(s.lastAudit(), "inventario.ajuste AZÚCAR MORENA -> 20");
    // The same stock again writes no movement.
    const std::string moves = s.scalar("SELECT COUNT(*) FROM inventory_movements");
    s.t.post("/api/products/stock-adjust", Json{{"id", id}, {"stock", 20}}.dump(), s.admin);
    EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM inventory_movements"), moves);
    EXPECT_EQ(s.t.post("/api/products/stock-adjust", Json{{"id", id + 9}, {"stock", 1}}.dump(), s.admin).body,
              "el producto no existe\n");
}

// An edit or adjustment states the stored stock it started from. Units in a cart are not the
// edit's to lose, and a sale or another edit made while the window was open is not undone: that
// save is refused whole.
TEST(Catalog, EditKeepsReservedUnitsAndRefusesAStockChangedMeanwhile) {
    Shop s;
    const int64_t id = s.create(s.product("300", "cafe", 10))["id"];
    ASSERT_EQ(s.t.post("/api/accounting/open", R"({"opening_cash":1000})", s.admin).status, 200);
    auto reserve = s.t.post("/api/cart/reserve", Json{{"ticket_id", 1}, {"product_id", id}, {"quantity", 3}}.dump(), s.admin);
    ASSERT_EQ(reserve.status, 200) << reserve.body;
    Json listed = s.listed(id);
    EXPECT_EQ(listed["stock"], 7);
    EXPECT_EQ(listed["stored_stock"], 10);

    // A price change from the listed product keeps the 3 units of the cart and moves nothing.
    Json edit = listed;
    edit.erase("last_moved_at");
    // The listed stock of 7 leaves out the 3 reserved units, so sending it back would ask for 7
    // stored and lose them. The starting point, stored_stock, is already in the body because the
    // list row is reused.
    edit["stock"] = listed["stored_stock"];
    // The row carries the price under two names; both change together so that neither still says
    // 1500.
    edit["sale_pesos"] = 1800;
    edit["sale_price"] = 1800;
    auto res = s.t.post("/api/products/update", edit.dump(), s.admin);
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(Json::parse(res.body)["stored_stock"], 10);
    EXPECT_EQ(s.scalar("SELECT stock_quantity || ' ' || sale_price_pesos FROM products WHERE id = " + std::to_string(id)), "10.0 1800");
    EXPECT_EQ(s.scalar("SELECT group_concat(type || ' ' || quantity_delta) FROM inventory_movements"), "entrada 10.0");

    // One unit sold while the window was open: the old starting point is refused, nothing written.
    s.t.db().run([&](db::Conn& c) { c.execute("UPDATE products SET stock_quantity = 9 WHERE id = ?", id); });
    edit["sale_pesos"] = 2000;
    edit["sale_price"] = 2000;
    // Price and quantity change in the same request, so finding 9.0 and 1800 afterwards shows that
    // neither half was saved.
    edit["stock"] = 12;
    res = s.t.post("/api/products/update", edit.dump(), s.admin);
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(res.body, "la cantidad de CAFE cambio mientras editabas; vuelve a abrirlo\n");
    EXPECT_EQ(s.scalar("SELECT stock_quantity || ' ' || sale_price_pesos FROM products WHERE id = " + std::to_string(id)), "9.0 1800");
    EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM inventory_movements"), "1");

    // Reopened, the edit starts from 9 and its new quantity is stored with its movement.
    edit["stored_stock"] = 9;
    res = s.t.post("/api/products/update", edit.dump(), s.admin);
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(s.scalar("SELECT type || ' ' || quantity_delta FROM inventory_movements ORDER BY id DESC LIMIT 1"), "ajuste 3.0");
    EXPECT_EQ(s.listed(id)["stock"], 9);  // 12 stored, 3 still in the cart
    edit["stored_stock"] = "12";
    EXPECT_EQ(s.t.post("/api/products/update", edit.dump(), s.admin).body, "JSON invalido\n");

    // The quantity-only adjustment follows the same rule; its list shows the stored stock too.
    Json row;
    for (const auto& r : Json::parse(s.t.get("/api/products/stock-adjust", s.admin).body))
        if (r["id"] == id) row = r;
    EXPECT_EQ(row["stock"], 9);
    EXPECT_EQ(row["stored_stock"], 12);
    // The target stays at 15 and only the claimed start varies: 9 no longer matches the stored 12
    // and is refused, while 12 matches and gives a movement of 3.0.
    auto adjust = [&](double stored) {
        return s.t.post("/api/products/stock-adjust", Json{{"id", id}, {"stock", 15}, {"stored_stock", stored}}.dump(), s.admin);
    };
    EXPECT_EQ(adjust(9).body, "la cantidad de CAFE cambio mientras editabas; vuelve a abrirlo\n");
    res = adjust(12);
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(Json::parse(res.body)["stored_stock"], 15);
    EXPECT_EQ(s.scalar("SELECT quantity_delta || ' ' || reference FROM inventory_movements ORDER BY id DESC LIMIT 1"), "3.0 ajuste cantidad");
}

// A product named in a sale line is only deactivated, so the line keeps its product; one without
// sales is removed together with its movements.
TEST(Catalog, DeleteRemovesUnsoldAndDeactivatesSold) {
    Shop s;
    const int64_t sold = s.create(s.product("1", "vendido", 5))["id"];
    const int64_t unsold = s.create(s.product("2", "nuevo", 5))["id"];
    s.sell(sold);
    auto del = [&](int64_t id) { return s.t.post("/api/products/delete", Json{{"id", id}}.dump(), s.admin); };
    EXPECT_EQ(del(sold).body, "{\"deleted\":false}\n");
    EXPECT_EQ(s.lastAudit(), "producto.desactivado id=" + std::to_string(sold) + " (tiene ventas)");
    EXPECT_EQ(s.listed(sold)["active"], false);
    EXPECT_EQ(del(unsold).body, "{\"deleted\":true}\n");
    EXPECT_EQ(s.lastAudit(), "producto.eliminado id=" + std::to_string(unsold));
    // The initial 5 units wrote a movement for this product, so a count of zero shows that the
    // delete took it along.
    EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM inventory_movements WHERE product_id = " + std::to_string(unsold)), "0");
    EXPECT_EQ(del(unsold).body, "el producto no existe\n");
    EXPECT_EQ(del(0).body, "producto invalido\n");
}

// Accepts either order of the two requests. If the sale goes first, the delete meets its line and
// deactivates; if the delete goes first, the sale no longer finds the product.
TEST(Catalog, DeleteRacingASaleDeactivatesOrDeletesNeverFails) {
    Shop s;
    // Without an open shift every sale would be refused and there would be no race.
    ASSERT_EQ(s.t.post("/api/accounting/open", R"({"opening_cash":1000})", s.admin).status, 200);
    for (int round = 0; round < 6; ++round) {
        // Each round needs a barcode of its own, 100 to 105, since the previous product may still
        // exist as inactive.
        const int64_t id = s.create(s.product(std::to_string(100 + round), "carrera", 5))["id"];
        // A slow writer ahead of both: the sale and the delete queue for the write lock together.
        auto slow = std::async(std::launch::async, [&] {
            s.t.db().transaction([](db::Tx&) { std::this_thread::sleep_for(std::chrono::milliseconds(150)); });
        });
        // Gives the writer 20 ms to take the lock, well within the 150 ms it holds it.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        auto sale = std::async(std::launch::async, [&] {
            return s.t.post("/api/sales",
                            Json{{"items", {{{"product_id", id}, {"quantity", 1}}}}, {"payments", {{{"method", "efectivo"}, {"pesos", 1500}}}}}
                                .dump(),
                            s.admin);
        });
        auto del = std::async(std::launch::async, [&] { return s.t.post("/api/products/delete", Json{{"id", id}}.dump(), s.admin); });
        slow.get();
        const auto sold = sale.get(), deleted = del.get();
        ASSERT_EQ(deleted.status, 200) << "round " << round << ": " << deleted.body;
        // The status of the sale tells which order took place: 200 means a sale line exists, so
        // the delete may only deactivate.
        if (sold.status == 200)
            EXPECT_EQ(deleted.body, "{\"deleted\":false}\n") << "round " << round;
        else
            EXPECT_EQ(sold.body, "producto no encontrado\n") << "round " << round;
    }
}

TEST(Catalog, Categories) {
    Shop s;
    auto res = s.t.post("/api/categories", R"({"name":"  lácteos "})", s.admin);
    ASSERT_EQ(res.status, 200) << res.body;
    Json cat = Json::parse(res.body);
    EXPECT_EQ(cat["name"], "LÁCTEOS");
    EXPECT_EQ(s.lastAudit(), "categoria.creada LÁCTEOS");
    // This matches only after upper-casing, accent included, because the stored name is LÁCTEOS.
    EXPECT_EQ(s.t.post("/api/categories", R"({"name":"Lácteos"})", s.admin).body, "ya existe una categoria con ese nombre\n");
    EXPECT_EQ(s.t.post("/api/categories", Json{{"name", std::string(61, 'x')}}.dump(), s.admin).body,
              "el nombre de la categoria es demasiado largo (maximo 60 caracteres)\n");
    EXPECT_EQ(s.t.post("/api/categories", R"({"name":" "})", s.admin).body, "el nombre de la categoria es obligatorio\n");

    // A category that only an inactive product uses still cannot go.
    Json milk = s.product("9", "leche");
    milk["category_id"] = cat["id"];
    const int64_t id = s.create(milk)["id"];
    // With a sale line the delete below keeps the product as inactive; without one it would remove
    // it and leave the category empty.
    s.sell(id);
    EXPECT_EQ(s.t.post("/api/products/delete", Json{{"id", id}}.dump(), s.admin).body, "{\"deleted\":false}\n");
    auto del = [&](int64_t cid) { return s.t.post("/api/categories/delete", Json{{"id", cid}}.dump(), s.admin).body; };
    EXPECT_EQ(del(cat["id"]), "no se puede eliminar: hay productos en esta categoria\n");
    EXPECT_EQ(del(0), "categoria invalida\n");
    EXPECT_EQ(del(cat["id"].get<int64_t>() + 40), "la categoria no existe\n");
    // GENERAL has no protection of its own.
    const int64_t general = s.general();
    EXPECT_EQ(del(general), "{\"ok\":true}\n");
    EXPECT_EQ(s.lastAudit(), "categoria.eliminada id=" + std::to_string(general));
}

// Four seeds make 5 + 5 + 10 + 100 = 120 products, with barcodes that run on from one seed to the
// next.
TEST(Catalog, TestProductsSeedAndClear) {
    Shop s;
    auto seed = [&](const std::string& body) { return s.t.post("/api/products/seed", body, s.admin); };
    EXPECT_EQ(seed(R"({"count":5})").body, "{\"created\":5}\n");
    EXPECT_EQ(seed(R"({"count":5})").body, "{\"created\":5}\n");
    EXPECT_EQ(s.scalar("SELECT group_concat(barcode) FROM (SELECT barcode FROM products ORDER BY barcode)"),
              "99990001,99990002,99990003,99990004,99990005,99990006,99990007,99990008,99990009,99990010");
    // Number 7 comes from the second seed, so its name follows the running number and not the
    // position within a batch.
    EXPECT_EQ(s.scalar("SELECT name || ' ' || purchase_price_pesos || ' ' || sale_price_pesos FROM products WHERE barcode = '99990007'"),
              "PRODUCTO DE PRUEBA 7 1070 1640");
    // At a cost of 1070 each, a total of 53500 means 50 units in the first load.
    EXPECT_EQ(s.scalar("SELECT total_cost_pesos || ' ' || reference FROM inventory_movements m JOIN products p ON p.id = m.product_id"
                       " WHERE p.barcode = '99990007'"),
              "53500 carga de prueba");
    // An unreadable body falls back to 10 products, and a request for 500 is cut to 100.
    EXPECT_EQ(seed("not json").body, "{\"created\":10}\n");
    EXPECT_EQ(seed(R"({"count":500})").body, "{\"created\":100}\n");
    EXPECT_EQ(s.lastAudit(), "config.productos_prueba.creados 100");

    const int64_t sold = *s.t.db().run([](db::Conn& c) { return c.queryInt64("SELECT id FROM products WHERE barcode = '99990001'"); });
    s.sell(sold);
    // The 120 includes the sold product, which is only deactivated: it is the one row left, with
    // an active sum of 0.
    EXPECT_EQ(s.t.post("/api/products/clear-test", "", s.admin).body, "{\"removed\":120}\n");
    EXPECT_EQ(s.scalar("SELECT COUNT(*) || ' ' || SUM(active) FROM products"), "1 0");
    EXPECT_EQ(s.lastAudit(), "config.productos_prueba.eliminados 120");

    // Without GENERAL there is nowhere to put them.
    s.t.db().run([](db::Conn& c) { c.execute("DELETE FROM categories WHERE name = 'GENERAL'"); });
    EXPECT_EQ(seed(R"({"count":1})").status, 500);
}

}  // namespace
}  // namespace mercavo
