#pragma once
// Files carried inside the executable (time-zone data, web assets), packed at build time.
#include <optional>
#include <span>
#include <string_view>

namespace mercavo {

struct EmbeddedFile {
    std::string_view name;
    std::string_view data;
};

// Looks a file up by its exact name; empty when missing.
std::optional<std::string_view> findEmbedded(std::span<const EmbeddedFile> files, std::string_view name);

// The IANA time-zone database (TZif files by zone name, e.g. "America/Bogota").
std::span<const EmbeddedFile> embeddedZoneInfo();

// The browser side (web/): page templates by file name ("login.mustache"), the static files
// "app.css", "app.js" and "zxing.min.js", and the brand images by file name.
std::span<const EmbeddedFile> embeddedTemplates();
std::span<const EmbeddedFile> embeddedStaticFiles();
std::span<const EmbeddedFile> embeddedBrand();

}  // namespace mercavo
