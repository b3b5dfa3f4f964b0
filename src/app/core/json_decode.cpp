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
    fields_.push_back({std::string(key), std::move(reader), nullptr});
    return *this;
}

JsonFields& JsonFields::list(std::string_view key, Reader element) {
    Reader whole = [element](const Json& v) {
        if (!v.is_array()) throw JsonInvalid();
        for (const auto& item : v) element(item);
    };
    fields_.push_back({std::string(key), std::move(whole), std::move(element)});
    return *this;
}

const JsonFields::Field* JsonFields::find(std::string_view key) const {
    for (const auto& f : fields_)
        if (f.name == key) return &f;
    for (const auto& f : fields_)
        if (f.name.size() == key.size() && ::strncasecmp(f.name.c_str(), key.data(), key.size()) == 0) return &f;
    return nullptr;
}

void JsonFields::apply(const Json& value) const {
    if (value.is_null()) return;
    if (!value.is_object()) throw JsonInvalid();
    for (const auto& [key, v] : value.items()) {
        const Field* field = find(key);
        if (!field) throw JsonInvalid();
        if (!v.is_null()) field->reader(v);
    }
}

namespace {

// One value being built, for the reader it goes to. (At namespace scope: clang cannot construct a
// nested class with default member initializers inside its enclosing class.)
struct Tree {
    Json root;
    nlohmann::detail::json_sax_dom_parser<Json> builder{root, false};
    const JsonFields::Reader* reader;
    int depth = 0;  // containers open in this value
    size_t values = 0;
};

// The SAX side of decodeJSONLimit (see json_decode.h). The body's own object is never built: its
// keys are matched as they come, and each value is built by nlohmann's tree builder in a tree of
// its own, then handed to its field's reader; the elements of a list field likewise, one by one.
class BodyReader {
public:
    explicit BodyReader(const JsonFields& fields) : fields_(fields) {}

    bool null() { return scalar([](auto& b) { return b.null(); }, true); }
    bool boolean(bool v) { return scalar([&](auto& b) { return b.boolean(v); }); }
    bool number_integer(Json::number_integer_t v) { return scalar([&](auto& b) { return b.number_integer(v); }); }
    bool number_unsigned(Json::number_unsigned_t v) { return scalar([&](auto& b) { return b.number_unsigned(v); }); }
    bool number_float(Json::number_float_t v, const Json::string_t& text) {
        return scalar([&](auto& b) { return b.number_float(v, text); });
    }
    bool string(Json::string_t& v) { return scalar([&](auto& b) { return b.string(v); }); }
    bool binary(Json::binary_t&) { return false; }

    bool start_object(std::size_t n) {
        if (tree_ || level_ != Level::Before) return open([&](auto& b) { return b.start_object(n); });
        level_ = Level::Object;
        return true;
    }
    bool start_array(std::size_t n) {
        if (tree_ || level_ != Level::Object || !field_->element) return open([&](auto& b) { return b.start_array(n); });
        level_ = Level::List;
        return true;
    }
    bool key(Json::string_t& k) {
        if (tree_) return tree_->builder.key(k);
        field_ = fields_.find(k);
        if (!field_) throw JsonInvalid();
        return true;
    }
    bool end_object() {
        if (tree_) return close([](auto& b) { return b.end_object(); });
        level_ = Level::Done;  // the body's own object
        return true;
    }
    bool end_array() {
        if (tree_) return close([](auto& b) { return b.end_array(); });
        level_ = Level::Object;  // the end of a list field
        return true;
    }
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception&) {
        return false;
    }

private:
    // Where the parser is in the body's own structure, outside any value being built.
    enum class Level { Before, Object, List, Done };

    // A value starts here unless one is being built: the body itself (only an object, or null,
    // is a body), a field's value (null leaves the field as it is) or a list element.
    bool begin(bool isNull) {
        if (tree_) return true;
        switch (level_) {
            case Level::Before:
                level_ = Level::Done;
                return isNull;
            case Level::Object:
                if (isNull) return true;
                tree_.emplace().reader = &field_->reader;
                return true;
            case Level::List: tree_.emplace().reader = &field_->element; return true;
            case Level::Done: return false;
        }
        return false;
    }
    void count() {
        if (++tree_->values > kMaxJSONTreeValues) throw JsonInvalid();
    }
    template <class Step>
    bool scalar(Step step, bool isNull = false) {
        if (!begin(isNull)) return false;
        if (!tree_) return true;  // a null field, or a null body
        count();
        if (!step(tree_->builder)) return false;
        if (tree_->depth == 0) deliver();
        return true;
    }
    template <class Step>
    bool open(Step step) {
        if (!begin(false)) return false;
        ++tree_->depth;
        count();
        return step(tree_->builder);
    }
    template <class Step>
    bool close(Step step) {
        if (!step(tree_->builder)) return false;
        if (--tree_->depth == 0) deliver();
        return true;
    }
    void deliver() {
        Json value = std::move(tree_->root);
        const JsonFields::Reader& reader = *tree_->reader;
        tree_.reset();
        reader(value);
    }

    const JsonFields& fields_;
    Level level_ = Level::Before;
    const JsonFields::Field* field_ = nullptr;
    std::optional<Tree> tree_;
};

}  // namespace

void decodeJSONLimit(const http::Request& req, const JsonFields& fields, long long limit) {
    if (limit < 0) limit = 0;
    if (static_cast<long long>(req.body.size()) > limit) throw JsonInvalid();
    // One JSON value is read; whatever follows it is left unread.
    BodyReader reader(fields);
    bool ok = false;
    try {
        ok = Json::sax_parse(req.body.begin(), req.body.end(), &reader, nlohmann::detail::input_format_t::json, false);
    } catch (const BusinessError&) {
        throw;  // a reader's own refusal
    } catch (const std::exception&) {
        ok = false;
    }
    if (!ok) throw JsonInvalid();
}

void decodeJSON(const http::Request& req, const JsonFields& fields) { decodeJSONLimit(req, fields, kJSONBodyLimit); }

}  // namespace mercavo
