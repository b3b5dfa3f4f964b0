// The daily close and its review through HTTP against the real application: the shift's and the
// day's figures over real sales, cancellations and payments, recording a close (rules, review
// state, audit, the race of two closes of one shift), and the review: detail and list rights,
// edit, confirm and reopen with their log, the adjustment history and the discrepancy report.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

#include "app/core/dates.h"
#include "support/test_server.h"

namespace mercavo {
namespace {

using http::Json;
using test::HttpResult;
using test::TestApp;

// Plays cash shifts through the accounting endpoints and compares the answers and stored rows with
// amounts worked out by hand. Desk opens shifts, sells, pays and closes, using direct inserts
// where only the row matters. report expands hand-made totals into a full answer, and hidden
// blanks what a cashier may not see. Reviewed builds on Desk with two closed shifts for the review
// tests. A sale needs an open shift, and a close ends it, so open, sell, close is the order the
// scenarios follow. The text below is the refusal when no open shift is found.
const std::string kNothingToClose = "no hay una caja abierta para cerrar";

// One application with the admin logged in. The date is read once, so every check compares with
// the day on which the test began.
struct Desk {
    TestApp t;
    std::string admin = t.login("admin", "borde579");
    const std::string today = todayDate();
    int64_t adminId = t.db().run([](db::Conn& c) { return *c.queryInt64("SELECT id FROM users WHERE username = 'admin'"); });

