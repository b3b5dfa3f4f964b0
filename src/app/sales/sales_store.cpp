/*
 * Runs the SQL behind a sale, from its first insert to its cancellation. A new sale goes in
 * through insertSale, whose returned id the item, payment and ledger inserts then carry. A
 * cancellation first loads the header, lines and payments, and the row ids it gets there are what
 * the delete, shrink and payment updates take. Nothing here recomputes the header from its lines
 * or payments, so the caller works out the new amounts and stores them with updateSaleAmounts in
 * the same transaction. Result columns are read by position from 0 and parameters bound from 1, so
 * a change to a column list has to be matched in the code below it.
 */
#include "app/sales/sales_store.h"

#include "app/users/users_store.h"

namespace mercavo::sales_store {

// Returns an empty result both for an unknown id and for a product that is not active; the caller
// cannot tell the two apart. Stock is a real number, so it can hold fractions, while the prices
// are whole pesos.
std::optional<ProductForSale> activeProductForSale(db::Tx& tx, int64_t productId) {
    db::Stmt st = tx.prepare(
        "SELECT name, stock_quantity, purchase_price_pesos, sale_price_pesos FROM products WHERE id = ? AND active = 1");
    st.bindAll(productId);
    if (!st.step()) return std::nullopt;
    return ProductForSale{st.text(0), st.real(1), st.int64(2), st.int64(3)};
}

int64_t insertSale(db::Tx& tx, const NewSale& s) {
    db::Stmt st = tx.prepare(
        "INSERT INTO sales (customer_id, user_id, subtotal_pesos, total_pesos, paid_pesos, credit_amount_pesos,"
        " change_due_pesos, cost_pesos, profit_pesos, status, cash_opening_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // A sale without a customer stores NULL, which the LEFT JOINs and COALESCE of the readers
    // below turn into an empty name and id 0.
    if (s.customerId)
        st.bind(1, *s.customerId);
    else
        st.bind(1, nullptr);
    // totalPesos is bound twice, to subtotal_pesos and total_pesos: a sale of 5000 starts with
    // 5000 in both.
    st.bind(2, s.userId).bind(3, s.totalPesos).bind(4, s.totalPesos).bind(5, s.paidPesos).bind(6, s.creditPesos);
    st.bind(7, s.changePesos).bind(8, s.costPesos).bind(9, s.profitPesos).bind(10, s.status).bind(11, s.cashOpeningId);
    // Binding only sets the values; stepping is what runs the insert. It yields no rows, so the
    // body stays empty.
    while (st.step()) {
    }
    // Has to be read before another insert on this connection replaces the value.
    return tx.lastInsertId();
}

// The line's own id is ignored, since the row does not exist yet. Unit cost and price are copied
// into the row, so later changes to the product's prices leave the sold line as it was.
void insertSaleItem(db::Tx& tx, int64_t saleId, const SaleLine& line) {
    tx.execute(
        "INSERT INTO sale_items (sale_id, product_id, quantity, unit_cost_pesos, unit_price_pesos, line_total_pesos,"
        " profit_pesos) VALUES (?, ?, ?, ?, ?, ?, ?)",
        saleId, line.productId, line.quantity, line.unitCostPesos, line.unitPricePesos, line.lineTotalPesos,
        line.profitPesos);
}

void insertPayment(db::Tx& tx, int64_t saleId, const std::string& method, int64_t amountPesos) {
    tx.execute("INSERT INTO payments (sale_id, method, amount_pesos) VALUES (?, ?, ?)", saleId, method, amountPesos);
}

// An entry without a sale gets a NULL sale_id, so ledgerSums, which matches on the id, does not
// count it for any sale.
void insertLedgerEntry(db::Tx& tx, std::optional<int64_t> saleId, std::string_view account, std::string_view description,
                       int64_t debit, int64_t credit) {
    if (debit == 0 && credit == 0) return;
    db::Stmt st = tx.prepare(
        "INSERT INTO ledger_entries (sale_id, account_code, description, debit_pesos, credit_pesos) VALUES (?, ?, ?, ?, ?)");
    if (saleId)
        st.bind(1, *saleId);
    else
        st.bind(1, nullptr);
    st.bind(2, account).bind(3, description).bind(4, debit).bind(5, credit);
    while (st.step()) {
    }
}

LedgerSums ledgerSums(db::Tx& tx, int64_t saleId) {
    // SUM over no rows is NULL, which COALESCE turns into 0. A debit of 5000 with credits of 3000
    // and 2000 gives 5000 and 5000.
    db::Stmt st = tx.prepare(
        "SELECT COALESCE(SUM(debit_pesos), 0), COALESCE(SUM(credit_pesos), 0) FROM ledger_entries WHERE sale_id = ?");
    st.bindAll(saleId);
    // An aggregate without GROUP BY yields exactly one row, even for a sale with no entries, so
    // the result of step is not tested.
    st.step();
    return {st.int64(0), st.int64(1)};
}

std::optional<LastSaleSummary> lastSale(db::Conn& c, int64_t userId, const std::string& start, const std::string& end) {
    db::Stmt st = c.prepare(
        "SELECT id, total_pesos, change_due_pesos, pos_datetime(created_at), pos_time(created_at) FROM sales"
        " WHERE user_id = ? AND created_at >= ? AND created_at < ? AND status <> 'anulada'"
        " ORDER BY created_at DESC, id DESC LIMIT 1");
    st.bindAll(userId, start, end);
    if (!st.step()) return std::nullopt;
    // Cutting to five characters drops the seconds: "14:05:33" becomes "14:05".
    return LastSaleSummary{st.int64(0), st.int64(1), st.int64(2), st.text(3), st.text(4).substr(0, 5)};
}

// An empty timeFrom or timeTo switches that bound off. The times are compared as text, so they
// must be zero-padded like "09:00"; "09:00" to "10:30" covers 09:00:00 through 10:30:59. The inner
// join on users leaves out a sale whose user row is gone, while a missing customer gives an empty
// name.
std::vector<SaleHistoryRow> history(db::Conn& c, const std::string& start, const std::string& end, int64_t sellerId,
                                    const std::string& timeFrom, const std::string& timeTo) {
    // The day is a range on the stored time (the index); the hours of the day are compared in the
    // business zone on that day's rows only.
    db::Stmt st = c.prepare(
        "SELECT s.id, pos_datetime(s.created_at), pos_date(s.created_at), pos_time(s.created_at), " +
        users_store::sqlUserDisplayName("u") +
        ", COALESCE(cu.name, ''), s.total_pesos, s.paid_pesos, s.credit_amount_pesos, s.change_due_pesos, s.status"
        " FROM sales s JOIN users u ON u.id = s.user_id LEFT JOIN customers cu ON cu.id = s.customer_id"
        " WHERE s.created_at >= ?1 AND s.created_at < ?2 AND s.status <> 'anulada'"
        " AND (?3 = 0 OR s.user_id = ?3)"
        " AND (?4 = '' OR pos_time(s.created_at) >= ?4 || ':00')"
        " AND (?5 = '' OR pos_time(s.created_at) <= ?5 || ':59')"
        " ORDER BY s.created_at DESC, s.id DESC");
    // Numbered parameters let one value serve several places, so five values fill all the uses in
    // the query.
    st.bindAll(start, end, sellerId, timeFrom, timeTo);
    std::vector<SaleHistoryRow> rows;
    while (st.step())
        rows.push_back({st.int64(0), st.text(1), st.text(2), st.text(3).substr(0, 5), st.text(4), st.text(5),
                        st.int64(6), st.int64(7), st.int64(8), st.int64(9), st.text(10)});
    return rows;
}

// Unlike history, this does not filter on status, so a cancelled sale can still be opened, and the
// LEFT JOIN keeps a sale whose user row is missing.
std::optional<SaleDetail> saleHeader(db::Conn& c, int64_t saleId) {
    db::Stmt st = c.prepare(
        "SELECT s.id, pos_datetime(s.created_at), pos_date(s.created_at), pos_time(s.created_at), " +
        users_store::sqlUserDisplayName("u") +
        ", COALESCE(cu.name, ''), s.total_pesos, s.paid_pesos, s.credit_amount_pesos, s.change_due_pesos, s.status,"
        " COALESCE(s.customer_id, 0), s.user_id"
        " FROM sales s LEFT JOIN users u ON u.id = s.user_id LEFT JOIN customers cu ON cu.id = s.customer_id"
        " WHERE s.id = ?");
    st.bindAll(saleId);
    if (!st.step()) return std::nullopt;
    SaleDetail d;
    d.ID = st.int64(0);
    d.CreatedAt = st.text(1);
    d.SaleDate = st.text(2);
    d.SaleTime = st.text(3).substr(0, 5);
    d.Cashier = st.text(4);
    d.Customer = st.text(5);
    d.TotalPesos = st.int64(6);
    d.PaidPesos = st.int64(7);
    d.CreditPesos = st.int64(8);
    d.ChangePesos = st.int64(9);
    d.Status = st.text(10);
    d.CustomerID = st.int64(11);
    d.SellerID = st.int64(12);
    return d;
}

// The name comes from the product as it is now, the price from the line as it was sold. A line
// whose product row is gone is still listed, with an empty name.
std::vector<SaleDetailItem> saleDetailItems(db::Conn& c, int64_t saleId) {
    db::Stmt st = c.prepare(
        "SELECT si.id, si.product_id, COALESCE(p.name, ''), si.quantity, si.unit_price_pesos, si.line_total_pesos"
        " FROM sale_items si LEFT JOIN products p ON p.id = si.product_id WHERE si.sale_id = ? ORDER BY si.id");
    st.bindAll(saleId);
    std::vector<SaleDetailItem> items;
    while (st.step()) items.push_back({st.int64(0), st.int64(1), st.text(2), st.real(3), st.int64(4), st.int64(5)});
    return items;
}

std::vector<SaleDetailPayment> salePayments(db::Conn& c, int64_t saleId) {
    db::Stmt st = c.prepare("SELECT method, amount_pesos FROM payments WHERE sale_id = ? ORDER BY id");
    st.bindAll(saleId);
    std::vector<SaleDetailPayment> out;
    while (st.step()) out.push_back({st.text(0), st.int64(1)});
    return out;
}

// The status is returned, not filtered, so the caller has to check whether the sale is already
// cancelled.
std::optional<SaleForCancel> saleForCancel(db::Tx& tx, int64_t saleId) {
    db::Stmt st = tx.prepare(
        "SELECT user_id, customer_id, status, subtotal_pesos, total_pesos, paid_pesos, credit_amount_pesos, cost_pesos,"
        " profit_pesos, cash_opening_id FROM sales WHERE id = ?");
    st.bindAll(saleId);
    if (!st.step()) return std::nullopt;
    SaleForCancel s;
    s.userId = st.int64(0);
    // The NULL test keeps "no customer" distinct from an id of 0.
    if (!st.isNull(1)) s.customerId = st.int64(1);
    s.status = st.text(2);
    s.subtotalPesos = st.int64(3);
    s.totalPesos = st.int64(4);
    s.paidPesos = st.int64(5);
    s.creditPesos = st.int64(6);
    s.costPesos = st.int64(7);
    s.profitPesos = st.int64(8);
    if (!st.isNull(9)) s.cashOpeningId = st.int64(9);
    return s;
}

std::vector<SaleLine> saleLines(db::Tx& tx, int64_t saleId) {
    db::Stmt st = tx.prepare(
        "SELECT id, product_id, quantity, unit_cost_pesos, unit_price_pesos, line_total_pesos, profit_pesos"
        " FROM sale_items WHERE sale_id = ? ORDER BY id");
    st.bindAll(saleId);
    std::vector<SaleLine> lines;
    while (st.step())
        lines.push_back({st.int64(0), st.int64(1), st.real(2), st.int64(3), st.int64(4), st.int64(5), st.int64(6)});
    return lines;
}

void deleteSaleItem(db::Tx& tx, int64_t itemId) { tx.execute("DELETE FROM sale_items WHERE id = ?", itemId); }

// Takes the new values, not the differences; unit cost and price stay. Taking 1 off a line of 3 at
// 1000 with cost 600 means passing quantity 2, total 2000 and profit 800.
void shrinkSaleItem(db::Tx& tx, int64_t itemId, double quantity, int64_t lineTotalPesos, int64_t profitPesos) {
    tx.execute("UPDATE sale_items SET quantity = ?, line_total_pesos = ?, profit_pesos = ? WHERE id = ?", quantity,
               lineTotalPesos, profitPesos, itemId);
}

std::vector<PaymentRow> paymentsNewestFirst(db::Tx& tx, int64_t saleId) {
    db::Stmt st = tx.prepare("SELECT id, method, amount_pesos FROM payments WHERE sale_id = ? ORDER BY id DESC");
    st.bindAll(saleId);
    std::vector<PaymentRow> out;
    while (st.step()) out.push_back({st.int64(0), st.text(1), st.int64(2)});
    return out;
}

// Replaces the amount, so the caller passes what remains of the payment, not what was taken off.
void setPaymentAmount(db::Tx& tx, int64_t paymentId, int64_t amountPesos) {
    tx.execute("UPDATE payments SET amount_pesos = ? WHERE id = ?", amountPesos, paymentId);
}

void deletePayment(db::Tx& tx, int64_t paymentId) { tx.execute("DELETE FROM payments WHERE id = ?", paymentId); }

// Overwrites all these columns at once, so each field must be filled: one left at its default
// stores 0 or an empty status. Customer, seller and shift are not touched.
void updateSaleAmounts(db::Tx& tx, int64_t saleId, const SaleAmounts& a) {
    tx.execute(
        "UPDATE sales SET subtotal_pesos = ?, total_pesos = ?, paid_pesos = ?, credit_amount_pesos = ?,"
        " change_due_pesos = ?, cost_pesos = ?, profit_pesos = ?, status = ? WHERE id = ?",
        a.subtotalPesos, a.totalPesos, a.paidPesos, a.creditPesos, a.changePesos, a.costPesos, a.profitPesos, a.status,
        saleId);
}

void insertRefund(db::Tx& tx, const NewRefund& r) {
    db::Stmt st = tx.prepare(
        "INSERT INTO sale_refunds (sale_id, user_id, cash_opening_id, method, amount_pesos, from_cash_pesos,"
        " from_transfer_pesos, from_card_pesos) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    st.bind(1, r.saleId).bind(2, r.userId);
    // A refund that leaves from no shift stores NULL here.
    if (r.cashOpeningId)
        st.bind(3, *r.cashOpeningId);
    else
        st.bind(3, nullptr);
    st.bind(4, r.method).bind(5, r.amountPesos).bind(6, r.fromCashPesos).bind(7, r.fromTransferPesos).bind(8, r.fromCardPesos);
    while (st.step()) {
    }
}

}  // namespace mercavo::sales_store
