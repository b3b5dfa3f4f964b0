/*
 * Guards the browser side of the server: addSecurityHeaders completes an outgoing answer, and
 * refuseCrossSiteWrite judges a request from its head alone, before any body is needed. The latter
 * returns nullopt when the request may go on and a finished 403 otherwise.
 */
#include "http/security_headers.h"

#include <boost/beast/core/string.hpp>

namespace mercavo::http {

void addSecurityHeaders(Response& res, bool tls) {
    auto setDefault = [&](std::string_view name, std::string_view value) {
        // A header the handler has already set is kept, so a route can choose its own caching or
        // framing policy.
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
    // Browsers ignore this header over plain HTTP; 86400 seconds is one day.
    if (tls) setDefault("Strict-Transport-Security", "max-age=86400");
}

namespace {

// "host:port" without the scheme's default port, so that "Host: x:443" over TLS is "x".
std::string_view withoutDefaultPort(std::string_view host, bool tls) {
    // Only the scheme's own port is dropped: over TLS "x:80" keeps its port and differs from "x".
    std::string_view port = tls ? ":443" : ":80";
    if (host.ends_with(port)) host.remove_suffix(port.size());
    return host;
}

bool sameOrigin(std::string_view origin, const Request& head) {
    std::string_view scheme = head.tls ? "https://" : "http://";
    // The scheme must fit the listener the request came on. An Origin of "null" has no scheme and
    // fails here.
    if (origin.size() < scheme.size() || !boost::beast::iequals(origin.substr(0, scheme.size()), scheme)) return false;
    std::string host = head.header("Host");
    return !host.empty() && boost::beast::iequals(withoutDefaultPort(origin.substr(scheme.size()), head.tls),
                                 withoutDefaultPort(host, head.tls));
}

}  // namespace

std::optional<Response> refuseCrossSiteWrite(const Request& head) {
    if (head.method == "GET" || head.method == "HEAD" || head.method == "OPTIONS") return std::nullopt;
    // A request naming more than one origin is someone's construction, never a browser's: it is
    // refused like a foreign one, whichever of them comes first.
    const size_t origins = head.headers.count("Origin");
    if (origins == 0) return std::nullopt;
    // The count is tested first, so find is known to return a field before it is dereferenced.
    if (origins == 1 && sameOrigin(head.headers.find("Origin")->value(), head)) return std::nullopt;
    Response refused;
    refused.text(403, "Sin permiso");
    return refused;
}

}  // namespace mercavo::http
