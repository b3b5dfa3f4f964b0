#pragma once
// Money a cashier takes out during a shift ("salida de dinero"): a supplier paid, supplies bought,
// a service paid, an authorised withdrawal; from the drawer's cash or by bank transfer, always
// with a justification, and never more than the shift holds by that method.
#include <cstdint>
#include <string>

#include "app/core/services.h"
#include "http/json.h"

namespace mercavo {

class Printing;
class RouteTable;

struct SupplierPaymentInput {
    std::string Method;
    double Amount = 0;
    int64_t Pesos = 0;
    std::string Justification;
    std::string RequestID;  // the client's name for this attempt; a retry answers the first
};

struct SupplierPaymentResult {
    int64_t ID = 0;
    std::string Method;
    int64_t AmountPesos = 0;
    std::string Justification;
    std::string CreatedAt;     // business-zone time, "" when it could not be read
    std::string PrintWarning;  // left out of the JSON when empty
    bool Replayed = false;     // the answer of an earlier attempt with the same request id

    http::Json toJSON() const;
    static SupplierPaymentResult fromJSON(const http::Json& j);
};

class Payouts {
public:
    explicit Payouts(Services& s) : s_(s) {}

    SupplierPaymentResult RegisterSupplierPayment(int64_t userId, const SupplierPaymentInput& in);

    void registerRoutes(RouteTable& routes, Printing& printing);

private:
    Services& s_;
};

}  // namespace mercavo
