// Sales through HTTP against the real application: charging a ticket (prices, stock against other
// tickets, payments, change, credit and the journal), the last sale, history and detail, and
// cancellation whole and in part, with the races that must never apply twice.
#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "support/test_server.h"

namespace mercavo {
namespace {

using http::Json;
using test::HttpResult;
using test::TestApp;

// Drives the application over its HTTP routes and then reads the same database directly, so each
// test checks the answer and the rows behind it. Shop is the shared fixture: it starts the
// application, logs in as administrator and registers a cash opening, without which a sale is
// refused. Tests insert products and customers by SQL, build bodies with line, pay and sale, and
// post them through sell, sold or cancel. The journal, payments and scalar helpers turn the
// resulting rows into short strings, so amounts, order and number format are compared in one step.
// The race tests send requests from several threads against one Shop.
struct Shop {
    TestApp t;
    // Must stay below `t`: members are initialised in declaration order, and the login needs the
    // running application.
    std::string admin = t.login("admin", "borde579");

    Shop() { open(admin); }
    // An opening belongs to the user of the cookie, so a test that sells as a second user has to
    // call this for that user too.
    void open(const std::string& cookie) {
        auto res = t.post("/api/accounting/open", R"({"opening_cash":100000})", cookie);
        EXPECT_EQ(res.status, 200) << res.body;
    }
    // Inserts straight into the table, so the initial stock has no inventory movement; checks that
    // sum movements must add it back themselves.
    int64_t product(const std::string& name, double stock, int64_t cost, int64_t price) {
        return t.db().run([&](db::Conn& c) {
            // The barcode is the row count plus 1000, which stays distinct while products are only
            // added: with 3 rows present the next one gets 1003.
            c.execute("INSERT INTO products (barcode, name, category_id, stock_quantity, purchase_price_pesos, sale_price_pesos)"
                      " VALUES (?, ?, 1, ?, ?, ?)",
                      std::to_string(c.queryInt64("SELECT COUNT(*) + 1000 FROM products").value()), name, stock, cost, price);
            return c.lastInsertId();
        });
    }
    int64_t customer(int64_t limit, int64_t balance) {
        return t.db().run([&](db::Conn& c) {
            c.execute("INSERT INTO customers (name, credit_limit_pesos, balance_pesos) VALUES ('ANA', ?, ?)", limit, balance);
            return c.lastInsertId();
        });
    }
    // The first column comes back as text, so a real-valued stock reads "9.0" and a true SQL
    // comparison reads "1". A missing value becomes "<null>", which cannot be mistaken for an
    // empty string.
    std::string scalar(const std::string& sql) {
        return t.db().run([&](db::Conn& c) { return c.queryText(sql).value_or("<null>"); });
    }
    // Hands back the raw result, for tests that expect a refusal. An empty cookie means the
    // administrator.
    HttpResult sell(const Json& body, const std::string& cookie = "") {
        return t.post("/api/sales", body.dump(), cookie.empty() ? admin : cookie);
    }
    // For sales that must succeed. The status check does not stop the test, but a refusal is plain
    // text rather than JSON, so the parse below then throws and ends it.
    Json sold(const Json& body, const std::string& cookie = "") {
        auto res = sell(body, cookie);
        EXPECT_EQ(res.status, 200) << res.body;
        return Json::parse(res.body);
    }
    // Works like sell: raw result, administrator by default. Without "items" in the body the whole
    // remaining sale is cancelled.
    HttpResult cancel(const Json& body, const std::string& cookie = "") {
        return t.post("/api/sales/cancel", body.dump(), cookie.empty() ? admin : cookie);
    }
    // One "account:debit:credit" group per ledger row, so 42000 debited to 1105 reads
    // "1105:42000:0". The inner query sorts by id before the rows are joined, which makes the
    // expected strings depend on the order of writing.
    std::string journal(int64_t saleId) {
        return scalar("SELECT group_concat(account_code || ':' || debit_pesos || ':' || credit_pesos, ' ') FROM"
                      " (SELECT * FROM ledger_entries WHERE sale_id = " + std::to_string(saleId) + " ORDER BY id)");
    }
    // One "method:amount" group per payment row in order of id, or an empty string when the sale
    // has none.
    std::string payments(int64_t saleId) {
        return scalar("SELECT COALESCE(group_concat(method || ':' || amount_pesos, ' '), '') FROM"
                      " (SELECT * FROM payments WHERE sale_id = " + std::to_string(saleId) + " ORDER BY id)");
    }
};

// The quantity is a double because fractions of a unit can be sold.
Json line(int64_t product, double quantity) { return {{"product_id", product}, {"quantity", quantity}}; }
Json pay(const std::string& method, int64_t pesos) { return {{"method", method}, {"pesos", pesos}}; }
// Items and payments are given as braced lists of objects, which become JSON arrays. Fields in
// `extra` are merged last, so they add to the body (customer_id, ticket_id, request_id) and would
// replace a field of the same name.
Json sale(Json items, Json payments, Json extra = Json::object()) {
    Json body = {{"items", std::move(items)}, {"payments", std::move(payments)}};
    body.update(extra);
    return body;
}

// Follows one cash sale through every table it touches, then checks change with mixed payments and
// the rounding of pesos.
TEST(CreateSale, CashChangeMixedPaymentsAndJournal) {
    Shop s;
    const int64_t rice = s.product("ARROZ", 10, 20000, 30000);
    const int64_t oil = s.product("ACEITE", 10, 8000, 12000);
    // 30000 + 12000 = 42000 to pay; 50000 handed over gives 8000 back. Cost is 20000 + 8000 =
    // 28000, which leaves a profit of 14000.
    Json r = s.sold(sale({line(rice, 1), line(oil, 1)}, {pay("efectivo", 50000)}));
    // The whole object is compared, so an extra or missing field fails too. The id is copied from
    // the answer because it is not what is being tested here.
    EXPECT_EQ(r, (Json{{"sale_id", r["sale_id"]}, {"subtotal_pesos", 42000}, {"total_pesos", 42000}, {"paid_pesos", 50000},
                       {"credit_pesos", 0}, {"change_pesos", 8000}, {"cost_pesos", 28000}, {"profit_pesos", 14000},
                       {"ledger_ok", true}}));
    const int64_t id = r["sale_id"];
    // The payment row keeps the 50000 handed over, while the journal below debits 1105 with 42000,
    // the amount net of change.
    EXPECT_EQ(s.payments(id), "efectivo:50000");
    // Two balanced pairs: 42000 received against 4135, and the cost of 28000 moved from 1435 to
    // 6135. Debits and credits both add up to 70000.
    EXPECT_EQ(s.journal(id), "1105:42000:0 4135:0:42000 6135:28000:0 1435:0:28000");
    EXPECT_EQ(s.scalar("SELECT status || ' ' || change_due_pesos FROM sales WHERE id = " + std::to_string(id)), "pagada 8000");
    // Movements that leave stock carry a negative quantity and a negative cost, one row per line
    // and each naming its sale.
    EXPECT_EQ(s.scalar("SELECT group_concat(type || ':' || quantity_delta || ':' || total_cost_pesos || ':' || reference, ' ')"
                       " FROM inventory_movements"),
              "salida:-1.0:-20000:venta " + std::to_string(id) + " salida:-1.0:-8000:venta " + std::to_string(id));
    EXPECT_EQ(s.scalar("SELECT stock_quantity FROM products WHERE id = " + std::to_string(rice)), "9.0");
    EXPECT_EQ(s.scalar("SELECT action || ' ' || detail FROM audit_log ORDER BY id DESC LIMIT 1"),
              "venta.creada venta=" + std::to_string(id) + " total=42000 utilidad=14000");

    // Transfer 60 000 and cash 50 000 for 100 000: 10 000 back. Half a unit at 3 001 is 1 501.
    const int64_t big = s.product("TV", 5, 0, 100000);
    EXPECT_EQ(s.sold(sale({line(big, 1)}, {pay("transferencia", 60000), pay("efectivo", 50000)}))["change_pesos"], 10000);
    const int64_t cheese = s.product("QUESO", 5, 1000, 3001);
    // With `pesos` at 0 the decimal `amount` is used. 2500.5 rounds to 2501 and the half unit,
    // 1500.5, rounds to 1501, so the change is exactly 1000.
    Json half = s.sold(sale({line(cheese, 0.5)}, {{{"method", "efectivo"}, {"pesos", 0}, {"amount", 2500.5}}}));
    EXPECT_EQ(half["total_pesos"], 1501);
    EXPECT_EQ(half["change_pesos"], 1000);
    // `pesos` wins over `amount`; cost 0 leaves out the cost pair.
    Json tv = s.sold(sale({line(big, 1)}, {{{"method", "tarjeta"}, {"pesos", 100000}, {"amount", 9999}}}));
    EXPECT_EQ(s.journal(tv["sale_id"]), "1105:100000:0 4135:0:100000");
}

// The limit applies to the balance after the sale, and reaching it exactly is allowed.
TEST(CreateSale, CreditWithinTheLimit) {
    Shop s;
    const int64_t tv = s.product("TV", 5, 50000, 100000);
    // The customer already owes 20000; with 80000 more the balance is 100000, equal to the limit.
    const int64_t ana = s.customer(100000, 20000);
    Json ok = s.sold(sale({line(tv, 1)}, {pay("efectivo", 20000), pay("credito", 80000)}, {{"customer_id", ana}}));
    EXPECT_EQ(ok["credit_pesos"], 80000);
    EXPECT_EQ(ok["change_pesos"], 0);
    EXPECT_EQ(s.scalar("SELECT balance_pesos FROM customers WHERE id = " + std::to_string(ana)), "100000");
    // Cash goes to 1105 and the credit part to 1305; together they match the 100000 credited to
    // 4135.
    EXPECT_EQ(s.journal(ok["sale_id"]), "1105:20000:0 1305:80000:0 4135:0:100000 6135:50000:0 1435:0:50000");
    EXPECT_EQ(s.scalar("SELECT status FROM sales WHERE id = " + ok["sale_id"].dump()), "credito");

    // Wholly on credit: no 1105 row. One peso over the limit is refused.
    const int64_t ben = s.customer(100000, 0);
    Json all = s.sold(sale({line(tv, 1)}, {pay("credito", 100000)}, {{"customer_id", ben}}));
    EXPECT_EQ(s.journal(all["sale_id"]), "1305:100000:0 4135:0:100000 6135:50000:0 1435:0:50000");
    // A limit of 99999 is one peso short of the 100000 asked for, the nearest refusal to the case
    // above.
    const int64_t cleo = s.customer(99999, 0);
    EXPECT_EQ(s.sell(sale({line(tv, 1)}, {pay("credito", 100000)}, {{"customer_id", cleo}})).body,
              "el cliente supera el cupo de credito\n");
}

// Each refused ticket must answer its exact text and leave sales and stock as they were. All the
// cases run against the same Shop, so one that wrote something would show in the counts after the
// loop.
TEST(CreateSale, RefusalsLeaveNothingBehind) {
    Shop s;
    const int64_t tv = s.product("TV", 3, 50000, 100000);
    const int64_t ana = s.customer(1000000, 0);
    // An inactive product. Selling it gets the same answer as a product that does not exist.
    s.t.db().run([](db::Conn& c) { c.execute("INSERT INTO products (barcode, name, active) VALUES ('9', 'VIEJO', 0)"); });
    const int64_t old = *s.t.db().run([](db::Conn& c) { return c.queryInt64("SELECT id FROM products WHERE barcode = '9'"); });
    struct Case {
        Json body;
        std::string answer;
    };
    // Each body is wrong in one respect. Two lines of 2 units against a stock of 3 fail on the
    // second, which sees only 1 left, so lines of one ticket count against each other. Method
    // names are case-sensitive. Cash 30000 plus credit 80000 makes 110000 for a total of 100000,
    // and a credit sale gives no change. An unknown field such as "descuento" refuses the whole
    // body instead of being ignored.
    const Case cases[] = {
        {sale(Json::array(), {pay("efectivo", 1)}), "la venta necesita productos y pagos"},
        {sale({line(tv, 1)}, Json::array()), "la venta necesita productos y pagos"},
        {sale({line(tv, 0)}, {pay("efectivo", 100000)}), "producto o cantidad invalida"},
        {sale({line(old, 1)}, {pay("efectivo", 100000)}), "producto no encontrado"},
        {sale({line(tv, 2), line(tv, 2)}, {pay("efectivo", 400000)}), "stock insuficiente para TV (disponible: 1)"},
        {sale({line(tv, 1)}, {pay("efectivo", 0)}), "pago invalido"},
        {sale({line(tv, 1)}, {pay("Efectivo", 100000)}), "metodo de pago invalido"},
        {sale({line(tv, 1)}, {pay("efectivo", 99999)}), "pago incompleto"},
        {sale({line(tv, 1)}, {pay("credito", 100000)}), "la venta a credito requiere cliente"},
        {sale({line(tv, 1)}, {pay("credito", 100000)}, {{"customer_id", ana + 5}}), "cliente no encontrado"},
        {sale({line(tv, 1)}, {pay("efectivo", 30000), pay("credito", 80000)}, {{"customer_id", ana}}),
         "en venta a credito el efectivo mas el credito debe ser igual al total"},
        {sale({line(tv, 1)}, {pay("efectivo", 100000)}, {{"descuento", 5}}), "JSON invalido"},
        // A cash sale naming a customer that does not exist, and a ticket no customer carries.
        {sale({line(tv, 1)}, {pay("efectivo", 100000)}, {{"customer_id", ana + 5}}), "cliente no encontrado"},
        {sale({line(tv, 1)}, {pay("efectivo", 100000)}, {{"customer_id", -1}}), "cliente no encontrado"},
        {sale(Json(std::vector<Json>(501, line(tv, 0.001))), {pay("efectivo", 100000)}),
         "la venta tiene demasiadas lineas (maximo 500)"},
    };
    for (const auto& c : cases) {
        auto res = s.sell(c.body);
        EXPECT_EQ(res.status, 400) << c.body.dump();
        EXPECT_EQ(res.body, c.answer + "\n") << c.body.dump();
    }
    // No sale row exists and the stock is still 3, including after the ticket whose first line
    // alone would have fitted.
    EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM sales") + " " + s.scalar("SELECT stock_quantity FROM products WHERE id = " +
                                                                      std::to_string(tv)),
              "0 3.0");
    // A cashier without an opening cannot sell.
    s.t.addUser("caja", "clave-caja-1", "cajero", {"sales"});
    // The ticket itself is valid and the user may sell, so the missing opening is the only reason
    // left for the refusal.
    EXPECT_EQ(s.sell(sale({line(tv, 1)}, {pay("efectivo", 100000)}), s.t.login("caja", "clave-caja-1")).body,
              "debes registrar la apertura de caja antes de continuar\n");
}

