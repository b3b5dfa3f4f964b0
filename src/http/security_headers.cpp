#include "http/security_headers.h"

namespace mercavo::http {

Handler withSecurityHeaders(Handler next) {
    return [next = std::move(next)](const Request& req, Response& res) {
        res.setHeader("Cache-Control", "no-store");
        res.setHeader("X-Content-Type-Options", "nosniff");
        res.setHeader("X-Frame-Options", "DENY");
        res.setHeader("Referrer-Policy", "same-origin");
        res.setHeader("Content-Security-Policy",
                      "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
                      "img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self'; media-src 'self' blob:; "
                      "object-src 'none'; base-uri 'self'; form-action 'self'; frame-ancestors 'none'");
        res.setHeader("Permissions-Policy", "geolocation=(), microphone=(), camera=(self)");
        if (req.tls) res.setHeader("Strict-Transport-Security", "max-age=86400");
        next(req, res);
    };
}

}  // namespace mercavo::http
