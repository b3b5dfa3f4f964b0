// Builds a pos.db as a busy shop would have it after several years, to measure start-up and
// queries on realistic volumes. The schema is created by Migrate; the rows are then written in
// one transaction with prepared statements.
//
//   mercavo-bench-fill <new pos.db> [--sales N] [--products N] [--customers N]
//                      [--customer-payments N] [--closings N] [--seed N]
//
// Defaults: 1,000,000 sales of 3 lines each over four years, with their payments, stock
// movements, journal rows and audit rows; 20,000 products; 5,000 customers; 200,000 customer
// payments; 5,000 shifts with their closes; supplier payments. The file must not exist yet.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/database.h"
#include "db/migrations.h"

namespace {

using Clock = std::chrono::steady_clock;

// Holds the defaults that parse overwrites in place; an empty path means that no file name has
// been seen yet.
struct Options {
    std::string path;
    int64_t sales = 1'000'000;
    int64_t products = 20'000;
    int64_t customers = 5'000;
    int64_t customerPayments = 200'000;
    int64_t closings = 5'000;
    // Seeds the one generator in fill. With the same counts and standard library, the same seed
    // repeats the same rows; another library may map the generator's output to ranges differently.
    uint64_t seed = 20240501;
};

// Walks the arguments once. The map points each count flag at its field in o, so storing through
// the pointer fills the struct, and a new count option needs just a field and a map entry.
Options parse(int argc, char** argv) {
    Options o;
    std::map<std::string, int64_t*> counts = {{"--sales", &o.sales},
                                              {"--products", &o.products},
                                              {"--customers", &o.customers},
                                              {"--customer-payments", &o.customerPayments},
                                              {"--closings", &o.closings}};
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // A flag given last, without a value, fails the i + 1 test here and ends in the final
        // branch as an unknown argument.
        if (counts.count(arg) && i + 1 < argc) {
            *counts[arg] = std::stoll(argv[++i]);
        } else if (arg == "--seed" && i + 1 < argc) {
            // stoull, like stoll above, throws when the text does not start with a number; main
            // catches it and prints the error.
            o.seed = std::stoull(argv[++i]);
        } else if (o.path.empty() && arg.rfind("--", 0) != 0) {
            // Taken once: a second argument without dashes finds path already set and is rejected
            // as unknown.
            o.path = arg;
        } else {
            throw std::runtime_error("argumento desconocido: " + arg);
        }
    }
    if (o.path.empty()) throw std::runtime_error("falta la ruta del archivo");
    // Products and customers are upper bounds of pick(1, N), which needs N to be at least 1. Sales
    // and customer payments may be 0, as their loops then do not run.
    if (o.products < 1 || o.customers < 1 || o.closings < 1 || o.sales < 0 || o.customerPayments < 0)
        throw std::runtime_error("cantidades invalidas");
    return o;
}

// A thin prepared statement for the bulk writes.
class Insert {
public:
    // If preparing fails, the exception leaves the constructor and the destructor does not run;
    // SQLite sets the statement to null in that case, so nothing is left to finalize.
    Insert(sqlite3* db, const char* sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &st_, nullptr) != SQLITE_OK) fail();
    }
    ~Insert() { sqlite3_finalize(st_); }
    // Columns count from 1, matching ?1, ?2 in the SQL. Returning *this lets a row be bound and
    // run in one chain.
    Insert& i(int col, int64_t v) {
        sqlite3_bind_int64(st_, col, v);
        return *this;
    }
    Insert& r(int col, double v) {
        sqlite3_bind_double(st_, col, v);
        return *this;
    }
    // SQLITE_TRANSIENT makes SQLite copy the text at once. The closings need that: they bind
    // stamp(closed) in one statement and call run in a later one, when the temporary string is
    // gone.
    Insert& t(int col, const std::string& v) {
        sqlite3_bind_text(st_, col, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // Needed because sqlite3_reset keeps the bindings: a column that is not bound again would
    // repeat the previous row's value.
    Insert& null(int col) {
        sqlite3_bind_null(st_, col);
        return *this;
    }
    // An INSERT yields no rows, so a result other than SQLITE_DONE is an error. The reset makes
    // the statement ready for the next row, and the returned rowid is that of the row just
    // written.
    int64_t run() {
        if (sqlite3_step(st_) != SQLITE_DONE) fail();
        sqlite3_reset(st_);
        return sqlite3_last_insert_rowid(db_);
    }

private:
    [[noreturn]] void fail() { throw std::runtime_error(sqlite3_errmsg(db_)); }
    sqlite3* db_;
    sqlite3_stmt* st_ = nullptr;
};

// Accepts several statements separated by semicolons. The message is copied before it is freed,
// because SQLite allocated it and the throw leaves the function.
void exec(sqlite3* db, const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::string message = err ? err : "error";
        sqlite3_free(err);
        throw std::runtime_error(message);
    }
}

