/*
 * Builds and runs the SQL behind the reports, turning each result row into a report struct. The
 * scoped queries share one filter, countedSales, and the two breakdowns also share one SELECT,
 * itemsOfSales. The scope's condition goes into the text before prepare and its values are bound
 * afterwards by bindScope, so both calls must get the same scope. Columns are read by position,
 * which ties each SELECT list to the order of the struct's fields.
 */
#include "app/reports/reports_store.h"

#include "app/cash/cash_store.h"
#include "app/users/users_store.h"

namespace mercavo::reports_store {

namespace {

using cash_store::bindScope;
using cash_store::scopeCondition;

// The scope's counted sales, aliased s.
std::string countedSales(const MoneyScope& scope) {
    // The query has to alias sales as s. Only sales cancelled whole are left out: one of 10000
    // with 4000 cancelled keeps another status and counts with the 6000 it still holds.
    return scopeCondition("s", scope) + " AND s.status <> 'anulada'";
}

// The items of the scope's counted sales with their product (p) and category (c), the figures
// every breakdown row carries: quantity, amount, profit and the number of distinct sales.
std::string itemsOfSales(const std::string& columns, const MoneyScope& scope, const std::string& groupAndOrder) {
    // The caller's columns come first and shift the shared ones: after two of them the amount is
    // column 4, after one it is column 3, and the callers' ORDER BY numbers rely on that. DISTINCT
    // counts a sale once even if it has the same product on two lines.
    return "SELECT " + columns +
           ", SUM(si.quantity), COALESCE(SUM(si.line_total_pesos), 0), COALESCE(SUM(si.profit_pesos), 0),"
           " COUNT(DISTINCT si.sale_id)"
           " FROM sales s JOIN sale_items si ON si.sale_id = s.id JOIN products p ON p.id = si.product_id"
           " LEFT JOIN categories c ON c.id = p.category_id WHERE " +
           countedSales(scope) + " " + groupAndOrder;
}

}  // namespace

std::vector<SaleRow> saleRows(db::Conn& c, const MoneyScope& scope) {
    // The LEFT JOINs keep sales whose user or customer row is missing. The id breaks ties between
    // sales of the same instant, so the order is stable.
    db::Stmt st = c.prepare(
        "SELECT s.id, pos_datetime(s.created_at), " + users_store::sqlUserDisplayName("u") +
        ", COALESCE(cu.name, ''), s.total_pesos, s.paid_pesos, s.credit_amount_pesos, s.change_due_pesos,"
        " s.profit_pesos, s.status FROM sales s LEFT JOIN users u ON u.id = s.user_id"
        " LEFT JOIN customers cu ON cu.id = s.customer_id WHERE " +
        countedSales(scope) + " ORDER BY s.created_at DESC, s.id DESC");
    bindScope(st, scope);
    std::vector<SaleRow> rows;
    while (st.step())
        rows.push_back({st.int64(0), st.text(1), st.text(2), st.text(3), st.int64(4), st.int64(5), st.int64(6),
                        st.int64(7), st.int64(8), st.text(9)});
    return rows;
}

// Sales without a user share one group, since GROUP BY puts NULLs together, and that row gets id
// 0.
std::vector<DateCashierSummary> cashierSummaries(db::Conn& c, const MoneyScope& scope) {
    db::Stmt st = c.prepare(
        "SELECT COALESCE(s.user_id, 0), " + users_store::sqlUserDisplayName("u") +
        ", COUNT(*), COALESCE(SUM(s.total_pesos), 0), COALESCE(SUM(s.profit_pesos), 0)"
        " FROM sales s LEFT JOIN users u ON u.id = s.user_id WHERE " +
        countedSales(scope) + " GROUP BY s.user_id ORDER BY u.username, s.user_id");
    bindScope(st, scope);
    std::vector<DateCashierSummary> rows;
    while (st.step()) rows.push_back({st.int64(0), st.text(1), st.int64(2), st.int64(3), st.int64(4)});
    return rows;
}

std::vector<ProductSalesRow> productSales(db::Conn& c, const MoneyScope& scope) {
    // Grouping by product id keeps two products of the same name on separate rows.
    db::Stmt st = c.prepare(itemsOfSales("p.name, COALESCE(c.name, '')", scope,
                                         "GROUP BY si.product_id ORDER BY 4 DESC, p.name ASC"));
    bindScope(st, scope);
    std::vector<ProductSalesRow> rows;
    while (st.step())
        rows.push_back({st.text(0), st.text(1), st.real(2), st.int64(3), st.int64(4), st.int64(5)});
    return rows;
}

std::vector<CategorySalesRow> categorySales(db::Conn& c, const MoneyScope& scope) {
    // Products without a category (or whose category is gone) form the one row "SIN CATEGORIA".
    db::Stmt st = c.prepare(itemsOfSales("COALESCE(c.name, 'SIN CATEGORIA')", scope,
                                         "GROUP BY c.id ORDER BY 3 DESC, 1 ASC"));
    bindScope(st, scope);
    std::vector<CategorySalesRow> rows;
    while (st.step()) rows.push_back({st.text(0), st.real(1), st.int64(2), st.int64(3), st.int64(4)});
    return rows;
}

Summary globalSummary(db::Conn& c, const std::string& dayStart, const std::string& dayEnd) {
    // The end is exclusive: a sale exactly at dayEnd belongs to the next day. The numbered
    // parameters let two bound values serve all three subqueries that use this text.
    const char* const todays = " FROM sales WHERE created_at >= ?1 AND created_at < ?2 AND status <> 'anulada'";
    db::Stmt st = c.prepare(std::string("SELECT (SELECT COUNT(*) FROM products WHERE active = 1),"
                                        " (SELECT COUNT(*) FROM customers WHERE active = 1),"
                                        " (SELECT COALESCE(SUM(total_pesos), 0)") +
                            todays + "), (SELECT COALESCE(SUM(profit_pesos), 0)" + todays +
                            "), (SELECT COALESCE(SUM(balance_pesos), 0) FROM customers), (SELECT COUNT(*)" + todays + ")");
    st.bindAll(dayStart, dayEnd);
    Summary out;
    out.ShowGlobal = true;
    if (!st.step()) return out;
    out.Products = st.int64(0);
    out.Customers = st.int64(1);
    out.SalesPesos = st.int64(2);
    out.ProfitPesos = st.int64(3);
    // Summed over inactive customers too, and not limited to the day, so it can include debt of
    // customers the count above leaves out.
    out.CreditPesos = st.int64(4);
    out.SalesCount = st.int64(5);
    return out;
}

}  // namespace mercavo::reports_store
