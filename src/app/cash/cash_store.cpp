/*
 * Holds the SQL that reads and inserts cash openings and adds up the money rows of a shift or a
 * range of dates. The opening queries share one select list, read back by position. The figures
 * are all chosen by a MoneyScope: scopeCondition writes the conditions it has under fixed
 * parameter numbers, and bindScope fills those same numbers, so a statement must get both from the
 * same scope. Sums without rows come back as 0 or as a missing method.
 */
#include "app/cash/cash_store.h"

#include "app/users/users_store.h"

namespace mercavo::cash_store {

namespace {

// The column order here is the field order of activeCashOpening, which scanOpening relies on;
// change the three together. The LEFT JOIN keeps openings without an owner, whose user id then
// reads as 0.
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

// The scope's counted sales, aliased s.
std::string scopeSales(const MoneyScope& scope) {
    // Joining further conditions with AND works because scopeCondition puts its own OR in
    // parentheses.
    return " FROM sales s WHERE " + scopeCondition("s", scope) + " AND s.status <> 'anulada'";
}

// The table name is pasted into the SQL, so it must be a constant of the code. The table needs the
// columns method, amount_pesos, created_at, user_id and cash_opening_id.
std::vector<MethodSum> methodSums(db::Conn& c, const std::string& table, const MoneyScope& scope) {
    db::Stmt st = c.prepare("SELECT t.method, COALESCE(SUM(t.amount_pesos), 0) FROM " + table + " t WHERE " +
                            scopeCondition("t", scope) + " GROUP BY t.method");
    bindScope(st, scope);
    return scanMethodSums(st);
}

}  // namespace

std::optional<activeCashOpening> activeCashOpeningForUser(db::Conn& c, int64_t userId) {
    db::Stmt st = c.prepare(openingSelect() + " WHERE o.closed_at IS NULL AND o.user_id = ? ORDER BY o.id DESC LIMIT 1");
    st.bindAll(userId);
    if (!st.step()) return std::nullopt;
    return scanOpening(st);
}

// A closed opening answers nullopt, just like an id that does not exist.
std::optional<activeCashOpening> activeCashOpeningByID(db::Conn& c, int64_t openingId) {
    db::Stmt st = c.prepare(openingSelect() + " WHERE o.closed_at IS NULL AND o.id = ?");
    st.bindAll(openingId);
    if (!st.step()) return std::nullopt;
    return scanOpening(st);
}

std::vector<activeCashOpening> activeCashOpenings(db::Conn& c) {
    // COALESCE gives openings without an owner an empty user name, which puts them first within
    // their date.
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

// For a shift of user 7 with opening 12, alias s gives (s.cash_opening_id = ?4 OR
// (s.cash_opening_id IS NULL AND s.created_at >= ?1 AND s.user_id = ?3)). The numbers stay fixed
// when a condition is left out, here ?2, so bindScope needs no counting.
std::string scopeCondition(const std::string& alias, const MoneyScope& scope) {
    std::string sql = alias + ".created_at >= ?1";
    if (!scope.end.empty()) sql += " AND " + alias + ".created_at < ?2";
    if (scope.userId) sql += " AND " + alias + ".user_id = ?3";
    if (scope.openingId)
        sql = "(" + alias + ".cash_opening_id = ?4 OR (" + alias + ".cash_opening_id IS NULL AND " + sql + "))";
    return sql;
}

// The tests must mirror those of scopeCondition: a condition written there but not bound here
// would compare with NULL and match nothing.
void bindScope(db::Stmt& st, const MoneyScope& scope) {
    st.bind(1, scope.start);
    if (!scope.end.empty()) st.bind(2, scope.end);
    if (scope.userId) st.bind(3, *scope.userId);
    if (scope.openingId) st.bind(4, *scope.openingId);
}

void salesTotals(db::Conn& c, const MoneyScope& scope, DailyReport& out) {
    db::Stmt st = c.prepare(
        "SELECT COUNT(*), COALESCE(SUM(s.total_pesos), 0), COALESCE(SUM(s.credit_amount_pesos), 0),"
        " COALESCE(SUM(s.change_due_pesos), 0), COALESCE(SUM(s.cost_pesos), 0), COALESCE(SUM(s.profit_pesos), 0)" +
        scopeSales(scope));
    // An aggregate without GROUP BY yields one row even for an empty scope, and COALESCE turns its
    // NULL sums into 0.
    bindScope(st, scope);
    if (!st.step()) return;
    out.SalesCount = st.int64(0);
    out.TotalSales = st.int64(1);
    out.Credit = st.int64(2);
    out.Change = st.int64(3);
    out.Cost = st.int64(4);
    out.Profit = st.int64(5);
}

// Payments are picked through their sale, not by a time or opening of their own, so they fall in
// the same scope as the sale and drop out when it is cancelled.
std::vector<MethodSum> salePaymentSums(db::Conn& c, const MoneyScope& scope) {
    db::Stmt st = c.prepare("SELECT p.method, COALESCE(SUM(p.amount_pesos), 0) FROM payments p"
                            " WHERE p.sale_id IN (SELECT s.id" + scopeSales(scope) + ") GROUP BY p.method");
    bindScope(st, scope);
    return scanMethodSums(st);
}

std::vector<MethodSum> customerPaymentSums(db::Conn& c, const MoneyScope& scope) {
    return methodSums(c, "customer_payments", scope);
}

std::vector<MethodSum> supplierPaymentSums(db::Conn& c, const MoneyScope& scope) {
    return methodSums(c, "supplier_payments", scope);
}

// Two separate questions: what cancellations took off this scope's sales, and what was handed back
// from it. If a sale of shift 1 paid with 50000 cash is cancelled and refunded in cash during
// shift 2, shift 1 gets RestoredCash 50000 and shift 2 gets RefundCash 50000.
void refundFigures(db::Conn& c, const MoneyScope& scope, DailyReport& out) {
    db::Stmt taken = c.prepare(
        "SELECT COALESCE(SUM(r.from_cash_pesos), 0), COALESCE(SUM(r.from_transfer_pesos), 0),"
        " COALESCE(SUM(r.from_card_pesos), 0) FROM sale_refunds r"
        " WHERE r.sale_id IN (SELECT s.id FROM sales s WHERE " + scopeCondition("s", scope) + ")");
    bindScope(taken, scope);
    if (taken.step()) {
        out.RestoredCash = taken.int64(0);
        out.RestoredTransfer = taken.int64(1);
        out.RestoredCard = taken.int64(2);
    }
    // A refund belongs to the shift it was handed out from; a range of dates takes it by its time.
    const std::string handedOut = scope.openingId ? std::string("r.cash_opening_id = ?4") : scopeCondition("r", scope);
    db::Stmt st = c.prepare("SELECT r.method, COALESCE(SUM(r.amount_pesos), 0) FROM sale_refunds r WHERE " + handedOut +
                            " GROUP BY r.method");
    // With only ?4 in the text, binding ?1 and ?3 still works, since SQLite counts parameters up
    // to the highest number used.
    bindScope(st, scope);
    for (const auto& row : scanMethodSums(st)) {
        if (row.method == "efectivo") out.RefundCash = row.amount;
        else if (row.method == "transferencia") out.RefundTransfer = row.amount;
    }
}

std::vector<TopProduct> topProducts(db::Conn& c, const MoneyScope& scope, int64_t limit) {
    // CAST truncates the summed quantity toward zero: 2.5 units show as 2.
    db::Stmt st = c.prepare(
        "SELECT p.name, CAST(SUM(si.quantity) AS INTEGER), COALESCE(SUM(si.line_total_pesos), 0) FROM sale_items si"
        " JOIN products p ON p.id = si.product_id WHERE si.sale_id IN (SELECT s.id" + scopeSales(scope) + ")"
        " GROUP BY si.product_id ORDER BY 3 DESC LIMIT ?5");
    bindScope(st, scope);
    // The scope owns ?1 to ?4, so the limit takes ?5.
    st.bind(5, limit);
    std::vector<TopProduct> rows;
    while (st.step()) rows.push_back({st.text(0), st.int64(1), st.int64(2)});
    return rows;
}

// Closed openings count too, so the amount stays the same after the first shift of the day has
// ended.
int64_t firstOpeningCashOfDate(db::Conn& c, const std::string& businessDate) {
    return c.queryInt64("SELECT opening_cash_pesos FROM cash_openings WHERE business_date = ? ORDER BY id LIMIT 1",
                        businessDate)
        .value_or(0);
}

}  // namespace mercavo::cash_store
