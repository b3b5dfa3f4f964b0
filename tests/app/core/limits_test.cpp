// Amounts and quantities at the edges of 64 bits, sent to every endpoint that takes money or
// units: each is refused with its message and nothing is stored, and the figures that add up
// stored rows keep answering.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "support/test_server.h"

namespace mercavo {
namespace {

using http::Json;
using test::TestApp;

// Starts the application with a cash opening, two products and one customer, then posts a table of
// extreme figures as the admin user and compares status and message. Row counts and a stock
// figure, read straight from the database, then show that only the setup rows exist. A last sale
// at exactly the amount limit, followed by the report endpoints, shows that the limits bind single
// inputs and not the sums built from them. Those counts assume no sale yet, so they have to run
// before that last one.
constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
// The trailing newline belongs to the response body, which is compared whole. The figure named is
// the largest one accepted, not the first one refused.
const std::string kAmount = "el monto supera el limite de 1000000000000 pesos\n";
const std::string kQuantity = "la cantidad supera el limite de 1000000 por linea\n";
const std::string kStock = "el stock supera el limite de 1000000000 unidades\n";

TEST(MoneyBounds, HostileAmountsAndQuantitiesAreRefusedAtTheDoor) {
    TestApp t;
    const std::string admin = t.login("admin", "borde579");
    auto scalar = [&](const std::string& sql) { return t.db().run([&](db::Conn& c) { return c.queryText(sql).value_or(""); }); };
    // Writes the price straight into the table, past the product endpoint and its limit. The
    // barcode is 1000 plus the rows already there, so the two calls below get 1000 and 1001.
    auto addProduct = [&](int64_t price) {
        return t.db().run([&](db::Conn& c) {
            c.execute("INSERT INTO products (barcode, name, category_id, stock_quantity, purchase_price_pesos, sale_price_pesos)"
                      " VALUES (1000 + (SELECT COUNT(*) FROM products), 'P', 1, 100, 0, ?)",
                      price);
            return c.lastInsertId();
        });
    };
    EXPECT_EQ(t.post("/api/accounting/open", Json{{"opening_cash", kInt64Max}}.dump(), admin).body, kAmount);
    ASSERT_EQ(t.post("/api/accounting/open", R"({"opening_cash":100000})", admin).status, 200);
    const int64_t soap = addProduct(2000);
    // Priced exactly at the limit: one unit can be sold, but two come to 2000000000000 and are
    // refused although no number in that request is too large by itself.
    const int64_t dearest = addProduct(1'000'000'000'000);
    const int64_t customer = t.db().run([](db::Conn& c) {
        c.execute("INSERT INTO customers (name, credit_limit_pesos, balance_pesos) VALUES ('ANA', 1000, 500)");
        return c.lastInsertId();
    });
    auto item = [](int64_t id, double q) { return Json{{"product_id", id}, {"quantity", q}}; };
    auto pay = [](const std::string& method, int64_t pesos) { return Json{{"method", method}, {"pesos", pesos}}; };
    // Four times 2^62 is 2^64, which is 0 in 64-bit arithmetic, so a wrapping sum would keep only
    // the 2000 that pays for one soap.
    const int64_t twoTo62 = int64_t{1} << 62;
    const Json product = {{"barcode", "77"}, {"name", "X"}, {"category_id", 1}, {"purchase_pesos", 1}, {"sale_pesos", 2}};
    // Takes the body by value, so `product` stays intact between cases and a change replaces only
    // the keys it names.
    auto with = [](Json body, const Json& change) {
        body.update(change);
        return body;
    };

    struct Case {
        std::string path;
        Json body;
        std::string answer;
    };
    // Some rows also pin the order of checks. No closing exists, yet editing closing 1 answers
    // with the amount limit; the customer owes 500, yet paying 2^62 gets the limit message and not
    // one about the balance. A `sale_pesos` of 0 does not hide an excessive `sale_price`.
    const Case cases[] = {
        // Four payments of 2^62 and one of 2 000 once wrapped to a "paid" of 2 000.
        {"/api/sales", {{"items", {item(soap, 1)}}, {"payments", {pay("efectivo", twoTo62), pay("efectivo", twoTo62),
                                                                  pay("efectivo", twoTo62), pay("efectivo", twoTo62),
                                                                  pay("efectivo", 2000)}}}, kAmount},
        {"/api/sales", {{"items", {item(soap, 1)}}, {"payments", {{{"method", "efectivo"}, {"amount", 1e300}}}}}, kAmount},
        {"/api/sales", {{"items", {item(soap, 1)}}, {"payments", {{{"method", "efectivo"}, {"amount", -1e300}}}}}, kAmount},
        {"/api/sales", {{"items", {item(dearest, 2)}}, {"payments", {pay("efectivo", 1'000'000'000'000)}}}, kAmount},
        {"/api/sales", {{"items", {item(soap, 1e300)}}, {"payments", {pay("efectivo", 2000)}}}, kQuantity},
        {"/api/sales", {{"items", {item(soap, 1'000'001)}}, {"payments", {pay("efectivo", 2000)}}}, kQuantity},
        // Slivers that sell for nothing and hand the whole payment back as change.
        {"/api/sales", {{"items", {item(soap, 1e-9)}}, {"payments", {pay("efectivo", 2000)}}},
         "la cantidad de P es demasiado pequena: la linea daria 0 pesos\n"},
        {"/api/sales", {{"items", {item(soap, 5e-324)}}, {"payments", {pay("efectivo", 2000)}}},
         "la cantidad de P es demasiado pequena: la linea daria 0 pesos\n"},
        {"/api/accounting/close", {{"counted_cash", kInt64Max}}, kAmount},
        {"/api/accounting/close", {{"counted_transfer", std::numeric_limits<int64_t>::min()}}, kAmount},
        {"/api/accounting/closing/edit", {{"id", 1}, {"opening_cash", kInt64Max}}, kAmount},
        {"/api/products", with(product, {{"sale_pesos", 5'000'000'000'000'000'000}}), kAmount},
        {"/api/products", with(product, {{"sale_pesos", 0}, {"sale_price", 1e300}}), kAmount},
        {"/api/products", with(product, {{"stock", 1e300}}), kStock},
        {"/api/products/stock-adjust", {{"id", soap}, {"stock", 1e300}}, kStock},
        {"/api/customers", {{"name", "LUIS"}, {"credit_limit", 1e300}}, kAmount},
        {"/api/customers/payment", {{"customer_id", customer}, {"method", "efectivo"}, {"pesos", twoTo62}}, kAmount},
        {"/api/customers/payment", {{"customer_id", customer}, {"cash_amount", 1e300}}, kAmount},
        {"/api/supplier-payments", {{"method", "efectivo"}, {"amount", 1e300}, {"justification", "flete"}}, kAmount},
    };
    for (const auto& c : cases) {
        auto res = t.post(c.path, c.body.dump(), admin);
        EXPECT_EQ(res.status, 400) << c.path << " " << c.body.dump();
        EXPECT_EQ(res.body, c.answer) << c.path << " " << c.body.dump();
    }
    // The counts are joined as text, one digit per table in the order queried: no sales, payments
    // or closings, then 2 products and 1 customer from the setup.
    EXPECT_EQ(scalar("SELECT (SELECT COUNT(*) FROM sales) || (SELECT COUNT(*) FROM customer_payments) ||"
                     " (SELECT COUNT(*) FROM supplier_payments) || (SELECT COUNT(*) FROM cash_closings) ||"
                     " (SELECT COUNT(*) FROM products) || (SELECT COUNT(*) FROM customers)"),
              "000021");
    // The refused stock adjustment and soap sales must leave the initial 100; the column reads
    // back as a real number, hence the decimal.
    EXPECT_EQ(scalar("SELECT stock_quantity FROM products WHERE id = " + std::to_string(soap)), "100.0");

    // The largest amounts allowed still add up without a wrap, and every figure answers.
    ASSERT_EQ(t.post("/api/sales", Json{{"items", {item(dearest, 1)}}, {"payments", {pay("efectivo", 1'000'000'000'000)}}}.dump(),
                     admin).status,
              200);
    // Asks the database for the business day, so the date filters agree with the application and
    // not with the clock of the test process.
    const std::string today = scalar("SELECT pos_date()");
    for (const std::string& path : std::vector<std::string>{"/api/accounting/close", "/api/accounting/pending", "/api/summary",
                                   "/api/accounting/sales?date=" + today,
                                   "/api/accounting/period?from=" + today + "&to=" + today}) {
        auto res = t.get(path, admin);
        EXPECT_EQ(res.status, 200) << path << " " << res.body;
    }
    // The opening of 100000 plus the sale of 1000000000000: a total above the input limit is still
    // reported exactly.
    EXPECT_EQ(Json::parse(t.get("/api/accounting/close", admin).body)["report"]["expected_cash"], 1'000'000'100'000);
}

}  // namespace
}  // namespace mercavo
