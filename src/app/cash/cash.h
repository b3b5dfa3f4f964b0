#pragma once
// Cashier shifts: the cash opening that ties one drawer to one user and one business date, the
// gate that sales, customer payments and supplier payments pass before they touch money, the
// list of shifts not yet closed, and the shift report with its expected amounts.
//
// A user has at most one active opening (closed_at NULL). Every money row (sale, customer payment,
// supplier payment, refund) names the opening it belongs to in cash_opening_id, set in the same
// write transaction that checked the opening was still active. Rows written before money rows named
// their shift carry NULL and count by their owner and time: created at or after the opening's
// created_at (all these columns hold the database's CURRENT_TIMESTAMP text, so "at or after" is a
// plain text comparison).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/core/services.h"
#include "db/database.h"
#include "http/json.h"

namespace mercavo {

// One active opening as read for a request.
struct activeCashOpening {
    int64_t ID = 0;
    std::string Date;  // business date on which it was registered
    int64_t OpeningCash = 0;
    int64_t UserID = 0;      // 0 for a row without an owner
    std::string Cashier;     // the owner's display name, "" without an owner
    std::string CreatedAt;   // as stored (UTC text): the lower bound of the shift
};

// The caller's shift as the accounting screen shows it.
struct CashOpening {
    int64_t ID = 0;
    std::string Date;
    bool Opened = false;
    int64_t OpeningCashPesos = 0;
    bool DayClosed = false;
    int64_t UserID = 0;
    std::string Cashier;
    bool PendingOther = false;
    bool IsPriorDay = false;
    bool PendingClose = false;
    bool CanCloseActive = false;

    http::Json toJSON() const;
};

// One shift not yet closed.
struct PendingCashOpening {
    int64_t ID = 0;
    int64_t UserID = 0;
    std::string Cashier;
    std::string Date;
    int64_t OpeningCashPesos = 0;
    bool IsPriorDay = false;
    std::optional<int64_t> ExpectedCash;  // only for a viewer who may see expected amounts
    int64_t SalesCount = 0;

    http::Json toJSON() const;
};

// The figures of a shift (or of a whole business date). All amounts are pesos.
struct DailyReport {
    std::string Date;
    int64_t SalesCount = 0;
    int64_t TotalSales = 0;
    int64_t OpeningCash = 0;
    int64_t Cash = 0;  // payment rows: cash as handed over, change included
    int64_t Transfer = 0;
    int64_t Card = 0;
    int64_t AbonoCash = 0;
    int64_t AbonoTransfer = 0;
    int64_t SupplierCash = 0;
    int64_t SupplierTransfer = 0;
    int64_t Credit = 0;
    int64_t Change = 0;
    int64_t CashReceivedPesos = 0;
    int64_t Cost = 0;
    int64_t Profit = 0;
    int64_t ExpectedCash = 0;
    int64_t ExpectedTransfer = 0;
    int64_t ExpectedCard = 0;
    int64_t TotalTransfer = 0;
    std::string Cashier;
    int64_t OpeningID = 0;

    // Refunds of cancellations (not answered as keys of their own; they move the expected amounts).
    // Handed back from this drawer or account, by method:
    int64_t RefundCash = 0;
    int64_t RefundTransfer = 0;
    // Taken off the payment rows of this scope's sales by cancellations, by the method of the row:
    // what was received here and is no longer on the rows.
    int64_t RestoredCash = 0;
    int64_t RestoredTransfer = 0;
    int64_t RestoredCard = 0;

