/*
 * Runs an operation, catches what it throws and writes either its JSON or an error into the
 * response. The immediate, deferred and list variants share `writeError`, so a given exception
 * gets the same status in each. Lists add an entity tag that can spare building the body.
 */
#include "app/core/respond.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "app/core/errors.h"
#include "log.h"
#include "util/text.h"

namespace mercavo {

namespace {

// Taken once, at the first call, and constant until the process ends.
const std::string& runMark() {
    static const std::string mark = std::to_string(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    return mark;
}

}  // namespace

// Splits at every comma, so a tag must not contain one. For `W/"a", "b"` it compares `"a"`, then
// `"b"`.
bool etagMatches(std::string_view header, std::string_view etag) {
    while (!header.empty()) {
        const std::size_t comma = header.find(',');
        std::string_view tag = trimSpace(header.substr(0, comma));
        header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
        if (tag == "*") return true;
        if (tag.substr(0, 2) == "W/") tag.remove_prefix(2);
        if (tag == etag) return true;
    }
    return false;
}

void writeListResponse(const http::Request& req, http::Response& res, const std::function<std::string()>& version,
                       const std::function<http::Json()>& list) {
    std::string etag;
    try {
        // A run mark of 1700 and version 17 give `"1700-17"`, quotes included.
        etag = "\"" + runMark() + "-" + version() + "\"";
    } catch (...) {
        return writeError(res, std::current_exception());
    }
    if (etagMatches(req.header("If-None-Match"), etag)) {
        res.status = 304;
        res.body.clear();
        res.setHeader("ETag", etag);
        return;
    }
    writeResponse(res, list);
    // An error gets no tag, or a later request could have it confirmed with 304 as if it were the
    // list.
    if (res.status == 200) res.setHeader("ETag", etag);
}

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
    // Shared pointers let every copy of the reply use the same responder and flag, even after this
    // function has returned.
    auto send = std::make_shared<http::Responder>(res.defer());
    auto answered = std::make_shared<std::atomic<bool>>(false);
    const Reply reply = [send, answered](const std::function<http::Json()>& outcome) {
        // The exchange reads and sets the flag in one step, so of two racing threads one sends,
        // and the other's outcome is not even run.
        if (answered->exchange(true)) return;
        http::Response out;
        writeResponse(out, outcome);
        (*send)(std::move(out));
    };
    try {
        start(reply);
    } catch (...) {
        // If `start` had already replied before throwing, the flag drops this error.
        reply([error = std::current_exception()]() -> http::Json { std::rethrow_exception(error); });
    }
}

void writeEncodedResponse(http::Response& res, const std::function<std::string()>& operation) {
    std::string encoded;
    try {
        // The text is complete before the response is touched, so a failure leaves no partial
        // JSON.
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
        // Other exceptions keep their detail for the log; the client sees just the fixed text.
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