// Gives UTC text in the layout of SQLite's own datetime(), so comparing the strings compares the
// moments. 1609459200 becomes "2021-01-01 00:00:00": 19 characters, which with the terminator fill
// the 20 bytes of buf.
std::string stamp(int64_t unixSeconds) {
    std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[20];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

// The business date of a UTC moment in Bogotá (UTC-5, no daylight saving).
std::string bogotaDate(int64_t unixSeconds) { return stamp(unixSeconds - 5 * 3600).substr(0, 10); }

// Kept in memory so that a sale line finds its prices without a query. The product with id k sits
// at index k - 1, which relies on the products table being empty before fill.
struct Product {
    int64_t cost;
    int64_t price;
};

// Expects a freshly migrated file, since it looks up roles and permissions by query. Users,
// categories, products and customers go first because later rows draw their ids from known ranges.
// The tables share one generator, so adding or removing a pick call changes the values drawn after
// it.
void fill(const Options& o) {
    std::mt19937_64 rng(o.seed);
    // Both bounds are included, and lo must not exceed hi.
    auto pick = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); };

    sqlite3* db = nullptr;
    if (sqlite3_open(o.path.c_str(), &db) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
    // Bulk loading: no journal, no syncing, a large page cache for the index updates. The file
    // goes back to write-ahead logging at the end, as the program uses it.
    exec(db, "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; PRAGMA cache_size = -1500000;"
             " PRAGMA temp_store = MEMORY; PRAGMA foreign_keys = OFF;");
    exec(db, "BEGIN");

    // Four years of trading, ending at the start of 2025 (UTC).
    const int64_t start = 1609459200;  // 2021-01-01 00:00:00
    const int64_t end = 1735689600;    // 2025-01-01 00:00:00
    // 126,230,400 seconds, or 1461 days, as 2024 is a leap year. Rows are placed at start + span *
    // n / count, multiplying first because n / count alone would be 0 in integer arithmetic.
    const int64_t span = end - start;

    // People: the administrator and eight cashiers.
    Insert user(db, "INSERT INTO users (username, password_hash, role_id, first_name, last_name, created_at)"
                    " VALUES (?1, 'x', (SELECT id FROM roles WHERE name = ?2), ?3, ?4, ?5)");
    // Inserted first so that the administrator gets id 1, which the reviewed closings below use as
    // their reviewer.
    user.t(1, "admin").t(2, "admin").t(3, "").t(4, "").t(5, stamp(start)).run();
    const int cashiers = 8;
    for (int k = 1; k <= cashiers; ++k)
        user.t(1, "cajero" + std::to_string(k)).t(2, "cajero").t(3, "Cajero").t(4, std::to_string(k)).t(5, stamp(start)).run();
    // Gives the users the permissions of their role, then gives the administrator the complete
    // set; OR IGNORE passes over the pairs that the first statement already wrote.
    exec(db, "INSERT INTO user_permissions (user_id, permission_id)"
             " SELECT u.id, rp.permission_id FROM users u JOIN role_permissions rp ON rp.role_id = u.role_id;"
             " INSERT OR IGNORE INTO user_permissions SELECT u.id, p.id FROM users u, permissions p WHERE u.username = 'admin';");
    // Ids 2 to 9, which follow from the insert order above: the administrator, then the eight
    // cashiers.
    auto cashierId = [&] { return pick(2, 1 + cashiers); };

    Insert category(db, "INSERT INTO categories (name, created_at) VALUES (?1, ?2)");
    // Starts with the id of a category that must already exist; the twelve inserted below bring
    // the choice to thirteen.
    std::vector<int64_t> categories{1};  // GENERAL
    for (const char* name : {"ABARROTES", "BEBIDAS", "LACTEOS", "ASEO", "CARNES", "FRUVER", "PANADERIA", "SNACKS",
                             "LICORES", "CUIDADO PERSONAL", "MASCOTAS", "PAPELERIA"})
        categories.push_back(category.t(1, name).t(2, stamp(start)).run());

    std::vector<Product> products;
    products.reserve(static_cast<size_t>(o.products));
    Insert product(db, "INSERT INTO products (barcode, name, stock_quantity, min_stock_quantity, purchase_price_pesos,"
                       " sale_price_pesos, active, created_at, updated_at, category_id, supplier)"
                       " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8, ?9, ?10)");
    for (int64_t k = 1; k <= o.products; ++k) {
        // A multiple of 50 from 250 to 100,000 pesos.
        int64_t cost = pick(5, 2000) * 50;
        // Adds 15 to 60 percent and rounds up to the next 50. A cost of 250 at 115 percent gives
        // 287 after truncation, 336 with the 49 added, and 6 * 50 = 300. The price therefore stays
        // above the cost.
        int64_t price = (cost * pick(115, 160) / 100 + 49) / 50 * 50;
        products.push_back({cost, price});
        char barcode[24];
        // Two fixed digits and the number padded to eleven make 13 characters, such as
        // 7700000000001 for the first product, and different products get different codes.
        std::snprintf(barcode, sizeof barcode, "77%011lld", static_cast<long long>(k));
        // pick(0, 49) is 0 once in fifty, so about 2 percent of the products are inactive; sales
        // draw from those too. Creation dates fall in the first quarter of the span, and ?8 fills
        // both created_at and updated_at.
        product.t(1, barcode)
            .t(2, "Producto " + std::to_string(k))
            .r(3, static_cast<double>(pick(0, 400)))
            .r(4, static_cast<double>(pick(0, 20)))
            .i(5, cost)
            .i(6, price)
            .i(7, pick(0, 49) ? 1 : 0)
            .t(8, stamp(start + pick(0, span / 4)))
            .i(9, categories[static_cast<size_t>(pick(0, static_cast<int64_t>(categories.size()) - 1))])
            .t(10, "Proveedor " + std::to_string(pick(1, 150)))
            .run();
    }

    Insert customer(db, "INSERT INTO customers (name, document, phone, credit_limit_pesos, balance_pesos, created_at)"
                        " VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    // The balance is a draw of 0 to 40,000, not a sum of the sales and payments written below. It
    // stays under the limit, which is at least 50,000.
    for (int64_t k = 1; k <= o.customers; ++k)
        customer.t(1, "Cliente " + std::to_string(k))
            .t(2, std::to_string(10'000'000 + k))
            .t(3, "300" + std::to_string(1'000'000 + k))
            .i(4, pick(1, 20) * 50'000)
            .i(5, pick(0, 40) * 1'000)
            .t(6, stamp(start + pick(0, span)))
            .run();

    // Sales with their lines, payments, stock movements, journal rows and audit rows, in time order.
    Insert sale(db, "INSERT INTO sales (customer_id, user_id, subtotal_pesos, total_pesos, paid_pesos, credit_amount_pesos,"
                    " change_due_pesos, cost_pesos, profit_pesos, status, created_at)"
                    " VALUES (?1, ?2, ?3, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
    Insert item(db, "INSERT INTO sale_items (sale_id, product_id, quantity, unit_cost_pesos, unit_price_pesos,"
                    " line_total_pesos, profit_pesos) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    Insert payment(db, "INSERT INTO payments (sale_id, method, amount_pesos, created_at) VALUES (?1, ?2, ?3, ?4)");
    Insert movement(db, "INSERT INTO inventory_movements (product_id, user_id, type, quantity_delta, unit_cost_pesos,"
                        " total_cost_pesos, reference, created_at) VALUES (?1, ?2, 'salida', ?3, ?4, ?5, ?6, ?7)");
    Insert ledger(db, "INSERT INTO ledger_entries (sale_id, account_code, description, debit_pesos, credit_pesos, created_at)"
                      " VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    Insert audit(db, "INSERT INTO audit_log (user_id, action, detail, created_at) VALUES (?1, ?2, ?3, ?4)");
    // Repeating an entry weights the draw: three of five give 60 percent cash. The array size must
    // agree with pick(0, 4) below.
    const char* methods[] = {"efectivo", "efectivo", "efectivo", "transferencia", "tarjeta"};
    // Writes one side of a journal entry; a saleId of 0 is stored as NULL. Callers pass 0 for the
    // other side and must post matching debits and credits themselves, as nothing here compares
    // them.
    auto post = [&](int64_t saleId, const char* account, const std::string& description, int64_t debit, int64_t credit,
                    const std::string& at) {
        if (debit == credit) return;  // a row is never all zero
        if (saleId > 0)
            ledger.i(1, saleId);
        else
            ledger.null(1);
        ledger.t(2, account).t(3, description).i(4, debit).i(5, credit).t(6, at).run();
    };
    for (int64_t n = 0; n < o.sales; ++n) {
        // Spreads the sales evenly and adds up to 59 seconds. A million sales are about 126
        // seconds apart, so they stay in time order; beyond roughly 2.1 million the gap drops
        // under a minute and neighbours can swap.
        int64_t when = start + span * n / std::max<int64_t>(o.sales, 1) + pick(0, 59);
        std::string at = stamp(when);
        int64_t cashier = cashierId();
        struct Line {
            int64_t product;
            int64_t qty;
        } lines[3];
        int64_t total = 0, cost = 0;
        // The lines are drawn independently, so a product can appear twice in one sale.
        for (auto& l : lines) {
            l.product = pick(1, o.products);
            l.qty = pick(1, 3);
            const Product& p = products[static_cast<size_t>(l.product - 1)];
            total += p.price * l.qty;
            cost += p.cost * l.qty;
        }
        // One roll sets the kind of sale, so credit and cancelled cannot coincide: 0 to 6 is
        // credit, 7 to 14 paid with a known customer, 15 to 96 paid without one, 97 to 99
        // cancelled.
        int roll = static_cast<int>(pick(0, 99));
        bool credit = roll < 7;
        bool cancelled = roll >= 97;
        // The condition groups as (credit || roll < 15), so a credit sale has a customer; 0 stands
        // for none.
        int64_t customerId = credit || roll < 15 ? pick(1, o.customers) : 0;
        const char* method = methods[pick(0, 4)];
        // Cash is recognised by its first letter, so another method starting with 'e' would also
        // get change. The amount is 0 to 2,000 in steps of 100.
        int64_t change = !credit && method[0] == 'e' ? pick(0, 20) * 100 : 0;
        int64_t paid = credit ? 0 : total;
        if (customerId)
            sale.i(1, customerId);
        else
            sale.null(1);
        int64_t saleId = sale.i(2, cashier)
                             .i(3, total)
                             .i(4, paid)
                             .i(5, credit ? total : 0)
                             .i(6, change)
                             .i(7, cost)
                             .i(8, total - cost)
                             .t(9, cancelled ? "anulada" : credit ? "credito" : "pagada")
                             .t(10, at)
                             .run();
        std::string reference = "venta " + std::to_string(saleId);
        for (const auto& l : lines) {
            const Product& p = products[static_cast<size_t>(l.product - 1)];
            item.i(1, saleId)
                .i(2, l.product)
                .r(3, static_cast<double>(l.qty))
                .i(4, p.cost)
                .i(5, p.price)
                .i(6, p.price * l.qty)
                .i(7, (p.price - p.cost) * l.qty)
                .run();
            // Mirrors the sale line with the sign reversed: selling 2 units that cost 250 records
            // -2 and a total cost of 500.
            movement.i(1, l.product)
                .i(2, cashier)
                .r(3, -static_cast<double>(l.qty))
                .i(4, p.cost)
                .i(5, p.cost * l.qty)
                .t(6, reference)
                .t(7, at)
                .run();
        }
        // A credit sale also gets a payment row for its full total, under the method "credito",
        // while its paid_pesos stays 0.
        payment.i(1, saleId).t(2, credit ? "credito" : method).i(3, total).t(4, at).run();
        // The four rows balance: with a total of 900 and a cost of 750, debits and credits both
        // reach 1,650. Credit changes just the account of the first row.
        post(saleId, credit ? "1305" : "1105", "Venta " + std::to_string(saleId), total, 0, at);
        post(saleId, "4135", "Ingreso venta " + std::to_string(saleId), 0, total, at);
        post(saleId, "6135", "Costo venta " + std::to_string(saleId), cost, 0, at);
        post(saleId, "1435", "Salida inventario venta " + std::to_string(saleId), 0, cost, at);
        audit.i(1, cashier).t(2, "venta.creada").t(3, "venta " + std::to_string(saleId)).t(4, at).run();
    }

    Insert abono(db, "INSERT INTO customer_payments (customer_id, user_id, method, amount_pesos, note, created_at)"
                     " VALUES (?1, ?2, ?3, ?4, '', ?5)");
    for (int64_t n = 0; n < o.customerPayments; ++n) {
        std::string at = stamp(start + span * n / std::max<int64_t>(o.customerPayments, 1));
        int64_t amount = pick(1, 100) * 1'000;
        abono.i(1, pick(1, o.customers)).i(2, cashierId()).t(3, pick(0, 2) ? "efectivo" : "transferencia").i(4, amount).t(5, at).run();
        // The two rows carry the same amount on opposite sides and belong to no sale, hence the 0.
        post(0, "1105", "Abono cliente", amount, 0, at);
        post(0, "1305", "Abono cliente", 0, amount, at);
    }

    // Supplier payments: a few a day.
    Insert supplier(db, "INSERT INTO supplier_payments (user_id, method, amount_pesos, justification, created_at)"
                        " VALUES (?1, ?2, ?3, 'Pago a proveedor', ?4)");
    // With the default 5,000 shifts this makes 10,000 payments, close to seven a day.
    const int64_t supplierPayments = o.closings * 2;
    for (int64_t n = 0; n < supplierPayments; ++n) {
        std::string at = stamp(start + span * n / supplierPayments);
        int64_t amount = pick(1, 200) * 1'000;
        supplier.i(1, cashierId()).t(2, pick(0, 1) ? "efectivo" : "transferencia").i(3, amount).t(4, at).run();
        post(0, "5135", "Pago a proveedor", amount, 0, at);
        post(0, "1105", "Pago a proveedor", 0, amount, at);
    }

    // Shifts, each ended by its close; most confirmed, a few with a difference.
    Insert opening(db, "INSERT INTO cash_openings (business_date, opening_cash_pesos, user_id, created_at, closed_at)"
                       " VALUES (?1, ?2, ?3, ?4, ?5)");
    Insert closing(db, "INSERT INTO cash_closings (closed_at, user_id, business_date, sales_count, total_sales_pesos,"
                       " cash_pesos, expected_cash_pesos, counted_cash_pesos, difference_pesos, opening_cash_pesos,"
                       " opening_id, cashier_user_id, review_status, reviewed_by_user_id, reviewed_at, had_discrepancy)"
                       " VALUES (?1, ?2, ?3, ?4, ?5, ?5, ?6, ?7, ?8, ?9, ?10, ?2, ?11, ?12, ?13, ?14)");
    for (int64_t n = 0; n < o.closings; ++n) {
        // 5,000 shifts start about seven hours apart and last eight, so neighbours overlap by
        // almost an hour and the last one closes shortly after the end of the span.
        int64_t opened = start + span * n / o.closings;
        int64_t closed = opened + 8 * 3600;
        int64_t cashier = cashierId();
        int64_t openingCash = pick(1, 10) * 10'000;
        // The business date follows the local day of the opening: the first shift opens at
        // 2021-01-01 00:00 UTC and so belongs to 2020-12-31.
        int64_t openingId = opening.t(1, bogotaDate(opened)).i(2, openingCash).i(3, cashier).t(4, stamp(opened)).t(5, stamp(closed)).run();
        // The count and the cash are drawn, not added up from the sales table, so they will not
        // match the sales of the shift.
        int64_t sales = pick(100, 400);
        int64_t cash = sales * pick(8, 20) * 1'000;
        // Nine in ten are 0, and the remaining draw can be 0 too, so about 9 percent of the closes
        // show a difference.
        int64_t difference = pick(0, 9) ? 0 : pick(-5, 5) * 1'000;
        // The last 20 shifts stay pending; with 20 or fewer, none is confirmed.
        bool confirmed = n < o.closings - 20;
        // Counted minus expected equals the difference: cash of 800,000, an opening of 10,000 and
        // a difference of -2,000 give 810,000 expected and 808,000 counted.
        closing.t(1, stamp(closed))
            .i(2, cashier)
            .t(3, bogotaDate(opened))
            .i(4, sales)
            .i(5, cash)
            .i(6, cash + openingCash)
            .i(7, cash + openingCash + difference)
            .i(8, difference)
            .i(9, openingCash)
            .i(10, openingId)
            .t(11, confirmed ? "confirmado" : "pendiente");
        // Both columns are bound in either case, or a pending close would inherit the reviewer and
        // time of the confirmed one before it.
        if (confirmed)
            closing.i(12, 1).t(13, stamp(closed + 3600));
        else
            closing.null(12).null(13);
        closing.i(14, confirmed && difference != 0 ? 1 : 0).run();
    }

    exec(db, "COMMIT");
    // Has to follow the COMMIT, because SQLite cannot enter write-ahead logging inside a
    // transaction. The mode is stored in the file.
    exec(db, "PRAGMA journal_mode = WAL");
    sqlite3_close(db);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        Options o = parse(argc, argv);
        if (std::filesystem::exists(o.path)) throw std::runtime_error(o.path + " ya existe");
        auto t0 = Clock::now();
        {
            // The block lets go of this database before fill opens its own connection, as leaving
            // write-ahead logging needs the file to itself.
            auto db = mercavo::db::Database::Open(o.path);
            mercavo::db::Migrate(*db);
        }
        fill(o);
        double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        std::printf("%s: %lld sales, %lld products, %lld customers, %lld customer payments, %lld closings\n",
                    o.path.c_str(), static_cast<long long>(o.sales), static_cast<long long>(o.products),
                    static_cast<long long>(o.customers), static_cast<long long>(o.customerPayments),
                    static_cast<long long>(o.closings));
        std::printf("generated in %.1f s, %.1f MiB\n", seconds,
                    static_cast<double>(std::filesystem::file_size(o.path)) / (1024.0 * 1024.0));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
    return 0;
}
