/*
 * Turns the sales of a business-date range into the answers of the accounting reports and settles
 * whose sales each caller gets. The dates and the caller become a MoneyScope, the store queries
 * run on it inside s_.db.read, and the filled structs write themselves out through toJSON. The
 * sums of a range come from reportForPeriod, which serves both the period report and a cashier's
 * own day. The two breakdowns settle the cashier first, through accountingCashierScope, and only
 * then build the scope from the id it answers. No result is kept between calls.
 */
#include "app/reports/reports.h"

#include "app/cash/cash_store.h"
#include "app/core/errors.h"
#include "app/closings/closings_store.h"
#include "app/reports/reports_store.h"
#include "app/users/users.h"

namespace mercavo {

namespace {

// Passed to topProducts as its limit by both the date and the period report.
constexpr int64_t kTopLimit = 10;

// The sales of a business-date range, of one cashier or of everyone.
MoneyScope rangeScope(const DateRange& range, std::optional<int64_t> cashierId) {
    // Business dates become UTC bounds here because the scope is matched against created_at, which
    // is stored in UTC.
    const db::UtcRange utc = range.utc();
    return {utc.start, utc.end, cashierId, std::nullopt};
}

// Fills the heading only; the caller then sets either Products or Categories.
SalesBreakdownReport breakdown(const DateRange& range, const CashierScope& who) {
    SalesBreakdownReport out;
    out.From = range.from;
    out.To = range.to;
    out.CashierID = who.ID;
    out.Cashier = who.Label;
    return out;
}

// A breakdown's sales: the cashier's, or everyone's for cashier 0.
MoneyScope breakdownScope(const DateRange& range, int64_t cashierId) {
    // Id 0 has to become an unset filter: passed on as a number it would select the sales of user
    // 0, not everyone's. So 0 gives nullopt and 7 gives 7.
    return rangeScope(range, cashierId == 0 ? std::nullopt : std::optional<int64_t>(cashierId));
}

}  // namespace

http::Json SaleRow::toJSON() const {
    http::Json out = {{"id", ID}, {"created_at", CreatedAt}};
    if (!Cashier.empty()) out["cashier"] = Cashier;
    // Unlike the cashier, the customer key is written even when empty, which is what saleRows
    // gives for a sale without a customer.
    out["customer"] = Customer;
    out["total_pesos"] = TotalPesos;
    out["paid_pesos"] = PaidPesos;
    out["credit_pesos"] = CreditPesos;
    out["change_pesos"] = ChangePesos;
    out["profit_pesos"] = ProfitPesos;
    out["status"] = Status;
    return out;
}

http::Json DateCashierSummary::toJSON() const {
    return {{"user_id", UserID},
            {"cashier", Cashier},
            {"sales_count", SalesCount},
            {"total_sales", TotalSales},
            {"profit_pesos", ProfitPesos}};
}

http::Json DateReport::toJSON() const {
    http::Json out = {{"report", Report.toJSON()}, {"top", http::jsonArray(Top)}, {"sales", http::jsonArray(Sales)}};
    // A date without counted sales has no seller rows, so "cashiers" is missing then, while "top"
    // and "sales" are still present.
    if (!Cashiers.empty()) out["cashiers"] = http::jsonArray(Cashiers);
    return out;
}

http::Json PeriodReport::toJSON() const {
    return {{"from", From},
            {"to", To},
            {"sales_count", SalesCount},
            {"total_sales", TotalSales},
            {"cash", Cash},
            {"transfer", Transfer},
            {"card", Card},
            {"abono_cash", AbonoCash},
            {"abono_transfer", AbonoTransfer},
            {"supplier_cash", SupplierCash},
            {"supplier_transfer", SupplierTransfer},
            {"credit", Credit},
            {"change", Change},
            {"cost", Cost},
            {"profit", Profit},
            {"total_transfer", TotalTransfer},
            {"closing_count", ClosingCount}};
}

http::Json PeriodDateReport::toJSON() const {
    return {{"report", Report.toJSON()},
            {"top", http::jsonArray(Top)},
            {"sales", http::jsonArray(Sales)},
            {"closings", http::jsonArray(Closings)}};
}

http::Json ProductSalesRow::toJSON() const {
    return {{"product", Product},
            {"category", Category},
            {"quantity", http::jsonNumber(Quantity)},
            {"total_pesos", TotalPesos},
            {"profit_pesos", ProfitPesos},
            {"sale_count", SaleCount}};
}

http::Json CategorySalesRow::toJSON() const {
    return {{"category", Category},
            {"quantity", http::jsonNumber(Quantity)},
            {"total_pesos", TotalPesos},
            {"profit_pesos", ProfitPesos},
            {"sale_count", SaleCount}};
}

http::Json SalesBreakdownReport::toJSON() const {
    http::Json out = {{"from", From}, {"to", To}, {"cashier_id", CashierID}, {"cashier", Cashier}};
    // When nothing was sold neither list is written, so a reader has to take a missing key as no
    // rows.
    if (!Products.empty()) out["products"] = http::jsonArray(Products);
    if (!Categories.empty()) out["categories"] = http::jsonArray(Categories);
    return out;
}

// A single date is a range whose two ends are equal. The branches fill the same DateReport from
// different sources: readDayReport for an administrator, a copy of reportForPeriod's sums for a
// cashier.
DateReport Reports::SalesByDate(const std::string& date, int64_t callerId, bool callerIsAdmin) {
    const DateRange day{date, date};
    DateReport out;
    if (callerIsAdmin) {
        const MoneyScope scope = rangeScope(day, std::nullopt);
        s_.db.read([&](db::Conn& c) {
            out.Report = readDayReport(c, date);
            out.Top = cash_store::topProducts(c, scope, kTopLimit);
            out.Sales = reports_store::saleRows(c, scope);
            out.Cashiers = reports_store::cashierSummaries(c, scope);
        });
        return out;
    }

    // A cashier's own day: no opening amount nor expected amounts, which belong to shifts; the
    // transfers are already net of the cashier's supplier transfers.
    const PeriodReport period = reportForPeriod(day, callerId, false);
    DailyReport& r = out.Report;
    r.Date = date;
    r.SalesCount = period.SalesCount;
    r.TotalSales = period.TotalSales;
    r.Cash = period.Cash;
    r.Transfer = period.Transfer;
    r.Card = period.Card;
    r.AbonoCash = period.AbonoCash;
    r.AbonoTransfer = period.AbonoTransfer;
    r.Credit = period.Credit;
    r.Change = period.Change;
    r.Cost = period.Cost;
    r.Profit = period.Profit;
    r.TotalTransfer = period.TotalTransfer;
    // The name is only a label: if the lookup throws, Cashier keeps its default and the figures
    // are still answered.
    try {
        r.Cashier = users_.lookupUserDisplayName(callerId);
    } catch (const std::exception&) {
    }
    // The scope carries the caller's id, so the lists cover the same sales as the sums above and
    // cashierSummaries gives at most one row.
    const MoneyScope scope = rangeScope(day, callerId);
    s_.db.read([&](db::Conn& c) {
        out.Top = cash_store::topProducts(c, scope, kTopLimit);
        out.Sales = reports_store::saleRows(c, scope);
        out.Cashiers = reports_store::cashierSummaries(c, scope);
    });
    return out;
}

// Sums the money of the range in one read and nets the transfers afterwards. With 100000 in
// transfers, 20000 in abono transfers and 30000 paid to suppliers by transfer, TotalTransfer is
// 90000; it goes negative when suppliers were paid more than came in.
PeriodReport Reports::reportForPeriod(const DateRange& range, int64_t cashierId, bool allCashiers) {
    const std::optional<int64_t> cashier = allCashiers ? std::nullopt : std::optional<int64_t>(cashierId);
    // readMoneyFigures fills a DailyReport, so the sums land in this one and are copied over after
    // the read.
    DailyReport sums;
    PeriodReport out;
    out.From = range.from;
    out.To = range.to;
    s_.db.read([&](db::Conn& c) {
        // Kept outside the try below: if the money cannot be read the whole report fails, rather
        // than answering zeros as if they were real.
        readMoneyFigures(c, rangeScope(range, cashier), sums);
        // The count of closings is a side figure: failing to read it leaves it at 0.
        try {
            // Counts by business date, so it takes the dates themselves and not the UTC scope.
            // Only DbError is absorbed; other exceptions still leave the method.
            out.ClosingCount = closings_store::closingCount(c, range.from, range.to, cashier);
        } catch (const db::DbError&) {
        }
    });
    out.SalesCount = sums.SalesCount;
    out.TotalSales = sums.TotalSales;
    out.Cash = sums.Cash;
    out.Transfer = sums.Transfer;
    out.Card = sums.Card;
    out.AbonoCash = sums.AbonoCash;
    out.AbonoTransfer = sums.AbonoTransfer;
    out.SupplierCash = sums.SupplierCash;
    out.SupplierTransfer = sums.SupplierTransfer;
    out.Credit = sums.Credit;
    out.Change = sums.Change;
    out.Cost = sums.Cost;
    out.Profit = sums.Profit;
    // Transfers received less those paid to suppliers (without an opening there is nothing to expect).
    out.TotalTransfer = sums.Transfer + sums.AbonoTransfer - sums.SupplierTransfer;
    return out;
}

PeriodDateReport Reports::SalesByPeriod(const DateRange& range, int64_t callerId, bool callerIsAdmin) {
    PeriodDateReport out;
    out.Report = reportForPeriod(range, callerId, callerIsAdmin);
    // Must follow the same rule as reportForPeriod, or the lists would cover other sales than the
    // sums they are shown with.
    const std::optional<int64_t> cashier = callerIsAdmin ? std::nullopt : std::optional<int64_t>(callerId);
    const MoneyScope scope = rangeScope(range, cashier);
    s_.db.read([&](db::Conn& c) {
        out.Top = cash_store::topProducts(c, scope, kTopLimit);
        out.Sales = reports_store::saleRows(c, scope);
        out.Closings = closings_store::closingsBetween(c, range.from, range.to, 0, callerId, callerIsAdmin);
    });
    // Asked of every caller, administrators included. Both amounts are blanked in the rows about
    // to be answered, not in the stored closings.
    if (!cash_.CanSeeExpectedCash(callerId))
        for (auto& closing : out.Closings) closing.ExpectedCash = closing.Difference = 0;
    return out;
}

CashierScope Reports::accountingCashierScope(int64_t callerId, bool callerIsAdmin, int64_t requestedId) {
    // The requested id is dropped without an error. A failed name lookup is not caught here, so it
    // ends the report, unlike in SalesByDate.
    if (!callerIsAdmin) return {callerId, users_.lookupUserDisplayName(callerId)};
    if (requestedId <= 0) return {0, "Todos"};
    try {
        return {requestedId, users_.lookupUserDisplayName(requestedId)};
    } catch (const BusinessError&) {
        // Replaces the lookup's own message with one about the cashier; exceptions that are not a
        // BusinessError pass through unchanged.
        throw bizErr("el cajero no existe");
    }
}

SalesBreakdownReport Reports::ProductsSoldReport(const DateRange& range, int64_t callerId, bool callerIsAdmin,
                                                 int64_t requestedCashierId) {
    SalesBreakdownReport out = breakdown(range, accountingCashierScope(callerId, callerIsAdmin, requestedCashierId));
    // Uses the settled id in out, not requestedCashierId: with the latter, a cashier could read
    // another's sales by asking for their id.
    const MoneyScope scope = breakdownScope(range, out.CashierID);
    out.Products = s_.db.read([&](db::Conn& c) { return reports_store::productSales(c, scope); });
    return out;
}

SalesBreakdownReport Reports::CategorySalesReport(const DateRange& range, int64_t callerId, bool callerIsAdmin,
                                                  int64_t requestedCashierId) {
    SalesBreakdownReport out = breakdown(range, accountingCashierScope(callerId, callerIsAdmin, requestedCashierId));
    // As in ProductsSoldReport, the scope comes from the settled id, so the heading and the rows
    // speak of the same cashier.
    const MoneyScope scope = breakdownScope(range, out.CashierID);
    out.Categories = s_.db.read([&](db::Conn& c) { return reports_store::categorySales(c, scope); });
    return out;
}

}  // namespace mercavo
