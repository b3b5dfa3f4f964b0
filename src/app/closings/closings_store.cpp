/*
 * Reads and writes the rows of cash_closings and its adjustment log, and holds the SQL that keeps
 * a closing's review state consistent. Functions given a Conn only read; those given a Tx take
 * part in a transaction the caller owns, so several steps can succeed or fail together. A closing
 * is inserted with its figures already worked out, may have its amounts replaced, and is then
 * confirmed or reopened. Inserting takes the had_discrepancy flag from the caller, editing and
 * reopening clear it, and confirming derives it from the stored differences; the discrepancy list
 * relies on that flag alone.
 */
#include "app/closings/closings_store.h"

#include "app/users/users_store.h"

namespace mercavo::closings_store {

namespace {

// Joins users three times: cu is the cashier, cb the user who recorded the close, rv the reviewer.
// They are left joins so that a closing with no cashier or no reviewer yet still appears. The text
// ends after the joins, so callers can append their own WHERE and ORDER BY.
std::string closingSelect() {
    return "SELECT k.id, COALESCE(pos_datetime(k.closed_at), ''), k.business_date, k.total_sales_pesos, k.cash_pesos,"
           " k.expected_cash_pesos, k.counted_cash_pesos, k.difference_pesos, " +
           users_store::sqlUserDisplayName("cu") +
           ", COALESCE(cb.username, ''), COALESCE(k.review_status, 'pendiente'), COALESCE(rv.username, ''),"
           " COALESCE(pos_datetime(k.reviewed_at), '')"
           " FROM cash_closings k LEFT JOIN users cu ON cu.id = k.cashier_user_id"
           " LEFT JOIN users cb ON cb.id = k.user_id LEFT JOIN users rv ON rv.id = k.reviewed_by_user_id";
}

// Columns are matched by position with closingSelect and with the field order of Closing. Most
// amounts share one type, so reordering any of the three without the others still compiles and
// puts figures under the wrong names.
std::vector<Closing> scanClosings(db::Stmt& st) {
    std::vector<Closing> rows;
    while (st.step())
        rows.push_back({st.int64(0), st.text(1), st.text(2), st.int64(3), st.int64(4), st.int64(5), st.int64(6), st.int64(7),
                        st.text(8), st.text(9), st.text(10), st.text(11), st.text(12)});
    return rows;
}

}  // namespace

std::vector<SupplierPaymentRow> supplierPaymentsOfShift(db::Conn& c, int64_t openingId, int64_t userId,
                                                        const std::string& since, const std::string& until) {
    // Payments linked to the opening always count. Those with no link are matched by user and time
    // instead, from since up to and including until; an empty until means no upper bound, as for a
    // shift still open. A payment linked to another opening is left out even if its time falls
    // inside the window.
    db::Stmt st = c.prepare(
        "SELECT id, method, amount_pesos, justification, COALESCE(pos_datetime(created_at), '') FROM supplier_payments"
        " WHERE cash_opening_id = ?4 OR (cash_opening_id IS NULL AND user_id = ?1 AND created_at >= ?2"
        " AND (?3 = '' OR created_at <= ?3)) ORDER BY created_at, id");
    // The values go in by number, not by where they appear in the text: openingId is ?4 although
    // the query uses it first.
    st.bindAll(userId, since, until, openingId);
    std::vector<SupplierPaymentRow> rows;
    while (st.step()) rows.push_back({st.int64(0), st.text(1), st.int64(2), st.text(3), st.text(4)});
    return rows;
}

// Stores the report's figures as they stand, so later reads do not recompute them. One flag, ?26,
// drives three columns: when set, the status is "confirmado", the reviewer is the person closing
// (?1 again) and the review time is now; otherwise the closing is pending and both review fields
// stay NULL. A cashier id of 0 becomes NULL. hadDiscrepancy is stored unchecked, so the caller
// must set it only for a confirmed closing with a non-zero difference.
int64_t insertClosing(db::Tx& tx, const DailyReport& r, int64_t cashierUserId, const NewClosing& row) {
    tx.execute(
        "INSERT INTO cash_closings (user_id, business_date, sales_count, total_sales_pesos, cash_pesos, transfer_pesos,"
        " card_pesos, credit_pesos, change_pesos, cost_pesos, profit_pesos, expected_cash_pesos, counted_cash_pesos,"
        " difference_pesos, counted_transfer_pesos, difference_transfer_pesos, counted_card_pesos, difference_card_pesos,"
        " opening_cash_pesos, abono_cash_pesos, abono_transfer_pesos, supplier_cash_pesos, supplier_transfer_pesos,"
        " opening_id, cashier_user_id, review_status, reviewed_by_user_id, reviewed_at, had_discrepancy)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23,"
        " ?24, NULLIF(?25, 0), CASE WHEN ?26 THEN 'confirmado' ELSE 'pendiente' END, CASE WHEN ?26 THEN ?1 END,"
        " CASE WHEN ?26 THEN CURRENT_TIMESTAMP END, ?27)",
        row.closedBy, r.Date, r.SalesCount, r.TotalSales, r.Cash, r.Transfer, r.Card, r.Credit, r.Change, r.Cost, r.Profit,
        r.ExpectedCash, row.counted.Cash, row.diffCash, row.counted.Transfer, row.diffTransfer, row.counted.Card,
        row.diffCard, r.OpeningCash, r.AbonoCash, r.AbonoTransfer, r.SupplierCash, r.SupplierTransfer, r.OpeningID,
        cashierUserId, row.confirmed ? 1 : 0, row.hadDiscrepancy ? 1 : 0);
    return tx.lastInsertId();
}

// The closed_at IS NULL condition makes this a one-time step: the result is 1 for the call that
// closes the shift and 0 if it was already closed or does not exist. A caller can use the count to
// stop a second close of the same shift, and the first closing time is never overwritten.
int closeOpening(db::Tx& tx, int64_t openingId) {
    return tx.execute("UPDATE cash_openings SET closed_at = CURRENT_TIMESTAMP WHERE id = ? AND closed_at IS NULL", openingId);
}

// Rows carry the stored expected cash and difference; hiding them from a viewer is left to the
// caller. The date filter applies only when both dates are given, so a single date is ignored.
std::vector<Closing> closingsBetween(db::Conn& c, const std::string& from, const std::string& to, int64_t limit,
                                     int64_t cashierId, bool allCashiers) {
    // Only the conditions asked for are written, so the date index or the cashier's index
    // picks the rows instead of a walk over every closing.
    const bool byDate = !from.empty() && !to.empty();
    std::string sql = closingSelect() + " WHERE 1 = 1";
    if (byDate) sql += " AND k.business_date BETWEEN ?1 AND ?2";
    if (!allCashiers) sql += " AND k.cashier_user_id = ?3";
    sql += " ORDER BY k.id DESC";
    if (limit > 0) sql += " LIMIT ?4";
    db::Stmt st = c.prepare(sql);
    // Each bind repeats the condition that wrote its parameter into the text. The numbers are
    // fixed, so gaps are harmless, but binding one above the highest number present is an error in
    // SQLite: with all cashiers and no limit, ?3 does not exist.
    if (byDate) st.bind(1, from).bind(2, to);
    if (!allCashiers) st.bind(3, cashierId);
    if (limit > 0) st.bind(4, limit);
    return scanClosings(st);
}

// Without a cashier it counts everyone's closings. Both dates always apply, so empty ones do not
// mean "any date" as they do in closingsBetween. COUNT(*) yields one row even when nothing
// matches, which is why the result is dereferenced directly.
int64_t closingCount(db::Conn& c, const std::string& from, const std::string& to, std::optional<int64_t> cashierId) {
    if (cashierId)
        return *c.queryInt64(
            "SELECT COUNT(*) FROM cash_closings WHERE business_date BETWEEN ? AND ? AND cashier_user_id = ?", from, to,
            *cashierId);
    return *c.queryInt64("SELECT COUNT(*) FROM cash_closings WHERE business_date BETWEEN ? AND ?", from, to);
}

std::vector<Closing> pendingReviews(db::Conn& c, int64_t limit) {
    // review_status is NOT NULL (default 'pendiente'), so plain equality is the "NULL reads as
    // pending" rule and lets the review index pick the rows.
    db::Stmt st = c.prepare(closingSelect() + " WHERE k.review_status = 'pendiente' ORDER BY k.closed_at DESC, k.id DESC LIMIT ?");
    // SQLite reads a negative LIMIT as no limit, so one query text serves both cases.
    st.bindAll(limit > 0 ? limit : -1);
    return scanClosings(st);
}

// An unknown id and another cashier's closing both give nullopt, so the caller cannot tell them
// apart. A closing without a cashier is found only with allCashiers, since NULL equals no id.
// Supplier payments and CanSeeExpected are not filled here.
std::optional<ClosingDetail> closingDetail(db::Conn& c, int64_t closingId, int64_t cashierId, bool allCashiers) {
    db::Stmt st = c.prepare(
        "SELECT k.id, COALESCE(pos_datetime(k.closed_at), ''), k.business_date, k.sales_count, k.total_sales_pesos,"
        " k.cash_pesos, k.transfer_pesos, k.card_pesos, k.credit_pesos, k.change_pesos, k.cost_pesos, k.profit_pesos,"
        " k.expected_cash_pesos, k.counted_cash_pesos, k.difference_pesos, k.counted_transfer_pesos,"
        " k.difference_transfer_pesos, k.counted_card_pesos, k.difference_card_pesos, k.opening_cash_pesos,"
        " k.abono_cash_pesos, k.abono_transfer_pesos, k.supplier_cash_pesos, k.supplier_transfer_pesos, " +
        users_store::sqlUserDisplayName("cu") +
        ", COALESCE(cb.username, ''), COALESCE(k.review_status, 'pendiente'), COALESCE(rv.username, ''),"
        " COALESCE(pos_datetime(k.reviewed_at), '')"
        " FROM cash_closings k LEFT JOIN users cu ON cu.id = k.cashier_user_id"
        " LEFT JOIN users cb ON cb.id = k.user_id LEFT JOIN users rv ON rv.id = k.reviewed_by_user_id"
        " WHERE k.id = ?1 AND (?2 OR k.cashier_user_id = ?3)");
    st.bindAll(closingId, allCashiers ? 1 : 0, cashierId);
    if (!st.step()) return std::nullopt;
    ClosingDetail d;
    d.ID = st.int64(0);
    d.ClosedAt = st.text(1);
    d.BusinessDate = st.text(2);
    // Lists the 21 numeric fields in the order of SELECT columns 3 to 23; the loop leaves col at
    // 24, the cashier's name. A new amount must be added at the same place in both lists, or every
    // later field shifts.
    int64_t* amounts[] = {&d.SalesCount,    &d.TotalSales,         &d.Cash,          &d.Transfer,       &d.Card,
                          &d.Credit,        &d.Change,             &d.Cost,          &d.Profit,         &d.ExpectedCash,
                          &d.CountedCash,   &d.Difference,         &d.CountedTransfer, &d.DifferenceTransfer,
                          &d.CountedCard,   &d.DifferenceCard,     &d.OpeningCash,   &d.AbonoCash,      &d.AbonoTransfer,
                          &d.SupplierCash,  &d.SupplierTransfer};
    int col = 3;
    for (int64_t* a : amounts) *a = st.int64(col++);
    d.Cashier = st.text(col++);
    d.ClosedBy = st.text(col++);
    d.ReviewStatus = st.text(col++);
    d.ReviewedBy = st.text(col++);
    d.ReviewedAt = st.text(col++);
    return d;
}

// Gives the shift behind a closing: its user, start, end and opening id. The left join keeps a
// closing that has no opening, with 0 for the ids and an empty start, so nullopt means only that
// the closing does not exist.
std::optional<ClosingShift> closingShift(db::Conn& c, int64_t closingId) {
    db::Stmt st = c.prepare(
        "SELECT COALESCE(o.user_id, 0), COALESCE(o.created_at, ''), COALESCE(k.closed_at, ''), COALESCE(o.id, 0)"
        " FROM cash_closings k LEFT JOIN cash_openings o ON o.id = k.opening_id WHERE k.id = ?");
    st.bindAll(closingId);
    if (!st.step()) return std::nullopt;
    return ClosingShift{st.int64(0), st.text(1), st.text(2), st.int64(3)};
}

// Reads the amounts before an edit, inside the edit's transaction. Expected transfer and card are
// recovered from counted minus difference: 48000 counted with a difference of -2000 gives 50000
// expected. This holds only while each stored difference is counted minus expected.
std::optional<EditableClosing> editableClosing(db::Tx& tx, int64_t closingId) {
    db::Stmt st = tx.prepare(
        "SELECT opening_cash_pesos, counted_cash_pesos, counted_transfer_pesos, counted_card_pesos, expected_cash_pesos,"
        " counted_transfer_pesos - difference_transfer_pesos, counted_card_pesos - difference_card_pesos,"
        " COALESCE(review_status, 'pendiente') FROM cash_closings WHERE id = ?");
    st.bindAll(closingId);
    if (!st.step()) return std::nullopt;
    EditableClosing e;
    e.openingCash = st.int64(0);
    e.counted = {st.int64(1), st.int64(2), st.int64(3)};
    e.expectedCash = st.int64(4);
    e.expectedTransfer = st.int64(5);
    e.expectedCard = st.int64(6);
    e.reviewStatus = st.text(7);
    return e;
}

// Writes the amounts and differences exactly as given, so the caller must have computed them from
// the same expected values. The discrepancy flag is cleared but the review status is left alone;
// on a confirmed closing the flag stays 0 until confirmReview runs again, so an edit has to come
// before the confirmation.
void updateClosingAmounts(db::Tx& tx, int64_t closingId, int64_t openingCash, int64_t expectedCash,
                          const CountedAmounts& counted, int64_t diffCash, int64_t diffTransfer, int64_t diffCard) {
    tx.execute(
        "UPDATE cash_closings SET opening_cash_pesos = ?, expected_cash_pesos = ?, counted_cash_pesos = ?,"
        " difference_pesos = ?, counted_transfer_pesos = ?, difference_transfer_pesos = ?, counted_card_pesos = ?,"
        " difference_card_pesos = ?, had_discrepancy = 0 WHERE id = ?",
        openingCash, expectedCash, counted.Cash, diffCash, counted.Transfer, diffTransfer, counted.Card, diffCard, closingId);
}

// The flag is taken from the differences stored at this moment. Each is tested separately, so +500
// in cash and -500 on card still count as a discrepancy although they sum to 0. The current status
// is not checked: confirming again replaces the reviewer and time. Returns 0 if the id does not
// exist.
int confirmReview(db::Tx& tx, int64_t closingId, int64_t reviewerId) {
    return tx.execute(
        "UPDATE cash_closings SET review_status = 'confirmado', reviewed_by_user_id = ?, reviewed_at = CURRENT_TIMESTAMP,"
        " had_discrepancy = CASE WHEN difference_pesos <> 0 OR difference_transfer_pesos <> 0"
        " OR difference_card_pesos <> 0 THEN 1 ELSE 0 END WHERE id = ?",
        reviewerId, closingId);
}

// Undoes every column confirmReview sets, so the closing leaves the discrepancy list and returns
// to the pending one. The amounts stay as they were.
int reopenReview(db::Tx& tx, int64_t closingId) {
    return tx.execute(
        "UPDATE cash_closings SET review_status = 'pendiente', reviewed_by_user_id = NULL, reviewed_at = NULL,"
        " had_discrepancy = 0 WHERE id = ?",
        closingId);
}

// Adds one row with the amounts on both sides of a change. Since it runs in the caller's
// transaction, the log entry and the change are kept or dropped together; the before values must
// be read ahead of the update.
void logClosingAdjustment(db::Tx& tx, int64_t closingId, int64_t actorId, const std::string& action,
                          const AdjustmentAmounts& before, const AdjustmentAmounts& after) {
    tx.execute(
        "INSERT INTO closing_adjustment_log (closing_id, user_id, action, old_opening_cash_pesos, new_opening_cash_pesos,"
        " old_counted_cash_pesos, new_counted_cash_pesos, old_counted_transfer_pesos, new_counted_transfer_pesos,"
        " old_counted_card_pesos, new_counted_card_pesos) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        closingId, actorId, action, before.openingCash, after.openingCash, before.counted.Cash, after.counted.Cash,
        before.counted.Transfer, after.counted.Transfer, before.counted.Card, after.counted.Card);
}

// A closingId above 0 makes the range irrelevant; otherwise logged must hold a value, because it
// is dereferenced without a check.
std::vector<ClosingAdjustmentRow> adjustmentHistory(db::Conn& c, const std::optional<db::UtcRange>& logged,
                                                    int64_t closingId, int64_t cashierId) {
    // By closing: the (closing_id, created_at) index; by dates: the created_at index over the
    // range's UTC bounds, the same rows as the business date of created_at between the dates.
    std::string sql =
        "SELECT l.id, l.closing_id, k.business_date, " + users_store::sqlUserDisplayName("cu") +
        ", l.user_id, COALESCE(a.username, ''), l.action, l.old_opening_cash_pesos, l.new_opening_cash_pesos,"
        " l.old_counted_cash_pesos, l.new_counted_cash_pesos, l.old_counted_transfer_pesos, l.new_counted_transfer_pesos,"
        " l.old_counted_card_pesos, l.new_counted_card_pesos, COALESCE(pos_datetime(l.created_at), '')"
        " FROM closing_adjustment_log l JOIN cash_closings k ON k.id = l.closing_id"
        " LEFT JOIN users cu ON cu.id = k.cashier_user_id LEFT JOIN users a ON a.id = l.user_id WHERE ";
    // The range is half-open: an entry logged exactly at the end belongs to the next range, so
    // adjoining ranges never show it twice.
    sql += closingId > 0 ? "l.closing_id = ?1" : "l.created_at >= ?1 AND l.created_at < ?2";
    // A cashier id of 0 or less switches that filter off inside the SQL, so ?3 is always present
    // and always bound. Only the 500 newest entries are returned, and a longer history is cut
    // without notice.
    sql += " AND (?3 <= 0 OR k.cashier_user_id = ?3) ORDER BY l.created_at DESC, l.id DESC LIMIT 500";
    db::Stmt st = c.prepare(sql);
    if (closingId > 0) st.bind(1, closingId);
    else st.bind(1, logged->start).bind(2, logged->end);
    st.bind(3, cashierId);
    std::vector<ClosingAdjustmentRow> rows;
    while (st.step()) {
        ClosingAdjustmentRow r;
        r.ID = st.int64(0);
        r.ClosingID = st.int64(1);
        r.BusinessDate = st.text(2);
        r.Cashier = st.text(3);
        r.UserID = st.int64(4);
        r.Actor = st.text(5);
        r.Action = st.text(6);
        r.OldOpeningCash = st.int64(7);
        r.NewOpeningCash = st.int64(8);
        r.OldCountedCash = st.int64(9);
        r.NewCountedCash = st.int64(10);
        r.OldCountedTransfer = st.int64(11);
        r.NewCountedTransfer = st.int64(12);
        r.OldCountedCard = st.int64(13);
        r.NewCountedCard = st.int64(14);
        r.CreatedAt = st.text(15);
        rows.push_back(std::move(r));
    }
    return rows;
}

// Trusts had_discrepancy rather than testing the differences, so pending closings stay out even
// when their amounts do not match. Both dates are inclusive.
std::vector<CashDiscrepancy> discrepancies(db::Conn& c, int64_t cashierId, const std::string& from, const std::string& to) {
    db::Stmt st = c.prepare(
        "SELECT k.id, k.business_date, COALESCE(pos_datetime(k.closed_at), ''), COALESCE(k.cashier_user_id, 0), " +
        users_store::sqlUserDisplayName("cu") +
        ", k.expected_cash_pesos, k.counted_cash_pesos, k.difference_pesos, k.difference_transfer_pesos,"
        " k.difference_card_pesos, COALESCE(rv.username, ''), COALESCE(pos_datetime(k.reviewed_at), '')"
        " FROM cash_closings k LEFT JOIN users cu ON cu.id = k.cashier_user_id"
        " LEFT JOIN users rv ON rv.id = k.reviewed_by_user_id"
        " WHERE k.business_date BETWEEN ?1 AND ?2 AND " +
        // One cashier: the discrepancy index holds exactly the rows. Every cashier: the dates'
        // index picks the range ("+" keeps the discrepancy index, which would walk every
        // discrepancy ever recorded, out of the choice).
        std::string(cashierId > 0 ? "k.had_discrepancy = 1 AND k.cashier_user_id = ?3" : "+k.had_discrepancy = 1") +
        " ORDER BY k.business_date DESC, k.id DESC");
    st.bind(1, from).bind(2, to);
    // ?3 is in the text only for a single cashier, so it is bound under the same condition.
    if (cashierId > 0) st.bind(3, cashierId);
    std::vector<CashDiscrepancy> rows;
    while (st.step()) {
        CashDiscrepancy d;
        d.ID = st.int64(0);
        d.BusinessDate = st.text(1);
        d.ClosedAt = st.text(2);
        d.CashierID = st.int64(3);
        d.Cashier = st.text(4);
        d.ExpectedCash = st.int64(5);
        d.CountedCash = st.int64(6);
        d.DifferenceCash = st.int64(7);
        d.DifferenceTransfer = st.int64(8);
        d.DifferenceCard = st.int64(9);
        // Signed sum in which a surplus offsets a shortfall: cash -3000, transfer 1000 and card 0
        // give -2000. A total of 0 is possible for a listed closing, because the flag looks at
        // each difference on its own.
        d.TotalDifference = d.DifferenceCash + d.DifferenceTransfer + d.DifferenceCard;
        d.ReviewedBy = st.text(10);
        d.ReviewedAt = st.text(11);
        rows.push_back(std::move(d));
    }
    return rows;
}

}  // namespace mercavo::closings_store
