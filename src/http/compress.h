#pragma once
// gzip for answers: the product and customer lists a phone reloads every few seconds and the
// scripts it loads are mostly repeated text, a seventh of their size once compressed.
#include <optional>
#include <string>
#include <string_view>

#include "http/message.h"

namespace mercavo::http {

// Answers smaller than this cost more to compress than they save on the shop's Wi-Fi.
inline constexpr std::size_t kCompressMinBytes = 4096;

// Whether an Accept-Encoding header lets the answer be gzipped ("gzip" or "*" with a quality
// above 0, "x-gzip" as an alias).
bool acceptsGzip(std::string_view acceptEncoding);

// The gzip stream of the text (zlib, default level); nullopt when zlib fails.
std::optional<std::string> gzipText(std::string_view text);

// Replaces the body of a successful text answer (JSON, HTML, CSS, scripts, SVG) of at least
// kCompressMinBytes by its gzip stream when the request accepts it, and says so in
// Content-Encoding and Vary. Anything else is left as it is.
void compressIfAccepted(const Request& req, Response& res);

}  // namespace mercavo::http
