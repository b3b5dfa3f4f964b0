/*
 * Turns the embedded templates and JSON data into HTML pages, and answers requests for embedded
 * static files and brand images. Templates are parsed once, in the constructor, and kept both
 * parsed and as text; render converts the JSON, runs a copy of the parsed template and returns the
 * page, which RenderStatus puts into the response. Static files are looked up, hashed and
 * compressed on first use and then kept until the process ends, while a brand image is looked up
 * and hashed again per request. Both kinds go through serveContent, which sets the caching headers
 * and chooses between 200 and 304.
 */
#include "app/pages/web_assets.h"

#include <kainjow/mustache.hpp>

#include <map>
#include <stdexcept>

#include "http/compress.h"
#include "util/crypto.h"
#include "util/text.h"

namespace mercavo {

namespace mustache = kainjow::mustache;
using Json = nlohmann::ordered_json;

namespace {

constexpr std::string_view kTemplateExtension = ".mustache";

// Looks values up in the data as usual, and partials ({{> name}}) in the template set rather than
// in the data, so a page key can never stand in for a partial. A missing partial is remembered so
// that the render fails instead of leaving a hole in the page.
class PageContext : public mustache::context<std::string> {
public:
    // Keeps a pointer to the data and a reference to the partials, copying neither, so both must
    // outlive the context; in render they do, as a local and as a part of impl_.
    PageContext(const mustache::data* data, const std::map<std::string, mustache::data>& partials)
        : mustache::context<std::string>(data), partials_(partials) {}

    const mustache::data* get_partial(const std::string& name) const override {
        auto it = partials_.find(name);
        if (it == partials_.end()) {
            // Only the first missing name is kept, because render names one partial in its error.
            if (missing_.empty()) missing_ = name;
            return nullptr;
        }
        return &it->second;
    }

