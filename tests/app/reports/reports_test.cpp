// Sales and accounting reports and the dashboard summary through HTTP against the real
// application: each report's figures on a small fixture of known totals, who sees whose sales, the
// date inputs and their messages, and the business day as a range of stored UTC times.
#include <gtest/gtest.h>

#include <iterator>
#include <tuple>
#include <vector>

#include "app/core/dates.h"
#include "config/time_zone.h"
#include "support/test_server.h"

namespace mercavo {
namespace {

using http::Json;
using test::TestApp;

// 2026-03-10 in Bogota (UTC-5) is [2026-03-10 05:00:00, 2026-03-11 05:00:00) in stored UTC time.
const std::string kDay = "2026-03-10";

// Fixture that starts the application with an administrator logged in and fills the tables
// directly with SQL, so that a test decides every amount and time itself and then reads the
// reports over HTTP. Members are initialized in the order they are declared: t has to stay first,
// because the cookie and the id below it are obtained through it.
struct Books {
    TestApp t;
    std::string admin = t.login("admin", "borde579");
    // If the user did not exist, scalar would give "<null>" and stoll would throw, so the fixture
    // fails at once instead of going on with a wrong id.
    int64_t adminId = std::stoll(scalar("SELECT id FROM users WHERE username = 'admin'"));

    struct User {
        int64_t id;
        std::string cookie;
    };
    // Creates a cashier with just the given permissions, then logs in for the cookie. Left without
    // first and last name, the user shows up in the reports under the username, as "beto" does,
    // while "ana" shows as "Ana Ruiz".
    User user(const std::string& name, const std::vector<std::string>& permissions, const std::string& first = "",
              const std::string& last = "") {
        const int64_t id = t.addUser(name, "clave-" + name + "-1", "cajero", permissions);
        t.db().run([&](db::Conn& c) { c.execute("UPDATE users SET first_name = ?, last_name = ? WHERE id = ?", first, last, id); });
        return {id, t.login(name, "clave-" + name + "-1")};
    }
    // For a query with a single value. A missing value becomes the text "<null>", so a failed
    // comparison shows it plainly.
    std::string scalar(const std::string& sql) {
        return t.db().run([&](db::Conn& c) { return c.queryText(sql).value_or("<null>"); });
    }
    // The new id is read in the same callback as the insert, because it belongs to the connection
    // that made it.
    int64_t insert(const std::string& sql) {
        return t.db().run([&](db::Conn& c) {
            c.exec(sql);
            return c.lastInsertId();
        });
    }
    int64_t category(const std::string& name) { return insert("INSERT INTO categories (name) VALUES ('" + name + "')"); }
    // categoryId 0: a product without a category.
    int64_t product(const std::string& name, int64_t categoryId, bool active = true) {
        // The fixed prices matter to the test that sells through the endpoint: a sale price of
        // 2000 and a cost of 1000 give 1000 of profit per unit. NULLIF turns category 0 into NULL.
        return t.db().run([&](db::Conn& c) {
            c.execute("INSERT INTO products (barcode, name, category_id, stock_quantity, purchase_price_pesos,"
                      " sale_price_pesos, active) VALUES (?, ?, NULLIF(?, 0), 100, 1000, 2000, ?)",
                      "B-" + name, name, categoryId, active ? 1 : 0);
            return c.lastInsertId();
        });
    }
    // The balance is written as given and no sale made by this fixture changes it. A test that
    // wants the balance to match a credit sale has to pass the same amount in both places.
    int64_t customer(const std::string& name, int64_t balance, bool active = true) {
        return t.db().run([&](db::Conn& c) {
            c.execute("INSERT INTO customers (name, credit_limit_pesos, balance_pesos, active) VALUES (?, 1000000, ?, ?)",
                      name, balance, active ? 1 : 0);
            return c.lastInsertId();
        });
    }

