/*
 * Gzips a finished answer in memory when both the answer and the request allow it.
 * compressIfAccepted tests the answer first, then asks acceptsGzip about the request, and only
 * then pays for gzipText. The body and Content-Encoding change together at the very end, so a
 * failed compression still leaves a valid plain answer.
 */
#include "http/compress.h"

#include <zlib.h>

#include <cctype>
#include <cstdlib>

#include "util/text.h"

namespace mercavo::http {

namespace {

bool compressibleType(std::string_view contentType) {
    // Prefix match, so parameters such as "; charset=utf-8" do not matter; the caller must pass
    // the type in lower case.
    for (std::string_view kind : {"text/", "application/json", "application/javascript", "image/svg+xml"})
        if (contentType.substr(0, kind.size()) == kind) return true;
    return false;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

bool acceptsGzip(std::string_view header) {
    while (!header.empty()) {
        const std::size_t comma = header.find(',');
        std::string_view item = header.substr(0, comma);
        header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
        const std::size_t semi = item.find(';');
        const std::string coding = lower(trimSpace(item.substr(0, semi)));
        if (coding != "gzip" && coding != "x-gzip" && coding != "*") continue;
        double quality = 1;
        if (semi != std::string_view::npos) {
            std::string params = lower(trimSpace(item.substr(semi + 1)));
            // Text that is not a number reads as 0 and so counts as a refusal. "gzip;q=0.5" gives
            // 0.5 and accepts; "gzip;q=0" moves on to the next item.
            if (params.rfind("q=", 0) == 0) quality = std::strtod(params.c_str() + 2, nullptr);
        }
        if (quality > 0) return true;
    }
    return false;
}

std::optional<std::string> gzipText(std::string_view text) {
    z_stream zs{};
    // 15 + 16: the largest window, with the gzip header and trailer instead of zlib's.
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
    std::string out;
    // deflateBound gives the worst-case size, so one deflate call with Z_FINISH can complete the
    // stream without an output loop. Anything but Z_STREAM_END below means the stream is
    // incomplete and must not be sent.
    out.resize(deflateBound(&zs, static_cast<uLong>(text.size())));
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    zs.avail_in = static_cast<uInt>(text.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    const uLong written = zs.total_out;
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) return std::nullopt;
    out.resize(written);
    return out;
}

void compressIfAccepted(const Request& req, Response& res) {
    if (res.status != 200 || res.body.size() < kCompressMinBytes) return;
    // A body that already carries an encoding must not be compressed a second time.
    if (res.headers.find("Content-Encoding") != res.headers.end()) return;
    auto type = res.headers.find("Content-Type");
    if (type == res.headers.end() || !compressibleType(lower(type->value()))) return;
    // Whether or not this answer is compressed, a cache must not hand it to a client that asked
    // otherwise.
    res.headers.set("Vary", "Accept-Encoding");
    if (!acceptsGzip(req.header("Accept-Encoding"))) return;
    auto packed = gzipText(res.body);
    if (!packed) return;
    res.body = std::move(*packed);
    res.headers.set("Content-Encoding", "gzip");
}

}  // namespace mercavo::http
