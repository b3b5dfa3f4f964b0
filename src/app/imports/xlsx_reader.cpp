// The workbook reader: libzip opens the archive in place, expat decodes the shared strings and the
// chosen worksheet in one streaming pass each. Elements are matched by local name only.
//
// Text cells: expat refuses a part that is not well-formed in its declared encoding (invalid UTF-8
// included) and hands us UTF-8 whatever the part's encoding was, so every cell text in the grid is
// valid UTF-8 and a damaged part reads as "no se pudo leer el contenido del Excel".
#include <expat.h>
#include <zip.h>

#include <algorithm>
#include <charconv>
#include <exception>
#include <memory>

#include "app/core/errors.h"
#include "app/imports/xlsx.h"
#include "util/text.h"

namespace mercavo {
namespace {

const char* const kNotAWorkbook = "el archivo no es un Excel valido";
const char* const kNoSheets = "el Excel no tiene hojas con datos";
const char* const kUnreadable = "no se pudo leer el contenido del Excel";
const char* const kIncomplete = "archivo de Excel incompleto";

// Column XFD, the last one the format has. A reference past it cannot come from a spreadsheet
// program, so such a workbook is refused rather than read with cells silently missing.
constexpr int64_t kLastColumn = kSheetColumns - 1;

std::string_view localName(std::string_view name) {
    size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// A shared string (`si`) or an inline string (`is`): its own `t`, then the `t` of each run `r`.
struct RichText {
    std::string own, runs;
    void clear() { own.clear(), runs.clear(); }
    std::string text() const { return own + runs; }
};

std::string cellValue(const std::vector<std::string>& shared, std::string_view type, std::string_view value,
                      const std::string& inlineText) {
    if (type == "s") {
        std::string_view digits = trimSpace(value);
        if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
        int64_t index = -1;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
        if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty() || index < 0 ||
            static_cast<uint64_t>(index) >= shared.size())
            return "";
        return shared[index];
    }
    if (type == "inlineStr") return inlineText;
    return std::string(value);
}

// Where an element sits; anything off the known paths is Other and its whole subtree is ignored.
enum class Kind { SharedRoot, SheetRoot, SheetData, Row, Cell, Value, Rich, OwnText, Run, RunText, Other };

Kind childKind(Kind parent, std::string_view name) {
    switch (parent) {
        case Kind::SharedRoot: return name == "si" ? Kind::Rich : Kind::Other;
        case Kind::SheetRoot: return name == "sheetData" ? Kind::SheetData : Kind::Other;
        case Kind::SheetData: return name == "row" ? Kind::Row : Kind::Other;
        case Kind::Row: return name == "c" ? Kind::Cell : Kind::Other;
        case Kind::Cell: return name == "v" ? Kind::Value : name == "is" ? Kind::Rich : Kind::Other;
        case Kind::Rich: return name == "t" ? Kind::OwnText : name == "r" ? Kind::Run : Kind::Other;
        case Kind::Run: return name == "t" ? Kind::RunText : Kind::Other;
        default: return Kind::Other;
    }
}

// One pass over one part: the shared-string table or the worksheet, as `root` says; a worksheet's
// rows go to the sink as each ends. Handlers never throw through expat; a broken limit stops the
// parser and marks the walk failed, and what the sink throws is kept for the caller.
class PartWalker {
public:
    PartWalker(Kind root, const XlsxLimits& limits, const std::vector<std::string>& shared, const RowSink* sink = nullptr)
        : root_(root), limits_(limits), shared_(shared), sink_(sink) {}

    std::vector<std::string> sharedStrings;  // the table, when walking it
    bool failed = false;
    std::exception_ptr sinkError;

    void start(XML_Parser parser, std::string_view name, const XML_Char** attrs) {
        if (stack_.size() >= limits_.depth) return stop(parser);
        Kind kind = stack_.empty() ? root_ : childKind(stack_.back(), localName(name));
        stack_.push_back(kind);
        switch (kind) {
            case Kind::Row:
                if (++rows_ > limits_.rows) return stop(parser);
                row_.clear();
                position_ = 0;
                break;
            case Kind::Cell:
                ref_.clear(), type_.clear(), value_.clear(), inline_.clear();
                for (size_t i = 0; attrs[i] != nullptr; i += 2) {
                    std::string_view attr = localName(attrs[i]);
                    if (attr == "r") ref_ = attrs[i + 1];
                    if (attr == "t") type_ = attrs[i + 1];
                }
                break;
            case Kind::Value: value_.clear(); break;
            case Kind::Rich: rich_.clear(); break;
            case Kind::OwnText: rich_.own.clear(); break;
            default: break;
        }
    }

