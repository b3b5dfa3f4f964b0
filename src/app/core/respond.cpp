#include "app/core/respond.h"

#include <atomic>
#include <memory>

#include "app/core/errors.h"
#include "log.h"

namespace mercavo {

void writeResponse(http::Response& res, const std::function<http::Json()>& operation) {
    http::Json value;
    try {
        value = operation();
    } catch (...) {
        return writeError(res, std::current_exception());
    }
    http::writeJSON(res, value);
}

void respondLater(http::Response& res, const std::function<void(const Reply&)>& start) {
    auto send = std::make_shared<http::Responder>(res.defer());
    auto answered = std::make_shared<std::atomic<bool>>(false);
    const Reply reply = [send, answered](const std::function<http::Json()>& outcome) {
        if (answered->exchange(true)) return;
        http::Response out;
        writeResponse(out, outcome);
        (*send)(std::move(out));
    };
    try {
        start(reply);
    } catch (...) {
        reply([error = std::current_exception()]() -> http::Json { std::rethrow_exception(error); });
    }
}

void writeEncodedResponse(http::Response& res, const std::function<std::string()>& operation) {
    std::string encoded;
    try {
        encoded = operation();
    } catch (...) {
        return writeError(res, std::current_exception());
    }
    http::writeEncodedJSON(res, std::move(encoded));
}

void writeError(http::Response& res, std::exception_ptr error) {
    std::string detail = "excepcion desconocida";
    try {
        std::rethrow_exception(error);
    } catch (const TooManyAttempts& e) {
        res.setHeader("Retry-After", std::to_string(e.retryAfterSeconds()));
        return res.text(429, e.what());
    } catch (const std::exception& e) {
        if (IsBusinessError(e)) {
            return res.text(400, e.what());
        }
        detail = e.what();
    } catch (...) {
    }
    logf("error interno: {}", detail);
    res.text(500, "Error interno del servidor");
}

bool allowMethods(const http::Request& req, http::Response& res, std::initializer_list<std::string_view> methods) {
    for (auto m : methods)
        if (req.method == m) return true;
    res.text(405, "Metodo no permitido");
    return false;
}

}  // namespace mercavo
