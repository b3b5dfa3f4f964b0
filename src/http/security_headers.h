#pragma once
#include "http/message.h"

namespace mercavo::http {

// Sets the security headers on every answer before the wrapped handler runs; the handler may
// replace them (static files replace Cache-Control). HSTS only over TLS.
Handler withSecurityHeaders(Handler next);

}  // namespace mercavo::http
