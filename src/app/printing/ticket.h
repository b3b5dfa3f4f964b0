#pragma once
// The receipt: composed once as logical lines, then rendered as ESC/POS bytes for a thermal
// printer of 32 columns (58 mm) or 48 columns (80 mm), or answered as JSON for the on-screen
// preview. Printed text is plain ASCII, one byte per column, so no code page is selected.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/sales/sales.h"
#include "app/settings/settings.h"
#include "http/json.h"

namespace mercavo {

struct TicketPreviewLine {
    std::string Text{};
    std::string Left{};
    std::string Right{};
    std::string Align{};  // "center" or empty (left)
    bool Bold = false;
    bool Large = false;
    bool Dashed = false;

    http::Json toJSON() const;  // every key left out when empty or false
};

struct TicketPreview {
    int PaperWidthMM = 80;
    int CharsPerLine = 48;
    std::vector<TicketPreviewLine> Lines;

    http::Json toJSON() const;
};

// 32 for 58 mm paper, 48 for anything else.
int ticketWidth(int64_t paperWidthMM);

// Accents and Ñ to plain letters, "·" to "-", line feeds and printable ASCII kept, the rest dropped.
std::string sanitizeTicketText(std::string_view text);
// $1.234.567 and -$1.500.
std::string formatPesos(int64_t pesos);
// 2, 1.5, 0.125.
std::string trimQuantity(double quantity);
std::vector<std::string> wrapText(std::string_view text, int width);

struct NameStyle {
    std::string Text{};
    bool Large = false;
};
NameStyle businessNameStyle(std::string_view name, int width, std::string_view size);

std::vector<TicketPreviewLine> composeItemLines(const SaleDetailItem& item, int width, std::string_view layout);
std::vector<std::string> composeFooterMessages(const Settings& settings);
bool footerMessagesUseLarge(const std::vector<std::string>& messages, int width);

std::vector<TicketPreviewLine> composeTicketLines(int width, bool preview, const SaleDetail& sale, const Settings& settings);

// An append-only ESC/POS buffer that knows the paper's width in columns.
class ticketBuilder {
public:
    explicit ticketBuilder(int width) : width_(width) {}

    void raw(std::string_view bytes) { out_.append(bytes); }
    void text(std::string_view s) { out_ += sanitizeTicketText(s); }
    void line(std::string_view s);
    void centered(std::string_view s);
    void separator();
    void leftRight(std::string_view left, std::string_view right);

    const std::string& bytes() const { return out_; }

private:
    int width_;
    std::string out_;
};

std::string renderTicketLines(const std::vector<TicketPreviewLine>& lines, int width, int feeds);

// The bytes of a sale's receipt, with `ticket_footer_lines` (clamped to 2..6) final feeds.
std::string buildSaleTicket(const SaleDetail& sale, const Settings& settings);

// The fixed sale of the preview and of the printed test ticket.
SaleDetail sampleTicketSale();
TicketPreview BuildTicketPreview(const Settings& settings);

}  // namespace mercavo
