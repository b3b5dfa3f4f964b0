// Customers through HTTP against the real application: the records and their rules, delete or
// deactivate, payments on account with their journal and the race on one balance, the statement's
// running balance against the stored balance, and the receivables summary.
#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "support/test_server.h"

namespace mercavo {
namespace {

using http::Json;
using test::HttpResult;
using test::TestApp;

// Exercises customers over HTTP and checks the answers against rows read directly from the
// database. Each test builds its own Shop, which starts an application, logs the admin user in and
// opens the cash register; helpers then create customers, products and credit sales through it.
// SQL is used to reach states that requests cannot easily produce, such as backdated openings,
// fixed timestamps or an inactive customer who owes money. Balances move through sales, payments
// and cancellations, and the tests follow that one stored figure through payments, statement and
// summary.
std::string repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// Fixture with a register already open for the admin user, since payments are refused without one.
// Helpers fall back to the admin session when no cookie is given.
struct Shop {
    TestApp t;
    // Must stay declared after `t`: members are initialized in declaration order, and this login
    // needs the running application.
    std::string admin = t.login("admin", "borde579");

    Shop() { open(admin); }
    // An opening belongs to the user whose cookie is sent, so a test that takes payments as
    // someone else must call this again with that session.
    void open(const std::string& cookie) {
        auto res = t.post("/api/accounting/open", R"({"opening_cash":100000})", cookie);
        EXPECT_EQ(res.status, 200) << res.body;
    }
    // The "<null>" marker keeps a missing value distinguishable from an empty string in a failed
    // comparison.
    std::string scalar(const std::string& sql) {
        return t.db().run([&](db::Conn& c) { return c.queryText(sql).value_or("<null>"); });
    }
    void sql(const std::string& statement) {
        t.db().run([&](db::Conn& c) { c.exec(statement); });
    }
    // An empty cookie selects the admin session, so a request without any session cannot be made
    // here; tests that need one call `t` directly.
    HttpResult post(const std::string& path, const Json& body, const std::string& cookie = "") {
        return t.post(path, body.dump(), cookie.empty() ? admin : cookie);
    }
    // Failure is recorded without stopping the test, and a null Json is returned because refusals
    // are plain text that would not parse.
    Json ok(const std::string& path, const Json& body, const std::string& cookie = "") {
        auto res = post(path, body, cookie);
        EXPECT_EQ(res.status, 200) << path << " " << body.dump() << ": " << res.body;
        return res.status == 200 ? Json::parse(res.body) : Json();
    }
    Json get(const std::string& path, const std::string& cookie = "") {
        auto res = t.get(path, cookie.empty() ? admin : cookie);
        EXPECT_EQ(res.status, 200) << path << ": " << res.body;
        return res.status == 200 ? Json::parse(res.body) : Json();
    }
    int64_t customer(const std::string& name, int64_t limit) {
        return ok("/api/customers", {{"name", name}, {"credit_limit_pesos", limit}})["id"];
    }
    // Inserts a new product per call with ample stock. The barcode comes from the current row
    // count plus 1000, which stays unique as long as no product is deleted.
    int64_t product(int64_t price) {
        return t.db().run([&](db::Conn& c) {
            c.execute("INSERT INTO products (barcode, name, category_id, stock_quantity, purchase_price_pesos, sale_price_pesos)"
                      " VALUES (?, 'TV', 1, 1000, ?, ?)",
                      std::to_string(c.queryInt64("SELECT COUNT(*) + 1000 FROM products").value()), price / 2, price);
            return c.lastInsertId();
        });
    }
    // A sale of `quantity` units at `unitPrice`, `credit` of it on credit and the rest in cash.
    Json sellOnCredit(int64_t customerId, int64_t unitPrice, int64_t credit, int quantity = 1) {
        // With 2 units at 30000 and 45000 on credit, the total is 60000 and the cash part 15000.
        const int64_t total = unitPrice * quantity;
        // The extra braces make this an array holding one object, so that push_back can add a
        // second payment.
        Json payments = {{{"method", "credito"}, {"pesos", credit}}};
        // A sale wholly on credit carries a single payment; no cash entry of 0 is sent.
        if (total > credit) payments.push_back({{"method", "efectivo"}, {"pesos", total - credit}});
        return ok("/api/sales", {{"customer_id", customerId},
                                 {"items", {{{"product_id", product(unitPrice)}, {"quantity", quantity}}}},
                                 {"payments", payments}});
    }
    HttpResult pay(const Json& body, const std::string& cookie = "") { return post("/api/customers/payment", body, cookie); }
    // Reads the stored column and not an API answer, so it can serve as an independent check.
    // std::stoll throws if `scalar` answers "<null>".
    int64_t balance(int64_t id) { return std::stoll(scalar("SELECT balance_pesos FROM customers WHERE id = " + std::to_string(id))); }
};

TEST(Customers, RecordsAndTheirRules) {
    Shop s;
    // Text arrives with outer spaces, lower case and an accent, to show trimming and upper-casing
    // beyond ASCII. The whole-peso limit of 0 gives way to the decimal field, and 150000.4 rounds
    // to 150000.
    Json ana = s.ok("/api/customers", {{"name", "  ana maría  "}, {"document", " 123 "}, {"phone", "3001234567"},
                                       {"credit_limit_pesos", 0}, {"credit_limit", 150000.4}});
    EXPECT_EQ(ana["name"], "ANA MARÍA");
    EXPECT_EQ(ana["document"], "123");
    EXPECT_EQ(ana["credit_limit_pesos"], 150000);
    EXPECT_EQ(ana["credit_limit"], 150000);
    EXPECT_EQ(ana["balance_pesos"], 0);
    EXPECT_EQ(ana["active"], true);
    EXPECT_EQ(s.scalar("SELECT name || '|' || document || '|' || credit_limit_pesos || '|' || active FROM customers"),
              "ANA MARÍA|123|150000|1");

    // Two customers without a document coexist, stored with a NULL document.
    s.customer("beto", 0);
    s.customer("carla", 0);
    // A missing document has to be NULL: duplicates are refused, so two customers holding the same
    // empty text would clash.
    EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM customers WHERE document IS NULL"), "2");

    // The duplicate-document row depends on the first customer already holding "123" after
    // trimming. The other bodies break one rule apiece, so the message identifies the check that
    // fired.
    struct Case {
        Json body;
        std::string message;
    } cases[] = {
        {{{"name", "   "}}, "el nombre del cliente es obligatorio"},
        {{{"name", "x"}, {"phone", "300 123 4567"}}, "el telefono debe tener exactamente 10 numeros"},
        {{{"name", "x"}, {"phone", "300123456"}}, "el telefono debe tener exactamente 10 numeros"},
        {{{"name", "x"}, {"credit_limit", -1}}, "el cupo de credito no puede ser negativo"},
        // A negative whole-peso limit is refused too, not stored as 0.
        {{{"name", "x"}, {"credit_limit_pesos", -5000}}, "el cupo de credito no puede ser negativo"},
        {{{"name", "x"}, {"document", "123"}}, "ya existe un cliente con ese documento"},
        // Bounded in characters: 120 "ñ" is a name, 121 is not.
        {{{"name", repeat("ñ", 121)}}, "el nombre del cliente es demasiado largo (maximo 120 caracteres)"},
        {{{"name", "x"}, {"document", std::string(31, '7')}}, "el documento del cliente es demasiado largo (maximo 30 caracteres)"},
    };
    for (const auto& c : cases) {
        auto res = s.post("/api/customers", c.body);
        EXPECT_EQ(res.status, 400) << c.body.dump();
        EXPECT_EQ(res.body, c.message + "\n") << c.body.dump();
    }
    // Only ana, beto and carla remain, so none of the refused bodies left a row behind.
    EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM customers"), "3");
    // An unknown key is refused as invalid JSON, not silently ignored.
    EXPECT_EQ(s.post("/api/customers", {{"name", "x"}, {"edad", 3}}).body, "JSON invalido\n");

    // The list comes back ordered by name, and a NULL document is shown as an empty string.
    Json list = s.get("/api/customers");
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]["name"], "ANA MARÍA");
    EXPECT_EQ(list[2]["name"], "CARLA");
    EXPECT_EQ(list[1]["document"], "");

