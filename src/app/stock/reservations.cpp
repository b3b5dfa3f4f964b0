// Cart reservations: units set aside for an open ticket of one login session, so that two tickets
// cannot both promise the last units. They live 120 minutes from their last reserve.
#include <cmath>

#include <fmt/format.h>

#include "app/core/errors.h"
#include "app/core/sessions.h"
#include "app/stock/stock.h"
#include "app/stock/stock_store.h"

namespace mercavo {

http::Json ReservationResult::toJSON() const {
    return {{"product_id", ProductID}, {"reserved", http::jsonNumber(Reserved)}, {"available", http::jsonNumber(Available)}};
}

ReservationResult Stock::ReserveCartItem(const std::string& sessionToken, int64_t userId, int64_t ticketId,
                                         int64_t productId, double quantity) {
    if (sessionToken.empty() || ticketId <= 0 || productId <= 0 || !(quantity > 0)) throw bizErr("reserva invalida");
    const std::string key = sessionKey(sessionToken);
    return s_.db.transaction([&](db::Tx& tx) {
        // A write first: the transaction holds the write lock before any quantity is read, so two
        // tickets asking for the last unit cannot both see it free.
        stock_store::purgeExpiredReservations(tx);
        auto product = stock_store::activeProduct(tx, productId);
        if (!product) throw bizErr("producto no encontrado");
        const double all = stock_store::reservedQuantity(tx, productId);
        const double own = stock_store::ticketReservedQuantity(tx, key, ticketId, productId);
        const double free = product->stock - all + own;
        if (quantity > free)
            throw bizErr(fmt::format("stock ocupado para {} (disponible: {})", product->name,
                                     static_cast<int64_t>(std::trunc(free))));
        stock_store::upsertReservation(tx, key, ticketId, userId, productId, quantity);
        return ReservationResult{productId, quantity, product->stock - (all - own + quantity)};
    });
}

void Stock::ReleaseCartItem(const std::string& sessionToken, int64_t ticketId, int64_t productId, double quantity) {
    if (sessionToken.empty() || ticketId <= 0 || productId <= 0) throw bizErr("reserva invalida");
    const std::string key = sessionKey(sessionToken);
    s_.db.transaction([&](db::Tx& tx) { stock_store::releaseReservation(tx, key, ticketId, productId, quantity); });
}

void Stock::ClearCartReservations(const std::string& sessionToken, int64_t ticketId) {
    if (sessionToken.empty()) return;
    const std::string key = sessionKey(sessionToken);
    s_.db.run([&](db::Conn& c) { stock_store::clearReservations(c, key, ticketId); });
}

}  // namespace mercavo
