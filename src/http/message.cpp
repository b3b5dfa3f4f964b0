#include "http/message.h"

namespace mercavo::http {

std::string Request::header(std::string_view name) const {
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

static int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void splitTarget(std::string_view target, std::string& path, std::string& rawQuery) {
    auto q = target.find('?');
    std::string_view rawPath = target.substr(0, q);
    rawQuery = q == std::string_view::npos ? std::string() : std::string(target.substr(q + 1));
    path.clear();
    for (size_t i = 0; i < rawPath.size(); ++i) {
        int hi, lo;
        if (rawPath[i] == '%' && i + 2 < rawPath.size() && (hi = hexValue(rawPath[i + 1])) >= 0 &&
            (lo = hexValue(rawPath[i + 2])) >= 0) {
            path += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            path += rawPath[i];
        }
    }
    if (path.empty()) path = "/";
}

}  // namespace mercavo::http