    // Total and profit are free figures, not worked out from the quantity.
    struct Line {
        int64_t product;
        double quantity;
        int64_t total;
        int64_t profit;
    };
    // The tests fill this by position, so the order of the fields matters: a new one belongs at
    // the end, with a default, or the existing braces would put values in the wrong place.
    struct Sale {
        int64_t user;
        std::string at;  // stored UTC time; empty: now
        int64_t total;
        // Amounts as handed over: a sale of 18 000 paid with a 20 000 note has 20 000 here and 2
        // 000 in change.
        std::vector<std::pair<std::string, int64_t>> payments;
        std::vector<Line> lines;
        int64_t credit = 0;
        int64_t change = 0;
        int64_t cost = 0;
        int64_t customer = 0;
        std::string status = "pagada";
    };
    // A sale as the sales area stores it: header, items and payment rows.
    int64_t sale(const Sale& s) {
        return t.db().run([&](db::Conn& c) {
            // Credit is owed, not paid, so it stays out of paid_pesos: 10 000 in cash plus 30 000
            // on credit stores 10 000 as paid.
            int64_t paid = 0;
            for (const auto& [method, amount] : s.payments) paid += method == "credito" ? 0 : amount;
            // The numbered parameters reuse the total for the subtotal and for the profit, which
            // is total minus cost: 18 000 - 10 000 = 8 000. Customer 0 is stored as NULL, and an
            // empty time becomes CURRENT_TIMESTAMP, which is UTC like every other stored time.
            c.execute("INSERT INTO sales (customer_id, user_id, subtotal_pesos, total_pesos, paid_pesos, credit_amount_pesos,"
                      " change_due_pesos, cost_pesos, profit_pesos, status, created_at)"
                      " VALUES (NULLIF(?1, 0), ?2, ?3, ?3, ?4, ?5, ?6, ?7, ?3 - ?7, ?8, COALESCE(NULLIF(?9, ''), CURRENT_TIMESTAMP))",
                      s.customer, s.user, s.total, paid, s.credit, s.change, s.cost, s.status, s.at);
            // Taken before the items and payments go in, since each of those inserts replaces the
            // last id.
            const int64_t id = c.lastInsertId();
            // The unit cost and price are stored as 0, so the product figures the tests expect can
            // only come from the line totals, the line profits and the quantities.
            for (const auto& l : s.lines)
                c.execute("INSERT INTO sale_items (sale_id, product_id, quantity, unit_cost_pesos, unit_price_pesos,"
                          " line_total_pesos, profit_pesos) VALUES (?, ?, ?, 0, 0, ?, ?)",
                          id, l.product, l.quantity, l.total, l.profit);
            for (const auto& [method, amount] : s.payments)
                c.execute("INSERT INTO payments (sale_id, method, amount_pesos) VALUES (?, ?, ?)", id, method, amount);
            return id;
        });
    }
    // Customer and supplier payments as their endpoints write them (at: stored UTC time, empty: now).
    void abono(int64_t user, const std::string& method, int64_t amount, const std::string& at) {
        t.db().run([&](db::Conn& c) {
            // The payment goes to the customer with the lowest id. On an empty table MIN gives
            // NULL; COALESCE makes it 0, so there is a value to dereference. The customer's
            // balance is not changed.
            const int64_t customer = *c.queryInt64("SELECT COALESCE(MIN(id), 0) FROM customers");
            c.execute("INSERT INTO customer_payments (customer_id, user_id, method, amount_pesos, created_at)"
                      " VALUES (?, ?, ?, ?, COALESCE(NULLIF(?, ''), CURRENT_TIMESTAMP))",
                      customer, user, method, amount, at);
        });
    }
    void supplierPayment(int64_t user, const std::string& method, int64_t amount, const std::string& at) {
        t.db().run([&](db::Conn& c) {
            c.execute("INSERT INTO supplier_payments (user_id, method, amount_pesos, justification, created_at)"
                      " VALUES (?, ?, ?, 'PROVEEDOR', COALESCE(NULLIF(?, ''), CURRENT_TIMESTAMP))",
                      user, method, amount, at);
        });
    }
    int64_t opening(int64_t user, const std::string& date, int64_t amount, const std::string& createdAt = "") {
        // The business date and the creation time are set apart, so a test can have a shift that
        // belongs to one day and starts at whatever moment it needs.
        return t.db().run([&](db::Conn& c) {
            c.execute("INSERT INTO cash_openings (business_date, opening_cash_pesos, user_id, created_at)"
                      " VALUES (?, ?, ?, COALESCE(NULLIF(?, ''), CURRENT_TIMESTAMP))",
                      date, amount, user, createdAt);
            return c.lastInsertId();
        });
    }
    int64_t closing(int64_t cashier, const std::string& date, const std::string& closedAt, int64_t expected,
                    int64_t counted) {
        // The cashier is also stored as the user who closed, and the difference is counted minus
        // expected: 88 000 - 90 000 = -2 000. Sales and cash are a fixed 1000, since no test
        // varies them.
        return t.db().run([&](db::Conn& c) {
            c.execute("INSERT INTO cash_closings (closed_at, user_id, business_date, total_sales_pesos, cash_pesos,"
                      " expected_cash_pesos, counted_cash_pesos, difference_pesos, cashier_user_id, review_status)"
                      " VALUES (?1, ?2, ?3, 1000, 1000, ?4, ?5, ?5 - ?4, ?2, 'pendiente')",
                      closedAt, cashier, date, expected, counted);
            return c.lastInsertId();
        });
    }
    // A wrong status is recorded with its body and gives a null value instead of an attempt to
    // parse the error text, so the failure names the path that caused it.
    Json getJSON(const std::string& path, const std::string& cookie) {
        auto res = t.get(path, cookie);
        EXPECT_EQ(res.status, 200) << path << ": " << res.body;
        return res.status == 200 ? Json::parse(res.body) : Json();
    }
};

// The report of a business day, every key in order.
Json dailyReport(const std::string& date, std::vector<int64_t> v, const std::string& cashier) {
    // The values in v pair with these keys by position, and v needs all 19 of them: the loop runs
    // over the keys and would read past the end of a shorter vector.
    const char* keys[] = {"sales_count", "total_sales", "opening_cash", "cash", "transfer", "card", "abono_cash",
                          "abono_transfer", "supplier_cash", "supplier_transfer", "credit", "change",
                          "cash_received_pesos", "cost", "profit", "expected_cash", "expected_transfer",
                          "expected_card", "total_transfer"};
    Json out = {{"date", date}};
    for (size_t k = 0; k < std::size(keys); ++k) out[keys[k]] = v[k];
    out["cashier"] = cashier;
    // Expected as 0 in both views, the administrator's and the cashier's, even on a day that has
    // openings.
    out["opening_id"] = 0;
    return out;
}

Json saleRow(int64_t id, const std::string& at, const std::string& cashier, const std::string& customer, int64_t total,
             int64_t paid, int64_t credit, int64_t change, int64_t profit) {
    // The time is expected in Bogota time, five hours behind the UTC time given to sale(). The
    // status is fixed because cancelled sales are not listed.
    return {{"id", id},           {"created_at", at},   {"cashier", cashier},     {"customer", customer},
            {"total_pesos", total}, {"paid_pesos", paid}, {"credit_pesos", credit}, {"change_pesos", change},
            {"profit_pesos", profit}, {"status", "pagada"}};
}

// Two cashiers' day on kDay, with its first and last seconds taken and the seconds just outside
// it holding sales that must not count.
struct Day : Books {
    // Ana may open the reports without being an administrator, so she is the one who tests the
    // view limited to one's own sales. Beto just sells, and his figures must never reach her.
    User ana = user("ana", {"sales", "dashboard_sales_date", "dashboard_period", "dashboard_products",
                            "dashboard_categories"},
                    "Ana", "Ruiz");
    User beto = user("beto", {"sales"});
    int64_t grains = category("GRANOS");
    int64_t rice = product("ARROZ", grains);
    int64_t oil = product("ACEITE", grains);
    // The product without a category, needed for the breakdown's "SIN CATEGORIA" group.
    int64_t tv = product("TV", 0);
    int64_t client = customer("CLIENTE UNO", 30000);
    // Cash 20 000 for 18 000; 2.5 units.
    int64_t a1 = sale({ana.id, "2026-03-10 05:00:00", 18000, {{"efectivo", 20000}}, {{rice, 2.5, 18000, 8000}}, 0, 2000, 10000});
    int64_t a2 = sale({ana.id, "2026-03-10 15:00:00", 30000, {{"transferencia", 30000}}, {{oil, 1, 30000, 10000}}, 0, 0, 20000});
    // 04:59:59 UTC on the 11th is 23:59:59 in Bogota on the 10th, the last second that still
    // counts. The first sale above takes the first second, 05:00:00.
    int64_t b1 = sale({beto.id, "2026-03-11 04:59:59", 50000, {{"tarjeta", 50000}}, {{oil, 1, 50000, 20000}}, 0, 0, 30000});
    // 10 000 in cash, 30 000 on credit.
    int64_t b2 = sale({beto.id, "2026-03-10 12:00:00", 40000, {{"efectivo", 10000}, {"credito", 30000}},
                       {{tv, 1, 40000, 15000}}, 30000, 0, 25000, client});

