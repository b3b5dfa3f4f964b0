// The percent decoder and the form, query and cookie readers on raw bytes. parseURLEncoded refuses
// a malformed escape with std::invalid_argument, its documented answer (the HTTP layer knows no
// BusinessError; the login turns it into "Formulario invalido"). What the decoders accept must come
// back the same after encoding every byte again.
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>

#include "fuzz_check.h"
#include "http/form.h"
#include "http/message.h"

namespace {

using namespace mercavo;

std::string percentEncode(std::string_view text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

std::optional<std::map<std::string, std::string>> parsedForm(std::string_view text) {
    try {
        return http::parseURLEncoded(text);
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = fuzz::bytesOf(data, size);

    for (bool plusIsSpace : {false, true}) {
        auto decoded = http::percentDecode(text, plusIsSpace);
        if (!decoded) continue;
        FUZZ_CHECK(decoded->size() <= text.size());
        FUZZ_CHECK(http::percentDecode(percentEncode(*decoded), plusIsSpace) == decoded);
    }

    auto form = parsedForm(text);
    FUZZ_CHECK(form.has_value() == http::percentDecode(text, true).has_value());
    if (form) {
        std::string again;
        for (const auto& [key, value] : *form) again += percentEncode(key) + "=" + percentEncode(value) + "&";
        FUZZ_CHECK(parsedForm(again) == form);
    }

    std::string path, query;
    if (http::splitTarget(text, path, query)) {
        FUZZ_CHECK(!path.empty());
        FUZZ_CHECK(text.ends_with(query));
    }

    // The request's readers: the body as a form over the same text as the query.
    http::Request req;
    req.rawQuery = std::string(text);
    req.body = std::string(text);
    req.headers.set("Content-Type", "application/x-www-form-urlencoded");
    try {
        auto both = http::parseForm(req);
        FUZZ_CHECK(form && both == *form);
    } catch (const std::invalid_argument&) {
        FUZZ_CHECK(!form);
    }
    const std::string value = http::queryValue(req, "from");
    FUZZ_CHECK(form || value.empty());
    (void)http::queryInteger(req, "cashier_id");

    // A cookie header as the HTTP parser lets it through: no line breaks or NULs.
    if (text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos) {
        req.headers.set("Cookie", text);
        const std::string session = http::cookieValue(req, "pos_session");
        FUZZ_CHECK(session.size() <= text.size());
    }
    return 0;
}
