/*
 * Converts the shop's preferences between stored strings, a typed record and JSON. Reading loads
 * the listed keys and passes them to settingsFromValues, which puts a default wherever a value is
 * missing or unusable, so callers get a complete record even from an empty table. UpdateSettings
 * starts from that record, lays the business fields over it, checks them and saves them in one
 * transaction before writing the audit entry. Ticket message lines live in five numbered keys,
 * with one older key as a fallback, and both the reading and the saving side respect that order.
 */
#include "app/settings/settings.h"

#include <charconv>

#include "app/core/audit.h"
#include "app/core/errors.h"
#include "app/core/json_decode.h"
#include "app/settings/settings_store.h"
#include "util/text.h"

namespace mercavo {

using http::Json;

// A key that settingsFromValues looks up but that is not listed here is not loaded and so silently
// takes its default; add new settings in both places. The list is built once, on the first call,
// and the reference stays valid afterwards.
const std::vector<std::string>& settingsKeys() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> k = {"business_name", "business_address", "business_phone", "business_nit",
                                      "business_ticket_message"};
        for (int i = 1; i <= 5; ++i) k.push_back("business_ticket_msg_" + std::to_string(i));
        for (const char* key :
             {"printer_enabled", "printer_connection", "printer_name", "printer_host", "printer_port",
              "printer_serial_port", "printer_serial_baud", "printer_paper_width", "drawer_command",
              "drawer_command_custom", "print_ticket_on_charge", "open_drawer_on_charge", "ticket_show_nit",
              "ticket_show_address", "ticket_show_phone", "ticket_show_separators", "ticket_show_customer",
              "ticket_show_sale_number", "ticket_name_size", "ticket_item_layout", "ticket_footer_lines",
              "help_enabled"})
            k.push_back(key);
        return k;
    }();
    return keys;
}

std::vector<std::string> normalizeTicketMessageLines(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const auto& raw : lines) {
        std::string line(trimSpace(raw));
        // Blank lines do not count towards the five, so {" Gracias ", "", "Vuelva pronto"} becomes
        // two lines without a gap.
        if (line.empty()) continue;
        // The limit counts code points, not bytes, so an accented letter counts as one and is not
        // cut in half.
        if (codePoints(line) > 48) line = firstCodePoints(line, 48);
        out.push_back(line);
        if (out.size() == 5) break;
    }
    return out;
}

// The whole text has to be a number: "80" gives 80, while "80mm", an empty text or a value too
// large for 64 bits gives the fallback. A negative number is accepted, so any range check is up to
// the caller.
int64_t settingInt(const std::string& text, int64_t fallback) {
    std::string_view t = trimSpace(text);
    if (t.empty()) return fallback;
    const char* begin = t.data();
    // std::from_chars accepts a minus sign but not a plus, so the plus is skipped by hand.
    if (*begin == '+') ++begin;
    int64_t value = 0;
    auto [ptr, ec] = std::from_chars(begin, t.data() + t.size(), value);
    return (ec == std::errc() && ptr == t.data() + t.size() && begin != ptr) ? value : fallback;
}

