// Money taken out of the drawer, through HTTP against the real application: the rules and
// messages, the journal, the limit of what the shift holds by each method, and two payouts at
// once that must never overdraw it.
#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "support/test_server.h"

namespace mercavo {
namespace {

using http::Json;
using test::HttpResult;
using test::TestApp;

// Each test builds its own Shop: a running application, the admin's session and an open shift of
// 100 000 in cash. The member order matters, because the initializer of admin calls t.login, so t
// has to be declared first. Actions go through HTTP, while scalar() reads the database directly,
// so a test can compare the answer with the stored rows.
struct Shop {
    TestApp t;
    std::string admin = t.login("admin", "borde579");

    // Opening cash 100 000.
    Shop() { EXPECT_EQ(t.post("/api/accounting/open", R"({"opening_cash":100000})", admin).status, 200); }
    // An absent value becomes the text "<null>", so a failed comparison prints something readable
    // and no empty optional is unwrapped.
    std::string scalar(const std::string& sql) {
        return t.db().run([&](db::Conn& c) { return c.queryText(sql).value_or("<null>"); });
    }
    // An empty cookie stands for the admin, so this helper cannot send a request without a
    // session.
    HttpResult payout(const Json& body, const std::string& cookie = "") {
        return t.post("/api/supplier-payments", body.dump(), cookie.empty() ? admin : cookie);
    }
    // For payouts that must succeed. A refusal is reported with the body sent and the answer
    // received, and gives a null Json, because the error text is not JSON and parsing it would
    // throw.
    Json paid(const Json& body) {
        auto res = payout(body);
        EXPECT_EQ(res.status, 200) << body.dump() << ": " << res.body;
        return res.status == 200 ? Json::parse(res.body) : Json();
    }
    // Reads the first pending shift, which is the admin's as long as no other user has one open.
    int64_t expectedCash() {
        auto res = t.get("/api/accounting/pending", admin);
        EXPECT_EQ(res.status, 200) << res.body;
        return Json::parse(res.body)[0]["expected_cash"];
    }
};

TEST(SupplierPayments, RecordsWithJournalAndAudit) {
    Shop s;
    // The input is untidy on purpose: capitals and spaces around the method, spaces around the
    // justification, and pesos at 0 so that amount decides. 2499.5 is rounded up to 2500.
    Json r = s.paid({{"method", " Efectivo "}, {"pesos", 0}, {"amount", 2499.5}, {"justification", "  compra de bolsas "}});
    EXPECT_EQ(r["method"], "efectivo");
    EXPECT_EQ(r["amount_pesos"], 2500);
    EXPECT_EQ(r["justification"], "compra de bolsas");
    // 19 characters is the length of a "YYYY-MM-DD HH:MM:SS" timestamp.
    EXPECT_EQ(r["created_at"].get<std::string>().size(), 19u) << r.dump();
    EXPECT_FALSE(r.contains("print_warning"));  // the drawer is not configured
    const std::string id = r["id"].dump();
    EXPECT_EQ(s.scalar("SELECT user_id || ' ' || method || ' ' || amount_pesos || ' ' || justification FROM supplier_payments"),
              "1 efectivo 2500 compra de bolsas");
    // The filter on sale_id keeps the journal lines that belong to no sale. The inner ORDER BY
    // gives group_concat the rows by id: first the debit of 2500 to 5135, then the credit of 2500
    // to 1105, so the entry balances.
    EXPECT_EQ(s.scalar("SELECT group_concat(account_code || ':' || description || ':' || debit_pesos || ':' || credit_pesos, ' | ')"
                       " FROM (SELECT * FROM ledger_entries WHERE sale_id IS NULL ORDER BY id)"),
              "5135:Salida de dinero #" + id + " (efectivo):2500:0 | 1105:Salida de dinero #" + id + " (efectivo):0:2500");
    EXPECT_EQ(s.scalar("SELECT detail FROM audit_log WHERE action = 'caja.salida_dinero'"),
              "id=" + id + " metodo=efectivo monto=2500");
    // 100 000 of opening cash less the 2500 paid out.
    EXPECT_EQ(s.expectedCash(), 97500);
}

TEST(SupplierPayments, Refusals) {
    Shop s;
    // 500 letters that take two bytes each in UTF-8, so 1000 bytes in all.
    std::string twoByteText;
    for (int i = 0; i < 500; ++i) twoByteText += "ñ";
    // Each body breaks one rule, so the message tells which check refused it. 0.4 is no whole peso
    // and counts as zero; 100001 is one peso above the opening cash; the shift has received no
    // transfers, so even 1 peso is too much. The explicit length 11 keeps the zero byte inside
    // "flete\0extra", where a plain literal would end after "flete".
    struct Case {
        Json body;
        std::string message;
    } cases[] = {
        {{{"method", "tarjeta"}, {"pesos", 100}, {"justification", "x"}}, "selecciona si el pago es en efectivo o transferencia"},
        {{{"method", ""}, {"pesos", 100}, {"justification", "x"}}, "selecciona si el pago es en efectivo o transferencia"},
        {{{"method", "efectivo"}, {"amount", 0.4}, {"justification", "x"}}, "ingresa un monto mayor a cero"},
        {{{"method", "efectivo"}, {"pesos", -3}, {"justification", "x"}}, "ingresa un monto mayor a cero"},
        {{{"method", "efectivo"}, {"pesos", 100}, {"justification", "   "}}, "la justificacion es obligatoria"},
        {{{"method", "efectivo"}, {"pesos", 100}, {"justification", twoByteText}}, "la justificacion es demasiado larga"},
        {{{"method", "efectivo"}, {"pesos", 100}, {"justification", std::string("flete\0extra", 11)}},
         "la justificacion contiene caracteres no validos"},
        {{{"method", "efectivo"}, {"pesos", 100001}, {"justification", "x"}}, "no hay efectivo suficiente en caja para este pago"},
        {{{"method", "transferencia"}, {"pesos", 1}, {"justification", "x"}},
         "no hay saldo suficiente en transferencias para este pago"},
    };
    for (const auto& c : cases) {
        auto res = s.payout(c.body);
        EXPECT_EQ(res.status, 400) << c.body.dump();
        EXPECT_EQ(res.body, c.message + "\n") << c.body.dump();
    }
    // The four known fields would pass or be absent; the unknown "nota" alone makes the whole body
    // invalid.
    EXPECT_EQ(s.payout({{"method", "efectivo"}, {"pesos", 1}, {"justification", "x"}, {"nota", "?"}}).body, "JSON invalido\n");
    EXPECT_EQ(s.t.get("/api/supplier-payments", s.admin).status, 405);
    // None of the refusals above left a row behind.
    EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM supplier_payments"), "0");

    // Another cashier: no shift, then a shift of a day already gone.
    s.t.addUser("cajero", "clave-123", "cajero", {"sales"});
    // This user lacks the sales permission and serves for the last check of the test.
    s.t.addUser("bodega", "clave-123", "cajero", {"inventory"});
    const std::string cashier = s.t.login("cajero", "clave-123");
    const Json body = {{"method", "efectivo"}, {"pesos", 100}, {"justification", "x"}};
    // The admin's open shift does not help the cashier: a payout needs a shift of the user who
    // makes it.
    EXPECT_EQ(s.payout(body, cashier).body, "debes registrar la apertura de caja antes de continuar\n");
    ASSERT_EQ(s.t.post("/api/accounting/open", R"({"opening_cash":5000})", cashier).status, 200);
    // User 1 is the admin, whose shift keeps its date; just the cashier's opening moves to a past
    // day.
    s.t.db().run([](db::Conn& c) { c.exec("UPDATE cash_openings SET business_date = '2020-01-01' WHERE user_id <> 1"); });
    EXPECT_EQ(s.payout(body, cashier).body, "debes cerrar la caja del dia anterior antes de continuar\n");
    // This user has no shift either, yet the answer is about the permission, so that check comes
    // before the one for the shift.
    EXPECT_EQ(s.payout(body, s.t.login("bodega", "clave-123")).body, "Sin permiso\n");
}

TEST(SupplierPayments, BoundedByWhatTheShiftHolds) {
    Shop s;
    // A transfer sale of 30 000 gives the shift 30 000 in transfers.
    const int64_t product = s.t.db().run([](db::Conn& c) {
        c.exec("INSERT INTO products (barcode, name, category_id, stock_quantity, purchase_price_pesos, sale_price_pesos)"
               " VALUES ('77', 'CAJA', 1, 10, 10000, 30000)");
        return c.lastInsertId();
    });
    // An ASSERT, since without this sale the shift holds no transfers and the checks below would
    // mean nothing.
    ASSERT_EQ(s.t.post("/api/sales",
                       Json({{"items", {{{"product_id", product}, {"quantity", 1}}}},
                             {"payments", {{{"method", "transferencia"}, {"pesos", 30000}}}}})
                           .dump(),
                       s.admin)
                  .status,
              200);
    // One peso above the 30 000 received is refused, and the next line takes exactly 30 000. The
    // 100 000 in cash does not make up for a lack of transfers.
    EXPECT_EQ(s.payout({{"method", "transferencia"}, {"pesos", 30001}, {"justification", "x"}}).body,
              "no hay saldo suficiente en transferencias para este pago\n");
    s.paid({{"method", "transferencia"}, {"pesos", 30000}, {"justification", "arriendo"}});

    // The whole drawer may go out; one peso more may not.
    s.paid({{"method", "efectivo"}, {"pesos", 60000}, {"justification", "proveedor"}});
    // 60 000 of the 100 000 is gone, so 40 000 is left and 40 001 is one too many.
    EXPECT_EQ(s.payout({{"method", "efectivo"}, {"pesos", 40001}, {"justification", "x"}}).body,
              "no hay efectivo suficiente en caja para este pago\n");
    s.paid({{"method", "efectivo"}, {"pesos", 40000}, {"justification", "retiro"}});
    // Exactly 0 also shows that the transfer payout of 30 000 was not taken from the cash.
    EXPECT_EQ(s.expectedCash(), 0);
    EXPECT_EQ(s.payout({{"method", "efectivo"}, {"pesos", 1}, {"justification", "x"}}).body,
              "no hay efectivo suficiente en caja para este pago\n");
}

TEST(SupplierPayments, TwoAtOnceNeverOverdrawTheDrawer) {
    Shop s;
    // Each round takes two payouts of 30 000 at once from what is left of the 100 000: the
    // first three rounds leave 40 000, 10 000... and the drawer never goes below 0.
    int64_t left = 100000;
    for (int round = 0; round < 6; ++round) {
        const Json body = {{"method", "efectivo"}, {"pesos", 30000}, {"justification", "ronda " + std::to_string(round)}};
        // std::launch::async forces a thread for each payout. With the default policy the calls
        // could be deferred until get() and run one after the other, and nothing would compete.
        auto a = std::async(std::launch::async, [&] { return s.payout(body); });
        auto b = std::async(std::launch::async, [&] { return s.payout(body); });
        std::vector<HttpResult> results = {a.get(), b.get()};
        // How many of the two fit: 100 000 / 30 000 is 3, capped at 2; then 40 000 / 30 000 is 1;
        // then 10 000 / 30 000 is 0 for the remaining four rounds.
        int64_t expectedWins = std::min<int64_t>(2, left / 30000);
        int wins = 0;
        // Which of the two wins is left open, but the loser must get the ordinary refusal and not
        // some error from the collision.
        for (const auto& r : results) {
            if (r.status == 200)
                ++wins;
            else
                EXPECT_EQ(r.body, "no hay efectivo suficiente en caja para este pago\n");
        }
        EXPECT_EQ(wins, expectedWins) << "round " << round;
        // Follows the payouts that really succeeded, so the next line compares the application's
        // figure with the money handed out.
        left -= wins * 30000;
        EXPECT_EQ(s.expectedCash(), left);
    }
    EXPECT_EQ(left, 10000);
}

TEST(SupplierPayments, AClosedShiftTakesNoMore) {
    Shop s;
    s.paid({{"method", "efectivo"}, {"pesos", 1000}, {"justification", "antes del cierre"}});
    // The count of 99 000 matches the 100 000 opened less the 1000 paid out.
    auto closed = s.t.post("/api/accounting/close", R"({"counted_cash":99000,"counted_transfer":0,"counted_card":0})", s.admin);
    ASSERT_EQ(closed.status, 200) << closed.body;
    const std::string closingId = Json::parse(closed.body)["id"].dump();
    // The closed shift happened an hour ago, so the next one shares no second with it.
    s.t.db().run([](db::Conn& c) {
        // Opening, closing and payout move back by the same hour, so the payout keeps its place
        // between the opening and the closing of its shift.
        c.exec("UPDATE cash_openings SET created_at = datetime(created_at, '-1 hour'), closed_at = datetime(closed_at, '-1 hour');"
               "UPDATE cash_closings SET closed_at = datetime(closed_at, '-1 hour');"
               "UPDATE supplier_payments SET created_at = datetime(created_at, '-1 hour')");
    });
    EXPECT_EQ(s.payout({{"method", "efectivo"}, {"pesos", 1000}, {"justification", "x"}}).body,
              "debes registrar la apertura de caja antes de continuar\n");

    ASSERT_EQ(s.t.post("/api/accounting/open", R"({"opening_cash":5000})", s.admin).status, 200);
    // Spends the whole 5000 of the new opening, which the old shift's money has no part in.
    s.paid({{"method", "efectivo"}, {"pesos", 5000}, {"justification", "turno nuevo"}});
    Json detail = Json::parse(s.t.get("/api/accounting/closing?id=" + closingId, s.admin).body);
    // The payout of the new shift must not show up in the old closing. ASSERT stops here on an
    // empty list, before element 0 is read.
    ASSERT_EQ(detail["supplier_payments"].size(), 1u) << detail.dump();
    EXPECT_EQ(detail["supplier_payments"][0]["justification"], "antes del cierre");
}

TEST(SupplierPayments, DrawerOpensOnlyForCash) {
    Shop s;
    s.t.db().run([](db::Conn& c) {
        // Written straight into the table, so the settings endpoint plays no part. The test counts
        // on nothing listening on port 1 of loopback, which makes the attempt to open the drawer
        // fail and so leaves a visible trace.
        c.exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('printer_enabled', '1'), ('open_drawer_on_charge', '1'),"
               " ('printer_connection', 'network'), ('printer_host', '127.0.0.1'), ('printer_port', '1')");
    });
    Json cash = s.paid({{"method", "efectivo"}, {"pesos", 1000}, {"justification", "x"}});
    // rfind with position 0 tests for a prefix; the rest of the text depends on the connection
    // error.
    EXPECT_EQ(cash["print_warning"].get<std::string>().rfind("No se pudo abrir la caja: ", 0), 0u) << cash.dump();
    // The payout stays recorded although the drawer could not be opened.
    EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM supplier_payments"), "1");
    // Transfers: give the shift some, then pay one out; the drawer is left alone.
    s.t.db().run([](db::Conn& c) {
        // The first customer of a fresh database, which is why the payment below can name
        // customer_id 1.
        c.exec("INSERT INTO customers (name, balance_pesos) VALUES ('ANA', 5000)");
    });
    ASSERT_EQ(s.t.post("/api/customers/payment", R"({"customer_id":1,"method":"transferencia","pesos":5000})", s.admin).status,
              200);
    Json transfer = s.paid({{"method", "transferencia"}, {"pesos", 5000}, {"justification", "x"}});
    // The printer is still unreachable, so a missing warning means that no pulse was tried.
    EXPECT_FALSE(transfer.contains("print_warning"));
}

}  // namespace
}  // namespace mercavo
