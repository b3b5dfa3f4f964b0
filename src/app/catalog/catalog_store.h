#pragma once
// SQL of the catalogue. Functions work in the connection they are given and never open a
// transaction.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/catalog/catalog.h"
#include "db/database.h"

namespace mercavo::catalog_store {

// All products (active or not) by name, with available stock and last movement.
std::vector<Product> listProducts(db::Conn& c);
std::vector<ProductStockRow> listStockRows(db::Conn& c, int limit);
// What the product list shows, as one text that changes whenever any listed value may have:
// the list's version (bumped by triggers on every write to the tables it reads) and the number
// of live reservations (which falls when one expires, without any write).
std::string productListVersion(db::Conn& c);

bool activeCategoryExists(db::Conn& c, int64_t categoryId);
// Inserts the product (active) and returns its id; a duplicate barcode throws the DbError.
int64_t insertProduct(db::Tx& tx, const Product& p);
// Rewrites every editable column and touches updated_at; false when there is no such product.
bool updateProduct(db::Tx& tx, const Product& p);
std::optional<double> productStock(db::Tx& tx, int64_t productId);
// Stock, cost and the rest of the stock-adjust row of one product.
struct StockForAdjust {
    ProductStockRow row;
    int64_t purchasePesos = 0;
};
std::optional<StockForAdjust> stockForAdjust(db::Tx& tx, int64_t productId);
void setStock(db::Tx& tx, int64_t productId, double stock);
// The product's last change through pos_datetime; empty when there is no such product.
std::string productUpdatedAt(db::Conn& c, int64_t productId);
bool productHasSales(db::Conn& c, int64_t productId);
// Deactivates and touches updated_at; false when there is no such product.
bool deactivateProduct(db::Tx& tx, int64_t productId);
// Deletes the product's movements and reservations, then the product; false when it was missing.
bool deleteProductWithHistory(db::Tx& tx, int64_t productId);
std::optional<int64_t> productIdByBarcode(db::Conn& c, const std::string& barcode);

std::vector<Category> listActiveCategories(db::Conn& c);
int64_t insertCategory(db::Tx& tx, const std::string& name);
bool categoryInUse(db::Tx& tx, int64_t categoryId);
bool deleteCategory(db::Tx& tx, int64_t categoryId);
// The id of the category with exactly this name, active or not.
std::optional<int64_t> categoryIdByName(db::Conn& c, const std::string& name);

// Inserts the product unless its barcode exists; true when a row was inserted.
bool insertProductIfAbsent(db::Tx& tx, const std::string& barcode, const std::string& name, int64_t categoryId,
                           double stock, double minStock, int64_t cost, int64_t price);
// Test products ("PRODUCTO DE PRUEBA…"): sold ones are deactivated, the others deleted with their
// movements. Returns deleted + deactivated.
int64_t clearTestProducts(db::Tx& tx);

}  // namespace mercavo::catalog_store
