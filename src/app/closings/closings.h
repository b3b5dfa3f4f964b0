#pragma once
// The daily close and its review: settling a cashier's shift against what was counted, the
// close screen (shift or full-day figures, top products, recent closings), the closings history
// and detail, the administrator's review (confirm, edit, reopen) with its adjustment log, and the
// cash discrepancy report.
//
// A closing is "pendiente" until an administrator confirms it; a closing recorded by an
// administrator is confirmed at once. `had_discrepancy` is 1 exactly while a closing is
// confirmed with a non-zero difference, so the discrepancy report lists only reviewed shortfalls.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/cash/cash.h"
#include "app/core/services.h"
#include "http/json.h"

namespace mercavo {

struct SupplierPaymentRow {
    int64_t ID = 0;
    std::string Method;
    int64_t AmountPesos = 0;
    std::string Justification;
    std::string CreatedAt;  // business-zone time

    http::Json toJSON() const;
};

// One closing in a list, and the answer of a recorded close.
struct Closing {
    int64_t ID = 0;
    std::string ClosedAt;
    std::string BusinessDate;
    int64_t TotalSales = 0;
    int64_t Cash = 0;
    int64_t ExpectedCash = 0;
    int64_t CountedCash = 0;
    int64_t Difference = 0;
    std::string Cashier;
    std::string ClosedBy;
    std::string ReviewStatus;
    std::string ReviewedBy;
    std::string ReviewedAt;

    http::Json toJSON() const;
};

// The close screen.
struct DailyClose {
    DailyReport Report;
    std::vector<TopProduct> Top;
    std::vector<Closing> Recent;
    std::vector<SupplierPaymentRow> SupplierPayments;  // key left out when empty
    bool CanSeeExpected = false;

    http::Json toJSON() const;
};

struct ClosingDetail {
    int64_t ID = 0;
    std::string ClosedAt;
    std::string BusinessDate;
    int64_t SalesCount = 0;
    int64_t TotalSales = 0, Cash = 0, Transfer = 0, Card = 0, Credit = 0, Change = 0, Cost = 0, Profit = 0;
    int64_t ExpectedCash = 0, CountedCash = 0, Difference = 0;
    int64_t CountedTransfer = 0, DifferenceTransfer = 0, CountedCard = 0, DifferenceCard = 0;
    int64_t OpeningCash = 0, AbonoCash = 0, AbonoTransfer = 0, SupplierCash = 0, SupplierTransfer = 0;
    std::string Cashier;
    std::string ClosedBy;
    std::string ReviewStatus;
    std::string ReviewedBy;
    std::string ReviewedAt;
    std::vector<SupplierPaymentRow> SupplierPayments;  // key left out when empty
    bool CanSeeExpected = false;

    http::Json toJSON() const;
};

struct ClosingAdjustmentRow {
    int64_t ID = 0;
    int64_t ClosingID = 0;
    std::string BusinessDate;
    std::string Cashier;
    int64_t UserID = 0;
    std::string Actor;
    std::string Action;
    int64_t OldOpeningCash = 0, NewOpeningCash = 0;
    int64_t OldCountedCash = 0, NewCountedCash = 0;
    int64_t OldCountedTransfer = 0, NewCountedTransfer = 0;
    int64_t OldCountedCard = 0, NewCountedCard = 0;
    std::string CreatedAt;

    http::Json toJSON() const;
};

struct ClosingAdjustmentReport {
    std::string From;
    std::string To;
    std::vector<ClosingAdjustmentRow> Items;

    http::Json toJSON() const;
};

struct CashDiscrepancy {
    int64_t ID = 0;
    std::string BusinessDate;
    std::string ClosedAt;
    int64_t CashierID = 0;
    std::string Cashier;
    int64_t ExpectedCash = 0;
    int64_t CountedCash = 0;
    int64_t DifferenceCash = 0;
    int64_t DifferenceTransfer = 0;
    int64_t DifferenceCard = 0;
    int64_t TotalDifference = 0;
    std::string ReviewedBy;
    std::string ReviewedAt;

    http::Json toJSON() const;
};

struct CashDiscrepancySummary {
    int64_t CashierID = 0;
    std::string Cashier;
    int64_t Count = 0;
    int64_t TotalShort = 0;  // shortfalls as a positive sum
    int64_t TotalOver = 0;
    int64_t TotalDifference = 0;
    std::string LastDate;

    http::Json toJSON() const;
};

struct CashDiscrepancyReport {
    std::string From;
    std::string To;
    std::vector<CashDiscrepancySummary> Summary;
    std::vector<CashDiscrepancy> Items;

    http::Json toJSON() const;
};

// What was counted at the close (or set by an edit).
struct CountedAmounts {
    int64_t Cash = 0;
    int64_t Transfer = 0;
    int64_t Card = 0;
};

// For a viewer who may not see expected amounts: the expected amounts, cost and profit are 0.
void sanitizeDailyReportForViewer(DailyReport& r);

class RouteTable;

class Closings {
public:
    // afterClose runs once a close is committed (a copy of the database follows each close).
    Closings(Services& s, Cash& cash, std::function<void()> afterClose = nullptr)
        : s_(s), cash_(cash), afterClose_(std::move(afterClose)) {}

    // Today's full-day figures over all users.
    DailyReport dailyReport() { return cash_.reportForDate(cash_.today()); }

    // Closings by business date (both empty: any date), newest first, at most limit (> 0); only
    // the cashier's own unless allCashiers. Expected cash and difference are 0 for a viewer who
    // may not see expected amounts (the cashier id is always the viewer).
    std::vector<Closing> closingsBetween(const std::string& from, const std::string& to, int64_t limit, int64_t cashierId,
                                         bool allCashiers);

    DailyClose DailyCloseReport(int64_t callerId, bool callerIsAdmin, int64_t requestedOpeningId);
    Closing RecordClose(const CountedAmounts& counted, int64_t callerId, bool callerIsAdmin, int64_t requestedOpeningId);

    std::vector<Closing> ClosingsByRange(const std::string& from, const std::string& to, int64_t viewerId, bool viewerIsAdmin) {
        return closingsBetween(from, to, 0, viewerId, viewerIsAdmin);
    }
    ClosingDetail ClosingByID(int64_t closingId, int64_t viewerId, bool viewerIsAdmin);
    ClosingDetail UpdateClosing(int64_t closingId, int64_t openingCash, const CountedAmounts& counted, int64_t actorId);
    std::vector<Closing> PendingClosingReviews(int64_t limit);
    ClosingDetail ConfirmClosingReview(int64_t closingId, int64_t reviewerId);
    ClosingDetail ReopenClosingReview(int64_t closingId, int64_t actorId);
    // closingId > 0 selects that closing's rows and ignores the dates; cashierId > 0 filters by
    // the closing's cashier.
    ClosingAdjustmentReport ClosingAdjustmentHistory(const std::string& from, const std::string& to, int64_t closingId,
                                                     int64_t cashierId);
    CashDiscrepancyReport CashDiscrepancies(int64_t cashierId, const std::string& from, const std::string& to);

    void registerRoutes(RouteTable& routes);

private:
    DailyClose shiftClose(const activeCashOpening& opening, int64_t callerId, bool callerIsAdmin);

    Services& s_;
    Cash& cash_;
    std::function<void()> afterClose_;
};

}  // namespace mercavo