    void end(XML_Parser parser) {
        Kind kind = stack_.back();
        stack_.pop_back();
        if (kind == Kind::Rich && stack_.back() == Kind::SharedRoot) {
            std::string text = rich_.text();
            sharedBytes_ += text.size();
            if (sharedStrings.size() >= limits_.sharedStrings || sharedBytes_ > limits_.textBytes) return stop(parser);
            sharedStrings.push_back(std::move(text));
        } else if (kind == Kind::Rich) {
            inline_ = rich_.text();
        } else if (kind == Kind::Cell) {
            placeCell(parser);
        } else if (kind == Kind::Row) {
            try {
                (*sink_)(std::move(row_));
            } catch (...) {
                sinkError = std::current_exception();
                return stop(parser);
            }
            row_.clear();
        }
    }

    void text(XML_Parser parser, std::string_view chars) {
        std::string* target = nullptr;
        switch (stack_.empty() ? Kind::Other : stack_.back()) {
            case Kind::Value: target = &value_; break;
            case Kind::OwnText: target = &rich_.own; break;
            case Kind::RunText: target = &rich_.runs; break;
            default: return;
        }
        size_t held = target == &value_ ? value_.size() : rich_.own.size() + rich_.runs.size();
        if (held + chars.size() > limits_.cellBytes) return stop(parser);
        target->append(chars);
    }

    void stop(XML_Parser parser) {
        failed = true;
        XML_StopParser(parser, XML_FALSE);
    }

private:
    void placeCell(XML_Parser parser) {
        auto& row = row_;
        int64_t column = cellColumnIndex(ref_);
        if (column < 0) column = position_;
        ++position_;
        if (column > kLastColumn) return stop(parser);
        std::string text = cellValue(shared_, type_, value_, inline_);
        auto width = static_cast<size_t>(column) + 1;
        if (width > row.size()) {
            cells_ += width - row.size();
            if (cells_ > limits_.cells) return stop(parser);
            row.resize(width);
        }
        gridBytes_ += text.size();
        if (gridBytes_ > limits_.textBytes) return stop(parser);
        row[column] = std::move(text);
    }

    Kind root_;
    const XlsxLimits& limits_;
    const std::vector<std::string>& shared_;
    const RowSink* sink_;
    std::vector<Kind> stack_;
    std::vector<std::string> row_;  // the row being read
    RichText rich_;
    std::string ref_, type_, value_, inline_;
    int64_t position_ = 0;
    uint64_t rows_ = 0, cells_ = 0, gridBytes_ = 0, sharedBytes_ = 0;
};

struct ParserDeleter {
    void operator()(XML_Parser p) const { XML_ParserFree(p); }
};
struct FileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// Decodes entry `index` through `walker`. Reading stops at `budget` inflated bytes whatever the
// entry declares (libzip itself inflates past a declared size), and the budget left is passed on
// to the next part. An entry that cannot be opened or inflated fails with `readFailure`.
void decodePart(zip_t* za, zip_uint64_t index, PartWalker& walker, uint64_t& budget, const char* readFailure) {
    zip_stat_t st;
    if (zip_stat_index(za, index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) && st.size > budget)
        throw bizErr(kUnreadable);
    std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(za, index, 0));
    if (!file) throw bizErr(readFailure);