// Money that does not enter the drawer may pay up to the total but not beyond it; only cash may
// exceed what is left to pay.
TEST(CreateSale, ChangeComesOnlyOutOfCash) {
    Shop s;
    const int64_t soap = s.product("JABON", 10, 2000, 5000);
    const int64_t tv = s.product("TV", 5, 50000, 100000);
    const int64_t ana = s.customer(1000000, 0);
    // A card or a transfer beyond the total would make change the drawer never received.
    for (const Json& payments : {Json{pay("tarjeta", 80000)}, Json{pay("transferencia", 3000), pay("tarjeta", 3000)},
                                 Json{pay("transferencia", 6000), pay("efectivo", 1000)}}) {
        // The total is 5000. The first case exceeds it with one card, the second with 3000 + 3000
        // across two methods, and the third with a transfer of 6000 alone, which the 1000 in cash
        // does not excuse.
        auto res = s.sell(sale({line(soap, 1)}, payments));
        EXPECT_EQ(res.body, "el pago con tarjeta o transferencia no puede superar el total\n") << payments.dump();
    }
    EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM sales"), "0");
    // Card for the exact total; transfer plus cash with the change out of the cash; transfer with credit.
    EXPECT_EQ(s.sold(sale({line(soap, 1)}, {pay("tarjeta", 5000)}))["change_pesos"], 0);
    // The transfer of 60000 stays under the total of 100000, so 40000 of the cash is needed and
    // 10000 goes back.
    EXPECT_EQ(s.sold(sale({line(tv, 1)}, {pay("transferencia", 60000), pay("efectivo", 50000)}))["change_pesos"], 10000);
    // 20000 + 80000 is exactly the total, as a sale with credit requires.
    EXPECT_EQ(s.sold(sale({line(tv, 1)}, {pay("transferencia", 20000), pay("credito", 80000)}, {{"customer_id", ana}}))["credit_pesos"],
              80000);
}

