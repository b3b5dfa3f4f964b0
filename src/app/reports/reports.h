#pragma once
// Sales and accounting reports (the sales of one business date, the accounting of a date range,
// the products and the categories sold) and the dashboard summary. All read-only, through the read
// pool; cancelled sales ("anulada") count nowhere. An administrator sees every cashier; anyone
// else only their own sales, whatever they ask for.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/cash/cash.h"
#include "app/closings/closings.h"
#include "app/core/dates.h"
#include "app/core/services.h"
#include "http/json.h"

namespace mercavo {

class Users;

// One sale of a report's list.
struct SaleRow {
    int64_t ID = 0;
    std::string CreatedAt;  // business-zone time
    std::string Cashier;    // left out of the JSON when empty
    std::string Customer;
    int64_t TotalPesos = 0;
    int64_t PaidPesos = 0;
    int64_t CreditPesos = 0;
    int64_t ChangePesos = 0;
    int64_t ProfitPesos = 0;
    std::string Status;

    http::Json toJSON() const;
};

// One seller's sales of a date.
struct DateCashierSummary {
    int64_t UserID = 0;
    std::string Cashier;
    int64_t SalesCount = 0;
    int64_t TotalSales = 0;
    int64_t ProfitPesos = 0;

    http::Json toJSON() const;
};

struct DateReport {
    DailyReport Report;
    std::vector<TopProduct> Top;
    std::vector<SaleRow> Sales;
    std::vector<DateCashierSummary> Cashiers;  // left out of the JSON when empty

    http::Json toJSON() const;
};

// The figures of a date range; the keys mean what they mean in DailyReport, summed, except
// `total_transfer`, which is net of supplier transfers here.
struct PeriodReport {
    std::string From;
    std::string To;
    int64_t SalesCount = 0;
    int64_t TotalSales = 0;
    int64_t Cash = 0;
    int64_t Transfer = 0;
    int64_t Card = 0;
    int64_t AbonoCash = 0;
    int64_t AbonoTransfer = 0;
    int64_t SupplierCash = 0;
    int64_t SupplierTransfer = 0;
    int64_t Credit = 0;
    int64_t Change = 0;
    int64_t Cost = 0;
    int64_t Profit = 0;
    int64_t TotalTransfer = 0;
    int64_t ClosingCount = 0;

    http::Json toJSON() const;
};

struct PeriodDateReport {
    PeriodReport Report;
    std::vector<TopProduct> Top;
    std::vector<SaleRow> Sales;
    std::vector<Closing> Closings;

    http::Json toJSON() const;
};

struct ProductSalesRow {
    std::string Product;
    std::string Category;
    double Quantity = 0;  // fractional quantities kept
    int64_t TotalPesos = 0;
    int64_t ProfitPesos = 0;
    int64_t SaleCount = 0;  // distinct sales

    http::Json toJSON() const;
};

struct CategorySalesRow {
    std::string Category;
    double Quantity = 0;
    int64_t TotalPesos = 0;
    int64_t ProfitPesos = 0;
    int64_t SaleCount = 0;

    http::Json toJSON() const;
};

// Products or categories sold over a range; carries one of the two lists.
struct SalesBreakdownReport {
    std::string From;
    std::string To;
    int64_t CashierID = 0;  // 0: every cashier
    std::string Cashier;    // display name, or "Todos"
    std::vector<ProductSalesRow> Products;
    std::vector<CategorySalesRow> Categories;

    http::Json toJSON() const;
};

// The figures at the top of the accounting screen.
struct Summary {
    int64_t Products = 0;
    int64_t Customers = 0;
    int64_t SalesPesos = 0;
    int64_t ProfitPesos = 0;
    int64_t CreditPesos = 0;
    bool ShowGlobal = false;
    std::string Cashier;  // left out of the JSON when empty
    int64_t SalesCount = 0;

    http::Json toJSON() const;
};

// Whose sales a breakdown covers.
struct CashierScope {
    int64_t ID = 0;  // 0: every cashier
    std::string Label;
};

class RouteTable;

class Reports {
public:
    Reports(Services& s, Cash& cash, Users& users) : s_(s), cash_(cash), users_(users) {}

    // An administrator gets the full-day report and every seller; anyone else the figures of their
    // own sales of the date.
    DateReport SalesByDate(const std::string& date, int64_t callerId, bool callerIsAdmin);
    // cashierId is ignored when allCashiers is set.
    PeriodReport reportForPeriod(const DateRange& range, int64_t cashierId, bool allCashiers);
    PeriodDateReport SalesByPeriod(const DateRange& range, int64_t callerId, bool callerIsAdmin);

    // An administrator may pick any cashier (or 0, everyone); anyone else gets their own.
    CashierScope accountingCashierScope(int64_t callerId, bool callerIsAdmin, int64_t requestedId);
    SalesBreakdownReport ProductsSoldReport(const DateRange& range, int64_t callerId, bool callerIsAdmin,
                                            int64_t requestedCashierId);
    SalesBreakdownReport CategorySalesReport(const DateRange& range, int64_t callerId, bool callerIsAdmin,
                                             int64_t requestedCashierId);

    // The whole shop today for an administrator; otherwise the caller's shift, or without one
    // the caller's own sales of today.
    mercavo::Summary Summary(int64_t callerId, bool callerIsAdmin);
    mercavo::Summary globalSummary();

    void registerRoutes(RouteTable& routes);

private:
    Services& s_;
    Cash& cash_;
    Users& users_;
};

}  // namespace mercavo
