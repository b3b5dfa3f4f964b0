// The product and customer lists that the counter reloads every ten seconds: 304 while nothing
// they show has changed, a new ETag after every write that changes a listed value (so a stale
// list never gets a 304), and gzip answers that decode to the same JSON.
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <string>
#include <vector>

#include "support/test_server.h"

namespace mercavo {
namespace {

using http::Json;
using test::TestApp;

// Takes the tag of a list, makes a change or none, sends the tag back in If-None-Match and reads
// 304 or 200. Counter prepares two sessions, a product, a customer and open shifts, and its etag
// and revalidate are the two halves of that check. The compression test instead unpacks answers
// with gunzip and compares them with the plain list. There, 15 + 16 asks zlib for a gzip wrapper
// with the largest window, and the loop runs until inflate returns something other than Z_OK, so
// input cut short ends in a failed check and not in an endless loop.
std::string gunzip(const std::string& packed) {
    // Zeroed so that the allocator fields are null, which makes zlib use its own.
    z_stream zs{};
    EXPECT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
    std::string out;
    char buf[65536];
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    zs.avail_in = static_cast<uInt>(packed.size());
    int rc = Z_OK;
    while (rc == Z_OK) {
        // The buffer is offered afresh on every pass, so sizeof buf - avail_out is what this pass
        // produced.
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        out.append(buf, sizeof buf - zs.avail_out);
    }
    inflateEnd(&zs);
    EXPECT_EQ(rc, Z_STREAM_END);
    return out;
}

struct Counter {
    TestApp t;
    std::string admin = t.login("admin", "borde579");
    std::string other;  // a second session (another phone at the counter)
    int64_t rice = 0;
    int64_t customer = 0;

    // Prepares what a sale needs: 50 units in stock, a customer with credit, and an open shift for
    // each of the two sessions.
    Counter() {
        t.addUser("caja", "clave-caja-1", "cajero", {"sales", "customers_payment"});
        other = t.login("caja", "clave-caja-1");
        rice = t.db().run([&](db::Conn& c) {
            c.execute("INSERT INTO products (barcode, name, category_id, stock_quantity, purchase_price_pesos,"
                      " sale_price_pesos) VALUES ('7701', 'ARROZ', (SELECT id FROM categories LIMIT 1), 50, 1000, 1500)");
            return c.lastInsertId();
        });
        customer = Json::parse(t.post("/api/customers", R"({"name":"ANA","credit_limit_pesos":100000})", admin).body)["id"];
        EXPECT_EQ(t.post("/api/accounting/open", R"({"opening_cash":10000})", admin).status, 200);
        EXPECT_EQ(t.post("/api/accounting/open", R"({"opening_cash":10000})", other).status, 200);
    }