    // The id is for rows written directly and for filters, the cookie for requests.
    struct User {
        int64_t id;
        std::string cookie;
    };
    // The password is derived from the name, so creation and login agree without passing it
    // around. With first and last left empty, the reports show the username, as beto's rows do.
    User user(const std::string& name, const std::vector<std::string>& permissions, const std::string& first = "",
              const std::string& last = "") {
        const int64_t id = t.addUser(name, "clave-" + name + "-1", "cajero", permissions);
        t.db().run([&](db::Conn& c) { c.execute("UPDATE users SET first_name = ?, last_name = ? WHERE id = ?", first, last, id); });
        return {id, t.login(name, "clave-" + name + "-1")};
    }
    std::string scalar(const std::string& sql) {
        return t.db().run([&](db::Conn& c) { return c.queryText(sql).value_or("<null>"); });
    }
    // The id comes from a second request that reads back the open shift of the same user.
    int64_t open(const std::string& cookie, int64_t amount) {
        auto res = t.post("/api/accounting/open", Json{{"opening_cash", amount}}.dump(), cookie);
        EXPECT_EQ(res.status, 200) << res.body;
        return Json::parse(t.get("/api/accounting/open", cookie).body)["id"];
    }
    // Stores 100 units in category 1. The barcode is the current number of products plus 1000,
    // which stays unique as long as no product is deleted.
    int64_t product(const std::string& name, int64_t cost, int64_t price) {
        return t.db().run([&](db::Conn& c) {
            c.execute("INSERT INTO products (barcode, name, category_id, stock_quantity, purchase_price_pesos, sale_price_pesos)"
                      " VALUES (?, ?, 1, 100, ?, ?)",
                      std::to_string(c.queryInt64("SELECT COUNT(*) + 1000 FROM products").value()), name, cost, price);
            return c.lastInsertId();
        });
    }
    // The credit limit of 1000000 lies far above the credit used here, so it never decides an
    // outcome.
    int64_t customer() {
        return t.db().run([&](db::Conn& c) {
            c.execute("INSERT INTO customers (name, credit_limit_pesos) VALUES ('CLIENTE', 1000000)");
            return c.lastInsertId();
        });
    }
    // extra is merged last, so it can add fields such as the customer of a credit sale or replace
    // the ones built here.
    Json sell(const std::string& cookie, Json items, Json payments, Json extra = Json::object()) {
        Json body = {{"items", std::move(items)}, {"payments", std::move(payments)}};
        body.update(extra);
        auto res = t.post("/api/sales", body.dump(), cookie);
        EXPECT_EQ(res.status, 200) << res.body;
        return Json::parse(res.body);
    }
    // Customer and supplier payments as their endpoints write them: created_at by the database.
    void abono(int64_t customerId, int64_t userId, const std::string& method, int64_t amount) {
        t.db().run([&](db::Conn& c) {
            c.execute("INSERT INTO customer_payments (customer_id, user_id, method, amount_pesos) VALUES (?, ?, ?, ?)",
                      customerId, userId, method, amount);
        });
    }
    // An empty createdAt becomes null through NULLIF and then the current time through COALESCE. A
    // given text is stored as it is, which lets a test place the payment inside or after a shift.
    int64_t supplierPayment(int64_t userId, const std::string& method, int64_t amount, const std::string& createdAt = "") {
        return t.db().run([&](db::Conn& c) {
            c.execute("INSERT INTO supplier_payments (user_id, method, amount_pesos, justification, created_at)"
                      " VALUES (?, ?, ?, 'flete', COALESCE(NULLIF(?, ''), CURRENT_TIMESTAMP))",
                      userId, method, amount, createdAt);
            return c.lastInsertId();
        });
    }
    // With openingId 0 the caller's own shift is meant; another id names the shift to close. The
    // raw result is returned so that refusals can be compared too.
    HttpResult close(const std::string& cookie, int64_t cash, int64_t transfer, int64_t card, int64_t openingId = 0) {
        return t.post("/api/accounting/close",
                      Json{{"counted_cash", cash}, {"counted_transfer", transfer}, {"counted_card", card}, {"opening_id", openingId}}
                          .dump(),
                      cookie);
    }
    // For closes that have to succeed; gives the id of the new closing.
    int64_t closed(const std::string& cookie, int64_t cash, int64_t transfer, int64_t card, int64_t openingId = 0) {
        auto res = close(cookie, cash, transfer, card, openingId);
        EXPECT_EQ(res.status, 200) << res.body;
        return Json::parse(res.body)["id"];
    }
    // Joins every detail of one action, oldest first. COALESCE turns the null of an empty group
    // into an empty text. The action is pasted into the SQL, so it has to be a plain literal
    // without quotes.
    std::string audits(const std::string& action) {
        return scalar("SELECT COALESCE(group_concat(detail, ' | '), '') FROM (SELECT detail FROM audit_log WHERE action = '" +
                      action + "' ORDER BY id)");
    }
};

// The quantity is a double because products can be sold in fractions, as with the 2.5 units of
// QUESO.
Json line(int64_t product, double quantity) { return {{"product_id", product}, {"quantity", quantity}}; }
Json pay(const std::string& method, int64_t pesos) { return {{"method", method}, {"pesos", pesos}}; }

// The figures every report key should hold, from amounts worked out by hand.
Json report(const std::string& date, int64_t count, int64_t total, int64_t opening, int64_t cash, int64_t transfer, int64_t card,
            int64_t abonoCash, int64_t abonoTransfer, int64_t supplierCash, int64_t supplierTransfer, int64_t credit,
            int64_t change, int64_t cost, int64_t profit, const std::string& cashier, int64_t openingId) {
    // Change comes off the cash of sales and customer payments together, and the result is not
    // allowed below 0. For Ana's shift 108000 + 7000 - 18000 gives 97000.
    const int64_t received = std::max<int64_t>(0, cash + abonoCash - change);
    // The opening amount counts only towards cash: 97000 + 100000 - 4000 makes 193000 expected.
    // Transfers follow the same pattern without change or opening, 60000 + 5000 - 2500 = 62500.
    // Cards take neither customer nor supplier payments.
    return {{"date", date},
            {"sales_count", count},
            {"total_sales", total},
            {"opening_cash", opening},
            {"cash", cash},
            {"transfer", transfer},
            {"card", card},
            {"abono_cash", abonoCash},
            {"abono_transfer", abonoTransfer},
            {"supplier_cash", supplierCash},
            {"supplier_transfer", supplierTransfer},
            {"credit", credit},
            {"change", change},
            {"cash_received_pesos", received},
            {"cost", cost},
            {"profit", profit},
            {"expected_cash", received + opening - supplierCash},
            {"expected_transfer", transfer + abonoTransfer - supplierTransfer},
            {"expected_card", card},
            {"total_transfer", transfer + abonoTransfer},
            {"cashier", cashier},
            {"opening_id", openingId}};
}

// Works on a copy, so the full report stays available for the admin's checks. The money received
// and the transfer total are left visible.
Json hidden(Json r) {
    for (const char* key : {"expected_cash", "expected_transfer", "expected_card", "cost", "profit"}) r[key] = 0;
    return r;
}

// Puts many kinds of money movement into one shift and checks the result in four forms: the shift
// as the admin sees it, the same shift as its cashier sees it, the whole day, and the stored
// closing. Each amount feeds the totals further down, so a changed sale means recomputing both
// reports.
TEST(DailyClose, ShiftAndDayFiguresOverMixedSalesCancellationsAndPayments) {
    Desk d;
    auto ana = d.user("ana", {"sales"}, "Ana", "Ruiz");
    auto beto = d.user("beto", {"sales"});
    const int64_t rice = d.product("ARROZ", 20000, 30000);
    const int64_t oil = d.product("ACEITE", 8000, 12000);
    const int64_t tv = d.product("TV", 50000, 100000);
    const int64_t client = d.customer();
    const int64_t anaShift = d.open(ana.cookie, 100000);

    // Cash with change, then the oil cancelled: 38 000 handed over, 8 000 back, 30 000 sold.
    const int64_t first = d.sell(ana.cookie, {line(rice, 1), line(oil, 1)}, {pay("efectivo", 50000)})["sale_id"];
    // A partial cancellation names sale items by their own ids, which the detail supplies. Index 1
    // is the oil, following the order in which the items were sold.
    Json items = Json::parse(d.t.get("/api/sales/detail?id=" + std::to_string(first), d.admin).body)["items"];
    ASSERT_EQ(d.t.post("/api/sales/cancel",
                       Json{{"sale_id", first}, {"items", {{{"item_id", items[1]["id"]}, {"quantity", 1}}}}, {"refund_method", "efectivo"}}
                           .dump(),
                       d.admin)
                  .status,
              200);
    // Transfer and cash for 100 000 (10 000 back), card, cash plus credit, and a sale cancelled whole.
    d.sell(ana.cookie, {line(tv, 1)}, {pay("transferencia", 60000), pay("efectivo", 50000)});
    d.sell(ana.cookie, {line(oil, 1)}, {pay("tarjeta", 12000)});
    d.sell(ana.cookie, {line(tv, 1)}, {pay("efectivo", 20000), pay("credito", 80000)}, {{"customer_id", client}});
    // Cancelled whole, this sale must leave no trace in the figures: the count stays at 4 and its
    // 60000 is not in the cash.
    const int64_t voided = d.sell(ana.cookie, {line(rice, 2)}, {pay("efectivo", 60000)})["sale_id"];
    ASSERT_EQ(d.t.post("/api/sales/cancel", Json{{"sale_id", voided}, {"refund_method", "efectivo"}}.dump(), d.admin).status, 200);
    d.abono(client, ana.id, "efectivo", 7000);
    d.abono(client, ana.id, "transferencia", 5000);
    d.abono(client, ana.id, "tarjeta", 3000);  // counted nowhere
    // The id is kept to check that this payment comes first in the shift's list.
    const int64_t fee = d.supplierPayment(ana.id, "efectivo", 4000);
    d.supplierPayment(ana.id, "transferencia", 2500);

    // Another cashier's shift the same day: in the day's figures, never in Ana's.
    d.open(beto.cookie, 50000);
    d.sell(beto.cookie, {line(oil, 1)}, {pay("efectivo", 12000)});
    d.abono(client, beto.id, "efectivo", 1000);
    d.supplierPayment(beto.id, "transferencia", 500);

    // Sales are 30000 + 100000 + 12000 + 100000 = 242000, and cash is 38000 + 50000 + 20000 =
    // 108000. The costs 20000 + 50000 + 8000 + 50000 make 128000 and leave a profit of 114000.
    // Change is 8000 + 10000.
    const Json shift = report(d.today, 4, 242000, 100000, 108000, 60000, 12000, 7000, 5000, 4000, 2500, 80000, 18000, 128000,
                              114000, "Ana Ruiz", anaShift);
    Json screen = Json::parse(d.t.get("/api/accounting/close?opening_id=" + std::to_string(anaShift), d.admin).body);
    EXPECT_EQ(screen["report"], shift);
    // Quantities are net of cancellations: ARROZ shows 1 although 3 were rung up, and ACEITE 1
    // although 2 were.
    EXPECT_EQ(screen["top"], (Json::parse(R"([{"name":"TV","quantity":2,"total":200000},
        {"name":"ARROZ","quantity":1,"total":30000},{"name":"ACEITE","quantity":1,"total":12000}])")));
    // Beto's transfer of 500 was made the same day but belongs to his shift, so it is missing
    // here.
    ASSERT_EQ(screen["supplier_payments"].size(), 2u);
    EXPECT_EQ(screen["supplier_payments"][0]["id"], fee);
    EXPECT_EQ(screen["supplier_payments"][0]["amount_pesos"], 4000);
    EXPECT_EQ(screen["can_see_expected"], true);
    // Ana herself may reach her close but not see the expected amounts.
    screen = Json::parse(d.t.get("/api/accounting/close", ana.cookie).body);
    EXPECT_EQ(screen["report"], hidden(shift));
    EXPECT_EQ(screen["can_see_expected"], false);

    // The day over everyone: the first opening's amount, every user's sales and payments.
    const Json day = report(d.today, 5, 254000, 100000, 120000, 60000, 12000, 8000, 5000, 4000, 3000, 80000, 18000, 136000,
                            118000, "", 0);
    screen = Json::parse(d.t.get("/api/accounting/close", d.admin).body);
    EXPECT_EQ(screen["report"], day);
    EXPECT_EQ(screen["top"], Json::array());
    EXPECT_FALSE(screen.contains("supplier_payments"));

    // Ana counts 3 000 short: pending review, her figures stored, the shift ended.
    auto res = d.close(ana.cookie, 190000, 62500, 12000);
    ASSERT_EQ(res.status, 200) << res.body;
    Json closing = Json::parse(res.body);
    // Compared as a whole object, so an added field would fail as well. Ana gets 0 for the
    // expected cash and the difference although -3000 is stored. The id is copied from the answer
    // because it is not known beforehand.
    EXPECT_EQ(closing, (Json{{"id", closing["id"]}, {"closed_at", d.today}, {"business_date", d.today}, {"total_sales", 242000},
                             {"cash", 108000}, {"expected_cash", 0}, {"counted_cash", 190000}, {"difference", 0},
                             {"cashier", "Ana Ruiz"}, {"closed_by", ""}, {"review_status", "pendiente"}, {"reviewed_by", ""},
                             {"reviewed_at", ""}}));
    // json_array gathers the columns of the row and json_each unrolls them again, so one text
    // covers them all. The ids are compared as differences: 0 means that the closing points to
    // Ana's shift and that the cashier also recorded it.
    EXPECT_EQ(d.scalar("SELECT group_concat(j.value, ' ') FROM cash_closings, json_each(json_array("
                       "sales_count, total_sales_pesos, cash_pesos, transfer_pesos, card_pesos, credit_pesos, change_pesos,"
                       " cost_pesos, profit_pesos, expected_cash_pesos, counted_cash_pesos, difference_pesos,"
                       " counted_transfer_pesos, difference_transfer_pesos, counted_card_pesos, difference_card_pesos,"
                       " opening_cash_pesos, abono_cash_pesos, abono_transfer_pesos, supplier_cash_pesos,"
                       " supplier_transfer_pesos, opening_id - " + std::to_string(anaShift) + ", cashier_user_id - user_id,"
                       " had_discrepancy)) j"),
              "4 242000 108000 60000 12000 80000 18000 128000 114000 193000 190000 -3000 62500 0 12000 0 100000 7000 5000 "
              "4000 2500 0 0 0");
    EXPECT_EQ(d.scalar("SELECT review_status || ' ' || business_date || ' ' || COALESCE(reviewed_by_user_id, 'null') FROM cash_closings"),
              "pendiente " + d.today + " null");
    EXPECT_EQ(d.scalar("SELECT closed_at IS NOT NULL FROM cash_openings WHERE id = " + std::to_string(anaShift)), "1");
    EXPECT_EQ(d.audits("caja.cierre"), "fecha=" + d.today + " total=242000 dif_efectivo=-3000 dif_transfer=0 dif_tarjeta=0");
    // No discrepancy is recorded yet despite the missing 3000: had_discrepancy is 0 as well,
    // because a cashier's closing waits for its review.
    EXPECT_EQ(d.audits("caja.descuadre"), "");
    EXPECT_EQ(d.close(ana.cookie, 1, 1, 1).body, "Sin permiso\n");  // no shift left to reach the close with
}

// Checks who may close which shift and how an administrator's close differs from a cashier's: it
// counts as its own review, so it is confirmed at once and a difference is flagged at that moment.
TEST(DailyClose, AdministratorClosesConfirmedAndRulesAndMessages) {
    Desk d;
    auto ana = d.user("ana", {"sales"}, "Ana", "Ruiz");
    auto beto = d.user("beto", {"sales"});
    // vera can reach the close screen through a dashboard right but has no shift; bodega has no
    // right that leads there.
    auto viewer = d.user("vera", {"dashboard_today"});
    auto stock = d.user("bodega", {"inventory"});
    const int64_t anaShift = d.open(ana.cookie, 100000);
    const int64_t betoShift = d.open(beto.cookie, 30000);

    struct Case {
        std::string cookie, body;
        long status;
        std::string answer;
    };
    const std::string other = Json{{"opening_id", anaShift}}.dump();
    // A 403 means the user may not come near the close, a 400 that the request was let in and
    // broke a rule. Only cash and card appear in the negative rows, because a counted transfer may
    // be below zero.
    const Case cases[] = {
        {beto.cookie, other, 400, "solo un administrador puede cuadrar la caja de otro cajero"},
        {viewer.cookie, "{}", 400, kNothingToClose},
        {d.admin, R"({"opening_id":999})", 400, kNothingToClose},
        {beto.cookie, R"({"counted_cash":-1})", 400, "los montos contados en efectivo y tarjeta no pueden ser negativos"},
        {beto.cookie, R"({"counted_card":-1})", 400, "los montos contados en efectivo y tarjeta no pueden ser negativos"},
        {beto.cookie, R"({"counted_cash":1.5})", 400, "JSON invalido"},
        {beto.cookie, R"({"contado":1})", 400, "JSON invalido"},
        {stock.cookie, "{}", 403, "Sin permiso"},
    };
    for (const auto& c : cases) {
        auto res = d.t.post("/api/accounting/close", c.body, c.cookie);
        EXPECT_EQ(res.status, c.status) << c.body;
        EXPECT_EQ(res.body, c.answer + "\n") << c.body;
    }
    // The right is checked before the method: the same PUT gives 405 to a user with access and 403
    // to one without.
    EXPECT_EQ(test::httpRequest("PUT", d.t.url("/api/accounting/close"), "{}", {beto.cookie}).status, 405);
    EXPECT_EQ(test::httpRequest("PUT", d.t.url("/api/accounting/close"), "{}", {stock.cookie}).status, 403);
    // The query on Beto's closing below has no WHERE, so it too depends on the refusals having
    // left no row.
    EXPECT_EQ(d.scalar("SELECT COUNT(*) FROM cash_closings"), "0");

    // A viewer without a shift sees today's date and zeros.
    Json screen = Json::parse(d.t.get("/api/accounting/close", viewer.cookie).body);
    EXPECT_EQ(screen["report"], report(d.today, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "", 0));
    EXPECT_EQ(screen["top"], Json::array());

    // Counted transfers may be negative (supplier transfers beyond what came in) and are stored.
    auto res = d.close(beto.cookie, 30000, -2000, 0);
    ASSERT_EQ(res.status, 200) << res.body;
    // Nothing came in by transfer, so -2000 counted against 0 expected is a difference of -2000.
    EXPECT_EQ(d.scalar("SELECT counted_transfer_pesos || ' ' || difference_transfer_pesos FROM cash_closings"), "-2000 -2000");
    // Once closed, a shift cannot be closed again, not even by an administrator who names it.
    EXPECT_EQ(d.close(d.admin, 0, 0, 0, betoShift).body, kNothingToClose + "\n");

    // An administrator closing Ana's shift: confirmed at once; a difference is a discrepancy.
    const int64_t id = d.closed(d.admin, 100500, 0, 0, anaShift);
    EXPECT_EQ(d.scalar("SELECT review_status || ' ' || reviewed_by_user_id || ' ' || had_discrepancy || ' ' ||"
                       " (reviewed_at IS NOT NULL) FROM cash_closings WHERE id = " + std::to_string(id)),
              "confirmado " + std::to_string(d.adminId) + " 1 1");
    // The first entry is Beto's; skipping the three characters of the separator leaves the
    // administrator's. It ends with the cashier's name because someone else closed the shift,
    // while entries for a cashier's own close have no such part.
    EXPECT_EQ(d.audits("caja.cierre").substr(d.audits("caja.cierre").find(" | ") + 3),
              "fecha=" + d.today + " total=0 dif_efectivo=500 dif_transfer=0 dif_tarjeta=0 cajero=Ana Ruiz");
    EXPECT_EQ(d.audits("caja.descuadre"),
              "id=" + std::to_string(id) + " cajero=Ana Ruiz fecha=" + d.today + " dif_efectivo=500 dif_transfer=0 dif_tarjeta=0");

    // Exact counts: confirmed without discrepancy and no second audit entry.
    // Top products sum quantities and truncate: 2.5 units show as 2.
    const int64_t adminShift = d.open(d.admin, 20000);
    d.sell(d.admin, {line(d.product("QUESO", 500, 1000), 2.5)}, {pay("efectivo", 2500)});
    EXPECT_EQ(Json::parse(d.t.get("/api/accounting/close", d.admin).body)["top"],
              (Json::parse(R"([{"name":"QUESO","quantity":2,"total":2500}])")));
    // The opening 20000 plus the 2500 sold is exactly 22500.
    const int64_t exact = d.closed(d.admin, 22500, 0, 0, adminShift);
    EXPECT_EQ(d.scalar("SELECT review_status || ' ' || had_discrepancy FROM cash_closings WHERE id = " + std::to_string(exact)),
              "confirmado 0");
    // The one entry is that of Ana's shift.
    EXPECT_EQ(d.scalar("SELECT COUNT(*) FROM audit_log WHERE action = 'caja.descuadre'"), "1");

    // The recent closings: an administrator sees all, a cashier only their own with no expected amounts.
    screen = Json::parse(d.t.get("/api/accounting/close", d.admin).body);
    // Newest first: the admin's own shift, then Ana's, then Beto's.
    ASSERT_EQ(screen["recent"].size(), 3u);
    EXPECT_EQ(screen["recent"][0]["id"], exact);
    EXPECT_EQ(screen["recent"][1]["closed_by"], "admin");
    EXPECT_EQ(screen["recent"][1]["reviewed_by"], "admin");
    EXPECT_EQ(screen["recent"][1]["expected_cash"], 100000);
    // With no right beyond sales, Beto reaches the close screen only while he has an open shift.
    d.open(beto.cookie, 1000);
    screen = Json::parse(d.t.get("/api/accounting/close", beto.cookie).body);
    ASSERT_EQ(screen["recent"].size(), 1u);
    // The 0 is the hidden value; the real expected cash is his opening 30000. What he counted
    // himself stays visible.
    EXPECT_EQ(screen["recent"][0]["expected_cash"], 0);
    EXPECT_EQ(screen["recent"][0]["difference"], 0);
    EXPECT_EQ(screen["recent"][0]["counted_cash"], 30000);
}

// Lets the cashier and an administrator close the same shift at the same moment, ten times. Either
// may win, but the other has to get the ordinary refusal and leave neither a second closing nor a
// second audit entry.
TEST(DailyClose, TwoClosesOfOneShiftAtOnceRecordExactlyOne) {
    Desk d;
    // The close screen right keeps the close reachable for the loser once the winner ended the shift.
    auto ana = d.user("ana", {"sales", "dashboard_today"});
    const int64_t oil = d.product("ACEITE", 8000, 12000);
    for (int round = 0; round < 10; ++round) {
        const int64_t shift = d.open(ana.cookie, 1000);
        // The opening 1000 and the 12000 sold make 13000, so the count is exact whoever wins.
        d.sell(ana.cookie, {line(oil, 1)}, {pay("efectivo", 12000)});
        auto first = std::async(std::launch::async, [&] { return d.close(ana.cookie, 13000, 0, 0); });
        auto second = std::async(std::launch::async, [&] { return d.close(d.admin, 13000, 0, 0, shift); });
        std::vector<HttpResult> answers{first.get(), second.get()};
        // The winner is not fixed, so sorting by status puts the 200 first and the 400 second.
        std::sort(answers.begin(), answers.end(), [](const auto& a, const auto& b) { return a.status < b.status; });
        EXPECT_EQ(answers[0].status, 200) << answers[0].body;
        EXPECT_EQ(answers[1].status, 400);
        // The loser either resolved the shift before the winner committed or found it gone.
        EXPECT_EQ(answers[1].body, kNothingToClose + "\n");
        EXPECT_EQ(d.scalar("SELECT COUNT(*) FROM cash_closings WHERE opening_id = " + std::to_string(shift)), "1");
    }
    // Ten rounds with one recorded close each: a losing attempt must not leave an audit entry.
    EXPECT_EQ(d.scalar("SELECT COUNT(*) FROM audit_log WHERE action = 'caja.cierre'"), "10");
}

// Two cashiers' closings: Ana's exact (opening 100 000, one cash sale of 12 000), Beto's 3 000 short.
struct Reviewed : Desk {
    // The closings right is what lets both cashiers look at their closings after their shifts have
    // ended.
    User ana = user("ana", {"sales", "dashboard_closings"}, "Ana", "Ruiz");
    User beto = user("beto", {"sales", "dashboard_closings"});
    int64_t anaShift = 0, anaClosing = 0, betoClosing = 0;

    // Beto's shift is closed after Ana's, which makes his closing the newer one for the
    // newest-first lists. Both were closed by cashiers, so both start out pending.
    Reviewed() {
        const int64_t oil = product("ACEITE", 8000, 12000);
        anaShift = open(ana.cookie, 100000);
        sell(ana.cookie, {line(oil, 1)}, {pay("efectivo", 12000)});
        anaClosing = closed(ana.cookie, 112000, 0, 0);
        open(beto.cookie, 50000);
        betoClosing = closed(beto.cookie, 47000, 0, 0);
    }
    // Returns the raw result, because some callers compare a refusal text and others parse the
    // closing.
    HttpResult detail(int64_t id, const std::string& cookie) {
        return t.get("/api/accounting/closing?id=" + std::to_string(id), cookie);
    }
    // path is the last part of the address: edit, review or reopen. Without a cookie the admin
    // acts.
    HttpResult act(const std::string& path, const Json& body, const std::string& cookie = "") {
        return t.post("/api/accounting/closing/" + path, body.dump(), cookie.empty() ? admin : cookie);
    }
    // For steps by the admin that have to succeed before the next check makes sense.
    Json ok(const std::string& path, const Json& body) {
        auto res = act(path, body);
        EXPECT_EQ(res.status, 200) << path << " " << res.body;
        return Json::parse(res.body);
    }
    // Every edit sends all four amounts, so one that should stay as it is has to be repeated.
    Json edit(int64_t id, int64_t opening, int64_t cash, int64_t transfer, int64_t card) {
        return {{"id", id}, {"opening_cash", opening}, {"counted_cash", cash}, {"counted_transfer", transfer}, {"counted_card", card}};
    }
    // Renders each log row as closing, user, action and four old>new pairs, oldest first, so that
    // a test can compare the whole log as one text.
    std::string log() {
        return scalar("SELECT COALESCE(group_concat(r, ' | '), '') FROM (SELECT closing_id || ' ' || user_id || ' ' || action ||"
                      " ' ' || old_opening_cash_pesos || '>' || new_opening_cash_pesos || ' ' || old_counted_cash_pesos || '>' ||"
                      " new_counted_cash_pesos || ' ' || old_counted_transfer_pesos || '>' || new_counted_transfer_pesos || ' ' ||"
                      " old_counted_card_pesos || '>' || new_counted_card_pesos AS r FROM closing_adjustment_log ORDER BY id)");
    }
};

// Shows the same closing to the admin and to its cashier, then checks which closings each may open
// or list.
TEST(ClosingReview, DetailAndListsByViewer) {
    Reviewed r;
    Json full = Json::parse(r.detail(r.anaClosing, r.admin).body);
    // The whole object is compared, so no field can be added or dropped unnoticed. closed_at is
    // copied from the answer because its time cannot be known; its date is checked on its own
    // afterwards.
    const Json expected = {{"id", r.anaClosing}, {"closed_at", full["closed_at"]}, {"business_date", r.today}, {"sales_count", 1},
                           {"total_sales", 12000}, {"cash", 12000}, {"transfer", 0}, {"card", 0}, {"credit", 0}, {"change", 0},
                           {"cost", 8000}, {"profit", 4000}, {"expected_cash", 112000}, {"counted_cash", 112000},
                           {"difference", 0}, {"counted_transfer", 0}, {"difference_transfer", 0}, {"counted_card", 0},
                           {"difference_card", 0}, {"opening_cash", 100000}, {"abono_cash", 0}, {"abono_transfer", 0},
                           {"supplier_cash", 0}, {"supplier_transfer", 0}, {"cashier", "Ana Ruiz"}, {"closed_by", "ana"},
                           {"review_status", "pendiente"}, {"reviewed_by", ""}, {"reviewed_at", ""}, {"can_see_expected", true}};
    EXPECT_EQ(full, expected);
    EXPECT_EQ(full["closed_at"].get<std::string>().substr(0, 10), r.today);

    // Ana sees her own closing without the expected side, and Beto's not at all.
    Json own = Json::parse(r.detail(r.anaClosing, r.ana.cookie).body);
    // Starts from the admin's view, so every field that is not blanked has to be the same for
    // both. The differences are blanked too, since counted minus difference would give the
    // expected amount.
    Json hiddenDetail = expected;
    for (const char* key : {"expected_cash", "difference", "difference_transfer", "difference_card", "cost", "profit"})
        hiddenDetail[key] = 0;
    hiddenDetail["can_see_expected"] = false;
    EXPECT_EQ(own, hiddenDetail);
    // The text is the same as for the unused id 999, so the answer does not tell Ana that the
    // closing exists.
    EXPECT_EQ(r.detail(r.betoClosing, r.ana.cookie).body, "el cierre no existe\n");
    // Values that are not a positive whole number get a message of their own, separate from that
    // of a usable id without a closing.
    for (const std::string id : {"0", "-3", "abc", "", "1.5"}) {
        auto res = r.t.get("/api/accounting/closing?id=" + id, r.admin);
        EXPECT_EQ(res.status, 400) << id;
        EXPECT_EQ(res.body, "Id invalido\n") << id;
    }
    EXPECT_EQ(r.detail(999, r.admin).body, "el cierre no existe\n");

    Json mine = Json::parse(r.t.get("/api/accounting/closings", r.ana.cookie).body);
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(mine[0]["id"], r.anaClosing);
    EXPECT_EQ(mine[0]["expected_cash"], 0);
    // The start alone is enough; the end of the range may be left out.
    Json all = Json::parse(r.t.get("/api/accounting/closings?from=" + r.today, r.admin).body);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]["id"], r.betoClosing);
    EXPECT_EQ(all[0]["difference"], -3000);
    EXPECT_EQ(r.t.get("/api/accounting/closings?from=2020-01-01&to=2020-12-31", r.admin).body, "[]\n");
    // The first range is reversed. 2024-02-30 has the right shape but is no calendar day, and
    // 2024-1-05 lacks a digit in the month.
    const std::pair<std::string, std::string> badRanges[] = {
        {"?from=2024-03-02&to=2024-03-01", "la fecha inicial no puede ser mayor que la final"},
        {"?from=2024-02-30", "fecha invalida (use AAAA-MM-DD)"},
        {"?to=2024-1-05", "fecha invalida (use AAAA-MM-DD)"},
    };
    for (const auto& [query, answer] : badRanges) EXPECT_EQ(r.t.get("/api/accounting/closings" + query, r.admin).body, answer + "\n");

