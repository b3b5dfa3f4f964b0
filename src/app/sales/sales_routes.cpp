// Charging a ticket, the seller's last sale, the sales history and detail, and cancellation.
#include "app/core/json_decode.h"
#include "app/core/respond.h"
#include "app/core/route_table.h"
#include "app/sales/sales.h"
#include "app/stock/stock.h"
#include "http/form.h"
#include "log.h"
#include "util/text.h"

namespace mercavo {

using http::Json;

namespace {

// A value made only of spaces becomes empty, which ListSalesHistory takes as today for the date
// and as no time to check for the two hours.
std::string trimmedQuery(const http::Request& req, std::string_view name) {
    return std::string(trimSpace(http::queryValue(req, name)));
}

// Checks the shape of the body, not its meaning: a quantity of 0, an unknown payment method or an
// empty list of items gets through here and is refused by CreateSale.
SaleRequest decodeSaleRequest(const http::Request& req) {
    SaleRequest in;
    decodeJSON(req,
               JsonFields()
                   .integer("ticket_id", in.TicketID)
                   // The checkout's attempt id, the same when the client repeats an attempt whose
                   // answer it lost; taken here so that the client may send it.
                   .custom("request_id",
                           [&](const Json& v) {
                               if (!v.is_string() || v.get_ref<const std::string&>().size() > 64) throw JsonInvalid();
                           })
                   .custom("customer_id", [&](const Json& v) { in.CustomerID = jsonInteger(v); })
                   .custom("items",
                           [&](const Json& v) {
                               if (!v.is_array()) throw JsonInvalid();
                               for (const auto& item : v) {
                                   // A fresh line for each element, so a field absent from one
                                   // item cannot inherit the value of the item before it.
                                   SaleItemIn line;
                                   JsonFields().integer("product_id", line.ProductID).number("quantity", line.Quantity).apply(item);
                                   in.Items.push_back(line);
                               }
                           })
                   .custom("payments", [&](const Json& v) {
                       if (!v.is_array()) throw JsonInvalid();
                       for (const auto& item : v) {
                           PaymentInput p;
                           // Both amount and pesos are accepted; amountPesos later picks which of
                           // them counts.
                           JsonFields().text("method", p.Method).number("amount", p.Amount).integer("pesos", p.Pesos).apply(item);
                           in.Payments.push_back(p);
                       }
                   }));
    return in;
}

}  // namespace

// The handlers keep this object and `stock` by reference and run long after this call returns, so
// both must outlive the route table.
void Sales::registerRoutes(RouteTable& routes, Stock& stock) {
    routes.permission("sales", "/api/sales", [this, &stock](const http::Request& req, http::Response& res, const Session& s) {
        if (!allowMethods(req, res, {"POST"})) return;
        writeResponse(res, [&] {
            const SaleRequest in = decodeSaleRequest(req);
            const std::string token = sessionToken(req);
            // The charge must finish before the reservations are released. If CreateSale throws,
            // the code below is skipped and the ticket keeps its units set aside.
            SaleResult result = CreateSale(s.UserID, token, in);
            // The ticket is charged: its units are no longer set aside. A failure here only
            // leaves reservations that expire on their own.
            if (in.TicketID > 0) {
                // The exception is caught here because the sale is already stored: letting it out
                // would report a failure for a charged ticket and invite the cashier to charge it
                // again.
                try {
                    stock.ClearCartReservations(token, in.TicketID);
                } catch (const std::exception& e) {
                    logf("no se pudieron liberar las reservas de la venta {}: {}", result.SaleID, e.what());
                }
            }
            return result.toJSON();
        });
    });

    routes.permission("sales", "/api/sales/last-today", [this](const http::Request& req, http::Response& res, const Session& s) {
        if (!allowMethods(req, res, {"GET"})) return;
        writeResponse(res, [&] {
            auto last = LastSaleToday(s.UserID);
            // A user with no sale today gets "sale": null in a normal answer, not an error.
            return Json{{"sale", last ? last->toJSON() : Json(nullptr)}};
        });
    });

    // Registered for any session instead of the "sales" permission, because ListSalesHistory also
    // admits users who may view all sales and makes that decision itself.
    routes.session("/api/sales/history", [this](const http::Request& req, http::Response& res, const Session& s) {
        if (!allowMethods(req, res, {"GET"})) return;
        writeResponse(res, [&] {
            HistoryFilter f{trimmedQuery(req, "date"), trimmedQuery(req, "time_from"), trimmedQuery(req, "time_to"),
                            http::queryInteger(req, "cashier_id")};
            return http::jsonArray(ListSalesHistory(s.UserID, s.Role, f));
        });
    });

    // Open to any session for the same reason: GetSaleDetail also lets in users who hold only a
    // customer permission, and a "sales" route would turn them away.
    routes.session("/api/sales/detail", [this](const http::Request& req, http::Response& res, const Session& s) {
        if (!allowMethods(req, res, {"GET"})) return;
        writeResponse(res, [&] { return GetSaleDetail(s.UserID, s.Role, http::queryInteger(req, "id")).toJSON(); });
    });

    // The user's id and role travel with the request into CancelSale, as this route asks only for
    // a session.
    routes.session("/api/sales/cancel", [this](const http::Request& req, http::Response& res, const Session& s) {
        if (!allowMethods(req, res, {"POST"})) return;
        writeResponse(res, [&] {
            // These start at 0 and empty and are filled by reference while decodeJSON runs, so
            // they must be declared before it and read only after it.
            int64_t saleId = 0;
            std::string refundMethod;
            std::vector<CancelSaleItemInput> items;
            decodeJSON(req, JsonFields()
                                .integer("sale_id", saleId)
                                .custom("items",
                                        [&](const Json& v) {
                                            if (!v.is_array()) throw JsonInvalid();
                                            for (const auto& item : v) {
                                                // item_id and quantity are collected as sent, in the
                                                // order of the array; repeated ids are neither
                                                // merged nor refused at this point.
                                                CancelSaleItemInput in;
                                                JsonFields().integer("item_id", in.ItemID).number("quantity", in.Quantity).apply(item);
                                                items.push_back(in);
                                            }
                                        })
                                .text("refund_method", refundMethod));
            return CancelSale(saleId, items, refundMethod, s.UserID, s.Role).toJSON();
        });
    });
}

}  // namespace mercavo
