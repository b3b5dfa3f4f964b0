/*
 * Closes a cashier's shift against the money counted and runs the review that follows. RecordClose
 * computes the shift report, stores counted minus expected as the differences and ends the
 * opening; an administrator's close is confirmed at once, a cashier's waits for review. A pending
 * closing can be edited, while a confirmed one must first be reopened, and both steps leave a row
 * in the adjustment log within their transaction. Audit entries are written after the commit, so a
 * refused operation leaves none. Expected figures are stored in full and only zeroed in the answer
 * for viewers who may not see them.
 */
#include "app/closings/closings.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "app/cash/cash_store.h"
#include "app/closings/closings_store.h"
#include "app/core/audit.h"
#include "app/core/dates.h"
#include "app/core/errors.h"
#include "app/core/limits.h"
#include "util/money.h"

namespace mercavo {

using http::Json;

namespace {

const char* const kNothingToClose = "no hay una caja abierta para cerrar";
const char* const kInvalidClosing = "cierre invalido";
const char* const kNoSuchClosing = "el cierre no existe";

// Checks every amount before any difference is computed. Transfer is included although it may be
// negative, since its size still has to be bounded.
void requireCountedInRange(int64_t openingCash, const CountedAmounts& counted) {
    for (int64_t amount : {openingCash, counted.Cash, counted.Transfer, counted.Card}) requirePesosInRange(amount);
}

}  // namespace

Json SupplierPaymentRow::toJSON() const {
    return {{"id", ID}, {"method", Method}, {"amount_pesos", AmountPesos}, {"justification", Justification}, {"created_at", CreatedAt}};
}

Json Closing::toJSON() const {
    return {{"id", ID},
            {"closed_at", ClosedAt},
            {"business_date", BusinessDate},
            {"total_sales", TotalSales},
            {"cash", Cash},
            {"expected_cash", ExpectedCash},
            {"counted_cash", CountedCash},
            {"difference", Difference},
            {"cashier", Cashier},
            {"closed_by", ClosedBy},
            {"review_status", ReviewStatus},
            {"reviewed_by", ReviewedBy},
            {"reviewed_at", ReviewedAt}};
}

Json DailyClose::toJSON() const {
    Json out = {{"report", Report.toJSON()}, {"top", http::jsonArray(Top)}, {"recent", http::jsonArray(Recent)}};
    // The key is left out when there are no payments, so a reader must take its absence as an
    // empty list.
    if (!SupplierPayments.empty()) out["supplier_payments"] = http::jsonArray(SupplierPayments);
    // Tells the reader how to take a zero in the expected figures: as a real zero when true, as a
    // withheld value when false.
    out["can_see_expected"] = CanSeeExpected;
    return out;
}

Json ClosingDetail::toJSON() const {
    Json out = {{"id", ID},
                {"closed_at", ClosedAt},
                {"business_date", BusinessDate},
                {"sales_count", SalesCount},
                {"total_sales", TotalSales},
                {"cash", Cash},
                {"transfer", Transfer},
                {"card", Card},
                {"credit", Credit},
                {"change", Change},
                {"cost", Cost},
                {"profit", Profit},
                {"expected_cash", ExpectedCash},
                {"counted_cash", CountedCash},
                {"difference", Difference},
                {"counted_transfer", CountedTransfer},
                {"difference_transfer", DifferenceTransfer},
                {"counted_card", CountedCard},
                {"difference_card", DifferenceCard},
                {"opening_cash", OpeningCash},
                {"abono_cash", AbonoCash},
                {"abono_transfer", AbonoTransfer},
                {"supplier_cash", SupplierCash},
                {"supplier_transfer", SupplierTransfer},
                {"cashier", Cashier},
                {"closed_by", ClosedBy},
                {"review_status", ReviewStatus},
                {"reviewed_by", ReviewedBy},
                {"reviewed_at", ReviewedAt}};
    if (!SupplierPayments.empty()) out["supplier_payments"] = http::jsonArray(SupplierPayments);
    out["can_see_expected"] = CanSeeExpected;
    return out;
}

Json ClosingAdjustmentRow::toJSON() const {
    return {{"id", ID},
            {"closing_id", ClosingID},
            {"business_date", BusinessDate},
            {"cashier", Cashier},
            {"user_id", UserID},
            {"actor", Actor},
            {"action", Action},
            {"old_opening_cash_pesos", OldOpeningCash},
            {"new_opening_cash_pesos", NewOpeningCash},
            {"old_counted_cash_pesos", OldCountedCash},
            {"new_counted_cash_pesos", NewCountedCash},
            {"old_counted_transfer_pesos", OldCountedTransfer},
            {"new_counted_transfer_pesos", NewCountedTransfer},
            {"old_counted_card_pesos", OldCountedCard},
            {"new_counted_card_pesos", NewCountedCard},
            {"created_at", CreatedAt}};
}

Json ClosingAdjustmentReport::toJSON() const { return {{"from", From}, {"to", To}, {"items", http::jsonArray(Items)}}; }

Json CashDiscrepancy::toJSON() const {
    return {{"id", ID},
            {"business_date", BusinessDate},
            {"closed_at", ClosedAt},
            {"cashier_id", CashierID},
            {"cashier", Cashier},
            {"expected_cash", ExpectedCash},
            {"counted_cash", CountedCash},
            {"difference_cash", DifferenceCash},
            {"difference_transfer", DifferenceTransfer},
            {"difference_card", DifferenceCard},
            {"total_difference", TotalDifference},
            {"reviewed_by", ReviewedBy},
            {"reviewed_at", ReviewedAt}};
}

Json CashDiscrepancySummary::toJSON() const {
    return {{"cashier_id", CashierID},   {"cashier", Cashier},   {"count", Count},
            {"total_short", TotalShort}, {"total_over", TotalOver}, {"total_difference", TotalDifference},
            {"last_date", LastDate}};
}

Json CashDiscrepancyReport::toJSON() const {
    return {{"from", From}, {"to", To}, {"summary", http::jsonArray(Summary)}, {"items", http::jsonArray(Items)}};
}

// Zeroes the fields instead of removing them, so the report keeps its shape. Callers must also
// send CanSeeExpected, or a hidden amount would look like a real zero.
void sanitizeDailyReportForViewer(DailyReport& r) {
    r.ExpectedCash = r.ExpectedTransfer = r.ExpectedCard = 0;
    r.Cost = r.Profit = 0;
}

// cashierId has two uses: it goes to the query together with allCashiers, and it is the user whose
// right to see expected cash is asked. Callers therefore pass the viewer's id even when they ask
// for all cashiers.
std::vector<Closing> Closings::closingsBetween(const std::string& from, const std::string& to, int64_t limit,
                                               int64_t cashierId, bool allCashiers) {
    auto rows = s_.db.read(
        [&](db::Conn& c) { return closings_store::closingsBetween(c, from, to, limit, cashierId, allCashiers); });
    // The difference has to go along with the expected cash, because the counted cash stays
    // visible: 95000 counted with a difference of -5000 would give away the 100000 expected.
    if (!cash_.CanSeeExpectedCash(cashierId))
        for (auto& row : rows) row.ExpectedCash = row.Difference = 0;
    return rows;
}

// Builds the close screen of one open shift. The three shift figures come from a single read, and
// the list of recent closings is fetched after it, as closingsBetween opens a read of its own.
DailyClose Closings::shiftClose(const activeCashOpening& opening, int64_t callerId, bool callerIsAdmin) {
    DailyClose out;
    s_.db.read([&](db::Conn& c) {
        out.Report = readShiftReport(c, opening);
        out.Top = cash_store::topProducts(c, shiftScope(opening), 5);
        out.SupplierPayments = closings_store::supplierPaymentsOfShift(c, opening.ID, opening.UserID, opening.CreatedAt, "");
    });
    out.Recent = closingsBetween("", "", 20, callerId, callerIsAdmin);
    out.CanSeeExpected = cash_.CanSeeExpectedCash(callerId);
    // Only the report needs this; closingsBetween has already hidden the figures of the recent
    // rows.
    if (!out.CanSeeExpected) sanitizeDailyReportForViewer(out.Report);
    return out;
}

// Picks the shift in order: the opening asked for, then the caller's own open one, then none. An
// id below 1 counts as not asked for, so 0 shows the caller's own shift.
DailyClose Closings::DailyCloseReport(int64_t callerId, bool callerIsAdmin, int64_t requestedOpeningId) {
    if (requestedOpeningId >= 1)
        return shiftClose(cash_.resolveOpenCashOpening(callerId, callerIsAdmin, requestedOpeningId), callerId, callerIsAdmin);
    if (auto own = cash_.activeCashOpeningForUser(callerId)) return shiftClose(*own, callerId, callerIsAdmin);

    DailyClose out;
    // Without an open shift an administrator gets the report of the day, while a cashier gets just
    // today's date over an otherwise default report. Top products and supplier payments stay empty
    // for both.
    if (callerIsAdmin) out.Report = dailyReport();
    else out.Report.Date = cash_.today();
    out.Recent = closingsBetween("", "", 20, callerId, callerIsAdmin);
    out.CanSeeExpected = cash_.CanSeeExpectedCash(callerId);
    if (!out.CanSeeExpected) sanitizeDailyReportForViewer(out.Report);
    return out;
}

Closing Closings::RecordClose(const CountedAmounts& counted, int64_t callerId, bool callerIsAdmin, int64_t requestedOpeningId) {
    const activeCashOpening resolved = cash_.resolveOpenCashOpening(callerId, callerIsAdmin, requestedOpeningId);
    // Transfer is left out of this check on purpose: supplier transfers can exceed the incoming
    // ones, which makes the net counted amount negative.
    if (counted.Cash < 0 || counted.Card < 0)
        throw bizErr("los montos contados en efectivo y tarjeta no pueden ser negativos");
    // The opening cash is not part of this request, so 0 fills its place in the range check.
    requireCountedInRange(0, counted);

    // The opening is read again, the figures computed and the closing written under the one write
    // lock: of two closes of the same shift at once the second finds it no longer active, and no
    // sale of the shift can land between the figures and the closing row.
    struct Recorded {
        int64_t id;
        activeCashOpening opening;
        DailyReport report;
        closings_store::NewClosing row;
    };
    Recorded rec = s_.db.transaction([&](db::Tx& tx) {
        auto opening = cash_store::activeCashOpeningByID(tx, resolved.ID);
        if (!opening) throw bizErr(kNothingToClose);
        DailyReport report = readShiftReport(tx, *opening);
        closings_store::NewClosing row;
        row.closedBy = callerId;
        row.counted = counted;
        // Counted minus expected, so a shortage is negative: 95000 counted against 100000 expected
        // stores -5000, and 103000 would store 3000.
        row.diffCash = subPesos(counted.Cash, report.ExpectedCash);
        row.diffTransfer = subPesos(counted.Transfer, report.ExpectedTransfer);
        row.diffCard = subPesos(counted.Card, report.ExpectedCard);
        row.confirmed = callerIsAdmin;
        // Flagged only when the close is confirmed on the spot. The differences of a cashier's
        // close are audited later, when ConfirmClosingReview accepts them.
        row.hadDiscrepancy = callerIsAdmin && (row.diffCash != 0 || row.diffTransfer != 0 || row.diffCard != 0);
        // The closing belongs to the owner of the opening, while row.closedBy holds the caller;
        // the two differ when an administrator closes someone else's shift.
        const int64_t id = closings_store::insertClosing(tx, report, opening->UserID, row);
        // Exactly one opening must change state. Any other count throws, which also takes back the
        // closing row just inserted.
        if (closings_store::closeOpening(tx, opening->ID) != 1) throw bizErr(kNothingToClose);
        return Recorded{id, *opening, report, row};
    });

    const DailyReport& r = rec.report;
    const auto& row = rec.row;
    std::string detail = fmt::format("fecha={} total={} dif_efectivo={} dif_transfer={} dif_tarjeta={}", r.Date, r.TotalSales,
                                     row.diffCash, row.diffTransfer, row.diffCard);
    // The cashier is named only when someone else did the closing; otherwise the audit entry's own
    // user already says it.
    if (rec.opening.UserID != callerId) detail += fmt::format(" cajero={}", rec.opening.Cashier);
    audit(s_.db, callerId, "caja.cierre", detail);
    if (row.hadDiscrepancy)
        audit(s_.db, callerId, "caja.descuadre",
              fmt::format("id={} cajero={} fecha={} dif_efectivo={} dif_transfer={} dif_tarjeta={}", rec.id,
                          rec.opening.Cashier, r.Date, row.diffCash, row.diffTransfer, row.diffCard));
    // Runs after the commit, so an exception from the hook reaches the caller but does not undo
    // the closing.
    if (afterClose_) afterClose_();

    // The stored closing time is not read back: the answer carries the shift's business date in
    // both date fields, as the close screen shows it.
    Closing out;
    out.ID = rec.id;
    out.ClosedAt = r.Date;
    out.BusinessDate = r.Date;
    out.TotalSales = r.TotalSales;
    out.Cash = r.Cash;
    out.ExpectedCash = r.ExpectedCash;
    out.CountedCash = counted.Cash;
    out.Difference = row.diffCash;
    out.Cashier = rec.opening.Cashier;
    out.ReviewStatus = row.confirmed ? "confirmado" : "pendiente";
    // Hidden only now, after the audit entries above have been written with the real differences.
    if (!cash_.CanSeeExpectedCash(callerId)) out.ExpectedCash = out.Difference = 0;
    return out;
}

// Viewer and admin flag go into the query itself, so a closing it does not return for this viewer
// gets the same answer as one that does not exist.
ClosingDetail Closings::ClosingByID(int64_t closingId, int64_t viewerId, bool viewerIsAdmin) {
    auto detail = s_.db.read([&](db::Conn& c) -> std::optional<ClosingDetail> {
        auto d = closings_store::closingDetail(c, closingId, viewerId, viewerIsAdmin);
        if (!d) return d;
        // The closed shift's supplier payments: its owner's from the opening up to the close;
        // later ones belong to the owner's next shift.
        auto shift = closings_store::closingShift(c, closingId);
        // A closing not tied to an opening (id 0) has no shift to look payments up by, so its list
        // stays empty.
        if (shift && shift->openingId != 0)
            d->SupplierPayments =
                closings_store::supplierPaymentsOfShift(c, shift->openingId, shift->userId, shift->openedAt, shift->closedAt);
        return d;
    });
    if (!detail) throw bizErr(kNoSuchClosing);
    detail->CanSeeExpected = cash_.CanSeeExpectedCash(viewerId);
    if (!detail->CanSeeExpected) {
        // The transfer and card differences go too: taken from the counted amounts, which remain
        // in the answer, they would reveal the expected ones.
        detail->ExpectedCash = detail->Difference = detail->DifferenceTransfer = detail->DifferenceCard = 0;
        detail->Cost = detail->Profit = 0;
    }
    return *detail;
}

// Replaces the opening cash and the counted amounts of a closing still under review, and
// recomputes what depends on them. It checks no permission of its own, so the right to edit has to
// be settled before the call.
ClosingDetail Closings::UpdateClosing(int64_t closingId, int64_t openingCash, const CountedAmounts& counted, int64_t actorId) {
    if (closingId < 1) throw bizErr(kInvalidClosing);
    if (openingCash < 0) throw bizErr("el efectivo inicial no puede ser negativo");
    // Counted transfers may be negative, as at the close: the net of the account can be below
    // zero when supplier transfers exceed what came in, and such a closing must stay editable.
    if (counted.Cash < 0 || counted.Card < 0) throw bizErr("los montos contados no pueden ser negativos");
    requireCountedInRange(openingCash, counted);

    // The state check, the update and its log row are one transaction: a confirm between them
    // cannot slip in, and an edit is never stored without its log row.
    closings_store::AdjustmentAmounts before, after{openingCash, counted};
    s_.db.transaction([&](db::Tx& tx) {
        auto e = closings_store::editableClosing(tx, closingId);
        if (!e) throw bizErr(kNoSuchClosing);
        if (e->reviewStatus == "confirmado")
            throw bizErr("el cuadre ya fue confirmado; reabre la revision para poder editarlo");
        // Kept outside the lambda as well, because the audit text after the commit shows old and
        // new values side by side.
        before = {e->openingCash, e->counted};
        // The expected cash includes the opening cash, so the old opening is taken out and the new
        // one put in. With 150000 expected, an opening corrected from 50000 to 60000 gives 160000;
        // counting 158000 then leaves a difference of -2000.
        const int64_t expectedCash = addPesos(subPesos(e->expectedCash, e->openingCash), openingCash);
        const int64_t diffCash = subPesos(counted.Cash, expectedCash);
        // Opening cash does not enter into transfers or cards, so their expected amounts are used
        // as stored.
        const int64_t diffTransfer = subPesos(counted.Transfer, e->expectedTransfer);
        const int64_t diffCard = subPesos(counted.Card, e->expectedCard);
        closings_store::updateClosingAmounts(tx, closingId, openingCash, expectedCash, counted, diffCash, diffTransfer, diffCard);
        closings_store::logClosingAdjustment(tx, closingId, actorId, "editado", before, after);
    });
    audit(s_.db, actorId, "caja.cierre_editado",
          fmt::format("id={} efectivo_inicial={}->{} contado_efectivo={}->{} contado_transfer={}->{} contado_tarjeta={}->{}",
                      closingId, before.openingCash, after.openingCash, before.counted.Cash, after.counted.Cash,
                      before.counted.Transfer, after.counted.Transfer, before.counted.Card, after.counted.Card));
    // The closing may belong to any cashier, hence the admin flag. Whether the expected figures
    // are shown still depends on the actor's own right.
    return ClosingByID(closingId, actorId, true);
}

std::vector<Closing> Closings::PendingClosingReviews(int64_t limit) {
    return s_.db.read([&](db::Conn& c) { return closings_store::pendingReviews(c, limit); });
}

ClosingDetail Closings::ConfirmClosingReview(int64_t closingId, int64_t reviewerId) {
    if (closingId < 1) throw bizErr(kInvalidClosing);
    s_.db.transaction([&](db::Tx& tx) {
        // No row changed means no such closing, and the exception ends the transaction before
        // anything is audited.
        if (closings_store::confirmReview(tx, closingId, reviewerId) == 0) throw bizErr(kNoSuchClosing);
    });
    audit(s_.db, reviewerId, "caja.cierre_confirmado", fmt::format("id={}", closingId));
    ClosingDetail d = ClosingByID(closingId, reviewerId, true);
    // The counterpart of the discrepancy entry in RecordClose. The closing is read back after the
    // confirmation, so amounts corrected during the review are judged by their latest values, not
    // by those of the original close.
    if (d.Difference != 0 || d.DifferenceTransfer != 0 || d.DifferenceCard != 0)
        audit(s_.db, reviewerId, "caja.descuadre",
              fmt::format("id={} cajero={} fecha={} dif_efectivo={} dif_transfer={} dif_tarjeta={}", d.ID, d.Cashier,
                          d.BusinessDate, d.Difference, d.DifferenceTransfer, d.DifferenceCard));
    return d;
}

ClosingDetail Closings::ReopenClosingReview(int64_t closingId, int64_t actorId) {
    if (closingId < 1) throw bizErr(kInvalidClosing);
    // The state check, the reopening and its log row are one transaction.
    s_.db.transaction([&](db::Tx& tx) {
        auto e = closings_store::editableClosing(tx, closingId);
        if (!e) throw bizErr(kNoSuchClosing);
        // A pending closing can already be edited, so reopening it would only add a meaningless
        // row to the log.
        if (e->reviewStatus != "confirmado") throw bizErr("solo se puede reabrir un cuadre ya confirmado");
        if (closings_store::reopenReview(tx, closingId) == 0) throw bizErr(kNoSuchClosing);
        // Reopening changes no amount, so the log row carries the same figures as old and new and
        // records just the action and its actor.
        const closings_store::AdjustmentAmounts same{e->openingCash, e->counted};
        closings_store::logClosingAdjustment(tx, closingId, actorId, "reabierto", same, same);
    });
    audit(s_.db, actorId, "caja.cierre_reabierto", fmt::format("id={}", closingId));
    return ClosingByID(closingId, actorId, true);
}

ClosingAdjustmentReport Closings::ClosingAdjustmentHistory(const std::string& from, const std::string& to, int64_t closingId,
                                                           int64_t cashierId) {
    std::optional<db::UtcRange> logged;
    // A given closing is looked up with its whole history and the dates are not applied. Only
    // without one are the local days turned into a UTC range for the log's timestamps. The report
    // repeats from and to in either case.
    if (closingId <= 0) logged = DateRange{from, to}.utc();
    ClosingAdjustmentReport out{from, to, {}};
    out.Items = s_.db.read([&](db::Conn& c) { return closings_store::adjustmentHistory(c, logged, closingId, cashierId); });
    return out;
}

CashDiscrepancyReport Closings::CashDiscrepancies(int64_t cashierId, const std::string& from, const std::string& to) {
    CashDiscrepancyReport out{from, to, {}, {}};
    out.Items = s_.db.read([&](db::Conn& c) { return closings_store::discrepancies(c, cashierId, from, to); });
    // One summary per cashier, in the order each first appears.
    std::map<int64_t, size_t> index;
    for (const auto& d : out.Items) {
        // The map holds positions in Summary rather than pointers, since push_back may move the
        // elements. The size before the push is the position the new entry will take, and for a
        // known cashier it is ignored.
        auto [it, fresh] = index.try_emplace(d.CashierID, out.Summary.size());
        if (fresh) out.Summary.push_back({d.CashierID, d.Cashier, 0, 0, 0, 0, ""});
        auto& s = out.Summary[it->second];
        ++s.Count;
        s.TotalDifference = addPesos(s.TotalDifference, d.TotalDifference);
        // Shortages are added up as a positive amount, apart from surpluses. Differences of -5000
        // and 2000 give 5000 short, 2000 over and a total of -3000; a zero total raises only the
        // count.
        if (d.TotalDifference < 0) s.TotalShort = subPesos(s.TotalShort, d.TotalDifference);
        else if (d.TotalDifference > 0) s.TotalOver = addPesos(s.TotalOver, d.TotalDifference);
        // Compared as text, which finds the latest day as long as business dates are written year
        // first with fixed width.
        s.LastDate = std::max(s.LastDate, d.BusinessDate);
    }
    return out;
}

}  // namespace mercavo