    // Rights: the list and detail need the closings right; the review needs admin.
    auto clerk = r.user("bodega", {"inventory"});
    EXPECT_EQ(r.t.get("/api/accounting/closings", clerk.cookie).status, 403);
    // Ana's right to see closings does not extend to reviewing, not even her own closing.
    EXPECT_EQ(r.act("review", {{"id", r.anaClosing}}, r.ana.cookie).body, "Sin permiso\n");
    EXPECT_EQ(test::httpRequest("DELETE", r.t.url("/api/accounting/closing/reopen"), "", {r.admin}).status, 405);

    // The pending reviews: newest close first.
    Json pending = Json::parse(r.t.get("/api/accounting/closing/review", r.admin).body);
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0]["id"], r.betoClosing);
    EXPECT_EQ(pending[1]["review_status"], "pendiente");
}

// Takes Ana's closing through edits, refusals, confirmation, reopening and a second confirmation.
// The order matters: a confirmed closing cannot be edited, and only a confirmed one can be
// reopened.
TEST(ClosingReview, EditConfirmReopenWithTheirLog) {
    Reviewed r;
    // Raising the opening amount by 10 000 raises the expected cash and lowers the difference.
    Json edited = r.ok("edit", r.edit(r.anaClosing, 110000, 112000, 0, 0));
    EXPECT_EQ(edited["opening_cash"], 110000);
    // The new opening 110000 plus 12000 sold makes 122000, so the 112000 counted is 10000 short.
    EXPECT_EQ(edited["expected_cash"], 122000);
    EXPECT_EQ(edited["difference"], -10000);
    EXPECT_EQ(edited["review_status"], "pendiente");
    // The edit changes the amount kept in the closing; the shift's own row still holds what was
    // declared at the opening.
    EXPECT_EQ(r.scalar("SELECT opening_cash_pesos FROM cash_openings WHERE id = " + std::to_string(r.anaShift)), "100000");
    // Transfers may be counted negative, as at the close; the difference follows.
    edited = r.ok("edit", r.edit(r.anaClosing, 110000, 122000, -500, 100));
    // 122000 counted now equals the expected cash, while -500 and 100 stand against nothing
    // expected by transfer or card.
    EXPECT_EQ(edited["difference"], 0);
    EXPECT_EQ(edited["difference_transfer"], -500);
    EXPECT_EQ(edited["difference_card"], 100);
    const std::string a = std::to_string(r.anaClosing), admin = std::to_string(r.adminId);
    // An edit logs all four pairs, including unchanged ones such as 112000>112000, so each row
    // shows the full state before and after.
    EXPECT_EQ(r.log(), a + " " + admin + " editado 100000>110000 112000>112000 0>0 0>0 | " + a + " " + admin +
                           " editado 110000>110000 112000>122000 0>-500 0>100");
    EXPECT_EQ(r.audits("caja.cierre_editado"),
              "id=" + a + " efectivo_inicial=100000->110000 contado_efectivo=112000->112000 contado_transfer=0->0"
              " contado_tarjeta=0->0 | id=" + a + " efectivo_inicial=110000->110000 contado_efectivo=112000->122000"
              " contado_transfer=0->-500 contado_tarjeta=0->100");

    struct Case {
        std::string path;
        Json body;
        std::string answer;
    };
    // Ids of 0 or below are invalid, while 999 is well formed but absent. No row refuses a
    // negative transfer, since that is allowed. The reopening of Ana's closing fails because it is
    // still pending at this point.
    const Case refused[] = {
        {"edit", r.edit(0, 1, 1, 1, 1), "cierre invalido"},
        {"edit", r.edit(r.anaClosing, -1, 1, 1, 1), "el efectivo inicial no puede ser negativo"},
        {"edit", r.edit(r.anaClosing, 1, -1, 1, 1), "los montos contados no pueden ser negativos"},
        {"edit", r.edit(r.anaClosing, 1, 1, 1, -1), "los montos contados no pueden ser negativos"},
        {"edit", r.edit(999, 1, 1, 1, 1), "el cierre no existe"},
        {"review", {{"id", 0}}, "cierre invalido"},
        {"review", {{"id", 999}}, "el cierre no existe"},
        {"reopen", {{"id", -1}}, "cierre invalido"},
        {"reopen", {{"id", 999}}, "el cierre no existe"},
        {"reopen", {{"id", r.anaClosing}}, "solo se puede reabrir un cuadre ya confirmado"},
        {"review", {{"id", "1"}}, "JSON invalido"},
    };
    for (const auto& c : refused) {
        auto res = r.act(c.path, c.body);
        EXPECT_EQ(res.status, 400) << c.path << " " << c.body;
        EXPECT_EQ(res.body, c.answer + "\n") << c.path << " " << c.body;
    }
    EXPECT_EQ(r.scalar("SELECT COUNT(*) FROM closing_adjustment_log"), "2");  // refusals log nothing

    // Confirming a closing with differences makes it a discrepancy, and freezes it.
    Json confirmed = r.ok("review", {{"id", r.anaClosing}});
    EXPECT_EQ(confirmed["review_status"], "confirmado");
    EXPECT_EQ(confirmed["reviewed_by"], "admin");
    EXPECT_EQ(confirmed["reviewed_at"].get<std::string>().substr(0, 10), r.today);
    EXPECT_EQ(r.scalar("SELECT had_discrepancy FROM cash_closings WHERE id = " + a), "1");
    EXPECT_EQ(r.audits("caja.cierre_confirmado"), "id=" + a);
    // The cash difference is 0, but those of transfer and card are not: one nonzero difference of
    // the three is enough.
    EXPECT_EQ(r.audits("caja.descuadre"), "id=" + a + " cajero=Ana Ruiz fecha=" + r.today + " dif_efectivo=0 dif_transfer=-500 dif_tarjeta=100");
    EXPECT_EQ(r.act("edit", r.edit(r.anaClosing, 1, 1, 1, 1)).body,
              "el cuadre ya fue confirmado; reabre la revision para poder editarlo\n");

    // Reopening clears the review and the discrepancy, logs the unchanged amounts; the shift stays closed.
    Json reopened = r.ok("reopen", {{"id", r.anaClosing}});
    EXPECT_EQ(reopened["review_status"], "pendiente");
    EXPECT_EQ(reopened["reviewed_by"], "");
    EXPECT_EQ(reopened["reviewed_at"], "");
    EXPECT_EQ(r.scalar("SELECT had_discrepancy || ' ' || COALESCE(reviewed_by_user_id, 'null') FROM cash_closings WHERE id = " + a),
              "0 null");
    // rfind locates the last separator, so only the newest row is compared.
    EXPECT_EQ(r.log().substr(r.log().rfind(" | ") + 3), a + " " + admin + " reabierto 110000>110000 122000>122000 -500>-500 100>100");
    EXPECT_EQ(r.audits("caja.cierre_reabierto"), "id=" + a);
    EXPECT_EQ(r.scalar("SELECT closed_at IS NOT NULL FROM cash_openings WHERE id = " + std::to_string(r.anaShift)), "1");

    // An exact closing confirmed: no discrepancy, no discrepancy audit.
    r.ok("edit", r.edit(r.anaClosing, 100000, 112000, 0, 0));
    r.ok("review", {{"id", r.anaClosing}});
    EXPECT_EQ(r.scalar("SELECT had_discrepancy FROM cash_closings WHERE id = " + a), "0");
    // The entry of the first confirmation stays in the audit: neither reopening nor the exact
    // second confirmation removes it.
    EXPECT_EQ(r.scalar("SELECT COUNT(*) FROM audit_log WHERE action = 'caja.descuadre'"), "1");
}