// A missing key and a blank value are treated alike: both read as empty text and then take the
// default, where there is one.
Settings settingsFromValues(const std::map<std::string, std::string>& values) {
    auto text = [&](const std::string& key) {
        auto it = values.find(key);
        return it == values.end() ? std::string() : std::string(trimSpace(it->second));
    };
    auto textOr = [&](const std::string& key, const char* fallback) {
        std::string v = text(key);
        return v.empty() ? std::string(fallback) : v;
    };
    auto flag = [&](const std::string& key, bool fallback) {
        std::string v = text(key);
        // Just "1" and "0" are recognised; other text, such as "true", gives the fallback.
        return v == "1" ? true : v == "0" ? false : fallback;
    };
    Settings s;
    s.BusinessName = textOr("business_name", "Mi Negocio");
    s.BusinessAddress = text("business_address");
    s.BusinessPhone = text("business_phone");
    s.BusinessNIT = text("business_nit");
    std::vector<std::string> lines;
    for (int i = 1; i <= 5; ++i) lines.push_back(text("business_ticket_msg_" + std::to_string(i)));
    bool anyLine = false;
    for (const auto& l : lines) anyLine = anyLine || !l.empty();
    // One filled numbered key is enough to ignore the older key; the two sources are not mixed.
    if (!anyLine) {
        // Older builds kept all lines in one key, separated by line feeds.
        lines.clear();
        std::string legacy = text("business_ticket_message");
        size_t start = 0;
        // The last piece has no line feed after it, so its end is the text's size and the next
        // start lies one past that, which ends the loop. "Hola\n\nAdios" has 11 characters: the
        // pieces start at 0, 5 and 6, the empty one is skipped, and start 12 stops it.
        while (start <= legacy.size() && lines.size() < 5) {
            size_t end = legacy.find('\n', start);
            if (end == std::string::npos) end = legacy.size();
            std::string piece(trimSpace(std::string_view(legacy).substr(start, end - start)));
            if (!piece.empty()) lines.push_back(piece);
            start = end + 1;
        }
    }
    s.TicketMessageLines = normalizeTicketMessageLines(lines);
    s.PrinterEnabled = flag("printer_enabled", false);
    s.PrinterConnection = textOr("printer_connection", "windows");
    s.PrinterName = text("printer_name");
    s.PrinterHost = text("printer_host");
    s.PrinterPort = settingInt(text("printer_port"), 9100);
    s.PrinterSerialPort = text("printer_serial_port");
    s.PrinterSerialBaud = settingInt(text("printer_serial_baud"), 9600);
    s.PrinterPaperWidth = settingInt(text("printer_paper_width"), 80);
    // Widths other than 58 and 80 are replaced, so a stored 72 reads as 80.
    if (s.PrinterPaperWidth != 58 && s.PrinterPaperWidth != 80) s.PrinterPaperWidth = 80;
    s.DrawerCommand = textOr("drawer_command", "esc_p_m0");
    s.DrawerCommandCustom = text("drawer_command_custom");
    s.PrintTicketOnCharge = flag("print_ticket_on_charge", true);
    s.OpenDrawerOnCharge = flag("open_drawer_on_charge", true);
    s.TicketShowNIT = flag("ticket_show_nit", true);
    s.TicketShowAddress = flag("ticket_show_address", true);
    s.TicketShowPhone = flag("ticket_show_phone", true);
    s.TicketShowSeparators = flag("ticket_show_separators", true);
    // The one ticket_show flag that is off until it is stored as "1".
    s.TicketShowCustomer = flag("ticket_show_customer", false);
    s.TicketShowSaleNumber = flag("ticket_show_sale_number", true);
    s.TicketNameSize = text("ticket_name_size");
    s.TicketItemLayout = text("ticket_item_layout");
    s.TicketFooterLines = settingInt(text("ticket_footer_lines"), 5);
    s.HelpEnabled = flag("help_enabled", true);
    return s;
}

// The keys match those settingsJsonFields accepts, so a client can send back what it received; a
// renamed key has to change in both. The message lines go out as one list, not as the five stored
// keys, and as an empty array when there are none.
Json Settings::toJSON() const {
    return {
        {"business_name", BusinessName},
        {"business_address", BusinessAddress},
        {"business_phone", BusinessPhone},
        {"business_nit", BusinessNIT},
        {"business_ticket_messages", TicketMessageLines.empty() ? Json::array() : Json(TicketMessageLines)},
        {"printer_enabled", PrinterEnabled},
        {"printer_connection", PrinterConnection},
        {"printer_name", PrinterName},
        {"printer_host", PrinterHost},
        {"printer_port", PrinterPort},
        {"printer_serial_port", PrinterSerialPort},
        {"printer_serial_baud", PrinterSerialBaud},
        {"printer_paper_width", PrinterPaperWidth},
        {"drawer_command", DrawerCommand},
        {"drawer_command_custom", DrawerCommandCustom},
        {"print_ticket_on_charge", PrintTicketOnCharge},
        {"open_drawer_on_charge", OpenDrawerOnCharge},
        {"ticket_show_nit", TicketShowNIT},
        {"ticket_show_address", TicketShowAddress},
        {"ticket_show_phone", TicketShowPhone},
        {"ticket_show_separators", TicketShowSeparators},
        {"ticket_show_customer", TicketShowCustomer},
        {"ticket_show_sale_number", TicketShowSaleNumber},
        {"ticket_name_size", TicketNameSize},
        {"ticket_item_layout", TicketItemLayout},
        {"ticket_footer_lines", TicketFooterLines},
        {"help_enabled", HelpEnabled},
    };
}

