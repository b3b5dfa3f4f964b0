/*
 * Works out what a cashier's drawer and accounts should hold, and rules who may open, see and
 * close a shift. cash_store delivers raw sums for a MoneyScope, either one shift or a whole
 * business day; readMoneyFigures puts them in a DailyReport and finalizeDailyReportCash derives
 * the expected amounts last. The free functions that read take a connection, so they can run
 * inside a caller's own transaction, while the Cash methods go through s_.db. An opening dated
 * before today blocks further work until it is closed.
 */
#include "app/cash/cash.h"

#include <algorithm>

#include <fmt/format.h>

#include "app/cash/cash_store.h"
#include "app/core/audit.h"
#include "app/core/dates.h"
#include "app/core/errors.h"
#include "app/core/limits.h"
#include "util/money.h"

namespace mercavo {

namespace {

// Thrown by the check before the insert and again when the unique index refuses the row, so both
// cases read the same to the cashier.
const char* const kAlreadyOpen = "ya tienes una caja abierta; cierrala antes de registrar otra apertura";
const char* const kNothingToClose = "no hay una caja abierta para cerrar";

}  // namespace

http::Json CashOpening::toJSON() const {
    return {{"id", ID},
            {"date", Date},
            {"opened", Opened},
            {"opening_cash_pesos", OpeningCashPesos},
            {"day_closed", DayClosed},
            {"user_id", UserID},
            {"cashier", Cashier},
            {"pending_other", PendingOther},
            {"is_prior_day", IsPriorDay},
            {"pending_close", PendingClose},
            {"can_close_active", CanCloseActive}};
}

http::Json PendingCashOpening::toJSON() const {
    http::Json out = {{"id", ID},
                      {"user_id", UserID},
                      {"cashier", Cashier},
                      {"date", Date},
                      {"opening_cash_pesos", OpeningCashPesos},
                      {"is_prior_day", IsPriorDay}};
    // Left out rather than sent as null when the viewer may not see it.
    if (ExpectedCash) out["expected_cash"] = *ExpectedCash;
    out["sales_count"] = SalesCount;
    return out;
}

// RefundCash, RestoredCash and their transfer and card counterparts are not sent on their own;
// they show up inside the expected figures.
http::Json DailyReport::toJSON() const {
    return {{"date", Date},
            {"sales_count", SalesCount},
            {"total_sales", TotalSales},
            {"opening_cash", OpeningCash},
            {"cash", Cash},
            {"transfer", Transfer},
            {"card", Card},
            {"abono_cash", AbonoCash},
            {"abono_transfer", AbonoTransfer},
            {"supplier_cash", SupplierCash},
            {"supplier_transfer", SupplierTransfer},
            {"credit", Credit},
            {"change", Change},
            {"cash_received_pesos", CashReceivedPesos},
            {"cost", Cost},
            {"profit", Profit},
            {"expected_cash", ExpectedCash},
            {"expected_transfer", ExpectedTransfer},
            {"expected_card", ExpectedCard},
            {"total_transfer", TotalTransfer},
            {"cashier", Cashier},
            {"opening_id", OpeningID}};
}

// Needs the raw sums and OpeningCash filled in first. With Cash 100000, AbonoCash 20000 and Change
// 5000, 115000 was received; adding OpeningCash 50000 and taking off SupplierCash 30000 and
// RefundCash 10000 gives ExpectedCash 125000.
void finalizeDailyReportCash(DailyReport& r) {
    r.TotalTransfer = addPesos(r.Transfer, r.AbonoTransfer);
    // Change larger than the cash taken in counts as 0 received, not as a negative amount.
    r.CashReceivedPesos = std::max<int64_t>(0, subPesos(addPesos(r.Cash, r.AbonoCash), r.Change));
    r.ExpectedCash = subPesos(addPesos(addPesos(r.CashReceivedPesos, r.OpeningCash), r.RestoredCash),
                              addPesos(r.SupplierCash, r.RefundCash));
    r.ExpectedTransfer = subPesos(addPesos(r.TotalTransfer, r.RestoredTransfer), addPesos(r.SupplierTransfer, r.RefundTransfer));
    r.ExpectedCard = addPesos(r.Card, r.RestoredCard);
}

// Assigns instead of adding, so rows must hold one sum per method. Other methods are ignored, and
// a method without a row keeps the field's earlier value.
void applySupplierPaymentSums(DailyReport& r, const std::vector<MethodSum>& rows) {
    for (const auto& row : rows) {
        if (row.method == "efectivo") r.SupplierCash = row.amount;
        else if (row.method == "transferencia") r.SupplierTransfer = row.amount;
    }
}

http::Json TopProduct::toJSON() const { return {{"name", Name}, {"quantity", Quantity}, {"total", Total}}; }

// Expects OpeningCash to be set already, because the last step uses it. The store calls must come
// before that step, or their sums would be missing from the expected amounts.
void readMoneyFigures(db::Conn& c, const MoneyScope& scope, DailyReport& r) {
    cash_store::salesTotals(c, scope, r);
    // Payments by credit are the part sold on credit, already in the sales' credit amount.
    for (const auto& row : cash_store::salePaymentSums(c, scope)) {
        if (row.method == "efectivo") r.Cash = row.amount;
        else if (row.method == "transferencia") r.Transfer = row.amount;
        else if (row.method == "tarjeta") r.Card = row.amount;
    }
    // Customer payments by card go to no drawer nor account the close counts.
    for (const auto& row : cash_store::customerPaymentSums(c, scope)) {
        if (row.method == "efectivo") r.AbonoCash = row.amount;
        else if (row.method == "transferencia") r.AbonoTransfer = row.amount;
    }
    applySupplierPaymentSums(r, cash_store::supplierPaymentSums(c, scope));
    cash_store::refundFigures(c, scope, r);
    finalizeDailyReportCash(r);
}

// Counts from the moment the opening was made, not from midnight, and narrows to its cashier and
// its ID.
MoneyScope shiftScope(const activeCashOpening& opening) {
    return MoneyScope{opening.CreatedAt, "", opening.UserID, opening.ID};
}

// Takes the caller's transaction, so the check and the write that depends on it can stand or fall
// together. A shift left open from yesterday is refused like a missing one, with its own message.
activeCashOpening requireCashOpened(db::Tx& tx, int64_t userId) {
    auto opening = cash_store::activeCashOpeningForUser(tx, userId);
    if (!opening) throw bizErr("debes registrar la apertura de caja antes de continuar");
    if (opening->Date != todayDate()) throw bizErr("debes cerrar la caja del dia anterior antes de continuar");
    return *opening;
}

DailyReport readShiftReport(db::Conn& c, const activeCashOpening& opening) {
    DailyReport r;
    r.Date = opening.Date;
    r.OpeningID = opening.ID;
    r.OpeningCash = opening.OpeningCash;
    r.Cashier = opening.Cashier;
    readMoneyFigures(c, shiftScope(opening), r);
    return r;
}

DailyReport readDayReport(db::Conn& c, const std::string& businessDate) {
    DailyReport r;
    r.Date = businessDate;
    // The opening amount is a courtesy figure of the day: failing to read it leaves it at 0.
    try {
        // Just database errors are swallowed here; the money figures below still throw.
        r.OpeningCash = cash_store::firstOpeningCashOfDate(c, businessDate);
    } catch (const db::DbError&) {
    }
    // The scope wants UTC bounds while the date is a business day, so a one-day range is
    // converted. The two nullopt values stand where a shift gives its cashier and opening, so the
    // report is not tied to either.
    const db::UtcRange day = DateRange{businessDate, businessDate}.utc();
    readMoneyFigures(c, {day.start, day.end, std::nullopt, std::nullopt}, r);
    return r;
}

std::string Cash::today() { return todayDate(); }

std::optional<activeCashOpening> Cash::activeCashOpeningForUser(int64_t userId) {
    return s_.db.read([&](db::Conn& c) { return cash_store::activeCashOpeningForUser(c, userId); });
}

std::optional<activeCashOpening> Cash::activeCashOpeningByID(int64_t openingId) {
    return s_.db.read([&](db::Conn& c) { return cash_store::activeCashOpeningByID(c, openingId); });
}

// An ID of 0 or less means the caller's own shift. Otherwise the opening must exist before its
// owner is compared, and an administrator may pick someone else's.
activeCashOpening Cash::resolveOpenCashOpening(int64_t callerId, bool callerIsAdmin, int64_t requestedId) {
    if (requestedId <= 0) {
        auto own = activeCashOpeningForUser(callerId);
        if (!own) throw bizErr(kNothingToClose);
        return *own;
    }
    auto opening = activeCashOpeningByID(requestedId);
    if (!opening) throw bizErr(kNothingToClose);
    if (opening->UserID != callerId && !callerIsAdmin)
        throw bizErr("solo un administrador puede cuadrar la caja de otro cajero");
    return *opening;
}

// Without an opening, just today's date is filled in. One from yesterday answers Opened false and
// PendingClose true with its own date, so the client can ask for a close first; CanCloseActive is
// true either way.
CashOpening Cash::CashOpeningStatus(int64_t userId) {
    const std::string date = today();
    CashOpening status;
    status.Date = date;
    auto opening = activeCashOpeningForUser(userId);
    if (!opening) return status;
    status.ID = opening->ID;
    status.Date = opening->Date;
    status.OpeningCashPesos = opening->OpeningCash;
    status.UserID = opening->UserID;
    status.Cashier = opening->Cashier;
    status.IsPriorDay = opening->Date != date;
    status.PendingClose = status.IsPriorDay;
    status.Opened = !status.IsPriorDay;
    status.CanCloseActive = true;
    return status;
}

CashOpening Cash::OpenCashRegister(int64_t openingCash, int64_t userId) {
    if (openingCash <= 0) throw bizErr("debes ingresar el efectivo inicial en caja (mayor a cero)");
    requirePesosInRange(openingCash);
    const std::string date = today();
    // The check and the insert share one transaction; the partial unique index on the active
    // rows' user_id is the last guard should another writer slip in between.
    try {
        s_.db.transaction([&](db::Tx& tx) {
            if (auto active = cash_store::activeCashOpeningForUser(tx, userId)) {
                if (active->Date == date) throw bizErr(kAlreadyOpen);
                throw bizErr("debes cerrar tu caja del dia anterior antes de abrir una nueva");
            }
            cash_store::insertCashOpening(tx, date, openingCash, userId);
        });
    } catch (const db::DbError& e) {
        if (e.uniqueViolation()) throw bizErr(kAlreadyOpen);
        // Other database errors do not mean a second opening and go on unchanged.
        throw;
    }
    // Written after the transaction, so a refused opening leaves no such entry.
    audit(s_.db, userId, "caja.apertura", fmt::format("fecha={} efectivo={}", date, openingCash));

    // The new row is not read back: the client reloads the status for its id and cashier.
    CashOpening out;
    out.Date = date;
    out.Opened = true;
    out.OpeningCashPesos = openingCash;
    out.UserID = userId;
    out.CanCloseActive = true;
    return out;
}

std::vector<PendingCashOpening> Cash::ListPendingCashOpenings(int64_t viewerId) {
    const std::string date = today();
    struct Shift {
        activeCashOpening opening;
        DailyReport report;
    };
    // Each opening's list row is read to its end before its report's queries are sent.
    auto shifts = s_.db.read([&](db::Conn& c) {
        std::vector<Shift> out;
        for (auto& opening : cash_store::activeCashOpenings(c)) out.push_back({opening, DailyReport{}});
        for (auto& shift : out) shift.report = readShiftReport(c, shift.opening);
        return out;
    });
    const bool seesExpected = CanSeeExpectedCash(viewerId);

    std::vector<PendingCashOpening> rows;
    rows.reserve(shifts.size());
    for (const auto& [opening, report] : shifts) {
        PendingCashOpening row;
        row.ID = opening.ID;
        row.UserID = opening.UserID;
        row.Cashier = opening.Cashier;
        row.Date = opening.Date;
        row.OpeningCashPesos = opening.OpeningCash;
        row.IsPriorDay = opening.Date != date;
        // The report is computed for every viewer; without the permission just this figure is
        // withheld, and the sales count still goes out.
        if (seesExpected) row.ExpectedCash = report.ExpectedCash;
        row.SalesCount = report.SalesCount;
        rows.push_back(std::move(row));
    }
    return rows;
}

bool Cash::CanSeeExpectedCash(int64_t userId) { return s_.permissions.CanUserAny(userId, {"admin", "dashboard_expected"}); }

// Administrators and holders of dashboard_today pass at once. Someone with just sales or
// customers_payment passes while their own shift is open, and a lookup that fails counts as no
// shift, so the answer is then no.
bool Cash::CanAccessDailyClose(int64_t userId, bool callerIsAdmin) {
    if (callerIsAdmin || s_.permissions.CanUserDashboard(userId, "dashboard_today")) return true;
    if (!s_.permissions.CanUserAny(userId, {"sales", "customers_payment"})) return false;
    try {
        return activeCashOpeningForUser(userId).has_value();
    } catch (const std::exception&) {
        return false;
    }
}

// Computes the figures anew on each call, so they follow sales made since the last one.
DailyReport Cash::reportForOpening(const activeCashOpening& opening) {
    return s_.db.read([&](db::Conn& c) { return readShiftReport(c, opening); });
}

DailyReport Cash::reportForDate(const std::string& businessDate) {
    return s_.db.read([&](db::Conn& c) { return readDayReport(c, businessDate); });
}

}  // namespace mercavo