// Units held by other tickets are not for sale, while the ticket's own reservation does not count
// against it.
TEST(CreateSale, OtherTicketsReservationsAndTheTicketsOwn) {
    Shop s;
    s.t.addUser("caja", "clave-caja-1", "cajero", {"sales"});
    const std::string other = s.t.login("caja", "clave-caja-1");
    const int64_t tv = s.product("TV", 3, 50000, 100000);
    // The cashier holds 2 of the 3 units. No opening was registered for this user, so reserving
    // does not need one.
    ASSERT_EQ(s.t.post("/api/cart/reserve", R"({"ticket_id":1,"product_id":)" + std::to_string(tv) + R"(,"quantity":2})", other).status, 200);
    ASSERT_EQ(s.t.post("/api/cart/reserve", R"({"ticket_id":7,"product_id":)" + std::to_string(tv) + R"(,"quantity":1})", s.admin).status, 200);
    // 3 in stock less the 2 held by the cashier leaves 1. Counting ticket 7's own unit as well
    // would have answered 0.
    EXPECT_EQ(s.sell(sale({line(tv, 2)}, {pay("efectivo", 200000)}, {{"ticket_id", 7}})).body,
              "stock insuficiente para TV (disponible: 1)\n");
    // A refused sale keeps the ticket's reservation, so the cashier can correct the quantity and
    // try again.
    EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM cart_reservations WHERE ticket_id = 7"), "1");
    // Charging the ticket consumes its reservation; the two checks below show that the cashier's
    // row is untouched.
    s.sold(sale({line(tv, 1)}, {pay("efectivo", 100000)}, {{"ticket_id", 7}}));
    EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM cart_reservations WHERE ticket_id = 7"), "0");
    EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM cart_reservations"), "1");
}