// Checks that the discrepancy report holds only confirmed closings with a difference, and that the
// adjustment history can be searched by closing, by day and by cashier.
TEST(ClosingReview, AdjustmentHistoryAndDiscrepancies) {
    Reviewed r;
    // Beto's second shift ends 1 000 over; with the first 3 000 short, once both are confirmed.
    r.open(r.beto.cookie, 10000);
    const int64_t over = r.closed(r.beto.cookie, 11000, 0, 0);
    // A supplier payment after the close belongs to Beto's next shift, not to the closed one.
    const int64_t inShift =
        r.supplierPayment(r.beto.id, "efectivo", 700, r.scalar("SELECT created_at FROM cash_openings ORDER BY id DESC LIMIT 1"));
    // Dated after any possible close, so the detail of the closed shift has to leave it out.
    r.supplierPayment(r.beto.id, "efectivo", 900, "2999-01-01 00:00:00");
    Json payments = Json::parse(r.detail(over, r.admin).body)["supplier_payments"];
    ASSERT_EQ(payments.size(), 1u);
    EXPECT_EQ(payments[0]["id"], inShift);

    // Holds the two report rights without being an administrator, which is what the cashier filter
    // at the end depends on.
    auto auditor = r.user("auditor", {"dashboard_discrepancies", "dashboard_closing_adjustments"});
    const std::string range = "?from=" + r.today + "&to=" + r.today;
    // Two of the three closings already have a difference, but none is confirmed, so the report is
    // still empty.
    EXPECT_EQ(r.t.get("/api/accounting/discrepancies" + range, auditor.cookie).body,
              Json({{"from", r.today}, {"to", r.today}, {"summary", Json::array()}, {"items", Json::array()}}).dump() + "\n");
    r.ok("review", {{"id", r.betoClosing}});
    r.ok("review", {{"id", over}});
    r.ok("review", {{"id", r.anaClosing}});  // exact: not a discrepancy

    Json report = Json::parse(r.t.get("/api/accounting/discrepancies", auditor.cookie).body);
    ASSERT_EQ(report["items"].size(), 2u);
    // Newest first, so the second shift comes before the one that was 3000 short.
    EXPECT_EQ(report["items"][0]["id"], over);
    EXPECT_EQ(report["items"][1]["total_difference"], -3000);
    EXPECT_EQ(report["items"][1]["reviewed_by"], "admin");
    // Shortages and surpluses are summed apart, 3000 and 1000, so that they do not cancel out
    // unseen; total_difference is the net, 1000 - 3000 = -2000.
    EXPECT_EQ(report["summary"], (Json::array({{{"cashier_id", r.beto.id}, {"cashier", "beto"}, {"count", 2}, {"total_short", 3000},
                                                 {"total_over", 1000}, {"total_difference", -2000}, {"last_date", r.today}}})));
    // Ana's only closing is exact, so filtering by her leaves nothing.
    const std::string others = "/api/accounting/discrepancies?cashier_id=" + std::to_string(r.ana.id);
    EXPECT_EQ(Json::parse(r.t.get(others, auditor.cookie).body)["items"], Json::array());
    EXPECT_EQ(r.t.get("/api/accounting/discrepancies?cashier_id=x", auditor.cookie).body, "cajero invalido\n");
    EXPECT_EQ(r.t.get("/api/accounting/discrepancies?cashier_id=-2", auditor.cookie).body, "cajero invalido\n");
    EXPECT_EQ(r.t.get("/api/accounting/discrepancies", r.ana.cookie).body, "Sin permiso\n");

    // Reopened, it leaves the report until confirmed again.
    r.ok("reopen", {{"id", r.betoClosing}});
    EXPECT_EQ(Json::parse(r.t.get("/api/accounting/discrepancies", auditor.cookie).body)["items"].size(), 1u);
    r.ok("review", {{"id", r.betoClosing}});
    EXPECT_EQ(Json::parse(r.t.get("/api/accounting/discrepancies", auditor.cookie).body)["items"].size(), 2u);

    // The adjustment history: by closing without dates, by the day, by cashier for an administrator.
    r.ok("reopen", {{"id", r.anaClosing}});
    r.ok("edit", r.edit(r.anaClosing, 100000, 112500, 0, 0));
    Json byClosing = Json::parse(r.t.get("/api/accounting/closing/adjustments?closing_id=" + std::to_string(r.anaClosing),
                                         auditor.cookie).body);
    // A search by closing id is not tied to days, so both ends of the range come back empty.
    EXPECT_EQ(byClosing["from"], "");
    EXPECT_EQ(byClosing["to"], "");
    ASSERT_EQ(byClosing["items"].size(), 2u);
    Json newest = byClosing["items"][0];
    EXPECT_EQ(newest["action"], "editado");
    EXPECT_EQ(newest["closing_id"], r.anaClosing);
    EXPECT_EQ(newest["business_date"], r.today);
    EXPECT_EQ(newest["cashier"], "Ana Ruiz");
    EXPECT_EQ(newest["actor"], "admin");
    EXPECT_EQ(newest["old_counted_cash_pesos"], 112000);
    EXPECT_EQ(newest["new_counted_cash_pesos"], 112500);
    EXPECT_EQ(newest["created_at"].get<std::string>().substr(0, 10), r.today);
    EXPECT_EQ(byClosing["items"][1]["action"], "reabierto");

    Json byDay = Json::parse(r.t.get("/api/accounting/closing/adjustments" + range, auditor.cookie).body);
    EXPECT_EQ(byDay["from"], r.today);
    // The three are Beto's reopening, Ana's reopening and Ana's edit. Confirmations write no row
    // to this history.
    EXPECT_EQ(byDay["items"].size(), 3u);
    EXPECT_EQ(Json::parse(r.t.get("/api/accounting/closing/adjustments?from=2020-01-01&to=2020-01-31", auditor.cookie).body)["items"],
              Json::array());
    Json byCashier = Json::parse(
        r.t.get("/api/accounting/closing/adjustments" + range + "&cashier_id=" + std::to_string(r.beto.id), r.admin).body);
    // The filter goes by the cashier of the closing, not by who made the change: the admin made
    // all of them.
    ASSERT_EQ(byCashier["items"].size(), 1u);
    EXPECT_EQ(byCashier["items"][0]["closing_id"], r.betoClosing);

    // Without a closing id both dates are needed and have to be real days. The last row has a good
    // range, so the filter alone is refused, although the same user may filter the discrepancy
    // report by cashier.
    const std::pair<std::string, std::pair<long, std::string>> refused[] = {
        {"", {400, "Rango de fechas invalido"}},
        {"?from=" + r.today, {400, "Rango de fechas invalido"}},
        {"?from=2024-02-30&to=2024-03-01", {400, "Rango de fechas invalido"}},
        {range + "&cashier_id=" + std::to_string(r.beto.id), {403, "Sin permiso para filtrar por cajero"}},
    };
    for (const auto& [query, answer] : refused) {
        auto res = r.t.get("/api/accounting/closing/adjustments" + query, auditor.cookie);
        EXPECT_EQ(res.status, answer.first) << query;
        EXPECT_EQ(res.body, answer.second + "\n") << query;
    }
    EXPECT_EQ(r.t.get("/api/accounting/closing/adjustments" + range, r.ana.cookie).status, 403);
}

