#pragma once
// The protections the server applies to every request and answer, whatever the route.
#include <optional>

#include "http/message.h"

namespace mercavo::http {

// Adds the security headers the answer does not carry yet (static files set their own
// Cache-Control). HSTS only over TLS. The server applies it to every answer it writes.
void addSecurityHeaders(Response& res, bool tls);

// A state-changing request (any method but GET, HEAD and OPTIONS) whose Origin names another
// origin than its own (the listener's scheme and the Host header) gets 403 "Sin permiso".
// "Origin: null" is another origin. Returns that answer, or nullopt when the request may go on.
std::optional<Response> refuseCrossSiteWrite(const Request& head);

}  // namespace mercavo::http