// Checks that stock is tested and reduced as one step, however two requests fall in time.
TEST(CreateSale, TwoTicketsSellTheLastUnitAndASaleRacesAnAdjustment) {
    Shop s;
    s.t.addUser("caja", "clave-caja-1", "cajero", {"sales"});
    const std::string other = s.t.login("caja", "clave-caja-1");
    // Without this opening the cashier would be refused every time and there would be no race.
    s.open(other);
    const std::string cookies[2] = {s.admin, other};
    // The outcome of a race depends on timing, so it is run ten times, each with a new product
    // holding a single unit.
    for (int round = 0; round < 10; ++round) {
        const int64_t last = s.product("ULTIMO " + std::to_string(round), 1, 100, 200);
        std::promise<void> go;
        // The shared future is a starting gate: both threads wait on it and are released together,
        // which brings the requests closer in time than starting the threads one after the other.
        std::shared_future<void> start = go.get_future().share();
        std::vector<std::future<long>> answers;
        for (const auto& cookie : cookies)
            answers.push_back(std::async(std::launch::async, [&, cookie] {
                start.wait();
                return s.sell(sale({line(last, 1)}, {pay("efectivo", 200)}), cookie).status;
            }));
        go.set_value();
        int sold = 0;
        // Collecting the answers also waits for both threads, so the checks below read the final
        // state.
        for (auto& a : answers) sold += a.get() == 200;
        EXPECT_EQ(sold, 1);
        // Exactly zero: a second sale that slipped through would have left -1.0.
        EXPECT_EQ(s.scalar("SELECT stock_quantity FROM products WHERE id = " + std::to_string(last)), "0.0");
    }

    // A sale and a stock adjustment at once: the adjustment's movement is computed from the stock
    // it reads in its own transaction, so stock and movements always agree.
    const int64_t soap = s.product("JABON", 10, 100, 200);
    // Both orders are valid. Sale first: 10 - 4 = 6, then the adjustment to 20 moves +14.
    // Adjustment first: +10 to reach 20, then the sale leaves 16. The movements sum to 10 or 6,
    // and adding the initial 10 gives the stock either way.
    auto selling = std::async(std::launch::async, [&] { return s.sell(sale({line(soap, 4)}, {pay("efectivo", 800)})).status; });
    auto adjusting = std::async(std::launch::async, [&] {
        return s.t.post("/api/products/stock-adjust", Json{{"id", soap}, {"stock", 20}}.dump(), s.admin).status;
    });
    EXPECT_EQ(adjusting.get(), 200);
    // The status is not checked, since the equation below holds whether or not the sale went
    // through; the call only waits for it to finish.
    selling.get();
    EXPECT_EQ(s.scalar("SELECT (SELECT stock_quantity FROM products WHERE id = " + std::to_string(soap) +
                       ") = 10 + (SELECT SUM(quantity_delta) FROM inventory_movements WHERE product_id = " +
                       std::to_string(soap) + ")"),
              "1");
}

