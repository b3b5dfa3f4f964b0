// The inventory report: stock value, alerts, sellers and movements of a date range. Stock figures
// are what is free after live reservations; sales figures leave cancelled sales out.
#include <cmath>

#include "app/stock/stock.h"
#include "app/stock/stock_store.h"
#include "log.h"

namespace mercavo {

namespace {

// The alert lists answer null rather than [] when empty.
template <typename Row>
http::Json listOrNull(const std::vector<Row>& rows) {
    return rows.empty() ? http::Json(nullptr) : http::jsonArray(rows);
}

}  // namespace

http::Json InventoryValueSummary::toJSON() const {
    return {{"active_products", ActiveProducts},   {"inactive_products", InactiveProducts},
            {"total_units", TotalUnits},           {"total_cost_pesos", TotalCostPesos},
            {"total_retail_pesos", TotalRetailPesos}, {"potential_profit_pesos", PotentialProfitPesos},
            {"low_stock_count", LowStockCount},    {"out_of_stock_count", OutOfStockCount},
            {"units_sold", UnitsSold},             {"sales_total_pesos", SalesTotalPesos}};
}

http::Json InventoryMovementRow::toJSON() const {
    return {{"created_at", CreatedAt}, {"barcode", Barcode},         {"product", Product},     {"category", Category},
            {"type", Type},            {"quantity_delta", http::jsonNumber(QuantityDelta)}, {"reference", Reference}, {"user", User}};
}

http::Json InventorySalesRow::toJSON() const {
    return {{"product_id", ProductID}, {"barcode", Barcode}, {"product", Product}, {"category", Category},
            {"quantity", http::jsonNumber(Quantity)},    {"total_pesos", Total}, {"stock", http::jsonNumber(Stock)}};
}

http::Json InventoryCatalogRow::toJSON() const {
    return {{"id", ID},       {"barcode", Barcode},    {"name", Name},
            {"category", Category}, {"stock", http::jsonNumber(Stock)}, {"min_stock", http::jsonNumber(MinStock)},
            {"purchase_pesos", PurchasePesos}, {"sale_pesos", SalePesos}};
}

http::Json InventoryCategoryValue::toJSON() const {
    return {{"category", Category}, {"product_count", ProductCount}, {"units", Units},
            {"cost_pesos", CostPesos}, {"retail_pesos", RetailPesos}};
}

http::Json InventoryReport::toJSON() const {
    return {{"from", From},
            {"to", To},
            {"summary", Summary.toJSON()},
            {"movements", http::jsonArray(Movements)},
            {"top_sold", http::jsonArray(TopSold)},
            {"least_sold", http::jsonArray(LeastSold)},
            {"no_sales", http::jsonArray(NoSales)},
            {"by_category", http::jsonArray(ByCategory)},
            {"low_stock", listOrNull(LowStock)},
            {"out_of_stock", listOrNull(OutOfStock)}};
}

// The method has the same name as the struct and hides it inside the class, so the type has to be
// written with the struct keyword here and for the local variable below.
struct InventoryReport Stock::InventoryReport(const DateRange& range) {
    // Applies to each alert list on its own, so a report can carry up to 60 alert rows.
    constexpr size_t kAlertLimit = 30;
    try {
        // Housekeeping ahead of the queries. The available stock expression already ignores
        // expired reservations, so when this delete fails the figures are still right and the
        // error is merely logged.
        s_.db.run([](db::Conn& c) { stock_store::purgeExpiredReservations(c); });
    } catch (const std::exception& e) {
        logf("no se pudieron borrar las reservas vencidas: {}", e.what());
    }
    // The report echoes the range as it was asked for, while the queries compare stored UTC texts:
    // start is included and end is excluded.
    const db::UtcRange utc = range.utc();
    struct InventoryReport report;
    report.From = range.from;
    report.To = range.to;
    s_.db.read([&](db::Conn& c) {
        report.Summary = stock_store::valueSummary(c);
        try {
            // Must follow valueSummary, whose assignment replaces the whole summary, including the
            // two sold fields filled here.
            stock_store::unitsSoldInRange(c, utc.start, utc.end, report.Summary);
        } catch (const std::exception& e) {
            // The sold figures are a side note of the summary: without them the report still stands.
            report.Summary.UnitsSold = report.Summary.SalesTotalPesos = 0;
            logf("error en unidades vendidas del informe de inventario: {}", e.what());
        }
        report.TopSold = stock_store::salesRanking(c, utc.start, utc.end, 15, true);
        // Both rankings draw on the products sold in the range, so with 15 or fewer of them the
        // two lists hold the same products in different orders.
        report.LeastSold = stock_store::salesRanking(c, utc.start, utc.end, 15, false);
        report.Movements = stock_store::movementsInRange(c, utc.start, utc.end, 500);
        report.NoSales = stock_store::productsWithoutSales(c, utc.start, utc.end, 50);
        report.ByCategory = stock_store::valueByCategory(c);
        // Rows come with the lowest stock first, so a full list has kept the most urgent products.
        // The caps are applied here and not in SQL because the choice of list depends on the
        // rounded figure.
        for (auto& row : stock_store::stockAlertCandidates(c)) {
            // A stock of 0.4 rounds to 0 and is listed as out of stock; 0.5 rounds to 1 and can be
            // listed as low. The summary counts use the unrounded figure and no cap, so they need
            // not equal the list lengths.
            const double rounded = std::round(row.Stock);  // halves away from zero
            if (rounded > 0) {
                // A minimum of 0 means no low-stock alert. With a rounded stock of 5, a minimum of
                // 5 lists the product and a minimum of 4 does not.
                if (row.MinStock > 0 && row.MinStock >= rounded && report.LowStock.size() < kAlertLimit)
                    report.LowStock.push_back(std::move(row));
            } else if (report.OutOfStock.size() < kAlertLimit) {
                report.OutOfStock.push_back(std::move(row));
            }
        }
    });
    return report;
}

}  // namespace mercavo
