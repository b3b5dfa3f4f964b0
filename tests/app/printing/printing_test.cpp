// Printing through HTTP against the real application and a fake network printer on loopback:
// the receipt after a charge and its reprint, the drawer pulse (once per sale, audited),
// printers that refuse or never answer (the sale stands, the trouble comes back as a warning,
// the request workers stay free), the printer settings and the test and option endpoints, and
// the drawer call other areas make after recording money.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "app/printing/printing.h"
#include "fake_printer.h"
#include "support/test_server.h"

namespace mercavo {
namespace {

using http::Json;
using test::FakePrinter;
using test::hexBytes;
using test::HttpResult;
using test::TestApp;

// The whole job expected when the drawer opens with the default command. It is the same as the
// esc_p_m0 preset, which applies whenever the settings name no other drawer command.
const std::string kDrawer = hexBytes("1B 70 00 19 FA");

// The fixture of these tests: an application with the admin logged in and a shift open, and
// helpers to sell, print and set up the printer. A typical test starts a FakePrinter, passes its
// port to configure(), sells, calls warning() and compares the jobs the printer received with
// receipt() and kDrawer. t is declared before admin because the login needs it.
struct Shop {
    TestApp t;
    std::string admin = t.login("admin", "borde579");

    Shop() { EXPECT_EQ(t.post("/api/accounting/open", R"({"opening_cash":100000})", admin).status, 200); }

    // The barcode is 1000 plus the number of products so far, so it stays unique as long as a test
    // deletes none.
    int64_t product(const std::string& name, int64_t price) {
        return t.db().run([&](db::Conn& c) {
            c.execute("INSERT INTO products (barcode, name, category_id, stock_quantity, purchase_price_pesos, sale_price_pesos)"
                      " VALUES (?, ?, 1, 100, 0, ?)",
                      std::to_string(c.queryInt64("SELECT COUNT(*) + 1000 FROM products").value()), name, price);
            return c.lastInsertId();
        });
    }
    // A sale of one product at 10 000 paid as given; returns its id.
    int64_t sell(const std::vector<Json>& payments, const std::string& cookie = "") {
        // A new product for each sale, so no sale depends on the stock another one left, and the
        // counter gives each its own name on the receipt.
        const int64_t id = product("ARROZ " + std::to_string(++products), 10000);
        Json body = {{"items", {{{"product_id", id}, {"quantity", 1}}}}, {"payments", Json(payments)}};
        auto res = t.post("/api/sales", body.dump(), cookie.empty() ? admin : cookie);
        EXPECT_EQ(res.status, 200) << res.body;
        return Json::parse(res.body)["sale_id"];
    }
    // Returns the raw answer, so that refusals can be checked too. An empty cookie means the admin
    // here; a request without a session has to be posted directly.
    HttpResult print(int64_t saleId, const std::string& mode, const std::string& cookie = "") {
        return t.post("/api/sales/print", Json{{"sale_id", saleId}, {"mode", mode}}.dump(), cookie.empty() ? admin : cookie);
    }
    // For requests that must be accepted. A printer problem still counts as accepted: the answer
    // is 200 with ok true, and the text returned here is empty when there is nothing to report.
    std::string warning(int64_t saleId, const std::string& mode) {
        auto res = print(saleId, mode);
        EXPECT_EQ(res.status, 200) << res.body;
        Json j = Json::parse(res.body);
        EXPECT_EQ(j["ok"], true);
        return j["print_warning"];
    }
    // Saves the printer settings: a network printer on `port` with the given changes.
    Json configure(int port, const Json& changes = Json::object()) {
        // Each call starts again from this body, so the changes given to an earlier configure()
        // are not repeated. The changes are laid on top last and win over the argument too:
        // configure(9100, {{"printer_port", 0}}) sends 0.
        Json body = {{"printer_enabled", true},        {"printer_connection", "network"}, {"printer_host", "127.0.0.1"},
                     {"printer_port", port},           {"print_ticket_on_charge", true},  {"open_drawer_on_charge", true},
                     {"ticket_show_separators", true}, {"ticket_show_sale_number", true}, {"ticket_footer_lines", 3}};
        body.update(changes);
        auto res = t.post("/api/printer/config", body.dump(), admin);
        EXPECT_EQ(res.status, 200) << res.body;
        return Json::parse(res.body);
    }
    // Builds the expected bytes with the application's own ticket builder, so a match proves what
    // was sent and not how the ticket looks. It reads the settings of this moment, so call it
    // while those used for printing are still in force. User 1 is the admin.
    std::string receipt(int64_t saleId) {
        return buildSaleTicket(t.app().sales().GetSaleDetail(1, "admin", saleId), ShopSettings(t.app().services()).GetSettings());
    }
    std::string scalar(const std::string& sql) {
        return t.db().run([&](db::Conn& c) { return c.queryText(sql).value_or("<null>"); });
    }
    int products = 0;
};

Json pay(const std::string& method, int64_t pesos) { return {{"method", method}, {"pesos", pesos}}; }

TEST(SaleReceipt, TicketThenDrawerForCash) {
    Shop s;
    FakePrinter printer;
    s.configure(printer.port());

    // Pays 20 000 for a sale of 10 000, so the receipt has to show the money handed over and not
    // the price.
    const int64_t cash = s.sell({pay("efectivo", 20000)});
    EXPECT_EQ(s.warning(cash, "charge"), "");
    const auto jobs = printer.waitJobs(2);
    // An ASSERT, because the lines below index into the list.
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0], s.receipt(cash));
    EXPECT_NE(jobs[0].find("Venta #" + std::to_string(cash) + "\n"), std::string::npos);
    // A line of the default paper is 48 characters wide: 8 for "Efectivo", 7 for "$20.000" and 33
    // spaces between them.
    EXPECT_NE(jobs[0].find("Efectivo" + std::string(48 - 8 - 7, ' ') + "$20.000\n"), std::string::npos);
    EXPECT_EQ(jobs[1], kDrawer);  // the pulse alone: no reset, no cut

