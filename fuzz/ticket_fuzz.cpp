// The receipt from any shop texts, names, amounts and ticket options. The text rules hold: the
// printed bytes are the known ESC/POS commands, line ends and printable ASCII only, and no printed
// line is wider than the paper (a large line counts each character twice); wrapping keeps every
// character but the spaces it breaks at; reducing a text twice changes nothing more.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/printing/ticket.h"
#include "fuzz_check.h"
#include "util/text.h"

using namespace mercavo;

namespace {

// Picks one of the known options or a random text of up to 16 bytes, so the layout also meets
// values it does not know. With three known names the index runs from 0 to 3, and 3 is the random
// one.
std::string choice(FuzzedDataProvider& in, std::vector<std::string> known) {
    known.push_back(in.ConsumeRandomLengthString(16));
    return known[in.ConsumeIntegralInRange<size_t>(0, known.size() - 1)];
}

// The order of the draws decides which input bytes become which setting. Moving or inserting one
// gives saved inputs a different meaning.
Settings settingsFrom(FuzzedDataProvider& in) {
    Settings s;
    s.BusinessName = in.ConsumeRandomLengthString(120);
    s.BusinessAddress = in.ConsumeRandomLengthString(240);
    s.BusinessPhone = in.ConsumeRandomLengthString(40);
    s.BusinessNIT = in.ConsumeRandomLengthString(40);
    for (size_t n = in.ConsumeIntegralInRange<size_t>(0, 5); n > 0; --n)
        s.TicketMessageLines.push_back(in.ConsumeRandomLengthString(96));
    // Half the inputs get 58, a value a random 64-bit number would hardly ever hit. The others may
    // be zero, negative or huge.
    s.PrinterPaperWidth = in.ConsumeBool() ? 58 : in.ConsumeIntegral<int64_t>();
    s.TicketShowNIT = in.ConsumeBool();
    s.TicketShowAddress = in.ConsumeBool();
    s.TicketShowPhone = in.ConsumeBool();
    s.TicketShowSeparators = in.ConsumeBool();
    s.TicketShowCustomer = in.ConsumeBool();
    s.TicketShowSaleNumber = in.ConsumeBool();
    s.TicketNameSize = choice(in, {"auto", "large", "normal"});
    s.TicketItemLayout = choice(in, {"stacked", "inline"});
    s.TicketFooterLines = in.ConsumeIntegral<int64_t>();
    return s;
}

// Builds a sale without keeping its figures consistent: the total, credit and change are unrelated
// to the items and payments, and any of them may be negative or at the limits of int64_t.
SaleDetail saleFrom(FuzzedDataProvider& in) {
    SaleDetail sale;
    sale.ID = in.ConsumeIntegral<int64_t>();
    sale.SaleDate = in.ConsumeBool() ? "2026-01-01" : "";
    sale.SaleTime = "12:00";
    sale.Cashier = in.ConsumeRandomLengthString(130);
    sale.Customer = in.ConsumeRandomLengthString(130);
    sale.TotalPesos = in.ConsumeIntegral<int64_t>();
    sale.CreditPesos = in.ConsumeIntegral<int64_t>();
    sale.ChangePesos = in.ConsumeIntegral<int64_t>();
    // The count is drawn once, before the first item, and may be 0. Braced initialisers are
    // evaluated left to right, so the draws inside each item keep a fixed order.
    for (size_t n = in.ConsumeIntegralInRange<size_t>(0, 4); n > 0; --n)
        sale.Items.push_back({.Name = in.ConsumeRandomLengthString(240),
                              .Quantity = in.ConsumeFloatingPoint<double>(),
                              .UnitPricePesos = in.ConsumeIntegral<int64_t>(),
                              .LineTotalPesos = in.ConsumeIntegral<int64_t>()});
    for (size_t n = in.ConsumeIntegralInRange<size_t>(0, 3); n > 0; --n)
        sale.Payments.push_back({choice(in, {"efectivo", "transferencia", "tarjeta", "credito"}),
                                 in.ConsumeIntegral<int64_t>()});
    return sale;
}

// A line feed is outside this range, so callers test for it separately. Bytes above 0x7E fail
// whether char is signed or not: as signed values they are either 0x7F or negative.
bool printable(char c) { return c >= 0x20 && c <= 0x7E; }

// Walks the ESC/POS bytes: every command is one the layout knows, every line fits the paper.
void checkPrinted(std::string_view bytes, int width) {
    FUZZ_CHECK(bytes.starts_with("\x1B\x40"));
    // The length is given because the sequence ends in a NUL byte, which would cut a plain literal
    // one byte short.
    FUZZ_CHECK(bytes.ends_with(std::string_view("\x1D\x56\x42\x03\x1D\x56\x00", 7)));
    // The size stays in force across line ends until a command changes it, so a line feed resets
    // only the column count.
    bool large = false;
    long columns = 0;
    size_t lineStart = 2;
    for (size_t i = 2; i < bytes.size();) {
        const char c = bytes[i];
        if (c == 0x1B || c == 0x1D) {
            // Near the end substr returns fewer than three bytes, and the size check then catches
            // a command that was cut off.
            const std::string_view command = bytes.substr(i, 3);
            FUZZ_CHECK(command.size() == 3);
            if (command == std::string_view("\x1D\x21\x11", 3)) large = true;
            else if (command == std::string_view("\x1D\x21\x00", 3)) large = false;
            else if (command == "\x1D\x56\x42") i += 1;  // its feed count follows
            else
                FUZZ_CHECK(command == std::string_view("\x1B\x61\x00", 3) || command == "\x1B\x61\x01" ||
                           command == "\x1B\x45\x01" || command == std::string_view("\x1B\x45\x00", 3) ||
                           command == std::string_view("\x1D\x56\x00", 3));
            i += 3;
            continue;
        }
        if (c == '\n') {
            columns = 0;
            lineStart = i + 1;
        } else {
            FUZZ_CHECK(printable(c));
            // With a width of 32, sixteen large characters fill the line exactly; a seventeenth
            // makes 34 and fails the check.
            columns += large ? 2 : 1;
            // Printed before the check, which aborts and would show only the condition. The quoted
            // text runs from the start of the faulty line to the end of the ticket.
            if (columns > width) std::fprintf(stderr, "line past %d columns: %s\n", width, quotedText(bytes.substr(lineStart)).c_str());
            FUZZ_CHECK(columns <= width);
        }
        ++i;
    }
}

// Compares the wrapped lines, joined again, with the reduced text, both without their spaces. That
// finds lost, repeated or reordered characters while allowing a space to vanish at a break.
void checkWrapped(std::string_view text, int width) {
    const std::string reduced = sanitizeTicketText(text);
    std::string kept;
    for (const auto& line : wrapText(text, width)) {
        FUZZ_CHECK(line.size() <= static_cast<size_t>(width));
        kept += line;
    }
    std::string reducedWithoutSpaces;
    for (char c : reduced)
        if (c != ' ') reducedWithoutSpaces += c;
    std::erase(kept, ' ');
    FUZZ_CHECK(kept == reducedWithoutSpaces);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const Settings settings = settingsFrom(in);
    const SaleDetail sale = saleFrom(in);
    // Has to be the last draw, since it takes all the bytes that are left.
    const std::string text = in.ConsumeRemainingBytesAsString();

    const std::string reduced = sanitizeTicketText(text);
    for (char c : reduced) FUZZ_CHECK(c == '\n' || printable(c));
    FUZZ_CHECK(sanitizeTicketText(reduced) == reduced);
    // Both widths are tried on every input, whatever paper width the settings drew.
    for (int width : {32, 48}) checkWrapped(text, width);

    const int width = ticketWidth(settings.PrinterPaperWidth);
    checkPrinted(buildSaleTicket(sale, settings), width);
    const TicketPreview preview = BuildTicketPreview(settings);
    // The preview is built from the settings alone and is checked against the width it reports
    // itself, not the one computed for the sale ticket.
    checkPrinted(renderTicketLines(preview.Lines, preview.CharsPerLine, 2), preview.CharsPerLine);
    (void)http::encodeJSON(preview.toJSON());
    return 0;
}
