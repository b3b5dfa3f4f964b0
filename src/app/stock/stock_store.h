#pragma once
// SQL of stock: cart reservations, inventory movements and the inventory report's queries. Every
// function works in the connection it is given and never opens a transaction.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/database.h"

namespace mercavo {
struct InventoryValueSummary;
struct InventoryMovementRow;
struct InventorySalesRow;
struct InventoryCatalogRow;
struct InventoryCategoryValue;
}  // namespace mercavo

namespace mercavo::stock_store {

// SQL for the stock of the product aliased `alias` still free after live reservations, never
// below 0. A reservation is live while expires_at > CURRENT_TIMESTAMP (both UTC texts of one form).
std::string availableStockSQL(const std::string& alias);

// Deletes the reservations that are no longer live (every session).
void purgeExpiredReservations(db::Conn& c);
// Live reserved quantity of a product over every session and ticket.
double reservedQuantity(db::Tx& tx, int64_t productId);
// Live reserved quantity of one (session, ticket, product) row; 0 when missing or expired.
double ticketReservedQuantity(db::Tx& tx, const std::string& sessionKey, int64_t ticketId, int64_t productId);

// Live reserved quantity of a product held by every (session, ticket) but the given one.
double reservedByOthers(db::Tx& tx, int64_t productId, const std::string& sessionKey, int64_t ticketId);
// Adds `delta` (negative to take units out) to the product's stock and touches updated_at.
void changeStock(db::Tx& tx, int64_t productId, double delta);

struct ActiveProduct {
    std::string name;
    double stock = 0;
};
std::optional<ActiveProduct> activeProduct(db::Tx& tx, int64_t productId);
// Sets the row's quantity, its user and a fresh 120-minute expiry (database clock).
void upsertReservation(db::Tx& tx, const std::string& sessionKey, int64_t ticketId, int64_t userId, int64_t productId,
                       double quantity);
// Lowers the row by `quantity`, deleting it when nothing would be left; a quantity of 0 or less
// deletes it. A missing row is left missing.
void releaseReservation(db::Tx& tx, const std::string& sessionKey, int64_t ticketId, int64_t productId,
                        double quantity);
// Every row of the session, or of one of its tickets when ticketId >= 1.
void clearReservations(db::Conn& c, const std::string& sessionKey, int64_t ticketId);

// One row of inventory_movements. The total is the cost × |quantity| rounded to whole pesos unless
// given (a sale writes it negative).
struct Movement {
    int64_t productId = 0;
    int64_t userId = 0;
    std::string type;  // "entrada", "salida" or "ajuste"
    double quantityDelta = 0;
    int64_t unitCostPesos = 0;
    std::string reference;
    std::optional<int64_t> totalCostPesos;
};
void insertMovement(db::Tx& tx, const Movement& m);

// The inventory report's parts; dates bound sale and movement times as stored UTC texts.
InventoryValueSummary valueSummary(db::Conn& c);
void unitsSoldInRange(db::Conn& c, const std::string& start, const std::string& end, InventoryValueSummary& out);
std::vector<InventorySalesRow> salesRanking(db::Conn& c, const std::string& start, const std::string& end, int limit,
                                            bool mostSold);
std::vector<InventoryMovementRow> movementsInRange(db::Conn& c, const std::string& start, const std::string& end,
                                                   int limit);
std::vector<InventoryCatalogRow> productsWithoutSales(db::Conn& c, const std::string& start, const std::string& end,
                                                      int limit);
std::vector<InventoryCategoryValue> valueByCategory(db::Conn& c);
// Active products by available stock ascending, then name, for the alert lists.
std::vector<InventoryCatalogRow> stockAlertCandidates(db::Conn& c);

}  // namespace mercavo::stock_store