    const std::string& missingPartial() const { return missing_; }

private:
    const std::map<std::string, mustache::data>& partials_;
    // Mutable because the library declares get_partial const, yet the miss has to be written
    // there.
    mutable std::string missing_;
};

// Truthiness follows what a page means by "absent": false, null, "" and [] skip a section.
mustache::data toMustache(const Json& v) {
    switch (v.type()) {
        case Json::value_t::object: {
            mustache::data obj(mustache::data::type::object);
            for (const auto& [key, value] : v.items()) obj.set(key, toMustache(value));
            return obj;
        }
        case Json::value_t::array: {
            mustache::data list(mustache::data::type::list);
            for (const auto& item : v) list.push_back(toMustache(item));
            return list;
        }
        case Json::value_t::string: {
            const auto& s = v.get_ref<const std::string&>();
            // An empty string becomes false rather than an empty text, so a section on it is
            // skipped.
            return s.empty() ? mustache::data(false) : mustache::data(s);
        }
        case Json::value_t::boolean:
            return mustache::data(v.get<bool>());
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float:
            // A number travels as its JSON text: 12 gives "12" and 12.0 gives "12.0". Zero becomes
            // the string "0", not false, so a section on a zero is still rendered.
            return mustache::data(v.dump());
        default:
            return mustache::data(false);
    }
}

}  // namespace

struct PageTemplates::Impl {
    std::map<std::string, mustache::mustache> templates;
    std::map<std::string, mustache::data> partials;  // the same templates as text, for {{> name}}
};

PageTemplates::PageTemplates() : PageTemplates(embeddedTemplates()) {}

// Fills a local Impl and hands it over at the end, since impl_ points to a const Impl and the maps
// cannot change after that. The first template that does not parse ends the construction.
PageTemplates::PageTemplates(std::span<const EmbeddedFile> files) {
    auto impl = std::make_unique<Impl>();
    for (const auto& f : files) {
        if (!f.name.ends_with(kTemplateExtension)) continue;
        // Cuts the extension only: "_head.mustache" is stored as "_head", the name that {{>
        // _head}} asks for.
        std::string name(f.name.substr(0, f.name.size() - kTemplateExtension.size()));
        std::string text(f.data);
        mustache::mustache parsed(text);
        if (!parsed.is_valid())
            throw std::runtime_error("plantilla " + quotedText(name) + ": " + parsed.error_message());
        // emplace keeps the first of two files with the same name, and does so in both maps, so a
        // page and its partial text stay the same template.
        impl->templates.emplace(name, std::move(parsed));
        impl->partials.emplace(name, mustache::data(text));
    }
    impl_ = std::move(impl);
}

// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
PageTemplates::~PageTemplates() = default;
PageTemplates::PageTemplates(PageTemplates&&) noexcept = default;
PageTemplates& PageTemplates::operator=(PageTemplates&&) noexcept = default;

std::string PageTemplates::render(const std::string& name, const Json& data) const {
    auto it = impl_->templates.find(name);
    if (it == impl_->templates.end()) throw std::runtime_error("plantilla " + quotedText(name) + " no existe");
    // Rendering writes into the template object (its error text), so each call works on a copy.
    mustache::mustache tmpl = it->second;
    // Must stay alive until the rendering ends: the context holds only its address.
    mustache::data root = toMustache(data);
    PageContext ctx(&root, impl_->partials);
    std::string out = tmpl.render(ctx);
    // The library reports a rendering failure through the template's state rather than by
    // throwing, so the output is trusted only after this check and the one for partials.
    if (!tmpl.is_valid())
        throw std::runtime_error("plantilla " + quotedText(name) + ": " + tmpl.error_message());
    if (!ctx.missingPartial().empty())
        throw std::runtime_error("plantilla " + quotedText(name) + ": parcial " + quotedText(ctx.missingPartial()) +
                                 " no existe");
    return out;
}

void RenderStatus(http::Response& res, int status, const PageTemplates& templates, const std::string& name,
                  const Json& data) {
    // Rendered before the response is touched, so a throw leaves the status, headers and body as
    // they were.
    std::string body = templates.render(name, data);
    res.status = status;
    res.setHeader("Content-Type", "text/html; charset=utf-8");
    res.body = std::move(body);
}

std::string assetETag(std::string_view content) {
    return "\"" + hexLower(sha256(content).substr(0, 16)) + "\"";
}

// ---- Static files --------------------------------------------------------------------------

static StaticAsset staticAsset(std::string_view name, std::string_view contentType) {
    auto content = findEmbedded(embeddedStaticFiles(), name);
    if (!content) throw std::logic_error("static file missing from the build: " + std::string(name));
    std::string gzipped;
    // Below the size limit, or when compression fails, this stays empty, which serveStatic reads
    // as "send it plain".
    if (content->size() >= http::kCompressMinBytes) gzipped = http::gzipText(*content).value_or("");
    return StaticAsset{*content, contentType, assetETag(*content), std::move(gzipped)};
}

const StaticAsset& styleSheet() {
    // Built by the first call while simultaneous callers wait; if building throws, the next call
    // tries again.
    static const StaticAsset asset = staticAsset("app.css", "text/css; charset=utf-8");
    return asset;
}

const StaticAsset& clientScript() {
    static const StaticAsset asset = staticAsset("app.js", "application/javascript; charset=utf-8");
    return asset;
}

const StaticAsset& zxingScript() {
    static const StaticAsset asset = staticAsset("zxing.min.js", "application/javascript; charset=utf-8");
    return asset;
}

// Shared by the static files and the brand images.
static void serveContent(const http::Request& req, http::Response& res, std::string_view content,
                         std::string_view contentType, const std::string& etag) {
    res.setHeader("Content-Type", contentType);
    res.setHeader("Cache-Control", "no-cache");
    res.setHeader("ETag", etag);
    // Compared as a whole string, so a list of tags or a weak W/ tag does not match and gets the
    // full content.
    if (req.header("If-None-Match") == etag) {
        res.status = 304;
        res.body.clear();
        return;
    }
    res.status = 200;
    res.body.assign(content);
}

void serveStatic(const http::Request& req, http::Response& res, const StaticAsset& asset) {
    serveContent(req, res, asset.content, asset.contentType, asset.etag);
    if (res.status != 200 || asset.gzipped.empty()) return;
    // Set before looking at what the client accepts, so the plain answer carries it too and a
    // cache keeps the two forms apart.
    res.setHeader("Vary", "Accept-Encoding");
    if (!http::acceptsGzip(req.header("Accept-Encoding"))) return;
    res.body.assign(asset.gzipped);
    res.setHeader("Content-Encoding", "gzip");
}

void serveCSS(const http::Request& req, http::Response& res) { serveStatic(req, res, styleSheet()); }
void serveJS(const http::Request& req, http::Response& res) { serveStatic(req, res, clientScript()); }
void serveZXing(const http::Request& req, http::Response& res) { serveStatic(req, res, zxingScript()); }

// ---- Brand images --------------------------------------------------------------------------

static std::string_view brandContentType(std::string_view fileName) {
    // The extension keeps its dot: "Logo.PNG" gives ".png" and so image/png. An empty result means
    // the type is not served, and serveBrand answers 404.
    auto dot = fileName.rfind('.');
    if (dot == std::string_view::npos) return {};
    std::string ext = toLowerAscii(fileName.substr(dot));
    if (ext == ".svg") return "image/svg+xml";
    if (ext == ".png") return "image/png";
    if (ext == ".ico") return "image/x-icon";
    if (ext == ".webp") return "image/webp";
    return {};
}

// The last element of a path, trailing slashes ignored ("/" stays "/", "" stays "").
static std::string_view lastPathElement(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path == "/") return path;
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

void serveBrand(const http::Request& req, http::Response& res) {
    if (req.method != "GET" && req.method != "HEAD") {
        res.text(405, "Metodo no permitido");
        return;
    }
    auto notFound = [&res] { res.text(404, "404 page not found"); };
    std::string_view name = lastPathElement(req.path);
    // "/" is what lastPathElement returns for a path made only of slashes.
    if (name.empty() || name == "." || name == "/" || name.find("..") != std::string_view::npos) return notFound();
    std::string_view contentType = brandContentType(name);
    if (contentType.empty()) return notFound();
    auto content = findEmbedded(embeddedBrand(), name);
    if (!content) return notFound();
    serveContent(req, res, *content, contentType, assetETag(*content));
}

}  // namespace mercavo