    // Mixed with some cash opens the drawer; transfer alone and any reprint never do.
    const int64_t mixed = s.sell({pay("transferencia", 5000), pay("efectivo", 5000)});
    EXPECT_EQ(s.warning(mixed, "charge"), "");
    const int64_t transfer = s.sell({pay("transferencia", 10000)});
    // The mode is accepted with capitals and surrounding spaces, as in the reprint below.
    EXPECT_EQ(s.warning(transfer, " Charge "), "");
    EXPECT_EQ(s.warning(cash, " REPRINT "), "");
    // Two jobs for the first sale, two for the mixed one, one for the transfer and one for the
    // reprint make six. Ticket and pulse travel as separate connections, hence as separate jobs.
    const auto all = printer.waitJobs(6);
    ASSERT_EQ(all.size(), 6u);
    EXPECT_EQ(all[2], s.receipt(mixed));
    EXPECT_EQ(all[3], kDrawer);
    EXPECT_EQ(all[4], s.receipt(transfer));
    EXPECT_EQ(all[5], s.receipt(cash));
}

TEST(SaleReceipt, WhatTheSettingsAsk) {
    Shop s;
    FakePrinter printer;
    // Drawer without ticket, with a custom pulse.
    s.configure(printer.port(), {{"print_ticket_on_charge", false},
                                 {"drawer_command", "custom"},
                                 {"drawer_command_custom", "0x1B, 0x70, 0x01, 0x32, 0x32"}});
    // The custom command was typed with 0x prefixes and commas; what reaches the printer is the
    // five bare bytes, with no ticket before them.
    EXPECT_EQ(s.warning(s.sell({pay("efectivo", 10000)}), "charge"), "");
    EXPECT_EQ(printer.waitJobs(1), std::vector<std::string>{hexBytes("1B 70 01 32 32")});

    // Neither ticket nor drawer on charge: nothing is sent; a reprint still prints.
    s.configure(printer.port(), {{"print_ticket_on_charge", false}, {"open_drawer_on_charge", false}});
    // The charge of this sale sends nothing, so the printer's second job, after the custom pulse,
    // has to be the reprint.
    const int64_t quiet = s.sell({pay("efectivo", 10000)});
    EXPECT_EQ(s.warning(quiet, "charge"), "");
    EXPECT_EQ(s.warning(quiet, "reprint"), "");
    EXPECT_EQ(printer.waitJobs(2).back(), s.receipt(quiet));

    // Printing switched off: a reprint says so, a charge says nothing; no byte leaves.
    s.configure(printer.port(), {{"printer_enabled", false}});
    // A reprint was asked for by hand and needs an explanation. The charge call comes with a sale,
    // and a shop that does not print should not be warned about it each time.
    EXPECT_EQ(s.warning(quiet, "reprint"), "La impresora no esta activa en la configuracion");
    EXPECT_EQ(s.warning(quiet, "charge"), "");
    // jobs() instead of waitJobs(), since nothing more is expected: the two are the custom pulse
    // and the one reprint.
    EXPECT_EQ(printer.jobs().size(), 2u);
}

