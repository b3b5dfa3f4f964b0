#include "app/imports/catalog_file.h"

#include <csv.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "app/core/errors.h"
#include "util/text.h"

namespace mercavo {
namespace {

// ---- Text helpers -------------------------------------------------------------------------------

// Byte length of the Unicode white-space character starting at `at`, or 0 when there is none
// there. Spreadsheets often carry no-break spaces around titles and values.
size_t spaceAt(std::string_view s, size_t at) {
    auto byte = [&](size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0; };
    unsigned char c = byte(at);
    if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
    if (c == 0xC2 && (byte(at + 1) == 0x85 || byte(at + 1) == 0xA0)) return 2;
    if (c == 0xE1 && byte(at + 1) == 0x9A && byte(at + 2) == 0x80) return 3;                          // U+1680
    if (c == 0xE2 && byte(at + 1) == 0x80) {
        unsigned char d = byte(at + 2);
        if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF) return 3;  // U+2000–200A, 2028, 2029, 202F
    }
    if (c == 0xE2 && byte(at + 1) == 0x81 && byte(at + 2) == 0x9F) return 3;  // U+205F
    if (c == 0xE3 && byte(at + 1) == 0x80 && byte(at + 2) == 0x80) return 3;  // U+3000
    return 0;
}

// Trims Unicode white space from both ends.
std::string trimText(std::string_view s) {
    while (size_t n = spaceAt(s, 0)) s.remove_prefix(n);
    for (bool trimmed = true; trimmed;) {
        trimmed = false;
        for (size_t k = 1; k <= 3 && k <= s.size() && !trimmed; ++k)
            if (spaceAt(s, s.size() - k) == k) s.remove_suffix(k), trimmed = true;
    }
    return std::string(s);
}

// Windows-1252, what Excel in Spanish saves a "CSV (delimitado por comas)" as. 0xA0–0xFF equal
// Latin-1; the five bytes the code page leaves undefined become U+FFFD.
std::string windows1252ToUTF8(std::string_view s) {
    static constexpr std::array<uint16_t, 32> k80to9F = {
        0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
    std::string out;
    out.reserve(s.size() + s.size() / 8);
    for (unsigned char c : s) appendUTF8(out, c >= 0x80 && c <= 0x9F ? k80to9F[c - 0x80] : c);
    return out;
}

// ---- CSV ----------------------------------------------------------------------------------------

// A hostile CSV of nothing but separators would otherwise cost 32 bytes of memory per byte.
constexpr size_t kMaxCSVCells = XlsxLimits{}.cells;

struct CSVBuilder {
    Grid grid;
    std::vector<std::string> record;
    size_t cells = 0;
    bool failed = false;  // too many cells or out of memory; callbacks never throw through libcsv
};

// ---- Header ---------------------------------------------------------------------------------------

enum Field { Barcode, Name, Category, Supplier, Stock, MinStock, Purchase, Sale, Active, FieldCount };

struct Title {
    std::string_view folded;
    Field field;
};
constexpr Title kTitles[] = {
    {"codigo", Barcode},          {"codigo de barras", Barcode}, {"barras", Barcode},
    {"producto", Name},           {"nombre", Name},              {"categoria", Category},
    {"proveedor", Supplier},      {"cantidad", Stock},           {"cantidad actual", Stock},
    {"stock", Stock},             {"cantidad minima", MinStock}, {"minimo", MinStock},
    {"min", MinStock},            {"costo compra", Purchase},    {"costo de compra", Purchase},
    {"costo", Purchase},          {"precio venta", Sale},        {"precio de venta", Sale},
    {"precio", Sale},             {"estado", Active},
};

}  // namespace

std::string foldHeader(std::string_view title) {
    std::string out;
    bool pendingSpace = false;
    for (size_t i = 0; i < title.size();) {
        if (size_t n = spaceAt(title, i)) {
            pendingSpace = true;
            i += n;
            continue;
        }
        if (pendingSpace && !out.empty()) out += ' ';
        pendingSpace = false;
        auto c = static_cast<unsigned char>(title[i]);
        if (c >= 'A' && c <= 'Z') {
            out += static_cast<char>(c - 'A' + 'a');
            ++i;
            continue;
        }
        if (c == 0xC3 && i + 1 < title.size()) {
            auto d = static_cast<unsigned char>(title[i + 1]);
            if (d >= 0x80 && d <= 0x9E && d != 0x97) d += 0x20;  // Latin-1 capitals (not ×) to lower case
            const char* plain = nullptr;
            switch (d) {
                case 0xA1: plain = "a"; break;
                case 0xA9: plain = "e"; break;
                case 0xAD: plain = "i"; break;
                case 0xB3: plain = "o"; break;
                case 0xBA: case 0xBC: plain = "u"; break;
                case 0xB1: plain = "n"; break;
            }
            if (plain) out += plain;
            else out += {static_cast<char>(c), static_cast<char>(d)};
            i += 2;
            continue;
        }
        out += static_cast<char>(c);
        ++i;
    }
    return out;
}

int64_t importNumber(std::string_view text) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') continue;
        int digit = c - '0';
        value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
    }
    return value;
}