    // Update keeps the balance, accepts a limit below it, and a body without `active` deactivates.
    s.sql("UPDATE customers SET balance_pesos = 90000 WHERE id = " + ana["id"].dump());
    // The `balance_pesos` of 5 sent here is ignored and 90000 stays. The document is left out, and
    // the answer shows it cleared: an update replaces the editable fields instead of merging them.
    Json upd = s.ok("/api/customers/update", {{"id", ana["id"]}, {"name", "ana"}, {"credit_limit", 1000},
                                              {"balance_pesos", 5}, {"active", true}});
    EXPECT_EQ(upd["balance_pesos"], 90000);
    EXPECT_EQ(upd["credit_limit_pesos"], 1000);
    EXPECT_EQ(upd["document"], "");
    s.ok("/api/customers/update", {{"id", ana["id"]}, {"name", "ana"}});
    EXPECT_EQ(s.scalar("SELECT active || ' ' || balance_pesos FROM customers WHERE id = " + ana["id"].dump()), "0 90000");
    Json beto = list[1];
    // Id 0 is rejected as invalid, while 999 is well formed and fails as nonexistent; the two
    // cases have different messages.
    struct UpdateCase {
        Json body;
        std::string message;
    } updates[] = {
        {{{"id", 0}, {"name", "x"}}, "cliente invalido"},
        {{{"id", 999}, {"name", "x"}}, "el cliente no existe"},
        {{{"id", beto["id"]}, {"name", ""}}, "el nombre del cliente es obligatorio"},
    };
    for (const auto& c : updates) EXPECT_EQ(s.post("/api/customers/update", c.body).body, c.message + "\n");
    // Gives ana the document that beto then tries to take, so uniqueness is checked on update as
    // well as on creation.
    s.ok("/api/customers/update", {{"id", ana["id"]}, {"name", "ana"}, {"document", "777"}, {"active", true}});
    EXPECT_EQ(s.post("/api/customers/update", {{"id", beto["id"]}, {"name", "beto"}, {"document", "777"}}).body,
              "ya existe un cliente con ese documento\n");
}

