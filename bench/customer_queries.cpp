// Times the customer statement and the receivables summary on an existing pos.db. The statement
// is of one "probe" customer with 5,000 credit sales and 5,000 payments spread over four years
// (added when missing), so a small and a large database compare only what the rest of the
// history costs.
//
//   mercavo-bench-customers <pos.db> [runs]
//
// Default 7 runs; prints each query and the median of its time in milliseconds, tab-separated.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/customers/customers.h"
#include "app/customers/customers_store.h"
#include "db/database.h"
#include "db/migrations.h"

using namespace mercavo;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kProbeCustomer = "CLIENTE SONDA";
constexpr int kProbeSales = 5000;
constexpr int kProbePayments = 5000;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int64_t addProbeCustomer(db::Database& db) {
    return db.transaction([&](db::Tx& tx) {
        if (auto id = tx.queryInt64("SELECT id FROM customers WHERE name = ?", kProbeCustomer)) return *id;
        tx.execute("INSERT INTO customers (name, credit_limit_pesos) VALUES (?, 1000000000)", kProbeCustomer);
        const int64_t customer = tx.lastInsertId();
        // Every four hours and a half from 2022-01-01: a credit sale of 10 000, then a payment of 9 000.
        for (int n = 0; n < kProbeSales; ++n) {
            const std::string at = *tx.queryText("SELECT datetime('2022-01-01 15:00:00', '+' || ? || ' minutes')", n * 270);
            tx.execute("INSERT INTO sales (customer_id, user_id, subtotal_pesos, total_pesos, paid_pesos, credit_amount_pesos,"
                       " cost_pesos, profit_pesos, status, created_at) VALUES (?, 1, 10000, 10000, 0, 10000, 6000, 4000,"
                       " 'credito', ?)",
                       customer, at);
            const int64_t sale = tx.lastInsertId();
            tx.execute("INSERT INTO payments (sale_id, method, amount_pesos, created_at) VALUES (?, 'credito', 10000, ?)", sale,
                       at);
            if (n < kProbePayments)
                tx.execute("INSERT INTO customer_payments (customer_id, user_id, method, amount_pesos, created_at)"
                           " VALUES (?, 1, 'efectivo', 9000, datetime(?, '+1 hour'))",
                           customer, at);
        }
        tx.execute("UPDATE customers SET balance_pesos = ? WHERE id = ?",
                   int64_t{kProbeSales} * 10000 - int64_t{kProbePayments} * 9000, customer);
        return customer;
    });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "uso: mercavo-bench-customers <pos.db> [runs]\n");
        return 2;
    }
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    auto db = db::Database::Open(argv[1]);
    db::Migrate(*db);
    const int64_t probe = addProbeCustomer(*db);

    std::vector<std::pair<const char*, std::function<void(db::Conn&)>>> queries = {
        {"customer statement", [&](db::Conn& c) {
             auto payments = customers_store::payments(c, probe);
             auto sales = customers_store::creditSales(c, probe);
             auto ledger = buildCustomerLedger(payments, sales);
             if (ledger.size() != payments.size() + sales.size()) std::abort();
         }},
        {"receivables summary", [](db::Conn& c) { customers_store::summaryRows(c); }},
    };
    for (auto& [name, query] : queries) {
        std::vector<double> times;
        for (int r = 0; r < runs; ++r) {
            auto t0 = Clock::now();
            db->read([&](db::Conn& c) { query(c); });
            times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
        std::printf("%s\t%.2f\n", name, median(times));
    }
    return 0;
}
