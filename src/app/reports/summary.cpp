// The figures at the top of the accounting screen, refreshed by the client every few seconds.
#include "app/cash/cash_store.h"
#include "app/reports/reports.h"
#include "app/reports/reports_store.h"

namespace mercavo {

http::Json Summary::toJSON() const {
    // The three floating figures repeat the peso sums for clients that read them.
    http::Json out = {{"products", Products},
                      {"customers", Customers},
                      {"sales_today", http::jsonNumber(static_cast<double>(SalesPesos))},
                      {"profit_today", http::jsonNumber(static_cast<double>(ProfitPesos))},
                      {"credit_balance", http::jsonNumber(static_cast<double>(CreditPesos))},
                      {"sales_pesos", SalesPesos},
                      {"profit_pesos", ProfitPesos},
                      {"credit_pesos", CreditPesos},
                      {"show_global", ShowGlobal}};
    if (!Cashier.empty()) out["cashier"] = Cashier;
    out["sales_count"] = SalesCount;
    return out;
}

mercavo::Summary Reports::globalSummary() {
    const std::string today = cash_.today();
    const db::UtcRange day = DateRange{today, today}.utc();
    return s_.db.read([&](db::Conn& c) { return reports_store::globalSummary(c, day.start, day.end); });
}

mercavo::Summary Reports::Summary(int64_t callerId, bool callerIsAdmin) {
    if (callerIsAdmin) return globalSummary();

    mercavo::Summary out;
    // The caller's shift, of whatever date it was opened: its figures are not limited to today.
    if (auto opening = cash_.activeCashOpeningForUser(callerId)) {
        const DailyReport shift = cash_.reportForOpening(*opening);
        out.Cashier = opening->Cashier;
        out.SalesCount = shift.SalesCount;
        out.SalesPesos = shift.TotalSales;
        // Profit is hidden with the expected amounts from a cashier without that right.
        if (cash_.CanSeeExpectedCash(callerId)) out.ProfitPesos = shift.Profit;
        return out;
    }

    // Without a shift, the caller's own sales of today.
    const std::string today = cash_.today();
    const db::UtcRange day = DateRange{today, today}.utc();
    DailyReport own;
    s_.db.read([&](db::Conn& c) { cash_store::salesTotals(c, {day.start, day.end, callerId, std::nullopt}, own); });
    out.SalesCount = own.SalesCount;
    out.SalesPesos = own.TotalSales;
    out.ProfitPesos = own.Profit;
    return out;
}

}  // namespace mercavo
