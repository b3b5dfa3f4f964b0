/*
 * Implements the request and answer helpers: header lookup, plain-text and redirect answers,
 * deferral, and the decoding of request targets. splitTarget decodes only the path; the query
 * stays raw because decoding it before its pairs are split would confuse escaped separators with
 * real ones.
 */
#include "http/message.h"

#include <stdexcept>

namespace mercavo::http {

std::string Request::header(std::string_view name) const {
    // Field names match without regard to case; a missing header and an empty one both give "".
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : std::string(it->value());
}

void Response::text(int code, std::string_view message) {
    status = code;
    headers.set("Content-Type", "text/plain; charset=utf-8");
    headers.set("X-Content-Type-Options", "nosniff");
    body.assign(message);
    body += '\n';
}

void Response::redirect(int code, std::string_view location) {
    status = code;
    headers.set("Location", location);
}

Responder Response::defer() {
    if (!later) throw std::logic_error("this answer cannot be deferred");
    deferred_ = true;
    // Returns a copy, so the handler can keep it after this Response is gone.
    return later;
}

static int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            // Both digits must lie inside the text, so "%4" at the end is malformed. "%2F" gives 2
            // * 16 + 15 = 47, a '/'.
            int hi = i + 2 < text.size() ? hexValue(text[i + 1]) : -1;
            int lo = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
            if (hi < 0 || lo < 0) return std::nullopt;
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += plusIsSpace && c == '+' ? ' ' : c;
        }
    }
    return out;
}

bool splitTarget(std::string_view target, std::string& path, std::string& rawQuery) {
    // Searched before decoding, so "%3F" stays part of the path.
    auto q = target.find('?');
    rawQuery = q == std::string_view::npos ? std::string() : std::string(target.substr(q + 1));
    auto decoded = percentDecode(target.substr(0, q));
    if (!decoded) return false;
    path = decoded->empty() ? "/" : std::move(*decoded);
    return true;
}

}  // namespace mercavo::http
