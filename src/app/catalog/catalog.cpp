/*
 * Keeps the products, their stock and their categories: checks and normalizes what a form sends,
 * stores it and answers the result. Changes follow one path: validation, one write transaction,
 * then an audit entry once that transaction has succeeded. Whatever depends on stored state, such
 * as the stock a form started from or whether a product was sold, is decided inside the
 * transaction that writes. Creating a product with stock, or changing a quantity, also records a
 * stock movement in that transaction, so the stock and its history change together.
 */
#include "app/catalog/catalog.h"

#include <cmath>

#include <fmt/format.h>

#include "app/catalog/catalog_store.h"
#include "app/core/audit.h"
#include "app/core/errors.h"
#include "app/core/limits.h"
#include "app/stock/stock_store.h"
#include "util/money.h"
#include "util/text.h"

namespace mercavo {

namespace {

// Caps only the stock adjustment listing; the product list of the counter has no limit.
constexpr int kListLimit = 10000;

// False for NaN, which never equals itself, but true for infinity, so the upper bound has to come
// from requireStockInRange.
bool isWhole(double v) { return std::floor(v) == v; }

// The product listings show what is free after live reservations: expired ones go first. A
// failure only leaves stale rows that no longer count anyway.
void purgeExpiredQuietly(db::Database& db) {
    try {
        db.run([](db::Conn& c) { stock_store::purgeExpiredReservations(c); });
    } catch (const std::exception&) {
    }
}

// A form's quantity replaces the stored stock, so the form states the stored stock it started
// from; compared under the write lock, a different one means a sale or another change came in
// between, which storing the form's quantity would undo.
void requireUnchangedStock(const std::optional<double>& startedFrom, double stored, const std::string& name) {
    // With a form opened at 10 and a sale leaving 8, 10 differs from 8 and the save is refused. A
    // caller that sends no starting stock skips the check.
    if (startedFrom && *startedFrom != stored)
        throw bizErr(fmt::format("la cantidad de {} cambio mientras editabas; vuelve a abrirlo", name));
}

}  // namespace

// A product without a separate stored figure reports Stock under both stock keys. A form should
// send stored_stock back as its starting point, since stock may be lower by live reservations.
http::Json Product::toJSON() const {
    return {{"id", ID},
            {"barcode", Barcode},
            {"name", Name},
            {"category_id", CategoryID},
            {"category_name", CategoryName},
            {"stock", http::jsonNumber(Stock)},
            {"stored_stock", http::jsonNumber(StoredStock.value_or(Stock))},
            {"min_stock", http::jsonNumber(MinStock)},
            {"purchase_price", http::jsonNumber(PurchasePrice)},
            {"sale_price", http::jsonNumber(SalePrice)},
            {"purchase_pesos", PurchasePesos},
            {"sale_pesos", SalePesos},
            {"active", Active},
            {"supplier", Supplier},
            {"last_moved_at", LastMovedAt}};
}

http::Json ProductStockRow::toJSON() const {
    return {{"id", ID},     {"barcode", Barcode}, {"name", Name},     {"category_id", CategoryID},
            {"category_name", CategoryName}, {"stock", http::jsonNumber(Stock)}, {"active", Active}, {"updated_at", UpdatedAt},
            {"stored_stock", http::jsonNumber(StoredStock)}};
}

http::Json Category::toJSON() const { return {{"id", ID}, {"name", Name}}; }

// Accepts ASCII digits only; a sign, an inner space or an empty text fails. The length limit is
// checked separately in validateProduct.
bool isValidBarcode(std::string_view barcode) {
    if (barcode.empty()) return false;
    for (char ch : barcode)
        if (ch < '0' || ch > '9') return false;
    return true;
}

// Trimming and upper case give one spelling per name, so " arroz " and "ARROZ" are stored alike.
std::string normalizeProductName(std::string_view name) { return upperCaseText(trimSpace(name)); }
std::string normalizeSupplierName(std::string_view name) { return upperCaseText(trimSpace(name)); }

// The whole catalogue: the counter finds any product by its barcode or name in this list, so
// it is never cut short; the ETag and gzip keep its reloads cheap.
std::vector<Product> Catalog::ListProducts() {
    // The purge is a write of its own and has to finish before the read, so that the list already
    // shows the released stock.
    purgeExpiredQuietly(s_.db);
    return s_.db.read([](db::Conn& c) { return catalog_store::listProducts(c); });
}

std::string Catalog::ProductListVersion() {
    return s_.db.read([](db::Conn& c) { return catalog_store::productListVersion(c); });
}

std::vector<ProductStockRow> Catalog::ListProductsForStockAdjust() {
    purgeExpiredQuietly(s_.db);
    return s_.db.read([](db::Conn& c) { return catalog_store::listStockRows(c, kListLimit); });
}

// Changes the product in place, and the callers store that same object, so the normalized texts
// and peso amounts are what reaches the database. It runs before the write transaction opens,
// because categoryExists does its own read through the database object.
void Catalog::validateProduct(Product& p) {
    p.Barcode = std::string(trimSpace(p.Barcode));
    p.Name = normalizeProductName(p.Name);
    p.Supplier = normalizeSupplierName(p.Supplier);
    if (p.Supplier.size() > 120) throw bizErr("el nombre del proveedor es demasiado largo");
    // Each price may arrive as whole pesos or as a decimal number. From here on only the peso
    // fields count, so this must come before the price checks below.
    p.PurchasePesos = pesosFromPair(p.PurchasePesos, p.PurchasePrice);
    p.SalePesos = pesosFromPair(p.SalePesos, p.SalePrice);
    // Tested after trimming, so a name made only of spaces is refused as empty.
    if (p.Name.empty()) throw bizErr("el nombre del producto es obligatorio");
    if (codePoints(p.Name) > kMaxProductNameChars)
        throw bizErr("el nombre del producto es demasiado largo (maximo 120 caracteres)");
    if (!isValidBarcode(p.Barcode)) throw bizErr("el codigo de barras debe ser numerico (solo digitos)");
    if (p.Barcode.size() > kMaxBarcodeDigits) throw bizErr("el codigo de barras es demasiado largo (maximo 50 digitos)");
    if (p.CategoryID <= 0) throw bizErr("debes seleccionar una categoria");
    if (!categoryExists(p.CategoryID)) throw bizErr("la categoria seleccionada no existe");
    if (p.PurchasePesos <= 0) throw bizErr("debes ingresar el costo de compra del producto");
    if (p.SalePesos <= 0) throw bizErr("debes ingresar el precio de venta del producto");
    // Equal prices are refused too: with a cost of 1000 the lowest accepted sale price is 1001.
    if (p.PurchasePesos >= p.SalePesos) throw bizErr("el precio de venta debe ser mayor al costo de compra");
    if (p.Stock < 0 || p.MinStock < 0) throw bizErr("producto invalido");
    requireStockInRange(p.Stock);
    requireStockInRange(p.MinStock);
    // This also stops NaN, which slips past the "less than 0" test above because every comparison
    // with it is false.
    if (!isWhole(p.Stock) || !isWhole(p.MinStock)) throw bizErr("las cantidades de inventario deben ser numeros enteros");
}

// The product and its initial stock movement are written in one transaction, so neither exists
// without the other.
Product Catalog::CreateProduct(int64_t userId, Product p) {
    validateProduct(p);
    try {
        p.ID = s_.db.transaction([&](db::Tx& tx) {
            const int64_t id = catalog_store::insertProduct(tx, p);
            // A product created with no stock gets no movement, since nothing came in.
            if (p.Stock > 0)
                stock_store::insertMovement(tx, {id, userId, "entrada", p.Stock, p.PurchasePesos,
                                                 "carga inicial", std::nullopt});
            return id;
        });
    } catch (const db::DbError& e) {
        mapStorageError(e, "ya existe un producto con ese codigo de barras");
    }
    audit(s_.db, userId, "producto.creado", p.Name);
    // Completes the copy for the answer: the stored stock is what was just inserted, and the
    // decimal prices are set again from the pesos, whichever of the pair the form had sent.
    p.Active = true;
    p.StoredStock = p.Stock;
    p.PurchasePrice = static_cast<double>(p.PurchasePesos);
    p.SalePrice = static_cast<double>(p.SalePesos);
    return p;
}

// StoredStock has two roles here: on the way in it is the stock the form started from, on the way
// out the stock now stored.
Product Catalog::UpdateProduct(int64_t userId, Product p) {
    if (p.ID <= 0) throw bizErr("producto invalido");
    validateProduct(p);
    try {
        s_.db.transaction([&](db::Tx& tx) {
            // Read inside the write transaction, so no sale can change the stock between this
            // comparison and the update.
            auto old = catalog_store::productStock(tx, p.ID);
            if (!old) throw bizErr("el producto no existe");
            requireUnchangedStock(p.StoredStock, *old, p.Name);
            catalog_store::updateProduct(tx, p);
            // The movement holds the signed difference, not the new total: from 10 to 7 it records
            // -3. An edit that leaves the quantity alone adds no movement.
            if (p.Stock != *old)
                stock_store::insertMovement(tx, {p.ID, userId, "ajuste", p.Stock - *old, p.PurchasePesos,
                                                 "ajuste manual", std::nullopt});
        });
    } catch (const db::DbError& e) {
        mapStorageError(e, "ya existe un producto con ese codigo de barras");
    }
    audit(s_.db, userId, "producto.actualizado", p.Name);
    p.StoredStock = p.Stock;
    p.PurchasePrice = static_cast<double>(p.PurchasePesos);
    p.SalePrice = static_cast<double>(p.SalePesos);
    return p;
}

// Sets the stock to an absolute number and records the difference as a movement. Unlike
// UpdateProduct it touches no other product data, so it does not go through validateProduct.
ProductStockRow Catalog::AdjustProductStock(int64_t productId, int64_t userId, double newStock, std::optional<double> startedFrom) {
    if (productId <= 0) throw bizErr("producto invalido");
    // Written as a negated "at least 0" so that NaN is refused as well; "newStock < 0" would let
    // it through.
    if (!(newStock >= 0) || !isWhole(newStock)) throw bizErr("la cantidad debe ser un entero mayor o igual a cero");
    requireStockInRange(newStock);
    ProductStockRow row = s_.db.transaction([&](db::Tx& tx) {
        auto current = catalog_store::stockForAdjust(tx, productId);
        if (!current) throw bizErr("el producto no existe");
        const double old = current->row.StoredStock;
        // Must come before setStock: a refusal then leaves the row untouched.
        requireUnchangedStock(startedFrom, old, current->row.Name);
        catalog_store::setStock(tx, productId, newStock);
        // Going from 12 to 9 records -3, valued at the purchase price read in the same
        // transaction.
        if (newStock != old)
            stock_store::insertMovement(tx, {productId, userId, "ajuste", newStock - old, current->purchasePesos,
                                             "ajuste cantidad", std::nullopt});
        return current->row;
    });
    // The row was read before the update, so its old quantities are replaced here before it is
    // answered.
    row.Stock = newStock;
    row.StoredStock = newStock;
    // Read after the transaction so that it is the time of this change; if nothing comes back, the
    // row keeps the time it had.
    if (auto at = s_.db.read([&](db::Conn& c) { return catalog_store::productUpdatedAt(c, productId); }); !at.empty())
        row.UpdatedAt = at;
    audit(s_.db, userId, "inventario.ajuste", fmt::format("{} -> {:.0f}", row.Name, newStock));
    return row;
}

// Answers true when the product was really deleted and false when it was only deactivated because
// it has sales. An unknown product throws in either branch.
bool Catalog::DeleteProduct(int64_t productId, int64_t userId) {
    if (productId <= 0) throw bizErr("producto invalido");
    // Whether it was ever sold is decided under the write lock: a sale that lands first makes
    // this a deactivation, never a delete that its lines would refuse.
    const bool deleted = s_.db.transaction([&](db::Tx& tx) {
        if (catalog_store::productHasSales(tx, productId)) {
            // Sold products keep their history: they only leave the shelf.
            if (!catalog_store::deactivateProduct(tx, productId)) throw bizErr("el producto no existe");
            return false;
        }
        if (!catalog_store::deleteProductWithHistory(tx, productId)) throw bizErr("el producto no existe");
        return true;
    });
    // The two outcomes get different audit actions, so the log tells a product that is gone from
    // one that is only hidden.
    if (deleted)
        audit(s_.db, userId, "producto.eliminado", fmt::format("id={}", productId));
    else
        audit(s_.db, userId, "producto.desactivado", fmt::format("id={} (tiene ventas)", productId));
    return deleted;
}

// Trims as validateProduct does, so both look at the same text. excludeId lets a product being
// edited keep its own barcode. The answer is only a hint for the form; a duplicate at saving time
// is still caught as a storage error.
bool Catalog::BarcodeInUse(std::string_view barcode, int64_t excludeId) {
    const std::string code(trimSpace(barcode));
    if (code.empty()) return false;
    auto id = s_.db.read([&](db::Conn& c) { return catalog_store::productIdByBarcode(c, code); });
    return id && *id != excludeId;
}

std::vector<Category> Catalog::ListCategories() {
    return s_.db.read([](db::Conn& c) { return catalog_store::listActiveCategories(c); });
}

Category Catalog::CreateCategory(std::string_view name, int64_t userId) {
    Category cat{0, upperCaseText(trimSpace(name))};
    // Checked on the normalized name, so a text of only spaces does not become a category.
    if (cat.Name.empty()) throw bizErr("el nombre de la categoria es obligatorio");
    if (codePoints(cat.Name) > kMaxCategoryNameChars)
        throw bizErr("el nombre de la categoria es demasiado largo (maximo 60 caracteres)");
    try {
        cat.ID = s_.db.transaction([&](db::Tx& tx) { return catalog_store::insertCategory(tx, cat.Name); });
    } catch (const db::DbError& e) {
        mapStorageError(e, "ya existe una categoria con ese nombre");
    }
    audit(s_.db, userId, "categoria.creada", cat.Name);
    return cat;
}

void Catalog::DeleteCategory(int64_t id, int64_t userId) {
    if (id <= 0) throw bizErr("categoria invalida");
    s_.db.transaction([&](db::Tx& tx) {
        // Checked in the same transaction as the delete, so no product can join the category
        // between the two steps.
        if (catalog_store::categoryInUse(tx, id)) throw bizErr("no se puede eliminar: hay productos en esta categoria");
        if (!catalog_store::deleteCategory(tx, id)) throw bizErr("la categoria no existe");
    });
    audit(s_.db, userId, "categoria.eliminada", fmt::format("id={}", id));
}

bool Catalog::categoryExists(int64_t id) {
    return s_.db.read([&](db::Conn& c) { return catalog_store::activeCategoryExists(c, id); });
}

// Adds up to count numbered test products and answers how many were really created. A count of 0
// or less becomes 10, and 500 becomes 100.
int64_t Catalog::SeedTestProducts(int64_t userId, int64_t count) {
    if (count <= 0) count = 10;
    if (count > 100) count = 100;
    const int64_t created = s_.db.transaction([&](db::Tx& tx) {
        auto general = catalog_store::categoryIdByName(tx, "GENERAL");
        if (!general) throw std::runtime_error("no existe la categoria GENERAL");
        int64_t made = 0;
        // Stopping at 9999 keeps the number within the four digits of the barcode. Numbers already
        // taken are skipped without counting, so a second run of 10 after a first one continues
        // with 11 to 20.
        for (int64_t j = 1; j <= 9999 && made < count; ++j) {
            const int64_t cost = 1000 + 10 * j;
            // For j = 7 this gives barcode 99990007, cost 1070 and sale price 1640. The gap
            // between the prices is 500 + 10 * j, so the sale price stays above the cost.
            if (!catalog_store::insertProductIfAbsent(tx, fmt::format("9999{:04d}", j), fmt::format("PRODUCTO DE PRUEBA {}", j),
                                                      *general, 50, 5, cost, 1500 + 20 * j))
                continue;
            // lastInsertId must be read before the movement is inserted, because that insert may
            // replace it with an id of its own.
            stock_store::insertMovement(tx, {tx.lastInsertId(), userId, "entrada", 50, cost,
                                             "carga de prueba", std::nullopt});
            ++made;
        }
        return made;
    });
    audit(s_.db, userId, "config.productos_prueba.creados", std::to_string(created));
    return created;
}

int64_t Catalog::ClearTestProducts(int64_t userId) {
    const int64_t removed = s_.db.transaction([](db::Tx& tx) { return catalog_store::clearTestProducts(tx); });
    // The entry is written even when nothing was removed, with 0 as its detail.
    audit(s_.db, userId, "config.productos_prueba.eliminados", std::to_string(removed));
    return removed;
}

}  // namespace mercavo
