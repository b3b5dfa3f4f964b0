#include "app/payouts/payouts.h"

#include <fmt/format.h>

#include "app/cash/cash.h"
#include "app/core/audit.h"
#include "app/core/errors.h"
#include "app/core/limits.h"
#include "app/payouts/payouts_store.h"
#include "app/sales/sales_store.h"
#include "log.h"
#include "util/money.h"
#include "util/text.h"

namespace mercavo {

constexpr size_t kMaxJustificationBytes = 500;

http::Json SupplierPaymentResult::toJSON() const {
    http::Json j = {{"id", ID},
                    {"method", Method},
                    {"amount_pesos", AmountPesos},
                    {"justification", Justification},
                    {"created_at", CreatedAt}};
    if (!PrintWarning.empty()) j["print_warning"] = PrintWarning;
    return j;
}

SupplierPaymentResult Payouts::RegisterSupplierPayment(int64_t userId, const SupplierPaymentInput& in) {
    SupplierPaymentResult r;
    r.Method = toLowerAscii(trimSpace(in.Method));  // " Efectivo " is "efectivo"
    if (r.Method != "efectivo" && r.Method != "transferencia")
        throw bizErr("selecciona si el pago es en efectivo o transferencia");
    r.AmountPesos = pesosFromPair(in.Pesos, in.Amount);
    if (r.AmountPesos < 1) throw bizErr("ingresa un monto mayor a cero");
    r.Justification = std::string(trimSpace(in.Justification));
    if (r.Justification.empty()) throw bizErr("la justificacion es obligatoria");
    if (r.Justification.size() > kMaxJustificationBytes) throw bizErr("la justificacion es demasiado larga");

    // The shift is checked, its balance read and the payment written under the write lock, so two
    // payments at once cannot together take out more than the drawer (or the transfers) hold, and
    // a close cannot slip in between the check and the payment row.
    r.ID = s_.db.transaction([&](db::Tx& tx) {
        const activeCashOpening opening = requireCashOpened(tx, userId);
        const DailyReport shift = readShiftReport(tx, opening);
        if (r.Method == "efectivo" && shift.ExpectedCash < r.AmountPesos)
            throw bizErr("no hay efectivo suficiente en caja para este pago");
        if (r.Method == "transferencia" && shift.ExpectedTransfer < r.AmountPesos)
            throw bizErr("no hay saldo suficiente en transferencias para este pago");
        const int64_t id = payouts_store::insertSupplierPayment(tx, userId, r.Method, r.AmountPesos, r.Justification, opening.ID);
        const std::string description = fmt::format("Salida de dinero #{} ({})", id, r.Method);
        sales_store::insertLedgerEntry(tx, std::nullopt, "5135", description, r.AmountPesos, 0);
        sales_store::insertLedgerEntry(tx, std::nullopt, "1105", description, 0, r.AmountPesos);
        return id;
    });
    try {
        r.CreatedAt = s_.db.read([&](db::Conn& c) { return payouts_store::createdAt(c, r.ID); });
    } catch (const std::exception& e) {
        logf("salida dinero fecha: {}", e.what());
    }
    audit(s_.db, userId, "caja.salida_dinero", fmt::format("id={} metodo={} monto={}", r.ID, r.Method, r.AmountPesos));
    return r;
}

}  // namespace mercavo
