#pragma once
// The catalogue: products with their stock, categories, the barcode check and the test products.
// Every stock change made here writes its inventory movement in the same transaction.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/services.h"
#include "http/json.h"

namespace mercavo {

struct Product {
    int64_t ID = 0;
    std::string Barcode;
    std::string Name;
    int64_t CategoryID = 0;
    std::string CategoryName;
    double Stock = 0;  // in lists: available after live reservations; in requests: the stock to store
    // In lists and answers: the stock as stored, reservations included. In an update: the stored
    // stock the edit started from, so that a sale or another edit made meanwhile is not undone.
    std::optional<double> StoredStock;
    double MinStock = 0;
    double PurchasePrice = 0;  // as sent; in answers equal to PurchasePesos
    double SalePrice = 0;      // as sent; in answers equal to SalePesos
    int64_t PurchasePesos = 0;
    int64_t SalePesos = 0;
    bool Active = false;
    std::string Supplier;
    std::string LastMovedAt;

    http::Json toJSON() const;
};

struct ProductStockRow {
    int64_t ID = 0;
    std::string Barcode;
    std::string Name;
    int64_t CategoryID = 0;
    std::string CategoryName;
    double Stock = 0;  // in lists: available after live reservations; in the adjustment's answer: as stored
    bool Active = false;
    std::string UpdatedAt;
    double StoredStock = 0;  // as stored, reservations included

    http::Json toJSON() const;
};

struct Category {
    int64_t ID = 0;
    std::string Name;

    http::Json toJSON() const;
};

// Barcodes are digits only (leading zeros kept), never empty.
bool isValidBarcode(std::string_view barcode);

// The longest texts a product and a category take, in characters.
inline constexpr size_t kMaxProductNameChars = 120;
inline constexpr size_t kMaxBarcodeDigits = 50;
inline constexpr size_t kMaxCategoryNameChars = 60;

// Trimmed and in upper case (Unicode: "ñ" becomes "Ñ").
std::string normalizeProductName(std::string_view name);
std::string normalizeSupplierName(std::string_view name);

class RouteTable;

class Catalog {
public:
    explicit Catalog(Services& s) : s_(s) {}

    std::vector<Product> ListProducts();
    // Changes whenever any value of ListProducts may have; read before the list it tags.
    std::string ProductListVersion();
    std::vector<ProductStockRow> ListProductsForStockAdjust();
    Product CreateProduct(int64_t userId, Product p);
    Product UpdateProduct(int64_t userId, Product p);
    // `startedFrom`, when given, is the stored stock the adjustment started from; a different one
    // (a sale or another change meanwhile) refuses it.
    ProductStockRow AdjustProductStock(int64_t productId, int64_t userId, double newStock,
                                       std::optional<double> startedFrom = std::nullopt);
    // True when the product was removed, false when it has sales and was only deactivated.
    bool DeleteProduct(int64_t productId, int64_t userId);
    bool BarcodeInUse(std::string_view barcode, int64_t excludeId);

    std::vector<Category> ListCategories();
    Category CreateCategory(std::string_view name, int64_t userId);
    void DeleteCategory(int64_t id, int64_t userId);
    bool categoryExists(int64_t id);

    int64_t SeedTestProducts(int64_t userId, int64_t count);
    int64_t ClearTestProducts(int64_t userId);

    // Normalises the product in place and throws the first rule it breaks.
    void validateProduct(Product& p);

    void registerRoutes(RouteTable& routes);

private:
    Services& s_;
};

}  // namespace mercavo