// Covers who may see which sales, the filters by local day and time, and the permissions on the
// detail of one sale.
TEST(SalesHistory, ScopeTimesAndDetail) {
    Shop s;
    const int64_t cashier = s.t.addUser("caja", "clave-caja-1", "cajero", {"sales"});
    // History shows the cashier's full name, so the user needs one for the comparison below.
    s.t.db().run([&](db::Conn& c) { c.execute("UPDATE users SET first_name = 'Eva', last_name = 'Diaz' WHERE id = ?", cashier); });
    const std::string cajaCookie = s.t.login("caja", "clave-caja-1");
    s.open(cajaCookie);
    const int64_t soap = s.product("JABON", 100, 100, 200);
    const int64_t ana = s.customer(100000, 0);
    const int64_t mine = s.sold(sale({line(soap, 1)}, {pay("efectivo", 200)}))["sale_id"];
    const int64_t hers = s.sold(sale({line(soap, 1)}, {pay("credito", 200)}, {{"customer_id", ana}}), cajaCookie)["sale_id"];
    // Two sales at fixed times on 2026-03-10 (Bogotá, UTC-5).
    s.t.db().run([&](db::Conn& c) {
        // Times are stored in UTC, so this one is 14:30:45 local and the next 14:31:00. They sit
        // on both sides of the end of minute 14:30.
        c.execute("UPDATE sales SET created_at = '2026-03-10 19:30:45' WHERE id = ?", mine);
        c.execute("UPDATE sales SET created_at = '2026-03-10 19:31:00' WHERE id = ?", hers);
    });
    // Keeps the ids in the order of the answer, so comparisons also check that the newest sale
    // comes first.
    auto ids = [&](const std::string& query, const std::string& cookie) {
        std::vector<int64_t> out;
        for (const auto& row : Json::parse(s.t.get("/api/sales/history?" + query, cookie).body)) out.push_back(row["id"]);
        return out;
    };
    EXPECT_EQ(ids("date=2026-03-10", s.admin), (std::vector<int64_t>{hers, mine}));
    EXPECT_EQ(ids("date=2026-03-10&cashier_id=" + std::to_string(cashier), s.admin), (std::vector<int64_t>{hers}));
    // A cashier asking for another user's sales still gets only her own: the filter cannot widen
    // what she may see.
    EXPECT_EQ(ids("date=2026-03-10&cashier_id=1", cajaCookie), (std::vector<int64_t>{hers}));
    // The upper limit includes its whole minute: 14:30:45 is inside 14:30, and 14:31:00 is
    // outside.
    EXPECT_EQ(ids("date=2026-03-10&time_from=14:00&time_to=14:30", s.admin), (std::vector<int64_t>{mine}));
    EXPECT_EQ(ids("date=2026-03-11", s.admin), (std::vector<int64_t>{}));
    Json row = Json::parse(s.t.get("/api/sales/history?date=2026-03-10", s.admin).body)[0];
    // The time comes back in local form, 19:31 UTC as 14:31, and an amount sold on credit is not
    // counted as paid.
    EXPECT_EQ(row, (Json{{"id", hers}, {"created_at", "2026-03-10 14:31:00"}, {"sale_date", "2026-03-10"}, {"sale_time", "14:31"},
                         {"cashier", "Eva Diaz"}, {"customer", "ANA"}, {"total_pesos", 200}, {"paid_pesos", 0},
                         {"credit_pesos", 200}, {"change_pesos", 0}, {"status", "credito"}}));
    struct Case {
        std::string query, answer;
    };
    // 24:00 is out of range, 9:30 lacks the leading zero, and 30 February has the right shape but
    // is not a day of the calendar.
    for (const Case& c : {Case{"time_from=24:00", "hora inicial invalida (use HH:MM)"}, Case{"time_from=9:30", "hora inicial invalida (use HH:MM)"},
                          Case{"time_to=ab:cd", "hora final invalida (use HH:MM)"}, Case{"date=2025-02-30", "fecha invalida (use AAAA-MM-DD)"}})
        EXPECT_EQ(s.t.get("/api/sales/history?" + c.query, s.admin).body, c.answer + "\n");

    // Detail: the seller, an administrator, or a customer viewer for sales with a customer.
    Json detail = Json::parse(s.t.get("/api/sales/detail?id=" + std::to_string(hers), cajaCookie).body);
    EXPECT_EQ(detail["items"][0]["name"], "JABON");
    EXPECT_EQ(detail["payments"], (Json{{{"method", "credito"}, {"amount_pesos", 200}}}));
    // The administrator made this sale and it has no customer, so neither rule that opens a detail
    // applies to the cashier.
    EXPECT_EQ(s.t.get("/api/sales/detail?id=" + std::to_string(mine), cajaCookie).body, "sin permiso para ver esta venta\n");
    s.t.addUser("cartera", "clave-cartera-1", "cajero", {"customers_view"});
    const std::string viewer = s.t.login("cartera", "clave-cartera-1");
    // This user neither sold it nor administers; access comes from customers_view because the sale
    // names a customer. The next check loses it on the sale without one.
    EXPECT_EQ(s.t.get("/api/sales/detail?id=" + std::to_string(hers), viewer).status, 200);
    EXPECT_EQ(s.t.get("/api/sales/detail?id=" + std::to_string(mine), viewer).body, "sin permiso\n");
    EXPECT_EQ(s.t.get("/api/sales/detail?id=x", s.admin).body, "venta invalida\n");
    EXPECT_EQ(s.t.get("/api/sales/detail?id=999", s.admin).body, "la venta no existe\n");

    // Around midnight in the business zone the day's range picks what pos_date() picks.
    s.t.db().run([&](db::Conn& c) {
        // 04:59:59 UTC is 23:59:59 local on the day before, so this sale belongs to 9 March and
        // the next to 10 March. Filtering on the UTC date would put both a day late.
        c.execute("UPDATE sales SET created_at = '2026-03-10 04:59:59' WHERE id = ?", mine);
        c.execute("UPDATE sales SET created_at = '2026-03-11 04:59:59' WHERE id = ?", hers);
    });
    for (const char* day : {"2026-03-09", "2026-03-10", "2026-03-11"}) {
        std::vector<int64_t> byFunction;
        s.t.db().run([&](db::Conn& c) {
            // Uses the same descending order as the history, so the two lists can be compared
            // directly.
            db::Stmt st = c.prepare("SELECT id FROM sales WHERE pos_date(created_at) = ? ORDER BY created_at DESC, id DESC");
            st.bindAll(day);
            while (st.step()) byFunction.push_back(st.int64(0));
        });
        EXPECT_EQ(ids(std::string("date=") + day, s.admin), byFunction) << day;
    }
    // A fixed expectation as well, because the loop would also pass if both ways of finding the
    // day were wrong alike.
    EXPECT_EQ(ids("date=2026-03-09", s.admin), (std::vector<int64_t>{mine}));
}

// With no sale today the field is null rather than an error, and cancelling the only sale returns
// to that answer.
TEST(SalesHistory, LastSaleTodaySkipsCancelledSales) {
    Shop s;
    EXPECT_EQ(s.t.get("/api/sales/last-today", s.admin).body, "{\"sale\":null}\n");
    const int64_t soap = s.product("JABON", 100, 100, 200);
    const int64_t first = s.sold(sale({line(soap, 1)}, {pay("efectivo", 500)}))["sale_id"];
    Json last = Json::parse(s.t.get("/api/sales/last-today", s.admin).body)["sale"];
    EXPECT_EQ(last["id"], first);
    EXPECT_EQ(last["change_pesos"], 300);
    // The sale carries the real clock time, so only the length of HH:MM can be checked.
    EXPECT_EQ(last["sale_time"].get<std::string>().size(), 5u);
    ASSERT_EQ(s.cancel({{"sale_id", first}, {"refund_method", "efectivo"}}).status, 200);
    EXPECT_EQ(s.t.get("/api/sales/last-today", s.admin).body, "{\"sale\":null}\n");
}

