// The JSON request decoder on raw bodies, with fields shaped like the routes' (a sale with its
// items and payments decoded inside custom readers, the catalogue import's rows decoded one by one
// as a list field). A body it accepts must decode again to the same values once re-encoded, and the
// encoder must round-trip any value the JSON parser reads.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/core/json_decode.h"
#include "fuzz_check.h"

namespace {

using mercavo::JsonFields;
using mercavo::JsonInvalid;
using mercavo::http::Json;

// The defaulted comparison covers each field, so a field added here must also be written by toJSON
// and read by readItem, or the round trip in the fuzz entry point reports a mismatch.
struct Item {
    int64_t productId = 0;
    double quantity = 0;
    bool operator==(const Item&) const = default;
};

struct Payment {
    std::string method;
    double amount = 0;
    int64_t pesos = 0;
    bool operator==(const Payment&) const = default;
};

struct Row {
    std::string barcode, name;
    double stock = 0;
    int64_t sale = 0;
    // An unset value is kept apart from false: toJSON writes it as null, and only a real boolean
    // sets it again. The reader in readRow refuses null, so the round trip holds only while null
    // is passed over before that reader runs.
    std::optional<bool> active;
    bool operator==(const Row&) const = default;
};

struct Body {
    std::string requestId, mode;
    int64_t ticketId = 0, customerId = 0;
    bool print = false;
    std::vector<Item> items;
    std::vector<Payment> payments;
    // Absent and empty are different values here: an unset header is encoded as null, a header
    // with no lines as [].
    std::optional<std::vector<std::string>> header;
    std::vector<Row> rows;
    bool operator==(const Body&) const = default;

    // Builds the body that the second decode reads. The keys must match those named in decodeBody
    // and its record readers, because a misspelt one would lose its value and make the two bodies
    // differ.
    Json toJSON() const {
        Json j = {{"request_id", requestId}, {"mode", mode}, {"ticket_id", ticketId}, {"customer_id", customerId},
                  {"print", print}};
        // Set before the loop so that a body without items still carries the key, holding []
        // instead of missing it.
        j["items"] = Json::array();
        for (const auto& i : items) j["items"].push_back({{"product_id", i.productId}, {"quantity", i.quantity}});
        j["payments"] = Json::array();
        for (const auto& p : payments)
            j["payments"].push_back({{"method", p.method}, {"amount", p.amount}, {"pesos", p.pesos}});
        j["header"] = header ? Json(*header) : Json(nullptr);
        j["rows"] = Json::array();
        for (const auto& r : rows)
            j["rows"].push_back({{"barcode", r.barcode}, {"name", r.name}, {"stock", r.stock}, {"sale", r.sale},
                                 {"active", r.active ? Json(*r.active) : Json(nullptr)}});
        return j;
    }
};

// Reads a whole array into records. A value that is not an array is refused, and so is the
// complete list when one element fails, since the exception leaves before `out` is returned.
template <class Record>
std::vector<Record> listOf(const Json& v, void (*read)(Record&, const Json&)) {
    if (!v.is_array()) throw JsonInvalid();
    std::vector<Record> out;
    // The record is appended first and filled in place. The reference from emplace_back is valid
    // only until the vector grows again, which is after `read` has finished with it.
    for (const auto& element : v) read(out.emplace_back(), element);
    return out;
}

void readItem(Item& i, const Json& v) {
    JsonFields().integer("product_id", i.productId).number("quantity", i.quantity).apply(v);
}

void readPayment(Payment& p, const Json& v) {
    JsonFields().text("method", p.method).number("amount", p.amount).integer("pesos", p.pesos).apply(v);
}

// Returns one row by value, because decodeBody receives the rows singly and appends each itself.
// The field readers hold references to `r`, so apply has to run before the return.
Row readRow(const Json& v) {
    Row r;
    JsonFields()
        .text("barcode", r.barcode)
        .text("name", r.name)
        .number("stock", r.stock)
        .integer("sale", r.sale)
        .custom("active",
                [&](const Json& a) {
                    if (!a.is_boolean()) throw JsonInvalid();
                    r.active = a.get<bool>();
                })
        .apply(v);
    return r;
}

// Fills `body` from a request body; false when it is refused.
bool decodeBody(const std::string& text, Body& body) {
    mercavo::http::Request req;
    req.body = text;
    // The readers write straight into `body`, so a refusal partway can leave some fields filled;
    // use them only after true. Rows are appended while items and payments are replaced, so the
    // caller has to pass a fresh Body.
    return mercavo::fuzz::parsedOrRefused([&] {
        decodeJSONLimit(req,
                        JsonFields()
                            .text("request_id", body.requestId)
                            .text("mode", body.mode)
                            .integer("ticket_id", body.ticketId)
                            .custom("customer_id", [&](const Json& v) { body.customerId = mercavo::jsonInteger(v); })
                            .boolean("print", body.print)
                            .custom("items", [&](const Json& v) { body.items = listOf(v, readItem); })
                            .custom("payments", [&](const Json& v) { body.payments = listOf(v, readPayment); })
                            .textList("header", body.header)
                            .list("rows", [&](const Json& v) { body.rows.push_back(readRow(v)); }),
                        mercavo::kJSONBodyLimit);
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(mercavo::fuzz::bytesOf(data, size));

    Body body;
    // A refused body is a valid outcome and skips only the round trip; the encoder check below
    // still runs on the same text.
    if (decodeBody(text, body)) {
        const std::string encoded = mercavo::http::encodeJSON(body.toJSON());
        Body again;
        // Here a refusal is a failure: whatever the decoder accepted once, it must accept in the
        // encoder's own spelling.
        FUZZ_CHECK(decodeBody(encoded, again));
        FUZZ_CHECK(again == body);
    }

    // The encoder: what the parser reads comes back equal, and never holds <, > or & raw.
    const Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!value.is_discarded()) {
        const std::string encoded = mercavo::http::encodeJSON(value);
        // Outside strings JSON has no use for these three characters, so one found here comes from
        // a key or a text value that was written unescaped.
        FUZZ_CHECK(encoded.find_first_of("<>&") == std::string::npos);
        FUZZ_CHECK(Json::parse(encoded, nullptr, false) == value);
    }
    return 0;
}
