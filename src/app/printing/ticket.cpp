/*
 * Turns a sale and the settings into a list of logical lines, then into printer bytes or a
 * preview. composeTicketLines decides content, order and wrapping for a given column count;
 * buildSaleTicket passes its result to renderTicketLines, while BuildTicketPreview returns the
 * same kind of list for a sample sale. The renderer adds text through ticketBuilder, which reduces
 * it to ASCII, and sends printer commands through raw(), which leaves bytes alone. Widths are
 * counted in bytes, which equals columns only after sanitizeTicketText.
 */
#include "app/printing/ticket.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "util/text.h"

namespace mercavo {

using http::Json;

namespace esc {
constexpr std::string_view init = "\x1B\x40";
// The explicit length keeps the final zero byte. Built from the literal alone, the view would stop
// at that zero and send a two-byte, incomplete command; the other commands ending in \x00 need the
// same form.
constexpr std::string_view alignLeft{"\x1B\x61\x00", 3};
constexpr std::string_view alignCenter = "\x1B\x61\x01";
constexpr std::string_view boldOn = "\x1B\x45\x01";
constexpr std::string_view boldOff{"\x1B\x45\x00", 3};
// Doubles both width and height, so a large character takes two columns. That is why large text is
// limited to half the paper's width elsewhere.
constexpr std::string_view largeOn = "\x1D\x21\x11";
constexpr std::string_view normalSize{"\x1D\x21\x00", 3};
constexpr std::string_view feedPartialCut = "\x1D\x56\x42\x03";
constexpr std::string_view fullCut{"\x1D\x56\x00", 3};
}  // namespace esc

Json TicketPreviewLine::toJSON() const {
    // A line with nothing set becomes {}, which is how the preview's blank lines at the end are
    // sent.
    Json j = Json::object();
    if (!Text.empty()) j["text"] = Text;
    if (!Left.empty()) j["left"] = Left;
    if (!Right.empty()) j["right"] = Right;
    if (!Align.empty()) j["align"] = Align;
    if (Bold) j["bold"] = true;
    if (Large) j["large"] = true;
    if (Dashed) j["dashed"] = true;
    return j;
}

Json TicketPreview::toJSON() const {
    Json lines = Json::array();
    for (const auto& l : Lines) lines.push_back(l.toJSON());
    return {{"paper_width_mm", PaperWidthMM}, {"chars_per_line", CharsPerLine}, {"lines", std::move(lines)}};
}

int ticketWidth(int64_t paperWidthMM) { return paperWidthMM == 58 ? 32 : 48; }

namespace {

// The plain letter of a Latin-1 accented vowel, Ñ/ñ or the middle dot; 0 to drop the character.
char plainLetter(char32_t c) {
    if (c == 0xB7) return '-';
    if (c == 0xD1) return 'N';
    if (c == 0xF1) return 'n';
    bool lower = c >= 0xE0;
    // Lower-case letters sit 0x20 above their capitals, so one set of ranges serves both: é (0xE9)
    // becomes 0xC9, matches 'E' and is lowered again to 'e'. A letter outside the ranges, such as
    // Ç (0xC7), gives 0.
    char32_t u = lower ? c - 0x20 : c;
    char letter = 0;
    if (u >= 0xC0 && u <= 0xC4) letter = 'A';
    else if (u >= 0xC8 && u <= 0xCB) letter = 'E';
    else if (u >= 0xCC && u <= 0xCF) letter = 'I';
    else if (u >= 0xD2 && u <= 0xD6) letter = 'O';
    else if (u >= 0xD9 && u <= 0xDC) letter = 'U';
    if (letter && lower) letter = static_cast<char>(letter + ('a' - 'A'));
    return letter;
}

// Cuts by bytes, so the text must be sanitized first; otherwise a multi-byte character could be
// split.
std::string cut(std::string s, size_t n) {
    if (s.size() > n) s.resize(n);
    return s;
}

std::string spaces(size_t n) { return std::string(n, ' '); }

}  // namespace

std::string sanitizeTicketText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            // Line feeds survive, while tabs, carriage returns and other control bytes are
            // dropped, so text cannot carry printer commands starting with ESC or GS.
            if (b == '\n' || (b >= 0x20 && b <= 0x7E)) out += static_cast<char>(b);
            ++i;
            continue;
        }
        // One UTF-8 sequence; a broken one is dropped byte by byte.
        size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        // Keeps the payload bits of the lead byte; the loop adds six per following byte. For é, C3
        // A9: 0x03 shifted by six is 0xC0, and 0x29 makes it 0xE9.
        char32_t cp = len == 2 ? b & 0x1F : len == 3 ? b & 0x0F : b & 0x07;
        bool ok = len > 1 && i + len <= text.size();
        for (size_t k = 1; ok && k < len; ++k) {
            const auto cb = static_cast<unsigned char>(text[i + k]);
            ok = (cb & 0xC0) == 0x80;
            cp = (cp << 6) | (cb & 0x3F);
        }
        // Only the lead byte is skipped, so a good character right after it is still read: C3
        // followed by 'A' yields "A".
        if (!ok) {
            ++i;
            continue;
        }
        if (char c = plainLetter(cp)) out += c;
        i += len;
    }
    return out;
}

