#pragma once
// Stock as the counter sees it: cart reservations that set units aside for open tickets, and the
// inventory report (stock value, alerts, best and worst sellers, movements).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/core/dates.h"
#include "app/core/services.h"
#include "http/json.h"

namespace mercavo {

struct ReservationResult {
    int64_t ProductID = 0;
    double Reserved = 0;
    double Available = 0;

    http::Json toJSON() const;
};

struct InventoryValueSummary {
    int64_t ActiveProducts = 0;
    int64_t InactiveProducts = 0;
    int64_t TotalUnits = 0;
    int64_t TotalCostPesos = 0;
    int64_t TotalRetailPesos = 0;
    int64_t PotentialProfitPesos = 0;
    int64_t LowStockCount = 0;
    int64_t OutOfStockCount = 0;
    int64_t UnitsSold = 0;
    int64_t SalesTotalPesos = 0;

    http::Json toJSON() const;
};

struct InventoryMovementRow {
    std::string CreatedAt;
    std::string Barcode;
    std::string Product;
    std::string Category;
    std::string Type;
    double QuantityDelta = 0;
    std::string Reference;
    std::string User;

    http::Json toJSON() const;
};

struct InventorySalesRow {
    int64_t ProductID = 0;
    std::string Barcode;
    std::string Product;
    std::string Category;
    double Quantity = 0;
    int64_t Total = 0;
    double Stock = 0;

    http::Json toJSON() const;
};

struct InventoryCatalogRow {
    int64_t ID = 0;
    std::string Barcode;
    std::string Name;
    std::string Category;
    double Stock = 0;
    double MinStock = 0;
    int64_t PurchasePesos = 0;
    int64_t SalePesos = 0;

    http::Json toJSON() const;
};

struct InventoryCategoryValue {
    std::string Category;
    int64_t ProductCount = 0;
    int64_t Units = 0;
    int64_t CostPesos = 0;
    int64_t RetailPesos = 0;

    http::Json toJSON() const;
};

struct InventoryReport {
    std::string From;
    std::string To;
    InventoryValueSummary Summary;
    std::vector<InventoryMovementRow> Movements;
    std::vector<InventorySalesRow> TopSold;
    std::vector<InventorySalesRow> LeastSold;
    std::vector<InventoryCatalogRow> NoSales;
    std::vector<InventoryCategoryValue> ByCategory;
    std::vector<InventoryCatalogRow> LowStock;    // null in JSON when empty
    std::vector<InventoryCatalogRow> OutOfStock;  // null in JSON when empty

    http::Json toJSON() const;
};

class RouteTable;

class Stock {
public:
    explicit Stock(Services& s) : s_(s) {}

    // Sets this session's ticket reservation of the product to exactly `quantity`.
    ReservationResult ReserveCartItem(const std::string& sessionToken, int64_t userId, int64_t ticketId,
                                      int64_t productId, double quantity);
    // Takes `quantity` off the reservation (0 or less: all of it).
    void ReleaseCartItem(const std::string& sessionToken, int64_t ticketId, int64_t productId, double quantity);
    // Every reservation of the ticket, or of the whole session when ticketId < 1.
    void ClearCartReservations(const std::string& sessionToken, int64_t ticketId);

    struct InventoryReport InventoryReport(const DateRange& range);

    void registerRoutes(RouteTable& routes);

private:
    Services& s_;
};

}  // namespace mercavo
