#pragma once
// The shop's preferences, read from the key/value table `settings` into a typed record.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/core/json_decode.h"
#include "app/core/services.h"
#include "http/json.h"

namespace mercavo {

struct Settings {
    std::string BusinessName;
    std::string BusinessAddress;
    std::string BusinessPhone;
    std::string BusinessNIT;
    std::vector<std::string> TicketMessageLines;
    bool PrinterEnabled = false;
    std::string PrinterConnection;
    std::string PrinterName;
    std::string PrinterHost;
    int64_t PrinterPort = 0;
    std::string PrinterSerialPort;
    int64_t PrinterSerialBaud = 0;
    int64_t PrinterPaperWidth = 0;
    std::string DrawerCommand;
    std::string DrawerCommandCustom;
    bool PrintTicketOnCharge = false;
    bool OpenDrawerOnCharge = false;
    bool TicketShowNIT = false;
    bool TicketShowAddress = false;
    bool TicketShowPhone = false;
    bool TicketShowSeparators = false;
    bool TicketShowCustomer = false;
    bool TicketShowSaleNumber = false;
    std::string TicketNameSize;
    std::string TicketItemLayout;
    int64_t TicketFooterLines = 0;
    bool HelpEnabled = false;

    http::Json toJSON() const;
};

class RouteTable;

// The shop's preferences: read through the read-only pool, saved in one transaction.
class ShopSettings {
public:
    explicit ShopSettings(Services& s) : s_(s) {}

    Settings GetSettings();
    // The business data and ticket message lines; the rest is kept as stored.
    Settings UpdateSettings(int64_t userId, const Settings& in);
    Settings UpdateHelpSettings(bool enabled, int64_t userId);

    void registerRoutes(RouteTable& routes);

private:
    Services& s_;
};

// Every key the store reads, in its fixed order.
const std::vector<std::string>& settingsKeys();

// The reading rules: trimming, defaults for empty or unusable values, message lines.
Settings settingsFromValues(const std::map<std::string, std::string>& values);

// Trims the lines, drops empty ones, cuts each to 48 characters and keeps at most five.
std::vector<std::string> normalizeTicketMessageLines(const std::vector<std::string>& lines);

// The request fields of a `Settings` body (the JSON keys of toJSON); the message lines go to
// `lines`, left empty when the body has none.
JsonFields settingsJsonFields(Settings& in, std::optional<std::vector<std::string>>& lines);

// A decimal integer (sign allowed) after trimming, else the default.
int64_t settingInt(const std::string& text, int64_t fallback);

}  // namespace mercavo
