/*
 * Runs the catalogue's queries and maps their rows to products, stock rows and categories. Reads
 * take columns by position, so each SELECT list and the code that scans it form one contract and
 * have to change together. Writes take the caller's transaction, which lets a stock change, its
 * movement and the checks before it commit or fail as one. A missing row is reported as an empty
 * optional, an empty text or false, and the caller decides whether that is an error. Rules such as
 * "not while it has sales" are separate queries that the caller must ask first.
 */
#include "app/catalog/catalog_store.h"

#include "app/stock/stock_store.h"

namespace mercavo::catalog_store {

namespace {

// listProducts reads these columns by index: 5 is the available stock and 12 the stored one. The
// LEFT JOIN keeps products whose category is missing, and COALESCE gives them category 0 with an
// empty name.
std::string productListSelect() {
    return "SELECT p.id, p.barcode, p.name, COALESCE(p.category_id, 0), COALESCE(c.name, ''), " +
           stock_store::availableStockSQL("p") +
           ", p.min_stock_quantity, p.purchase_price_pesos, p.sale_price_pesos, p.active,"
           " COALESCE(p.supplier, ''),"
           " COALESCE((SELECT pos_datetime(MAX(m.created_at)) FROM inventory_movements m WHERE m.product_id = p.id), ''),"
           " p.stock_quantity FROM products p LEFT JOIN categories c ON c.id = p.category_id";
}

// Columns 0 to 8 must keep the order scanStockRow expects; stockForAdjust writes out the same
// order by hand.
std::string stockRowSelect() {
    return "SELECT p.id, p.barcode, p.name, COALESCE(p.category_id, 0), COALESCE(c.name, ''), " +
           stock_store::availableStockSQL("p") +
           ", p.active, COALESCE(pos_datetime(p.updated_at), ''), p.stock_quantity"
           " FROM products p LEFT JOIN categories c ON c.id = p.category_id";
}

// Fills ProductStockRow in the order its members are declared. Swapping two members of the same
// type there, such as Barcode and Name, would still compile and put the values in the wrong place.
ProductStockRow scanStockRow(const db::Stmt& st) {
    return {st.int64(0), st.text(1), st.text(2), st.int64(3), st.text(4), st.real(5), st.int64(6) != 0, st.text(7), st.real(8)};
}

}  // namespace

std::vector<Product> listProducts(db::Conn& c) {
    db::Stmt st = c.prepare(productListSelect() + " ORDER BY p.name");
    std::vector<Product> out;
    while (st.step()) {
        Product p;
        p.ID = st.int64(0);
        p.Barcode = st.text(1);
        p.Name = st.text(2);
        p.CategoryID = st.int64(3);
        p.CategoryName = st.text(4);
        p.Stock = st.real(5);
        p.MinStock = st.real(6);
        p.PurchasePesos = st.int64(7);
        p.SalePesos = st.int64(8);
        p.PurchasePrice = static_cast<double>(p.PurchasePesos);
        p.SalePrice = static_cast<double>(p.SalePesos);
        p.Active = st.int64(9) != 0;
        p.Supplier = st.text(10);
        p.LastMovedAt = st.text(11);
        // Always set in lists. With 10 stored and 3 under live reservations, Stock is 7 and
        // StoredStock is 10.
        p.StoredStock = st.real(12);
        out.push_back(std::move(p));
    }
    return out;
}

// Both parts are needed. At "41-3", an expiring reservation gives "41-2" although nothing was
// written. If one expires and another is added, the count is 3 again, but the insert has raised
// the first number.
std::string productListVersion(db::Conn& c) {
    const int64_t version = c.queryInt64("SELECT version FROM list_versions WHERE name = 'products'").value_or(0);
    const int64_t live =
        c.queryInt64("SELECT COUNT(*) FROM cart_reservations WHERE expires_at > CURRENT_TIMESTAMP").value_or(0);
    return std::to_string(version) + "-" + std::to_string(live);
}

std::vector<ProductStockRow> listStockRows(db::Conn& c, int limit) {
    // The limit applies after sorting, so a longer catalogue loses its last names.
    db::Stmt st = c.prepare(stockRowSelect() + " ORDER BY p.name LIMIT ?");
    st.bindAll(limit);
    std::vector<ProductStockRow> out;
    while (st.step()) out.push_back(scanStockRow(st));
    return out;
}

// An inactive category counts as missing here, unlike in categoryIdByName.
bool activeCategoryExists(db::Conn& c, int64_t categoryId) {
    return c.queryInt64("SELECT 1 FROM categories WHERE id = ? AND active = 1", categoryId).has_value();
}

// p.Active is not written; the column's default applies. Prices come from the peso integers, so
// the caller must have filled PurchasePesos and SalePesos, not just the decimal prices.
int64_t insertProduct(db::Tx& tx, const Product& p) {
    tx.execute(
        "INSERT INTO products (barcode, name, category_id, stock_quantity, min_stock_quantity,"
        " purchase_price_pesos, sale_price_pesos, supplier) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        p.Barcode, p.Name, p.CategoryID, p.Stock, p.MinStock, p.PurchasePesos, p.SalePesos, p.Supplier);
    return tx.lastInsertId();
}

// Overwrites the stock without comparing it, so a check against the stock the edit started from
// belongs before this call, in the same transaction.
bool updateProduct(db::Tx& tx, const Product& p) {
    return tx.execute(
               "UPDATE products SET barcode = ?, name = ?, category_id = ?, stock_quantity = ?,"
               " min_stock_quantity = ?, purchase_price_pesos = ?, sale_price_pesos = ?, supplier = ?, active = ?,"
               " updated_at = CURRENT_TIMESTAMP WHERE id = ?",
               p.Barcode, p.Name, p.CategoryID, p.Stock, p.MinStock, p.PurchasePesos, p.SalePesos, p.Supplier,
               int64_t{p.Active ? 1 : 0}, p.ID) > 0;
}

std::optional<double> productStock(db::Tx& tx, int64_t productId) {
    db::Stmt st = tx.prepare("SELECT stock_quantity FROM products WHERE id = ?");
    st.bindAll(productId);
    if (!st.step()) return std::nullopt;
    return st.real(0);
}

std::optional<StockForAdjust> stockForAdjust(db::Tx& tx, int64_t productId) {
    // stock_quantity is selected twice on purpose: as columns 5 and 8 it fills both Stock and
    // StoredStock, so this row shows the stored stock in both. The cost follows as column 9, past
    // what scanStockRow reads.
    db::Stmt st = tx.prepare(
        "SELECT p.id, p.barcode, p.name, COALESCE(p.category_id, 0), COALESCE(c.name, ''), p.stock_quantity,"
        " p.active, COALESCE(pos_datetime(p.updated_at), ''), p.stock_quantity, p.purchase_price_pesos"
        " FROM products p LEFT JOIN categories c ON c.id = p.category_id WHERE p.id = ?");
    st.bindAll(productId);
    if (!st.step()) return std::nullopt;
    return StockForAdjust{scanStockRow(st), st.int64(9)};
}

// Changes the product row only; the inventory movement is the caller's to write in the same
// transaction.
void setStock(db::Tx& tx, int64_t productId, double stock) {
    tx.execute("UPDATE products SET stock_quantity = ?, updated_at = CURRENT_TIMESTAMP WHERE id = ?", stock, productId);
}

std::string productUpdatedAt(db::Conn& c, int64_t productId) {
    return c.queryText("SELECT COALESCE(pos_datetime(updated_at), '') FROM products WHERE id = ?", productId).value_or("");
}

bool productHasSales(db::Conn& c, int64_t productId) {
    return c.queryInt64("SELECT 1 FROM sale_items WHERE product_id = ? LIMIT 1", productId).has_value();
}

bool deactivateProduct(db::Tx& tx, int64_t productId) {
    return tx.execute("UPDATE products SET active = 0, updated_at = CURRENT_TIMESTAMP WHERE id = ?", productId) > 0;
}

// Dependent rows go first so that none is left pointing at a deleted product. Sale items are not
// touched, so productHasSales must be asked before.
bool deleteProductWithHistory(db::Tx& tx, int64_t productId) {
    tx.execute("DELETE FROM cart_reservations WHERE product_id = ?", productId);
    tx.execute("DELETE FROM inventory_movements WHERE product_id = ?", productId);
    return tx.execute("DELETE FROM products WHERE id = ?", productId) > 0;
}

// Looks at inactive products too: a deactivated product keeps its barcode taken.
std::optional<int64_t> productIdByBarcode(db::Conn& c, const std::string& barcode) {
    return c.queryInt64("SELECT id FROM products WHERE barcode = ?", barcode);
}

std::vector<Category> listActiveCategories(db::Conn& c) {
    db::Stmt st = c.prepare("SELECT id, name FROM categories WHERE active = 1 ORDER BY name");
    std::vector<Category> out;
    while (st.step()) out.push_back({st.int64(0), st.text(1)});
    return out;
}

int64_t insertCategory(db::Tx& tx, const std::string& name) {
    tx.execute("INSERT INTO categories (name) VALUES (?)", name);
    return tx.lastInsertId();
}

// Inactive products count as use as well.
bool categoryInUse(db::Tx& tx, int64_t categoryId) {
    return tx.queryInt64("SELECT 1 FROM products WHERE category_id = ? LIMIT 1", categoryId).has_value();
}

bool deleteCategory(db::Tx& tx, int64_t categoryId) {
    return tx.execute("DELETE FROM categories WHERE id = ?", categoryId) > 0;
}

std::optional<int64_t> categoryIdByName(db::Conn& c, const std::string& name) {
    return c.queryInt64("SELECT id FROM categories WHERE name = ?", name);
}

// An existing barcode is skipped without an error and its row stays as it was, so seeding can be
// repeated.
bool insertProductIfAbsent(db::Tx& tx, const std::string& barcode, const std::string& name, int64_t categoryId,
                           double stock, double minStock, int64_t cost, int64_t price) {
    return tx.execute(
               "INSERT OR IGNORE INTO products (barcode, name, category_id, stock_quantity, min_stock_quantity,"
               " purchase_price_pesos, sale_price_pesos) VALUES (?, ?, ?, ?, ?, ?, ?)",
               barcode, name, categoryId, stock, minStock, cost, price) > 0;
}

int64_t clearTestProducts(db::Tx& tx) {
    const int64_t deactivated = tx.execute(
        "UPDATE products SET active = 0, updated_at = CURRENT_TIMESTAMP WHERE name LIKE 'PRODUCTO DE PRUEBA%'"
        " AND EXISTS (SELECT 1 FROM sale_items si WHERE si.product_id = products.id)");
    // Must run before the products are deleted: the subquery finds the movements through the
    // products table and would match nothing afterwards.
    tx.execute(
        "DELETE FROM inventory_movements WHERE product_id IN (SELECT p.id FROM products p"
        " WHERE p.name LIKE 'PRODUCTO DE PRUEBA%'"
        " AND NOT EXISTS (SELECT 1 FROM sale_items si WHERE si.product_id = p.id))");
    const int64_t deleted = tx.execute(
        "DELETE FROM products WHERE name LIKE 'PRODUCTO DE PRUEBA%'"
        " AND NOT EXISTS (SELECT 1 FROM sale_items si WHERE si.product_id = products.id)");
    return deleted + deactivated;
}

}  // namespace mercavo::catalog_store
