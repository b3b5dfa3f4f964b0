#include "app/core/json_decode.h"

#include <cmath>
#include <strings.h>

namespace mercavo {

using http::Json;

int64_t jsonInteger(const Json& v) {
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<int64_t>();
    if (v.is_number_unsigned() && v.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX))
        return static_cast<int64_t>(v.get<uint64_t>());
    throw JsonInvalid();
}

std::string jsonText(const Json& v) {
    if (!v.is_string()) throw JsonInvalid();
    return v.get<std::string>();
}

JsonFields& JsonFields::text(std::string_view key, std::string& out) {
    return custom(key, [&out](const Json& v) { out = jsonText(v); });
}

JsonFields& JsonFields::integer(std::string_view key, int64_t& out) {
    return custom(key, [&out](const Json& v) { out = jsonInteger(v); });
}

JsonFields& JsonFields::number(std::string_view key, double& out) {
    return custom(key, [&out](const Json& v) {
        if (!v.is_number()) throw JsonInvalid();
        out = v.get<double>();
    });
}

JsonFields& JsonFields::boolean(std::string_view key, bool& out) {
    return custom(key, [&out](const Json& v) {
        if (!v.is_boolean()) throw JsonInvalid();
        out = v.get<bool>();
    });
}

JsonFields& JsonFields::textList(std::string_view key, std::optional<std::vector<std::string>>& out) {
    return custom(key, [&out](const Json& v) {
        if (!v.is_array()) throw JsonInvalid();
        std::vector<std::string> items;
        for (const auto& item : v) items.push_back(item.is_null() ? std::string() : jsonText(item));
        out = std::move(items);
    });
}

JsonFields& JsonFields::custom(std::string_view key, Reader reader) {
    fields_.emplace_back(std::string(key), std::move(reader));
    return *this;
}

void JsonFields::apply(const Json& value) const {
    if (value.is_null()) return;
    if (!value.is_object()) throw JsonInvalid();
    for (const auto& [key, v] : value.items()) {
        const Reader* reader = nullptr;
        for (const auto& [name, r] : fields_)
            if (name == key) reader = &r;
        if (!reader)
            for (const auto& [name, r] : fields_)
                if (!reader && name.size() == key.size() && ::strncasecmp(name.c_str(), key.c_str(), key.size()) == 0)
                    reader = &r;
        if (!reader) throw JsonInvalid();
        if (!v.is_null()) (*reader)(v);
    }
}

void decodeJSONLimit(const http::Request& req, const JsonFields& fields, long long limit) {
    if (limit < 0) limit = 0;
    if (static_cast<long long>(req.body.size()) > limit) throw JsonInvalid();
    // One JSON value is read; whatever follows it is left unread.
    Json value;
    nlohmann::detail::json_sax_dom_parser<Json> sax(value, false);
    bool ok = false;
    try {
        ok = Json::sax_parse(req.body.begin(), req.body.end(), &sax, nlohmann::detail::input_format_t::json, false);
    } catch (const std::exception&) {
        ok = false;
    }
    if (!ok || value.is_discarded()) throw JsonInvalid();
    fields.apply(value);
}

void decodeJSON(const http::Request& req, const JsonFields& fields) { decodeJSONLimit(req, fields, kJSONBodyLimit); }

}  // namespace mercavo