TEST(Customers, RoutesAskForTheirPermissions) {
    Shop s;
    s.t.addUser("vendedor", "clave-123", "cajero", {"sales"});
    s.t.addUser("cobrador", "clave-123", "cajero", {"customers_payment"});
    const std::string seller = s.t.login("vendedor", "clave-123");
    const std::string collector = s.t.login("cobrador", "clave-123");
    EXPECT_EQ(s.t.get("/api/customers", seller).status, 200);
    // The `sales` permission is enough for the customer list above but not for one customer's
    // statement.
    EXPECT_EQ(s.t.get("/api/customers/detail?id=1", seller).body, "Sin permiso\n");
    EXPECT_EQ(s.post("/api/customers", {{"name", "x"}}, seller).body, "Sin permiso\n");
    // No customer exists in this test, so a 403 here means that permission is decided before the
    // id is looked up.
    EXPECT_EQ(s.post("/api/customers/update", {{"id", 1}}, seller).status, 403);
    EXPECT_EQ(s.post("/api/customers/delete", {{"id", 1}}, collector).status, 403);
    EXPECT_EQ(s.t.get("/api/customers/summary", collector).status, 403);
    // Getting an error about the id, and not "Sin permiso", proves that `customers_payment` opens
    // the statement.
    EXPECT_EQ(s.t.get("/api/customers/detail?id=abc", collector).body, "cliente invalido\n");
    EXPECT_EQ(s.t.get("/api/customers/detail?id=99", collector).body, "el cliente no existe\n");
    // The collector may use this route, but only with POST; a GET gives 405 and not a permission
    // error.
    EXPECT_EQ(s.t.get("/api/customers/payment", collector).status, 405);
    // Called on `t` because the fixture helper would add the admin cookie. No session is 401,
    // whereas a session without the permission is 403.
    EXPECT_EQ(s.t.get("/api/customers").status, 401);
}