    Day() {
        // Cancelled in the middle of the day and larger than any valid sale, so counting it by
        // mistake would upset every total.
        sale({ana.id, "2026-03-10 20:00:00", 99999, {{"efectivo", 99999}}, {{tv, 3, 99999, 1}}, 0, 0, 0, 0, "anulada"});
        // One second before the day starts. It has no cost, so the sale row carries 7 000 of
        // profit while its line says 1; the period report, which does include this sale, shows
        // which of the two it adds up.
        sale({ana.id, "2026-03-10 04:59:59", 7000, {{"efectivo", 7000}}, {{rice, 1, 7000, 1}}});
        // The first second of the next day: the end of the range is not part of it.
        sale({beto.id, "2026-03-11 05:00:00", 7000, {{"tarjeta", 7000}}, {{oil, 1, 7000, 1}}});
        abono(ana.id, "efectivo", 5000, "2026-03-10 18:00:00");
        abono(ana.id, "transferencia", 4000, "2026-03-10 18:00:01");
        abono(ana.id, "tarjeta", 3000, "2026-03-10 18:00:02");  // counted nowhere
        // At the last second, so it counts: the day's cash abonos are 5 000 + 1 000 = 6 000.
        abono(beto.id, "efectivo", 1000, "2026-03-11 04:59:59");
        // One second early. It is missing from the day's report and turns up in the period that
        // starts the day before.
        abono(ana.id, "efectivo", 8888, "2026-03-10 04:59:59");
        supplierPayment(ana.id, "efectivo", 2000, "2026-03-10 19:00:00");
        supplierPayment(ana.id, "transferencia", 1500, "2026-03-10 19:00:01");
        // On the first second, so it counts: supplier transfers are 1 500 + 500 = 2 000.
        supplierPayment(beto.id, "transferencia", 500, "2026-03-10 05:00:00");
        supplierPayment(beto.id, "efectivo", 7777, "2026-03-11 05:00:00");
        // The day's report takes the opening amount of its first opening.
        opening(beto.id, kDay, 50000, "2026-03-10 11:00:00");
        // This opening has the earlier creation time but is inserted second. The expected opening
        // amount is Beto's 50 000, so "first" goes by the order of insertion and not by
        // created_at.
        opening(ana.id, kDay, 70000, "2026-03-10 10:00:00");
    }
};

TEST(SalesByDate, AdministratorSeesTheWholeDayCashierTheirOwn) {
    Day d;
    // The other figures add up in the same way: 18 000 + 30 000 + 50 000 + 40 000 = 138 000 sold,
    // less 85 000 of cost leaves 53 000. Expected transfers are 30 000 + 4 000 - 2 000 = 32 000,
    // while total_transfer in this view does not take off the supplier payments and stays at 34
    // 000.
    Json r = d.getJSON("/api/accounting/sales?date=" + kDay, d.admin);
    // cash 30 000 + abonos 6 000 - change 2 000 = 34 000 received; + opening 50 000 - supplier cash 2 000.
    EXPECT_EQ(r["report"], dailyReport(kDay, {4, 138000, 50000, 30000, 30000, 50000, 6000, 4000, 2000, 2000, 30000, 2000,
                                              34000, 85000, 53000, 82000, 32000, 50000, 34000},
                                       ""));
    // Largest amount first. Quantities here are whole numbers: the 2.5 units of rice appear as 2,
    // unlike in the product breakdown, which keeps the fraction.
    EXPECT_EQ(r["top"], Json::parse(R"([{"name":"ACEITE","quantity":2,"total":80000},{"name":"TV","quantity":1,"total":40000},
                                        {"name":"ARROZ","quantity":2,"total":18000}])"));
    // Newest first, by time and not by id: b2 was inserted last but was sold before a2.
    EXPECT_EQ(r["sales"], (Json{saleRow(d.b1, "2026-03-10 23:59:59", "beto", "", 50000, 50000, 0, 0, 20000),
                                saleRow(d.a2, "2026-03-10 10:00:00", "Ana Ruiz", "", 30000, 30000, 0, 0, 10000),
                                saleRow(d.b2, "2026-03-10 07:00:00", "beto", "CLIENTE UNO", 40000, 10000, 30000, 0, 15000),
                                saleRow(d.a1, "2026-03-10 00:00:00", "Ana Ruiz", "", 18000, 20000, 0, 2000, 8000)}));
    // The cashiers' rows add up to the day: 48 000 + 90 000 = 138 000, and 18 000 + 35 000 = 53
    // 000 of profit.
    EXPECT_EQ(r["cashiers"], (Json{{{"user_id", d.ana.id}, {"cashier", "Ana Ruiz"}, {"sales_count", 2}, {"total_sales", 48000},
                                    {"profit_pesos", 18000}},
                                   {{"user_id", d.beto.id}, {"cashier", "beto"}, {"sales_count", 2}, {"total_sales", 90000},
                                    {"profit_pesos", 35000}}}));

    // Ana's own day: no opening nor expected amounts, and transfers already net of her supplier
    // transfer (30 000 + 4 000 - 1 500).
    r = d.getJSON("/api/accounting/sales?date=" + kDay, d.ana.cookie);
    EXPECT_EQ(r["report"], dailyReport(kDay, {2, 48000, 0, 20000, 30000, 0, 5000, 4000, 0, 0, 0, 2000, 0, 30000, 18000, 0, 0,
                                              0, 32500},
                                       "Ana Ruiz"));
    // Only her own lines count, so ACEITE drops from 2 units to the one she sold.
    EXPECT_EQ(r["top"], Json::parse(R"([{"name":"ACEITE","quantity":1,"total":30000},{"name":"ARROZ","quantity":2,"total":18000}])"));
    EXPECT_EQ(r["sales"], (Json{saleRow(d.a2, "2026-03-10 10:00:00", "Ana Ruiz", "", 30000, 30000, 0, 0, 10000),
                                saleRow(d.a1, "2026-03-10 00:00:00", "Ana Ruiz", "", 18000, 20000, 0, 2000, 8000)}));
    EXPECT_EQ(r["cashiers"].size(), 1u);
    EXPECT_EQ(r["cashiers"][0]["user_id"], d.ana.id);

    // A day without sales: empty lists, no cashier rows.
    r = d.getJSON("/api/accounting/sales?date=2026-03-12", d.admin);
    EXPECT_EQ(r["top"], Json::array());
    EXPECT_EQ(r["sales"], Json::array());
    EXPECT_FALSE(r.contains("cashiers"));
    EXPECT_EQ(r["report"]["date"], "2026-03-12");
}

TEST(PeriodReport, FiguresClosingsAndScope) {
    Day d;
    // Closings count by their business date, not by when they were recorded.
    const int64_t late = d.closing(d.ana.id, kDay, "2026-03-12 15:00:00", 90000, 88000);
    // Recorded on the 10th for the 9th. The range below starts on the 9th, so it is included for
    // its business date.
    d.closing(d.beto.id, "2026-03-09", "2026-03-10 15:00:00", 1000, 1000);
    // Dated the 11th, outside the administrator's range but inside Ana's further down.
    d.closing(d.ana.id, "2026-03-11", "2026-03-11 15:00:00", 1000, 1000);

    // The sale one second before kDay adds 7 000 to the sales and to the cash, and its abono
    // brings the cash abonos to 6 000 + 8 888 = 14 888. Profit rises by 7 000 to 60 000, so it is
    // taken from the sale row and not from the lines. Here total_transfer is net of supplier
    // transfers: 30 000 + 4 000 - 2 000.
    Json r = d.getJSON("/api/accounting/period?from=2026-03-09&to=" + kDay, d.admin);
    // The day before holds the sale and the abono just outside kDay.
    Json expected = Json::parse(R"({"from":"2026-03-09","to":"2026-03-10","sales_count":5,"total_sales":145000,
        "cash":37000,"transfer":30000,"card":50000,"abono_cash":14888,"abono_transfer":4000,"supplier_cash":2000,
        "supplier_transfer":2000,"credit":30000,"change":2000,"cost":85000,"profit":60000,"total_transfer":32000,
        "closing_count":2})");
    EXPECT_EQ(r["report"], expected);
    EXPECT_EQ(r["top"].size(), 3u);
    EXPECT_EQ(r["sales"].size(), 5u);
    // Asserted, because the next check indexes into the list. The closing recorded last comes
    // last, and its 15:00 UTC is shown as 10:00 in Bogota.
    ASSERT_EQ(r["closings"].size(), 2u);
    EXPECT_EQ(r["closings"][1], (Json{{"id", late}, {"closed_at", "2026-03-12 10:00:00"}, {"business_date", kDay},
                                      {"total_sales", 1000}, {"cash", 1000}, {"expected_cash", 90000},
                                      {"counted_cash", 88000}, {"difference", -2000}, {"cashier", "Ana Ruiz"},
                                      {"closed_by", "ana"}, {"review_status", "pendiente"}, {"reviewed_by", ""},
                                      {"reviewed_at", ""}}));

