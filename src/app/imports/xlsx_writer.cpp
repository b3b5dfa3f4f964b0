// The catalogue workbook writer: four fixed parts plus one worksheet, zipped with libzip in memory
// and then copied to the stream. The worksheet's XML is made row by row as libzip deflates it.
#include <zip.h>

#include <array>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "app/imports/xlsx.h"
#include "util/text.h"

namespace mercavo {
namespace {

constexpr const char* kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

std::string contentTypesXML() {
    return std::string(kDeclaration) +
           "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
           "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
           "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
           "<Override PartName=\"/xl/workbook.xml\" "
           "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
           "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
           "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
           "</Types>";
}

std::string packageRelsXML() {
    return std::string(kDeclaration) +
           "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
           "<Relationship Id=\"rId1\" "
           "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
           "Target=\"xl/workbook.xml\"/>"
           "</Relationships>";
}

std::string workbookXML(std::string_view sheetName) {
    return std::string(kDeclaration) +
           "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
           "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
           "<sheets><sheet name=\"" +
           sanitizeSheetName(sheetName) +
           "\" sheetId=\"1\" r:id=\"rId1\"/></sheets>"
           "</workbook>";
}

std::string workbookRelsXML() {
    return std::string(kDeclaration) +
           "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
           "<Relationship Id=\"rId1\" "
           "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
           "Target=\"worksheets/sheet1.xml\"/>"
           "</Relationships>";
}

// Column letters: bijective base 26, so 0 is "A", 25 "Z", 26 "AA".
std::string columnLetters(size_t index) {
    std::string letters;
    size_t n = index + 1;
    while (n > 0) {
        --n;
        letters.insert(letters.begin(), static_cast<char>('A' + n % 26));
        n /= 26;
    }
    return letters;
}

// Zero, or one to nine digits without a leading zero: small enough that every spreadsheet program
// keeps it exact, and never a barcode with leading zeros.
bool writesAsNumber(std::string_view text) {
    if (text == "0") return true;
    if (text.empty() || text.size() > 9 || text[0] == '0') return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

void appendRow(std::string& xml, size_t rowNumber, const std::vector<std::string>& cells) {
    std::string number = std::to_string(rowNumber);
    xml += "<row r=\"" + number + "\">";
    for (size_t col = 0; col < cells.size(); ++col) {
        std::string ref = columnLetters(col) + number;
        if (col > 0 && writesAsNumber(cells[col])) {
            xml += "<c r=\"" + ref + "\"><v>" + cells[col] + "</v></c>";
        } else {
            xml += "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">";
            xml += xlsxEscape(cells[col]);
            xml += "</t></is></c>";
        }
    }
    xml += "</row>";
}

// The worksheet part, made a row at a time while libzip reads it: the XML of a large sheet, its
// texts escaped (an ampersand becomes five bytes), would otherwise exist whole beside the sheet's
// own texts. A first pass counts its bytes, since libzip writes an entry of unknown size with
// Zip64 fields that the workbook's entries do not have.
class WorksheetXML {
public:
    WorksheetXML(const std::vector<std::string>& header, const Grid& rows)
        : header_(header), rows_(rows), rowCount_((header.empty() ? 0 : 1) + rows.size()) {
        zip_error_init(&error);
        while (next()) size_ += piece_.size();
        rewind();
    }
    ~WorksheetXML() { zip_error_fini(&error); }

    uint64_t size() const { return size_; }
    void rewind() {
        part_ = 0;
        piece_.clear();
        offset_ = 0;
    }
    // Copies the next bytes of the part to `out`, at most `len`; 0 at its end.
    size_t read(char* out, size_t len) {
        size_t done = 0;
        while (done < len && (offset_ < piece_.size() || next())) {
            size_t n = std::min(len - done, piece_.size() - offset_);
            std::memcpy(out + done, piece_.data() + offset_, n);
            offset_ += n;
            done += n;
        }
        return done;
    }

    zip_error_t error;

private:
    // Makes the next piece: the opening, one row (the header first), or the closing. False after the last.
    bool next() {
        piece_.clear();
        offset_ = 0;
        if (part_ == 0) {
            piece_ = std::string(kDeclaration) +
                     "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
        } else if (part_ <= rowCount_) {
            const bool header = !header_.empty();
            appendRow(piece_, part_, header && part_ == 1 ? header_ : rows_[part_ - 1 - (header ? 1 : 0)]);
        } else if (part_ == rowCount_ + 1) {
            piece_ = "</sheetData></worksheet>";
        } else {
            return false;
        }
        ++part_;
        return true;
    }

    const std::vector<std::string>& header_;
    const Grid& rows_;
    size_t rowCount_;
    uint64_t size_ = 0;
    size_t part_ = 0;  // 0 the opening, 1.. the rows, then the closing
    std::string piece_;
    size_t offset_ = 0;
};

// The worksheet as a libzip source.
zip_int64_t worksheetSource(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* sheet = static_cast<WorksheetXML*>(state);
    switch (cmd) {
        case ZIP_SOURCE_OPEN: sheet->rewind(); return 0;
        case ZIP_SOURCE_READ:
            try {
                return static_cast<zip_int64_t>(sheet->read(static_cast<char*>(data), len));
            } catch (...) {  // out of memory: never unwind through libzip
                zip_error_set(&sheet->error, ZIP_ER_MEMORY, 0);
                return -1;
            }
        case ZIP_SOURCE_CLOSE: return 0;
        case ZIP_SOURCE_STAT: {
            zip_stat_t* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &sheet->error);
            if (!st) return -1;
            zip_stat_init(st);
            st->size = sheet->size();
            st->valid |= ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR: return zip_error_to_data(&sheet->error, data, len);
        case ZIP_SOURCE_FREE: return 0;  // the sheet belongs to the writer
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default: zip_error_set(&sheet->error, ZIP_ER_OPNOTSUPP, 0); return -1;
    }
}

struct ZipDeleter {
    void operator()(zip_t* za) const { zip_discard(za); }
};
struct SourceDeleter {
    void operator()(zip_source_t* src) const { zip_source_free(src); }
};

[[noreturn]] void zipFailure(const char* step, zip_error_t* error) {
    throw std::runtime_error(std::string("xlsx: ") + step + ": " + zip_error_strerror(error));
}

uint16_t le16(const std::string& b, size_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}
uint32_t le32(const std::string& b, size_t at) { return le16(b, at) | static_cast<uint32_t>(le16(b, at + 2)) << 16; }

// libzip always stamps an entry with a time (its DOS conversion clamps anything before 1980, so
// even a set DOS time of zero comes out as a 1980 date). The workbook carries no modification
// time, so the DOS time and date of every local and central header are zeroed afterwards. They
// are not covered by the CRC, and libzip writes no extra timestamp fields, so nothing else changes.
void clearEntryTimes(std::string& archive) {
    constexpr size_t kEndRecord = 22;  // no archive comment
    if (archive.size() < kEndRecord || le32(archive, archive.size() - kEndRecord) != 0x06054b50)
        throw std::runtime_error("xlsx: unexpected archive layout");
    size_t end = archive.size() - kEndRecord;
    size_t entries = le16(archive, end + 10);
    size_t at = le32(archive, end + 16);
    for (size_t i = 0; i < entries; ++i) {
        if (at + 46 > end || le32(archive, at) != 0x02014b50) throw std::runtime_error("xlsx: unexpected archive layout");
        std::memset(&archive[at + 12], 0, 4);
        size_t local = le32(archive, at + 42);
        if (local + 30 > archive.size() || le32(archive, local) != 0x04034b50)
            throw std::runtime_error("xlsx: unexpected archive layout");
        std::memset(&archive[local + 10], 0, 4);
        at += 46 + le16(archive, at + 28) + le16(archive, at + 30) + le16(archive, at + 32);
    }
}

// The fixed parts in their order, then the worksheet, each deflated, as one archive in memory.
std::string buildArchive(const std::vector<std::pair<const char*, std::string>>& parts, WorksheetXML& sheet) {
    zip_error_t error;
    zip_error_init(&error);
    std::unique_ptr<zip_source_t, SourceDeleter> buffer(zip_source_buffer_create(nullptr, 0, 0, &error));
    if (!buffer) zipFailure("buffer", &error);
    std::unique_ptr<zip_t, ZipDeleter> za(zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error));
    if (!za) zipFailure("open", &error);
    zip_source_keep(buffer.get());  // the archive's close must leave the written bytes to us

    auto add = [&](const char* name, zip_source_t* src) {
        if (!src) zipFailure("source", zip_get_error(za.get()));
        zip_int64_t index = zip_file_add(za.get(), name, src, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(src);
            zipFailure("add", zip_get_error(za.get()));
        }
        if (zip_set_file_compression(za.get(), static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 6) < 0)
            zipFailure("compression", zip_get_error(za.get()));
    };
    for (const auto& [name, content] : parts) add(name, zip_source_buffer(za.get(), content.data(), content.size(), 0));
    add("xl/worksheets/sheet1.xml", zip_source_function(za.get(), worksheetSource, &sheet));
    if (zip_close(za.get()) < 0) zipFailure("close", zip_get_error(za.get()));
    za.release();  // closed: freed by zip_close

    std::string archive;
    if (zip_source_open(buffer.get()) < 0) zipFailure("reopen", zip_source_error(buffer.get()));
    std::array<char, 4096> piece;
    zip_int64_t n;
    while ((n = zip_source_read(buffer.get(), piece.data(), piece.size())) > 0) archive.append(piece.data(), n);
    bool failed = n < 0;
    zip_source_close(buffer.get());
    if (failed) zipFailure("read", zip_source_error(buffer.get()));
    clearEntryTimes(archive);
    return archive;
}

}  // namespace

std::string xlsxEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default:
                // XML 1.0 allows no other control characters, not even as references.
                if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') break;
                out += c;
        }
    }
    return out;
}