// Cancels one line and then the rest, following payments, stock, journal and audit through both
// steps.
TEST(CancelSale, PartialAndWholeCashSale) {
    Shop s;
    const int64_t rice = s.product("ARROZ", 10, 20000, 30000);
    const int64_t oil = s.product("ACEITE", 10, 8000, 12000);
    const int64_t id = s.sold(sale({line(rice, 1), line(oil, 1)}, {pay("efectivo", 50000)}))["sale_id"];
    Json detail = Json::parse(s.t.get("/api/sales/detail?id=" + std::to_string(id), s.admin).body);
    // Detail lists the items in the order of the ticket, so index 1 is the oil.
    const int64_t oilLine = detail["items"][1]["id"];

    // In the nested braces the outer level is the array, the next one the item object, and the
    // innermost are its name and value pairs.
    auto res = s.cancel({{"sale_id", id}, {"items", {{{"item_id", oilLine}, {"quantity", 1}}}}, {"refund_method", "efectivo"}});
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(Json::parse(res.body), (Json{{"sale_id", id}, {"cancelled_pesos", 12000}, {"cash_refunded_pesos", 12000},
                                           {"credit_adjusted_pesos", 0}, {"new_total_pesos", 30000}, {"status", "pagada"},
                                           {"fully_voided", false}}));
    // 50000 - 12000 = 38000. The change already handed out stays at 8000, so 38000 - 8000 equals
    // the new total of 30000.
    EXPECT_EQ(s.payments(id), "efectivo:38000");
    EXPECT_EQ(s.scalar("SELECT total_pesos || ' ' || paid_pesos || ' ' || change_due_pesos || ' ' || status FROM sales"),
              "30000 38000 8000 pagada");
    EXPECT_EQ(s.scalar("SELECT stock_quantity FROM products WHERE id = " + std::to_string(oil)), "10.0");

    // No items, so everything left is cancelled. The refund method is free to differ from the way
    // the sale was paid.
    res = s.cancel({{"sale_id", id}, {"refund_method", "transferencia"}});
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(Json::parse(res.body)["fully_voided"], true);
    // Refunding 30000 out of 38000 leaves the 8000 that went back as change at the time of the
    // sale.
    EXPECT_EQ(s.payments(id), "efectivo:8000");
    // Seven amounts joined without separators: each must be 0, followed by the status.
    EXPECT_EQ(s.scalar("SELECT subtotal_pesos || total_pesos || paid_pesos || credit_amount_pesos || change_due_pesos ||"
                       " cost_pesos || profit_pesos || ' ' || status FROM sales"),
              "0000000 anulada");
    EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM sale_items"), "0");
    EXPECT_EQ(s.scalar("SELECT description FROM ledger_entries WHERE account_code = '1105' ORDER BY id DESC LIMIT 1"),
              "Devolucion por transferencia");
    EXPECT_EQ(s.scalar("SELECT SUM(debit_pesos) - SUM(credit_pesos) FROM ledger_entries"), "0");
    // The amount logged is that of this cancellation, 30000, and not the original 42000.
    EXPECT_EQ(s.scalar("SELECT action || ' ' || detail FROM audit_log ORDER BY id DESC LIMIT 1"),
              "venta.anulada venta=" + std::to_string(id) + " monto=30000 devolucion=transferencia total=true");
    EXPECT_EQ(s.cancel({{"sale_id", id}}).body, "la venta ya esta anulada\n");
    EXPECT_EQ(Json::parse(s.t.get("/api/sales/detail?id=" + std::to_string(id), s.admin).body)["items"], Json::array());
}

// Refunds many small parts of one line, where rounding each part on its own would drift away from
// the line's total.
TEST(CancelSale, PartsOfALineNeverReturnMoreThanTheLine) {
    Shop s;
    // Every account of a sale's journal nets to 0 once the sale is wholly cancelled, and never
    // crosses to the other side before.
    auto accounts = [&](int64_t id) {
        // Net is debits minus credits for each account of the sale, sorted by account so the text
        // is predictable.
        return s.scalar("SELECT group_concat(account_code || ':' || net, ' ') FROM (SELECT account_code,"
                        " SUM(debit_pesos) - SUM(credit_pesos) AS net FROM ledger_entries WHERE sale_id = " +
                        std::to_string(id) + " GROUP BY account_code ORDER BY account_code)");
    };
    // Half a unit is worth 1.5 pesos and costs 0.5, so every part below needs rounding. Rounding
    // each up to 2 would return 30 pesos after 15 parts, the whole price for only 7.5 units.
    const int64_t bulk = s.product("GRANEL", 100, 1, 3);
    const int64_t id = s.sold(sale({line(bulk, 10)}, {pay("efectivo", 30)}))["sale_id"];
    const int64_t item = Json::parse(s.t.get("/api/sales/detail?id=" + std::to_string(id), s.admin).body)["items"][0]["id"];
    int64_t refunded = 0;
    for (int part = 0; part < 15; ++part) {
        auto res = s.cancel({{"sale_id", id}, {"items", {{{"item_id", item}, {"quantity", 0.5}}}}, {"refund_method", "efectivo"}});
        ASSERT_EQ(res.status, 200) << "part " << part << ": " << res.body;
        refunded += Json::parse(res.body)["cancelled_pesos"].get<int64_t>();
    }
    // 7.5 of 10 units cancelled: at most 3/4 of the money back, 2.5 units still sold.
    EXPECT_LE(refunded, 23);
    // The line keeps whatever was not refunded, so refunds and remainder always add up to 30.
    EXPECT_EQ(s.scalar("SELECT quantity || ' ' || line_total_pesos FROM sale_items WHERE id = " + std::to_string(item)),
              "2.5 " + std::to_string(30 - refunded));
    EXPECT_EQ(s.scalar("SELECT status || ' ' || total_pesos FROM sales"), "pagada " + std::to_string(30 - refunded));
    // More than what is left is refused; what is left is cancelled to the peso and the unit.
    EXPECT_EQ(s.cancel({{"sale_id", id}, {"items", {{{"item_id", item}, {"quantity", 3}}}}, {"refund_method", "efectivo"}}).body,
              "la cantidad a anular supera la vendida\n");
    auto res = s.cancel({{"sale_id", id}, {"items", {{{"item_id", item}, {"quantity", 2.5}}}}, {"refund_method", "efectivo"}});
    ASSERT_EQ(res.status, 200) << res.body;
    // The last part takes the rest of the line as it stands, which absorbs the rounding of the
    // earlier ones.
    EXPECT_EQ(Json::parse(res.body)["cancelled_pesos"].get<int64_t>() + refunded, 30);
    EXPECT_EQ(Json::parse(res.body)["status"], "anulada");
    EXPECT_EQ(s.scalar("SELECT stock_quantity FROM products WHERE id = " + std::to_string(bulk)), "100.0");
    EXPECT_EQ(accounts(id), "1105:0 1435:0 4135:0 6135:0");
    // The cost that went out with the sale came back in full over the sixteen parts.
    EXPECT_EQ(s.scalar("SELECT SUM(total_cost_pesos) FROM inventory_movements WHERE product_id = " + std::to_string(bulk)), "0");

    // Thirds of a unit priced 10: each part from what the line still holds, never a peso beyond it.
    const int64_t cheese = s.product("QUESO", 10, 4, 10);
    const int64_t other = s.sold(sale({line(cheese, 1)}, {pay("efectivo", 10)}))["sale_id"];
    const int64_t cheeseLine = Json::parse(s.t.get("/api/sales/detail?id=" + std::to_string(other), s.admin).body)["items"][0]["id"];
    int64_t back = 0;
    // Rounding each third of 10 separately would give 3 + 3 + 3 = 9. In doubles 1 - 1/3 - 1/3 is
    // also slightly more than 1/3, and that residue must not hold back the last peso.
    for (double q : {1.0 / 3, 1.0 / 3, 1.0 / 3}) {
        res = s.cancel({{"sale_id", other}, {"items", {{{"item_id", cheeseLine}, {"quantity", q}}}}, {"refund_method", "efectivo"}});
        ASSERT_EQ(res.status, 200) << res.body;
        back += Json::parse(res.body)["cancelled_pesos"].get<int64_t>();
    }
    EXPECT_EQ(back, 10);
    EXPECT_EQ(accounts(other), "1105:0 1435:0 4135:0 6135:0");
}