TEST(Customers, DeleteOrDeactivate) {
    Shop s;
    const int64_t owing = s.customer("debe", 100000);
    // The whole 5000 goes on credit, which leaves both a balance and a sale; the balance alone
    // blocks the deletion first.
    s.sellOnCredit(owing, 5000, 5000);
    EXPECT_EQ(s.post("/api/customers/delete", {{"id", owing}}).body, "no puedes eliminar un cliente con saldo pendiente\n");

    // Paid up, but with a sale: only deactivated.
    s.ok("/api/customers/payment", {{"customer_id", owing}, {"method", "efectivo"}, {"pesos", 5000}});
    // The request succeeds with `deleted` false: the row is kept because a sale refers to the
    // customer, and only `active` changes.
    EXPECT_EQ(s.ok("/api/customers/delete", {{"id", owing}})["deleted"], false);
    EXPECT_EQ(s.scalar("SELECT active FROM customers WHERE id = " + std::to_string(owing)), "0");

    // No sales: the customer goes with its payments.
    const int64_t gone = s.customer("sin ventas", 0);
    // Inserted by SQL because the payment endpoint refuses a customer who owes nothing.
    s.sql("INSERT INTO customer_payments (customer_id, user_id, method, amount_pesos) VALUES (" + std::to_string(gone) +
          ", 1, 'efectivo', 100)");
    EXPECT_EQ(s.ok("/api/customers/delete", {{"id", gone}})["deleted"], true);
    EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM customers WHERE id = " + std::to_string(gone)), "0");
    EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM customer_payments WHERE customer_id = " + std::to_string(gone)), "0");
    // The pattern picks up the deactivation and the second condition the deletion. The earlier
    // refusal must leave no entry, since exactly two are expected.
    EXPECT_EQ(s.scalar("SELECT group_concat(action || ' ' || detail, ', ') FROM audit_log WHERE action LIKE 'cliente.de%'"
                       " OR action = 'cliente.eliminado'"),
              "cliente.desactivado id=" + std::to_string(owing) + " (tiene ventas), cliente.eliminado id=" +
                  std::to_string(gone));
    EXPECT_EQ(s.post("/api/customers/delete", {{"id", 0}}).body, "cliente invalido\n");
    // A second deletion of the same customer is an error, not a repeated success.
    EXPECT_EQ(s.post("/api/customers/delete", {{"id", gone}}).body, "el cliente no existe\n");
}

