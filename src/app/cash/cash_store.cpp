#include "app/cash/cash_store.h"

#include "app/users/users_store.h"

namespace mercavo::cash_store {

namespace {

std::string openingSelect() {
    return "SELECT o.id, o.business_date, o.opening_cash_pesos, COALESCE(o.user_id, 0), " + users_store::sqlUserDisplayName("u") +
           ", o.created_at FROM cash_openings o LEFT JOIN users u ON u.id = o.user_id";
}

activeCashOpening scanOpening(const db::Stmt& st) {
    return {st.int64(0), st.text(1), st.int64(2), st.int64(3), st.text(4), st.text(5)};
}

std::vector<MethodSum> scanMethodSums(db::Stmt& st) {
    std::vector<MethodSum> rows;
    while (st.step()) rows.push_back({st.text(0), st.int64(1)});
    return rows;
}

// The shift's sales of user ?1 from ?2 on. The (user_id, created_at) index walks exactly the
// shift, however long the history.
const char* const kShiftSales =
    " FROM sales s WHERE s.user_id = ?1 AND s.created_at >= ?2 AND s.status <> 'anulada'";

}  // namespace

std::optional<activeCashOpening> activeCashOpeningForUser(db::Conn& c, int64_t userId) {
    db::Stmt st = c.prepare(openingSelect() + " WHERE o.closed_at IS NULL AND o.user_id = ? ORDER BY o.id DESC LIMIT 1");
    st.bindAll(userId);
    if (!st.step()) return std::nullopt;
    return scanOpening(st);
}

std::optional<activeCashOpening> activeCashOpeningByID(db::Conn& c, int64_t openingId) {
    db::Stmt st = c.prepare(openingSelect() + " WHERE o.closed_at IS NULL AND o.id = ?");
    st.bindAll(openingId);
    if (!st.step()) return std::nullopt;
    return scanOpening(st);
}

std::vector<activeCashOpening> activeCashOpenings(db::Conn& c) {
    db::Stmt st = c.prepare(openingSelect() +
                            " WHERE o.closed_at IS NULL ORDER BY o.business_date ASC, COALESCE(u.username, '') ASC, o.id ASC");
    std::vector<activeCashOpening> rows;
    while (st.step()) rows.push_back(scanOpening(st));
    return rows;
}

int64_t insertCashOpening(db::Tx& tx, const std::string& businessDate, int64_t openingCash, int64_t userId) {
    tx.execute("INSERT INTO cash_openings (business_date, opening_cash_pesos, user_id) VALUES (?, ?, ?)", businessDate,
               openingCash, userId);
    return tx.lastInsertId();
}

void shiftSalesTotals(db::Conn& c, int64_t userId, const std::string& since, DailyReport& out) {
    db::Stmt st = c.prepare(std::string(
                                "SELECT COUNT(*), COALESCE(SUM(s.total_pesos), 0), COALESCE(SUM(s.credit_amount_pesos), 0),"
                                " COALESCE(SUM(s.change_due_pesos), 0), COALESCE(SUM(s.cost_pesos), 0),"
                                " COALESCE(SUM(s.profit_pesos), 0)") +
                            kShiftSales);
    st.bindAll(userId, since);
    if (!st.step()) return;
    out.SalesCount = st.int64(0);
    out.TotalSales = st.int64(1);
    out.Credit = st.int64(2);
    out.Change = st.int64(3);
    out.Cost = st.int64(4);
    out.Profit = st.int64(5);
}

std::vector<MethodSum> shiftSalePaymentSums(db::Conn& c, int64_t userId, const std::string& since) {
    db::Stmt st = c.prepare(
        "SELECT p.method, COALESCE(SUM(p.amount_pesos), 0) FROM payments p"
        " WHERE p.sale_id IN (SELECT s.id" + std::string(kShiftSales) + ") GROUP BY p.method");
    st.bindAll(userId, since);
    return scanMethodSums(st);
}

std::vector<MethodSum> shiftCustomerPaymentSums(db::Conn& c, int64_t userId, const std::string& since) {
    db::Stmt st = c.prepare(
        "SELECT method, COALESCE(SUM(amount_pesos), 0) FROM customer_payments"
        " WHERE user_id = ? AND created_at >= ? GROUP BY method");
    st.bindAll(userId, since);
    return scanMethodSums(st);
}

std::vector<MethodSum> shiftSupplierPaymentSums(db::Conn& c, int64_t userId, const std::string& since) {
    db::Stmt st = c.prepare(
        "SELECT method, COALESCE(SUM(amount_pesos), 0) FROM supplier_payments"
        " WHERE user_id = ? AND created_at >= ? GROUP BY method");
    st.bindAll(userId, since);
    return scanMethodSums(st);
}

}  // namespace mercavo::cash_store