// Decoding writes into `in` and `lines`, so both must outlive the returned fields. The message
// lines do not reach in.TicketMessageLines here: the caller moves them over, and can tell a body
// without the list from one with an empty list, which UpdateSettings would take as clearing the
// stored lines.
JsonFields settingsJsonFields(Settings& in, std::optional<std::vector<std::string>>& lines) {
    JsonFields fields;
    fields.text("business_name", in.BusinessName)
        .text("business_address", in.BusinessAddress)
        .text("business_phone", in.BusinessPhone)
        .text("business_nit", in.BusinessNIT)
        .textList("business_ticket_messages", lines)
        .boolean("printer_enabled", in.PrinterEnabled)
        .text("printer_connection", in.PrinterConnection)
        .text("printer_name", in.PrinterName)
        .text("printer_host", in.PrinterHost)
        .integer("printer_port", in.PrinterPort)
        .text("printer_serial_port", in.PrinterSerialPort)
        .integer("printer_serial_baud", in.PrinterSerialBaud)
        .integer("printer_paper_width", in.PrinterPaperWidth)
        .text("drawer_command", in.DrawerCommand)
        .text("drawer_command_custom", in.DrawerCommandCustom)
        .boolean("print_ticket_on_charge", in.PrintTicketOnCharge)
        .boolean("open_drawer_on_charge", in.OpenDrawerOnCharge)
        .boolean("ticket_show_nit", in.TicketShowNIT)
        .boolean("ticket_show_address", in.TicketShowAddress)
        .boolean("ticket_show_phone", in.TicketShowPhone)
        .boolean("ticket_show_separators", in.TicketShowSeparators)
        .boolean("ticket_show_customer", in.TicketShowCustomer)
        .boolean("ticket_show_sale_number", in.TicketShowSaleNumber)
        .text("ticket_name_size", in.TicketNameSize)
        .text("ticket_item_layout", in.TicketItemLayout)
        .integer("ticket_footer_lines", in.TicketFooterLines)
        .boolean("help_enabled", in.HelpEnabled);
    return fields;
}

// ---- operations ----

Settings ShopSettings::GetSettings() {
    // Reads the table on each call and keeps no copy, so a saved change shows in the next call.
    return settingsFromValues(s_.db.read([](db::Conn& c) { return settings_store::load(c, settingsKeys()); }));
}

// Printer, drawer, ticket and help fields of `in` are ignored; the returned record carries their
// stored values next to the new business data. The checks run on trimmed values and before the
// transaction, so a rejected request writes nothing.
Settings ShopSettings::UpdateSettings(int64_t userId, const Settings& in) {
    Settings s = GetSettings();
    s.BusinessName = trimSpace(in.BusinessName);
    s.BusinessAddress = trimSpace(in.BusinessAddress);
    s.BusinessPhone = trimSpace(in.BusinessPhone);
    s.BusinessNIT = trimSpace(in.BusinessNIT);
    s.TicketMessageLines = normalizeTicketMessageLines(in.TicketMessageLines);

    // A name of spaces alone is empty after trimming and is refused too.
    if (s.BusinessName.empty()) throw bizErr("el nombre del negocio es obligatorio");
    // Lengths are in code points and the limit itself is allowed: 60 characters pass, 61 do not.
    if (codePoints(s.BusinessName) > 60) throw bizErr("el nombre del negocio es demasiado largo");
    if (codePoints(s.BusinessAddress) > 120) throw bizErr("la direccion es demasiado larga");
    // The phone is optional, but when given must be exactly ten digits: "3001234567" passes, "300
    // 123 4567" does not because of its spaces.
    bool phoneOK = s.BusinessPhone.empty() ||
                   (s.BusinessPhone.size() == 10 &&
                    s.BusinessPhone.find_first_not_of("0123456789") == std::string::npos);
    if (!phoneOK) throw bizErr("el celular debe tener 10 digitos");
    if (codePoints(s.BusinessNIT) > 20) throw bizErr("el NIT es demasiado largo");

    // All of it or nothing: a failure never leaves half the business data saved.
    s_.db.transaction([&](db::Tx& tx) {
        settings_store::save(tx, "business_name", s.BusinessName);
        settings_store::save(tx, "business_address", s.BusinessAddress);
        settings_store::save(tx, "business_phone", s.BusinessPhone);
        settings_store::save(tx, "business_nit", s.BusinessNIT);
        // All five keys are written each time. With two lines, keys 3 to 5 are set to empty;
        // otherwise a former third line would come back on the next read.
        for (size_t i = 0; i < 5; ++i)
            settings_store::save(tx, "business_ticket_msg_" + std::to_string(i + 1),
                                 i < s.TicketMessageLines.size() ? s.TicketMessageLines[i] : "");
        // The old single key must never shadow the five lines again.
        settings_store::save(tx, "business_ticket_message", "");
    });
    // Runs after the transaction, so a save that throws leaves no audit entry.
    audit(s_.db, userId, "config.negocio", s.BusinessName);
    return s;
}

Settings ShopSettings::UpdateHelpSettings(bool enabled, int64_t userId) {
    // Stored as "1" or "0", the two forms the flag reader recognises.
    s_.db.transaction([&](db::Tx& tx) { settings_store::save(tx, "help_enabled", enabled ? "1" : "0"); });
    audit(s_.db, userId, "config.ayuda", enabled ? "activada" : "desactivada");
    // Reads everything again, so the caller gets the full record with the new flag in it.
    return GetSettings();
}

}  // namespace mercavo
