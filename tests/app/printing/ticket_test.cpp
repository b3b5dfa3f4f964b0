// The receipt layout: the exact ESC/POS stream of a sale, the text rules (reduction to ASCII,
// money, quantities, wrapping, two columns) and what each ticket option adds or removes.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/printing/ticket.h"
#include "fake_printer.h"

namespace mercavo {
namespace {

using test::hexBytes;

// The base every layout test copies and then changes: each header line, the separators and the
// sale number are on, while the customer line is left at its default, so a test that needs it sets
// TicketShowCustomer itself. Paper of 58 mm means 32 characters a line, and most column sums below
// rest on that.
Settings shopSettings() {
    Settings s;
    s.BusinessName = "Tienda Ñandú";
    s.BusinessNIT = "900.123-4";
    s.BusinessAddress = "Calle 1 # 2-3";
    s.BusinessPhone = "3001234567";
    s.PrinterPaperWidth = 58;
    s.TicketShowNIT = s.TicketShowAddress = s.TicketShowPhone = s.TicketShowSeparators = true;
    s.TicketShowSaleNumber = true;
    s.TicketNameSize = "auto";
    s.TicketItemLayout = "stacked";
    s.TicketFooterLines = 3;
    return s;
}

// The figures fit together: 1.5 x 3001 is 4501.5, stored as 4502, and 5000 in cash leaves 498 of
// change. The accent in the item name makes the reduction to ASCII show up in the printed stream.
SaleDetail coffeeSale() {
    SaleDetail d;
    d.ID = 7;
    d.SaleDate = "2026-03-04";
    d.SaleTime = "09:15";
    d.Cashier = "Ana";
    d.Customer = "Pedro";
    d.TotalPesos = 4502;
    d.ChangePesos = 498;
    d.Items = {{.Name = "Café molido", .Quantity = 1.5, .UnitPricePesos = 3001, .LineTotalPesos = 4502}};
    d.Payments = {{"efectivo", 5000}};
    return d;
}

std::string sp(size_t n) { return std::string(n, ' '); }

TEST(TicketLayout, SaleOn58mmByteForByte) {
    // ESC a sets the alignment. Each text line sets its own and goes back to left afterwards,
    // which is why the pairs repeat even between lines aligned the same way.
    const std::string left = hexBytes("1B 61 00"), center = hexBytes("1B 61 01");
    const std::string dashes = std::string(32, '-') + "\n";
    // Two-column lines are padded to exactly 32 characters: "1.5 x $3.001" has 12, then 14 spaces,
    // then 6 for "$4.502". The name has 12 characters and fits in the 16 that double width allows,
    // so it prints large; the 21 of the closing message do not, so that stays normal. The three
    // line feeds before the cuts are TicketFooterLines.
    const std::string expected =
        hexBytes("1B 40") +
        center + hexBytes("1D 21 11") + hexBytes("1B 45 01") + "TIENDA NANDU\n" + hexBytes("1B 45 00") +
        hexBytes("1D 21 00") + left +
        center + "NIT: 900.123-4\n" + left +
        center + "Calle 1 # 2-3\n" + left +
        center + "Tel: 3001234567\n" + left +
        dashes +
        left + "Venta #7\n" + left +
        left + "Fecha: 2026-03-04 09:15\n" + left +
        left + "Cajero: Ana\n" + left +
        dashes +
        left + "Cafe molido\n" + left +
        "1.5 x $3.001" + sp(14) + "$4.502\n" +  // the two-space indent of the preview is not printed
        dashes +
        hexBytes("1B 45 01") + "TOTAL" + sp(21) + "$4.502\n" + hexBytes("1B 45 00") +
        "Efectivo" + sp(18) + "$5.000\n" +
        "Cambio" + sp(22) + "$498\n" +
        dashes +
        center + "Gracias por su compra\n" + left +
        "\n\n\n" + hexBytes("1D 56 42 03") + hexBytes("1D 56 00");
    EXPECT_EQ(buildSaleTicket(coffeeSale(), shopSettings()), expected);
}

TEST(TicketLayout, TextRules) {
    // Accented letters lose the accent, and the opening question mark goes without leaving a gap.
    EXPECT_EQ(sanitizeTicketText("Cañón Ñandú ¿ok?"), "Canon Nandu ok?");
    // The middle dot becomes a hyphen, tab and carriage return vanish, and the line feed stays.
    // The last three symbols are dropped but the spaces before them are kept, hence "d" with three
    // trailing spaces.
    EXPECT_EQ(sanitizeTicketText("ÀÉÎÕÜ àéîõü a·b\tc\r\nd ç å ¡"), "AEIOU aeiou a-bc\nd   ");
    EXPECT_EQ(sanitizeTicketText(std::string("x\xC3y\xFF")), "xy");  // broken UTF-8 is dropped

    // The sign goes before the currency symbol. INT64_MIN is here because its magnitude does not
    // fit in int64_t, so a formatter that simply negated the value would overflow.
    for (auto [pesos, text] : std::vector<std::pair<int64_t, std::string>>{
             {0, "$0"}, {999, "$999"}, {1500, "$1.500"}, {1234567, "$1.234.567"}, {-1500, "-$1.500"},
             {INT64_MIN, "-$9.223.372.036.854.775.808"}})
        EXPECT_EQ(formatPesos(pesos), text) << pesos;

    // No trailing zeros, and no exponent either: default stream formatting would turn the million
    // into 1e+06.
    for (auto [q, text] : std::vector<std::pair<double, std::string>>{
             {2, "2"}, {1.5, "1.5"}, {0.25, "0.25"}, {0.125, "0.125"}, {1000000, "1000000"}})
        EXPECT_EQ(trimQuantity(q), text) << q;

    const std::string forty(40, 'A');
    // Without a space to break at, 40 characters are cut at the width, giving 32 and 8.
    EXPECT_EQ(wrapText(forty, 32), (std::vector<std::string>{std::string(32, 'A'), std::string(8, 'A')}));
    // A space at position 10 is too early (10 <= 16): still a hard cut.
    const std::string early = std::string(10, 'B') + " " + std::string(29, 'C');
    EXPECT_EQ(wrapText(early, 32), (std::vector<std::string>{early.substr(0, 32), early.substr(32)}));
    // A late space is the cut; the spaces around it go.
    EXPECT_EQ(wrapText(std::string(20, 'D') + "   " + std::string(20, 'E'), 32),
              (std::vector<std::string>{std::string(20, 'D'), std::string(20, 'E')}));
    // Nothing to print gives no lines at all, not one blank line, so an empty field takes no
    // paper.
    EXPECT_TRUE(wrapText("", 32).empty());
    // The text is not empty going in, but both symbols are dropped in the reduction to ASCII, so
    // the result is the same.
    EXPECT_TRUE(wrapText("¿¡", 32).empty());
}

TEST(TicketLayout, BusinessNameAndFooterSize) {
    struct Case {
        std::string name;
        int width;
        std::string size;
        std::string text;
        bool large;
    };
    const std::string twenty = "ABCDEFGHIJ ABCDEFGHI", thirty(30, 'N');
    // A large character takes two columns, so the limit is 16 on 32 columns and 24 on 48. The
    // 20-character name is therefore large on the wide paper and normal on the narrow one. A
    // forced "large" keeps the size and cuts the text to 16; "normal" cuts at the full 32. The
    // name is put in capitals in both sizes.
    for (const auto& c : std::vector<Case>{
             {"Mi Negocio", 32, "auto", "MI NEGOCIO", true},
             {"Mi Negocio", 48, "auto", "MI NEGOCIO", true},
             {twenty, 48, "auto", twenty, true},
             {twenty, 32, "auto", twenty, false},
             {thirty, 48, "", thirty, false},
             {thirty, 32, "large", thirty.substr(0, 16), true},
             {"Mi Negocio", 32, "normal", "MI NEGOCIO", false},
             {std::string(40, 'z'), 32, "normal", std::string(32, 'Z'), false},
         }) {
        NameStyle got = businessNameStyle(c.name, c.width, c.size);
        EXPECT_EQ(got.Text, c.text) << c.name << " " << c.width << " " << c.size;
        EXPECT_EQ(got.Large, c.large) << c.name << " " << c.width << " " << c.size;
    }

    Settings s;
    // Settings without messages of their own fall back to the thank-you line.
    EXPECT_EQ(composeFooterMessages(s), std::vector<std::string>{"Gracias por su compra"});
    EXPECT_TRUE(footerMessagesUseLarge(composeFooterMessages(s), 48));   // 21 <= 24
    EXPECT_FALSE(footerMessagesUseLarge(composeFooterMessages(s), 32));  // 21 > 16
    // Blank messages alone do not ask for large type, even though they would fit.
    EXPECT_FALSE(footerMessagesUseLarge({"", " "}, 48));
    // Large messages are cut to half the width, all alike.
    s.TicketMessageLines = {"Vuelva pronto", "Horario 8 a 8 todos los dias"};
    // The second message has 28 characters, more than the 24 that fit in large type on 48 columns,
    // so neither message is large.
    auto lines = composeTicketLines(48, false, coffeeSale(), s);
    EXPECT_EQ(lines.back().Text, "Horario 8 a 8 todos los dias");
    EXPECT_FALSE(lines.back().Large);
    s.TicketMessageLines = {"Vuelva pronto"};
    // Alone, the 13 characters fit within the 16 of the narrow paper, and the message becomes
    // large again.
    lines = composeTicketLines(32, false, coffeeSale(), s);
    EXPECT_EQ(lines.back().toJSON(), (http::Json{{"text", "Vuelva pronto"}, {"align", "center"}, {"large", true}}));
}

TEST(TicketLayout, TwoColumnLines) {
    // A new builder for each call, so the bytes hold just this one line and can be compared whole.
    auto render = [](const std::string& left, const std::string& right) {
        ticketBuilder b(48);
        b.leftRight(left, right);
        return b.bytes();
    };
    // 5 + 37 + 6 fills the 48 columns, which puts the amount at the right edge.
    EXPECT_EQ(render("TOTAL", "$1.000"), "TOTAL" + sp(37) + "$1.000\n");
    // The left part gives way to the amount, keeping one space.
    EXPECT_EQ(render(std::string(45, 'L'), "$1.000"), std::string(41, 'L') + " $1.000\n");
    // An amount as wide as the paper keeps nothing of the left part, and one space.
    EXPECT_EQ(render("Efectivo", std::string(48, '9')), " " + std::string(48, '9') + "\n");

    // Half of 3001 is 1500.5; the line total is given as 1501 and is printed as given. The inline
    // layout puts name, quantity and price together on the left of one line.
    SaleDetailItem half{.Name = "QUESO", .Quantity = 0.5, .UnitPricePesos = 3001, .LineTotalPesos = 1501};
    auto inlineLines = composeItemLines(half, 32, "inline");
    ASSERT_EQ(inlineLines.size(), 1u);
    EXPECT_EQ(inlineLines[0].toJSON(), (http::Json{{"left", "QUESO 0.5 x $3.001"}, {"right", "$1.501"}}));
    SaleDetailItem three{.Name = std::string(40, 'P'), .Quantity = 3, .UnitPricePesos = 1000, .LineTotalPesos = 3000};
    auto stacked = composeItemLines(three, 32, "stacked");
    // Forty letters wrap into 32 and 8, and the amounts take a third line. The size is asserted
    // because the checks below index into the vector.
    ASSERT_EQ(stacked.size(), 3u);
    EXPECT_EQ(stacked[1].Text, std::string(8, 'P'));
    EXPECT_EQ(stacked[2].toJSON(), (http::Json{{"left", "  3 x $1.000"}, {"right", "$3.000"}}));
}

TEST(TicketLayout, OptionsAndCredit) {
    auto count = [](const std::vector<TicketPreviewLine>& lines, auto pred) {
        return std::count_if(lines.begin(), lines.end(), pred);
    };
    auto dashed = [](const TicketPreviewLine& l) { return l.Dashed; };
    Settings s = shopSettings();
    SaleDetail d = coffeeSale();
    // The four separators close the header, the sale data, the items and the payments.
    const auto with = composeTicketLines(32, false, d, s);
    EXPECT_EQ(count(with, dashed), 4);
    s.TicketShowSeparators = false;
    auto without = composeTicketLines(32, false, d, s);
    EXPECT_EQ(count(without, dashed), 0);
    // Taking the dashed lines out of the full ticket must give exactly the ticket made with
    // separators off, which shows that the option touches nothing else.
    auto expected = with;
    expected.erase(std::remove_if(expected.begin(), expected.end(), dashed), expected.end());
    EXPECT_EQ(without.size(), expected.size());
    // The size check above does not stop the test, so the loop is bounded by the shorter list.
    for (size_t i = 0; i < std::min(without.size(), expected.size()); ++i)
        EXPECT_EQ(without[i].toJSON(), expected[i].toJSON()) << i;

    // Hidden header data and the customer only when asked.
    s.TicketShowNIT = s.TicketShowAddress = s.TicketShowPhone = s.TicketShowSaleNumber = false;
    // The separators are still off here, so the date comes right after the business name, at index
    // 1. The cashier follows at 2, and the customer below at 3.
    auto bare = composeTicketLines(32, false, d, s);
    EXPECT_EQ(bare[1].Text, "Fecha: 2026-03-04 09:15");
    s.TicketShowCustomer = true;
    EXPECT_EQ(composeTicketLines(32, false, d, s)[3].Text, "Cliente: Pedro");

    // Partly on credit: the payment line and the balance line carry the same amount.
    d.Payments = {{"efectivo", 2000}, {"credito", 2502}, {"Bono", 1}};
    // With no change there is no "Cambio" line, as the list below shows.
    d.ChangePesos = 0;
    d.CreditPesos = 2502;
    auto lines = composeTicketLines(32, false, d, s);
    // Only lines with a right column are collected: the item, the total, the payments and the
    // balance. "Bono" is not a known method and keeps its own spelling, while the stored
    // "efectivo" and "credito" get a printed label.
    std::vector<std::string> tail;
    for (const auto& l : lines)
        if (!l.Right.empty()) tail.push_back(l.Left + "=" + l.Right);
    EXPECT_EQ(tail, (std::vector<std::string>{"  1.5 x $3.001=$4.502", "TOTAL=$4.502", "Efectivo=$2.000", "Credito=$2.502",
                                              "Bono=$1", "A credito=$2.502"}));

    // The stream always starts with the reset and ends with the clamped feeds and both cuts.
    for (auto [configured, feeds] : std::vector<std::pair<int64_t, int>>{{9, 6}, {0, 2}, {4, 4}}) {
        // The configured count is held between 2 and 6: 9 gives 6 feeds, 0 gives 2, and 4 stays.
        s.TicketFooterLines = configured;
        const std::string bytes = buildSaleTicket(d, s);
        EXPECT_EQ(bytes.substr(0, 2), hexBytes("1B 40"));
        const std::string end = hexBytes("1B 61 00") + std::string(static_cast<size_t>(feeds), '\n') +
                                hexBytes("1D 56 42 03 1D 56 00");
        EXPECT_EQ(bytes.substr(bytes.size() - end.size()), end) << configured;
    }
}

// A cashier's or customer's name wider than the paper wraps like the address: no printed line is
// wider than the paper, so the printer never breaks one on its own.
TEST(TicketLayout, LongNamesWrapWithinThePaper) {
    Settings s = shopSettings();
    s.TicketShowCustomer = true;
    SaleDetail d = coffeeSale();
    d.Cashier = "María Fernanda Rodríguez Gutiérrez";
    d.Customer = "Distribuidora de Alimentos El Buen Sabor";
    // "Cajero: Maria Fernanda Rodriguez" has exactly 32 characters, yet the expected cut is before
    // "Rodriguez": the space after it lies just past the width and is not taken as a break.
    const auto lines = composeTicketLines(32, false, d, s);
    std::vector<std::string> names;
    for (const auto& l : lines) {
        // Collecting starts at the cashier's line and takes the next three whatever they say,
        // because continuation lines have no label to look for.
        if (l.Text.starts_with("Cajero") || (!names.empty() && names.size() < 4)) names.push_back(l.Text);
        // Large lines are left out, since their characters take two columns and the limit of 32
        // does not apply to them.
        if (!l.Large) {
            EXPECT_LE(l.Text.size(), 32u) << l.Text;
        }
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Cajero: Maria Fernanda", "Rodriguez Gutierrez",
                                               "Cliente: Distribuidora de", "Alimentos El Buen Sabor"}));
}