http::Json ImportRow::toJSON() const {
    return http::Json{{"barcode", Barcode},
                      {"name", Name},
                      {"category", Category},
                      {"supplier", Supplier},
                      {"stock", http::jsonNumber(Stock)},
                      {"min_stock", http::jsonNumber(MinStock)},
                      {"purchase", Purchase},
                      {"sale", Sale},
                      {"active", Active ? http::Json(*Active) : http::Json(nullptr)}};
}

Grid parseCatalogCSV(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    std::string text = isValidUTF8(bytes) ? std::string(bytes) : windows1252ToUTF8(bytes);

    // A carriage return before a line feed is part of the line end, inside quotes too; a lone one
    // stays in its field.
    std::string lines;
    lines.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) lines += text[i];

    std::string_view firstLine = std::string_view(lines).substr(0, lines.find('\n'));
    auto commas = std::count(firstLine.begin(), firstLine.end(), ',');
    auto semicolons = std::count(firstLine.begin(), firstLine.end(), ';');
    unsigned char separator = commas > semicolons ? ',' : ';';

    csv_parser parser;
    if (csv_init(&parser, 0) != 0) throw bizErr("no se pudo leer el archivo CSV");  // 0: lenient quotes
    struct Release {
        csv_parser* p;
        ~Release() { csv_free(p); }
    } release{&parser};
    csv_set_delim(&parser, separator);
    csv_set_space_func(&parser, [](unsigned char) { return 0; });                      // keep spaces around fields
    csv_set_term_func(&parser, [](unsigned char c) { return c == '\n' ? 1 : 0; });  // records end at LF only

    CSVBuilder builder;
    auto onField = [](void* data, size_t len, void* out) {
        auto* b = static_cast<CSVBuilder*>(out);
        if (b->failed || ++b->cells > kMaxCSVCells) return void(b->failed = true);
        try {
            b->record.emplace_back(data ? static_cast<const char*>(data) : "", data ? len : 0);
        } catch (...) {
            b->failed = true;
        }
    };
    auto onRecord = [](int, void* out) {
        auto* b = static_cast<CSVBuilder*>(out);
        if (b->failed) return;
        try {
            b->grid.push_back(std::move(b->record));
        } catch (...) {
            b->failed = true;
        }
        b->record.clear();
    };
    // libcsv skips blank lines by itself.
    if (csv_parse(&parser, lines.data(), lines.size(), onField, onRecord, &builder) != lines.size() ||
        csv_fini(&parser, onField, onRecord, &builder) != 0 || builder.failed)
        throw bizErr("no se pudo leer el archivo CSV");
    return std::move(builder.grid);
}

std::vector<ImportRow> gridToImportRows(const Grid& grid) {
    if (grid.empty()) throw bizErr("el archivo esta vacio");
    std::array<int64_t, FieldCount> column;
    column.fill(-1);
    for (size_t i = 0; i < grid[0].size(); ++i) {
        std::string folded = foldHeader(grid[0][i]);
        for (const auto& t : kTitles)
            if (t.folded == folded && column[t.field] < 0) column[t.field] = static_cast<int64_t>(i);
    }
    if (column[Barcode] < 0)
        throw bizErr("no se reconocio la columna Codigo. Usa el archivo exportado o uno con el mismo formato.");
    if (column[Name] < 0)
        throw bizErr("no se reconocio la columna Producto. Usa el archivo exportado o uno con el mismo formato.");

    std::vector<ImportRow> rows;
    for (size_t r = 1; r < grid.size(); ++r) {
        const auto& cells = grid[r];
        auto cell = [&](Field f) {
            int64_t c = column[f];
            return c >= 0 && static_cast<size_t>(c) < cells.size() ? trimText(cells[c]) : std::string();
        };
        ImportRow row;
        row.Barcode = cell(Barcode);
        row.Name = cell(Name);
        if (row.Barcode.empty() && row.Name.empty()) continue;
        row.Category = cell(Category);
        row.Supplier = cell(Supplier);
        row.Stock = static_cast<double>(importNumber(cell(Stock)));
        row.MinStock = static_cast<double>(importNumber(cell(MinStock)));
        row.Purchase = importNumber(cell(Purchase));
        row.Sale = importNumber(cell(Sale));
        std::string state = foldHeader(cell(Active));
        if (!state.empty()) row.Active = state.find("inact") == std::string::npos;
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<ImportRow> ParseCatalogFile(std::string_view bytes) {
    bool workbook = bytes.starts_with(std::string_view("PK\x03\x04", 4));
    return gridToImportRows(workbook ? ParseCatalogXLSX(bytes) : parseCatalogCSV(bytes));
}

}  // namespace mercavo
