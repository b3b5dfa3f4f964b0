#pragma once
// SQL the catalogue import needs beyond the catalogue's own. Functions work in the open
// transaction and never open one.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/database.h"

namespace mercavo::imports_store {

struct ExistingProduct {
    int64_t id = 0;
    double stock = 0;
};
std::optional<ExistingProduct> productByBarcode(db::Tx& tx, const std::string& barcode);

struct ImportedValues {
    std::string name;
    int64_t categoryId = 0;
    double stock = 0;
    double minStock = 0;
    int64_t purchasePesos = 0;
    int64_t salePesos = 0;
    std::string supplier;
    bool active = true;
};
int64_t insertProduct(db::Tx& tx, const std::string& barcode, const ImportedValues& v);
// Everything but the barcode, and updated_at.
void updateProduct(db::Tx& tx, int64_t productId, const ImportedValues& v);

struct ProductRef {
    int64_t id = 0;
    std::string barcode;
};
std::vector<ProductRef> allProducts(db::Tx& tx);

}  // namespace mercavo::imports_store