TEST(TicketLayout, PreviewOfTheSampleSale) {
    Settings s = shopSettings();
    s.BusinessName = "Mi Negocio";
    // These three options stay on in the settings; an empty value alone is enough to leave the
    // line out.
    s.BusinessNIT = s.BusinessAddress = s.BusinessPhone = "";
    s.TicketFooterLines = 2;
    s.TicketShowCustomer = true;
    using http::Json;
    const Json dashes = {{"dashed", true}};
    // The preview brings its own sample sale with a fixed date, so the whole answer can be
    // compared. 2 x 5000 + 13500 makes 23500, and 25000 in cash leaves 1500. The second product
    // name would need 37 characters and wraps. The two empty objects at the end are the two footer
    // feeds.
    EXPECT_EQ(BuildTicketPreview(s).toJSON(),
              (Json{{"paper_width_mm", 58},
                    {"chars_per_line", 32},
                    {"lines",
                     {{{"text", "MI NEGOCIO"}, {"align", "center"}, {"bold", true}, {"large", true}},
                      dashes,
                      {{"text", "Venta #0"}},
                      {{"text", "Fecha: 2026-01-01 12:00"}},
                      {{"text", "Cajero: demo"}},
                      {{"text", "Cliente: CLIENTE DE PRUEBA"}},
                      dashes,
                      {{"text", "PRODUCTO DE PRUEBA 1"}},
                      {{"left", "  2 x $5.000"}, {"right", "$10.000"}},
                      {{"text", "PRODUCTO DE PRUEBA 2 CON NOMBRE"}},
                      {{"text", "LARGO"}},
                      {{"left", "  1 x $13.500"}, {"right", "$13.500"}},
                      dashes,
                      {{"left", "TOTAL"}, {"right", "$23.500"}, {"bold", true}},
                      {{"left", "Efectivo"}, {"right", "$25.000"}},
                      {{"left", "Cambio"}, {"right", "$1.500"}},
                      dashes,
                      {{"text", "Gracias por su compra"}, {"align", "center"}},
                      Json::object(),
                      Json::object()}}}));
    // A configured 72 is reported as 80 mm paper with 48 characters a line.
    s.PrinterPaperWidth = 72;
    EXPECT_EQ(BuildTicketPreview(s).toJSON()["chars_per_line"], 48);
    EXPECT_EQ(BuildTicketPreview(s).toJSON()["paper_width_mm"], 80);
}

}  // namespace
}  // namespace mercavo
