#include "http/security_headers.h"

namespace mercavo::http {

void addSecurityHeaders(Response& res, bool tls) {
    auto setDefault = [&](std::string_view name, std::string_view value) {
        if (res.headers.find(name) == res.headers.end()) res.headers.set(name, value);
    };
    setDefault("Cache-Control", "no-store");
    setDefault("X-Content-Type-Options", "nosniff");
    setDefault("X-Frame-Options", "DENY");
    setDefault("Referrer-Policy", "same-origin");
    setDefault("Content-Security-Policy",
               "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
               "img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self'; media-src 'self' blob:; "
               "object-src 'none'; base-uri 'self'; form-action 'self'; frame-ancestors 'none'");
    setDefault("Permissions-Policy", "geolocation=(), microphone=(), camera=(self)");
    if (tls) setDefault("Strict-Transport-Security", "max-age=86400");
}

}  // namespace mercavo::http
