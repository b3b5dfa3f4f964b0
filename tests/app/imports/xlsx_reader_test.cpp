/*
 * Feeds ParseCatalogXLSX archives assembled in memory and checks either the resulting grid or the
 * message of the BusinessError it throws. Most tests write the worksheet and shared-string XML by
 * hand, wrap it with sheetXML and sharedXML, and go through parse or failure. The damage tests
 * instead patch bytes of a finished archive at fixed offsets of the zip headers. The last tests
 * set the size bounds in XlsxLimits against input that just meets them and input that goes past.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "app/imports/workbook_fixture.h"

namespace mercavo {
namespace {

using test::businessMessage;
using test::makeZip;
using test::ZipPart;

// The tests compare whole messages, so each text must match the reader's exactly. They separate
// four stages: the bytes do not open as an archive, the archive has no worksheet, the XML is
// malformed or breaks a bound, and an entry's data cannot be read back intact.
const char* const kNotAWorkbook = "el archivo no es un Excel valido";
const char* const kNoSheets = "el Excel no tiene hojas con datos";
const char* const kUnreadable = "no se pudo leer el contenido del Excel";
const char* const kIncomplete = "archivo de Excel incompleto";

// The wrapper counts towards the bounds: it adds two levels of nesting and 150 bytes around the
// rows.
std::string sheetXML(const std::string& rows) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet "
           "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>" +
           rows + "</sheetData></worksheet>";
}

std::string sharedXML(const std::string& items) {
    return "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">" + items + "</sst>";
}

Grid parse(const std::vector<ZipPart>& parts, const XlsxLimits& limits = {}) {
    return ParseCatalogXLSX(makeZip(parts), limits);
}

// Returns "" when the parse succeeds. An exception of another type is not caught by
// businessMessage and fails the test that called this.
std::string failure(const std::vector<ZipPart>& parts, const XlsxLimits& limits = {}) {
    return businessMessage([&] { parse(parts, limits); });
}

TEST(xlsx_reader, SharedInlineAndPlainValues) {
    // Four items, so the valid indexes are 0 to 3. The runs of one item are joined ("Pro" +
    // "ducto"), and the phonetic text under rPh must stay out of the third one.
    std::string shared = sharedXML(
        "<si><t>Codigo</t></si>"
        "<si><r><t>Pro</t></r><r><rPr><b/></rPr><t>ducto</t></r></si>"
        "<si><t>own</t><r><t>+run</t></r><rPh><t>fonetica</t></rPh></si>"
        "<si><t xml:space=\"preserve\"> a &amp; b </t></si>");
    // Prefixed element names: only local names count.
    std::string sheet =
        "<x:worksheet xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><x:sheetData>"
        "<x:row><x:c r=\"A1\" t=\"s\"><x:v>0</x:v></x:c><x:c r=\"B1\" t=\"s\"><x:v>1</x:v></x:c>"
        "<x:c r=\"C1\" t=\"s\"><x:v> 2 </x:v></x:c><x:c r=\"D1\" t=\"s\"><x:v>3</x:v></x:c></x:row>"
        "<x:row><x:c r=\"A2\" t=\"s\"><x:v>4</x:v></x:c><x:c r=\"B2\" t=\"s\"><x:v>abc</x:v></x:c>"
        "<x:c r=\"C2\" t=\"s\"><x:v>-1</x:v></x:c><x:c r=\"D2\" t=\"s\"/></x:row>"
        "<x:row><x:c r=\"A3\" t=\"inlineStr\"><x:is><x:r><x:t>Ca</x:t></x:r><x:r><x:t>\xc3\xb1" "a</x:t></x:r></x:is></x:c>"
        "<x:c r=\"B3\"><x:v>0.1</x:v></x:c><x:c r=\"C3\" t=\"b\"><x:v>1</x:v></x:c>"
        "<x:c r=\"D3\" t=\"str\"><x:f>A1&amp;B1</x:f><x:v>CodigoProducto</x:v></x:c>"
        "<x:c r=\"E3\" t=\"n\"><x:v>1500</x:v></x:c></x:row>"
        "</x:sheetData></x:worksheet>";
    // The shared strings come after the worksheet in the archive; they are still used.
    Grid grid = parse({{"xl/worksheets/sheet1.xml", sheet}, {"xl/sharedStrings.xml", shared}});
    // In the first row the index " 2 " is read despite its spaces. In the second, index 4 is past
    // the table, "abc" and "-1" are no valid index and D2 has no value: each gives an empty cell,
    // not an error. In the third, D3 shows the formula's stored result and not the formula.
    EXPECT_EQ(grid, (Grid{{"Codigo", "Producto", "own+run", " a & b "},
                          {"", "", "", ""},
                          {"Ca\xc3\xb1" "a", "0.1", "1", "CodigoProducto", "1500"}}));
}

TEST(xlsx_reader, CellPlacement) {
    std::string sheet = sheetXML(
        "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>a</t></is></c><c r=\"C1\"><v>3</v></c></row>"
        // References without letters, or none at all, fall back to the position in the row.
        "<row r=\"7\"><c><v>x</v></c><c r=\"12\"><v>y</v></c><c><v>z</v></c></row>"
        "<row r=\"8\"/>"
        // Lower-case letters; a later cell of the same column replaces the earlier one.
        "<row><c r=\"b9\"><v>1</v></c><c r=\"B9\"><v>2</v></c></row>");
    // The row numbers 1, 7 and 8 leave no gaps: rows land in the grid in document order, and the
    // empty row 8 stays as a row without cells. C1 is column 2, so B is filled with "". The last
    // row has just column B, written twice, and keeps "2" behind an empty A.
    EXPECT_EQ(parse({{"xl/worksheets/sheet1.xml", sheet}}), (Grid{{"a", "", "3"}, {"x", "y", "z"}, {}, {"", "2"}}));
}

TEST(xlsx_reader, FirstWorksheetByEntryName) {
    auto sheetWith = [](const std::string& text) {
        return sheetXML("<row><c t=\"inlineStr\"><is><t>" + text + "</t></is></c></row>");
    };
    // Names compare as text, so sheet10.xml comes before sheet2.xml because '1' sorts before '2',
    // even though sheet2.xml is stored first. The _rels entry would sort before both, since '_'
    // precedes 's', and must not be taken for a worksheet.
    Grid grid = parse({{"xl/workbook.xml", "<workbook/>"},
                       {"xl/worksheets/sheet2.xml", sheetWith("dos")},
                       {"xl/worksheets/_rels/sheet1.xml.rels", "<Relationships/>"},
                       {"xl/worksheets/sheet10.xml", sheetWith("diez")}});
    EXPECT_EQ(grid, Grid{{"diez"}});
}

TEST(xlsx_reader, ColumnIndex) {
    // Letters count in base 26 from A = 1, then one is subtracted: AA is 1*26 + 1 - 1 = 26, and
    // XFD is 24*676 + 6*26 + 4 - 1 = 16383. A reference that does not start with a letter gives
    // -1, which is why "$A$1" does too.
    const std::pair<std::string, int64_t> cases[] = {
        {"A1", 0}, {"Z9", 25}, {"AA3", 26}, {"AB3", 27}, {"b2", 1}, {"XFD1", 16383}, {"12", -1}, {"", -1}, {"$A$1", -1},
    };
    for (const auto& [ref, index] : cases) EXPECT_EQ(cellColumnIndex(ref), index) << ref;
    EXPECT_GT(cellColumnIndex(std::string(60, 'Z') + "1"), 16383);  // no overflow on long runs
}

TEST(xlsx_reader, DamagedWorkbooks) {
    std::string good = sheetXML("<row><c><v>1</v></c></row>");
    EXPECT_EQ(businessMessage([] { ParseCatalogXLSX("Codigo;Producto\n1;Pan\n"); }), kNotAWorkbook);
    EXPECT_EQ(businessMessage([] { ParseCatalogXLSX(""); }), kNotAWorkbook);
    // The archive itself opens, but the name ending in .rels does not count as a worksheet.
    EXPECT_EQ(failure({{"docProps/app.xml", "<Properties/>"}, {"xl/worksheets/sheet1.xml.rels", "<x/>"}}), kNoSheets);
    EXPECT_EQ(failure({{"xl/worksheets/sheet1.xml", "<worksheet><sheetData><row></sheetData>"}}), kUnreadable);
    // A broken shared-string part refuses the workbook even though no cell of this sheet uses it.
    EXPECT_EQ(failure({{"xl/worksheets/sheet1.xml", good}, {"xl/sharedStrings.xml", "<sst><si><t>a</si></sst>"}}),
              kUnreadable);
    // Not UTF-8 although the part says so.
    EXPECT_EQ(failure({{"xl/worksheets/sheet1.xml", sheetXML("<row><c><v>Ca\xf1" "a</v></c></row>")}}), kUnreadable);

    std::string zip = makeZip({{"xl/sharedStrings.xml", sharedXML("<si><t>a</t></si>")}, {"xl/worksheets/sheet1.xml", good}});
    // The undamaged archive must read first, so that the failures below come from the damage and
    // not from the archive.
    ASSERT_EQ(ParseCatalogXLSX(zip), Grid{{"1"}});
    // Each value is the number of bytes kept. The end record takes the last 22 bytes, so size - 23
    // drops it whole with one byte of the central directory, and size - 1 leaves it one byte
    // short.
    for (size_t cut : {size_t{4}, size_t{40}, zip.size() / 2, zip.size() - 23, zip.size() - 1})
        EXPECT_EQ(businessMessage([&] { ParseCatalogXLSX(zip.substr(0, cut)); }), kNotAWorkbook) << cut;

    // The central directory is whole but the worksheet's own header sends its data past the end.
    size_t local = zip.find(std::string("PK\x03\x04", 4), 4);
    // A local header has 30 fixed bytes before the name. The search above starts at 4 to step over
    // the first entry's header; this check makes sure the bytes patched next belong to the
    // worksheet.
    ASSERT_EQ(zip.compare(local + 30, 24, "xl/worksheets/sheet1.xml"), 0);
    std::string lost = zip;
    // Both bytes at 0xFF make a length of 65535, more than the whole archive holds.
    lost[local + 26] = lost[local + 27] = '\xff';  // name length
    EXPECT_EQ(businessMessage([&] { ParseCatalogXLSX(lost); }), kIncomplete);

    // The worksheet inflates but does not match its checksum.
    size_t central = zip.rfind(std::string("PK\x01\x02", 4));
    std::string badCrc = zip;
    // Offset 16 of a central header is the CRC-32. The XOR with a non-zero value changes the byte
    // whatever it was, and the worksheet is the last entry, so rfind above lands on its header.
    badCrc[central + 16] = static_cast<char>(badCrc[central + 16] ^ 0x5A);
    EXPECT_EQ(businessMessage([&] { ParseCatalogXLSX(badCrc); }), kIncomplete);
}

TEST(xlsx_reader, HostileWorkbooksAtTheDefaultBounds) {
    // A column far past XFD would ask for an enormous row: the workbook is refused. XFD itself reads.
    EXPECT_EQ(failure({{"xl/worksheets/sheet1.xml", sheetXML("<row><c r=\"ZZZZZZZ1\"><v>1</v></c></row>")}}),
              kUnreadable);
    // XFE is index 16384, one past the last column accepted.
    EXPECT_EQ(failure({{"xl/worksheets/sheet1.xml", sheetXML("<row><c r=\"XFE1\"><v>1</v></c></row>")}}), kUnreadable);
    Grid widest = parse({{"xl/worksheets/sheet1.xml", sheetXML("<row><c r=\"XFD1\"><v>1</v></c></row>")}});
    ASSERT_EQ(widest.size(), 1u);
    // One cell in the last column fills the row from A on: 16383 empty cells and then the value.
    EXPECT_EQ(widest[0].size(), 16384u);
    EXPECT_EQ(widest[0].back(), "1");

    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<a>";
    EXPECT_EQ(failure({{"xl/worksheets/sheet1.xml", sheetXML(deep)}}), kUnreadable);

    // The entities expand to 10 * 10 * 10 = 1000 characters, a modest text, and the workbook must
    // still be refused.
    std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE worksheet [<!ENTITY a \"aaaaaaaaaa\">"
                         "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]>"
                         "<worksheet><sheetData><row><c><v>&c;</v></c></row></sheetData></worksheet>";
    EXPECT_EQ(failure({{"xl/worksheets/sheet1.xml", laughs}}), kUnreadable);
}

// A worksheet that inflates to `size` bytes of well-formed XML (an empty sheet padded with spaces),
// produced piece by piece so that neither the test nor the archive holds it whole.
std::string zipBomb(uint64_t size) {
    // State of the callback source below: `sent` is the read position, and the whole XML is
    // computed from it, so nothing of the padding is stored.
    struct Stream {
        uint64_t size, sent = 0;
        std::string head = "<worksheet><sheetData>", tail = "</sheetData></worksheet>";
    };
    auto callback = [](void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) -> zip_int64_t {
        auto* s = static_cast<Stream*>(user);
        switch (cmd) {
            // Rewinds, so that libzip may open and read the source more than once.
            case ZIP_SOURCE_OPEN: s->sent = 0; return 0;
            case ZIP_SOURCE_READ: {
                // At the end of the data this gives 0, which tells libzip that the source is
                // finished.
                uint64_t n = std::min<uint64_t>(len, s->size - s->sent);
                auto* out = static_cast<char*>(data);
                for (uint64_t i = 0; i < n; ++i) {
                    uint64_t at = s->sent + i;
                    uint64_t fromEnd = s->size - at;
                    // The first 22 bytes come from the head and the last 24 from the tail: the
                    // final byte has fromEnd 1 and takes tail[23], and fromEnd 24 takes tail[0].
                    // Between them are spaces. The size must be at least 46 for both to fit.
                    out[i] = at < s->head.size()        ? s->head[at]
                             : fromEnd <= s->tail.size() ? s->tail[s->tail.size() - fromEnd]
                                                         : ' ';
                }
                s->sent += n;
                return static_cast<zip_int64_t>(n);
            }
            case ZIP_SOURCE_CLOSE: return 0;
            case ZIP_SOURCE_STAT: {
                auto* st = static_cast<zip_stat_t*>(data);
                zip_stat_init(st);
                st->size = s->size;
                st->valid |= ZIP_STAT_SIZE;
                return sizeof(zip_stat_t);
            }
            // libzip expects two ints, its own error code and the system's; zeros mean no error.
            case ZIP_SOURCE_ERROR: std::memset(data, 0, 2 * sizeof(int)); return 2 * sizeof(int);
            case ZIP_SOURCE_FREE: delete s; return 0;
            case ZIP_SOURCE_SUPPORTS:
                return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                      ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
            default: return -1;
        }
    };
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* za = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    // zip_close gives up the archive's reference to the buffer. This extra one keeps the finished
    // bytes readable afterwards, until zip_source_free.
    zip_source_keep(buffer);
    // The source owns the Stream, and the ZIP_SOURCE_FREE command deletes it.
    zip_source_t* src = zip_source_function(za, callback, new Stream{size});
    zip_int64_t index = zip_file_add(za, "xl/worksheets/sheet1.xml", src, 0);
    zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 1);
    // Adding the entry just registers its source; the callback is read and deflated here.
    EXPECT_EQ(zip_close(za), 0);
    std::string out;
    zip_source_open(buffer);
    char piece[65536];
    zip_int64_t n;
    while ((n = zip_source_read(buffer, piece, sizeof piece)) > 0) out.append(piece, static_cast<size_t>(n));
    zip_source_close(buffer);
    zip_source_free(buffer);
    return out;
}

TEST(xlsx_reader, ZipBombIsCutOff) {
    // One mebibyte over the default bound. The sheet has no rows or cells, so the inflated size is
    // the bound it crosses.
    std::string bomb = zipBomb(XlsxLimits{}.inflatedBytes + (1u << 20));
    ASSERT_LT(bomb.size(), 2u << 20);  // a small upload
    EXPECT_EQ(businessMessage([&] { ParseCatalogXLSX(bomb); }), kUnreadable);

    // The same entry declaring only 100 bytes: libzip inflates past a declared size, so the reader
    // must count what it actually gets.
    std::string liar = bomb;
    size_t central = liar.rfind(std::string("PK\x01\x02", 4));
    // The uncompressed size is at offset 22 of the local header, which starts the archive, and at
    // 24 of the central one. Both get 100 (0x64) as four little-endian bytes, so that the two
    // headers agree.
    for (size_t at : {size_t{22}, central + 24}) std::memcpy(&liar[at], "\x64\0\0\0", 4);
    EXPECT_EQ(businessMessage([&] { ParseCatalogXLSX(liar); }), kUnreadable);
}

TEST(xlsx_reader, EachBoundRefusesJustPastIt) {
    // With the row and the wrapper around it, the text element of this cell sits at level 7, the
    // depth bound used below; the <u/> in the failing sheet is level 8.
    auto inlineCell = [](const std::string& ref, const std::string& text) {
        return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><r><t>" + text + "</t></r></is></c>";
    };
    // Every cell points at shared string 0, which is 30 bytes long. Three cells put 90 bytes in
    // the grid and four put 120, on either side of the bound of 100. The table's own text is
    // counted apart, as 90 + 31 would already be too much.
    auto sharedCells = [](int count) {
        std::string row = "<row>";
        for (int i = 0; i < count; ++i) row += "<c t=\"s\"><v>0</v></c>";
        return sheetXML(row + "</row>");
    };
    std::string thirty(30, 'x');
    // 30 + 1 = 31 bytes of text, exactly the bound of the shared-string text case; its failing
    // table has "bc" instead of "b" and reaches 32.
    std::string sst = sharedXML("<si><t>" + thirty + "</t></si><si><t>b</t></si>");

    struct Case {
        const char* what;
        // A case sets a single bound and leaves the others at their defaults, so the refusal can
        // be put down to that one.
        XlsxLimits limits;
        std::vector<ZipPart> within, past;
    };
    // J1 is the tenth column, so one value there already costs ten cells, and a single cell in a
    // second row makes eleven. In the last case the worksheet inflates to 556 bytes and the shared
    // strings to 240: each fits in 600 alone, but their sum of 796 does not.
    const Case cases[] = {
        // Nesting: worksheet, sheetData, row, c, is, r, t.
        {"depth", {.depth = 7},
         {{"xl/worksheets/sheet1.xml", sheetXML("<row>" + inlineCell("A1", "a") + "</row>")}},
         {{"xl/worksheets/sheet1.xml", sheetXML("<row>" + inlineCell("A1", "a") + "<c><is><r><t><u/></t></r></is></c></row>")}}},
        {"rows", {.rows = 2},
         {{"xl/worksheets/sheet1.xml", sheetXML("<row/><row/>")}},
         {{"xl/worksheets/sheet1.xml", sheetXML("<row/><row/><row/>")}}},
        {"cells, padding included", {.cells = 10},
         {{"xl/worksheets/sheet1.xml", sheetXML("<row><c r=\"J1\"><v>1</v></c></row>")}},
         {{"xl/worksheets/sheet1.xml", sheetXML("<row><c r=\"J1\"><v>1</v></c></row><row><c><v>1</v></c></row>")}}},
        {"shared-string count", {.sharedStrings = 2},
         {{"xl/sharedStrings.xml", sst}, {"xl/worksheets/sheet1.xml", sharedCells(1)}},
         {{"xl/sharedStrings.xml", sharedXML("<si/><si/><si/>")}, {"xl/worksheets/sheet1.xml", sharedCells(1)}}},
        {"grid text, one shared string many times", {.textBytes = 100},
         {{"xl/sharedStrings.xml", sst}, {"xl/worksheets/sheet1.xml", sharedCells(3)}},
         {{"xl/sharedStrings.xml", sst}, {"xl/worksheets/sheet1.xml", sharedCells(4)}}},
        {"one cell's text, its runs together", {.cellBytes = 31},
         {{"xl/worksheets/sheet1.xml", sheetXML("<row>" + inlineCell("A1", thirty + "b") + "</row>")}},
         {{"xl/worksheets/sheet1.xml",
           sheetXML("<row><c t=\"inlineStr\"><is><t>" + thirty + "</t><r><t>bc</t></r></is></c></row>")}}},
        {"shared-string text", {.textBytes = 31},
         {{"xl/sharedStrings.xml", sst}, {"xl/worksheets/sheet1.xml", sharedCells(1)}},
         {{"xl/sharedStrings.xml", sharedXML("<si><t>" + thirty + "</t></si><si><t>bc</t></si>")},
          {"xl/worksheets/sheet1.xml", sharedCells(1)}}},
        {"inflated bytes, all parts together", {.inflatedBytes = 600},
         {{"xl/worksheets/sheet1.xml", sheetXML("<row/>" + std::string(400, ' '))}},
         {{"xl/sharedStrings.xml", sst + std::string(100, ' ')},
          {"xl/worksheets/sheet1.xml", sheetXML("<row/>" + std::string(400, ' '))}}},
    };
    for (const auto& c : cases) {
        // An empty message means the workbook was accepted at the bound itself.
        EXPECT_EQ(failure(c.within, c.limits), "") << c.what;
        EXPECT_EQ(failure(c.past, c.limits), kUnreadable) << c.what;
    }
}

}  // namespace
}  // namespace mercavo
