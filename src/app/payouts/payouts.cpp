#include "app/payouts/payouts.h"

#include <fmt/format.h>

#include "app/cash/cash.h"
#include "app/core/audit.h"
#include "app/core/errors.h"
#include "app/core/limits.h"
#include "app/core/request_replay.h"
#include "app/payouts/payouts_store.h"
#include "app/sales/sales_store.h"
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

SupplierPaymentResult SupplierPaymentResult::fromJSON(const http::Json& j) {
    SupplierPaymentResult r;
    r.ID = j.at("id");
    r.Method = j.at("method");
    r.AmountPesos = j.at("amount_pesos");
    r.Justification = j.at("justification");
    r.CreatedAt = j.at("created_at");
    r.Replayed = true;
    return r;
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
    // The database keeps text up to its first NUL: such a justification would be stored cut short.
    if (r.Justification.find('\0') != std::string::npos) throw bizErr("la justificacion contiene caracteres no validos");
    if (r.Justification.size() > kMaxJustificationBytes) throw bizErr("la justificacion es demasiado larga");
    requireValidRequestId(in.RequestID);

    // The shift is checked, its balance read and the payment written under the write lock, so two
    // payments at once cannot together take out more than the drawer (or the transfers) hold, and
    // a close cannot slip in between the check and the payment row.
    r = s_.db.transaction([&](db::Tx& tx) {
        if (auto first = findReplay(tx, userId, "salida", in.RequestID)) return SupplierPaymentResult::fromJSON(*first);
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
        SupplierPaymentResult out = r;
        out.ID = id;
        out.CreatedAt = payouts_store::createdAt(tx, id);
        saveReplay(tx, userId, "salida", in.RequestID, out.toJSON());
        return out;
    });
    if (r.Replayed) return r;
    audit(s_.db, userId, "caja.salida_dinero", fmt::format("id={} metodo={} monto={}", r.ID, r.Method, r.AmountPesos));
    return r;
}

}  // namespace mercavo
