// Copies of the shop's database: consistent while clients sell, rotated as promised, never left
// looking complete after a kill, restorable (and a bad copy refused), and served to administrators.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <fmt/format.h>
#include <thread>

#include "app/backups/backups.h"
#include "db/online_copy.h"
#include "support/test_server.h"

namespace mercavo {
namespace {

namespace fs = std::filesystem;
using http::Json;
using test::HttpResult;
using test::Process;
using test::TempDir;
using test::TestApp;

// The macro has to be defined by the build. Only the last test runs this binary; the others use
// the in-process TestApp.
const std::string kBinary = MERCAVO_BINARY;
const std::map<std::string, std::string> kNoUpdates = {{"MERCAVO_DISABLE_UPDATES", "1"}};
// expectConsistent derives every product's expected stock from this number, so a product added
// with any other starting stock would fail its check.
constexpr double kStartStock = 1000000;

// One open shop per test. The order of the members matters: admin is initialised by a login
// through t, so t must be declared first.
struct Shop {
    TestApp t;
    std::string admin = t.login("admin", "borde579");

    Shop() { EXPECT_EQ(t.post("/api/accounting/open", R"({"opening_cash":100000})", admin).status, 200); }
    // Inserts straight into the table, with no inventory movement for the starting stock, which is
    // why expectConsistent adds the movements to kStartStock. The barcode is the row count plus
    // 1000, distinct as long as no product is deleted in between.
    int64_t product(const std::string& name) {
        return t.db().run([&](db::Conn& c) {
            c.execute("INSERT INTO products (barcode, name, category_id, stock_quantity, purchase_price_pesos, sale_price_pesos)"
                      " VALUES (?, ?, 1, ?, 500, 1000)",
                      std::to_string(c.queryInt64("SELECT COUNT(*) + 1000 FROM products").value()), name, kStartStock);
            return c.lastInsertId();
        });
    }
    // The payment is far above the price of 1000 per unit, so callers needn't work out a total.
    // Nothing is asserted here: the caller judges the status, which lets client threads count
    // failures.
    HttpResult sell(int64_t product, double quantity) {
        Json body = {{"items", {{{"product_id", product}, {"quantity", quantity}}}},
                     {"payments", {{{"method", "efectivo"}, {"pesos", 10000000}}}}};
        return t.post("/api/sales", body.dump(), admin);
    }
    // Only builds the path. A test that wants files there before the first copy has to create the
    // folder itself.
    std::string copyFolder() { return t.dir.file("respaldos"); }
};

// A query without a value gives -1, so a check against zero or a lower bound of zero or more fails
// instead of passing by accident.
int64_t count(db::Conn& c, const std::string& sql) { return c.queryInt64(sql).value_or(-1); }

// What a consistent database holds whatever moment it was copied at: no sale without its lines,
// payments and journal, every journal balanced, and each product's stock equal to its starting
// stock less the units sold and to the sum of its movements.
void expectConsistent(db::Conn& c) {
    EXPECT_EQ(c.queryText("PRAGMA integrity_check").value_or(""), "ok");
    // Cancelled sales are left out; any other sale missing one of its three kinds of rows is
    // counted, and the count must be zero.
    EXPECT_EQ(count(c, "SELECT COUNT(*) FROM sales s WHERE status <> 'anulada' AND (NOT EXISTS (SELECT 1 FROM sale_items"
                       " WHERE sale_id = s.id) OR NOT EXISTS (SELECT 1 FROM payments WHERE sale_id = s.id)"
                       " OR NOT EXISTS (SELECT 1 FROM ledger_entries WHERE sale_id = s.id))"),
              0);
    // GROUP BY puts rows with a NULL sale_id into one group, so entries tied to no sale must
    // balance as a whole.
    EXPECT_EQ(count(c, "SELECT COUNT(*) FROM (SELECT sale_id FROM ledger_entries GROUP BY sale_id"
                       " HAVING SUM(debit_pesos) <> SUM(credit_pesos))"),
              0);
    // COALESCE matters for a product without sales: SUM over no rows is NULL, the comparison would
    // be NULL too, and the row would drop out of the check unnoticed. Quantities can be halves,
    // hence the tolerance. After sales of 0.5 and 1, for example, the stock must be 999998.5 by
    // both routes.
    EXPECT_EQ(count(c, fmt::format("SELECT COUNT(*) FROM products p WHERE"
                                   " abs(p.stock_quantity - ({} - COALESCE((SELECT SUM(quantity) FROM sale_items WHERE product_id = p.id), 0))) > 1e-6"
                                   " OR abs(p.stock_quantity - ({} + COALESCE((SELECT SUM(quantity_delta) FROM inventory_movements"
                                   " WHERE product_id = p.id), 0))) > 1e-6",
                                   kStartStock, kStartStock)),
              0);
}

// The worker is not started here: makeCopy runs on the test's own thread while eight threads post
// sales, so each copy is taken in the middle of real writes.
TEST(Backups, CopiesTakenWhileEightClientsSellAreConsistent) {
    Shop s;
    std::vector<int64_t> products;
    for (int i = 0; i < 5; ++i) products.push_back(s.product(fmt::format("PRODUCTO {}", i)));
    std::atomic<bool> stop{false};
    std::atomic<int> sold{0}, failed{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 8; ++i) {
        clients.emplace_back([&, i] {
            for (int n = 0; !stop; ++n) {
                // Each client starts at its own offset and moves on one product per round: client
                // 6 begins at products[1], then products[2]. With eight clients on five products,
                // several write to the same row at once. Quantities alternate between 0.5 and 1.
                auto res = s.sell(products[(i + n) % products.size()], (n % 2) ? 1 : 0.5);
                (res.status == 200 ? sold : failed)++;
            }
        });
    }
    while (sold < 40) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Two copies while the clients keep selling (the second replaces the first: one copy a day is kept).
    for (int i = 0; i < 2; ++i) {
        // Read before the copy begins. These sales were already answered, so the copy must hold at
        // least that many; it may hold more, since selling goes on.
        const int before = sold;
        BackupAttempt a = s.t.app().backups().makeCopy("prueba");
        ASSERT_TRUE(a.Ok) << a.Message;
        const std::string path = s.copyFolder() + "/" + a.Name;
        EXPECT_EQ(a.Size, static_cast<int64_t>(fs::file_size(path)));
        // Checked while clients are still writing to the live database, so the copy has to be
        // consistent by itself.
        auto copy = db::openConnection(path, true);
        expectConsistent(*copy);
        EXPECT_GE(count(*copy, "SELECT COUNT(*) FROM sales"), before);
        EXPECT_EQ(copy->queryText("PRAGMA journal_mode").value_or(""), "delete");  // one self-contained file
        EXPECT_FALSE(fs::exists(path + "-wal"));
        // Masking with perms::all drops the set-id and sticky bits. What is left must be exactly
        // read and write for the owner, with nothing for group or others.
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    }
    // Taken after both copies; the pause that follows gives the clients time to complete further
    // sales, which the later comparison needs.
    const int soldDuringCopies = sold;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop = true;
    // Joining before the last checks means no sale is half way when the live database is examined.
    for (auto& c : clients) c.join();
    EXPECT_EQ(failed, 0);
    EXPECT_GT(sold, soldDuringCopies);  // selling went on
    s.t.db().run([&](db::Conn& c) { expectConsistent(c); });
    EXPECT_EQ(listCopies(s.copyFolder()).size(), 1u);
    // Walks the raw folder instead of using listCopies, which does not report unfinished
    // ".parcial" files.
    for (const auto& entry : fs::directory_iterator(s.copyFolder()))
        EXPECT_EQ(entry.path().filename().string().find(".parcial"), std::string::npos) << entry.path();
}

// Copy names of a day: "pos-AAAAMMDD-HHMMSS.db".
std::string copyOf(const std::string& day, const std::string& time) {
    // For example, "2026-12-31" and "20:00:00" give "pos-20261231-200000.db". All parts have a
    // fixed width, so the order of the names as text is also their order in time.
    std::string d = day, t = time;
    d.erase(std::remove(d.begin(), d.end(), '-'), d.end());
    t.erase(std::remove(t.begin(), t.end(), ':'), t.end());
    return "pos-" + d + "-" + t + ".db";
}

TEST(Backups, RotationOverASimulatedYear) {
    struct Case {
        const char* what;
        int64_t keepDaily, keepMonthly;
        // Day numbers count from 2025-12-31 as 0, so in 2026 they equal the day of the year. The
        // range excludes closedTo, and equal values mean the shop never closed.
        int closedFrom = 0, closedTo = 0;  // days of the year with no copy (the shop closed)
        size_t kept;
        std::vector<std::string> mustKeep, mustGo;
    };
    // The newest month counts towards keepMonthly. By default 18 to 31 December fill the 14 days
    // and December's own monthly copy is among them, so 11 more come from January to November: 25,
    // with December 2025 gone. In the closed case days 340 to 364 are 6 to 30 December. The 14
    // days with copies are then 31 December, 1 to 5 December and 23 to 30 November; November's
    // last copy is already there, so January to October add 10, giving 24.
    const std::vector<Case> cases = {
        {"defaults: 14 days and the last copy of 11 earlier months", 14, 12, 0, 0, 25,
         {copyOf("2026-12-31", "20:00:00"), copyOf("2026-12-18", "20:00:00"), copyOf("2026-11-30", "20:00:00"),
          copyOf("2026-01-31", "20:00:00")},
         {copyOf("2026-12-31", "08:00:00"), copyOf("2026-12-17", "20:00:00"), copyOf("2026-11-29", "20:00:00"),
          copyOf("2025-12-31", "20:00:00")}},
        {"no monthly copies", 14, 0, 0, 0, 14, {copyOf("2026-12-18", "20:00:00")}, {copyOf("2026-11-30", "20:00:00")}},
        {"three weeks closed: the 14 days are days with copies", 14, 12, 340, 365, 24,
         {copyOf("2026-12-05", "20:00:00"), copyOf("2026-11-23", "20:00:00"), copyOf("2026-10-31", "20:00:00")},
         {copyOf("2026-11-22", "20:00:00")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // From 2025-12-31 to 2026-12-31, three copies a day (two closes and the daily one), rotating
        // after each as the program does.
        std::vector<BackupFile> folder;
        cctz::civil_day day(2025, 12, 31);
        // Both ends are included: 366 days, the last one being 2026-12-31.
        for (int n = 0; n <= 365; ++n, ++day) {
            if (n >= c.closedFrom && n < c.closedTo) continue;
            const std::string date = fmt::format("{:04}-{:02}-{:02}", day.year(), day.month(), day.day());
            for (const char* time : {"08:00:00", "14:00:00", "20:00:00"}) {
                // Copies are appended oldest first, the reverse of what listCopies returns.
                // Rotating after each one matters, because a removed copy can't come back: the
                // copy of 30 November at 20:00 has to survive every December rotation to be found
                // at the end.
                folder.push_back({copyOf(date, time), "", 0});
                auto gone = copiesToRemove(folder, c.keepDaily, c.keepMonthly);
                std::erase_if(folder, [&](const BackupFile& f) { return std::find(gone.begin(), gone.end(), f.Name) != gone.end(); });
            }
        }
        auto has = [&](const std::string& name) {
            return std::any_of(folder.begin(), folder.end(), [&](const BackupFile& f) { return f.Name == name; });
        };
        EXPECT_EQ(folder.size(), c.kept);
        for (const auto& name : c.mustKeep) EXPECT_TRUE(has(name)) << name;
        for (const auto& name : c.mustGo) EXPECT_FALSE(has(name)) << name;
    }
    EXPECT_TRUE(copiesToRemove({{copyOf("2026-01-01", "08:00:00"), "", 0}}, 1, 0).empty());  // the newest always stays
}

TEST(Backups, OldCopiesGoOnlyAfterANewOnePassed) {
    Shop s;
    fs::create_directories(s.copyFolder());
    std::vector<std::string> old;
    // The contents are not a database at all. These files count as copies by their names alone, as
    // the total of 20 further down shows.
    for (int day = 1; day <= 20; ++day) old.push_back(copyOf(fmt::format("2024-01-{:02}", day), "12:00:00"));
    for (const auto& name : old) test::writeAll(s.copyFolder() + "/" + name, "x");

    // A damaged database (a page of an index overwritten on disk) gives a copy that fails its
    // check: nothing is removed, and the failure is kept until a copy passes.
    const std::string dbFile = s.t.dir.file("pos.db");
    // The checkpoint moves everything from the write-ahead log into pos.db and empties the log.
    // Otherwise SQLite could read the page from the log and never see the damage on disk. rootpage
    // is the number of the index's first page, counted from 1.
    const int64_t root = s.t.db().run([](db::Conn& c) {
        c.exec("PRAGMA wal_checkpoint(TRUNCATE);");
        return *c.queryInt64("SELECT rootpage FROM sqlite_master WHERE type = 'index' AND tbl_name = 'users' LIMIT 1");
    });
    const std::string original = test::readAll(dbFile);
    std::string damaged = original;
    // Page n starts at byte (n - 1) * 4096, so root 5 would cover bytes 16384 to 20479. This
    // relies on the database using pages of 4096 bytes.
    std::fill(damaged.begin() + (root - 1) * 4096, damaged.begin() + root * 4096, '\0');
    {
        // Opening with both in and out keeps the existing contents; out alone would truncate the
        // file. Only the one page is overwritten, in place, while the program still has the
        // database open.
        std::fstream f(dbFile, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp((root - 1) * 4096);
        f.write(damaged.data() + (root - 1) * 4096, 4096);
    }
    BackupAttempt failed = s.t.app().backups().makeCopy("prueba");
    EXPECT_FALSE(failed.Ok);
    // rfind with position 0 tests for a prefix. The text after it depends on what the check found,
    // so it is not compared.
    EXPECT_EQ(failed.Message.rfind("la copia no paso la verificacion: ", 0), 0u) << failed.Message;
    // Twenty days are more than the 14 kept, so a rotation here would have removed some.
    EXPECT_EQ(listCopies(s.copyFolder()).size(), 20u);
    ASSERT_TRUE(s.t.app().backups().status().LastFailure.has_value());
    EXPECT_EQ(s.t.app().backups().status().LastFailure->Message, failed.Message);
    {
        // Puts the same page back from the bytes saved earlier, so that the next copy can pass.
        std::fstream f(dbFile, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp((root - 1) * 4096);
        f.write(original.data() + (root - 1) * 4096, 4096);
    }

    BackupAttempt ok = s.t.app().backups().makeCopy("prueba");
    ASSERT_TRUE(ok.Ok) << ok.Message;
    auto kept = listCopies(s.copyFolder());
    // The new copy (its day) and the old days up to 14 days with copies; one month of the old ones.
    ASSERT_EQ(kept.size(), 14u);
    EXPECT_EQ(kept.front().Name, ok.Name);
    // old[7] is 8 January. Today's copy and the 13 days from 20 back to 8 January make 14;
    // January's monthly copy is the one of the 20th, already among them.
    EXPECT_EQ(kept.back().Name, old[7]);
    EXPECT_FALSE(s.t.app().backups().status().LastFailure.has_value());
}

TEST(Backups, RoutesListCreateDownloadAndSecondFolder) {
    Shop s;
    // This user has only the sales permission, so both listing and downloading must answer 403.
    const std::string cashier = [&] {
        s.t.addUser("caja", "clave-caja-1", "cajero", {"sales"});
        return s.t.login("caja", "clave-caja-1");
    }();
    EXPECT_EQ(s.t.get("/api/backups", cashier).status, 403);
    // Has to come before start(): until the worker runs, a requested copy is turned down with this
    // message.
    EXPECT_EQ(s.t.post("/api/backups", "{}", s.admin).body, "los respaldos no estan activos\n");

    TempDir second;
    struct Refusal {
        Json body;
        std::string message;
    };
    // The numbers sit just outside their ranges: 0 days is below the minimum of 1, and -1 months
    // is below the minimum of 0, which itself is allowed.
    for (const auto& r : std::vector<Refusal>{
             {{{"second_folder", "relativa/carpeta"}, {"keep_daily", 14}, {"keep_monthly", 12}}, "la carpeta adicional debe ser una ruta completa"},
             {{{"second_folder", second.file("no-existe")}, {"keep_daily", 14}, {"keep_monthly", 12}},
              "no se puede escribir en la carpeta adicional: " + second.file("no-existe")},
             {{{"second_folder", ""}, {"keep_daily", 0}, {"keep_monthly", 12}}, "los respaldos diarios a conservar deben estar entre 1 y 365"},
             {{{"second_folder", ""}, {"keep_daily", 14}, {"keep_monthly", -1}}, "los respaldos mensuales a conservar deben estar entre 0 y 120"},
         }) {
        auto res = s.t.post("/api/backups/settings", r.body.dump(), s.admin);
        EXPECT_EQ(res.status, 400);
        EXPECT_EQ(res.body, r.message + "\n");
    }
    // The spaces around the path are deliberate: the setting must come back trimmed.
    auto saved = s.t.post("/api/backups/settings",
                          Json{{"second_folder", " " + second.path() + " "}, {"keep_daily", 7}, {"keep_monthly", 3}}.dump(), s.admin);
    ASSERT_EQ(saved.status, 200) << saved.body;
    EXPECT_EQ(Json::parse(saved.body)["second_folder"], second.path());

    // Started, the worker makes the day's copy by itself; a requested one follows.
    s.t.app().backups().start();
    // Polls until no copy is running and at least one is listed, for about 10 seconds (200 tries,
    // 50 ms apart). On a timeout it returns a null Json, whose list of copies has size 0, so the
    // caller's assertion fails instead of the test hanging.
    auto settled = [&] {
        for (int i = 0; i < 200; ++i) {
            Json st = Json::parse(s.t.get("/api/backups", s.admin).body);
            if (!st["running"] && !st["copies"].empty()) return st;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return Json();
    };
    Json first = settled();
    ASSERT_EQ(first["copies"].size(), 1u) << first.dump();
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // a new name
    ASSERT_EQ(s.t.post("/api/backups", "{}", s.admin).status, 200);
    Json st;
    // settled() can return before the worker has picked up the request, still showing the first
    // copy. The loop therefore goes on until the newest name changes.
    for (int i = 0; i < 200 && (st.empty() || st["copies"][0]["name"] == first["copies"][0]["name"]); ++i) st = settled();
    ASSERT_EQ(st["copies"].size(), 1u) << st.dump();  // the day's newest copy replaced the first
    EXPECT_NE(st["copies"][0]["name"], first["copies"][0]["name"]);
    EXPECT_TRUE(st["last"]["ok"]);
    EXPECT_EQ(st["last"]["name"], st["copies"][0]["name"]);
    EXPECT_TRUE(st["last_failure"].is_null());
    EXPECT_EQ(st["second_folder_warning"], "");
    std::string name = st["copies"][0]["name"];
    EXPECT_TRUE(fs::exists(second.file(name)));

    // A registered close is followed by a copy.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    // No sale was made in this test, so the counted cash equals the 100000 the shop was opened
    // with. The copy is made in the background, hence the polling below.
    ASSERT_EQ(s.t.post("/api/accounting/close", R"({"counted_cash":100000,"counted_transfer":0,"counted_card":0})", s.admin).status,
              200);
    for (int i = 0; i < 200 && st["copies"][0]["name"] == name; ++i) st = settled();
    ASSERT_NE(st["copies"][0]["name"], name) << st.dump();
    name = st["copies"][0]["name"];

    auto download = s.t.get("/api/backups/download?name=" + name, s.admin);
    ASSERT_EQ(download.status, 200);
    EXPECT_EQ(download.header("content-disposition"), "attachment; filename=\"" + name + "\"");
    EXPECT_EQ(download.body.size(), fs::file_size(s.copyFolder() + "/" + name));
    // The SQLite header is 16 bytes including its final zero. The explicit length keeps that zero,
    // which a plain string literal would drop.
    EXPECT_EQ(download.body.substr(0, 16), std::string("SQLite format 3\0", 16));
    // In order: a path leading out of the folder, the live database's name, a well-formed name
    // with no file, and an empty name. All get the same answer.
    for (const std::string bad : {"../pos.db", "pos.db", "pos-20200101-000000.db", ""}) {
        auto res = s.t.get("/api/backups/download?name=" + bad, s.admin);
        EXPECT_EQ(res.status, 400) << bad;
        EXPECT_EQ(res.body, "respaldo no encontrado\n");
    }
    EXPECT_EQ(s.t.get("/api/backups/download?name=" + name, cashier).status, 403);

    // A second folder that went away (a USB drive unplugged) warns; the copy itself passes.
    fs::remove_all(second.path());
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    BackupAttempt a = s.t.app().backups().makeCopy("prueba");
    EXPECT_TRUE(a.Ok) << a.Message;
    Json warned = Json::parse(s.t.get("/api/backups", s.admin).body);
    // Only the start of the warning is matched, since the reason given by the system may follow
    // it.
    EXPECT_NE(warned["second_folder_warning"].get<std::string>().find("No se pudo copiar el respaldo a " + second.path()),
              std::string::npos)
        << warned.dump();
}

TEST(Backups, RestorePutsTheCopyBackAndRefusesABadOne) {
    Shop s;
    const int64_t soap = s.product("JABON");
    // One sale before the copy and one after it tell the two databases apart at the end: the copy
    // holds 1, the replaced database 2.
    ASSERT_EQ(s.sell(soap, 1).status, 200);
    BackupAttempt copy = s.t.app().backups().makeCopy("prueba");
    ASSERT_TRUE(copy.Ok) << copy.Message;
    ASSERT_EQ(s.sell(soap, 2).status, 200);
    const std::string copyPath = s.copyFolder() + "/" + copy.Name;
    const std::string dataDir = s.t.dir.path();
    // The restore replaces pos.db on disk, so the shop's own connections are closed first. From
    // here on the test works with the files, not with the shop's routes.
    s.t.db().close();

    // A damaged copy (a page of the file overwritten) and a file that is no database: refused, nothing changed.
    const std::string before = test::readAll(dataDir + "/pos.db");
    std::string damaged = test::readAll(copyPath);
    // A SQLite file is a whole number of pages. With pages of 4096 bytes, more than 12000 means at
    // least 12288, so the fill below stays inside the buffer.
    ASSERT_GT(damaged.size(), 12000u);
    // Overwrites page 2 from its byte 100 and all of page 3. Page 1 with the file header stays
    // intact, so the file still looks like SQLite and the damage lies deeper; texto.db covers the
    // case with no header.
    std::fill(damaged.begin() + 4096 + 100, damaged.begin() + 3 * 4096, '\x5a');
    TempDir bad;
    test::writeAll(bad.file("danado.db"), damaged);
    test::writeAll(bad.file("texto.db"), "esto no es una base de datos");
    for (const char* file : {"danado.db", "texto.db"}) {
        try {
            // A refusal is reported by throwing, so returning normally is the failure.
            restoreFromCopy(dataDir, bad.file(file));
            ADD_FAILURE() << file;
        } catch (const std::runtime_error& e) {
            const std::string m = e.what();
            EXPECT_EQ(m.rfind("el respaldo no es valido: ", 0), 0u) << m;
            EXPECT_NE(m.find("; no se cambio nada"), std::string::npos) << m;
        }
        // Compared byte by byte, and no half-made "pos.db.restaurando" may stay behind.
        EXPECT_EQ(test::readAll(dataDir + "/pos.db"), before);
        EXPECT_FALSE(fs::exists(dataDir + "/pos.db.restaurando"));
    }

    // The return value is the file name, within the data folder, under which the replaced database
    // was set aside.
    const std::string aside = restoreFromCopy(dataDir, copyPath);
    EXPECT_EQ(aside.rfind("pos-antes-de-restaurar-", 0), 0u) << aside;
    auto restored = db::openConnection(dataDir + "/pos.db", true);
    EXPECT_EQ(count(*restored, "SELECT COUNT(*) FROM sales"), 1);
    expectConsistent(*restored);
    auto kept = db::openConnection(dataDir + "/" + aside, true);
    EXPECT_EQ(count(*kept, "SELECT COUNT(*) FROM sales"), 2);
}

// Runs the real program as a child process, because a kill and the exclusion between two processes
// can't be shown inside the test's own process.
TEST(Backups, TheProgramCopiesAtStartSurvivesAKillAndRestoresOnlyWhenAlone) {
    TempDir dir;
    const std::string data = dir.file("data");
    auto args = [&](int port) {
        return std::vector<std::string>{"-data", data, "-desktop=false", "-host", "127.0.0.1", "-port", std::to_string(port)};
    };
    {
        Process p(kBinary, args(test::freePort()), kNoUpdates);
        // The stop signal is sent only once the daily copy is reported, so exactly one finished
        // copy is expected afterwards.
        ASSERT_TRUE(p.waitForOutput("Respaldo verificado (diario)")) << p.output();
        p.signal(SIGTERM);
        EXPECT_EQ(p.wait(), 0);
    }
    ASSERT_EQ(listCopies(data + "/respaldos").size(), 1u);
    const std::string firstCopy = data + "/respaldos/" + listCopies(data + "/respaldos")[0].Name;

    // A database large enough that the copy takes a while; no copy of today, so the next start makes one.
    db::openConnection(data + "/pos.db", false)
        ->exec("CREATE TABLE relleno (b BLOB);"
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)"
               " INSERT INTO relleno SELECT randomblob(500000) FROM n;");
    // Moving the copy out serves twice: the day has no copy again, so the next start makes one,
    // and the small first copy is kept for the restore at the end.
    fs::rename(firstCopy, dir.file("primera.db"));
    {
        Process p(kBinary, args(test::freePort()), kNoUpdates);
        bool copying = false;
        // The filler is 300 blobs of 500000 bytes, about 150 MB, which leaves time to see the
        // ".parcial" file appear. The folder is polled about every millisecond, for some 20
        // seconds at least, and the kill follows as soon as the file is seen.
        for (int i = 0; i < 20000 && !copying; ++i) {
            for (const auto& e : fs::directory_iterator(data + "/respaldos", fs::directory_options::skip_permission_denied))
                copying = copying || e.path().filename().string().find(".parcial") != std::string::npos;
            if (!copying) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(copying) << p.output();
        // SIGKILL can't be caught, so the program gets no chance to clean up. Waiting afterwards
        // makes sure it is gone before the folder is examined.
        p.signal(SIGKILL);
        p.wait();
        // Had the copy finished first, the kill would have interrupted nothing and the checks
        // after it would prove nothing.
        EXPECT_EQ(p.output().find("Respaldo verificado"), std::string::npos) << "the copy finished before the kill";
    }
    EXPECT_TRUE(listCopies(data + "/respaldos").empty());  // nothing that looks like a finished copy
    {
        Process p(kBinary, args(test::freePort()), kNoUpdates);
        ASSERT_TRUE(p.waitForOutput("Respaldo verificado (diario)", std::chrono::seconds(60))) << p.output();

        // While it runs on the folder, a restore is refused.
        Process second(kBinary, {"-data", data, "-desktop=false", "-restaurar", dir.file("primera.db")}, kNoUpdates);
        // The first process is still running here and is stopped only after the second has given
        // up with exit code 1.
        EXPECT_EQ(second.wait(), 1);
        EXPECT_NE(second.output().find("No se puede restaurar"), std::string::npos) << second.output();
        p.signal(SIGTERM);
        EXPECT_EQ(p.wait(std::chrono::seconds(60)), 0);
    }
    // The killed run's partial file must be gone too, not just hidden from listCopies.
    for (const auto& e : fs::directory_iterator(data + "/respaldos"))
        EXPECT_EQ(e.path().filename().string().find(".parcial"), std::string::npos) << e.path();
    ASSERT_EQ(listCopies(data + "/respaldos").size(), 1u);

    // Alone, it restores the first copy (without the filler table) and starts on it.
    Process restoring(kBinary, {"-data", data, "-desktop=false", "-host", "127.0.0.1", "-port", std::to_string(test::freePort()),
                                "-restaurar", dir.file("primera.db")},
                      kNoUpdates);
    ASSERT_TRUE(restoring.waitForOutput("Base de datos lista.")) << restoring.output();
    EXPECT_NE(restoring.output().find("Respaldo restaurado desde " + dir.file("primera.db")), std::string::npos);
    restoring.signal(SIGTERM);
    // The program has to end before its database is opened here for the last check.
    EXPECT_EQ(restoring.wait(std::chrono::seconds(60)), 0);
    auto restored = db::openConnection(data + "/pos.db", true);
    EXPECT_EQ(count(*restored, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'relleno'"), 0);
}

}  // namespace
}  // namespace mercavo