TEST(SaleReceipt, PrinterTroubleNeverUndoesTheSale) {
    Shop s;
    const int closed = test::closedPort();
    s.configure(closed);
    const int64_t sale = s.sell({pay("efectivo", 10000)});
    const std::string refused =
        "no se pudo conectar con la impresora en 127.0.0.1:" + std::to_string(closed) + ": Connection refused";
    // The drawer is tried even though the ticket has just failed, and the two problems come back
    // joined by a space in one warning.
    EXPECT_EQ(s.warning(sale, "charge"), "No se pudo imprimir el ticket: " + refused + " No se pudo abrir la caja: " + refused);
    EXPECT_EQ(s.scalar("SELECT status FROM sales WHERE id = " + std::to_string(sale)), "pagada");

    // A printer that is off and answers nothing: the request comes back within the connect bound.
    test::BlackHolePrinter off;
    // With the drawer switched off, the one thing left to fail is the ticket.
    s.configure(off.port(), {{"open_drawer_on_charge", false}});
    EXPECT_EQ(s.warning(sale, "reprint"), "No se pudo imprimir el ticket: no se pudo conectar con la impresora en 127.0.0.1:" +
                                              std::to_string(off.port()) + ": Connection timed out");
}

TEST(SaleReceipt, WhoMayPrint) {
    Shop s;
    const int64_t adminSale = s.sell({pay("efectivo", 10000)});
    s.t.addUser("caja", "clave-caja-1", "cajero", {"sales"});
    s.t.addUser("bodega", "clave-bodega-1", "cajero", {"inventory"});
    const std::string cashier = s.t.login("caja", "clave-caja-1");
    const std::string stocker = s.t.login("bodega", "clave-bodega-1");

    // The cookie is posted exactly as given, so the empty one really means no session, which
    // print() would replace with the admin's.
    struct Case {
        std::string cookie;
        Json body;
        long status;
        std::string answer;
    };
    // The permission and the session are refused with 403 and 401; the rest are 400. The cashier
    // may sell but did not make this sale, sale 999 does not exist because the test has made just
    // one, and the misspelt key "modo" invalidates the whole body.
    for (const auto& c : std::vector<Case>{
             {stocker, {{"sale_id", adminSale}, {"mode", "reprint"}}, 403, "Sin permiso"},
             {"", {{"sale_id", adminSale}, {"mode", "reprint"}}, 401, "No autenticado"},
             {cashier, {{"sale_id", adminSale}, {"mode", "reprint"}}, 400, "sin permiso para ver esta venta"},
             {cashier, {{"sale_id", 0}, {"mode", "charge"}}, 400, "venta invalida"},
             {s.admin, {{"sale_id", 999}, {"mode", "charge"}}, 400, "la venta no existe"},
             {s.admin, {{"sale_id", adminSale}, {"modo", "charge"}}, 400, "JSON invalido"},
         }) {
        auto res = s.t.post("/api/sales/print", c.body.dump(), c.cookie);
        EXPECT_EQ(res.status, c.status) << c.body;
        EXPECT_EQ(res.body, c.answer + "\n") << c.body;
    }
    // The seller's own sale; the printer is off by default, so a reprint says so.
    ASSERT_EQ(s.t.post("/api/accounting/open", R"({"opening_cash":1000})", cashier).status, 200);
    // Sold under the cashier's own session, which is what makes the reprint below allowed where
    // the admin's sale was refused.
    const int64_t own = s.sell({pay("efectivo", 10000)}, cashier);
    auto res = s.print(own, "reprint", cashier);
    EXPECT_EQ(res.status, 200);
    // Compares the whole object, so an extra field in the answer would fail as well.
    EXPECT_EQ(Json::parse(res.body), (Json{{"ok", true}, {"print_warning", "La impresora no esta activa en la configuracion"}}));
    EXPECT_EQ(s.t.get("/api/sales/print", s.admin).status, 405);
}

