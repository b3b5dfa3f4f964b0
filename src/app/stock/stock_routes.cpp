// Cart reservations and the inventory report.
#include "app/core/json_decode.h"
#include "app/core/respond.h"
#include "app/core/route_table.h"
#include "app/stock/stock.h"

namespace mercavo {

using http::Json;

void Stock::registerRoutes(RouteTable& routes) {
    routes.permission("sales", "/api/cart/reserve", [this](const http::Request& req, http::Response& res, const Session& s) {
        if (!allowMethods(req, res, {"POST"})) return;
        writeResponse(res, [&] {
            int64_t ticketId = 0, productId = 0;
            double quantity = 0;
            decodeJSON(req, JsonFields().integer("ticket_id", ticketId).integer("product_id", productId).number("quantity", quantity));
            // The quantity is the new total for that product on the ticket, not an addition:
            // reserving 2 and then 3 leaves 3. The reservation is keyed by the session token,
            // while the user id is stored beside it.
            return ReserveCartItem(sessionToken(req), s.UserID, ticketId, productId, quantity).toJSON();
        });
    });

    routes.permission("sales", "/api/cart/release", [this](const http::Request& req, http::Response& res, const Session&) {
        if (!allowMethods(req, res, {"POST"})) return;
        writeResponse(res, [&] {
            int64_t ticketId = 0, productId = 0;
            // If this stays 0, releaseReservation drops the whole reservation of the product.
            double quantity = 0;
            decodeJSON(req, JsonFields().integer("ticket_id", ticketId).integer("product_id", productId).number("quantity", quantity));
            ReleaseCartItem(sessionToken(req), ticketId, productId, quantity);
            return Json{{"ok", true}};
        });
    });

    routes.permission("sales", "/api/cart/clear", [this](const http::Request& req, http::Response& res, const Session&) {
        if (!allowMethods(req, res, {"POST"})) return;
        writeResponse(res, [&] {
            // If this stays 0, the clear reaches every ticket of the session, not just one.
            int64_t ticketId = 0;
            decodeJSON(req, JsonFields().integer("ticket_id", ticketId));
            ClearCartReservations(sessionToken(req), ticketId);
            return Json{{"ok", true}};
        });
    });

    routes.session("/api/inventory/reports", [this](const http::Request& req, http::Response& res, const Session& s) {
        if (!allowMethods(req, res, {"GET"})) return;
        // The route is registered for a session without naming a permission, so the handler checks
        // it itself, and must do so before the report is built.
        if (!s_.permissions.CanUser(s.UserID, "inventory_reports")) return forbidden(res);
        // Inside this class the name InventoryReport means the method, so this calls it and then
        // serialises the struct it returns.
        writeResponse(res, [&] { return InventoryReport(parseDateRange(req)).toJSON(); });
    });
}

}  // namespace mercavo