TEST(CustomerPayments, SplitPaymentJournalAndRefusals) {
    Shop s;
    const int64_t ana = s.customer("ana", 100000);
    s.sellOnCredit(ana, 50000, 50000);
    // One request with two methods: 20000 in cash and 30000 by transfer together clear the 50000
    // owed.
    Json r = s.ok("/api/customers/payment",
                  {{"customer_id", ana}, {"cash_pesos", 20000}, {"transfer_pesos", 30000}, {"note", "  abono de mayo "}});
    // Comparing the whole object also proves that no further key, such as a print warning, is
    // present.
    EXPECT_EQ(r, Json({{"customer_id", ana}, {"amount_pesos", 50000}, {"balance_pesos", 0}, {"cash_pesos", 20000},
                       {"transfer_pesos", 30000}}));
    EXPECT_EQ(s.balance(ana), 0);
    // The split is stored as one row per method, both with the trimmed note and the admin user's
    // id. The ordered subquery fixes the sequence in which rows are joined.
    EXPECT_EQ(s.scalar("SELECT group_concat(method || ':' || amount_pesos || ':' || note || ':' || user_id, ' ')"
                       " FROM (SELECT * FROM customer_payments ORDER BY id)"),
              "efectivo:20000:abono de mayo:1 transferencia:30000:abono de mayo:1");
    // Entries of the sale itself carry a sale id and are filtered out. The payment's debits of
    // 20000 and 30000 equal its single credit of 50000, so the journal stays balanced.
    EXPECT_EQ(s.scalar("SELECT group_concat(account_code || ':' || description || ':' || debit_pesos || ':' || credit_pesos, ' | ')"
                       " FROM (SELECT * FROM ledger_entries WHERE sale_id IS NULL ORDER BY id)"),
              "1105:Abono de cliente en efectivo:20000:0 | 1105:Abono de cliente por transferencia:30000:0 | "
              "1305:Recaudo de cartera:0:50000");
    EXPECT_EQ(s.scalar("SELECT detail FROM audit_log WHERE action = 'cliente.abono'"),
              "cliente=" + std::to_string(ana) + " efectivo=20000 transferencia=30000 saldo=0");

    // Puts the balance back at 50000, so the cases below fail for their own reason and not because
    // nothing is owed.
    s.sellOnCredit(ana, 50000, 50000);
    const int64_t idle = s.customer("sin deuda", 0);
    const int64_t off = s.customer("inactivo", 0);
    // The balance of 100 would cover the attempted payment, which leaves inactivity as the only
    // ground for refusal.
    s.sql("UPDATE customers SET active = 0, balance_pesos = 100 WHERE id = " + std::to_string(off));
    // Method names are case-sensitive, so "Efectivo" is refused. An amount of 0.4 rounds to 0 and
    // counts as no payment at all, while a negative transfer is refused even beside a valid cash
    // part.
    struct Case {
        Json body;
        std::string message;
    } cases[] = {
        {{{"customer_id", ana}, {"pesos", 60000}, {"method", "efectivo"}}, "el abono supera el saldo del cliente"},
        {{{"customer_id", ana}, {"pesos", 100}, {"method", "tarjeta"}}, "metodo de pago invalido (solo efectivo o transferencia)"},
        {{{"customer_id", ana}, {"pesos", 100}, {"method", "Efectivo"}}, "metodo de pago invalido (solo efectivo o transferencia)"},
        {{{"customer_id", ana}, {"pesos", 100}}, "debes ingresar efectivo o transferencia"},
        {{{"customer_id", ana}, {"amount", 0.4}, {"method", "efectivo"}}, "debes ingresar efectivo o transferencia"},
        {{{"customer_id", ana}, {"cash_pesos", 100}, {"transfer_amount", -2}}, "los valores de abono no pueden ser negativos"},
        {{{"customer_id", ana}, {"amount", -5}, {"method", "efectivo"}}, "los valores de abono no pueden ser negativos"},
        {{{"customer_id", 0}, {"pesos", 100}, {"method", "efectivo"}}, "abono invalido"},
        {{{"customer_id", 999}, {"pesos", 100}, {"method", "efectivo"}}, "el cliente no existe"},
        {{{"customer_id", ana}, {"pesos", 100}, {"method", "efectivo"}, {"note", repeat("ñ", 201)}},
         "la nota del abono es demasiado larga (maximo 200 caracteres)"},
        {{{"customer_id", off}, {"pesos", 100}, {"method", "efectivo"}}, "el cliente esta inactivo"},
        {{{"customer_id", idle}, {"pesos", 100}, {"method", "efectivo"}}, "el cliente no tiene saldo pendiente"},
    };
    for (const auto& c : cases) {
        auto res = s.pay(c.body);
        EXPECT_EQ(res.status, 400) << c.body.dump();
        EXPECT_EQ(res.body, c.message + "\n") << c.body.dump();
    }
    // Still the two rows of the split payment, so the refusals wrote nothing.
    EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM customer_payments"), "2");
    EXPECT_EQ(s.balance(ana), 50000);

    // Exactly the balance, from an amount rounded half away from zero.
    Json exact = s.ok("/api/customers/payment", {{"customer_id", ana}, {"method", "transferencia"}, {"amount", 49999.5}});
    // 49999.5 becomes 50000, which matches the debt and is accepted; a payment may equal the
    // balance but not exceed it.
    EXPECT_EQ(exact["balance_pesos"], 0);
    EXPECT_EQ(exact["transfer_pesos"], 50000);
    // An omitted note is stored as NULL, not as empty text.
    EXPECT_EQ(s.scalar("SELECT COALESCE(note, 'NULL') FROM customer_payments ORDER BY id DESC LIMIT 1"), "NULL");
}

TEST(CustomerPayments, NeedTodaysCashOpening) {
    Shop s;
    s.t.addUser("cobrador", "clave-123", "cajero", {"customers_payment"});
    const std::string collector = s.t.login("cobrador", "clave-123");
    const int64_t ana = s.customer("ana", 100000);
    s.sql("UPDATE customers SET balance_pesos = 1000");
    const Json body = {{"customer_id", ana}, {"pesos", 100}, {"method", "efectivo"}};
    // The admin user's register is open, yet the collector is refused: an opening covers only the
    // user who made it.
    EXPECT_EQ(s.pay(body, collector).body, "debes registrar la apertura de caja antes de continuar\n");
    s.open(collector);
    // Moves the collector's opening to a past day and leaves that of user 1 alone. An opening from
    // an earlier day gives a different message from having none.
    s.sql("UPDATE cash_openings SET business_date = '2020-01-01' WHERE user_id <> 1");
    EXPECT_EQ(s.pay(body, collector).body, "debes cerrar la caja del dia anterior antes de continuar\n");
    EXPECT_EQ(s.balance(ana), 1000);
}