TEST(PrinterSettings, SavedNormalisedAndAudited) {
    Shop s;
    // Untidy or missing values that the save has to put in order. The 0 replaces the 9100 passed
    // as the argument, so the 9100 expected below is the default port and not an echo.
    Json saved = s.configure(9100, {{"printer_connection", " Network "},
                                    {"printer_port", 0},
                                    {"printer_paper_width", 0},
                                    {"ticket_footer_lines", 1},
                                    {"ticket_name_size", " LARGE "},
                                    {"drawer_command", ""},
                                    {"printer_host", " 10.0.0.5 "}});
    EXPECT_EQ(saved["printer_connection"], "network");
    EXPECT_EQ(saved["printer_host"], "10.0.0.5");
    EXPECT_EQ(saved["printer_port"], 9100);
    // Not in the request; the default speed is filled in even for a network printer.
    EXPECT_EQ(saved["printer_serial_baud"], 9600);
    EXPECT_EQ(saved["printer_paper_width"], 80);
    // The footer is held between 2 and 6 lines: 1 becomes 2 here, and further down 10 becomes 6.
    EXPECT_EQ(saved["ticket_footer_lines"], 2);
    EXPECT_EQ(saved["ticket_name_size"], "large");
    EXPECT_EQ(saved["ticket_item_layout"], "stacked");
    EXPECT_EQ(saved["drawer_command"], "esc_p_m0");
    EXPECT_EQ(saved["ticket_show_nit"], false);  // missing from the request: false
    EXPECT_EQ(saved["business_name"], "Mi Negocio");
    // Reading the settings back gives the same object as the answer to the save, business data
    // included.
    EXPECT_EQ(Json::parse(s.t.get("/api/settings", s.admin).body), saved);
    // Switches are stored as 1 or 0, and the header missing from the request is stored as an empty
    // value. The inner ORDER BY fixes the order in which the keys are joined.
    EXPECT_EQ(s.scalar("SELECT group_concat(key || '=' || value, ' ') FROM (SELECT * FROM settings WHERE key IN"
                       " ('printer_enabled', 'printer_port', 'ticket_footer_lines', 'ticket_header', 'ticket_show_nit') ORDER BY key)"),
              "printer_enabled=1 printer_port=9100 ticket_footer_lines=2 ticket_header= ticket_show_nit=0");
    // The newest audit row holds just the connection type, in its normalised form.
    EXPECT_EQ(s.scalar("SELECT detail FROM audit_log WHERE action = 'config.impresora' ORDER BY id DESC LIMIT 1"), "network");
    EXPECT_EQ(s.configure(9100, {{"ticket_footer_lines", 10}})["ticket_footer_lines"], 6);
    // Without printing, an empty host is allowed.
    EXPECT_EQ(s.configure(9100, {{"printer_enabled", false}, {"printer_host", ""}})["printer_host"], "");

    // The fields to lay over a small valid body, and the message they must bring.
    struct Case {
        Json changes;
        std::string message;
    };
    // 65536 is one above the highest port. " ;, " holds nothing but separators, so no command is
    // left; "1B 70 0" has five digits; 130 digits would make 65 bytes. The serial case with speed
    // 12345 has no port name either, so the speed is checked first. An empty connection type is
    // treated as a Windows printer, hence the last message.
    for (const auto& c : std::vector<Case>{
             {{{"printer_connection", "usb"}}, "tipo de conexion de impresora invalido"},
             {{{"printer_port", 65536}}, "el puerto de la impresora es invalido"},
             {{{"printer_connection", "serial"}, {"printer_serial_baud", 12345}},
              "velocidad del puerto serie no soportada (use 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200 o 230400)"},
             {{{"ticket_name_size", "huge"}}, "tamano del nombre en ticket invalido"},
             {{{"ticket_item_layout", "grid"}}, "formato de productos en ticket invalido"},
             {{{"drawer_command", "esc_p_m9"}}, "comando de apertura de caja invalido"},
             {{{"drawer_command", "custom"}, {"drawer_command_custom", " ;, "}}, "escribe el comando de apertura en hexadecimal"},
             {{{"drawer_command", "custom"}, {"drawer_command_custom", "1B 70 0"}}, "el comando hexadecimal debe tener un numero par de digitos"},
             {{{"drawer_command", "custom"}, {"drawer_command_custom", "zz"}}, "el comando de apertura no es hexadecimal valido"},
             {{{"drawer_command", "custom"}, {"drawer_command_custom", std::string(130, 'a')}}, "el comando de apertura es demasiado largo"},
             {{{"printer_host", ""}}, "escribe la IP o host de la impresora de red"},
             {{{"printer_connection", "serial"}}, "escribe el puerto serial (por ejemplo COM1)"},
             {{{"printer_connection", ""}}, "selecciona la impresora de Windows"},
         }) {
        // Each of these tries to switch printing on, while the last successful save switched it
        // off. That is why a stored "0" after the loop proves that no refused save got through,
        // even in part.
        Json body = {{"printer_enabled", true}, {"printer_connection", "network"}, {"printer_host", "h"}};
        body.update(c.changes);
        auto res = s.t.post("/api/printer/config", body.dump(), s.admin);
        EXPECT_EQ(res.status, 400) << c.changes;
        EXPECT_EQ(res.body, c.message + "\n") << c.changes;
    }
    // A refused save changed nothing.
    EXPECT_EQ(s.scalar("SELECT value FROM settings WHERE key = 'printer_enabled'"), "0");
    EXPECT_EQ(s.t.get("/api/printer/config", s.admin).status, 405);
    // The permission to sell is not enough to change the printer settings.
    s.t.addUser("caja", "clave-caja-1", "cajero", {"sales"});
    EXPECT_EQ(s.t.post("/api/printer/config", "{}", s.t.login("caja", "clave-caja-1")).status, 403);
}

