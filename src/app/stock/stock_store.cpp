/*
 * Runs the SQL behind cart reservations, stock changes, the movement log and the inventory report.
 * The queries that read reserved quantities test expires_at themselves, so an expired row stops
 * counting even before purgeExpiredReservations deletes it. availableStockSQL is the shared
 * expression for free stock, built into the report queries so that they agree on what is
 * available. The sales queries likewise share one text for their date range and cancelled-sale
 * filter. Callers own the connection or transaction, which lets a check and the write that depends
 * on it run as one step.
 */
#include "app/stock/stock_store.h"

#include "app/stock/stock.h"
#include "util/money.h"

namespace mercavo::stock_store {

// The alias is pasted into the SQL text, so it must be an identifier fixed in code. COALESCE is
// needed because SUM over no rows is NULL, and MAX(0, NULL) would be NULL too. A stock of 10 with
// live reservations of 3 and 4 gives 3; with 12 reserved it gives 0.
std::string availableStockSQL(const std::string& alias) {
    return "MAX(0, " + alias + ".stock_quantity - COALESCE((SELECT SUM(r.quantity) FROM cart_reservations r" +
           " WHERE r.product_id = " + alias + ".id AND r.expires_at > CURRENT_TIMESTAMP), 0))";
}

void purgeExpiredReservations(db::Conn& c) {
    // The exact opposite of the live test: a row expiring at the current second is already dead
    // for the reads and is deleted here.
    c.execute("DELETE FROM cart_reservations WHERE expires_at <= CURRENT_TIMESTAMP");
}

double reservedQuantity(db::Tx& tx, int64_t productId) {
    db::Stmt st = tx.prepare(
        "SELECT COALESCE(SUM(quantity), 0) FROM cart_reservations"
        " WHERE product_id = ? AND expires_at > CURRENT_TIMESTAMP");
    st.bindAll(productId);
    return st.step() ? st.real(0) : 0;
}

// Reads at most one row, since the upsert's conflict target makes session, ticket and product a
// unique key. ReserveCartItem adds this back to the free stock so that a ticket does not compete
// with its own earlier reservation.
double ticketReservedQuantity(db::Tx& tx, const std::string& sessionKey, int64_t ticketId, int64_t productId) {
    db::Stmt st = tx.prepare(
        "SELECT quantity FROM cart_reservations WHERE session_id = ? AND ticket_id = ? AND product_id = ?"
        " AND expires_at > CURRENT_TIMESTAMP");
    st.bindAll(sessionKey, ticketId, productId);
    return st.step() ? st.real(0) : 0;
}

// Leaves out one ticket, not the whole session: if a session holds 2 units on ticket 1 and 3 on
// ticket 2, asking for ticket 1 still counts the 3.
double reservedByOthers(db::Tx& tx, int64_t productId, const std::string& sessionKey, int64_t ticketId) {
    db::Stmt st = tx.prepare(
        "SELECT COALESCE(SUM(quantity), 0) FROM cart_reservations WHERE product_id = ?"
        " AND expires_at > CURRENT_TIMESTAMP AND NOT (session_id = ? AND ticket_id = ?)");
    st.bindAll(productId, sessionKey, ticketId);
    return st.step() ? st.real(0) : 0;
}

// The addition happens inside the UPDATE, so it works on the current stored stock and not on a
// figure read earlier. No movement is recorded here; that is a separate call to insertMovement.
void changeStock(db::Tx& tx, int64_t productId, double delta) {
    tx.execute("UPDATE products SET stock_quantity = stock_quantity + ?, updated_at = CURRENT_TIMESTAMP WHERE id = ?",
               delta, productId);
}

// A missing product and an inactive one both give nullopt. The stock returned is the stored
// quantity, before reservations are taken off.
std::optional<ActiveProduct> activeProduct(db::Tx& tx, int64_t productId) {
    db::Stmt st = tx.prepare("SELECT name, stock_quantity FROM products WHERE id = ? AND active = 1");
    st.bindAll(productId);
    if (!st.step()) return std::nullopt;
    return ActiveProduct{st.text(0), st.real(1)};
}

void upsertReservation(db::Tx& tx, const std::string& sessionKey, int64_t ticketId, int64_t userId, int64_t productId,
                       double quantity) {
    // The quantity is replaced, not added, so repeating a request is harmless: 2 followed by 5
    // leaves 5. Each call also restarts the 120 minutes. The conflict clause needs a unique index
    // on exactly these three columns.
    tx.execute(
        "INSERT INTO cart_reservations (session_id, ticket_id, user_id, product_id, quantity, expires_at)"
        " VALUES (?, ?, ?, ?, ?, datetime(CURRENT_TIMESTAMP, '+120 minutes'))"
        " ON CONFLICT(session_id, ticket_id, product_id) DO UPDATE SET quantity = excluded.quantity,"
        " user_id = excluded.user_id, expires_at = excluded.expires_at, updated_at = CURRENT_TIMESTAMP",
        sessionKey, ticketId, userId, productId, quantity);
}

void releaseReservation(db::Tx& tx, const std::string& sessionKey, int64_t ticketId, int64_t productId,
                        double quantity) {
    // The UPDATE applies only if something would remain. Releasing 2 from a row of 5 leaves 3 and
    // returns; releasing 2 from a row of 2 matches no row and falls through to the DELETE. A
    // quantity of 0 or less skips the UPDATE altogether. The expiry is not extended by a release.
    if (quantity > 0 &&
        tx.execute("UPDATE cart_reservations SET quantity = quantity - ?, updated_at = CURRENT_TIMESTAMP"
                   " WHERE session_id = ? AND ticket_id = ? AND product_id = ? AND quantity - ? > 0",
                   quantity, sessionKey, ticketId, productId, quantity) > 0)
        return;
    // Nothing would be left (the column refuses 0): the row goes.
    tx.execute("DELETE FROM cart_reservations WHERE session_id = ? AND ticket_id = ? AND product_id = ?", sessionKey,
               ticketId, productId);
}

void clearReservations(db::Conn& c, const std::string& sessionKey, int64_t ticketId) {
    if (ticketId >= 1)
        c.execute("DELETE FROM cart_reservations WHERE session_id = ? AND ticket_id = ?", sessionKey, ticketId);
    else
        c.execute("DELETE FROM cart_reservations WHERE session_id = ?", sessionKey);
}

void insertMovement(db::Tx& tx, const Movement& m) {
    // The absolute value makes the computed total positive for units leaving as well: a delta of
    // -2.5 at a unit cost of 100 gives 250. A caller that needs a negative total has to pass it.
    const int64_t total =
        m.totalCostPesos.value_or(roundPesos(static_cast<double>(m.unitCostPesos) * std::abs(m.quantityDelta)));
    tx.execute(
        "INSERT INTO inventory_movements (product_id, user_id, type, quantity_delta, unit_cost_pesos,"
        " total_cost_pesos, reference) VALUES (?, ?, ?, ?, ?, ?, ?)",
        m.productId, m.userId, m.type, m.quantityDelta, m.unitCostPesos, total, m.reference);
}

// ---- Inventory report -------------------------------------------------------------------------

namespace {

// Lines of sales that are not cancelled and whose time lies in [?1, ?2): the range condition on
// the stored column walks the sales index by time, whatever the size of the history.
const std::string kSoldLinesInRange =
    " FROM sales s JOIN sale_items si ON si.sale_id = s.id"
    " WHERE s.created_at >= ?1 AND s.created_at < ?2 AND s.status <> 'anulada'";

// Stops after the joins so that each caller can append its own WHERE and ORDER BY. The left join
// keeps products without a category.
std::string catalogRowSelect() {
    return "SELECT p.id, p.barcode, p.name, COALESCE(c.name, ''), " + availableStockSQL("p") +
           " AS available, p.min_stock_quantity, p.purchase_price_pesos, p.sale_price_pesos"
           " FROM products p LEFT JOIN categories c ON c.id = p.category_id";
}

// Reads by position, so the column order of catalogRowSelect and the field order of
// InventoryCatalogRow must change together.
InventoryCatalogRow scanInventoryCatalogRow(const db::Stmt& st) {
    return {st.int64(0), st.text(1), st.text(2), st.text(3), st.real(4), st.real(5), st.int64(6), st.int64(7)};
}

}  // namespace

InventoryValueSummary valueSummary(db::Conn& c) {
    // CAST(... AS INTEGER) drops the fraction: the whole units on the shelf.
    const std::string available = availableStockSQL("p");
    // The inner query works out the figures of each product and the outer one adds them up. A
    // comparison yields 1 or 0, so summing it counts rows; COALESCE covers an empty table. With
    // 2.7 available, cost 100 and price 150, a product adds 2 units, 200 of cost and 300 of
    // retail. The low and out counts test the uncut 2.7, so a minimum of 3 makes it low.
    db::Stmt st = c.prepare(
        "SELECT COALESCE(SUM(a.active = 1), 0), COALESCE(SUM(a.active <> 1), 0),"
        " COALESCE(SUM(CASE WHEN a.active = 1 THEN a.units END), 0),"
        " COALESCE(SUM(CASE WHEN a.active = 1 THEN a.units * a.cost END), 0),"
        " COALESCE(SUM(CASE WHEN a.active = 1 THEN a.units * a.price END), 0),"
        " COALESCE(SUM(a.active = 1 AND a.available > 0 AND a.min_stock > 0 AND a.available <= a.min_stock), 0),"
        " COALESCE(SUM(a.active = 1 AND a.available <= 0), 0)"
        " FROM (SELECT p.active, " + available + " AS available, CAST(" + available + " AS INTEGER) AS units,"
        " p.min_stock_quantity AS min_stock, p.purchase_price_pesos AS cost, p.sale_price_pesos AS price"
        " FROM products p) a");
    InventoryValueSummary out;
    if (st.step()) {
        out.ActiveProducts = st.int64(0);
        out.InactiveProducts = st.int64(1);
        out.TotalUnits = st.int64(2);
        out.TotalCostPesos = st.int64(3);
        out.TotalRetailPesos = st.int64(4);
        out.LowStockCount = st.int64(5);
        out.OutOfStockCount = st.int64(6);
    }
    out.PotentialProfitPesos = out.TotalRetailPesos - out.TotalCostPesos;
    return out;
}

// Writes two fields and leaves the rest of the summary as it was. The fraction is cut from the sum
// and not from each line, so lines of 1.5 and 1.5 count as 3 units.
void unitsSoldInRange(db::Conn& c, const std::string& start, const std::string& end, InventoryValueSummary& out) {
    db::Stmt st = c.prepare("SELECT CAST(COALESCE(SUM(si.quantity), 0) AS INTEGER), COALESCE(SUM(si.line_total_pesos), 0)" +
                            kSoldLinesInRange);
    st.bindAll(start, end);
    if (st.step()) {
        out.UnitsSold = st.int64(0);
        out.SalesTotalPesos = st.int64(1);
    }
}

std::vector<InventorySalesRow> salesRanking(db::Conn& c, const std::string& start, const std::string& end, int limit,
                                            bool mostSold) {
    // A sort direction cannot be a bound parameter, so it is chosen from two fixed words.
    const std::string order = mostSold ? "DESC" : "ASC";
    // Sales are added up per product before the joins, so the free stock is worked out for sold
    // products only. Ties sort by name in both directions of the ranking. The limit is ?3 because
    // the shared range text already uses ?1 and ?2.
    db::Stmt st = c.prepare(
        "SELECT p.id, p.barcode, p.name, COALESCE(c.name, ''), sold.quantity, sold.total, " +
        availableStockSQL("p") +
        " FROM (SELECT si.product_id, SUM(si.quantity) AS quantity, SUM(si.line_total_pesos) AS total" +
        kSoldLinesInRange +
        " GROUP BY si.product_id HAVING SUM(si.quantity) > 0) sold"
        " JOIN products p ON p.id = sold.product_id LEFT JOIN categories c ON c.id = p.category_id"
        " ORDER BY sold.quantity " + order + ", p.name ASC LIMIT ?3");
    st.bindAll(start, end, limit);
    std::vector<InventorySalesRow> rows;
    while (st.step())
        rows.push_back({st.int64(0), st.text(1), st.text(2), st.text(3), st.real(4), st.int64(5), st.real(6)});
    return rows;
}

std::vector<InventoryMovementRow> movementsInRange(db::Conn& c, const std::string& start, const std::string& end,
                                                   int limit) {
    // The left joins keep movements whose product, category or user cannot be found, with empty
    // texts in their place. pos_datetime is applied to the displayed column alone; filter and
    // order use the stored time. Newest rows come first, so the limit cuts the oldest, and the id
    // settles equal times.
    db::Stmt st = c.prepare(
        "SELECT pos_datetime(m.created_at), COALESCE(p.barcode, ''), COALESCE(p.name, ''), COALESCE(c.name, ''),"
        " m.type, m.quantity_delta, COALESCE(m.reference, ''), COALESCE(u.username, '')"
        " FROM inventory_movements m LEFT JOIN products p ON p.id = m.product_id"
        " LEFT JOIN categories c ON c.id = p.category_id LEFT JOIN users u ON u.id = m.user_id"
        " WHERE m.created_at >= ? AND m.created_at < ? ORDER BY m.created_at DESC, m.id DESC LIMIT ?");
    st.bindAll(start, end, limit);
    std::vector<InventoryMovementRow> rows;
    while (st.step())
        rows.push_back({st.text(0), st.text(1), st.text(2), st.text(3), st.text(4), st.real(5), st.text(6), st.text(7)});
    return rows;
}

// A product whose sales in the range were all cancelled still appears here. NOT IN relies on
// sale_items.product_id being filled: a single NULL in the subquery would empty the result.
std::vector<InventoryCatalogRow> productsWithoutSales(db::Conn& c, const std::string& start, const std::string& end,
                                                      int limit) {
    // The products sold in the range are gathered once from the range's sales, so the cost follows
    // the range and not each product's whole history.
    db::Stmt st = c.prepare(catalogRowSelect() +
                            " WHERE p.active = 1 AND p.id NOT IN (SELECT si.product_id" + kSoldLinesInRange +
                            ") ORDER BY p.name LIMIT ?3");
    st.bindAll(start, end, limit);
    std::vector<InventoryCatalogRow> rows;
    while (st.step()) rows.push_back(scanInventoryCatalogRow(st));
    return rows;
}

std::vector<InventoryCategoryValue> valueByCategory(db::Conn& c) {
    const std::string available = availableStockSQL("p");
    // Grouping is by id, so two categories with the same name stay apart, and MAX merely picks the
    // one name of each group. Products without a category form a single group. Fractions are cut
    // per product before adding, as in valueSummary: two products with 1.6 available count as 2
    // units, not 3.
    db::Stmt st = c.prepare(
        "SELECT COALESCE(MAX(c.name), 'SIN CATEGORIA') AS category, COUNT(*),"
        " COALESCE(SUM(CAST(" + available + " AS INTEGER)), 0),"
        " COALESCE(SUM(CAST(" + available + " AS INTEGER) * p.purchase_price_pesos), 0) AS cost,"
        " COALESCE(SUM(CAST(" + available + " AS INTEGER) * p.sale_price_pesos), 0)"
        " FROM products p LEFT JOIN categories c ON c.id = p.category_id WHERE p.active = 1"
        " GROUP BY p.category_id ORDER BY cost DESC, category ASC");
    std::vector<InventoryCategoryValue> rows;
    while (st.step()) rows.push_back({st.text(0), st.int64(1), st.int64(2), st.int64(3), st.int64(4)});
    return rows;
}

// Returns every active product, without a limit or a stock test, because InventoryReport sorts
// them into its lists after rounding. Its caps depend on this ascending order.
std::vector<InventoryCatalogRow> stockAlertCandidates(db::Conn& c) {
    db::Stmt st = c.prepare(catalogRowSelect() + " WHERE p.active = 1 ORDER BY available ASC, p.name ASC");
    std::vector<InventoryCatalogRow> rows;
    while (st.step()) rows.push_back(scanInventoryCatalogRow(st));
    return rows;
}

}  // namespace mercavo::stock_store