TEST(CustomerPayments, TwoPaymentsAtOnceNeverOverdrawTheBalance) {
    Shop s;
    // Thread interleaving varies from run to run, so the race is repeated, each time on a new
    // customer with a balance of its own.
    for (int round = 0; round < 10; ++round) {
        const int64_t ana = s.customer("ana " + std::to_string(round), 100000);
        s.sql("UPDATE customers SET balance_pesos = 50000 WHERE id = " + std::to_string(ana));
        const Json body = {{"customer_id", ana}, {"pesos", 30000}, {"method", "transferencia"}};
        // launch::async forces a separate thread; with a deferred launch the two payments would
        // run one after the other inside get().
        auto a = std::async(std::launch::async, [&] { return s.pay(body); });
        auto b = std::async(std::launch::async, [&] { return s.pay(body); });
        // Waiting for both here keeps `body` alive while the threads use it and lets the balance
        // be read only after both have finished.
        std::vector<HttpResult> results = {a.get(), b.get()};
        int succeeded = 0;
        for (const auto& r : results) {
            // Either request may win. The loser must see the reduced balance of 20000, which its
            // 30000 exceeds, although each payment alone would have fitted into 50000.
            if (r.status == 200)
                ++succeeded;
            else
                EXPECT_EQ(r.body, "el abono supera el saldo del cliente\n");
        }
        EXPECT_EQ(succeeded, 1);
        EXPECT_EQ(s.balance(ana), 20000);
    }
}

TEST(CustomerPayments, DrawerOpensOnlyForCashAndNeverUndoesThePayment) {
    Shop s;
    const int64_t ana = s.customer("ana", 100000);
    s.sql("UPDATE customers SET balance_pesos = 10000");
    // Printer off: no warning key at all.
    Json quiet = s.ok("/api/customers/payment", {{"customer_id", ana}, {"pesos", 1000}, {"method", "efectivo"}});
    EXPECT_FALSE(quiet.contains("print_warning"));

    // A network printer at a port nobody listens on: cash warns, transfer never tries.
    s.sql("INSERT OR REPLACE INTO settings (key, value) VALUES ('printer_enabled', '1'), ('open_drawer_on_charge', '1'),"
          " ('printer_connection', 'network'), ('printer_host', '127.0.0.1'), ('printer_port', '1')");
    // The settings were changed while the application was running, so this also shows that they
    // are read when the payment is made. `ok` still demands a 200: a drawer that fails to open is
    // a warning, not an error.
    Json warned = s.ok("/api/customers/payment", {{"customer_id", ana}, {"pesos", 1000}, {"method", "efectivo"}});
    // rfind with position 0 tests for a prefix; the connection error that follows is left
    // unchecked.
    EXPECT_EQ(warned["print_warning"].get<std::string>().rfind("No se pudo abrir la caja: ", 0), 0u) << warned.dump();
    Json transfer = s.ok("/api/customers/payment", {{"customer_id", ana}, {"pesos", 1000}, {"method", "transferencia"}});
    EXPECT_FALSE(transfer.contains("print_warning"));
    // Three payments of 1000 from 10000, so the one that came with a warning counted too.
    EXPECT_EQ(s.balance(ana), 7000);
}