TEST(PrinterSettings, OptionsPreviewAndTest) {
    Shop s;
    Json options = Json::parse(s.t.get("/api/printer/options", s.admin).body);
    EXPECT_TRUE(options["printers"].is_array());
    // Fewer speeds are offered than accepted: the refusal message in the previous test also lists
    // 1200, 2400, 4800 and 230400.
    EXPECT_EQ(options["baud_rates"], (Json{9600, 19200, 38400, 57600, 115200}));
    EXPECT_EQ(options["windows"], true);
    // The third byte picks the pin, 00 or 01, and the last two set the pulse, 19 FA or the long 64
    // 64. The custom entry has no bytes because the user types them. The order of the list is
    // checked too.
    EXPECT_EQ(options["presets"],
              (Json{{{"id", "esc_p_m0"}, {"label", "ESC p 0 (pin 2) — estandar"}, {"hex", "1B700019FA"}},
                    {{"id", "esc_p_m1"}, {"label", "ESC p 1 (pin 5)"}, {"hex", "1B700119FA"}},
                    {{"id", "esc_p_m0_long"}, {"label", "ESC p 0 (pin 2) — pulso largo"}, {"hex", "1B70006464"}},
                    {{"id", "esc_p_m1_long"}, {"label", "ESC p 1 (pin 5) — pulso largo"}, {"hex", "1B70016464"}},
                    {{"id", "custom"}, {"label", "Personalizado (hexadecimal)"}, {"hex", ""}}}));

    // The preview shows the stored business data with the request's ticket options, unsaved.
    ASSERT_EQ(s.t.post("/api/settings", R"({"business_name":"Tienda Sol","business_nit":"900-1"})", s.admin).status, 200);
    // Paper width, NIT switch and footer come from this request; the name and the NIT itself come
    // from the settings saved just above.
    Json preview = Json::parse(s.t.post("/api/printer/preview",
                                        R"({"printer_paper_width":58,"ticket_show_nit":true,"ticket_footer_lines":4})", s.admin)
                                   .body);
    // Paper of 58 gives 32 characters a line, against the 48 of the default 80.
    EXPECT_EQ(preview["chars_per_line"], 32);
    // Stored as "Tienda Sol"; the ticket shows the name in capitals.
    EXPECT_EQ(preview["lines"][0]["text"], "TIENDA SOL");
    EXPECT_EQ(preview["lines"][1], (Json{{"text", "NIT: 900-1"}, {"align", "center"}}));
    // A blank line is an object without text or alignment; the footer ends the ticket with these.
    EXPECT_EQ(preview["lines"].back(), Json::object());
    EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM settings WHERE key = 'printer_paper_width' AND value = '58'"), "0");
    EXPECT_EQ(s.t.post("/api/printer/preview", R"({"ticket_item_layout":"x"})", s.admin).body,
              "formato de productos en ticket invalido\n");

    // Tests print whether or not printing is on.
    FakePrinter printer;
    // The printer to use travels inside the request, under "settings", so a setup can be tried
    // before it is saved.
    auto test = [&](const std::string& action, const Json& settings) {
        return s.t.post("/api/printer/test", Json{{"action", action}, {"settings", settings}}.dump(), s.admin);
    };
    const Json settings = {{"printer_connection", "network"}, {"printer_host", "127.0.0.1"}, {"printer_port", printer.port()},
                           {"printer_paper_width", 58}, {"ticket_footer_lines", 2}};
    auto res = test("ticket", settings);
    EXPECT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(Json::parse(res.body), (Json{{"ok", true}}));
    // Rebuilds by hand what the request amounts to: stored business data, then the width and
    // footer it names, then what its missing fields turn into. Missing switches become false, the
    // missing name size "auto" and the missing layout "stacked". A field added to the request
    // above has to be repeated here, or the ticket bytes will differ.
    Settings merged = ShopSettings(s.t.app().services()).GetSettings();
    merged.PrinterPaperWidth = 58;
    merged.TicketFooterLines = 2;
    merged.TicketNameSize = "auto";
    merged.TicketItemLayout = "stacked";
    merged.TicketShowNIT = merged.TicketShowAddress = merged.TicketShowPhone = merged.TicketShowSeparators = false;
    merged.TicketShowSaleNumber = false;
    EXPECT_EQ(test("drawer", settings).status, 200);
    // The ticket first, then the pulse, in the order of the two requests. The request names no
    // drawer command, so the pulse is the default one.
    EXPECT_EQ(printer.waitJobs(2), (std::vector<std::string>{buildSaleTicket(sampleTicketSale(), merged), kDrawer}));

    EXPECT_EQ(test("cut", settings).body, "accion de prueba invalida\n");
    const int closed = test::closedPort();
    // A failed test is a 400 with the bare reason. There is no recorded sale to keep here, so the
    // trouble is the answer itself and not a warning beside an ok.
    res = test("drawer", {{"printer_connection", "network"}, {"printer_host", "127.0.0.1"}, {"printer_port", closed}});
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(res.body, "no se pudo conectar con la impresora en 127.0.0.1:" + std::to_string(closed) + ": Connection refused\n");
    EXPECT_EQ(test("ticket", {{"printer_connection", "windows"}}).body, "selecciona la impresora de Windows\n");
    // An unknown field is refused inside the nested settings as well, not just at the top level of
    // the body.
    EXPECT_EQ(test("ticket", {{"bogus", 1}}).body, "JSON invalido\n");
}

