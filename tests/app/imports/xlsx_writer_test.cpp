/*
 * Checks the bytes WriteCatalogXLSX puts out, mostly by writing a small catalogue into a string
 * and reading its entries back with readZip. Entries are picked by position, 2 for the workbook
 * and 4 for the worksheet, so the order fixed in the first test matters to the later ones. The
 * timestamp test walks the zip headers itself, and the last one writes to a stream that stops
 * accepting data. Escaping and sheet names are also tested directly.
 */
#include <gtest/gtest.h>

#include <streambuf>

#include "app/imports/workbook_fixture.h"

namespace mercavo {
namespace {

using test::readZip;
using test::writeWorkbook;

// Each of the five parts starts with this declaration and its line break.
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

TEST(xlsx_writer, FivePartsInOrderWithExactTexts) {
    auto entries = readZip(writeWorkbook("Catalogo", {"Codigo", "Cantidad"}, {{"007", "12"}}));
    ASSERT_EQ(entries.size(), 5u);
    const char* names[] = {"[Content_Types].xml", "_rels/.rels", "xl/workbook.xml", "xl/_rels/workbook.xml.rels",
                           "xl/worksheets/sheet1.xml"};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(entries[i].name, names[i]);
        EXPECT_EQ(entries[i].method, ZIP_CM_DEFLATE) << names[i];
    }
    EXPECT_EQ(entries[0].content,
              kDecl +
                  "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                  "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                  "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                  "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/"
                  "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
                  "<Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"application/"
                  "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/></Types>");
    EXPECT_EQ(entries[1].content,
              kDecl +
                  "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                  "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                  "relationships/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>");
    EXPECT_EQ(entries[2].content,
              kDecl +
                  "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                  "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
                  "<sheet name=\"Catalogo\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>");
    EXPECT_EQ(entries[3].content,
              kDecl +
                  "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                  "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                  "relationships/worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>");
    // The barcode keeps its leading zeros as text; the quantity is a number.
    EXPECT_EQ(entries[4].content,
              kDecl +
                  "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>"
                  "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t xml:space=\"preserve\">Codigo</t></is></c>"
                  "<c r=\"B1\" t=\"inlineStr\"><is><t xml:space=\"preserve\">Cantidad</t></is></c></row>"
                  "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t xml:space=\"preserve\">007</t></is></c>"
                  "<c r=\"B2\"><v>12</v></c></row></sheetData></worksheet>");
}

// The casts to unsigned char matter where char is signed: a byte of 0x80 or more would otherwise
// turn negative and set the upper bits of the result.
uint16_t le16(const std::string& b, size_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}
uint32_t le32(const std::string& b, size_t at) { return le16(b, at) | static_cast<uint32_t>(le16(b, at + 2)) << 16; }

// No entry carries a modification time: DOS time and date zero in both headers, no extra fields
// (where extended timestamps would live).
TEST(xlsx_writer, EntriesCarryNoTime) {
    std::string zip = writeWorkbook("Catalogo", {"Codigo"}, {{"1"}});
    // The end record is 22 bytes long when the archive has no comment; the signature check that
    // follows confirms it starts here.
    size_t end = zip.size() - 22;
    ASSERT_EQ(le32(zip, end), 0x06054b50u);
    ASSERT_EQ(le16(zip, end + 10), 5);
    // Offset 16 of the end record says where the central directory begins, and offset 10 above
    // gives the number of entries.
    size_t at = le32(zip, end + 16);
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(le32(zip, at), 0x02014b50u);
        EXPECT_EQ(le16(zip, at + 10), ZIP_CM_DEFLATE);
        // The time and the date are two bytes each, side by side, so one four-byte read covers
        // both. The local header holds them at offset 10 instead of 12.
        EXPECT_EQ(le32(zip, at + 12), 0u) << "central time/date of entry " << i;
        EXPECT_EQ(le16(zip, at + 30), 0) << "central extra of entry " << i;
        // Offset 42 of a central header points to the entry's local header.
        size_t local = le32(zip, at + 42);
        ASSERT_EQ(le32(zip, local), 0x04034b50u);
        EXPECT_EQ(le32(zip, local + 10), 0u) << "local time/date of entry " << i;
        EXPECT_EQ(le16(zip, local + 28), 0) << "local extra of entry " << i;
        // A central header is 46 fixed bytes followed by the name, the extra field and the
        // comment, whose lengths sit at 28, 30 and 32.
        at += 46 + le16(zip, at + 28) + le16(zip, at + 30) + le16(zip, at + 32);
    }
}

TEST(xlsx_writer, NumbersOnlyForShortPlainIntegersOutsideTheFirstColumn) {
    // A number has one to nine digits and no leading zero, except "0" itself. "999999999" is the
    // largest that qualifies; "1234567890" has ten digits and stays text. So do signs, decimals,
    // spaces and the typographic minus of the last case.
    const std::pair<std::string, bool> cases[] = {
        {"0", true},           {"999999999", true}, {"1500", true},  {"1234567890", false}, {"012", false},
        {"1.5", false},        {"-3", false},       {"", false},     {" 12", false},        {"12a", false},
        {"\xe2\x88\x92" "3", false},
    };
    std::vector<std::string> row = {"5"};  // first column: text whatever it holds
    for (const auto& [text, _] : cases) row.push_back(text);
    // The header is empty, so the data lands in row 1, and entry 4 is the worksheet.
    std::string sheet = readZip(writeWorkbook("S", {}, {row}))[4].content;
    EXPECT_NE(sheet.find("<c r=\"A1\" t=\"inlineStr\"><is><t xml:space=\"preserve\">5</t></is></c>"), std::string::npos);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& [text, number] = cases[i];
        // Column A holds the "5", so case i is in column B + i: the eleven cases take B to L.
        std::string ref = std::string(1, static_cast<char>('B' + i)) + "1";
        std::string expected = number ? "<c r=\"" + ref + "\"><v>" + text + "</v></c>"
                                      : "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">" + text +
                                            "</t></is></c>";
        EXPECT_NE(sheet.find(expected), std::string::npos) << "'" << text << "'";
    }
}