// Money rows and their shift: a sale racing the close, a sale of the same second as the next
// opening, and refunds handed out from a later shift or by another method than the payment.
TEST(ShiftMoney, ASaleRacingTheCloseLandsInTheClosingOrNowhere) {
    // If the sale gets the lock first, the closing holds its 3000. If the close does, the sale is
    // refused and both sums are 0.
    Desk d;
    auto ana = d.user("ana", {"sales"});
    const int64_t rice = d.product("ARROZ", 1000, 3000);
    for (int round = 0; round < 10; ++round) {
        const int64_t shift = d.open(ana.cookie, 10000);
        // A slow writer ahead of both: the sale and the close queue for the write lock together.
        auto slow = std::async(std::launch::async, [&] {
            d.t.db().transaction([](db::Tx&) { std::this_thread::sleep_for(std::chrono::milliseconds(150)); });
        });
        // The writer gets 20 ms to take the lock first, which leaves about 130 ms for the two
        // requests to line up behind it.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        auto sale = std::async(std::launch::async, [&] {
            return d.t.post("/api/sales", Json{{"items", {line(rice, 1)}}, {"payments", {pay("efectivo", 3000)}}}.dump(), ana.cookie);
        });
        // The counted zeros make a difference, which does not prevent a close; only the sales
        // total matters here.
        auto close = std::async(std::launch::async, [&] { return d.close(ana.cookie, 0, 0, 0, shift); });
        slow.get();
        const HttpResult sold = sale.get(), closed = close.get();
        ASSERT_EQ(closed.status, 200) << closed.body;
        // A missing shift is the one acceptable reason for the sale to fail.
        if (sold.status != 200) {
            EXPECT_EQ(sold.body, "debes registrar la apertura de caja antes de continuar\n");
        }
        // Whatever the order, every sale is in the closing of its shift.
        EXPECT_EQ(d.scalar("SELECT COALESCE(SUM(total_pesos), 0) FROM sales WHERE cash_opening_id = " + std::to_string(shift)),
                  d.scalar("SELECT total_sales_pesos FROM cash_closings WHERE opening_id = " + std::to_string(shift)))
            << "round " << round;
    }
    // A sale without a shift would be in no closing, and the comparison by shift above would not
    // notice it.
    EXPECT_EQ(d.scalar("SELECT COUNT(*) FROM sales WHERE cash_opening_id IS NULL"), "0");
}