TEST(SaleReceipt, TheDrawerOpensOnceForTheSellerRightAfterTheSale) {
    Shop s;
    FakePrinter printer;
    s.configure(printer.port());
    // A second admin, who may print the sales of others. Being a different user from the seller is
    // then the one reason for the drawer to stay shut.
    s.t.addUser("jefa", "clave-jefa-1", "admin", {"admin", "sales"});
    const std::string other = s.t.login("jefa", "clave-jefa-1");

    // The seller's first receipt of a cash sale opens the drawer; asking again only prints.
    const int64_t sale = s.sell({pay("efectivo", 10000)});
    EXPECT_EQ(s.warning(sale, "charge"), "");
    // The same request again: the ticket prints a second time, but the pulse of this sale has been
    // used up. No warning says so.
    EXPECT_EQ(s.warning(sale, "charge"), "");
    EXPECT_EQ(printer.waitJobs(3), (std::vector<std::string>{s.receipt(sale), kDrawer, s.receipt(sale)}));

    // Someone else's receipt, or one asked for long after the sale, prints without the drawer.
    const int64_t fresh = s.sell({pay("efectivo", 10000)});
    // Two sales alike in payment and seller, so each differs from the first one in a single
    // respect: who asks for the receipt, or when.
    const int64_t old = s.sell({pay("efectivo", 10000)});
    // Changed before printing, so the ticket sent and the one receipt() builds afterwards read the
    // same row.
    s.t.db().run([&](db::Conn& c) { c.execute("UPDATE sales SET created_at = datetime('now', '-10 minutes') WHERE id = ?", old); });
    auto res = s.print(fresh, "charge", other);
    EXPECT_EQ(Json::parse(res.body), (Json{{"ok", true}, {"print_warning", ""}}));
    EXPECT_EQ(s.warning(old, "charge"), "");
    // The printer keeps its jobs from the start of the test, so the first three appear again. Each
    // of the two new sales adds a ticket and no pulse.
    EXPECT_EQ(printer.waitJobs(5), (std::vector<std::string>{s.receipt(sale), kDrawer, s.receipt(sale), s.receipt(fresh),
                                                             s.receipt(old)}));

    // Eight receipts of one fresh sale at once: one pulse.
    s.configure(printer.port(), {{"print_ticket_on_charge", false}});
    // With tickets switched off, a pulse is the one thing a charge of this sale can send.
    const int64_t rushed = s.sell({pay("efectivo", 10000)});
    std::vector<std::future<std::string>> prints;
    // Eight threads ask at the same moment. The seven that come too late for the pulse must still
    // get an empty warning, since nothing went wrong.
    for (int i = 0; i < 8; ++i) prints.push_back(std::async(std::launch::async, [&] { return s.warning(rushed, "charge"); }));
    for (auto& p : prints) EXPECT_EQ(p.get(), "");
    // The five jobs from before plus one pulse. waitJobs() returns as soon as the sixth arrives,
    // so the audit rows below settle that there was no second one: one row for the first sale, one
    // for this, none for the two in between.
    EXPECT_EQ(printer.waitJobs(6).size(), 6u);
    EXPECT_EQ(s.scalar("SELECT group_concat(user_id || ' ' || detail, ', ') FROM audit_log WHERE action = 'caja.cajon'"),
              "1 venta=" + std::to_string(sale) + " motivo=cobro, 1 venta=" + std::to_string(rushed) + " motivo=cobro");
}