    // Ana sees her own sales and closings only, without expected amounts.
    r = d.getJSON("/api/accounting/period?from=" + kDay + "&to=2026-03-11", d.ana.cookie);
    // The range reaches into the 11th, but her one other valid sale falls on the 9th in Bogota, so
    // her two sales of kDay remain.
    EXPECT_EQ(r["report"]["sales_count"], 2);
    EXPECT_EQ(r["report"]["total_sales"], 48000);
    // The period report shows a cashier her supplier transfers, which her daily report gives as 0.
    // The net total is the same in both: 30 000 + 4 000 - 1 500 = 32 500.
    EXPECT_EQ(r["report"]["supplier_transfer"], 1500);
    EXPECT_EQ(r["report"]["total_transfer"], 32500);
    EXPECT_EQ(r["report"]["closing_count"], 2);
    ASSERT_EQ(r["closings"].size(), 2u);
    // Still last in the list, although its business date is earlier than that of her other
    // closing.
    EXPECT_EQ(r["closings"][1]["id"], late);
    // Stored as 90 000 and hidden from her. The difference has to be hidden as well: with the
    // counted amount in view, it would give the expected one away.
    EXPECT_EQ(r["closings"][1]["expected_cash"], 0);
    EXPECT_EQ(r["closings"][1]["difference"], 0);
    EXPECT_EQ(r["closings"][1]["counted_cash"], 88000);
    EXPECT_EQ(r["sales"].size(), 2u);
}

TEST(SalesBreakdown, ProductsAndCategoriesByCashier) {
    Day d;
    // Both ends are included, so the same date twice is one whole day.
    const std::string range = "/api/accounting/products?from=" + kDay + "&to=" + kDay;
    Json all = d.getJSON(range, d.admin);
    // Fractional quantities are kept; sale_count counts distinct sales.
    EXPECT_EQ(all, Json::parse(R"({"from":"2026-03-10","to":"2026-03-10","cashier_id":0,"cashier":"Todos","products":[
        {"product":"ACEITE","category":"GRANOS","quantity":2,"total_pesos":80000,"profit_pesos":30000,"sale_count":2},
        {"product":"TV","category":"","quantity":1,"total_pesos":40000,"profit_pesos":15000,"sale_count":1},
        {"product":"ARROZ","category":"GRANOS","quantity":2.5,"total_pesos":18000,"profit_pesos":8000,"sale_count":1}]})"));