    // Sends no If-None-Match, so the answer is the full list with its current tag. A missing tag
    // fails here, before it can weaken a later comparison.
    std::string etag(const std::string& path) {
        auto res = t.get(path, admin);
        EXPECT_EQ(res.status, 200);
        EXPECT_FALSE(res.header("etag").empty());
        return res.header("etag");
    }
    // The tag goes out as received, quotes included, so a caller can also pass several tags or a
    // weak one.
    long revalidate(const std::string& path, const std::string& tag) {
        return test::httpGet(t.url(path), {admin, "If-None-Match: " + tag}).status;
    }
    // Insists on a 200, so that a refused change is not mistaken for a change that left the tag
    // alone.
    test::HttpResult post(const std::string& path, const Json& body, const std::string& cookie = "") {
        auto res = t.post(path, body.dump(), cookie.empty() ? admin : cookie);
        EXPECT_EQ(res.status, 200) << path << ": " << res.body;
        return res;
    }
    // Sells one unit of the product; a null customer means a sale without one.
    int64_t sell(const Json& payments, const Json& customerId = nullptr) {
        auto res = post("/api/sales", {{"ticket_id", 1}, {"customer_id", customerId},
                                       {"items", Json::array({{{"product_id", rice}, {"quantity", 1}}})},
                                       {"payments", payments}});
        return Json::parse(res.body).value("sale_id", int64_t{0});
    }
    // Changes data without going through an endpoint, so the new tag has to come from the data
    // itself and not from the handler that wrote it.
    void sql(const std::string& statement) { t.db().run([&](db::Conn& c) { c.exec(statement); }); }
};

TEST(ListETag, UnchangedListsAnswerNotModified) {
    Counter k;
    for (const std::string path : {"/api/products", "/api/customers"}) {
        const std::string tag = k.etag(path);
        EXPECT_EQ(k.revalidate(path, tag), 304) << path;
        // If-None-Match may hold a list and is compared weakly, so neither the W/ prefix nor the
        // extra tag may prevent the 304.
        EXPECT_EQ(k.revalidate(path, "W/" + tag + ", \"otra\""), 304) << path;
        EXPECT_EQ(k.revalidate(path, "\"otra\""), 200) << path;
        // The tag belongs to the list; it opens nothing without a session.
        EXPECT_EQ(test::httpGet(k.t.url(path), {"If-None-Match: " + tag}).status, 401) << path;
    }
    // Renewing a live reservation with the same quantity (the client does it every minute for
    // every line) changes nothing the list shows.
    k.post("/api/cart/reserve", {{"ticket_id", 1}, {"product_id", k.rice}, {"quantity", 2}});
    // Taken after the first reservation, so the repeat below is purely a renewal.
    const std::string tag = k.etag("/api/products");
    k.post("/api/cart/reserve", {{"ticket_id", 1}, {"product_id", k.rice}, {"quantity", 2}});
    EXPECT_EQ(k.revalidate("/api/products", tag), 304);
}

// Applies the rows in order to one application, and they build on each other: the reservation of
// ticket 3 is made, changed, expired, renewed and released, and the cancellation needs the sale
// before it.
TEST(ListETag, EveryChangeOfAListedValueGivesANewTag) {
    Counter k;
    // The first change sets the price to 1 600.
    const Json cash = Json::array({{{"method", "efectivo"}, {"amount", 2000}}});
    // Set by the sale row and read by the cancellation row. The lambdas capture by reference, so
    // they see the value at the time they run.
    int64_t sale = 0;
    struct Change {
        const char* what;
        const char* list;
        std::function<void()> apply;
    };
    const std::vector<Change> changes = {
        {"product edit", "/api/products", [&] { k.sql("UPDATE products SET sale_price_pesos = 1600 WHERE name = 'ARROZ'"); }},
        {"stock adjustment", "/api/products",
         [&] { k.post("/api/products/stock-adjust", {{"id", k.rice}, {"stock", 40}}); }},
        {"reservation of this session", "/api/products",
         [&] { k.post("/api/cart/reserve", {{"ticket_id", 1}, {"product_id", k.rice}, {"quantity", 1}}); }},
        {"reservation of another session", "/api/products",
         [&] { k.post("/api/cart/reserve", {{"ticket_id", 3}, {"product_id", k.rice}, {"quantity", 2}}, k.other); }},
        {"another quantity on a reservation", "/api/products",
         [&] { k.post("/api/cart/reserve", {{"ticket_id", 3}, {"product_id", k.rice}, {"quantity", 3}}, k.other); }},
        // No write happens when a reservation runs out: the tag must follow the clock.
        {"reservation expiry", "/api/products",
         [&] { k.sql("UPDATE cart_reservations SET expires_at = '2000-01-01 00:00:00' WHERE ticket_id = 3"); }},
        {"renewal of an expired reservation", "/api/products",
         [&] { k.post("/api/cart/reserve", {{"ticket_id", 3}, {"product_id", k.rice}, {"quantity", 3}}, k.other); }},
        {"release", "/api/products",
         [&] { k.post("/api/cart/release", {{"ticket_id", 3}, {"product_id", k.rice}, {"quantity", 0}}, k.other); }},
        {"sale", "/api/products", [&] { sale = k.sell(cash); }},
        {"cancellation", "/api/products",
         [&] { k.post("/api/sales/cancel", {{"sale_id", sale}, {"refund_method", "efectivo"}}); }},
        {"catalogue import (new product)", "/api/products",
         [&] {
             // Leaves the products already listed as they were, so the added row alone has to
             // change the tag.
             k.sql("INSERT INTO products (barcode, name, category_id) VALUES ('7702', 'AZUCAR', (SELECT id FROM categories LIMIT 1))");
         }},
        {"category rename", "/api/products", [&] { k.sql("UPDATE categories SET name = 'VARIOS'"); }},
        {"customer edit", "/api/customers", [&] { k.sql("UPDATE customers SET phone = '3001234567'"); }},
        {"credit sale", "/api/customers",
         [&] { k.sell(Json::array({{{"method", "credito"}, {"amount", 1600}}}), k.customer); }},
        {"payment on account", "/api/customers",
         [&] { k.post("/api/customers/payment", {{"customer_id", k.customer}, {"method", "efectivo"}, {"pesos", 500}}); }},
        {"new customer", "/api/customers", [&] { k.post("/api/customers", {{"name", "LUIS"}}); }},
    };
    for (const Change& c : changes) {
        // Every tag is read with the admin session, so reservations made by the other session have
        // to show across sessions.
        const std::string before = k.etag(c.list);
        c.apply();
        EXPECT_EQ(k.revalidate(c.list, before), 200) << c.what;
        EXPECT_NE(k.etag(c.list), before) << c.what;
    }
}

TEST(ListETag, GzipDecodesToTheSameList) {
    Counter k;
    // Enough products to pass the compression threshold.
    k.sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)"
          " INSERT INTO products (barcode, name, category_id) SELECT 'B' || i, 'PRODUCTO ' || i,"
          " (SELECT id FROM categories LIMIT 1) FROM n");
    const auto plain = k.t.get("/api/products", k.admin);
    ASSERT_EQ(plain.status, 200);
    EXPECT_EQ(plain.header("content-encoding"), "");
    // Vary is expected on the uncompressed answer too, so that a cache keeps the two forms apart.
    EXPECT_EQ(plain.header("vary"), "Accept-Encoding");
    // Gzip is chosen when named alone, in a list, with a lower weight than br, or through the
    // wildcard.
    for (const std::string accept : {"gzip", "gzip, deflate, br", "br;q=1.0, gzip;q=0.5", "*"}) {
        const auto packed = test::httpGet(k.t.url("/api/products"), {k.admin, "Accept-Encoding: " + accept});
        ASSERT_EQ(packed.status, 200) << accept;
        EXPECT_EQ(packed.header("content-encoding"), "gzip") << accept;
        EXPECT_LT(packed.body.size(), plain.body.size() / 4) << accept;
        EXPECT_EQ(Json::parse(gunzip(packed.body)), Json::parse(plain.body)) << accept;
        // One tag for both forms lets a client revalidate whichever it holds.
        EXPECT_EQ(packed.header("etag"), plain.header("etag")) << accept;
    }
    // q=0 refuses gzip explicitly, so finding its name in the header is not enough to compress.
    for (const std::string accept : {"identity", "gzip;q=0", "deflate"}) {
        const auto res = test::httpGet(k.t.url("/api/products"), {k.admin, "Accept-Encoding: " + accept});
        EXPECT_EQ(res.header("content-encoding"), "") << accept;
        EXPECT_EQ(res.body, plain.body) << accept;
    }
    // Static files too; small answers and errors stay as they are.
    const auto script = test::httpGet(k.t.url("/static/zxing.min.js"), {"Accept-Encoding: gzip"});
    EXPECT_EQ(script.header("content-encoding"), "gzip");
    const auto raw = test::httpGet(k.t.url("/static/zxing.min.js"));
    EXPECT_EQ(gunzip(script.body), raw.body);
    const auto small = test::httpGet(k.t.url("/api/sales/last-today"), {k.admin, "Accept-Encoding: gzip"});
    EXPECT_EQ(small.header("content-encoding"), "");
}

}  // namespace
}  // namespace mercavo