// Gives the rows of the first shift the very time at which the second one opens, so a time
// comparison alone could not tell where they belong.
TEST(ShiftMoney, RowsOfTheSameSecondAsTheNextOpeningStayInTheirShift) {
    Desk d;
    auto ana = d.user("ana", {"sales", "customers_payment"});
    const int64_t rice = d.product("ARROZ", 1000, 3000);
    const int64_t client = d.customer();
    const int64_t first = d.open(ana.cookie, 10000);
    d.sell(ana.cookie, {line(rice, 2)}, {pay("credito", 6000)}, {{"customer_id", client}});
    d.sell(ana.cookie, {line(rice, 1)}, {pay("efectivo", 5000)});
    ASSERT_EQ(d.t.post("/api/customers/payment", Json{{"customer_id", client}, {"method", "efectivo"}, {"pesos", 1000}}.dump(),
                       ana.cookie).status, 200);
    ASSERT_EQ(d.t.post("/api/supplier-payments", Json{{"method", "efectivo"}, {"pesos", 500}, {"justification", "flete"}}.dump(),
                       ana.cookie).status, 200);
    // 10000 + 5000 taken - 2000 change + 1000 from the customer - 500 to the supplier makes 13500;
    // the credit sale adds no cash.
    d.closed(ana.cookie, 13500, 0, 0);
    const int64_t second = d.open(ana.cookie, 20000);
    // The close and the next opening in the same second as every row of the first shift.
    d.t.db().run([&](db::Conn& c) {
        const std::string at = *c.queryText("SELECT created_at FROM cash_openings WHERE id = ?", second);
        // A table name cannot be bound as a parameter, so it is joined into the text from this
        // fixed list.
        for (const char* table : {"sales", "customer_payments", "supplier_payments"})
            c.execute(std::string("UPDATE ") + table + " SET created_at = ?", at);
        // Both openings get the same time, but only the first also gets it as its closing time;
        // the ELSE keeps the second one open.
        c.execute("UPDATE cash_openings SET created_at = ?, closed_at = CASE WHEN id = ? THEN ? ELSE closed_at END", at, first, at);
    });
    Json report = Json::parse(d.t.get("/api/accounting/close?opening_id=" + std::to_string(second), d.admin).body)["report"];
    EXPECT_EQ(report["sales_count"], 0);
    EXPECT_EQ(report["abono_cash"], 0);
    EXPECT_EQ(report["supplier_cash"], 0);
    // Just the opening amount: any row drawn over from the first shift would change it.
    EXPECT_EQ(report["expected_cash"], 20000);
    d.sell(ana.cookie, {line(rice, 1)}, {pay("efectivo", 3000)});
    d.closed(ana.cookie, 23000, 0, 0);
    // The day's closings add up to the day's sales, each sale once.
    EXPECT_EQ(d.scalar("SELECT SUM(total_sales_pesos) || ' ' || SUM(sales_count) FROM cash_closings"), "12000 3");
    EXPECT_EQ(d.scalar("SELECT group_concat(difference_pesos, ' ') FROM cash_closings"), "0 0");
}