    // The category adds up its products: 2.5 of rice and 2 of oil make 4.5 units, over three
    // different sales. Products without a category are grouped under a label here, while the
    // product list above leaves their category empty.
    Json cats = d.getJSON("/api/accounting/categories?from=" + kDay + "&to=" + kDay, d.admin);
    EXPECT_EQ(cats, Json::parse(R"({"from":"2026-03-10","to":"2026-03-10","cashier_id":0,"cashier":"Todos","categories":[
        {"category":"GRANOS","quantity":4.5,"total_pesos":98000,"profit_pesos":38000,"sale_count":3},
        {"category":"SIN CATEGORIA","quantity":1,"total_pesos":40000,"profit_pesos":15000,"sale_count":1}]})"));

    // An administrator may pick a cashier; a cashier always gets their own, whatever they ask.
    Json beto = d.getJSON(range + "&cashier_id=" + std::to_string(d.beto.id), d.admin);
    EXPECT_EQ(beto["cashier_id"], d.beto.id);
    EXPECT_EQ(beto["cashier"], "beto");
    // Beto sold ACEITE and TV; the rice was sold only by Ana.
    EXPECT_EQ(beto["products"].size(), 2u);
    // The request names Beto, and the answer carries Ana's id, name and figures. The parameter is
    // ignored and causes no error.
    Json own = d.getJSON(range + "&cashier_id=" + std::to_string(d.beto.id), d.ana.cookie);
    EXPECT_EQ(own["cashier_id"], d.ana.id);
    EXPECT_EQ(own["cashier"], "Ana Ruiz");
    EXPECT_EQ(own["products"], Json::parse(R"([
        {"product":"ACEITE","category":"GRANOS","quantity":1,"total_pesos":30000,"profit_pesos":10000,"sale_count":1},
        {"product":"ARROZ","category":"GRANOS","quantity":2.5,"total_pesos":18000,"profit_pesos":8000,"sale_count":1}])"));

    // Ties in amount go by name.
    d.sale({d.ana.id, "2026-03-12 15:00:00", 500, {{"efectivo", 500}}, {{d.tv, 1, 250, 0}, {d.oil, 1, 250, 0}}});
    // TV was inserted first, so finding ACEITE first shows that the name decides and not the order
    // of the lines.
    Json tie = d.getJSON("/api/accounting/products?from=2026-03-12", d.admin);
    EXPECT_EQ(tie["products"][0]["product"], "ACEITE");
    EXPECT_EQ(tie["products"][1]["product"], "TV");

    // A range without sales carries no list at all.
    Json empty = d.getJSON("/api/accounting/categories?from=2020-01-01&to=2020-01-31", d.admin);
    EXPECT_EQ(empty, Json::parse(R"({"from":"2020-01-01","to":"2020-01-31","cashier_id":0,"cashier":"Todos"})"));
}

