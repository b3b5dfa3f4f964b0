#include "app/imports/catalog_file.h"

#include <csv.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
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

// The bytes go to libcsv in pieces of this size, so the text is never copied whole.
constexpr size_t kCSVPiece = 64 << 10;

// One record at a time, handed to the sink when it ends. A field longer than a spreadsheet cell or
// a record wider than a sheet came from no spreadsheet program: refused, which also bounds what one
// record can cost.
struct CSVReader {
    CSVReader(const RowSink& sink, bool windows1252) : sink(sink), windows1252(windows1252) {}

    const RowSink& sink;
    bool windows1252;
    std::vector<std::string> record;
    bool failed = false;       // callbacks never throw through libcsv
    std::exception_ptr error;  // what the sink threw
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

void readCatalogCSV(std::string_view bytes, const RowSink& sink) {
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    // Separators, quotes and line ends are the same bytes in Windows-1252 as in UTF-8, so libcsv
    // reads the bytes as they are and each field is converted on its own.
    CSVReader reader(sink, !isValidUTF8(bytes));

    std::string_view firstLine = bytes.substr(0, bytes.find('\n'));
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

    auto onField = [](void* data, size_t len, void* out) {
        auto* r = static_cast<CSVReader*>(out);
        if (r->failed || r->record.size() >= kSheetColumns || len > kCellBytes) return void(r->failed = true);
        try {
            std::string_view raw(data ? static_cast<const char*>(data) : "", data ? len : 0);
            r->record.push_back(r->windows1252 ? windows1252ToUTF8(raw) : std::string(raw));
            if (r->record.back().size() > kCellBytes) r->failed = true;
        } catch (...) {
            r->failed = true;
        }
    };
    auto onRecord = [](int, void* out) {
        auto* r = static_cast<CSVReader*>(out);
        if (r->failed) return;
        try {
            r->sink(std::move(r->record));
        } catch (...) {
            r->error = std::current_exception();
            r->failed = true;
        }
        r->record.clear();
    };

    // A carriage return right before a line feed is part of the line end, inside quotes too; a lone
    // one stays in its field. libcsv skips blank lines by itself.
    std::string piece;
    for (size_t at = 0; at < bytes.size() && !reader.failed;) {
        piece.clear();
        for (size_t end = std::min(bytes.size(), at + kCSVPiece); at < end; ++at)
            if (!(bytes[at] == '\r' && at + 1 < bytes.size() && bytes[at + 1] == '\n')) piece += bytes[at];
        if (csv_parse(&parser, piece.data(), piece.size(), onField, onRecord, &reader) != piece.size())
            reader.failed = true;
    }
    if (!reader.failed && csv_fini(&parser, onField, onRecord, &reader) != 0) reader.failed = true;
    if (reader.error) std::rethrow_exception(reader.error);
    if (reader.failed) throw bizErr("no se pudo leer el archivo CSV");
}

Grid parseCatalogCSV(std::string_view bytes) {
    Grid grid;
    readCatalogCSV(bytes, [&](std::vector<std::string>&& cells) { grid.push_back(std::move(cells)); });
    return grid;
}

void checkImportRowCount(size_t rows) {
    if (rows > kMaxImportRows) throw bizErr(fmt::format("el archivo tiene mas de {} filas", kMaxImportRows));
}

namespace {

// Turns a sheet's rows, as a reader hands them on, into product rows; the first is the header.
class ImportRowsBuilder {
public:
    void add(const std::vector<std::string>& cells) {
        if (!header_) return readHeader(cells);
        auto cell = [&](Field f) {
            int64_t c = column_[f];
            return c >= 0 && static_cast<size_t>(c) < cells.size() ? trimText(cells[c]) : std::string();
        };
        ImportRow row;
        row.Barcode = cell(Barcode);
        row.Name = cell(Name);
        if (row.Barcode.empty() && row.Name.empty()) return;
        checkImportRowCount(rows_.size() + 1);
        row.Category = cell(Category);
        row.Supplier = cell(Supplier);
        row.Stock = static_cast<double>(importNumber(cell(Stock)));
        row.MinStock = static_cast<double>(importNumber(cell(MinStock)));
        row.Purchase = importNumber(cell(Purchase));
        row.Sale = importNumber(cell(Sale));
        std::string state = foldHeader(cell(Active));
        if (!state.empty()) row.Active = state.find("inact") == std::string::npos;
        rows_.push_back(std::move(row));
    }

    std::vector<ImportRow> finish() {
        if (!header_) throw bizErr("el archivo esta vacio");
        return std::move(rows_);
    }

private:
    // For each title from left to right, the first column that maps to a field owns it.
    void readHeader(const std::vector<std::string>& titles) {
        column_.fill(-1);
        for (size_t i = 0; i < titles.size(); ++i) {
            std::string folded = foldHeader(titles[i]);
            for (const auto& t : kTitles)
                if (t.folded == folded && column_[t.field] < 0) column_[t.field] = static_cast<int64_t>(i);
        }
        if (column_[Barcode] < 0)
            throw bizErr("no se reconocio la columna Codigo. Usa el archivo exportado o uno con el mismo formato.");
        if (column_[Name] < 0)
            throw bizErr("no se reconocio la columna Producto. Usa el archivo exportado o uno con el mismo formato.");
        header_ = true;
    }

    bool header_ = false;
    std::array<int64_t, FieldCount> column_;
    std::vector<ImportRow> rows_;
};

}  // namespace

std::vector<ImportRow> gridToImportRows(const Grid& grid) {
    ImportRowsBuilder builder;
    for (const auto& cells : grid) builder.add(cells);
    return builder.finish();
}

std::vector<ImportRow> ParseCatalogFile(std::string_view bytes) {
    ImportRowsBuilder builder;
    auto sink = [&](std::vector<std::string>&& cells) { builder.add(cells); };
    if (bytes.starts_with(std::string_view("PK\x03\x04", 4)))
        readCatalogXLSX(bytes, XlsxLimits{}, sink);
    else
        readCatalogCSV(bytes, sink);
    return builder.finish();
}

std::string encodePreview(const std::vector<ImportRow>& rows) {
    std::string out = "{\"rows\":[";
    for (size_t i = 0; i < rows.size(); ++i) {
        if (i > 0) out += ',';
        out += http::encodeJSON(rows[i].toJSON());
        if (out.size() > http::kImportBodyLimit) throw bizErr("el archivo es demasiado grande para importarlo");
    }
    out += fmt::format("],\"count\":{}}}", rows.size());
    return out;
}

}  // namespace mercavo
