#pragma once
// The browser side carried inside the program: page templates, the style sheet, the client script,
// the bar-code library and the brand images, and how each is served. Knows nothing of sessions or
// the database; the page handlers decide what data a page gets.
#include <nlohmann/json.hpp>

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "http/message.h"
#include "util/embedded.h"

namespace mercavo {

// The template set "pages": every web/templates/*.mustache file, by its name without the extension.
// Files whose name starts with "_" are partials ({{> _head}}); they can be rendered by name too.
// HTML escaping is on for every {{value}}.
class PageTemplates {
public:
    // The set built into the program. Throws std::runtime_error when a template does not parse,
    // which stops the start-up.
    PageTemplates();
    // A set from other files (name "x.mustache" becomes template "x"); same errors.
    explicit PageTemplates(std::span<const EmbeddedFile> files);
    ~PageTemplates();
    PageTemplates(PageTemplates&&) noexcept;
    PageTemplates& operator=(PageTemplates&&) noexcept;

    // Renders a template with the data: objects and arrays as sections, strings and numbers as
    // text, booleans (and empty strings, empty arrays, null) as false for sections. Throws
    // std::runtime_error for an unknown name or a rendering error. Safe to call from many threads.
    std::string render(const std::string& name, const nlohmann::ordered_json& data) const;

private:
    struct Impl;
    std::unique_ptr<const Impl> impl_;
};

// Answers a rendered page: the status, "text/html; charset=utf-8" and the body. A rendering error
// is thrown (and answered as an internal error by the route table).
void RenderStatus(http::Response& res, int status, const PageTemplates& templates, const std::string& name,
                  const nlohmann::ordered_json& data);

// Entity tag of a content: the first 16 bytes of its SHA-256 as 32 lowercase hex digits, in double quotes.
std::string assetETag(std::string_view content);

// A file served from memory with an entity tag and its gzip stream computed once (a phone's
// first load would otherwise compress the scanner library on every visit).
struct StaticAsset {
    std::string_view content;
    std::string_view contentType;
    std::string etag;
    std::string gzipped;  // empty when not worth it or zlib failed: the content goes as it is
};

// /static/app.css, /static/app.js and /static/zxing.min.js.
const StaticAsset& styleSheet();
const StaticAsset& clientScript();
const StaticAsset& zxingScript();

// Any method: "no-cache" (revalidate every time), the entity tag, and 304 without a body when the
// request's If-None-Match is exactly that tag; otherwise 200 with the content.
void serveStatic(const http::Request& req, http::Response& res, const StaticAsset& asset);
void serveCSS(const http::Request& req, http::Response& res);
void serveJS(const http::Request& req, http::Response& res);
void serveZXing(const http::Request& req, http::Response& res);

// Every path under /static/brand/: the image named by the path's last element, matched exactly
// (only the extension's case is ignored: .svg, .png, .ico, .webp). GET and HEAD only. Anything
// else answers 404 "404 page not found".
void serveBrand(const http::Request& req, http::Response& res);

}  // namespace mercavo