// A cancellation first lowers what the customer owes, and only the excess is paid back in money.
TEST(CancelSale, CreditFirstThenMoney) {
    Shop s;
    const int64_t tv = s.product("TV", 10, 5000, 10000);
    const int64_t ana = s.customer(1000000, 0);
    // 10 units at 10000 make 100000: 20000 in cash and 80000 on the customer's account.
    const int64_t id = s.sold(sale({line(tv, 10)}, {pay("efectivo", 20000), pay("credito", 80000)}, {{"customer_id", ana}}))["sale_id"];
    const int64_t lineId = *s.t.db().run([](db::Conn& c) { return c.queryInt64("SELECT id FROM sale_items"); });

    // 3 units are 30000, fully covered by the 80000 of credit. No money goes out, so no refund
    // method is needed.
    Json r = Json::parse(s.cancel({{"sale_id", id}, {"items", {{{"item_id", lineId}, {"quantity", 3}}}}}).body);
    EXPECT_EQ(r["credit_adjusted_pesos"], 30000);
    EXPECT_EQ(r["cash_refunded_pesos"], 0);
    EXPECT_EQ(r["status"], "credito");
    EXPECT_EQ(s.payments(id), "efectivo:20000 credito:50000");
    EXPECT_EQ(s.scalar("SELECT balance_pesos FROM customers"), "50000");

    // 60 000 more: the 50 000 of credit goes, 10 000 comes out of the cash payment.
    EXPECT_EQ(s.cancel({{"sale_id", id}, {"items", {{{"item_id", lineId}, {"quantity", 6}}}}}).body,
              "indica si la devolucion es en efectivo o transferencia\n");
    // The refused attempt above changed nothing, so the same 6 units can be sent again. After
    // 50000 of credit and 10000 of cash, one unit remains, paid in cash, and the status moves from
    // credito to pagada.
    r = Json::parse(s.cancel({{"sale_id", id}, {"items", {{{"item_id", lineId}, {"quantity", 6}}}}, {"refund_method", "efectivo"}}).body);
    EXPECT_EQ(r["credit_adjusted_pesos"], 50000);
    EXPECT_EQ(r["cash_refunded_pesos"], 10000);
    EXPECT_EQ(r["new_total_pesos"], 10000);
    EXPECT_EQ(r["status"], "pagada");
    EXPECT_EQ(s.payments(id), "efectivo:10000");
    EXPECT_EQ(s.scalar("SELECT balance_pesos FROM customers"), "0");
    EXPECT_EQ(s.scalar("SELECT SUM(debit_pesos) - SUM(credit_pesos) FROM ledger_entries"), "0");
}

// Checks the refusals first, while the sale is still whole, and then lets two cancellations
// compete for it.
TEST(CancelSale, RefusalsAndTheRaceForOneSale) {
    Shop s;
    const int64_t tv = s.product("TV", 10, 5000, 10000);
    // A product priced at 0: cancelling its line alone amounts to 0 pesos, which is refused.
    const int64_t free = s.product("MUESTRA", 10, 0, 0);
    const int64_t ana = s.customer(1000000, 0);
    const int64_t id = s.sold(sale({line(tv, 2), line(free, 1)}, {pay("efectivo", 20000)}))["sale_id"];
    // Rows are inserted in ticket order, so the lowest id is the TV line and the highest the
    // sample.
    const auto lines = s.t.db().run([](db::Conn& c) {
        return std::vector<int64_t>{*c.queryInt64("SELECT MIN(id) FROM sale_items"), *c.queryInt64("SELECT MAX(id) FROM sale_items")};
    });
    // Holds the permission to cancel but did not make the sale; the user below can sell but not
    // cancel at all. The two get different answers.
    s.t.addUser("caja", "clave-caja-1", "cajero", {"sales", "sales_cancel"});
    s.t.addUser("sin", "clave-sin-1", "cajero", {"sales"});
    struct Case {
        Json body;
        std::string cookie, answer;
    };
    // An empty cookie stands for the administrator. In the case that names one line twice, 1 and 2
    // units would each fit the 2 sold, but their sum of 3 does not, so repeated entries must be
    // added up before the check.
    const Case cases[] = {
        {{{"sale_id", id}}, s.t.login("sin", "clave-sin-1"), "sin permiso para anular ventas"},
        {{{"sale_id", id}}, s.t.login("caja", "clave-caja-1"), "sin permiso para anular esta venta"},
        {{{"sale_id", 0}}, "", "venta invalida"},
        {{{"sale_id", id + 9}}, "", "la venta no existe"},
        {{{"sale_id", id}, {"items", {{{"item_id", 0}, {"quantity", 1}}}}}, "", "producto o cantidad invalida para anular"},
        {{{"sale_id", id}, {"items", {{{"item_id", lines[1] + 9}, {"quantity", 1}}}}}, "", "el producto no pertenece a esta venta"},
        {{{"sale_id", id}, {"items", {{{"item_id", lines[0]}, {"quantity", 1}}, {{"item_id", lines[0]}, {"quantity", 2}}}}}, "",
         "la cantidad a anular supera la vendida"},
        {{{"sale_id", id}, {"items", {{{"item_id", lines[1]}, {"quantity", 1}}}}}, "", "monto a anular invalido"},
    };
    for (const auto& c : cases) {
        auto res = s.cancel(c.body, c.cookie);
        EXPECT_EQ(res.status, 400) << c.body.dump();
        EXPECT_EQ(res.body, c.answer + "\n") << c.body.dump();
    }

    // Two whole cancellations at once: exactly one applies, the stock comes back once.
    std::promise<void> go;
    std::shared_future<void> start = go.get_future().share();
    std::vector<std::future<long>> answers;
    for (int k = 0; k < 2; ++k)
        answers.push_back(std::async(std::launch::async, [&] {
            start.wait();
            return s.cancel({{"sale_id", id}, {"refund_method", "efectivo"}}).status;
        }));
    go.set_value();
    int applied = 0;
    for (auto& a : answers) applied += a.get() == 200;
    EXPECT_EQ(applied, 1);
    // 10 - 2 sold + 2 returned. A second cancellation taking effect would show 12.0.
    EXPECT_EQ(s.scalar("SELECT stock_quantity FROM products WHERE id = " + std::to_string(tv)), "10.0");

    // Credit the customer already paid off cannot be cancelled: a clear refusal, nothing written.
    const int64_t credit = s.sold(sale({line(tv, 5)}, {pay("credito", 50000)}, {{"customer_id", ana}}))["sale_id"];
    // Sets the balance directly, as if 30000 of the 50000 had been paid. Cancelling the full
    // credit would take the balance to -30000.
    s.t.db().run([&](db::Conn& c) { c.execute("UPDATE customers SET balance_pesos = 20000 WHERE id = ?", ana); });
    auto res = s.cancel({{"sale_id", credit}});
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(res.body, "no se puede anular: el cliente ya abono parte del credito de esta venta\n");
    EXPECT_EQ(s.scalar("SELECT status FROM sales WHERE id = " + std::to_string(credit)), "credito");
}

