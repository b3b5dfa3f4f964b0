#include <gtest/gtest.h>

#include <filesystem>

#include "config/time_zone.h"
#include "db/database.h"
#include "db/time_functions.h"
#include "support/process.h"

namespace mercavo::db {
namespace {

using test::TempDir;

class TimeFunctions : public ::testing::Test {
protected:
    void SetUp() override {
        ConfigureTimeZone(*loadZone("America/Bogota"));
        db = Database::Open(dir.file("pos.db"));
    }
    // The text result of a one-value query, "NULL", or "error: <message>".
    std::string eval(const std::string& expr) {
        try {
            return db->run([&](Conn& c) {
                Stmt st = c.prepare("SELECT " + expr);
                st.step();
                std::string v = st.isNull(0) ? "NULL" : st.text(0);
                st.reset();
                return v;
            });
        } catch (const DbError& e) {
            return std::string("error: ") + e.what();
        }
    }
    TempDir dir;
    std::unique_ptr<Database> db;
};

TEST_F(TimeFunctions, ConversionsAndErrors) {
    const std::pair<const char*, const char*> cases[] = {
        {"pos_date('2024-05-01 03:00:00')", "2024-04-30"},
        {"pos_time('2024-05-01 03:00:00')", "22:00:00"},
        {"pos_datetime('2024-05-01T03:00:00-05:00')", "2024-05-01 03:00:00"},
        {"pos_datetime('2024-05-01T08:00:00Z')", "2024-05-01 03:00:00"},
        {"pos_datetime('2024-05-01T03:00:00.123456789+01:30')", "2024-04-30 20:30:00"},
        {"pos_datetime('2024-05-01 03:00:00.250')", "2024-04-30 22:00:00"},
        {"pos_datetime('2024-05-01T03:00:00')", "2024-04-30 22:00:00"},
        {"pos_datetime('  2024-05-01 03:00:00 ')", "2024-04-30 22:00:00"},
        {"pos_date('2024-03-01')", "2024-02-29"},
        {"pos_date(CAST('2024-05-01 03:00:00' AS BLOB))", "2024-04-30"},
        {"pos_datetime('2024-05-01 03:00:00', 'ignored', 3)", "2024-04-30 22:00:00"},
        {"pos_date(NULL)", "NULL"},
        {"pos_date('   ')", "NULL"},
        {"pos_date(20240501)", "error: tipo de fecha no soportado: int64"},
        {"pos_time(1.5)", "error: tipo de fecha no soportado: float64"},
        {"pos_date('ayer')", "error: fecha invalida: \"ayer\""},
        {"pos_date('2024-02-30')", "error: fecha invalida: \"2024-02-30\""},
        {"pos_date('2024-05-01 03:00:00Z')", "error: fecha invalida: \"2024-05-01 03:00:00Z\""},
        {"pos_date('2024-05-01T03:00:00.1234567890Z')", "error: fecha invalida: \"2024-05-01T03:00:00.1234567890Z\""},
    };
    for (auto [expr, expected] : cases) EXPECT_EQ(eval(expr), expected) << expr;

    EXPECT_NE(eval("pos_now(1)").find("error: wrong number of arguments"), std::string::npos);
    EXPECT_EQ(eval("pos_now() = pos_datetime()"), "1");
    EXPECT_EQ(eval("pos_date() = substr(pos_now(), 1, 10)"), "1");
    EXPECT_EQ(eval("length(pos_time())"), "8");
}

// Times and day bounds before the year 1000 are written with four-digit years, so they still sort
// as the instants do against the stored texts.
TEST_F(TimeFunctions, YearsBeforeOneThousandKeepFourDigits) {
    EXPECT_EQ(eval("pos_date('1000-01-01 03:00:00')"), "0999-12-31");
    EXPECT_EQ(eval("pos_datetime('0000-01-01 12:00:00')"), "0000-01-01 07:03:44");  // local mean time, -4:56:16
    const UtcRange bogota = businessDaysUTC(cctz::civil_day(999, 12, 31), cctz::civil_day(1000, 1, 1));
    EXPECT_EQ(bogota.start, "0999-12-31 04:56:16");
    EXPECT_EQ(bogota.end, "1000-01-02 04:56:16");
    ConfigureTimeZone(*loadZone("Asia/Tokyo"));
    EXPECT_EQ(businessDaysUTC(cctz::civil_day(0, 1, 1), cctz::civil_day(0, 1, 1)).start, "-001-12-31 14:41:01");
}

TEST_F(TimeFunctions, FollowTheConfiguredZone) {
    ConfigureTimeZone(*loadZone("Asia/Tokyo"));
    EXPECT_EQ(eval("pos_datetime('2024-05-01 20:00:00')"), "2024-05-02 05:00:00");
    ConfigureTimeZone(*loadZone("America/Bogota"));
    EXPECT_EQ(eval("pos_datetime('2024-05-01 20:00:00')"), "2024-05-01 15:00:00");
}

TEST(DatabaseOpen, SettingsBackslashPathsAndBadFiles) {
    TempDir dir;
    {
        auto db = Database::Open(dir.path() + "\\pos.db");  // the same file as with a forward slash
        db->run([](Conn& c) { c.exec("CREATE TABLE t (x INTEGER)"); });
        EXPECT_EQ(db->run([](Conn& c) { return *c.queryText("PRAGMA journal_mode"); }), "wal");
        EXPECT_EQ(db->run([](Conn& c) { return *c.queryInt64("PRAGMA foreign_keys"); }), 1);
        EXPECT_EQ(db->run([](Conn& c) { return *c.queryInt64("PRAGMA synchronous"); }), 1);  // NORMAL
        EXPECT_EQ(db->run([](Conn& c) { return *c.queryInt64("PRAGMA busy_timeout"); }), 5000);
    }
    auto db = Database::Open(dir.file("pos.db"));
    EXPECT_TRUE(db->run([](Conn& c) { return c.queryInt64("SELECT count(*) FROM t"); }).has_value());

    test::writeAll(dir.file("garbage.db"), std::string(4096, 'x'));
    EXPECT_THROW(Database::Open(dir.file("garbage.db")), DbError);
    std::filesystem::create_directory(dir.file("folder.db"));
    EXPECT_THROW(Database::Open(dir.file("folder.db")), DbError);
}

TEST(DatabaseTransaction, RollsBackWholeOnAnyException) {
    TempDir dir;
    auto db = Database::Open(dir.file("pos.db"));
    db->run([](Conn& c) { c.exec("CREATE TABLE t (x INTEGER NOT NULL)"); });
    EXPECT_THROW(db->transaction([](Conn& c) {
        c.execute("INSERT INTO t (x) VALUES (?)", 1);
        c.execute("INSERT INTO t (x) VALUES (?)", nullptr);  // violates NOT NULL
    }),
                 DbError);
    EXPECT_THROW(db->transaction([](Conn& c) {
        c.execute("INSERT INTO t (x) VALUES (?)", 2);
        throw std::runtime_error("regla de negocio");
    }),
                 std::runtime_error);
    EXPECT_EQ(db->run([](Conn& c) { return *c.queryInt64("SELECT count(*) FROM t"); }), 0);
    db->transaction([](Conn& c) { c.execute("INSERT INTO t (x) VALUES (?)", 3); });
    EXPECT_EQ(db->run([](Conn& c) { return *c.queryInt64("SELECT sum(x) FROM t"); }), 3);
}

TEST(DatabaseUse, NestedUseOnOneThreadFailsAtOnceAndStatementsAreNeverShared) {
    TempDir dir;
    auto db = Database::Open(dir.file("pos.db"));
    db->run([](Conn& c) { c.exec("CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1), (2), (3);"); });
    // Waiting for the writer from inside a transaction would hang every worker; it throws instead.
    EXPECT_THROW(db->transaction([&](Conn&) { db->run([](Conn&) {}); }), std::logic_error);
    EXPECT_THROW(db->transaction([&](Conn&) { db->transaction([](Conn&) {}); }), std::logic_error);
    EXPECT_THROW(db->transaction([&](Conn&) { db->read([](Conn&) {}); }), std::logic_error);
    EXPECT_THROW(db->read([&](Conn&) { db->read([](Conn&) {}); }), std::logic_error);
    // ...and the thread can use the database again afterwards.
    EXPECT_EQ(db->transaction([](Conn& c) { return *c.queryInt64("SELECT count(*) FROM t"); }), 3);

    // The same statement prepared again while its rows are still being read is a second one.
    const std::string sql = "SELECT x FROM t ORDER BY x";
    int64_t pairs = db->read([&](Conn& c) {
        int64_t n = 0;
        Stmt outer = c.prepare(sql);
        while (outer.step()) {
            Stmt inner = c.prepare(sql);
            while (inner.step()) ++n;
        }
        return n;
    });
    EXPECT_EQ(pairs, 9);

    // Binding checks its results and the argument count.
    EXPECT_THROW(db->run([](Conn& c) { c.execute("INSERT INTO t VALUES (?)", 1, 2); }), DbError);
    EXPECT_THROW(db->run([](Conn& c) { c.execute("INSERT INTO t VALUES (?)"); }), DbError);
    EXPECT_THROW(db->run([](Conn& c) { c.prepare("SELECT ?").bind(2, int64_t{1}); }), DbError);
}

TEST(DatabaseUse, ReadsGoOnWhileAnotherProgramHoldsTheWriteLock) {
    TempDir dir;
    auto db = Database::Open(dir.file("pos.db"));
    db->run([](Conn& c) { c.exec("CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (7);"); });

    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(dir.file("pos.db").c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; INSERT INTO t VALUES (8);", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(db->read([](Conn& c) { return *c.queryInt64("SELECT sum(x) FROM t"); }), 7);
    // A write waits out the busy time-out, then fails with the busy code (not a text to match).
    try {
        db->transaction([](Conn& c) { c.execute("INSERT INTO t VALUES (9)"); });
        ADD_FAILURE() << "the write went through another program's lock";
    } catch (const DbError& e) {
        EXPECT_TRUE(e.busy()) << e.code << " " << e.what();
    }
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_EQ(db->read([](Conn& c) { return *c.queryInt64("SELECT sum(x) FROM t"); }), 15);
}

}  // namespace
}  // namespace mercavo::db