// Sells in one shift, closes it and hands the money back in the next. A refund has to reduce the
// shift that pays it out, under the method used for the refund, while the closed shift keeps its
// figures.
TEST(ShiftMoney, ARefundCountsInTheShiftItLeavesFromByItsMethod) {
    Desk d;
    auto ana = d.user("ana", {"sales", "sales_cancel"});
    const int64_t rice = d.product("ARROZ", 1000, 30000);
    const int64_t oil = d.product("ACEITE", 1000, 12000);
    const int64_t first = d.open(ana.cookie, 100000);
    const int64_t cashSale = d.sell(ana.cookie, {line(rice, 1)}, {pay("efectivo", 50000)})["sale_id"];
    const int64_t transferSale = d.sell(ana.cookie, {line(oil, 1)}, {pay("transferencia", 12000)})["sale_id"];
    // The opening 100000 plus 50000 received less 20000 change makes 130000.
    d.closed(ana.cookie, 130000, 12000, 0);
    // Kept as text so that the same query can run again after the refunds and show that nothing
    // moved.
    const std::string closedFigures = "SELECT expected_cash_pesos || ' ' || difference_pesos || ' ' || difference_transfer_pesos"
                                      " FROM cash_closings WHERE opening_id = " + std::to_string(first);
    EXPECT_EQ(d.scalar(closedFigures), "130000 0 0");

    const int64_t second = d.open(ana.cookie, 50000);
    // An empty item list cancels the whole sale. A failing ASSERT leaves only this lambda, not the
    // test.
    auto cancel = [&](int64_t sale, const std::string& method, Json items = Json::array()) {
        auto res = d.t.post("/api/sales/cancel", Json{{"sale_id", sale}, {"items", items}, {"refund_method", method}}.dump(),
                            ana.cookie);
        ASSERT_EQ(res.status, 200) << res.body;
    };
    // Reads the open shift through the admin, because Ana would be shown zeros for the expected
    // amounts.
    auto expected = [&] {
        Json r = Json::parse(d.t.get("/api/accounting/close?opening_id=" + std::to_string(second), d.admin).body)["report"];
        return std::to_string(r["expected_cash"].get<int64_t>()) + " " + std::to_string(r["expected_transfer"].get<int64_t>());
    };
    // Yesterday's shift's sales, handed back from today's drawer and today's account.
    cancel(cashSale, "efectivo");
    // The opening 50000 less the 30000 handed back.
    EXPECT_EQ(expected(), "20000 0");
    cancel(transferSale, "transferencia");
    // No transfer has come in during this shift, so the refund alone takes the expected amount
    // below zero.
    EXPECT_EQ(expected(), "20000 -12000");
    EXPECT_EQ(d.scalar(closedFigures), "130000 0 0");

    // A cash sale of this shift refunded in part by transfer: the drawer keeps the cash.
    const int64_t today = d.sell(ana.cookie, {line(rice, 2)}, {pay("efectivo", 60000)})["sale_id"];
    const int64_t item = Json::parse(d.t.get("/api/sales/detail?id=" + std::to_string(today), ana.cookie).body)["items"][0]["id"];
    cancel(today, "transferencia", {{{"item_id", item}, {"quantity", 1}}});
    // The sale lifts the drawer from 20000 to 80000 and the refund does not touch it; the transfer
    // side goes from -12000 to -42000.
    EXPECT_EQ(expected(), "80000 -42000");
    // The opening is shown relative to the second shift, so 0 in every row ties each refund to the
    // shift that paid it, including the two for sales of the first.
    EXPECT_EQ(d.scalar("SELECT group_concat(method || ':' || amount_pesos || ':' || (cash_opening_id - " + std::to_string(second) +
                       "), ' ') FROM sale_refunds"),
              "efectivo:30000:0 transferencia:12000:0 transferencia:30000:0");

    // The drawer bound of money taken out follows the refunds.
    auto payout = [&](int64_t pesos) {
        return d.t.post("/api/supplier-payments", Json{{"method", "efectivo"}, {"pesos", pesos}, {"justification", "flete"}}.dump(),
                        ana.cookie);
    };
    // One peso more than the drawer holds is refused, and the exact amount is accepted, so a
    // payout may empty the drawer.
    EXPECT_EQ(payout(80001).body, "no hay efectivo suficiente en caja para este pago\n");
    EXPECT_EQ(payout(80000).status, 200);
    // After the payout 0 pesos are left in cash, and -42000 matches the transfer side, so neither
    // shows a difference.
    d.closed(ana.cookie, 0, -42000, 0);
    EXPECT_EQ(d.scalar("SELECT difference_pesos || ' ' || difference_transfer_pesos FROM cash_closings WHERE opening_id = " +
                       std::to_string(second)),
              "0 0");
}

}  // namespace
}  // namespace mercavo
