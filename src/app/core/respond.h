#pragma once
// The one place where an operation's outcome becomes an answer: a value is 200 JSON, a
// BusinessError 400 with its message, anything else 500 with the cause logged.
#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include "http/json.h"
#include "http/message.h"

namespace mercavo {

void writeResponse(http::Response& res, const std::function<http::Json()>& operation);
// The same for an operation that encodes its own JSON (a large answer made without a tree).
void writeEncodedResponse(http::Response& res, const std::function<std::string()>& operation);

// Sends the outcome of an operation that finished off the request worker, mapped as
// writeResponse maps it; callable from any thread, only its first call is answered.
using Reply = std::function<void(const std::function<http::Json()>& outcome)>;

// An answer that waits on slow work without holding the request worker (printing, the drawer).
// `start` runs at once: it checks and prepares, then hands the reply to the slow work. Whatever
// it throws is answered at once as writeResponse would.
void respondLater(http::Response& res, const std::function<void(const Reply&)>& start);

// A list the client reloads on a timer. Its ETag is `version()` (with a mark of this run of the
// program, so that a new build never confirms a list an older one built); a request whose
// If-None-Match holds it gets 304 without `list()` being called. `version()` runs first, so a
// write between the two can only make the tag older than the list, never newer.
void writeListResponse(const http::Request& req, http::Response& res, const std::function<std::string()>& version,
                       const std::function<http::Json()>& list);

// Whether an If-None-Match header names the entity tag (weak or strong, or "*").
bool etagMatches(std::string_view ifNoneMatch, std::string_view etag);

// The answer for a failure: 400 with the text of a BusinessError; otherwise "error interno: ..."
// in the log and 500 "Error interno del servidor". Replaces whatever the response held.
void writeError(http::Response& res, std::exception_ptr error);

// Checks the method; answers 405 "Metodo no permitido" and returns false for any other.
bool allowMethods(const http::Request& req, http::Response& res, std::initializer_list<std::string_view> methods);

inline void forbidden(http::Response& res) { res.text(403, "Sin permiso"); }

}  // namespace mercavo
