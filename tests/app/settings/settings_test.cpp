/*
 * Checks how stored key/value text becomes a Settings object and how a business save travels back
 * into the settings table. The first test calls the reading functions directly, with no server.
 * The other two start a TestApp, log in as admin, post JSON and then compare the answer with a
 * later GET or with rows read straight from the database. Within a test the steps build on each
 * other, because each save changes what the next read returns.
 */
#include <gtest/gtest.h>

#include "app/settings/settings.h"
#include "support/test_server.h"

namespace mercavo {
namespace {

using http::Json;
using test::TestApp;

TEST(Settings, ReadingRules) {
    // An empty map stands for a shop that has saved nothing, so each value below is a default.
    Settings fresh = settingsFromValues({});
    Json json = fresh.toJSON();
    EXPECT_EQ(json["business_name"], "Mi Negocio");
    EXPECT_EQ(json["printer_connection"], "windows");
    EXPECT_EQ(json["printer_port"], 9100);
    EXPECT_EQ(json["printer_serial_baud"], 9600);
    EXPECT_EQ(json["printer_paper_width"], 80);
    EXPECT_EQ(json["drawer_command"], "esc_p_m0");
    EXPECT_EQ(json["ticket_footer_lines"], 5);
    EXPECT_EQ(json["printer_enabled"], false);
    EXPECT_EQ(json["ticket_show_customer"], false);
    for (const char* flag : {"print_ticket_on_charge", "open_drawer_on_charge", "ticket_show_nit", "ticket_show_address",
                             "ticket_show_phone", "ticket_show_separators", "ticket_show_sale_number", "help_enabled"})
        EXPECT_EQ(json[flag], true) << flag;
    EXPECT_EQ(json["business_ticket_messages"], Json::array());
    // The count catches a key added or dropped without this test knowing, since several keys are
    // not checked by value above.
    EXPECT_EQ(json.size(), 27u);

    struct Case {
        std::map<std::string, std::string> values;
        std::string key;
        Json expected;
    };
    // Unusable text gives the default instead of an error: widths 60 and abc both become 80. A
    // flag text such as "true" or "yes" ends up at that flag's own default, which is false for
    // printer_enabled and true for ticket_show_nit. Numbers are trimmed but not range-checked
    // here, so port -3 comes through as it is.
    const Case cases[] = {
        {{{"printer_paper_width", "58"}}, "printer_paper_width", 58},
        {{{"printer_paper_width", "60"}}, "printer_paper_width", 80},
        {{{"printer_paper_width", "abc"}}, "printer_paper_width", 80},
        {{{"ticket_footer_lines", " 9 "}}, "ticket_footer_lines", 9},
        {{{"ticket_footer_lines", "x"}}, "ticket_footer_lines", 5},
        {{{"printer_port", "-3"}}, "printer_port", -3},
        {{{"printer_enabled", "true"}}, "printer_enabled", false},
        {{{"ticket_show_nit", "yes"}}, "ticket_show_nit", true},
        {{{"ticket_show_nit", "0"}}, "ticket_show_nit", false},
        {{{"business_name", "   "}}, "business_name", "Mi Negocio"},
        {{{"business_nit", " 900.1 "}}, "business_nit", "900.1"},
    };
    for (const auto& c : cases) EXPECT_EQ(settingsFromValues(c.values).toJSON()[c.key], c.expected) << c.key;

    // Older builds kept the lines in one key; it counts only while the five keys are empty.
    std::string legacy = "uno\n\n dos \ntres\ncuatro\ncinco\nseis\n" + std::string(60, 'x');
    // Blank lines are dropped and the rest trimmed before the limit of five applies, so "seis" and
    // the run of x are what falls off.
    EXPECT_EQ(settingsFromValues({{"business_ticket_message", legacy}}).TicketMessageLines,
              (std::vector<std::string>{"uno", "dos", "tres", "cuatro", "cinco"}));
    // One filled key is enough to shut out the old text completely; the two sources are not
    // merged. The third slot also moves up to be the first line.
    EXPECT_EQ(settingsFromValues({{"business_ticket_message", legacy}, {"business_ticket_msg_3", "propia"}}).TicketMessageLines,
              std::vector<std::string>{"propia"});
    // The limit is 48 characters, not bytes: the two-byte ñ plus 47 b is 48 characters in 49
    // bytes. Cutting by bytes would lose a letter here and could split an accent.
    EXPECT_EQ(normalizeTicketMessageLines({std::string(50, 'a'), "   ", "\xc3\xb1" + std::string(60, 'b')}),
              (std::vector<std::string>{std::string(48, 'a'), "\xc3\xb1" + std::string(47, 'b')}));
}

TEST(Settings, BusinessSaveValidationAndStorage) {
    TestApp t;
    std::string admin = t.login("admin", "borde579");
    const std::string accented60 = "Tienda Ñandú " + std::string(47, 'x');  // 60 code points, more bytes
    struct Case {
        Json body;
        long status;
        std::string message;
    };
    // Each refused body has one fault, so its message can come from one rule only. The name limit
    // is tested on both sides, with 61 characters refused and 60 accepted. A phone with spaces
    // fails although it holds ten digits, while an empty one passes.
    const Case cases[] = {
        {{{"business_name", "  "}}, 400, "el nombre del negocio es obligatorio"},
        {{{"business_name", accented60 + "x"}}, 400, "el nombre del negocio es demasiado largo"},
        {{{"business_name", "T"}, {"business_address", std::string(121, 'a')}}, 400, "la direccion es demasiado larga"},
        {{{"business_name", "T"}, {"business_phone", "300 123 4567"}}, 400, "el celular debe tener 10 digitos"},
        {{{"business_name", "T"}, {"business_phone", "30012345678"}}, 400, "el celular debe tener 10 digitos"},
        {{{"business_name", "T"}, {"business_nit", std::string(21, '9')}}, 400, "el NIT es demasiado largo"},
        {{{"business_name", "T"}, {"clave_rara", 1}}, 400, "JSON invalido"},
        {{{"business_name", accented60}, {"business_phone", ""}}, 200, ""},
    };
    for (const auto& c : cases) {
        auto res = t.post("/api/settings", c.body.dump(), admin);
        EXPECT_EQ(res.status, c.status) << c.body.dump();
        // An accepted save answers with the settings as JSON, so the text is compared for refusals
        // only.
        if (c.status == 400) {
            EXPECT_EQ(res.body, c.message + "\n");
        }
    }

    // Port 9200 differs from both the default 9100 and the 1 posted below, so the later check
    // shows which of the three survived.
    t.db().run([](db::Conn& c) {
        c.exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('business_ticket_message', 'vieja'), ('printer_port', '9200')");
    });
    // Of the seven messages the blank one goes first, then the list is cut to five, which drops
    // "seis". The printer keys are known names, so they are ignored instead of refused like
    // clave_rara.
    Json save = {{"business_name", " Mi Tienda "},
                 {"business_phone", "3001234567"},
                 {"business_ticket_messages", {"uno", "  ", std::string(60, 'z'), "tres", "cuatro", "cinco", "seis"}},
                 {"printer_port", 1},
                 {"printer_enabled", true}};
    auto res = t.post("/api/settings", save.dump(), admin);
    ASSERT_EQ(res.status, 200) << res.body;
    Json saved = Json::parse(res.body);
    EXPECT_EQ(saved["business_name"], "Mi Tienda");
    EXPECT_EQ(saved["business_ticket_messages"], Json({"uno", std::string(48, 'z'), "tres", "cuatro", "cinco"}));
    EXPECT_EQ(saved["printer_port"], 9200);  // printer keys are not this save's business
    EXPECT_EQ(saved["printer_enabled"], false);
    EXPECT_EQ(Json::parse(t.get("/api/settings", admin).body), saved);
    // The save empties the old single key. If its text stayed, it would reappear as soon as the
    // five line keys were all blank.
    EXPECT_EQ(t.db().run([](db::Conn& c) { return *c.queryText("SELECT value FROM settings WHERE key = 'business_ticket_message'"); }), "");
    // The newest row is taken because the accepted case in the loop above was a business save as
    // well.
    EXPECT_EQ(t.db().run([](db::Conn& c) { return *c.queryText("SELECT detail FROM audit_log WHERE action = 'config.negocio' ORDER BY id DESC LIMIT 1"); }),
              "Mi Tienda");

    auto help = t.post("/api/settings/help", R"({"help_enabled":false})", admin);
    EXPECT_EQ(Json::parse(help.body)["help_enabled"], false);
    EXPECT_EQ(t.db().run([](db::Conn& c) { return *c.queryText("SELECT detail FROM audit_log WHERE action = 'config.ayuda'"); }),
              "desactivada");
}

TEST(Settings, ABusinessSaveIsWholeOrNothing) {
    TestApp t;
    std::string admin = t.login("admin", "borde579");
    ASSERT_EQ(t.post("/api/settings", R"({"business_name":"Antes","business_address":"Calle 1"})", admin).status, 200);
    // A storage failure half-way through the save (here a trigger on the third message line).
    t.db().run([](db::Conn& c) {
        // RAISE(ABORT) undoes just the failing INSERT and leaves earlier statements of the
        // transaction in place, so the old values can return only if the save itself rolls back.
        // The trigger fires although the body posts no messages, which means the save writes the
        // third slot even when it is blank.
        c.exec("CREATE TRIGGER falla BEFORE INSERT ON settings WHEN NEW.key = 'business_ticket_msg_3'"
               " BEGIN SELECT RAISE(ABORT, 'disco lleno'); END");
    });
    auto res = t.post("/api/settings", R"({"business_name":"Despues","business_address":"Calle 2"})", admin);
    EXPECT_EQ(res.status, 500);
    // The client gets a fixed text; the database's own message, "disco lleno", must not appear in
    // it.
    EXPECT_EQ(res.body, "Error interno del servidor\n");
    Json now = Json::parse(t.get("/api/settings", admin).body);
    EXPECT_EQ(now["business_name"], "Antes");
    EXPECT_EQ(now["business_address"], "Calle 1");
}

}  // namespace
}  // namespace mercavo