TEST(AccountingReports, InputsRightsAndMethods) {
    Books b;
    // Three levels of rights: one who only sells, one with a single report's right, and one with
    // the general right that opens them all.
    auto cashier = b.user("caja", {"sales"});
    auto periodOnly = b.user("periodo", {"dashboard_period"});
    auto umbrella = b.user("jefe", {"dashboard"});
    struct Case {
        std::string path;
        std::string cookie;
        int status;
        std::string body;
    };
    // Each body is compared in full, so the capital in the daily report's date message counts.
    // 2026-02-30 has the right form but is no real date. When both the date and the cashier are
    // wrong, the date's message is the one expected. A well-formed id that nobody has gets its own
    // message. No session gives 401, and a session without the right gives 403.
    const std::vector<Case> cases = {
        {"/api/accounting/sales?date=2026-3-5", b.admin, 400, "Fecha invalida (use AAAA-MM-DD)"},
        {"/api/accounting/sales?date=2026-02-30", b.admin, 400, "Fecha invalida (use AAAA-MM-DD)"},
        {"/api/accounting/period?from=2026-02-30", b.admin, 400, "fecha invalida (use AAAA-MM-DD)"},
        {"/api/accounting/period?from=2026-03-02&to=2026-03-01", b.admin, 400,
         "la fecha inicial no puede ser mayor que la final"},
        {"/api/accounting/products?cashier_id=abc", b.admin, 400, "cajero invalido"},
        {"/api/accounting/categories?cashier_id=-1", b.admin, 400, "cajero invalido"},
        {"/api/accounting/products?cashier_id=1x", b.admin, 400, "cajero invalido"},
        {"/api/accounting/products?from=2026-13-01&cashier_id=abc", b.admin, 400, "fecha invalida (use AAAA-MM-DD)"},
        {"/api/accounting/categories?cashier_id=999", b.admin, 400, "el cajero no existe"},
        {"/api/accounting/sales", "", 401, "No autenticado"},
        {"/api/accounting/sales", cashier.cookie, 403, "Sin permiso"},
        {"/api/accounting/products", periodOnly.cookie, 403, "Sin permiso"},
        {"/api/summary", "", 401, "No autenticado"},
        {"/api/summary", cashier.cookie, 403, "Sin permiso"},
    };
    for (const auto& c : cases) {
        auto res = b.t.get(c.path, c.cookie);
        EXPECT_EQ(res.status, c.status) << c.path;
        // The error bodies end in a line break, which the table leaves out.
        EXPECT_EQ(res.body, c.body + "\n") << c.path;
    }
    // Blank inputs are today; the umbrella right opens every report.
    const std::string today = todayDate();
    EXPECT_EQ(b.getJSON("/api/accounting/sales?date=%20", umbrella.cookie)["report"]["date"], today);
    Json period = b.getJSON("/api/accounting/period", periodOnly.cookie)["report"];
    EXPECT_EQ(period["from"], today);
    EXPECT_EQ(period["to"], today);
    // With just an end date, the start takes the same day. The cashier id is trimmed before it is
    // read, and 0 means all cashiers.
    EXPECT_EQ(b.getJSON("/api/accounting/categories?to=2026-01-05&cashier_id=%200%20", umbrella.cookie)["from"], "2026-01-05");

    // The period report refuses POST, while the summary answers it like a GET.
    auto res = b.t.post("/api/accounting/period", "{}", b.admin);
    EXPECT_EQ(res.status, 405);
    EXPECT_EQ(res.body, "Metodo no permitido\n");
    EXPECT_EQ(b.t.post("/api/summary", "{}", b.admin).status, 200);
}

