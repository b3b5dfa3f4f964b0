/*
 * Turns the outcome of an operation into an HTTP reply and checks request methods. Nothing reaches
 * res until the operation has finished, so a failure never follows a half-written answer.
 */
#include "app/respond.h"

#include "app/errors.h"
#include "log.h"

namespace mercavo {

void writeResponse(http::Response& res, const std::function<http::Json()>& operation) {
    http::Json value;
    try {
        value = operation();
    } catch (const std::exception& e) {
        if (IsBusinessError(e)) {
            res.text(400, e.what());
        } else {
            // The detail goes to the log only; the client gets a fixed text.
            logf("error interno: {}", e.what());
            res.text(500, "Error interno del servidor");
        }
        return;
    }
    http::writeJSON(res, value);
}

bool allowMethods(const http::Request& req, http::Response& res, std::initializer_list<std::string_view> methods) {
    for (auto m : methods)
        if (req.method == m) return true;
    res.text(405, "Metodo no permitido");
    return false;
}

}  // namespace mercavo