std::string sanitizeSheetName(std::string_view name) {
    std::string clean(trimSpace(name));
    if (clean.empty()) clean = "Hoja1";
    for (char& c : clean)
        if (std::strchr("\\/?*[]:", c) != nullptr) c = ' ';
    // Spreadsheet programs refuse names over 31 bytes; cut before a whole character, never inside one.
    if (clean.size() > 31) {
        size_t cut = 31;
        while (cut > 0 && (static_cast<unsigned char>(clean[cut]) & 0xC0) == 0x80) --cut;
        clean.resize(cut);
    }
    return xlsxEscape(clean);
}

void WriteCatalogXLSX(std::ostream& out, std::string_view sheetName, const std::vector<std::string>& header,
                      const Grid& rows) {
    WorksheetXML sheet(header, rows);
    std::string archive = buildArchive(
        {
            {"[Content_Types].xml", contentTypesXML()},
            {"_rels/.rels", packageRelsXML()},
            {"xl/workbook.xml", workbookXML(sheetName)},
            {"xl/_rels/workbook.xml.rels", workbookRelsXML()},
        },
        sheet);
    for (size_t at = 0; at < archive.size(); at += 4096) {
        size_t n = std::min<size_t>(4096, archive.size() - at);
        if (!out.write(archive.data() + at, static_cast<std::streamsize>(n)))
            throw std::runtime_error("xlsx: writing the workbook failed");
    }
    if (!out.flush()) throw std::runtime_error("xlsx: writing the workbook failed");
}

}  // namespace mercavo