// The reports select a business day as a range of stored UTC times; that range must pick exactly
// the rows whose business-zone date is that day, across offset changes.
TEST(AccountingReports, DayRangeCountsWhatPosDateCounts) {
    Books b;
    // Sales, abonos and supplier payments every 50 minutes around the offset changes of 2026 in
    // Santiago (April 5 and September 6) and Madrid (March 29 and October 25).
    b.customer("ANA", 0);
    // The three tables get the same series, shifted by 7 and 13 minutes, so that their rows fall
    // at different distances from each midnight.
    b.t.db().run([](db::Conn& c) {
        for (const char* first : {"2026-04-03 00:00:00", "2026-09-04 00:00:00", "2026-03-27 00:00:00", "2026-10-23 00:00:00"}) {
            // n runs from 0 to 145: 146 rows 50 minutes apart cover a little over five days from
            // each start, enough for the change of offset and whole days on both sides.
            const char* series = "WITH RECURSIVE t(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM t WHERE n < 5 * 29)";
            // Every amount in a series is different, so swapping one row for another at the edge
            // of a day changes the sum even when the count stays the same. One sale in seven is
            // cancelled and must not count.
            c.execute(std::string(series) +
                          " INSERT INTO sales (user_id, subtotal_pesos, total_pesos, paid_pesos, cost_pesos, profit_pesos,"
                          " status, created_at) SELECT 1, 100 + n, 100 + n, 100 + n, 0, 100 + n,"
                          " CASE WHEN n % 7 = 0 THEN 'anulada' ELSE 'pagada' END, datetime(?, '+' || (n * 50) || ' minutes') FROM t",
                      first);
            c.execute(std::string(series) +
                          " INSERT INTO customer_payments (customer_id, user_id, method, amount_pesos, created_at)"
                          " SELECT (SELECT MIN(id) FROM customers), 1, 'efectivo', 10 + n,"
                          " datetime(?, '+' || (n * 50 + 7) || ' minutes') FROM t",
                      first);
            c.execute(std::string(series) +
                          " INSERT INTO supplier_payments (user_id, method, amount_pesos, justification, created_at)"
                          " SELECT 1, 'transferencia', 1 + n, 'X', datetime(?, '+' || (n * 50 + 13) || ' minutes') FROM t",
                      first);
        }
        // Every sale gets a cash payment for its full amount, cancelled ones too, so the cash
        // figure equals the total sold only if the payments of cancelled sales are left out.
        c.execute("INSERT INTO payments (sale_id, method, amount_pesos) SELECT id, 'efectivo', total_pesos FROM sales");
    });
    const char* days[] = {"2026-04-04", "2026-04-05", "2026-04-06", "2026-09-05", "2026-09-06",
                          "2026-03-28", "2026-03-29", "2026-03-30", "2026-10-24", "2026-10-25"};
    for (const char* zone : {"America/Santiago", "Europe/Madrid"}) {
        // The zone is set for the process and not for this application object, and both the SQL
        // date function and the reports follow it. That is why it is set back after the loop.
        db::ConfigureTimeZone(*loadZone(zone));
        for (const char* day : days) {
            // The reference figure: pos_date turns each row's own time into a date, with no range
            // involved. The report has to arrive at the same rows through its two bounds.
            const std::string on = std::string("pos_date(created_at) = '") + day + "'";
            const std::string sales = b.scalar(
                "SELECT COUNT(*) || ' ' || COALESCE(SUM(total_pesos), 0) FROM sales WHERE status <> 'anulada' AND " + on);
            const std::string abonos = b.scalar("SELECT COALESCE(SUM(amount_pesos), 0) FROM customer_payments WHERE " + on);
            const std::string supplier = b.scalar("SELECT COALESCE(SUM(amount_pesos), 0) FROM supplier_payments WHERE " + on);
            // A day without sales would match with zeros on both sides and prove nothing. The text
            // starts with the count, so "0 " means no sales.
            EXPECT_NE(sales.substr(0, 2), "0 ") << zone << " " << day;

            // Only the start is given, and the period then covers that one day.
            Json r = b.getJSON(std::string("/api/accounting/period?from=") + day, b.admin)["report"];
            EXPECT_EQ(r["sales_count"].dump() + " " + r["total_sales"].dump(), sales) << zone << " " << day;
            EXPECT_EQ(r["cash"].dump(), r["total_sales"].dump()) << zone << " " << day;
            EXPECT_EQ(r["abono_cash"].dump(), abonos) << zone << " " << day;
            EXPECT_EQ(r["supplier_transfer"].dump(), supplier) << zone << " " << day;
            // The daily report works on the same day and must agree with the period report, in its
            // figures and in the length of its list of sales.
            Json full = b.getJSON(std::string("/api/accounting/sales?date=") + day, b.admin);
            EXPECT_EQ(full["report"]["sales_count"].dump() + " " + full["report"]["total_sales"].dump(), sales)
                << zone << " " << day;
            EXPECT_EQ(full["sales"].size(), r["sales_count"].get<size_t>()) << zone << " " << day;
        }
    }
    // Back to the zone that the other tests count on, with the day starting at 05:00 UTC.
    db::ConfigureTimeZone(*loadZone("America/Bogota"));

    // The last valid day: its end bound is past the four-digit years every stored time has.
    b.t.db().run([](db::Conn& c) {
        // Both times are still December 31 in Bogota. That day ends at 05:00 UTC on January 1 of
        // year 10000, and compared as text "10000" sorts before "9999", so a plain text bound
        // would find no rows. The expected sum is 7 + 8 = 15.
        c.execute("INSERT INTO sales (user_id, subtotal_pesos, total_pesos, paid_pesos, cost_pesos, profit_pesos, status,"
                  " created_at) VALUES (1, 7, 7, 7, 0, 7, 'pagada', '9999-12-31 12:00:00'),"
                  " (1, 8, 8, 8, 0, 8, 'pagada', '9999-12-31 23:59:59')");
    });
    Json last = b.getJSON("/api/accounting/period?from=9999-12-30&to=9999-12-31", b.admin)["report"];
    EXPECT_EQ(last["sales_count"].dump() + " " + last["total_sales"].dump(), "2 15");
}