std::string formatPesos(int64_t pesos) {
    const bool negative = pesos < 0;
    // Negating as unsigned also works for the lowest int64_t, whose positive value does not fit in
    // the signed type.
    uint64_t value = negative ? 0 - static_cast<uint64_t>(pesos) : static_cast<uint64_t>(pesos);
    std::string digits = std::to_string(value);
    std::string grouped;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A dot goes in wherever the digits left are a multiple of three: 1234567 gets one with
        // six left and one with three left, giving 1.234.567.
        if (i > 0 && (digits.size() - i) % 3 == 0) grouped += '.';
        grouped += digits[i];
    }
    return (negative ? "-$" : "$") + grouped;
}

std::string trimQuantity(double quantity) {
    char buf[64];
    if (std::floor(quantity) == quantity) {
        std::snprintf(buf, sizeof buf, "%.0f", quantity);
        return buf;
    }
    // Rounds to three decimals, then strips zeros only back to the point: 1.5 goes from "1.500" to
    // "1.5", and 10.0001 from "10.000" to "10".
    std::snprintf(buf, sizeof buf, "%.3f", quantity);
    std::string s = buf;
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

std::vector<std::string> wrapText(std::string_view text, int width) {
    std::string rest = sanitizeTicketText(text);
    std::vector<std::string> lines;
    // At least one column, so that each pass of the loop removes something and the loop ends.
    const size_t w = static_cast<size_t>(std::max(width, 1));
    auto trimRight = [](std::string s) {
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    };
    while (rest.size() > w) {
        // Breaks at the last space within the width. At 32 columns "PRODUCTO DE PRUEBA 2 CON
        // NOMBRE LARGO" has it at index 31, giving "PRODUCTO DE PRUEBA 2 CON NOMBRE" and "LARGO".
        size_t at = rest.rfind(' ', w - 1);
        size_t next = at + 1;
        // With no space, or one only in the first half, the word is split at the full width
        // instead of leaving a mostly empty line. This also replaces the `next` that wrapped to 0
        // when nothing was found.
        if (at == std::string::npos || at <= w / 2) at = next = w;
        lines.push_back(trimRight(rest.substr(0, at)));
        rest.erase(0, next);
        const size_t first = rest.find_first_not_of(' ');
        rest.erase(0, first == std::string::npos ? rest.size() : first);
    }
    // Empty text gives no lines at all, so an item without a name prints just its quantity and
    // amount row.
    if (!rest.empty()) lines.push_back(rest);
    return lines;
}

NameStyle businessNameStyle(std::string_view name, int width, std::string_view size) {
    std::string text = upperCaseText(sanitizeTicketText(name));
    const size_t half = static_cast<size_t>(std::max(1, width / 2));
    if (size == "large") return {cut(text, half), true};
    if (size == "normal") return {cut(text, static_cast<size_t>(width)), false};
    // Any other size value means automatic: large when the whole name fits in half the width, 16
    // characters at 32 columns, else normal and cut to the full width.
    if (text.size() <= static_cast<size_t>(width / 2)) return {text, true};
    return {cut(text, static_cast<size_t>(width)), false};
}

std::vector<TicketPreviewLine> composeItemLines(const SaleDetailItem& item, int width, std::string_view layout) {
    const std::string detail = trimQuantity(item.Quantity) + " x " + formatPesos(item.UnitPricePesos);
    const std::string amount = formatPesos(item.LineTotalPesos);
    std::vector<TicketPreviewLine> lines;
    if (layout == "inline") {
        // Name and detail share the left side without wrapping; when they are too long,
        // ticketBuilder::leftRight shortens them and keeps the amount.
        lines.push_back({.Left = sanitizeTicketText(item.Name) + " " + detail, .Right = amount});
        return lines;
    }
    for (auto& piece : wrapText(item.Name, width)) lines.push_back({.Text = std::move(piece)});
    lines.push_back({.Left = "  " + detail, .Right = amount});
    return lines;
}

std::vector<std::string> composeFooterMessages(const Settings& settings) {
    if (settings.TicketMessageLines.empty()) return {"Gracias por su compra"};
    return settings.TicketMessageLines;
}

bool footerMessagesUseLarge(const std::vector<std::string>& messages, int width) {
    size_t longest = 0;
    for (const auto& m : messages) longest = std::max(longest, sanitizeTicketText(trimSpace(m)).size());
    // One size for all messages, set by the longest. "Gracias por su compra" has 21 characters:
    // large at 48 columns (limit 24), normal at 32 (limit 16). Messages that are all blank stay
    // normal.
    return longest > 0 && longest <= static_cast<size_t>(width / 2);
}

std::vector<TicketPreviewLine> composeTicketLines(int width, bool preview, const SaleDetail& sale, const Settings& st) {
    std::vector<TicketPreviewLine> lines;
    auto plain = [&](std::string text, bool centered = false) {
        lines.push_back({.Text = std::move(text), .Align = centered ? "center" : ""});
    };
    auto separator = [&] {
        if (st.TicketShowSeparators) lines.push_back({.Dashed = true});
    };
    auto twoColumns = [&](std::string left, int64_t pesos, bool bold = false) {
        lines.push_back({.Left = std::move(left), .Right = formatPesos(pesos), .Bold = bold});
    };

    const NameStyle name = businessNameStyle(st.BusinessName, width, st.TicketNameSize);
    lines.push_back({.Text = name.Text, .Align = "center", .Bold = true, .Large = name.Large});
    // An empty business field is left out even when its switch is on, so no bare label is printed.
    if (st.TicketShowNIT && !st.BusinessNIT.empty()) plain("NIT: " + sanitizeTicketText(st.BusinessNIT), true);
    if (st.TicketShowAddress && !st.BusinessAddress.empty())
        for (auto& piece : wrapText(st.BusinessAddress, width)) plain(std::move(piece), true);
    if (st.TicketShowPhone && !st.BusinessPhone.empty()) plain("Tel: " + st.BusinessPhone, true);
    separator();
    if (st.TicketShowSaleNumber) plain("Venta #" + std::to_string(sale.ID));
    if (!sale.SaleDate.empty()) plain("Fecha: " + sale.SaleDate + " " + sale.SaleTime);
    // A cashier's full name or a customer's can be wider than the paper: wrapped like the address,
    // so the printer never breaks a line on its own.
    auto wrapped = [&](const std::string& text) {
        for (auto& piece : wrapText(text, width)) plain(std::move(piece));
    };
    if (!sale.Cashier.empty()) wrapped("Cajero: " + sale.Cashier);
    if (st.TicketShowCustomer && !sale.Customer.empty()) wrapped("Cliente: " + sale.Customer);
    separator();
    for (const auto& item : sale.Items)
        for (auto& l : composeItemLines(item, width, st.TicketItemLayout)) lines.push_back(std::move(l));
    separator();
    twoColumns("TOTAL", sale.TotalPesos, true);
    for (const auto& p : sale.Payments) {
        // A method without a label here is printed under its stored name, so a new one still shows
        // its amount.
        const std::string label = p.Method == "efectivo"        ? "Efectivo"
                                  : p.Method == "transferencia" ? "Transferencia"
                                  : p.Method == "tarjeta"       ? "Tarjeta"
                                  : p.Method == "credito"       ? "Credito"
                                                                : p.Method;
        twoColumns(label, p.AmountPesos);
    }
    if (sale.ChangePesos > 0) twoColumns("Cambio", sale.ChangePesos);
    if (sale.CreditPesos > 0) twoColumns("A credito", sale.CreditPesos);
    separator();

    const std::vector<std::string> messages = composeFooterMessages(st);
    const bool large = footerMessagesUseLarge(messages, width);
    // Messages are cut, not wrapped, so each takes one line; those in large size already fit by
    // the test above.
    const size_t usable = static_cast<size_t>(large ? std::max(1, width / 2) : width);
    for (const auto& m : messages)
        lines.push_back({.Text = cut(sanitizeTicketText(trimSpace(m)), usable), .Align = "center", .Large = large});
    // These blank lines stand for the paper feeds, which buildSaleTicket passes to the renderer as
    // a number. Keep the 2 to 6 clamp equal in both places or the preview will differ from the
    // paper.
    if (preview)
        for (int64_t i = 0; i < std::clamp<int64_t>(st.TicketFooterLines, 2, 6); ++i) lines.push_back({});
    return lines;
}

void ticketBuilder::line(std::string_view s) {
    // Does not cut or wrap: the caller must pass text that already fits the width.
    text(s);
    out_ += '\n';
}

void ticketBuilder::centered(std::string_view s) {
    // The limit is in normal columns, so large text must arrive already cut to half the width.
    out_ += cut(sanitizeTicketText(s), static_cast<size_t>(width_));
    out_ += '\n';
}

void ticketBuilder::separator() {
    out_ += std::string(static_cast<size_t>(width_), '-');
    out_ += '\n';
}

void ticketBuilder::leftRight(std::string_view leftIn, std::string_view rightIn) {
    std::string left = sanitizeTicketText(leftIn);
    const std::string right = sanitizeTicketText(rightIn);
    const long long width = width_;
    const auto len = [](const std::string& s) { return static_cast<long long>(s.size()); };
    // Signed, because it can go negative. At 32 columns "2 x $5.000" and "$10.000" leave a gap of
    // 15; a left part of 30 with the same amount gives -5, so it is cut to 24 and the gap becomes
    // 1.
    long long gap = width - len(left) - len(right);
    if (gap < 1) {
        // The amount is never cut: the left part gives way, down to nothing.
        left = len(right) < width ? cut(left, static_cast<size_t>(std::max(0LL, width - len(right) - 1))) : "";
        gap = std::max(1LL, width - len(left) - len(right));
    }
    out_ += left + spaces(static_cast<size_t>(gap)) + right + '\n';
}

std::string renderTicketLines(const std::vector<TicketPreviewLine>& lines, int width, int feeds) {
    ticketBuilder b(width);
    // Resets the printer first, so modes left by an earlier job do not affect this ticket.
    b.raw(esc::init);
    for (const auto& l : lines) {
        if (l.Dashed) {
            b.separator();
        } else if (!l.Left.empty() || !l.Right.empty()) {
            // A left part alone has no amount to align, so it goes out as an ordinary line,
            // without bold.
            if (l.Right.empty()) {
                b.line(l.Left);
                continue;
            }
            if (l.Bold) b.raw(esc::boldOn);
            b.leftRight(trimSpace(l.Left), l.Right);
            if (l.Bold) b.raw(esc::boldOff);
        } else {
            const bool center = l.Align == "center";
            b.raw(center ? esc::alignCenter : esc::alignLeft);
            if (l.Large) b.raw(esc::largeOn);
            if (l.Bold) b.raw(esc::boldOn);
            if (l.Text.empty()) b.raw("\n");
            else if (center) b.centered(l.Text);
            else b.line(l.Text);
            if (l.Bold) b.raw(esc::boldOff);
            if (l.Large) b.raw(esc::normalSize);
            // Size, bold and alignment are undone after each text line, because separators and
            // two-column rows set no alignment or size of their own.
            b.raw(esc::alignLeft);
        }
    }
    // The feeds must come before the cut, to move the last printed line past the blade.
    for (int i = 0; i < feeds; ++i) b.raw("\n");
    b.raw(esc::feedPartialCut);
    b.raw(esc::fullCut);
    return b.bytes();
}

std::string buildSaleTicket(const SaleDetail& sale, const Settings& settings) {
    const int width = ticketWidth(settings.PrinterPaperWidth);
    const int feeds = static_cast<int>(std::clamp<int64_t>(settings.TicketFooterLines, 2, 6));
    // `preview` is false because the feeds are passed separately; true would add the blank lines a
    // second time.
    return renderTicketLines(composeTicketLines(width, false, sale, settings), width, feeds);
}

SaleDetail sampleTicketSale() {
    SaleDetail s;
    s.ID = 0;
    s.SaleDate = "2026-01-01";
    s.SaleTime = "12:00";
    s.Cashier = "demo";
    s.Customer = "CLIENTE DE PRUEBA";
    // The figures agree with each other: 2 x 5000 + 13500 = 23500, and 25000 in cash leaves 1500
    // change. Change them together.
    s.TotalPesos = 23500;
    s.ChangePesos = 1500;
    s.Items = {{.Name = "PRODUCTO DE PRUEBA 1", .Quantity = 2, .UnitPricePesos = 5000, .LineTotalPesos = 10000},
               {.Name = "PRODUCTO DE PRUEBA 2 CON NOMBRE LARGO", .Quantity = 1, .UnitPricePesos = 13500, .LineTotalPesos = 13500}};
    s.Payments = {{"efectivo", 25000}};
    return s;
}

TicketPreview BuildTicketPreview(const Settings& settings) {
    TicketPreview p;
    // Mirrors ticketWidth, so the pair is either 58 mm with 32 columns or 80 mm with 48, whatever
    // width is stored.
    p.PaperWidthMM = settings.PrinterPaperWidth == 58 ? 58 : 80;
    p.CharsPerLine = ticketWidth(settings.PrinterPaperWidth);
    p.Lines = composeTicketLines(p.CharsPerLine, true, sampleTicketSale(), settings);
    return p;
}

}  // namespace mercavo