// A request_id makes a retry harmless: the first answer is repeated and nothing is written again.
// This holds for sales, customer payments and money taken out.
TEST(RequestReplay, ARepeatedRequestIdAnswersTheFirstAndWritesNothing) {
    Shop s;
    const int64_t tv = s.product("TV", 10, 50000, 100000);
    const int64_t ana = s.customer(1000000, 300000);
    // The text is appended to the query as it is, so a caller can add a WHERE clause after the
    // table name.
    auto count = [&](const std::string& table) { return s.scalar("SELECT COUNT(*) FROM " + table); };
    const Json body = sale({line(tv, 1)}, {pay("efectivo", 100000)}, {{"request_id", "caja1-7f3a"}});

    // The same attempt sent twice at once (an answer lost on the Wi-Fi): one sale, one answer.
    auto first = std::async(std::launch::async, [&] { return s.sell(body); });
    auto second = std::async(std::launch::async, [&] { return s.sell(body); });
    // Either request may be the one that sells; what counts is that both bodies are identical,
    // including the sale_id.
    const HttpResult a = first.get(), b = second.get();
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.body, b.body);
    // One sale, one unit less and one audit entry: the replay repeats none of the side effects.
    EXPECT_EQ(count("sales") + " " + s.scalar("SELECT stock_quantity FROM products WHERE id = " + std::to_string(tv)) + " " +
                  count("audit_log WHERE action = 'venta.creada'"),
              "1 9.0 1");
    // A later retry still gets it; another id, or none, sells again.
    EXPECT_EQ(s.sell(body).body, a.body);
    // The new id follows directly on the first, so the replays left no gap in the sales.
    EXPECT_EQ(s.sold(sale({line(tv, 1)}, {pay("efectivo", 100000)}, {{"request_id", "caja1-7f3b"}}))["sale_id"],
              Json::parse(a.body)["sale_id"].get<int64_t>() + 1);
    s.sold(sale({line(tv, 1)}, {pay("efectivo", 100000)}));
    EXPECT_EQ(count("sales"), "3");
    // Another user's id of the same text is another attempt.
    s.t.addUser("caja", "clave-caja-1", "cajero", {"sales"});
    const std::string caja = s.t.login("caja", "clave-caja-1");
    s.open(caja);
    // Three sales by the administrator came before, so id 4 proves that this is a new sale and not
    // the stored answer.
    EXPECT_EQ(s.sold(body, caja)["sale_id"], 4);

    // Customer payments and money taken out replay the same way.
    const Json abono = {{"customer_id", ana}, {"method", "efectivo"}, {"pesos", 1000}, {"request_id", "abono-1"}};
    auto p1 = s.t.post("/api/customers/payment", abono.dump(), s.admin);
    auto p2 = s.t.post("/api/customers/payment", abono.dump(), s.admin);
    ASSERT_EQ(p1.status, 200) << p1.body;
    EXPECT_EQ(p1.body, p2.body);
    // 300000 - 1000 = 299000, so the payment was applied to the balance once.
    EXPECT_EQ(count("customer_payments") + " " + s.scalar("SELECT balance_pesos FROM customers"), "1 299000");
    const Json out = {{"method", "efectivo"}, {"pesos", 500}, {"justification", "flete"}, {"request_id", "salida-1"}};
    auto o1 = s.t.post("/api/supplier-payments", out.dump(), s.admin);
    auto o2 = s.t.post("/api/supplier-payments", out.dump(), s.admin);
    ASSERT_EQ(o1.status, 200) << o1.body;
    EXPECT_EQ(o1.body, o2.body);
    EXPECT_EQ(count("supplier_payments"), "1");

    // An id longer than 64 characters is refused before anything is written.
    EXPECT_EQ(s.sell(sale({line(tv, 1)}, {pay("efectivo", 100000)}, {{"request_id", std::string(65, 'x')}})).body,
              "request_id invalido (maximo 64 caracteres)\n");
    // The administrator's three sales and the cashier's one; the refused request added none.
    EXPECT_EQ(count("sales"), "4");
}

}  // namespace
}  // namespace mercavo
