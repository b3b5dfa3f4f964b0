// Cashier shifts through HTTP against the real application: the caller's status, registering an
// opening (rules, rights, decoding, the race of two at once), prior-day shifts, the gate other
// areas call, the close's reach, the pending list and the shift report's figures.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <map>

#include "app/core/dates.h"
#include "app/core/errors.h"
#include "support/test_server.h"

namespace mercavo {
namespace {

using http::Json;
using test::TestApp;

// Both texts stand without a line end. HTTP bodies are compared with "\n" added, while messages
// caught from direct calls are compared bare.
const std::string kAlreadyOpen = "ya tienes una caja abierta; cierrala antes de registrar otra apertura";
const std::string kNothingToClose = "no hay una caja abierta para cerrar";

// One application per test, held by value, so rows and sessions made in one test stay out of the
// next. Members initialise in declared order: t must come before admin, whose initialiser logs in
// through it. The date is read once, so the rows a test plants and the answers it expects share
// one value.
struct Till {
    TestApp t;
    std::string admin = t.login("admin", "borde579");
    const std::string today = todayDate();

    Cash& cash() { return t.app().cash(); }

    struct User {
        int64_t id;
        std::string cookie;
    };
    // Creates the user, writes the names straight into the row, then logs in with the same
    // password built from the login name, for example clave-ana-1. With both names left empty the
    // cashier is shown by login name, as "beto" is in the tests below.
    User user(const std::string& name, const std::vector<std::string>& permissions, const std::string& first = "",
              const std::string& last = "") {
        const int64_t id = t.addUser(name, "clave-" + name + "-1", "cajero", permissions);
        t.db().run([&](db::Conn& c) { c.execute("UPDATE users SET first_name = ?, last_name = ? WHERE id = ?", first, last, id); });
        return {id, t.login(name, "clave-" + name + "-1")};
    }
    // Reads a single value as text, so counts are compared with strings such as "2". An absent
    // value becomes "<null>", which fails a comparison visibly instead of dereferencing an empty
    // optional.
    std::string scalar(const std::string& sql) {
        return t.db().run([&](db::Conn& c) { return c.queryText(sql).value_or("<null>"); });
    }
    // Lets the database do the calendar step, so month and year ends come out right: 2026-03-01
    // gives 2026-02-28.
    std::string yesterday() {
        return t.db().run([&](db::Conn& c) { return *c.queryText("SELECT date(?, '-1 day')", today); });
    }
    // An opening row as the database holds it; userId 0 is a row without an owner.
    int64_t opening(int64_t userId, const std::string& date, int64_t amount, const std::string& createdAt = "",
                    bool closed = false) {
        return t.db().run([&](db::Conn& c) {
            // Writes the row directly, past the checks of the HTTP route, which is how a test gets
            // a shift of an earlier day or one already closed. An empty createdAt turns into NULL
            // and then into the current time. The CASE has no ELSE, so a shift that isn't closed
            // gets a NULL closed_at, the mark of an open shift throughout these tests.
            c.execute("INSERT INTO cash_openings (business_date, opening_cash_pesos, user_id, created_at, closed_at)"
                      " VALUES (?1, ?2, NULLIF(?3, 0), COALESCE(NULLIF(?4, ''), CURRENT_TIMESTAMP),"
                      " CASE WHEN ?5 THEN CURRENT_TIMESTAMP END)",
                      date, amount, userId, createdAt, closed ? 1 : 0);
            return c.lastInsertId();
        });
    }
    // Returns the raw answer without checking it, because several tests expect a refusal here.
    test::HttpResult open(const std::string& cookie, int64_t amount) {
        return t.post("/api/accounting/open", Json{{"opening_cash", amount}}.dump(), cookie);
    }
    // The gate's answer: "" when the user may sell now, else its message.
    std::string gate(int64_t userId) {
        try {
            // The gate takes a transaction, so it is called inside one of its own. Only
            // BusinessError is turned into text; another exception escapes and fails the test
            // instead of passing for a refusal.
            t.db().transaction([&](db::Tx& tx) { requireCashOpened(tx, userId); });
            return "";
        } catch (const BusinessError& e) {
            return e.what();
        }
    }
};

// Builds the whole expected status, which the tests compare as dumped text, so a missing, extra or
// changed field fails. The priorDay argument fills both is_prior_day and pending_close; day_closed
// and pending_other are false in each expected answer.
Json status(int64_t id, const std::string& date, bool opened, int64_t amount, int64_t userId, const std::string& cashier,
            bool priorDay, bool canClose) {
    return {{"id", id},         {"date", date},           {"opened", opened},       {"opening_cash_pesos", amount},
            {"day_closed", false}, {"user_id", userId},   {"cashier", cashier},     {"pending_other", false},
            {"is_prior_day", priorDay}, {"pending_close", priorDay}, {"can_close_active", canClose}};
}

TEST(CashOpenings, NoShiftThenOpenThenStatus) {
    Till s;
    auto ana = s.user("ana", {"sales"}, "Ana", "Ruiz");

    // Without a shift the status still answers in full: id 0, today's date, amount 0 and nothing
    // to close.
    EXPECT_EQ(s.t.get("/api/accounting/open", ana.cookie).body, status(0, s.today, false, 0, 0, "", false, false).dump() + "\n");
    EXPECT_EQ(s.gate(ana.id), "debes registrar la apertura de caja antes de continuar");

    // The answer to a new opening carries neither its id nor the cashier; the status does.
    auto res = s.open(ana.cookie, 30000);
    // Stops the test here on failure, since the lines below read the row this opening should have
    // written.
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(res.body, status(0, s.today, true, 30000, ana.id, "", false, true).dump() + "\n");
    const int64_t id = std::stoll(s.scalar("SELECT id FROM cash_openings WHERE closed_at IS NULL"));
    EXPECT_EQ(s.t.get("/api/accounting/open", ana.cookie).body,
              status(id, s.today, true, 30000, ana.id, "Ana Ruiz", false, true).dump() + "\n");
    // Joins the columns into one string to check them at once. In SQL a NULL operand makes the
    // whole concatenation NULL, so a missing owner would show up as "<null>".
    EXPECT_EQ(s.scalar("SELECT business_date || ' ' || opening_cash_pesos || ' ' || user_id FROM cash_openings"),
              s.today + " 30000 " + std::to_string(ana.id));
    EXPECT_EQ(s.scalar("SELECT user_id || ' ' || action || ' ' || detail FROM audit_log WHERE action LIKE 'caja.%'"),
              std::to_string(ana.id) + " caja.apertura fecha=" + s.today + " efectivo=30000");
    EXPECT_EQ(s.gate(ana.id), "");

    // A different amount makes no difference: the second request is refused because the first
    // shift is still open.
    res = s.open(ana.cookie, 10000);
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(res.body, kAlreadyOpen + "\n");

    // Several cashiers hold shifts on the same business date.
    auto beto = s.user("beto", {"sales"});
    EXPECT_EQ(s.open(beto.cookie, 5000).status, 200);
    EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM cash_openings WHERE closed_at IS NULL"), "2");
}

TEST(CashOpenings, PriorDayShiftBlocksUntilClosed) {
    Till s;
    auto beto = s.user("beto", {"sales", "customers_payment"});
    const std::string yesterday = s.yesterday();
    // Planted by SQL because the route stamps today's date on what it opens, as the first test
    // shows.
    const int64_t id = s.opening(beto.id, yesterday, 20000);

    // Nothing is written when the date turns: the shift simply belongs to an earlier day.
    EXPECT_EQ(s.t.get("/api/accounting/open", beto.cookie).body,
              status(id, yesterday, false, 20000, beto.id, "beto", true, true).dump() + "\n");
    EXPECT_EQ(s.gate(beto.id), "debes cerrar la caja del dia anterior antes de continuar");
    // This refusal has its own text, distinct from the one for a shift opened today, so the
    // cashier learns that an old shift has to be closed first.
    auto res = s.open(beto.cookie, 20000);
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(res.body, "debes cerrar tu caja del dia anterior antes de abrir una nueva\n");

    // Setting closed_at is enough to lift the block. The gate then moves from asking for a close
    // to asking for an opening, and passes once a new shift is registered.
    s.t.db().run([&](db::Conn& c) { c.execute("UPDATE cash_openings SET closed_at = CURRENT_TIMESTAMP WHERE id = ?", id); });
    EXPECT_EQ(s.gate(beto.id), "debes registrar la apertura de caja antes de continuar");
    EXPECT_EQ(s.open(beto.cookie, 20000).status, 200);
    EXPECT_EQ(s.gate(beto.id), "");
}

TEST(CashOpenings, SimultaneousOpeningsByOneUserLetExactlyOneThrough) {
    Till s;
    auto ana = s.user("ana", {"sales"});
    for (int round = 0; round < 3; ++round) {
        // The async policy forces a separate thread for each request. Under the default policy a
        // call could be put off until get() and the two would run one after the other. Capturing
        // round by reference holds because both results are collected before the iteration ends.
        auto first = std::async(std::launch::async, [&] { return s.open(ana.cookie, 1000 + round); });
        auto second = std::async(std::launch::async, [&] { return s.open(ana.cookie, 2000 + round); });
        std::vector<test::HttpResult> answers{first.get(), second.get()};
        // Either request may win, so the answers are sorted by status: the 200 comes first and the
        // 400 second, whichever thread was faster.
        std::sort(answers.begin(), answers.end(), [](const auto& a, const auto& b) { return a.status < b.status; });
        EXPECT_EQ(answers[0].status, 200) << answers[0].body;
        EXPECT_EQ(answers[1].status, 400);
        EXPECT_EQ(answers[1].body, kAlreadyOpen + "\n");
        EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM cash_openings WHERE closed_at IS NULL"), "1");
        // Closes the winner's shift; otherwise both requests of the next round would be refused.
        s.t.db().run([](db::Conn& c) { c.execute("UPDATE cash_openings SET closed_at = CURRENT_TIMESTAMP"); });
    }
    // Three rounds with one winner each give three audit rows, so the refused requests left none.
    EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM audit_log WHERE action = 'caja.apertura'"), "3");
}

TEST(CashOpenings, RightsAndMethods) {
    Till s;
    struct Case {
        std::vector<std::string> permissions;
        long open, pending;  // answers of POST /api/accounting/open and GET /api/accounting/pending
    };
    // Each row is one user's full set of permissions. The two rights are separate:
    // dashboard_pending shows the list but can't open a shift, dashboard_today does the reverse,
    // and dashboard gives both.
    const Case cases[] = {
        {{"inventory", "inventory_view", "inventory_reports"}, 403, 403},
        {{"sales"}, 200, 403},
        {{"customers_payment"}, 200, 403},
        {{"dashboard_today"}, 200, 403},
        {{"dashboard_pending"}, 403, 200},
        {{"dashboard"}, 200, 200},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A new user per case keeps an earlier opening from causing a refusal that has nothing to
        // do with rights.
        auto u = s.user("usuario" + std::to_string(++n), c.permissions);
        const std::string label = "permissions of user " + std::to_string(n);
        auto res = s.open(u.cookie, 1000);
        EXPECT_EQ(res.status, c.open) << label;
        // Only the refusal has a fixed body; a successful opening answers with the shift's status.
        if (c.open == 403) {
            EXPECT_EQ(res.body, "Sin permiso\n") << label;
        }
        EXPECT_EQ(s.t.get("/api/accounting/pending", u.cookie).status, c.pending) << label;
        // Reading one's own status needs none of these rights: it answers 200 even to the users
        // just refused an opening.
        EXPECT_EQ(s.t.get("/api/accounting/open", u.cookie).status, 200) << label;
    }
    // Four of the six cases expect 200 on opening, and the refused ones must leave no row.
    EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM cash_openings"), "4");

    // The GET carries no cookie and must fail on the missing session. The DELETE carries the
    // admin's, so its 405 can't stem from a lack of session or rights.
    for (const std::string path : {"/api/accounting/open", "/api/accounting/pending"}) {
        EXPECT_EQ(s.t.get(path).status, 401) << path;
        auto res = test::httpRequest("DELETE", s.t.url(path), "", {s.admin});
        EXPECT_EQ(res.status, 405) << path;
        EXPECT_EQ(res.body, "Metodo no permitido\n") << path;
    }
    // The method is checked before the rights.
    auto clerk = s.user("bodega", {"inventory"});
    // The inventory right alone gets 403 on a GET of this list, as the first case above shows.
    // Getting 405 here proves that the method was looked at first.
    EXPECT_EQ(s.t.post("/api/accounting/pending", "{}", clerk.cookie).status, 405);
}

TEST(CashOpenings, RefusesBadAmountsAndBodies) {
    Till s;
    const std::string zero = "debes ingresar el efectivo inicial en caja (mayor a cero)";
    // A missing amount counts as zero and gets the message about the amount. A fraction, a number
    // in quotes, an unknown key, a top-level array and plain form text are refused as JSON before
    // the amount matters.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"opening_cash":0})", zero},
        {R"({"opening_cash":-500})", zero},
        {R"({})", zero},
        {R"({"opening_cash":1500.5})", "JSON invalido"},
        {R"({"opening_cash":"1500"})", "JSON invalido"},
        {R"({"opening_cash":1500,"caja":1})", "JSON invalido"},
        {R"([1500])", "JSON invalido"},
        {"efectivo=1500", "JSON invalido"},
    };
    for (const auto& [body, answer] : cases) {
        auto res = s.t.post("/api/accounting/open", body, s.admin);
        EXPECT_EQ(res.status, 400) << body;
        EXPECT_EQ(res.body, answer + "\n") << body;
    }
    // A refused body must not leave a row behind.
    EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM cash_openings"), "0");
}

TEST(CashOpenings, CloseReachAndTheOpeningItConcerns) {
    Till s;
    auto ana = s.user("ana", {"sales"});
    auto beto = s.user("beto", {"sales"});
    auto caro = s.user("caro", {"customers_payment"});
    auto dora = s.user("dora", {"sales"});
    auto jefe = s.user("jefe", {"dashboard_today"});
    auto bodega = s.user("bodega", {"inventory"});
    // Ana holds a shift of today, Dora one of yesterday, and Beto only a closed one. Caro, jefe
    // and bodega have none, so jefe's access can come only from dashboard_today.
    const int64_t anaShift = s.opening(ana.id, s.today, 1000);
    const int64_t doraShift = s.opening(dora.id, s.yesterday(), 1000);
    const int64_t closed = s.opening(beto.id, s.today, 1000, "", true);

    // A cashier reaches the close exactly while a shift of theirs is open, of any date.
    const std::pair<int64_t, bool> reach[] = {{1, true},   {jefe.id, true}, {ana.id, true},    {dora.id, true},
                                              {beto.id, false}, {caro.id, false}, {bodega.id, false}};
    // User 1 is the admin here, so the flag is derived from the id. Caro may open a shift but has
    // none open, which is why she is kept out.
    for (const auto& [id, allowed] : reach) EXPECT_EQ(s.cash().CanAccessDailyClose(id, id == 1), allowed) << id;

    struct Case {
        int64_t caller;
        bool admin;
        int64_t requested;
        std::string answer;  // the opening's id, or the refusal
    };
    // A requested id of 0 or -1 means the caller's own open shift, so Dora's -1 finds yesterday's.
    // Naming an id works for one's own shift or for the admin. Beto asking for his closed shift
    // hears that there is nothing to close, while asking for Ana's open one is refused for its
    // owner.
    const Case cases[] = {
        {ana.id, false, 0, std::to_string(anaShift)},
        {ana.id, false, anaShift, std::to_string(anaShift)},
        {dora.id, false, -1, std::to_string(doraShift)},
        {1, true, doraShift, std::to_string(doraShift)},
        {beto.id, false, 0, kNothingToClose},
        {beto.id, false, closed, kNothingToClose},
        {1, true, 999, kNothingToClose},
        {beto.id, false, anaShift, "solo un administrador puede cuadrar la caja de otro cajero"},
    };
    for (const auto& c : cases) {
        std::string answer;
        try {
            // The id or the refusal lands in the same string, so one comparison catches a wrong
            // shift, a wrong message, and a success where a refusal was due.
            answer = std::to_string(s.cash().resolveOpenCashOpening(c.caller, c.admin, c.requested).ID);
        } catch (const BusinessError& e) {
            answer = e.what();
        }
        EXPECT_EQ(answer, c.answer) << c.caller << " asks for " << c.requested;
    }
}

TEST(PendingCashOpenings, EveryOpenShiftPriorDaysFirstWithExpectedCashOnlyForThoseWhoMaySeeIt) {
    Till s;
    auto ana = s.user("ana", {"sales"}, "Ana", "Ruiz");
    auto beto = s.user("beto", {"sales"});
    // The spaces around the name are deliberate: the list must show "Carla", with neither padding
    // nor a trailing gap for the empty last name.
    auto carla = s.user("carla", {"sales"}, "  Carla ", "");
    const std::string yesterday = s.yesterday();

    // Shifts are inserted in an order unlike the expected one, Carla's first though she is listed
    // last, so a list sorted by id would fail.
    const int64_t carlaShift = s.opening(carla.id, s.today, 7000);
    const int64_t betoShift = s.opening(beto.id, yesterday, 9000);
    s.opening(ana.id, yesterday, 4000, "", true);  // closed: never pending
    const int64_t ownerless = s.opening(0, s.today, 3000);
    ASSERT_EQ(s.open(ana.cookie, 50000).status, 200);
    // Ana's opening was the last one inserted, so the highest id is hers; her closed shift has a
    // lower one.
    const int64_t anaShift = std::stoll(s.scalar("SELECT MAX(id) FROM cash_openings"));
    // A sale stamped by the database's own clock after the opening belongs to the shift.
    s.t.db().run([&](db::Conn& c) {
        c.execute("INSERT INTO sales (user_id, subtotal_pesos, total_pesos, paid_pesos, cost_pesos, profit_pesos, status)"
                  " VALUES (?, 12000, 12000, 12000, 8000, 4000, 'pagada')",
                  ana.id);
        // The argument is read before this insert runs, so it is still the id of the sale above.
        c.execute("INSERT INTO payments (sale_id, method, amount_pesos) VALUES (?, 'efectivo', 12000)", c.lastInsertId());
    });

    struct Row {
        int64_t id, userId;
        std::string cashier, date;
        int64_t opening;
        bool priorDay;
        int64_t expected, sales;
    };
    // The earlier day comes first, then today's rows with the ownerless one ahead of Ana and
    // Carla. Ana's expected cash is 50000 of opening plus the 12000 sale, 62000; the others sold
    // nothing and expect just their opening amount.
    const Row rows[] = {
        {betoShift, beto.id, "beto", yesterday, 9000, true, 9000, 0},
        {ownerless, 0, "", s.today, 3000, false, 3000, 0},
        {anaShift, ana.id, "Ana Ruiz", s.today, 50000, false, 62000, 1},
        {carlaShift, carla.id, "Carla", s.today, 7000, false, 7000, 0},
    };
    auto expectedList = [&](bool withExpected) {
        Json out = Json::array();
        for (const auto& r : rows) {
            Json row = {{"id", r.id},           {"user_id", r.userId},         {"cashier", r.cashier},
                        {"date", r.date},       {"opening_cash_pesos", r.opening}, {"is_prior_day", r.priorDay}};
            // Without the right the key is left out altogether, not sent as zero or null.
            if (withExpected) row["expected_cash"] = r.expected;
            row["sales_count"] = r.sales;
            out.push_back(row);
        }
        return out.dump() + "\n";
    };

    // The dashboard right opens the list but not the expected cash. The reviewer has
    // dashboard_expected besides, and so gets the same list as the admin.
    auto boss = s.user("jefe", {"dashboard"});
    auto reviewer = s.user("revisor", {"dashboard_pending", "dashboard_expected"});
    EXPECT_EQ(s.t.get("/api/accounting/pending", s.admin).body, expectedList(true));
    EXPECT_EQ(s.t.get("/api/accounting/pending", reviewer.cookie).body, expectedList(true));
    EXPECT_EQ(s.t.get("/api/accounting/pending", boss.cookie).body, expectedList(false));
    EXPECT_FALSE(s.cash().CanSeeExpectedCash(boss.id));

    s.t.db().run([](db::Conn& c) { c.execute("UPDATE cash_openings SET closed_at = CURRENT_TIMESTAMP"); });
    EXPECT_EQ(s.t.get("/api/accounting/pending", s.admin).body, "[]\n");
}

// One cashier's shift among earlier rows of the same cashier and rows of another.
TEST(ShiftReport, CountsTheCashiersRowsFromTheOpeningSecondOn) {
    Till s;
    auto ana = s.user("ana", {"sales"}, "Ana", "Ruiz");
    auto beto = s.user("beto", {"sales"});
    const std::string since = "2026-03-10 13:00:00";
    // The opening's created_at, not its business date, is the lower bound of the shift, so it is
    // set to a fixed second that the rows below can fall just before or exactly on.
    const int64_t shift = s.opening(ana.id, "2026-03-10", 50000, since);

    struct SaleRow {
        int64_t user;
        std::string at, status;
        int64_t total, credit, change, cost, profit;
        std::vector<std::pair<std::string, int64_t>> payments;
    };
    // Four of the seven rows count: 18000, 25000, 9000 and 1500, together 53500. The others fall
    // out for being too early, voided or another cashier's.
    const SaleRow sales[] = {
        {ana.id, "2026-03-10 12:59:59", "pagada", 7000, 0, 0, 5000, 2000, {{"efectivo", 7000}}},  // before the shift
        {ana.id, since, "pagada", 18000, 0, 2000, 12000, 6000, {{"efectivo", 20000}}},            // its first second
        {ana.id, "2026-03-10 13:30:00", "pagada", 25000, 0, 0, 15000, 10000, {{"transferencia", 10000}, {"tarjeta", 15000}}},
        {ana.id, "2026-03-10 14:00:00", "credito", 9000, 9000, 0, 6000, 3000, {{"credito", 9000}}},
        {ana.id, "2026-03-10 14:10:00", "anulada", 4000, 0, 0, 3000, 1000, {{"efectivo", 4000}}},
        {beto.id, "2026-03-10 14:20:00", "pagada", 3000, 0, 0, 2000, 1000, {{"efectivo", 3000}}},
        {ana.id, "2026-03-11 01:00:00", "pagada", 1500, 0, 500, 1000, 500, {{"efectivo", 2000}}},  // no upper bound
    };
    struct MoneyRow {
        int64_t user;
        std::string at, method;
        int64_t amount;
    };
    // The card row of 4000 is in the shift but enters no expected figure: the report has no field
    // for it, and expected_card covers sales alone.
    const MoneyRow abonos[] = {
        {ana.id, "2026-03-10 13:10:00", "efectivo", 5000},
        {ana.id, "2026-03-10 13:20:00", "transferencia", 7000},
        {ana.id, "2026-03-10 13:25:00", "tarjeta", 4000},
        {ana.id, "2026-03-10 12:00:00", "efectivo", 3000},
        {beto.id, "2026-03-10 13:50:00", "efectivo", 2000},
    };
    const MoneyRow payouts[] = {
        {ana.id, "2026-03-10 13:40:00", "efectivo", 6000},
        {ana.id, "2026-03-10 13:45:00", "transferencia", 2500},
        {ana.id, "2026-03-10 12:30:00", "efectivo", 1000},
        {beto.id, "2026-03-10 13:55:00", "efectivo", 800},
    };
    s.t.db().run([&](db::Conn& c) {
        for (const auto& r : sales) {
            // paid_pesos is stored as 0 in each sale, so the cash, transfer and card figures have
            // to come from the payments rows.
            c.execute("INSERT INTO sales (user_id, subtotal_pesos, total_pesos, paid_pesos, credit_amount_pesos,"
                      " change_due_pesos, cost_pesos, profit_pesos, status, created_at) VALUES (?, ?, ?, 0, ?, ?, ?, ?, ?, ?)",
                      r.user, r.total, r.total, r.credit, r.change, r.cost, r.profit, r.status, r.at);
            // Kept in a variable because each payment inserted below changes the last insert id.
            const int64_t sale = c.lastInsertId();
            for (const auto& [method, amount] : r.payments)
                c.execute("INSERT INTO payments (sale_id, method, amount_pesos) VALUES (?, ?, ?)", sale, method, amount);
        }
        c.execute("INSERT INTO customers (name) VALUES ('DONA ROSA')");
        const int64_t customer = c.lastInsertId();
        for (const auto& r : abonos)
            c.execute("INSERT INTO customer_payments (customer_id, user_id, method, amount_pesos, created_at)"
                      " VALUES (?, ?, ?, ?, ?)",
                      customer, r.user, r.method, r.amount, r.at);
        for (const auto& r : payouts)
            c.execute("INSERT INTO supplier_payments (user_id, method, amount_pesos, justification, created_at)"
                      " VALUES (?, ?, ?, 'pedido de gaseosas', ?)",
                      r.user, r.method, r.amount, r.at);
    });

    // The figures as a bookkeeper would add them up from the rows above.
    auto inShift = [&](int64_t user, const std::string& at) { return user == ana.id && at >= since; };
    int64_t count = 0, total = 0, credit = 0, change = 0, cost = 0, profit = 0;
    std::map<std::string, int64_t> paid, abono, payout;
    for (const auto& r : sales) {
        // Skipping a voided sale also skips its payments, so the 4000 in cash from that sale never
        // reaches the drawer.
        if (!inShift(r.user, r.at) || r.status == "anulada") continue;
        ++count, total += r.total, credit += r.credit, change += r.change, cost += r.cost, profit += r.profit;
        for (const auto& [method, amount] : r.payments) paid[method] += amount;
    }
    for (const auto& r : abonos)
        if (inShift(r.user, r.at)) abono[r.method] += r.amount;
    for (const auto& r : payouts)
        if (inShift(r.user, r.at)) payout[r.method] += r.amount;
    // 22000 from sales plus 5000 from abonos minus 2500 of change gives 24500.
    const int64_t received = paid["efectivo"] + abono["efectivo"] - change;
    // Transfers work like cash but without change: 10000 plus 7000 received is 17000 in total, and
    // the 2500 paid to suppliers leaves 14500 expected.
    const Json expected = {{"date", "2026-03-10"},
                           {"sales_count", count},
                           {"total_sales", total},
                           {"opening_cash", 50000},
                           {"cash", paid["efectivo"]},
                           {"transfer", paid["transferencia"]},
                           {"card", paid["tarjeta"]},
                           {"abono_cash", abono["efectivo"]},
                           {"abono_transfer", abono["transferencia"]},
                           {"supplier_cash", payout["efectivo"]},
                           {"supplier_transfer", payout["transferencia"]},
                           {"credit", credit},
                           {"change", change},
                           {"cash_received_pesos", received},
                           {"cost", cost},
                           {"profit", profit},
                           {"expected_cash", received + 50000 - payout["efectivo"]},
                           {"expected_transfer", paid["transferencia"] + abono["transferencia"] - payout["transferencia"]},
                           {"expected_card", paid["tarjeta"]},
                           {"total_transfer", paid["transferencia"] + abono["transferencia"]},
                           {"cashier", "Ana Ruiz"},
                           {"opening_id", shift}};
    auto opening = s.cash().activeCashOpeningByID(shift);
    // The optional is dereferenced on the next line, so an empty one must end the test here.
    ASSERT_TRUE(opening);
    // An indented dump puts each field on its own line, so a mismatch is easy to find.
    EXPECT_EQ(s.cash().reportForOpening(*opening).toJSON().dump(1), expected.dump(1));
    // The same drawer by hand: 50 000 + 22 000 cash taken − 2 500 change + 5 000 abono − 6 000 paid out.
    EXPECT_EQ(expected["expected_cash"], 68500);
    EXPECT_EQ(expected["sales_count"], 4);
}

TEST(ShiftReport, ExpectedAmountRule) {
    struct Case {
        int64_t cash, abonoCash, change, opening, supplierCash, transfer, abonoTransfer, supplierTransfer, card;
        int64_t received, expectedCash, totalTransfer, expectedTransfer;
    };
    // In the first row 30000 + 5000 - 2000 gives 33000 received; adding 10000 of opening and
    // taking off 4000 paid out leaves 39000. In the second, 1000 - 3000 is negative and becomes 0,
    // so the drawer expects 0 + 500 - 2000 = -1500. Only the received amount is held at zero: the
    // expected cash and the expected transfer of -700 stay negative.
    const Case cases[] = {
        {30000, 5000, 2000, 10000, 4000, 8000, 1000, 500, 3000, 33000, 39000, 9000, 8500},
        // Change beyond the cash taken in counts as none received; payouts may leave the drawer short.
        {1000, 0, 3000, 500, 2000, 0, 0, 700, 0, 0, -1500, 0, -700},
    };
    for (const auto& c : cases) {
        DailyReport r;
        r.Cash = c.cash, r.AbonoCash = c.abonoCash, r.Change = c.change, r.OpeningCash = c.opening;
        r.SupplierCash = c.supplierCash, r.Transfer = c.transfer, r.AbonoTransfer = c.abonoTransfer;
        r.SupplierTransfer = c.supplierTransfer, r.Card = c.card;
        // Works on the report in place: it reads the amounts set above and fills in the derived
        // fields checked below, so it has to run after the inputs are assigned.
        finalizeDailyReportCash(r);
        EXPECT_EQ(r.CashReceivedPesos, c.received) << c.cash;
        EXPECT_EQ(r.ExpectedCash, c.expectedCash) << c.cash;
        EXPECT_EQ(r.TotalTransfer, c.totalTransfer) << c.cash;
        EXPECT_EQ(r.ExpectedTransfer, c.expectedTransfer) << c.cash;
        // Card money passes through unchanged, with neither abonos nor payouts applied to it.
        EXPECT_EQ(r.ExpectedCard, c.card) << c.cash;
    }
}

}  // namespace
}  // namespace mercavo