TEST(CashDrawer, EveryPulseIsAuditedWithWhoAndWhy) {
    Shop s;
    FakePrinter printer;
    // User and reason of each pulse, joined in one text, so a missing, extra or misattributed row
    // shows up in a single comparison.
    auto drawerRows = [&] {
        return s.scalar("SELECT group_concat(user_id || ' ' || detail, ', ') FROM audit_log WHERE action = 'caja.cajon'");
    };
    // A customer who owes 10 000, and a collector who takes payments and pays suppliers.
    const int64_t customer = Json::parse(s.t.post("/api/customers", R"({"name":"ana","credit_limit_pesos":50000})", s.admin).body)["id"];
    // Sold entirely on credit, which creates the debt of 10 000 without cash changing hands.
    const Json credit = {{"customer_id", customer},
                         {"items", {{{"product_id", s.product("TV", 10000)}, {"quantity", 1}}}},
                         {"payments", {pay("credito", 10000)}}};
    ASSERT_EQ(s.t.post("/api/sales", credit.dump(), s.admin).status, 200);
    // The id is kept because the audit rows must name the collector, not the admin.
    const int64_t collector = s.t.addUser("cobra", "clave-cobra-1", "cajero", {"sales", "customers_payment"});
    const std::string cookie = s.t.login("cobra", "clave-cobra-1");
    ASSERT_EQ(s.t.post("/api/accounting/open", R"({"opening_cash":50000})", cookie).status, 200);
    auto abono = [&](const Json& body) { return s.t.post("/api/customers/payment", body.dump(), cookie); };
    auto payout = [&](const std::string& method) {
        return s.t.post("/api/supplier-payments",
                        Json{{"method", method}, {"pesos", 1000}, {"justification", "bolsas"}}.dump(), cookie);
    };

    // Printing off by default: the money moves, the drawer stays shut.
    auto res = abono({{"customer_id", customer}, {"method", "efectivo"}, {"pesos", 1000}});
    EXPECT_EQ(res.status, 200) << res.body;
    // The key is left out altogether when there is nothing to say, unlike in the answer of
    // /api/sales/print, where it is present and empty.
    EXPECT_EQ(Json::parse(res.body).count("print_warning"), 0u);

    s.configure(printer.port());
    EXPECT_EQ(abono({{"customer_id", customer}, {"method", "efectivo"}, {"pesos", 1000}}).status, 200);
    // This payment also puts 1000 in transfers into the collector's shift. The transfer payout
    // below needs it and would be refused if it came first.
    EXPECT_EQ(abono({{"customer_id", customer}, {"method", "transferencia"}, {"pesos", 1000}}).status, 200);
    res = payout("efectivo");
    EXPECT_EQ(res.status, 200) << res.body;
    const int64_t payoutId = Json::parse(res.body)["id"];
    EXPECT_EQ(payout("transferencia").status, 200);
    // Asks for the pulse as the admin, so the last audit row belongs to user 1 and gives "prueba"
    // as its reason.
    auto test = s.t.post("/api/printer/test",
                         Json{{"action", "drawer"},
                              {"settings", {{"printer_connection", "network"}, {"printer_host", "127.0.0.1"},
                                            {"printer_port", printer.port()}}}}
                             .dump(),
                         s.admin);
    EXPECT_EQ(test.status, 200) << test.body;
    // One pulse each for the cash payment, the cash payout and the test. The two transfers sent
    // none.
    EXPECT_EQ(printer.waitJobs(3), (std::vector<std::string>{kDrawer, kDrawer, kDrawer}));
    // Each row points at what caused the pulse: the customer for a payment, the payout's id for
    // money taken out. The test has nothing to point at and carries just its reason.
    EXPECT_EQ(drawerRows(), std::to_string(collector) + " cliente=" + std::to_string(customer) + " motivo=abono, " +
                                std::to_string(collector) + " salida=" + std::to_string(payoutId) +
                                " motivo=pago_proveedor, 1 motivo=prueba");

    // The drawer set not to open, then a printer that refuses: no pulse, no row; the refusal is
    // the answer's warning.
    const std::string rows = drawerRows();
    // Printing stays on and the printer still answers; the switch for the drawer alone keeps the
    // cash payout from sending a pulse or a warning.
    s.configure(printer.port(), {{"open_drawer_on_charge", false}});
    EXPECT_EQ(Json::parse(payout("efectivo").body).count("print_warning"), 0u);
    const int closed = test::closedPort();
    s.configure(closed);
    EXPECT_EQ(Json::parse(abono({{"customer_id", customer}, {"method", "efectivo"}, {"pesos", 1000}}).body)["print_warning"],
              "No se pudo abrir la caja: no se pudo conectar con la impresora en 127.0.0.1:" + std::to_string(closed) +
                  ": Connection refused");
    // Still the three pulses from before, and the unchanged rows below show that a pulse that
    // failed is not audited as one.
    EXPECT_EQ(printer.jobs().size(), 3u);
    EXPECT_EQ(drawerRows(), rows);
    // Capitals and surrounding spaces are ignored, but the whole word has to match: "efectivo2"
    // does not count as cash.
    EXPECT_TRUE(hasCashPayment({"transferencia", " EFECTIVO "}));
    EXPECT_FALSE(hasCashPayment({"transferencia", "efectivo2"}));
}

