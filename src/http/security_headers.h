#pragma once
// The protections the server applies to every answer, whatever the route.
#include "http/message.h"

namespace mercavo::http {

// Adds the security headers the answer does not carry yet (static files set their own
// Cache-Control). HSTS only over TLS. The server applies it to every answer it writes.
void addSecurityHeaders(Response& res, bool tls);

}  // namespace mercavo::http