    http::Json toJSON() const;
};

// Completes the received and expected amounts from the report's other fields: the net cash
// taken in never goes below 0, the expected cash may (money paid out beyond what came in).
// Customer payments by card count nowhere; sales on credit only in `Credit`. A refund lowers the
// expected amount of its own method in the scope it was handed out from; what a cancellation took
// off the scope's payment rows is added back, so a refund handed out later (or by another method)
// does not also lower the figures of the scope that received the money.
void finalizeDailyReportCash(DailyReport& r);

// Sums of supplier payments grouped by method: cash and transfer go to the report, any other
// method is ignored.
struct MethodSum {
    std::string method;
    int64_t amount = 0;
};
void applySupplierPaymentSums(DailyReport& r, const std::vector<MethodSum>& rows);

// Which rows a money figure counts, by their stored created_at (UTC text): from `start` on and,
// when `end` is not empty, before it; of one user, or of everyone without `userId`. A shift is its
// owner's rows from the opening's created_at on (no upper bound while it is active); business
// dates are the bounds of DateRange::utc(). Only the conditions present are written into the SQL,
// so each selection walks an index: (user_id, created_at) for one user, created_at for everyone.
struct MoneyScope {
    std::string start;
    std::string end;
    std::optional<int64_t> userId;
    // A shift: the rows that name this opening, and those of its owner from `start` on that name
    // none (written before rows named their shift).
    std::optional<int64_t> openingId;
};

// The scope of an opening's shift.
MoneyScope shiftScope(const activeCashOpening& opening);

// A best-selling product: the summed quantity cut to a whole number, and the amount sold.
struct TopProduct {
    std::string Name;
    int64_t Quantity = 0;
    int64_t Total = 0;

    http::Json toJSON() const;
};

// Fills the money figures of a report (sales, their payments, customer and supplier payments)
// from the rows of the scope, then its received and expected amounts.
void readMoneyFigures(db::Conn& c, const MoneyScope& scope, DailyReport& r);

// The gate of sales, customer payments and supplier payments, run inside their own write
// transaction: throws unless the user has an active opening of today's business date, and answers
// it, so that the money row names it. A close is a write transaction too, so the row either lands
// before the close (and the close counts it) or finds the shift closed.
activeCashOpening requireCashOpened(db::Tx& tx, int64_t userId);

// The shift report of an opening, read on the connection given (the read pool, or the open
// transaction of an operation that must see its own writes).
DailyReport readShiftReport(db::Conn& c, const activeCashOpening& opening);

// The full-day report of a business date over every user. Its opening amount is that of the
// date's first opening only: with a drawer handed from one shift to the next, adding the later
// openings would count the same float twice.
DailyReport readDayReport(db::Conn& c, const std::string& businessDate);

class RouteTable;

class Cash {
public:
    explicit Cash(Services& s) : s_(s) {}

    // Today's business date (YYYY-MM-DD) in the configured zone.
    std::string today();

    std::optional<activeCashOpening> activeCashOpeningForUser(int64_t userId);
    // The opening with that id, only while it is still active.
    std::optional<activeCashOpening> activeCashOpeningByID(int64_t openingId);
    // Which opening a close concerns: the caller's own when requestedId <= 0, else that active
    // opening, another cashier's only for an administrator.
    activeCashOpening resolveOpenCashOpening(int64_t callerId, bool callerIsAdmin, int64_t requestedId);

    CashOpening CashOpeningStatus(int64_t userId);
    CashOpening OpenCashRegister(int64_t openingCash, int64_t userId);
    // Every active opening of every user, prior days first, each with its shift so far.
    std::vector<PendingCashOpening> ListPendingCashOpenings(int64_t viewerId);

    // `admin` or `dashboard_expected`; the umbrella `dashboard` does not grant it.
    bool CanSeeExpectedCash(int64_t userId);
    // Dashboard holders and administrators always; cashiers (sales or customer payments) while a
    // shift of theirs is open, of any date.
    bool CanAccessDailyClose(int64_t userId, bool callerIsAdmin);

    DailyReport reportForOpening(const activeCashOpening& opening);
    DailyReport reportForDate(const std::string& businessDate);

    void registerRoutes(RouteTable& routes);

private:
    Services& s_;
};

}  // namespace mercavo