TEST(CustomerStatement, RunningBalanceMatchesTheStoredBalance) {
    Shop s;
    const int64_t ana = s.customer("ana", 1000000);
    // The balance runs from 80000 to 50000 and then to 0, and the statement has to rebuild those
    // steps.
    Json first = s.sellOnCredit(ana, 80000, 80000);
    s.ok("/api/customers/payment", {{"customer_id", ana}, {"pesos", 30000}, {"method", "efectivo"}});
    s.ok("/api/customers/payment", {{"customer_id", ana}, {"pesos", 50000}, {"method", "transferencia"}, {"note", "banco"}});
    // Give each row its own second, in the order they were made.
    s.sql("UPDATE sales SET created_at = '2026-01-05 15:00:00'");
    // Ids 1 and 2 become 16:01 and 16:02. Left alone, rows created within the same second would be
    // ordered by the tie rule and not by time.
    s.sql("UPDATE customer_payments SET created_at = datetime('2026-01-05 16:00:00', '+' || id || ' minutes')");

    Json d = s.get("/api/customers/detail?id=" + std::to_string(ana));
    ASSERT_EQ(d["ledger"].size(), 3u);
    const auto& ledger = d["ledger"];
    // The ledger lists the newest movement first, so the last payment and its balance of 0 are at
    // the top.
    EXPECT_EQ(ledger[0]["kind"], "abono");
    EXPECT_EQ(ledger[0]["amount_pesos"], 50000);
    EXPECT_EQ(ledger[0]["balance_after_pesos"], 0);
    EXPECT_EQ(ledger[0]["method"], "transferencia");
    EXPECT_EQ(ledger[0]["note"], "banco");
    EXPECT_EQ(ledger[0]["cashier"], "admin");
    EXPECT_EQ(ledger[1]["balance_after_pesos"], 50000);
    // Absent values are left out of a ledger row altogether, while the `payments` list below shows
    // a missing note as an empty string.
    EXPECT_FALSE(ledger[1].contains("note"));
    EXPECT_FALSE(ledger[1].contains("sale_id"));
    // The stored time of 15:00:00 is returned as 10:00:00, five hours earlier, so stored and
    // displayed times must not be compared directly.
    EXPECT_EQ(ledger[2], Json({{"kind", "credito"}, {"id", first["sale_id"]}, {"created_at", "2026-01-05 10:00:00"},
                               {"amount_pesos", 80000}, {"balance_after_pesos", 80000}, {"sale_id", first["sale_id"]},
                               {"total_pesos", 80000}, {"credit_pesos", 80000}, {"status", "credito"}, {"cashier", "admin"}}));
    // Unlike the ledger, `payments` runs from oldest to newest, so the same balances appear in
    // reverse order.
    EXPECT_EQ(d["payments"][0]["balance_after_pesos"], 50000);
    EXPECT_EQ(d["payments"][1]["balance_after_pesos"], 0);
    EXPECT_EQ(d["payments"][0]["note"], "");
    EXPECT_EQ(d["sales"][0]["credit_pesos"], 80000);
    EXPECT_EQ(d["customer"]["balance_pesos"], 0);

    // A credit sale cancelled whole stays listed, with 0 and without moving the balance; one
    // cancelled in part shows what is still owed. A sale stored at the same instant as a payment
    // comes first.
    Json whole = s.sellOnCredit(ana, 40000, 40000);
    ASSERT_EQ(s.post("/api/sales/cancel", {{"sale_id", whole["sale_id"]}, {"refund_method", "efectivo"}}).status, 200);
    // A sale of 60000 with 45000 on credit and 15000 in cash. Returning one unit takes its 30000
    // off the credit, which leaves 15000 owed.
    Json part = s.sellOnCredit(ana, 30000, 45000, 2);
    // Runs before the next sale is created, so only the two cancelled ones move to this date and
    // the first keeps its own.
    s.sql("UPDATE sales SET created_at = '2026-01-06 12:00:00' WHERE id > " + first["sale_id"].dump());
    const std::string partId = part["sale_id"].dump();
    // A partial cancellation refers to the sale's line and not to the product; this sale has one
    // line, so the query yields one id.
    const int64_t item = std::stoll(s.scalar("SELECT id FROM sale_items WHERE sale_id = " + partId));
    ASSERT_EQ(s.post("/api/sales/cancel", {{"sale_id", part["sale_id"]}, {"items", {{{"item_id", item}, {"quantity", 1}}}},
                                            {"refund_method", "efectivo"}})
                  .status,
              200);
    // The balance goes from 15000 to 45000 with this sale and to 35000 with the payment after it.
    // Had the payment been placed first, its row would show 5000.
    Json more = s.sellOnCredit(ana, 30000, 30000);
    s.ok("/api/customers/payment", {{"customer_id", ana}, {"pesos", 10000}, {"method", "efectivo"}});
    s.sql("UPDATE sales SET created_at = '2026-01-07 12:00:00' WHERE id = " + more["sale_id"].dump());
    s.sql("UPDATE customer_payments SET created_at = '2026-01-07 12:00:00' WHERE id = (SELECT MAX(id) FROM customer_payments)");

    d = s.get("/api/customers/detail?id=" + std::to_string(ana));
    // Both cancelled sales are still listed, in order of creation: first, whole, part, more.
    ASSERT_EQ(d["sales"].size(), 4u);
    EXPECT_EQ(d["sales"][1]["status"], "anulada");
    EXPECT_EQ(d["sales"][1]["credit_pesos"], 0);
    EXPECT_EQ(d["sales"][2]["credit_pesos"], 15000);
    EXPECT_EQ(d["ledger"][0]["kind"], "abono");
    EXPECT_EQ(d["ledger"][0]["balance_after_pesos"], 35000);  // the sale of the same instant already counted
    EXPECT_EQ(d["ledger"][1]["kind"], "credito");
    // The newest running balance is worked out from the movements, so its match with the stored
    // column shows that the two have not drifted apart.
    EXPECT_EQ(d["ledger"][0]["balance_after_pesos"], s.balance(ana));
    EXPECT_EQ(d["customer"]["balance_pesos"], s.balance(ana));
    // The default of "" covers rows that carry no status, so only sales cancelled whole are
    // checked.
    for (const auto& row : d["ledger"])
        if (row.value("status", "") == "anulada") {
            EXPECT_EQ(row["amount_pesos"], 0);
        }

    // Nothing yet: three empty lists.
    const int64_t ben = s.customer("ben", 0);
    // The customer exists but has no movements; the keys must still be present as arrays, not null
    // or missing.
    Json empty = s.get("/api/customers/detail?id=" + std::to_string(ben));
    EXPECT_EQ(empty["ledger"], Json::array());
    EXPECT_EQ(empty["payments"], Json::array());
    EXPECT_EQ(empty["sales"], Json::array());
}