TEST(DashboardSummary, GlobalViewShiftAndOwnSales) {
    Books b;
    // Ana may see today's sales, Eva also the expected amounts, and Vera only the expected amounts
    // and closing adjustments. The difference between the first two decides whether profit is
    // shown during a shift.
    auto ana = b.user("ana", {"sales", "dashboard_today"}, "Ana", "Ruiz");
    auto eva = b.user("eva", {"sales", "dashboard_today", "dashboard_expected"});
    auto expectedOnly = b.user("vera", {"dashboard_expected", "dashboard_closing_adjustments"});
    const int64_t rice = b.product("ARROZ", 0);
    // Inactive, so the product count below is 1.
    b.product("VIEJO", 0, false);
    b.customer("ACTIVO", 12000);
    // Left out of the customer count, but the balance still counts: 12 000 + 3 000 = 15 000 owed
    // to the shop.
    b.customer("INACTIVO", 3000, false);
    // Today's sales of two sellers, a cancelled one and one of yesterday.
    b.sale({ana.id, "", 20000, {{"efectivo", 20000}}, {{rice, 1, 20000, 5000}}, 0, 0, 15000});
    b.sale({eva.id, "", 7000, {{"tarjeta", 7000}}, {{rice, 1, 7000, 2000}}, 0, 0, 5000});
    b.sale({ana.id, "", 9000, {{"efectivo", 9000}}, {{rice, 1, 9000, 1}}, 0, 0, 0, 0, "anulada"});
    b.sale({ana.id, "2020-01-01 12:00:00", 1000, {{"efectivo", 1000}}, {{rice, 1, 1000, 1}}});

    // An administrator with a shift of their own still sees the whole shop.
    b.opening(b.adminId, todayDate(), 10000);
    // 20 000 + 7 000 sold and 5 000 + 2 000 earned, without the cancelled sale or the old one. The
    // sales, profit and credit amounts each appear under two keys, and both must carry the same
    // figure.
    EXPECT_EQ(b.getJSON("/api/summary", b.admin),
              Json::parse(R"({"products":1,"customers":1,"sales_today":27000,"profit_today":7000,"credit_balance":15000,
                              "sales_pesos":27000,"profit_pesos":7000,"credit_pesos":15000,"show_global":true,"sales_count":2})"));

    // Without a shift: the cashier's own sales of today, with profit.
    EXPECT_EQ(b.getJSON("/api/summary", ana.cookie),
              Json::parse(R"({"products":0,"customers":0,"sales_today":20000,"profit_today":5000,"credit_balance":0,
                              "sales_pesos":20000,"profit_pesos":5000,"credit_pesos":0,"show_global":false,"sales_count":1})"));

    // A shift opened yesterday and still open: its figures from its opening on, profit hidden
    // without the expected-amount right. The sale of 2020 is before the shift.
    b.opening(ana.id, "2026-01-01", 10000, "2026-01-01 12:00:00");
    // An hour after the shift opened, so it counts even though it is not from today: 20 000 + 4
    // 000 = 24 000 in two sales.
    b.sale({ana.id, "2026-01-01 13:00:00", 4000, {{"efectivo", 4000}}, {{rice, 1, 4000, 1000}}, 0, 0, 3000});
    EXPECT_EQ(b.getJSON("/api/summary", ana.cookie),
              Json::parse(R"({"products":0,"customers":0,"sales_today":24000,"profit_today":0,"credit_balance":0,
                              "sales_pesos":24000,"profit_pesos":0,"credit_pesos":0,"show_global":false,
                              "cashier":"Ana Ruiz","sales_count":2})"));
    b.opening(eva.id, todayDate(), 10000, "2020-01-01 00:00:00");
    // Eva has the expected-amount right, so her profit stays visible during the shift. The
    // cashier's name is part of the answer only when a shift is open, and hers is the username, as
    // she has no first or last name.
    Json evas = b.getJSON("/api/summary", eva.cookie);
    EXPECT_EQ(evas["cashier"], "eva");
    EXPECT_EQ(evas["profit_pesos"], 2000);
    EXPECT_EQ(evas["profit_today"], 2000);

    // Neither of Vera's rights opens the summary by itself.
    EXPECT_EQ(b.t.get("/api/summary", expectedOnly.cookie).status, 403);
}

// A sale charged and partly cancelled through the sales endpoints counts with its reduced figures.
TEST(AccountingReports, PartialCancellationCountsReduced) {
    Books b;
    // This test goes through the endpoints instead of the fixture's inserts, so the figures in the
    // reports are the ones the application itself stores. Each step is asserted because the next
    // one needs its result.
    auto res = b.t.post("/api/accounting/open", R"({"opening_cash":100000})", b.admin);
    ASSERT_EQ(res.status, 200) << res.body;
    const int64_t rice = b.product("ARROZ", 0);
    const int64_t oil = b.product("ACEITE", 0);
    // Three units at 2 000 make 6 000, paid with 10 000 in cash.
    res = b.t.post("/api/sales",
                   Json{{"items", {{{"product_id", rice}, {"quantity", 2}}, {{"product_id", oil}, {"quantity", 1}}}},
                        {"payments", {{{"method", "efectivo"}, {"pesos", 10000}}}}}
                       .dump(),
                   b.admin);
    ASSERT_EQ(res.status, 200) << res.body;
    const int64_t id = Json::parse(res.body)["sale_id"];
    // Looking the line up by product is enough, since this database holds a single sale.
    const std::string oilLine = b.scalar("SELECT id FROM sale_items WHERE product_id = " + std::to_string(oil));
    // Cancels the whole oil line and leaves the rice, so the sale itself remains valid.
    res = b.t.post("/api/sales/cancel",
                   R"({"sale_id":)" + std::to_string(id) + R"(,"items":[{"item_id":)" + oilLine +
                       R"(,"quantity":1}],"refund_method":"efectivo"})",
                   b.admin);
    ASSERT_EQ(res.status, 200) << res.body;

    // Two units of rice at 2 000 remain: 4 000 sold, 2 000 profit.
    Json r = b.getJSON("/api/accounting/sales", b.admin);
    // The sale still counts as one; only its amounts go down.
    EXPECT_EQ(r["report"]["sales_count"], 1);
    EXPECT_EQ(r["report"]["total_sales"], 4000);
    EXPECT_EQ(r["report"]["profit"], 2000);
    EXPECT_EQ(r["report"]["opening_cash"], 100000);
    EXPECT_EQ(r["top"], Json::parse(R"([{"name":"ARROZ","quantity":2,"total":4000}])"));
    EXPECT_EQ(b.getJSON("/api/summary", b.admin)["sales_pesos"], 4000);
    // The cancelled line leaves the breakdown altogether and does not stay as a row of zeros.
    EXPECT_EQ(b.getJSON("/api/accounting/products", b.admin)["products"].size(), 1u);
}

}  // namespace
}  // namespace mercavo
