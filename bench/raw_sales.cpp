// The floor under Mercavo's sale: the rows of a 5-line cash sale written straight through SQLite's
// C interface, with the same PRAGMAs and the same transaction shape as the server (BEGIN
// IMMEDIATE; per line a product read, a reservation sum and a stock update; the sale, its lines,
// movements, payment and journal; the journal check; COMMIT; then the audit row), one sale after
// another for a number of seconds. Compare with bench/sales_load.sh's sales per second.
//
//   mercavo-bench-raw-sales <pos.db with products> [seconds]
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

sqlite3* db = nullptr;
// Statements by their SQL text, so the text is parsed once and later sales reuse it.
std::map<std::string, sqlite3_stmt*> cache;

// Takes SQLITE_ROW and SQLITE_DONE as success too, so that it can wrap a step as well as an open,
// a prepare or an exec.
void check(int rc, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE)
        throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
}

// The reference lets the prepare write straight into the map's new null entry. Resetting on entry
// restarts the statement wherever its last use stopped, so two uses of the same text cannot be
// interleaved.
sqlite3_stmt* stmt(const std::string& sql) {
    auto& s = cache[sql];
    if (!s) check(sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr), sql.c_str());
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    return s;
}

// Binds the arguments in order, steps to the end, and returns the first column of the last row.
template <typename... A>
double run(const std::string& sql, A... args) {
    sqlite3_stmt* s = stmt(sql);
    int i = 0;
    // Picks the SQLite type from the C++ type. Arguments arrive by value, so a literal becomes
    // const char*; a std::string has to be passed as c_str(), since the integer branch would not
    // compile. The index is raised first because parameters count from 1.
    auto bind = [&](auto v) {
        ++i;
        if constexpr (std::is_same_v<decltype(v), const char*>)
            sqlite3_bind_text(s, i, v, -1, SQLITE_TRANSIENT);
        else if constexpr (std::is_floating_point_v<decltype(v)>)
            sqlite3_bind_double(s, i, v);
        else
            sqlite3_bind_int64(s, i, v);
    };
    (bind(args), ...);
    // Remains 0 for a statement without rows, such as an INSERT.
    double first = 0;
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) first = sqlite3_column_double(s, 0);
    check(rc, sql.c_str());
    return first;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "uso: mercavo-bench-raw-sales <pos.db> [segundos]\n");
        return 2;
    }
    const double seconds = argc > 2 ? std::atof(argv[2]) : 10;
    check(sqlite3_open(argv[1], &db), "open");
    // These are set before timing starts. With foreign keys on, the inserts include the cost of
    // checking their references.
    check(sqlite3_exec(db,
                       "PRAGMA busy_timeout = 5000; PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"
                       " PRAGMA foreign_keys = ON;",
                       nullptr, nullptr, nullptr),
          "pragmas");
    std::vector<int64_t> products;
    {
        // Read once, before the clock starts. Stock filled by bench/fill_database.cpp is at most
        // 400, so such a file needs larger quantities before a product qualifies here.
        sqlite3_stmt* s = stmt("SELECT id FROM products WHERE active = 1 AND stock_quantity > 1000");
        while (sqlite3_step(s) == SQLITE_ROW) products.push_back(sqlite3_column_int64(s, 0));
    }
    // Must come before the distribution below: with an empty list, size() - 1 would wrap around to
    // a huge index.
    if (products.empty()) throw std::runtime_error("no products with stock");
    // A fixed seed, so that runs over the same product list draw the same sequence.
    std::mt19937 rng(7);
    std::uniform_int_distribution<size_t> pick(0, products.size() - 1);

    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    int64_t sales = 0;
    // The time is checked between sales, so the last one may finish after the end; the rate uses
    // the time really elapsed.
    while (std::chrono::steady_clock::now() < end) {
        check(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), "begin");
        int64_t total = 0, cost = 0;
        std::vector<std::pair<int64_t, std::pair<int64_t, int64_t>>> lines;
        for (int l = 0; l < 5; ++l) {
            const int64_t p = products[pick(rng)];
            // Steps the statement directly because run returns a single column and both prices are
            // needed.
            sqlite3_stmt* s = stmt(
                "SELECT name, stock_quantity, purchase_price_pesos, sale_price_pesos FROM products WHERE id = ? AND active = 1");
            sqlite3_bind_int64(s, 1, p);
            check(sqlite3_step(s), "product");
            const int64_t unitCost = sqlite3_column_int64(s, 2), unitPrice = sqlite3_column_int64(s, 3);
            // The sum is not used; the query is there for its cost.
            run("SELECT COALESCE(SUM(quantity), 0) FROM cart_reservations WHERE product_id = ? AND expires_at > "
                "CURRENT_TIMESTAMP AND NOT (session_id = ? AND ticket_id = ?)",
                p, "", int64_t{0});
            run("UPDATE products SET stock_quantity = stock_quantity + ?, updated_at = CURRENT_TIMESTAMP WHERE id = ?", -1.0, p);
            // The quantity is 1, so the unit price is also the line total.
            total += unitPrice;
            cost += unitCost;
            lines.push_back({p, {unitCost, unitPrice}});
        }
        run("INSERT INTO sales (customer_id, user_id, subtotal_pesos, total_pesos, paid_pesos, credit_amount_pesos,"
            " change_due_pesos, cost_pesos, profit_pesos, status) VALUES (NULL, 1, ?, ?, ?, 0, 0, ?, ?, 'pagada')",
            total, total, total, cost, total - cost);
        // Read at once, because the next insert on this connection replaces the value.
        const int64_t sale = sqlite3_last_insert_rowid(db);
        const std::string reference = "venta " + std::to_string(sale);
        for (const auto& [p, prices] : lines) {
            run("INSERT INTO sale_items (sale_id, product_id, quantity, unit_cost_pesos, unit_price_pesos, line_total_pesos,"
                " profit_pesos) VALUES (?, ?, ?, ?, ?, ?, ?)",
                sale, p, 1.0, prices.first, prices.second, prices.second, prices.second - prices.first);
            run("INSERT INTO inventory_movements (product_id, user_id, type, quantity_delta, unit_cost_pesos,"
                " total_cost_pesos, reference) VALUES (?, ?, ?, ?, ?, ?, ?)",
                p, int64_t{1}, "salida", -1.0, prices.first, prices.first, reference.c_str());
        }
        run("INSERT INTO payments (sale_id, method, amount_pesos) VALUES (?, ?, ?)", sale, "efectivo", total);
        // One text for the four rows, so they share one prepared statement.
        const char* ledger =
            "INSERT INTO ledger_entries (sale_id, account_code, description, debit_pesos, credit_pesos) VALUES (?, ?, ?, ?, ?)";
        run(ledger, sale, "1105", "Caja y bancos", total, int64_t{0});
        run(ledger, sale, "4135", "Ingresos por ventas", int64_t{0}, total);
        run(ledger, sale, "6135", "Costo de mercancia vendida", cost, int64_t{0});
        run(ledger, sale, "1435", "Inventario", int64_t{0}, cost);
        run("SELECT COALESCE(SUM(debit_pesos), 0), COALESCE(SUM(credit_pesos), 0) FROM ledger_entries WHERE sale_id = ?", sale);
        check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), "commit");
        // Outside the transaction, so it commits on its own and a sale costs two commits.
        run("INSERT INTO audit_log (user_id, action, detail) VALUES (?, ?, ?)", int64_t{1}, "venta.creada", reference.c_str());
        ++sales;
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("raw SQLite: %lld sales in %.1f s = %.0f sales/s\n", static_cast<long long>(sales), elapsed, sales / elapsed);
    // Statements have to be finalized first, as sqlite3_close refuses a connection that still has
    // some.
    for (auto& [sql, s] : cache) sqlite3_finalize(s);
    sqlite3_close(db);
    return 0;
}