TEST(PrinterJobs, ADeadPrinterHoldsNoRequestWorker) {
    Shop s;
    test::BlackHolePrinter off;
    // Saved before the sale and without the drawer, so each request below is about one ticket and
    // nothing else.
    s.configure(off.port(), {{"open_drawer_on_charge", false}});
    const int64_t sale = s.sell({pay("efectivo", 10000)});
    // More reprints than the server has workers, each waiting on a printer that never answers.
    std::atomic<int> answered{0};
    std::vector<std::future<HttpResult>> prints;
    const std::string body = Json{{"sale_id", sale}, {"mode", "reprint"}}.dump();
    for (int i = 0; i < 12; ++i)
        prints.push_back(std::async(std::launch::async, [&] {
            // The session string is a complete header line, so it goes into the list of headers as
            // it is.
            auto res = test::httpRequest("POST", s.t.url("/api/sales/print"), body,
                                         {"Content-Type: application/json", s.admin}, 60000);
            // Counted after the answer has arrived; atomic, because twelve threads share the
            // counter.
            ++answered;
            return res;
        }));
    // Gives the twelve requests time to reach the server and start waiting. Without the pause, the
    // session request could be answered before the workers had anything to hold them.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The counter is answered while they all still wait.
    EXPECT_EQ(s.t.get("/api/session", s.admin).status, 200);
    // Proves that the session was answered during the wait and not after it: not one reprint had
    // come back yet.
    EXPECT_EQ(answered.load(), 0);

    // Each gets its answer: the printer's time-out, or, for those that waited too long behind
    // it, that the printer is still busy; nothing is sent late.
    const std::string timedOut = "No se pudo imprimir el ticket: no se pudo conectar con la impresora en 127.0.0.1:" +
                                 std::to_string(off.port()) + ": Connection timed out";
    // The text comes from the application's constant, so rewording it there does not break this
    // test.
    const std::string busy = std::string("No se pudo imprimir el ticket: ") + PrinterJobs::kBusy;
    int skipped = 0;
    for (auto& p : prints) {
        HttpResult res = p.get();
        // Even a reprint that was never sent is a 200, with the reason as its warning.
        ASSERT_EQ(res.status, 200) << res.body;
        const std::string warning = Json::parse(res.body)["print_warning"];
        EXPECT_TRUE(warning == timedOut || warning == busy) << warning;
        // Adds 1 for each busy answer, since the comparison gives 0 or 1.
        skipped += warning == busy;
    }
    // How many give up in the queue depends on timing, so the test asks for at least one. If there
    // were none, each reprint would have waited out the dead printer in turn.
    EXPECT_GT(skipped, 0);
}

}  // namespace
}  // namespace mercavo
