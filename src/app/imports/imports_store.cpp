/*
 * Finds, inserts, overwrites and lists product rows for the import. productByBarcode gives the id
 * that updateProduct needs, or nullopt when the barcode has no row yet and insertProduct applies.
 * Values are bound as received, so they must be cleaned and the category resolved to an id
 * beforehand.
 */
#include "app/imports/imports_store.h"

namespace mercavo::imports_store {

// The stock returned is the quantity before updateProduct overwrites it.
std::optional<ExistingProduct> productByBarcode(db::Tx& tx, const std::string& barcode) {
    db::Stmt st = tx.prepare("SELECT id, stock_quantity FROM products WHERE barcode = ?");
    st.bindAll(barcode);
    if (!st.step()) return std::nullopt;
    return ExistingProduct{st.int64(0), st.real(1)};
}

int64_t insertProduct(db::Tx& tx, const std::string& barcode, const ImportedValues& v) {
    tx.execute(
        "INSERT INTO products (barcode, name, category_id, stock_quantity, min_stock_quantity,"
        " purchase_price_pesos, sale_price_pesos, supplier) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        barcode, v.name, v.categoryId, v.stock, v.minStock, v.purchasePesos, v.salePesos, v.supplier);
    // Must directly follow the insert, since another insert on the connection would change the id.
    return tx.lastInsertId();
}

// Stock is replaced, not added: 5 in the table and 8 in the file leaves 8.
void updateProduct(db::Tx& tx, int64_t productId, const ImportedValues& v) {
    tx.execute(
        "UPDATE products SET name = ?, category_id = ?, stock_quantity = ?, min_stock_quantity = ?,"
        " purchase_price_pesos = ?, sale_price_pesos = ?, supplier = ?, active = ?, updated_at = CURRENT_TIMESTAMP"
        " WHERE id = ?",
        v.name, v.categoryId, v.stock, v.minStock, v.purchasePesos, v.salePesos, v.supplier,
        int64_t{v.active ? 1 : 0}, productId);
}

// Lists inactive products too, and copies the rows out so the caller can change the table without
// a read still in progress.
std::vector<ProductRef> allProducts(db::Tx& tx) {
    db::Stmt st = tx.prepare("SELECT id, barcode FROM products");
    std::vector<ProductRef> out;
    while (st.step()) out.push_back({st.int64(0), st.text(1)});
    return out;
}

}  // namespace mercavo::imports_store
