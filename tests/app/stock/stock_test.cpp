// Stock through HTTP against the real application: cart reservations (their rules, expiry and the
// race for the last unit) and the inventory report (figures, alerts, rankings and date ranges).
#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "config/time_zone.h"
#include "support/test_server.h"

namespace mercavo {
namespace {

using http::Json;
using test::TestApp;

// Each test builds its own Shop and so starts with its own application and an admin session. The
// order of the members matters: admin is initialised by a login through t, so t has to be declared
// first. The helpers either write rows directly, to set up states quickly, or go through HTTP
// where the answer is what counts.
struct Shop {
    TestApp t;
    std::string admin = t.login("admin", "borde579");

    // Writes the product row directly, without the API. The argument of value_or is evaluated even
    // when a category is given, so the GENERAL category must exist in either case. The category id
    // is stored unchecked by this helper, which lets a test pass one that has no row.
    int64_t addProduct(const std::string& barcode, const std::string& name, double stock, double minStock = 0,
                       int64_t cost = 1000, int64_t price = 1500, std::optional<int64_t> category = std::nullopt) {
        return t.db().run([&](db::Conn& c) {
            c.execute("INSERT INTO products (barcode, name, category_id, stock_quantity, min_stock_quantity,"
                      " purchase_price_pesos, sale_price_pesos) VALUES (?, ?, ?, ?, ?, ?, ?)",
                      barcode, name,
                      category.value_or(*c.queryInt64("SELECT id FROM categories WHERE name = 'GENERAL'")), stock,
                      minStock, cost, price);
            return c.lastInsertId();
        });
    }
    // Returns the first value as text, so expectations must match SQLite's formatting: a count
    // reads "1" but a sum of real quantities reads "1.0". With no value the result is "<null>".
    std::string scalar(const std::string& sql) {
        return t.db().run([&](db::Conn& c) { return c.queryText(sql).value_or("<null>"); });
    }
    // The cookie decides which session holds the units. The status is not checked here, so a
    // caller that only prepares a state must pick a quantity that fits.
    test::HttpResult reserve(const std::string& cookie, int64_t ticket, int64_t product, double quantity) {
        return t.post("/api/cart/reserve", Json{{"ticket_id", ticket}, {"product_id", product}, {"quantity", quantity}}.dump(),
                      cookie);
    }
    // A sale at a stored UTC time with one line per (product, quantity, line total).
    void sale(const std::string& createdAt, const std::vector<std::tuple<int64_t, double, int64_t>>& lines,
              const std::string& status = "pagada") {
        // The header amounts stay at zero because the report figures expected below come from the
        // lines. Product stock is not reduced either, so a sale here does not change what is
        // available.
        t.db().run([&](db::Conn& c) {
            c.execute("INSERT INTO sales (user_id, subtotal_pesos, total_pesos, paid_pesos, cost_pesos, profit_pesos,"
                      " status, created_at) VALUES (1, 0, 0, 0, 0, 0, ?, ?)",
                      status, createdAt);
            // The id is kept before the lines go in, because each insert into sale_items would
            // replace the last inserted id.
            const int64_t saleId = c.lastInsertId();
            for (const auto& [product, quantity, total] : lines)
                c.execute("INSERT INTO sale_items (sale_id, product_id, quantity, unit_cost_pesos, unit_price_pesos,"
                          " line_total_pesos, profit_pesos) VALUES (?, ?, ?, 0, 0, ?, 0)",
                          saleId, product, quantity, total);
        });
    }
};

TEST(CartReservations, ReserveReleaseAndClear) {
    Shop s;
    // The lambda makes sure the user exists before its login runs, while the cookie can still be
    // const.
    const std::string other = [&] {
        s.t.addUser("caja", "clave-caja-1", "cajero", {"sales"});
        return s.t.login("caja", "clave-caja-1");
    }();
    const int64_t rice = s.addProduct("1", "ARROZ", 5);

    // A reserve sets the ticket's quantity; it does not add to it.
    EXPECT_EQ(s.reserve(s.admin, 1, rice, 3).body, R"({"product_id":)" + std::to_string(rice) + R"(,"reserved":3,"available":2})" "\n");
    s.reserve(s.admin, 1, rice, 2);
    // One row with 2 units shows that the second call replaced the 3; adding would have given 5.
    EXPECT_EQ(s.scalar("SELECT COUNT(*) || ' ' || SUM(quantity) FROM cart_reservations"), "1 2.0");

    // Another session holds 4 of 5: one unit is left for this session's next ticket.
    EXPECT_EQ(s.reserve(other, 1, rice, 4).body, "stock ocupado para ARROZ (disponible: 3)\n");
    // With no quantity given, release drops the ticket's whole hold. The 4 units refused just
    // above, when 5 - 2 left 3, now fit.
    s.t.post("/api/cart/release", Json{{"ticket_id", 1}, {"product_id", rice}}.dump(), s.admin);
    ASSERT_EQ(s.reserve(other, 1, rice, 4).status, 200);
    auto res = s.reserve(s.admin, 2, rice, 2);
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(res.body, "stock ocupado para ARROZ (disponible: 1)\n");
    // The figure in an accepted answer already includes the new hold: 5 - 4 - 1 = 0.
    res = s.reserve(s.admin, 2, rice, 1);
    EXPECT_EQ(Json::parse(res.body)["available"], 0);
    // The ticket's own units count as its own: the same quantity again passes.
    EXPECT_EQ(s.reserve(s.admin, 2, rice, 1).status, 200);
    // A stock lowered under what others hold shows a negative figure.
    s.t.db().run([&](db::Conn& c) { c.execute("UPDATE products SET stock_quantity = 2 WHERE id = ?", rice); });
    // The sum is 2 in stock, minus 4 held by the other session, minus 1 on this session's ticket
    // 2. Ticket 3 is a different ticket, so that last unit counts against it although the session
    // is the same.
    EXPECT_EQ(s.reserve(s.admin, 3, rice, 1).body, "stock ocupado para ARROZ (disponible: -3)\n");

    // Partial release, release to nothing, release of a missing row.
    s.reserve(other, 1, rice, 0.75);
    // The 0.75 reserved just before replaced the 4 and fits, since 2 in stock less the admin's 1
    // leaves 1. Taking back 0.25 leaves the 0.5 read below.
    EXPECT_EQ(s.t.post("/api/cart/release", Json{{"ticket_id", 1}, {"product_id", rice}, {"quantity", 0.25}}.dump(), other).body,
              "{\"ok\":true}\n");
    EXPECT_EQ(s.scalar("SELECT quantity FROM cart_reservations WHERE ticket_id = 1"), "0.5");
    // Releasing more than is held, 1 against 0.5, deletes the row instead of leaving a negative
    // quantity.
    s.t.post("/api/cart/release", Json{{"ticket_id", 1}, {"product_id", rice}, {"quantity", 1}}.dump(), other);
    EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM cart_reservations WHERE ticket_id = 1"), "0");
    // Releasing something that is not held still answers ok, so a client may repeat the call.
    EXPECT_EQ(s.t.post("/api/cart/release", Json{{"ticket_id", 9}, {"product_id", rice}}.dump(), other).body, "{\"ok\":true}\n");

    // Clear with ticket 0 empties every ticket of this session only.
    s.reserve(other, 4, rice, 1);
    // The stock goes up so that tickets 5 and 6 fit; at 2 units, tickets 2 and 4 already hold
    // everything.
    s.t.db().run([&](db::Conn& c) { c.execute("UPDATE products SET stock_quantity = 10 WHERE id = ?", rice); });
    s.reserve(s.admin, 5, rice, 1);
    s.reserve(s.admin, 6, rice, 1);
    EXPECT_EQ(s.t.post("/api/cart/clear", R"({"ticket_id":5})", s.admin).body, "{\"ok\":true}\n");
    // Clearing a numbered ticket touches that ticket alone. Tickets 2 and 6 remain for the admin
    // and 4 for the other session.
    EXPECT_EQ(s.scalar("SELECT group_concat(ticket_id) FROM (SELECT ticket_id FROM cart_reservations ORDER BY ticket_id)"), "2,4,6");
    s.t.post("/api/cart/clear", R"({"ticket_id":0})", s.admin);
    EXPECT_EQ(s.scalar("SELECT group_concat(ticket_id) FROM cart_reservations"), "4");

    // Logging out gives the session's units back.
    s.t.post("/logout", "", other);
    EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM cart_reservations"), "0");
}

TEST(CartReservations, RefusesBadRequests) {
    Shop s;
    const int64_t rice = s.addProduct("1", "ARROZ", 5);
    const int64_t gone = s.addProduct("2", "VIEJO", 5);
    // A deactivated product is answered exactly like one that does not exist.
    s.t.db().run([&](db::Conn& c) { c.execute("UPDATE products SET active = 0 WHERE id = ?", gone); });
    struct Case {
        std::string path, body, answer;
    };
    // Ids and quantities must be above zero, so a reserve of 0 is no way to give units back; that
    // is the job of release. An unknown key or a number sent as text fails earlier, as bad JSON.
    const Case cases[] = {
        {"/api/cart/reserve", Json{{"ticket_id", 0}, {"product_id", rice}, {"quantity", 1}}.dump(), "reserva invalida"},
        {"/api/cart/reserve", Json{{"ticket_id", 1}, {"product_id", rice}, {"quantity", 0}}.dump(), "reserva invalida"},
        {"/api/cart/reserve", Json{{"ticket_id", 1}, {"product_id", 0}, {"quantity", 1}}.dump(), "reserva invalida"},
        {"/api/cart/reserve", Json{{"ticket_id", 1}, {"product_id", gone}, {"quantity", 1}}.dump(), "producto no encontrado"},
        {"/api/cart/reserve", Json{{"ticket_id", 1}, {"product_id", rice}, {"quantity", 1}, {"x", 1}}.dump(), "JSON invalido"},
        {"/api/cart/release", Json{{"ticket_id", 1}, {"product_id", -4}}.dump(), "reserva invalida"},
        {"/api/cart/clear", R"({"ticket_id":"1"})", "JSON invalido"},
    };
    for (const auto& c : cases) {
        auto res = s.t.post(c.path, c.body, s.admin);
        EXPECT_EQ(res.status, 400) << c.body;
        EXPECT_EQ(res.body, c.answer + "\n") << c.body;
    }
    EXPECT_EQ(s.t.get("/api/cart/reserve", s.admin).status, 405);
    // None of the refusals may leave a row behind, including those whose ticket and product were
    // valid.
    EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM cart_reservations"), "0");
}

TEST(CartReservations, ExpiredReservationsStopCountingAndArePurgedByListings) {
    Shop s;
    const int64_t rice = s.addProduct("1", "ARROZ", 10);
    s.reserve(s.admin, 1, rice, 3);
    // Index 0 is enough because the shop has a single product. The listing shows stock less live
    // reservations, here 10 - 3 = 7.
    auto listedStock = [&] { return Json::parse(s.t.get("/api/products", s.admin).body)[0]["stock"].get<double>(); };
    EXPECT_EQ(listedStock(), 7);
    // The difference in days times 1440 gives minutes, so a reservation lasts two hours. The
    // margin of 0.1 minute, or 6 seconds, covers the time between the write and this query.
    EXPECT_EQ(s.scalar("SELECT (julianday(expires_at) - julianday(CURRENT_TIMESTAMP)) * 1440 BETWEEN 119.9 AND 120.1"
                       " FROM cart_reservations"),
              "1");
    // Moving the expiry into the past replaces a two-hour wait.
    s.t.db().run([](db::Conn& c) { c.execute("UPDATE cart_reservations SET expires_at = datetime(CURRENT_TIMESTAMP, '-1 second')"); });
    // Not purged yet, and already not counted by a reserve elsewhere.
    EXPECT_EQ(Json::parse(s.reserve(s.admin, 2, rice, 10).body)["available"], 0);
    // Ticket 2 holds all 10 units and has not expired, so it must go before the listing can show
    // the full stock again.
    s.t.post("/api/cart/clear", R"({"ticket_id":2})", s.admin);
    // This row belongs to a made-up session and is expired from the start, so the listing has to
    // purge rows beyond those of the session that asks.
    s.t.db().run([](db::Conn& c) {
        c.execute("INSERT INTO cart_reservations (session_id, ticket_id, product_id, quantity, expires_at)"
                  " VALUES ('s', 1, 1, 3, datetime(CURRENT_TIMESTAMP, '-1 minute'))");
    });
    EXPECT_EQ(listedStock(), 10);
    EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM cart_reservations"), "0");
}

TEST(CartReservations, TwoTicketsRaceForTheLastUnit) {
    Shop s;
    s.t.addUser("caja", "clave-caja-1", "cajero", {"sales"});
    const std::string cookies[2] = {s.admin, s.t.login("caja", "clave-caja-1")};
    // A faulty check could still pass one race by luck, hence the repeats. Each round has its own
    // product with one unit, so earlier holds do not affect it.
    for (int round = 0; round < 20; ++round) {
        const int64_t product = s.addProduct(std::to_string(100 + round), "ULTIMO " + std::to_string(round), 1);
        std::promise<void> go;
        std::shared_future<void> start = go.get_future().share();
        // The async launch policy matters: a deferred call would run inside get(), one after the
        // other, and there would be no race.
        std::vector<std::future<long>> answers;
        for (const auto& cookie : cookies)
            answers.push_back(std::async(std::launch::async, [&, cookie] {
                // Both threads wait on the same future, so the requests leave together instead of
                // in the order the threads were created.
                start.wait();
                return s.reserve(cookie, 1, product, 1).status;
            }));
        go.set_value();
        int granted = 0;
        for (auto& a : answers) granted += a.get() == 200;
        // Two grants would sell the same unit twice, and none would mean the requests blocked each
        // other.
        EXPECT_EQ(granted, 1) << "round " << round;
        // The stored total is checked as well, since a refused request could still have written
        // its row.
        EXPECT_EQ(s.scalar("SELECT SUM(quantity) FROM cart_reservations WHERE product_id = " + std::to_string(product)), "1.0");
    }
}

TEST(InventoryReport, FiguresAlertsAndRankings) {
    Shop s;
    const int64_t drinks = s.t.db().run([](db::Conn& c) {
        c.execute("INSERT INTO categories (name) VALUES ('BEBIDAS')");
        return c.lastInsertId();
    });
    const int64_t cola = s.addProduct("1", "COLA", 10, 3, 1000, 1500, drinks);
    const int64_t juice = s.addProduct("2", "JUGO", 2.6, 3, 2000, 3000, drinks);
    const int64_t salt = s.addProduct("3", "SAL", 0.4, 1, 500, 800);
    // No category has id 9999; this product is there to show how the report groups an orphan.
    const int64_t lost = s.addProduct("4", "HUERFANO", 4, 0, 100, 200, 9999);
    const int64_t old = s.addProduct("5", "VIEJO", 50);
    // Its 50 units must stay out of the totals; the product shows up only as inactive_products 1.
    s.t.db().run([&](db::Conn& c) { c.execute("UPDATE products SET active = 0 WHERE id = ?", old); });
    // Business day 2026-03-10 in Bogotá runs from 05:00 UTC that day to 05:00 UTC the next.
    s.sale("2026-03-10 05:00:00", {{cola, 4, 6000}, {juice, 1, 3000}});
    // The last second of the business day still counts.
    s.sale("2026-03-11 04:59:59", {{cola, 1, 1500}});
    s.sale("2026-03-10 04:59:59", {{salt, 9, 7200}});                    // the day before
    s.sale("2026-03-10 12:00:00", {{lost, 2, 400}}, "anulada");          // cancelled
    // The report works with available units, so this hold brings cola from 10 down to 2, under its
    // minimum of 3.
    s.reserve(s.admin, 1, cola, 8);  // 2 left

    auto res = s.t.get("/api/inventory/reports?from=2026-03-10", s.admin);
    ASSERT_EQ(res.status, 200) << res.body;
    // The expected summary adds up as follows. Units are 2 + 2 + 0 + 4 = 8, cost is 6400 and
    // retail 9800, which leaves a profit of 3400. Sold units are 4 + 1 + 1 = 6 for 6000 + 3000 +
    // 1500 = 10500. Cola, juice and salt count as low; salt's 0.4 is not zero, so
    // out_of_stock_count stays 0 although the list further down includes it.
    Json r = Json::parse(res.body);
    EXPECT_EQ(r["from"], "2026-03-10");
    // With no end date in the query, the range is the single day given as from.
    EXPECT_EQ(r["to"], "2026-03-10");
    // Whole units: cola 2, juice 2 (of 2.6), salt 0, lost 4.
    EXPECT_EQ(r["summary"], (Json{{"active_products", 4}, {"inactive_products", 1}, {"total_units", 8},
                                  {"total_cost_pesos", 2 * 1000 + 2 * 2000 + 0 + 4 * 100},
                                  {"total_retail_pesos", 2 * 1500 + 2 * 3000 + 4 * 200},
                                  {"potential_profit_pesos", 3400}, {"low_stock_count", 3}, {"out_of_stock_count", 0},
                                  {"units_sold", 6}, {"sales_total_pesos", 10500}}));
    // Only cola and juice qualify, because the salt sale falls on the day before and the one for
    // HUERFANO is cancelled.
    ASSERT_EQ(r["top_sold"].size(), 2u);
    EXPECT_EQ(r["top_sold"][0]["product"], "COLA");
    EXPECT_EQ(r["top_sold"][0]["quantity"], 5);
    EXPECT_EQ(r["top_sold"][0]["total_pesos"], 7500);
    EXPECT_EQ(r["top_sold"][0]["stock"], 2);
    EXPECT_EQ(r["least_sold"][0]["product"], "JUGO");
    std::vector<std::string> noSales;
    for (const auto& row : r["no_sales"]) noSales.push_back(row["name"]);
    // HUERFANO comes before SAL although it was created later, and the inactive VIEJO is left out.
    EXPECT_EQ(noSales, (std::vector<std::string>{"HUERFANO", "SAL"}));
    ASSERT_EQ(r["by_category"].size(), 3u);
    EXPECT_EQ(r["by_category"][0], (Json{{"category", "BEBIDAS"}, {"product_count", 2}, {"units", 4},
                                         {"cost_pesos", 6000}, {"retail_pesos", 9000}}));
    // The orphan gets this label instead of disappearing. It comes ahead of GENERAL, whose salt
    // counts as 0 whole units, so the order is not alphabetical.
    EXPECT_EQ(r["by_category"][1]["category"], "SIN CATEGORIA");
    // Available 2 ≤ 3 and 2.6 → 3 ≤ 3 are low; 0.4 counts as low above but rounds to 0 here: out of stock.
    std::vector<std::string> low;
    for (const auto& row : r["low_stock"]) low.push_back(row["name"]);
    EXPECT_EQ(low, (std::vector<std::string>{"COLA", "JUGO"}));
    ASSERT_EQ(r["out_of_stock"].size(), 1u);
    EXPECT_EQ(r["out_of_stock"][0]["name"], "SAL");
    EXPECT_TRUE(r["movements"].is_array());

    // A range without sales: empty rankings, the catalogue in no_sales; null alert lists.
    s.t.post("/api/cart/clear", R"({"ticket_id":0})", s.admin);
    // With every hold released and 100 units each, no product is at or under its minimum.
    s.t.db().run([&](db::Conn& c) { c.execute("UPDATE products SET stock_quantity = 100"); });
    r = Json::parse(s.t.get("/api/inventory/reports?from=2026-01-01&to=2026-01-31", s.admin).body);
    EXPECT_EQ(r["top_sold"], Json::array());
    EXPECT_EQ(r["summary"]["units_sold"], 0);
    // The four active products; the inactive one is not listed here either.
    EXPECT_EQ(r["no_sales"].size(), 4u);
    EXPECT_TRUE(r["low_stock"].is_null());
    EXPECT_TRUE(r["out_of_stock"].is_null());
}

TEST(InventoryReport, MovementsAndDateRanges) {
    Shop s;
    auto created = s.t.post("/api/products",
                            Json{{"barcode", "7"}, {"name", "te"}, {"category_id", 1}, {"stock", 3}, {"purchase_pesos", 10},
                                 {"sale_pesos", 20}}
                                .dump(),
                            s.admin);
    ASSERT_EQ(created.status, 200) << created.body;
    // The product was created through the API, not addProduct, because the opening stock movement
    // checked below comes from that path.
    Json r = Json::parse(s.t.get("/api/inventory/reports", s.admin).body);
    ASSERT_EQ(r["movements"].size(), 1u);
    EXPECT_EQ(r["movements"][0]["type"], "entrada");
    EXPECT_EQ(r["movements"][0]["reference"], "carga inicial");
    EXPECT_EQ(r["movements"][0]["user"], "admin");
    // The name was sent as "te" and comes back in capitals.
    EXPECT_EQ(r["movements"][0]["product"], "TE");
    // Without dates the report covers one day. Comparing both ends with each other avoids tying
    // the test to the clock.
    EXPECT_EQ(r["from"], r["to"]);

    struct Case {
        std::string query, answer;
    };
    // The first date is well formed but not in the calendar, and the second lacks a digit in the
    // month. Both get the format message, while a reversed range has its own.
    const Case cases[] = {
        {"from=2026-02-30", "fecha invalida (use AAAA-MM-DD)"},
        {"to=2026-1-05", "fecha invalida (use AAAA-MM-DD)"},
        {"from=2026-03-02&to=2026-03-01", "la fecha inicial no puede ser mayor que la final"},
    };
    for (const auto& c : cases) {
        auto res = s.t.get("/api/inventory/reports?" + c.query, s.admin);
        EXPECT_EQ(res.status, 400) << c.query;
        EXPECT_EQ(res.body, c.answer + "\n") << c.query;
    }
    s.t.addUser("caja", "clave-caja-1", "cajero", {"sales"});
    // The date is bad on purpose: 403 instead of 400 shows that the permission is checked before
    // the query is read.
    EXPECT_EQ(s.t.get("/api/inventory/reports?from=bad", s.t.login("caja", "clave-caja-1")).status, 403);
}

// The report selects a business day by a range on the stored time; pos_date() on the column
// must pick exactly the same rows, around midnight and across offset changes (Santiago skips
// midnight when summer time starts and repeats an hour before midnight when it ends).
TEST(InventoryReport, DayRangeSelectsWhatPosDateSelects) {
    Shop s;
    const int64_t p = s.addProduct("1", "PAN", 100);
    // One sale lies a second outside and one just inside each end of the day, so an end shifted by
    // a second changes the count of 2.
    for (const char* at : {"2026-03-10 04:59:59", "2026-03-10 05:00:00", "2026-03-11 04:59:59", "2026-03-11 05:00:00"})
        s.sale(at, {{p, 1, 100}});
    EXPECT_EQ(Json::parse(s.t.get("/api/inventory/reports?from=2026-03-10", s.admin).body)["summary"]["units_sold"], 2);

    // Sales every 20 minutes over days with offset changes.
    s.t.db().run([](db::Conn& c) {
        // The lines go before the sales they refer to, so no line is left pointing at a deleted
        // sale.
        c.execute("DELETE FROM sale_items");
        c.execute("DELETE FROM sales");
        // Three sales an hour make 72 a day, so n from 0 to 432 spans six days. Each span starts a
        // day before the first day checked, because in zones ahead of UTC a local day begins on
        // the previous UTC date.
        for (const char* first : {"2026-04-02 00:00:00", "2026-09-04 00:00:00", "2026-03-27 00:00:00", "2026-10-23 00:00:00"})
            c.execute("WITH RECURSIVE t(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM t WHERE n < 6 * 72)"
                      " INSERT INTO sales (user_id, subtotal_pesos, total_pesos, paid_pesos, cost_pesos, profit_pesos, status,"
                      " created_at) SELECT 1, 0, 0, 0, 0, 0, 'pagada', datetime(?, '+' || (n * 20) || ' minutes') FROM t",
                      first);
    });
    // These days surround the changes in Santiago (5 April and 6 September) and Madrid (29 March
    // and 25 October). Bogotá and Kolkata have no change and act as controls, Kolkata with a
    // half-hour offset.
    const char* days[] = {"2026-04-03", "2026-04-04", "2026-04-05", "2026-04-06", "2026-09-05", "2026-09-06",
                          "2026-09-07", "2026-03-28", "2026-03-29", "2026-03-30", "2026-10-24", "2026-10-25"};
    for (const char* zone : {"America/Bogota", "America/Santiago", "Europe/Madrid", "Asia/Kolkata"}) {
        // The zone must be set before the range is computed and the queries run, since both sides
        // of the comparison depend on it.
        db::ConfigureTimeZone(*loadZone(zone));
        for (const char* day : days) {
            // The end is exclusive, so a sale exactly at the next local midnight belongs to the
            // next day. The length varies: in Santiago 2026-09-06 has 23 hours, or 69 sales, and
            // 2026-04-04 has 25 hours, or 75.
            const db::UtcRange range = DateRange{day, day}.utc();
            // Gives the count and the sorted ids as one text, so a mismatch shows which rows
            // differ. The COALESCE is needed because group_concat over no rows is NULL, and
            // joining NULL would turn the whole text into NULL.
            auto ids = [&](const std::string& where) {
                return s.scalar("SELECT COUNT(*) || ':' || COALESCE(group_concat(id), '') FROM (SELECT id FROM sales WHERE " +
                                where + " ORDER BY id)");
            };
            const std::string byFunction = ids(std::string("pos_date(created_at) = '") + day + "'");
            EXPECT_EQ(ids("created_at >= '" + range.start + "' AND created_at < '" + range.end + "'"), byFunction)
                << zone << " " << day;
            // Two empty selections would also be equal, so this makes sure the day really had
            // sales to compare.
            EXPECT_NE(byFunction.substr(0, 2), "0:") << zone << " " << day;
        }
    }
    // The zone setting outlasts the loop, so Bogotá is put back; otherwise later code in the same
    // process would start with Kolkata's days.
    db::ConfigureTimeZone(*loadZone("America/Bogota"));
}

}  // namespace
}  // namespace mercavo
