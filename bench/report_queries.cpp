// Times the day-bound queries (the inventory report part by part, the sales history, the
// seller's last sale, the sales and accounting reports and the dashboard summary) on an existing
// pos.db, over one "probe" business day that holds the same sales on every database (600 sales
// of 3 lines on 2025-06-02, added when missing). Comparing a small and a large history thus
// compares only what the history costs.
//
//   mercavo-bench-reports <pos.db> [runs]
//
// Default 7 runs; prints each part and the median of its time in milliseconds, tab-separated.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/cash/cash.h"
#include "app/cash/cash_store.h"
#include "app/closings/closings_store.h"
#include "app/core/dates.h"
#include "app/reports/reports_store.h"
#include "app/stock/stock.h"
#include "app/sales/sales_store.h"
#include "app/stock/stock_store.h"
#include "db/database.h"
#include "db/migrations.h"

using namespace mercavo;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kProbeDay = "2025-06-02";
constexpr int kProbeSales = 600;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void addProbeDay(db::Database& db, const db::UtcRange& day) {
    db.transaction([&](db::Tx& tx) {
        if (*tx.queryInt64("SELECT COUNT(*) FROM sales WHERE created_at >= ? AND created_at < ?", day.start, day.end) > 0)
            return;
        const int64_t products = *tx.queryInt64("SELECT COUNT(*) FROM products");
        for (int n = 0; n < kProbeSales; ++n) {
            const std::string at = *tx.queryText("SELECT datetime(?, '+' || ? || ' seconds')", day.start, n * 120);
            tx.execute("INSERT INTO sales (user_id, subtotal_pesos, total_pesos, paid_pesos, cost_pesos, profit_pesos,"
                       " status, created_at) VALUES (1, 0, 0, 0, 0, 0, ?, ?)",
                       n % 33 == 0 ? "anulada" : "pagada", at);
            const int64_t sale = tx.lastInsertId();
            for (int line = 0; line < 3; ++line) {
                const int64_t product = 1 + (n * 7 + line * 13) % std::min<int64_t>(products, 5000);
                tx.execute("INSERT INTO sale_items (sale_id, product_id, quantity, unit_cost_pesos, unit_price_pesos,"
                           " line_total_pesos, profit_pesos) VALUES (?, ?, 2, 1000, 1500, 3000, 1000)",
                           sale, product);
                tx.execute("INSERT INTO inventory_movements (product_id, user_id, type, quantity_delta, unit_cost_pesos,"
                           " total_cost_pesos, reference, created_at) VALUES (?, 1, 'salida', -2, 1000, 2000, ?, ?)",
                           product, "venta " + std::to_string(sale), at);
            }
        }
    });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "uso: mercavo-bench-reports <pos.db> [runs]\n");
        return 2;
    }
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    auto db = db::Database::Open(argv[1]);
    db::Migrate(*db);
    const DateRange range{kProbeDay, kProbeDay};
    const db::UtcRange day = range.utc();
    addProbeDay(*db, day);

    const std::string& s = day.start;
    const std::string& e = day.end;
    std::vector<std::pair<const char*, std::function<void(db::Conn&)>>> parts = {
        {"value summary", [](db::Conn& c) { stock_store::valueSummary(c); }},
        {"units sold", [&](db::Conn& c) { InventoryValueSummary v; stock_store::unitsSoldInRange(c, s, e, v); }},
        {"top sold", [&](db::Conn& c) { stock_store::salesRanking(c, s, e, 15, true); }},
        {"least sold", [&](db::Conn& c) { stock_store::salesRanking(c, s, e, 15, false); }},
        {"movements", [&](db::Conn& c) { stock_store::movementsInRange(c, s, e, 500); }},
        {"without sales", [&](db::Conn& c) { stock_store::productsWithoutSales(c, s, e, 50); }},
        {"by category", [](db::Conn& c) { stock_store::valueByCategory(c); }},
        {"stock alerts", [](db::Conn& c) { stock_store::stockAlertCandidates(c); }},
        // The sales lookups of the same day.
        {"sales history", [&](db::Conn& c) { sales_store::history(c, s, e, 0, "", ""); }},
        {"history, seller", [&](db::Conn& c) { sales_store::history(c, s, e, 1, "", ""); }},
        {"last sale today", [&](db::Conn& c) { sales_store::lastSale(c, 1, s, e); }},
        // The sales and accounting reports and the dashboard summary over the same day.
        {"day report", [&](db::Conn& c) { readDayReport(c, kProbeDay); }},
        {"period sums, seller", [&](db::Conn& c) { DailyReport r; readMoneyFigures(c, {s, e, 1, std::nullopt}, r); }},
        {"top products", [&](db::Conn& c) { cash_store::topProducts(c, {s, e, std::nullopt, std::nullopt}, 10); }},
        {"report sales list", [&](db::Conn& c) { reports_store::saleRows(c, {s, e, std::nullopt, std::nullopt}); }},
        {"sales by cashier", [&](db::Conn& c) { reports_store::cashierSummaries(c, {s, e, std::nullopt, std::nullopt}); }},
        {"products sold", [&](db::Conn& c) { reports_store::productSales(c, {s, e, std::nullopt, std::nullopt}); }},
        {"sales by category", [&](db::Conn& c) { reports_store::categorySales(c, {s, e, std::nullopt, std::nullopt}); }},
        {"closings of the day", [&](db::Conn& c) {
             closings_store::closingCount(c, kProbeDay, kProbeDay, std::nullopt);
             closings_store::closingsBetween(c, kProbeDay, kProbeDay, 0, 0, true);
         }},
        {"summary, global", [&](db::Conn& c) { reports_store::globalSummary(c, s, e); }},
        {"summary, own sales", [&](db::Conn& c) { DailyReport r; cash_store::salesTotals(c, {s, e, 1, std::nullopt}, r); }},
        // The daily close and its review: a shift of seller 1 opened at the start of the day, the
        // day's figures over everyone, the close screen's lists and the review's histories.
        {"close: shift figures", [&](db::Conn& c) { readShiftReport(c, activeCashOpening{0, kProbeDay, 100000, 1, "", s}); }},
        {"close: shift top", [&](db::Conn& c) { cash_store::topProducts(c, {s, "", 1, std::nullopt}, 5); }},
        {"closings: recent", [](db::Conn& c) { closings_store::closingsBetween(c, "", "", 20, 1, false); }},
        {"closings: month", [](db::Conn& c) { closings_store::closingsBetween(c, "2025-06-01", "2025-06-30", 0, 0, true); }},
        {"closings: pending", [](db::Conn& c) { closings_store::pendingReviews(c, 50); }},
        {"closings: discrepancies", [](db::Conn& c) { closings_store::discrepancies(c, 0, "2025-01-01", "2025-12-31"); }},
        {"closings: adjustments", [&](db::Conn& c) { closings_store::adjustmentHistory(c, day, 0, 0); }},
    };
    const size_t kInventoryParts = 8;  // the first eight make up the inventory report
    double total = 0;
    for (size_t k = 0; k < parts.size(); ++k) {
        auto& [name, part] = parts[k];
        const bool inventoryPart = k < kInventoryParts;
        std::vector<double> times;
        for (int r = 0; r < runs; ++r) {
            auto t0 = Clock::now();
            db->read([&](db::Conn& c) { part(c); });
            times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
        if (inventoryPart) total += median(times);
        std::printf("%s\t%.2f\n", name, median(times));
    }
    std::printf("whole inventory report\t%.2f\n", total);
    return 0;
}