TEST(CustomersSummary, TotalsCountActiveCustomersAndEveryBalance) {
    Shop s;
    s.customer("ana", 100000);
    s.customer("beto", 50000);
    s.customer("carla", 70000);
    s.sql("UPDATE customers SET balance_pesos = 30000 WHERE name = 'ANA'");
    s.sql("UPDATE customers SET balance_pesos = 80000 WHERE name = 'BETO'");  // over its limit
    s.sql("UPDATE customers SET balance_pesos = 20000, active = 0 WHERE name = 'CARLA'");
    Json r = s.get("/api/customers/summary");
    // Carla is inactive and left out of this count, yet she still counts among those with a
    // balance, because her debt remains to be collected.
    EXPECT_EQ(r["active_customers"], 2);
    EXPECT_EQ(r["with_balance"], 3);
    // 30000, 80000 and 20000, with the inactive customer included. The limit total below adds only
    // the active 100000 and 50000.
    EXPECT_EQ(r["total_balance_pesos"], 130000);
    EXPECT_EQ(r["total_credit_limit_pesos"], 150000);
    // Ana has 70000 left and beto 0, not -30000. Without that floor the total would drop to 40000,
    // and with carla included it would be 120000.
    EXPECT_EQ(r["total_available_pesos"], 70000);
    ASSERT_EQ(r["customers"].size(), 3u);
    // Ordered by balance, largest first: 80000, 30000, 20000.
    EXPECT_EQ(r["customers"][0]["name"], "BETO");
    EXPECT_EQ(r["customers"][0]["available_pesos"], 0);
    EXPECT_EQ(r["customers"][1]["name"], "ANA");
    // Her own row still shows 50000 available, although the total above leaves it out. The id is 3
    // because she is the third customer of a new database.
    EXPECT_EQ(r["customers"][2], Json({{"id", 3}, {"name", "CARLA"}, {"document", ""}, {"phone", ""},
                                       {"credit_limit_pesos", 70000}, {"balance_pesos", 20000}, {"available_pesos", 50000},
                                       {"active", false}}));
}

}  // namespace
}  // namespace mercavo