    std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreate(nullptr));
    if (!parser) throw std::bad_alloc();
    struct Context {
        XML_Parser parser;
        PartWalker* walker;
    } ctx{parser.get(), &walker};
    XML_SetUserData(parser.get(), &ctx);
    XML_SetElementHandler(
        parser.get(),
        [](void* data, const XML_Char* name, const XML_Char** attrs) {
            auto* c = static_cast<Context*>(data);
            try {
                c->walker->start(c->parser, name, attrs);
            } catch (...) {  // out of memory inside a handler: stop, never unwind through expat
                c->walker->stop(c->parser);
            }
        },
        [](void* data, const XML_Char*) {
            auto* c = static_cast<Context*>(data);
            try {
                c->walker->end(c->parser);
            } catch (...) {
                c->walker->stop(c->parser);
            }
        });
    XML_SetCharacterDataHandler(parser.get(), [](void* data, const XML_Char* chars, int len) {
        auto* c = static_cast<Context*>(data);
        try {
            c->walker->text(c->parser, std::string_view(chars, static_cast<size_t>(len)));
        } catch (...) {
            c->walker->stop(c->parser);
        }
    });
    // Workbook parts never carry a document type; refusing one rules out entity expansion.
    XML_SetStartDoctypeDeclHandler(parser.get(), [](void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        auto* c = static_cast<Context*>(data);
        c->walker->stop(c->parser);
    });

    std::vector<char> chunk(64 * 1024);
    for (;;) {
        zip_int64_t n = zip_fread(file.get(), chunk.data(), chunk.size());
        if (n < 0) throw bizErr(readFailure);
        if (static_cast<uint64_t>(n) > budget) throw bizErr(kUnreadable);
        budget -= static_cast<uint64_t>(n);
        if (XML_Parse(parser.get(), chunk.data(), static_cast<int>(n), n == 0) != XML_STATUS_OK || walker.failed) {
            if (walker.sinkError) std::rethrow_exception(walker.sinkError);
            throw bizErr(kUnreadable);
        }
        if (n == 0) break;
    }
}

struct ArchiveCloser {
    void operator()(zip_t* za) const { zip_discard(za); }
};

}  // namespace

int64_t cellColumnIndex(std::string_view ref) {
    int64_t index = 0;
    size_t i = 0;
    for (; i < ref.size(); ++i) {
        char c = ref[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c < 'A' || c > 'Z') break;
        // Stops growing far past any real column, so a long run of letters cannot overflow.
        index = std::min<int64_t>(index * 26 + (c - 'A' + 1), int64_t{1} << 40);
    }
    return i == 0 ? -1 : index - 1;
}

Grid ParseCatalogXLSX(std::string_view bytes) { return ParseCatalogXLSX(bytes, XlsxLimits{}); }

Grid ParseCatalogXLSX(std::string_view bytes, const XlsxLimits& limits) {
    Grid grid;
    readCatalogXLSX(bytes, limits, [&](std::vector<std::string>&& cells) { grid.push_back(std::move(cells)); });
    return grid;
}

void readCatalogXLSX(std::string_view bytes, const XlsxLimits& limits, const RowSink& sink) {
    // libzip reads an empty file as an empty archive; for us it is simply not a workbook.
    if (bytes.empty()) throw bizErr(kNotAWorkbook);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (!src) throw std::bad_alloc();
    std::unique_ptr<zip_t, ArchiveCloser> za(zip_open_from_source(src, ZIP_RDONLY, &error));
    zip_error_fini(&error);
    if (!za) {
        zip_source_free(src);
        throw bizErr(kNotAWorkbook);
    }

    uint64_t budget = limits.inflatedBytes;
    std::vector<std::string> shared;
    std::string sheetName;
    zip_int64_t sheetIndex = -1;
    zip_int64_t entries = zip_get_num_entries(za.get(), 0);
    for (zip_int64_t i = 0; i < entries; ++i) {
        const char* raw = zip_get_name(za.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (raw == nullptr) continue;
        std::string_view name(raw);
        if (name == "xl/sharedStrings.xml") {
            PartWalker walker(Kind::SharedRoot, limits, shared);
            decodePart(za.get(), static_cast<zip_uint64_t>(i), walker, budget, kUnreadable);
            shared = std::move(walker.sharedStrings);
        } else if (name.starts_with("xl/worksheets/sheet") && name.ends_with(".xml") &&
                   (sheetIndex < 0 || name < sheetName)) {
            sheetName = name;
            sheetIndex = i;
        }
    }
    if (sheetIndex < 0) throw bizErr(kNoSheets);

    PartWalker walker(Kind::SheetRoot, limits, shared, &sink);
    decodePart(za.get(), static_cast<zip_uint64_t>(sheetIndex), walker, budget, kIncomplete);
}

}  // namespace mercavo