TEST(xlsx_writer, RowNumbersAndColumnLetters) {
    // 28 columns run from A to Z and on to AA and AB, so the letters must carry over once; AC must
    // not appear.
    std::vector<std::string> wide(28, "x");
    // No header: the first data row is row 1; a row without cells is still numbered.
    std::string sheet = readZip(writeWorkbook("S", {}, {{"a"}, {}, wide}))[4].content;
    EXPECT_NE(sheet.find("<row r=\"1\"><c r=\"A1\" "), std::string::npos);
    EXPECT_NE(sheet.find("<row r=\"2\"></row><row r=\"3\">"), std::string::npos);
    for (const char* ref : {"\"Z3\"", "\"AA3\"", "\"AB3\""}) EXPECT_NE(sheet.find(ref), std::string::npos) << ref;
    EXPECT_EQ(sheet.find("AC3"), std::string::npos);
}

TEST(xlsx_writer, EscapingAndSheetNames) {
    // Control characters that XML 1.0 forbids are dropped, while tab, line feed and carriage
    // return stay. Text in UTF-8 passes through untouched.
    const std::pair<std::string, std::string> escapes[] = {
        {"a<b>&\"c\"", "a&lt;b&gt;&amp;&quot;c&quot;"},
        {"x\vy\x01z\x1f", "xyz"},
        {"tab\tlf\ncr\r", "tab\tlf\ncr\r"},
        {"Ca\xc3\xb1" "a \xe2\x82\xac", "Ca\xc3\xb1" "a \xe2\x82\xac"},
    };
    for (const auto& [in, out] : escapes) EXPECT_EQ(xlsxEscape(in), out) << in;

    const std::string euro = "\xe2\x82\xac";
    std::string tenEuros;
    for (int i = 0; i < 10; ++i) tenEuros += euro;
    // Forbidden characters turn into spaces, outer blanks are trimmed, and a name left empty
    // becomes "Hoja1". The length limit is 31 bytes, and the cut never splits a UTF-8 character:
    // 30 letters and a two-byte ñ would take 32, so the ñ goes. The result is already escaped for
    // XML.
    const std::pair<std::string, std::string> names[] = {
        {"Ventas:2024/Q1", "Ventas 2024 Q1"},
        {"a\\b?c*d[e]f", "a b c d e f"},
        {"", "Hoja1"},
        {"  \t ", "Hoja1"},
        {"  Catalogo  ", "Catalogo"},
        {std::string(40, 'a'), std::string(31, 'a')},
        {std::string(29, 'a') + "\xc3\xb1" + "b", std::string(29, 'a') + "\xc3\xb1"},  // ñ ends at byte 31
        {std::string(30, 'a') + "\xc3\xb1", std::string(30, 'a')},                     // ñ would cross it
        {tenEuros + euro + "x", tenEuros},                                               // 30 bytes, not 31
        {"Caf\xc3\xa9 & Co", "Caf\xc3\xa9 &amp; Co"},
    };
    for (const auto& [in, out] : names) EXPECT_EQ(sanitizeSheetName(in), out) << in;

    // The name must be escaped just once on its way into the workbook part; a second pass would
    // give "&amp;amp;" and the search would fail.
    std::string workbook = readZip(writeWorkbook("A&B<1>", {"x"}, {}))[2].content;
    EXPECT_NE(workbook.find("<sheet name=\"A&amp;B&lt;1&gt;\" "), std::string::npos);
}

// Accepts `room` bytes, then fails like a connection the client closed.
class FailingBuffer : public std::streambuf {
public:
    explicit FailingBuffer(size_t room) : room_(room) {}

protected:
    int_type overflow(int_type c) override { return room_-- > 0 ? c : traits_type::eof(); }
    // Taking fewer characters than asked is how a stream buffer reports a failed write; the
    // ostream then sets its badbit.
    std::streamsize xsputn(const char*, std::streamsize n) override {
        std::streamsize taken = std::min<std::streamsize>(n, static_cast<std::streamsize>(room_));
        room_ -= static_cast<size_t>(taken);
        return taken;
    }

private:
    size_t room_;
};

TEST(xlsx_writer, StreamFailureIsReported) {
    Grid rows;
    // The codes and names differ from row to row so that the deflated archive stays larger than
    // 5000 bytes. If it fitted in the larger room below, nothing would fail and the test would see
    // no exception.
    for (int i = 0; i < 2000; ++i) rows.push_back({std::to_string(7701234567890 + i * 7919), "Producto " + std::to_string(i * 31)});
    // With 0 the very first byte is refused; with 5000 the failure comes after part of the archive
    // has gone out.
    for (size_t room : {size_t{0}, size_t{5000}}) {
        FailingBuffer buffer(room);
        std::ostream out(&buffer);
        EXPECT_THROW(WriteCatalogXLSX(out, "S", {"Codigo"}, rows), std::runtime_error) << room;
    }
}

}  // namespace
}  // namespace mercavo
