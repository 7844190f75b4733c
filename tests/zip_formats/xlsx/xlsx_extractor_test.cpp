/*
 * Tests XLSX extraction at two levels: single steps called directly on XML strings, and whole
 * workbooks zipped in memory. TestWorkbook collects sheets, relationships and raw parts, its
 * build() turns them into a package, and text_of or error_of runs the extractor on that package
 * and hands back the text or the message. Expected text is mostly compared byte for byte, so
 * headers, tabs and line feeds are part of what is tested. Each test builds its own input and no
 * state passes between them.
 */
#include "zip_formats/xlsx/xlsx_extractor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "support/zip_builder.h"

namespace docsift {
namespace {

using test::bytes_of;
using test::ZipBuilder;

constexpr std::string_view XML_DECLARATION =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

// The rows are pasted in unescaped between the sheetData tags, so a test can break the markup or
// even close sheetData early by what it passes.
std::string worksheet(std::string_view sheet_data) {
    return std::string(XML_DECLARATION) +
           "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
           "<dimension ref=\"A1\"/><sheetData>" +
           std::string(sheet_data) + "</sheetData></worksheet>";
}

// Items go in as raw XML, so entities, phonetic runs and faults reach the parser exactly as the
// test writes them.
std::string shared_strings_part(std::string_view items) {
    return std::string(XML_DECLARATION) +
           "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">" +
           std::string(items) + "</sst>";
}

// One row of inline-free cells without references: "<c><v>a</v></c>...".
std::string value_row(const std::vector<std::string>& values) {
    // With no `r` attribute a cell lands in the column after the one before it, and with no `t`
    // its value is copied as it stands. Values are not escaped here.
    std::string row = "<row>";
    for (const auto& value : values) row += "<c><v>" + value + "</v></c>";
    return row + "</row>";
}

// A workbook package put together sheet by sheet. Each sheet gets relationship
// "rId<n>" and part "xl/worksheets/sheet<n>.xml" unless told otherwise.
class TestWorkbook {
public:
    // `name` is written into the attribute as it stands (escape it yourself).
    TestWorkbook& sheet(std::string_view name, std::string_view part_xml) {
        // Numbers start at 1 and only this method uses them up. The name, relationship and part of
        // one call therefore always agree, whatever sheet_element() calls come in between.
        const std::string n = std::to_string(++count_);
        sheet_elements_ += "<sheet name=\"" + std::string(name) + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
        relationship("rId" + n, "worksheets/sheet" + n + ".xml");
        parts_.emplace_back("xl/worksheets/sheet" + n + ".xml", std::string(part_xml));
        return *this;
    }
    // Adds to the sheet list only. The test must supply a matching relationship and part itself,
    // or leave them out to see how the sheet is skipped.
    TestWorkbook& sheet_element(std::string_view element) {
        sheet_elements_ += element;
        return *this;
    }
    // The target is written as given. Repeating an id adds a second element instead of replacing
    // the first, which the test on repeated ids relies on.
    TestWorkbook& relationship(std::string_view id, std::string_view target) {
        relationships_ += "<Relationship Id=\"" + std::string(id) +
                          "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                          "relationships/worksheet\" Target=\"" +
                          std::string(target) + "\"/>";
        return *this;
    }
    // Takes the full path inside the package, unlike relationship targets, which may be relative
    // to the workbook's folder.
    TestWorkbook& part(std::string name, std::string xml) {
        parts_.emplace_back(std::move(name), std::move(xml));
        return *this;
    }
    TestWorkbook& shared_strings(std::string_view items) {
        return part("xl/sharedStrings.xml", shared_strings_part(items));
    }
    // Replaces the whole workbook part. Elements gathered by sheet() or sheet_element() are then
    // not written, but relationships and parts added so far still are.
    TestWorkbook& workbook_xml(std::string xml) {
        workbook_override_ = std::move(xml);
        return *this;
    }
    TestWorkbook& rels_xml(std::string xml) {
        rels_override_ = std::move(xml);
        return *this;
    }
    // Only notes the name; the entry is dropped in build(). The call may thus come before or after
    // the one that adds the part, and it works for the fixed parts too, such as the workbook or
    // its relationships.
    TestWorkbook& without(std::string name) {
        omitted_.push_back(std::move(name));
        return *this;
    }
    // Makes the zip directory claim `size` bytes for entry `name`.
    TestWorkbook& declare_size(std::string name, std::uint64_t size) {
        declared_sizes_.emplace_back(std::move(name), size);
        return *this;
    }

    std::string build() const {
        // An override counts as set even when it is an empty string, because the optional is
        // tested and not the text.
        const std::string workbook =
            workbook_override_ ? *workbook_override_
                               : std::string(XML_DECLARATION) +
                                     "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                                     "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
                                     "<sheets>" +
                                     sheet_elements_ + "</sheets></workbook>";
        const std::string rels =
            rels_override_ ? *rels_override_
                           : std::string(XML_DECLARATION) +
                                 "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
                                 relationships_ + "</Relationships>";
        ZipBuilder zip;
        const auto add = [&](const std::string& name, std::string_view data) {
            // Names are compared exactly, so a misspelt name in without() omits nothing and the
            // test would run against a complete package.
            for (const auto& omitted : omitted_) {
                if (omitted == name) return;
            }
            ZipBuilder::EntryOptions options;
            // The loop does not stop at a match, so the last size declared for a name is the one
            // used. The data itself is left as it is.
            for (const auto& [declared_name, size] : declared_sizes_) {
                if (declared_name == name) options.declared_size = size;
            }
            zip.add(name, data, ZipBuilder::Method::Deflated, options);
        };
        // An empty stub is enough here: the tests expect full text from packages whose content
        // types say nothing.
        add("[Content_Types].xml", "<Types/>");
        add("xl/workbook.xml", workbook);
        add("xl/_rels/workbook.xml.rels", rels);
        // Extra parts follow the fixed ones in the order they were added.
        for (const auto& [name, xml] : parts_) add(name, xml);
        return zip.build();
    }

private:
    // Number of sheet() calls so far, which is also the number in the latest "rId<n>" and
    // "sheet<n>.xml".
    int count_ = 0;
    std::string sheet_elements_;
    std::string relationships_;
    // Entry name and content, in the order they will be written to the zip.
    std::vector<std::pair<std::string, std::string>> parts_;
    // While unset, build() generates the part from the collected elements.
    std::optional<std::string> workbook_override_;
    std::optional<std::string> rels_override_;
    std::vector<std::string> omitted_;
    // Entry name and the uncompressed size to claim for it, kept apart from parts_ so that the
    // fixed parts can be given a false size as well.
    std::vector<std::pair<std::string, std::uint64_t>> declared_sizes_;
};

ExtractResult extract(const std::string& package, const ExtractLimits& limits = ExtractLimits::defaults()) {
    return extract_xlsx(bytes_of(package), limits);
}

// The check is not fatal, so a failed extraction is reported with its message and the test goes on
// with "<error>", which then fails the caller's comparison too. The message after << is evaluated
// only on failure, when there is an error to read.
std::string text_of(const std::string& package, const ExtractLimits& limits = ExtractLimits::defaults()) {
    const auto result = extract(package, limits);
    EXPECT_TRUE(result.has_value()) << result.error().message;
    return result.value_or("<error>");
}

// The mirror image of text_of: an unexpected success prints the extracted text and returns "<no
// error>", so that error() is not called on a result that holds text.
std::string error_of(const std::string& package, const ExtractLimits& limits = ExtractLimits::defaults()) {
    const auto result = extract(package, limits);
    EXPECT_FALSE(result.has_value()) << *result;
    return result.has_value() ? "<no error>" : result.error().message;
}

// Changes the output cap alone; all other limits stay at their defaults, so a difference in the
// text can only come from the cap.
ExtractLimits output_cap(std::uint64_t bytes) {
    ExtractLimits limits = ExtractLimits::defaults();
    limits.max_output_bytes = bytes;
    return limits;
}

// ---------------------------------------------------------------------------
// Pieces

TEST(XlsxCellColumn, LettersReadAsBase26) {
    // Columns count from 0, while the letters are digits from A=1 to Z=26. AX is 1*26 + 24 - 1 =
    // 49 and XFD is 24*676 + 6*26 + 4 - 1 = 16383. Reading stops at the first character that is
    // not an ASCII letter, so "B" and "C-3" work without a row number. No leading letter, or a
    // number too big for 64 bits, gives nullopt, which must stay distinct from column 0.
    const struct {
        std::string_view reference;
        std::optional<std::uint64_t> column;
    } cases[] = {
        {"A1", 0},
        {"a1", 0},
        {"Z9", 25},
        {"AA1", 26},
        {"aB", 27},
        {"AX1", 49},
        {"AY1", 50},
        {"XFD1048576", 16383},
        {"B", 1},
        {"C-3", 2},
        {"1A", std::nullopt},
        {"", std::nullopt},
        {"$A$1", std::nullopt},
        {"\xC3\x84" "1", std::nullopt},
        // 26^13 still fits in 64 bits, 14 letters of Z do not.
        {"ZZZZZZZZZZZZZ", 2580398988131886037ull},
        {"ZZZZZZZZZZZZZZ1", std::nullopt},
        {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA1", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_cell_column(c.reference), c.column) << c.reference;
}

TEST(XlsxCellKind, ExactCaseSensitiveNames) {
    EXPECT_EQ(cell_kind_of("s"), CellKind::Shared);
    EXPECT_EQ(cell_kind_of("str"), CellKind::Str);
    EXPECT_EQ(cell_kind_of("inlineStr"), CellKind::InlineStr);
    EXPECT_EQ(cell_kind_of("b"), CellKind::Bool);
    // Numbers, errors and dates have no kind of their own: they share Other, whose value is copied
    // unchanged. Near misses in case or spacing fall there as well.
    for (const std::string_view other : {"n", "e", "d", "S", "B", "inlinestr", " s", ""}) {
        EXPECT_EQ(cell_kind_of(other), CellKind::Other) << other;
    }
    // No `t` attribute at all is treated like an unknown one.
    EXPECT_EQ(cell_kind_of(std::nullopt), CellKind::Other);
}

// Copies the table into a plain list, so that one comparison covers the number of entries, their
// order and the empty ones.
std::vector<std::string> entries_of(const SharedStringTable& table) {
    std::vector<std::string> entries;
    for (std::size_t i = 0; i < table.size(); ++i) entries.emplace_back(table[i]);
    return entries;
}

// Cells refer to strings by position, so an item without text still has to take up an entry: in
// "<si/>" followed by "one", the text must be found at index 1, not 0. Runs of one item are joined
// without a separator, phonetic text is left out, and a reference that cannot be expanded, like
// &nbsp; here, adds nothing.
TEST(XlsxSharedStrings, ItemsRunsPhoneticsAndReferences) {
    const struct {
        std::string_view items;
        std::vector<std::string> entries;
    } cases[] = {
        {"<si><t>plain</t></si><si><t xml:space=\"preserve\"> padded </t></si>", {"plain", " padded "}},
        {"<si><r><rPr><b/></rPr><t>Bold</t></r><r><t xml:space=\"preserve\"> run</t></r></si>", {"Bold run"}},
        {"<si><t>\xE6\x9D\xB1\xE4\xBA\xAC</t><rPh sb=\"0\" eb=\"2\"><t>\xE3\x81\xA8\xE3\x81\x86</t></rPh>"
         "<phoneticPr fontId=\"1\"/></si>",
         {"\xE6\x9D\xB1\xE4\xBA\xAC"}},
        {"<si/><si><t>one</t></si><si></si><si><t/></si>", {"", "one", "", ""}},
        {"<si><t>a &amp; b &lt;c&gt; &#x41;&#66;&nbsp;&quot;&apos;</t></si>", {"a & b <c> AB\"'"}},
        {"<x:si><x:t>prefixed</x:t></x:si>", {"prefixed"}},
        // Text outside `t` and `t` outside `si` are not collected.
        {"<t>stray</t><si>loose<t>kept</t></si>", {"kept"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(entries_of(read_shared_strings(shared_strings_part(c.items))), c.entries) << c.items;
    }
    // An item left open at the end of the part is not an entry.
    EXPECT_EQ(entries_of(read_shared_strings("<sst><si><t>done</t></si><si><t>open")),
              std::vector<std::string>{"done"});
}

TEST(XlsxSharedStrings, MalformedPartGivesEmptyTable) {
    // Three kinds of fault: an item closed while its text is open, an end tag too many after a
    // complete root, and a bare ampersand. In the first two, "a" was read in full before the fault
    // and is thrown away all the same.
    for (const std::string_view broken :
         {"<sst><si><t>a</t></si><si><t>b</si></sst>", "<sst><si><t>a</t></si></sst></sst>",
          "<sst><si><t>a & b</t></si></sst>"}) {
        EXPECT_TRUE(read_shared_strings(broken).empty()) << broken;
    }
}

TEST(XlsxSharedStrings, ItemsAreCutAtACharacterBoundary) {
    // The limit counts UTF-8 bytes, not characters, which is why the cases below are built around
    // a character of three bytes.
    const std::size_t limit = MAX_SHARED_STRING_BYTES;
    const std::string euro = "\xE2\x82\xAC";
    const struct {
        // Content of the first item; the expected entry is what remains of it after the cut.
        std::string text;
        std::string expected;
    } cases[] = {
        {std::string(limit, 'a'), std::string(limit, 'a')},
        {std::string(limit + 1, 'a'), std::string(limit, 'a')},
        // A three-byte character that would straddle the limit is dropped whole.
        {std::string(limit - 1, 'a') + euro + "tail", std::string(limit - 1, 'a')},
        {std::string(limit - 3, 'a') + euro + euro, std::string(limit - 3, 'a') + euro},
    };
    // The second item must survive whole, which shows that a cut ends with its own item and does
    // not spill into the next. In the third case a single free byte is left, yet nothing of "tail"
    // may fill it.
    for (const auto& c : cases) {
        const auto table = read_shared_strings(shared_strings_part("<si><t>" + c.text + "</t></si><si><t>next</t></si>"));
        ASSERT_EQ(table.size(), 2u);
        EXPECT_EQ(table[0], c.expected) << c.text.size();
        EXPECT_EQ(table[1], "next");
    }
    // Many text events and references keep the item bounded as well.
    std::string many;
    // Each round offers 4 bytes once expanded, "abc" and "&", so 200000 bytes arrive in small
    // pieces. The limit has to hold for their sum, not for each piece.
    for (int i = 0; i < 50000; ++i) many += "abc&amp;";
    const auto table = read_shared_strings(shared_strings_part("<si><t>" + many + "</t></si>"));
    ASSERT_EQ(table.size(), 1u);
    // Every character here is one byte long, so the item is filled to exactly the limit.
    EXPECT_EQ(table[0].size(), limit);
    EXPECT_EQ(table[0].substr(0, 8), "abc&abc&");
}

TEST(XlsxSharedStrings, StopsAtAMillionEntries) {
    std::string items;
    items.reserve(20 * (MAX_SHARED_STRINGS + 2));
    // Each item's text is its own index, so a skipped or doubled entry would show up as a wrong
    // number. Two items more than allowed are written.
    for (std::size_t i = 0; i < MAX_SHARED_STRINGS + 2; ++i) items += "<si><t>" + std::to_string(i) + "</t></si>";
    const auto table = read_shared_strings(shared_strings_part(items));
    ASSERT_EQ(table.size(), MAX_SHARED_STRINGS);
    EXPECT_EQ(table[0], "0");
    EXPECT_EQ(table[MAX_SHARED_STRINGS - 1], "999999");

    // Through the extractor: the last index in range resolves, the next does not.
    const std::string package =
        TestWorkbook()
            .part("xl/sharedStrings.xml", shared_strings_part(items))
            .sheet("S", worksheet("<row><c t=\"s\"><v>999999</v></c><c t=\"s\"><v>1000000</v></c>"
                                  "<c><v>end</v></c></row>"))
            .build();
    // The index out of range leaves its cell empty but keeps the column: two tabs stand between
    // "999999" and "end".
    EXPECT_EQ(text_of(package), "## Sheet: S\n\n999999\t\tend");
}

TEST(XlsxWorkbookSheets, NamesIdsAndFailures) {
    // Six elements, of which three count. A sheet needs both a name and an id that can be read, so
    // the ones lacking either, and the one whose name holds an unknown entity, are passed over.
    // The hidden sheet is kept, and the id may carry a prefix or none.
    const auto sheets = read_workbook_sheets(
        "<workbook xmlns:r=\"r\"><sheets>"
        "<sheet name=\"R&amp;D\" sheetId=\"1\" r:id=\"rId1\"/>"
        "<sheet name=\"Hidden\" sheetId=\"2\" state=\"hidden\" r:id=\"rId2\"></sheet>"
        "<sheet name=\"No id\" sheetId=\"3\"/>"
        "<sheet r:id=\"rId4\"/>"
        "<sheet name=\"Bad &nbsp;\" r:id=\"rId5\"/>"
        "<x:sheet name=\"Prefixed\" id=\"rId6\"/>"
        "</sheets></workbook>");
    ASSERT_TRUE(sheets.has_value());
    // Must be fatal, because the lines below index into the list.
    ASSERT_EQ(sheets->size(), 3u);
    EXPECT_EQ((*sheets)[0].name, "R&D");
    EXPECT_EQ((*sheets)[0].rel_id, "rId1");
    EXPECT_EQ((*sheets)[1].name, "Hidden");
    EXPECT_EQ((*sheets)[2].name, "Prefixed");
    EXPECT_EQ((*sheets)[2].rel_id, "rId6");

    // A well-formed workbook with no usable sheet is an error of its own, apart from a parse
    // error. Empty input and a sheet lacking its id end up with the same message.
    EXPECT_EQ(read_workbook_sheets("<workbook><sheets/></workbook>").error().message,
              "xlsx: no <sheet> elements in workbook.xml");
    EXPECT_EQ(read_workbook_sheets("").error().message, "xlsx: no <sheet> elements in workbook.xml");
    EXPECT_EQ(read_workbook_sheets("<sheets><sheet name=\"a\"/></sheets>").error().message,
              "xlsx: no <sheet> elements in workbook.xml");
    const std::string broken = read_workbook_sheets("<workbook><sheets></workbook>").error().message;
    EXPECT_TRUE(broken.starts_with("xlsx: workbook.xml parse error: ")) << broken;
    // The parser's own detail has to follow the prefix.
    EXPECT_GT(broken.size(), std::string_view("xlsx: workbook.xml parse error: ").size());
    EXPECT_EQ(broken.find('\n'), std::string::npos);
    // The error wins over a sheet list read before it.
    EXPECT_TRUE(read_workbook_sheets("<sheets><sheet name=\"a\" r:id=\"b\"/></x></sheets>")
                    .error()
                    .message.starts_with("xlsx: workbook.xml parse error: "));
}

TEST(XlsxWorkbookSheets, StopsAtTenThousandSheets) {
    std::string xml = "<workbook><sheets>";
    // All the sheets name the same relationship, since the bound is on elements listed and not on
    // distinct ids.
    for (int i = 1; i <= 10001; ++i) xml += "<sheet name=\"S" + std::to_string(i) + "\" r:id=\"rId1\"/>";
    // Whatever follows the bound is not read, broken or not.
    xml += "<broken></workbook>";
    const auto sheets = read_workbook_sheets(xml);
    ASSERT_TRUE(sheets.has_value()) << sheets.error().message;
    ASSERT_EQ(sheets->size(), MAX_WORKBOOK_SHEETS);
    // The names carry their position, so this shows that the first 10000 were kept and the one
    // after them was not.
    EXPECT_EQ(sheets->back().name, "S10000");
}

// ---------------------------------------------------------------------------
// Whole workbooks

TEST(XlsxExtractor, BudgetExample) {
    // Shared cells hold an index: the value 2 in A2 becomes "Rent". B2 has no type, so its 1200 is
    // text already. Each sheet is a header, a blank line and its rows, with a blank line before
    // the next header and no line feed at the very end.
    const std::string package =
        TestWorkbook()
            .shared_strings("<si><t>Item</t></si><si><t>Cost</t></si><si><t>Rent</t></si><si><t>ok</t></si>")
            .sheet("Budget", worksheet("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c></row>"
                                       "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>2</v></c><c r=\"B2\"><v>1200</v></c></row>"))
            .sheet("Notes", worksheet("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>3</v></c></row>"))
            .build();
    EXPECT_EQ(text_of(package), "## Sheet: Budget\n\nItem\tCost\nRent\t1200\n\n## Sheet: Notes\n\nok");
}

TEST(XlsxExtractor, CellValuesByKind) {
    // Each case is one cell between two marker cells, so that nothing is
    // trimmed away and the value's exact bytes show.
    const struct {
        // A shared index may have white space around it, even a no-break space, and a plus sign.
        // Anything else that is not a whole number, or lies past the table's three entries, gives
        // an empty cell. 18446744073709551617 is 2^64 + 1, which would come out as "one" if the
        // parser let it wrap round to 1.
        std::string_view cell;
        // Tabs and line ends inside a value become spaces, one for each character, so they cannot
        // pass for cell or row separators; "\r\n" therefore gives two. Several `v` elements are
        // joined before they are interpreted: 2 and &#x30; make index 20, which is out of range,
        // and the cell stays empty.
        std::string_view value;
    } cases[] = {
        {"<c t=\"s\"><v>2</v></c>", "two"},
        {"<c t=\"s\"><v> 2 </v></c>", "two"},
        {"<c t=\"s\"><v>\n\t1\xC2\xA0</v></c>", "one"},
        {"<c t=\"s\"><v>+1</v></c>", "one"},
        {"<c t=\"s\"><v>&#x31;</v></c>", "one"},
        {"<c t=\"s\"><v>2.0</v></c>", ""},
        {"<c t=\"s\"><v>-1</v></c>", ""},
        {"<c t=\"s\"><v>3</v></c>", ""},
        {"<c t=\"s\"><v></v></c>", ""},
        {"<c t=\"s\"><v>+</v></c>", ""},
        {"<c t=\"s\"><v>1 2</v></c>", ""},
        {"<c t=\"s\"><v>18446744073709551617</v></c>", ""},
        {"<c t=\"b\"><v>1</v></c>", "TRUE"},
        {"<c t=\"b\"><v>0</v></c>", "FALSE"},
        {"<c t=\"b\"><v> 1 </v></c>", "TRUE"},
        {"<c t=\"b\"><v>true</v></c>", ""},
        {"<c t=\"b\"><v>2</v></c>", ""},
        {"<c><v>3.14159</v></c>", "3.14159"},
        {"<c s=\"3\"><v>45292</v></c>", "45292"},
        {"<c t=\"n\"><v> 7 </v></c>", " 7 "},
        {"<c t=\"e\"><v>#DIV/0!</v></c>", "#DIV/0!"},
        {"<c t=\"d\"><v>2024-01-01T00:00:00</v></c>", "2024-01-01T00:00:00"},
        {"<c t=\"str\"><f>CONCAT(\"a\",\" b \")</f><v> a b </v></c>", " a b "},
        {"<c t=\"S\"><v>1</v></c>", "1"},
        {"<c t=\"&#115;\"><v>2</v></c>", "two"},
        {"<c t=\"s&amp;\"><v>2</v></c>", "2"},
        {"<c x:t=\"b\" t=\"s\"><v>1</v></c>", "TRUE"},
        {"<c t=\"s&nbsp;\" x:t=\"b\"><v>1</v></c>", "1"},
        {"<c><f>SUM(A1:A2)</f><v>3</v></c>", "3"},
        {"<c><f>SUM(A1:A2)</f></c>", ""},
        {"<c t=\"inlineStr\"><is><t>in</t><r><rPr/><t>line</t></r></is></c>", "inline"},
        {"<c t=\"inlineStr\"><is><t>x</t><rPh><t>phonetic</t></rPh></is></c>", "x"},
        {"<c t=\"inlineStr\"><is><t>kept</t></is><v>dropped</v></c>", "kept"},
        {"<x:c t=\"inlineStr\"><x:is><x:t>ns</x:t></x:is></x:c>", "ns"},
        {"<c t=\"str\"><v>&amp;&#x41;&#66;&lt;&unknown;&#X41;</v></c>", "&AB<"},
        {"<c t=\"str\"><v>tab\there</v></c>", "tab here"},
        {"<c t=\"inlineStr\"><is><t>a&#9;b&#10;c&#13;d\r\ne</t></is></c>", "a b c d  e"},
        {"<c t=\"str\"><v><![CDATA[cdata]]></v></c>", ""},
        {"<c t=\"str\"><v>a<!-- note -->b</v></c>", "ab"},
        {"<c t=\"inlineStr\"><v>dropped</v><is><t>kept</t></is></c>", "kept"},
        {"<c><v>1</v><v>2</v></c>", "12"},
        {"<c><f>x</f><v>5</v><f>y</f></c>", "5"},
        {"<c t=\"s\"><f>1</f><v>2</v><v>&#x30;</v></c>", ""},
        {"<c t=\"s\"><v>0</v ></c>", "zero"},
    };
    for (const auto& c : cases) {
        // The entries are named after their index, so an expected value tells directly which index
        // was resolved.
        const std::string package =
            TestWorkbook()
                .shared_strings("<si><t>zero</t></si><si><t>one</t></si><si><t>two</t></si>")
                .sheet("S", worksheet("<row><c><v>[</v></c>" + std::string(c.cell) + "<c><v>]</v></c></row>"))
                .build();
        // The tabs on both sides are expected for empty values too: a cell that resolves to
        // nothing still holds its place between the markers.
        EXPECT_EQ(text_of(package), "## Sheet: S\n\n[\t" + std::string(c.value) + "\t]") << c.cell;
    }
}

TEST(XlsxExtractor, CellPlacement) {
    const struct {
        // A reference sets the column, and a cell without a usable one goes right after the
        // previous cell: after B1, "next" lands in the third column. Order does not matter, and a
        // repeated column takes the later value. Only columns 0 to 49 are kept, so AX1 follows 49
        // tabs, while AY1 and whatever comes after AX1 are dropped.
        std::string_view cells;
        // An `r` that cannot be expanded makes the cell count as having no reference, even if
        // another `r` follows: with "C&nbsp;1" and then E1, the cell goes next to B1 and not into
        // the fifth column.
        std::string_view line;
    } cases[] = {
        {"<c r=\"A1\"><v>a</v></c><c r=\"C1\"><v>c</v></c>", "a\t\tc"},
        {"<c r=\"A1\"><v>a</v></c><c r=\"D1\"><v>d</v></c>", "a\t\t\td"},
        {"<c><v>a</v></c><c><v>b</v></c><c><v>c</v></c>", "a\tb\tc"},
        {"<c r=\"C1\"><v>c</v></c><c r=\"A1\"><v>a</v></c>", "a\t\tc"},
        {"<c r=\"B1\"><v>b</v></c><c><v>next</v></c>", "\tb\tnext"},
        {"<c r=\"A1\"><v>first</v></c><c r=\"a1\"><v>second</v></c>", "second"},
        {"<c r=\"1A\"><v>x</v></c><c r=\"\"><v>y</v></c>", "x\ty"},
        {"<c r=\"ZZZZZZZZZZZZZZ1\"><v>overflow</v></c>", "overflow"},
        {"<c r=\"AY1\"><v>dropped</v></c><c r=\"A1\"><v>a</v></c>", "a"},
        {"<c r=\"AX1\"><v>last</v></c><c><v>dropped</v></c>", std::string_view("\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t"
                                                                                 "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t"
                                                                                 "\t\t\t\t\t\t\t\t\tlast")},
        {"<c r=\"XFD1\"><v>far</v></c><c r=\"B1\"><v>b</v></c>", "\tb"},
        // Attributes are found by local name, the first match decides, and
        // their references are expanded; one that cannot be is absent.
        {"<c r=\"&#66;1\"><v>b</v></c>", "\tb"},
        {"<c x:r=\"C1\" r=\"A1\"><v>c</v></c>", "\t\tc"},
        {"<c r=\"B1\"><v>b</v></c><c r=\"C&nbsp;1\" x:r=\"E1\"><v>c</v></c>", "\tb\tc"},
        {"<c r=\"&#66;1\" t=\"&#98;\"><v>1</v></c>", "\tTRUE"},
        {"<c t=\"&#98;\" s=\"1\" r=\"&#67;1\"><v>0</v></c>", "\t\tFALSE"},
    };
    for (const auto& c : cases) {
        // Marker rows before and after keep the line under test away from both ends of the sheet,
        // so its leading tabs and its end can be compared exactly.
        const std::string package =
            TestWorkbook()
                .sheet("S", worksheet("<row><c><v>[</v></c></row><row>" + std::string(c.cells) + "</row>" +
                                      "<row><c><v>]</v></c></row>"))
                .build();
        EXPECT_EQ(text_of(package), "## Sheet: S\n\n[\n" + std::string(c.line) + "\n]") << c.cells;
    }
}

// A row written as a start and an end tag differs from an empty element: "<row></row>" gives an
// empty line, "<row/>" gives none. In the same way "<c r=\"B9\"/>" does not move the column on, so
// the "b" after it stands at the start of its line.
TEST(XlsxExtractor, RowsAndEmptyElements) {
    const struct {
        std::string_view sheet_data;
        std::string_view text;
    } cases[] = {
        // A row without cells is an empty line; runs of them fold in the end.
        {"<row><c><v>a</v></c></row><row></row><row><c><v>b</v></c></row>", "a\n\nb"},
        {"<row><c><v>a</v></c></row><row></row><row></row><row></row><row><c><v>b</v></c></row>", "a\n\nb"},
        // Empty elements produce nothing, and row numbers are not filled in.
        {"<row r=\"1\"><c><v>a</v></c></row><row r=\"7\"/><row r=\"9\"><c r=\"B9\"/><v/><c><v>b</v></c></row>",
         "a\nb"},
        // Cells keep their column across their row only.
        {"<row><c r=\"C1\"><v>c</v></c></row><row><c><v>a</v></c></row>", "\t\tc\na"},
        // Nothing after sheetData is read.
        {"<row><c><v>a</v></c></row></sheetData><sheetData><row><c><v>b</v></c></row>", "a"},
    };
    for (const auto& c : cases) {
        const std::string package = TestWorkbook().sheet("S", worksheet(c.sheet_data)).build();
        EXPECT_EQ(text_of(package), "## Sheet: S\n\n" + std::string(c.text)) << c.sheet_data;
    }
}

// A sheet that can be read but has no rows differs from one that is missing or broken, which loses
// its header too. The last sheet has no sheetData at all and is still listed.
TEST(XlsxExtractor, SheetWithoutRowsKeepsItsHeader) {
    const std::string package = TestWorkbook()
                                    .sheet("Empty", worksheet(""))
                                    .sheet("Data", worksheet(value_row({"x"})))
                                    .sheet("Also empty", "<worksheet/>")
                                    .build();
    EXPECT_EQ(text_of(package), "## Sheet: Empty\n\n## Sheet: Data\n\nx\n\n## Sheet: Also empty");
}

TEST(XlsxExtractor, ThousandRowsPerSheet) {
    // Each row holds its own number, counted from 1, so the text shows exactly where a sheet was
    // cut.
    const auto rows = [](int count) {
        std::string data;
        for (int i = 1; i <= count; ++i) data += value_row({std::to_string(i)});
        return data;
    };
    std::string thousand;
    // Every line ends in a line feed. The extra one in the expectations below makes the blank line
    // before the next header.
    for (int i = 1; i <= 1000; ++i) thousand += std::to_string(i) + "\n";

    // Exactly 1000 rows must not bring up the notice, which appears only once a further row is
    // met.
    const std::string exact = TestWorkbook().sheet("S", worksheet(rows(1000))).sheet("T", worksheet(value_row({"t"}))).build();
    EXPECT_EQ(text_of(exact), "## Sheet: S\n\n" + thousand + "\n## Sheet: T\n\nt");

    // The notice takes the place of row 1001, and the cut is confined to this sheet: T follows in
    // full.
    const std::string over = TestWorkbook().sheet("S", worksheet(rows(1001))).sheet("T", worksheet(value_row({"t"}))).build();
    EXPECT_EQ(text_of(over), "## Sheet: S\n\n" + thousand + "... (truncated at 1000 rows)\n\n## Sheet: T\n\nt");

    // The walk ends at the 1001st row: a fault further on is never seen.
    const std::string broken_later =
        TestWorkbook().sheet("S", worksheet(rows(1001) + "<row></oops>")).build();
    EXPECT_EQ(text_of(broken_later), "## Sheet: S\n\n" + thousand + "... (truncated at 1000 rows)");
}

TEST(XlsxExtractor, SheetsThatAreMissingOrBrokenAreLeftOut) {
    // The raw element does not use up a number, so "No part" is the third sheet() call and its
    // part is sheet3.xml.
    const std::string package =
        TestWorkbook()
            .sheet("First", worksheet(value_row({"1"})))
            .sheet_element("<sheet name=\"No relationship\" sheetId=\"9\" r:id=\"rId99\"/>")
            .sheet("Broken", worksheet(value_row({"lost"}) + "<row><c><v>x</c></row>"))
            .sheet("No part", worksheet(value_row({"x"})))
            .without("xl/worksheets/sheet3.xml")
            .sheet("Last", worksheet(value_row({"4"})))
            .build();
    // The broken sheet vanishes together with its header and the row "lost" that was read before
    // the fault. The extraction as a whole still succeeds.
    EXPECT_EQ(text_of(package), "## Sheet: First\n\n1\n\n## Sheet: Last\n\n4");
}

TEST(XlsxExtractor, SheetNamesTargetsAndRepeats) {
    // Two sheets may share one relationship, and the part is then written out under both names.
    // The target of rIdB is resolved against the workbook's folder:
    // "./sub/../worksheets//data.xml" becomes xl/worksheets/data.xml once the dot segments and the
    // doubled slash are gone.
    const std::string package =
        TestWorkbook()
            .sheet_element("<sheet name=\"R&amp;D\" sheetId=\"1\" r:id=\"rIdA\"/>")
            .sheet_element("<sheet name=\"Again\" sheetId=\"2\" state=\"hidden\" r:id=\"rIdA\"/>")
            .sheet_element("<sheet name=\"Dotted\" sheetId=\"3\" r:id=\"rIdB\"/>")
            .relationship("rIdA", "/xl/worksheets/data.xml")
            .relationship("rIdB", "./sub/../worksheets//data.xml")
            .relationship("rIdA", "worksheets/other.xml")  // a later Id wins
            .part("xl/worksheets/data.xml", worksheet(value_row({"data"})))
            .part("xl/worksheets/other.xml", worksheet(value_row({"other"})))
            .build();
    EXPECT_EQ(text_of(package),
              "## Sheet: R&D\n\nother\n\n## Sheet: Again\n\nother\n\n## Sheet: Dotted\n\ndata");
}

TEST(XlsxExtractor, RelationshipsWithoutUsableEntriesGiveEmptyText) {
    // A relationship counts only with both an Id and a Target that can be read. These lists have
    // none at all, one with each half missing, and one with an unknown entity in its target.
    for (const std::string_view rels :
         {"<Relationships/>", "<Relationships><Relationship Id=\"rId1\"/><Relationship Target=\"x.xml\"/></Relationships>",
          "<Relationships><Relationship Id=\"rId1\" Target=\"a&nbsp;.xml\"/></Relationships>"}) {
        const std::string package =
            TestWorkbook().sheet("S", worksheet(value_row({"x"}))).rels_xml(std::string(rels)).build();
        // With sheets listed but none of them reachable, the result is success with no text. That
        // differs from a workbook that lists no sheets, which is an error.
        EXPECT_EQ(text_of(package), "") << rels;
    }
}

TEST(XlsxExtractor, SharedStringsProblemsCostOnlyTheirCells) {
    // The first and last cells depend on the shared strings, the three between them do not.
    const std::string cells = "<row><c t=\"s\"><v>0</v></c><c t=\"inlineStr\"><is><t>inline</t></is></c>"
                              "<c><v>42</v></c><c t=\"b\"><v>1</v></c><c t=\"s\"><v>1</v></c></row>";
    // The leading tab is the empty first cell. The empty last one leaves no trace, as the end of
    // the text is trimmed.
    const std::string expected = "## Sheet: S\n\n\tinline\t42\tTRUE";
    // Absent.
    EXPECT_EQ(text_of(TestWorkbook().sheet("S", worksheet(cells)).build()), expected);
    // Malformed after two good items: the good ones are dropped too.
    EXPECT_EQ(text_of(TestWorkbook()
                          .part("xl/sharedStrings.xml", "<sst><si><t>a</t></si><si><t>b</t></si><si><t></sst>")
                          .sheet("S", worksheet(cells))
                          .build()),
              expected);
    // Not UTF-8.
    EXPECT_EQ(text_of(TestWorkbook()
                          .part("xl/sharedStrings.xml", "<sst><si><t>a\xFF</t></si><si><t>b</t></si></sst>")
                          .sheet("S", worksheet(cells))
                          .build()),
              expected);
    // Over the per-entry cap, which the other parts pass.
    std::string big_items;
    // Each item is 31 bytes long, so the part grows by 62000 bytes and passes the cap of 20000 set
    // below, while the workbook and the sheet stay well under it.
    for (int i = 0; i < 2000; ++i) big_items += "<si><t>padding padding</t></si>";
    ExtractLimits limits = ExtractLimits::defaults(20000);
    const std::string capped =
        TestWorkbook().shared_strings("<si><t>a</t></si><si><t>b</t></si>" + big_items).sheet("S", worksheet(cells)).build();
    EXPECT_EQ(text_of(capped, limits), expected);
    // The same package under the default limits gives both strings, so the empty cells above come
    // from the cap and not from the part.
    EXPECT_EQ(text_of(capped), "## Sheet: S\n\na\tinline\t42\tTRUE\tb");
}

TEST(XlsxExtractor, MandatoryPartsAndTheirMessages) {
    const std::string sheet = worksheet(value_row({"x"}));

    // Only the start of this message is compared; what the reader adds after the colon is left
    // open.
    const std::string no_workbook = error_of(TestWorkbook().sheet("S", sheet).without("xl/workbook.xml").build());
    EXPECT_TRUE(no_workbook.starts_with("zip: entry 'xl/workbook.xml' not found: ")) << no_workbook;

    EXPECT_TRUE(error_of(TestWorkbook().workbook_xml("<workbook><sheets></workbook>").build())
                    .starts_with("xlsx: workbook.xml parse error: "));
    // The builder always writes a sheet list, so without any sheet() call it is well formed but
    // empty.
    EXPECT_EQ(error_of(TestWorkbook().build()), "xlsx: no <sheet> elements in workbook.xml");
    EXPECT_EQ(error_of(TestWorkbook().sheet_element("<sheet name=\"only name\"/>").build()),
              "xlsx: no <sheet> elements in workbook.xml");
    // The workbook is read before the relationships, which are not needed to fail.
    EXPECT_EQ(error_of(TestWorkbook().without("xl/_rels/workbook.xml.rels").build()),
              "xlsx: no <sheet> elements in workbook.xml");

    // A usable sheet is needed here, or the extraction would already stop at the workbook and
    // never ask for the relationships.
    const std::string no_rels = error_of(TestWorkbook().sheet("S", sheet).without("xl/_rels/workbook.xml.rels").build());
    EXPECT_TRUE(no_rels.starts_with("zip: entry 'xl/_rels/workbook.xml.rels' not found: ")) << no_rels;

    const std::string mismatched =
        error_of(TestWorkbook().sheet("S", sheet).rels_xml("<Relationships></Relationship>").build());
    EXPECT_TRUE(mismatched.starts_with("xlsx: rels parse error: ")) << mismatched;

    // C0 80 is an overlong form that UTF-8 forbids. The check comes before XML parsing, which is
    // why the message starts with "zip:" and not "xlsx:".
    const std::string not_utf8 = error_of(TestWorkbook().workbook_xml("<workbook>\xC0\x80</workbook>").build());
    EXPECT_TRUE(not_utf8.starts_with("zip: entry 'xl/workbook.xml' is not valid UTF-8: ")) << not_utf8;

    // The message also says what the bytes look like, judged by how they begin.
    const std::string not_zip = error_of("%PDF-1.7 not a workbook");
    EXPECT_TRUE(not_zip.starts_with("zip: failed to open archive: ")) << not_zip;
    EXPECT_TRUE(not_zip.ends_with("(has_local_header=false, detected=pdf)")) << not_zip;

    // Each failure has to fit on one line, whatever detail the parser or the zip reader put into
    // it.
    for (const std::string& message : {no_workbook, no_rels, mismatched, not_utf8, not_zip}) {
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
}

TEST(XlsxExtractor, DeclaredSizesOverTheEntryCap) {
    // A sheet that claims to be almost 4 GiB is refused by the zip reader and left out.
    const std::string package = TestWorkbook()
                                    .sheet("Huge", worksheet(value_row({"never read"})))
                                    .sheet("Small", worksheet(value_row({"small"})))
                                    .declare_size("xl/worksheets/sheet1.xml", 0xFFFFFFF0)
                                    .build();
    // The refused sheet is treated like a missing one: no header, no error, and the next sheet is
    // read.
    EXPECT_EQ(text_of(package), "## Sheet: Small\n\nsmall");

    // The same claim on the workbook fails the extraction with the reader's message.
    const std::string huge_workbook = TestWorkbook()
                                          .sheet("S", worksheet(value_row({"x"})))
                                          .declare_size("xl/workbook.xml", 0xFFFFFFF0)
                                          .build();
    // 0xFFFFFFF0 is 4294967280, above the 1073741824 bytes (1 GiB) named in the message. The real
    // data is tiny, so the refusal rests on the declared size alone.
    const std::string message = error_of(huge_workbook);
    EXPECT_TRUE(message.starts_with("zip: entry 'xl/workbook.xml' exceeds 1073741824 byte decompression cap"))
        << message;
}

TEST(XlsxExtractor, OutputCapStopsQuietly) {
    // For sheet A the header makes 13 bytes, "aaaa" with its line feed brings 18 and "bbbb" 23. A
    // cap of 20 is passed only after the second row, a cap of 13 already after the first.
    const std::string package = TestWorkbook()
                                    .sheet("A", worksheet(value_row({"aaaa"}) + value_row({"bbbb"}) + value_row({"cccc"})))
                                    .sheet("B", worksheet(value_row({"b"})))
                                    .build();
    // Three cells in one row show the cap at work inside the row: after "aaaa" there are 17 bytes,
    // which is past 14 but not past 17, so only the larger cap lets "bbbb" in.
    const std::string wide = TestWorkbook()
                                 .sheet("A", worksheet(value_row({"aaaa", "bbbb", "cccc"}) + value_row({"dd"})))
                                 .build();
    const std::string short_sheets =
        TestWorkbook().sheet("A", worksheet(value_row({"ab"}))).sheet("B", worksheet(value_row({"b"}))).sheet("C", "").build();
    // Under the cap of 100 the fault is reached, and all of sheet A goes, its header and good row
    // included.
    const std::string broken = TestWorkbook()
                                   .sheet("A", worksheet(value_row({"a"}) + "<row></oops>"))
                                   .sheet("B", worksheet(value_row({"b"})))
                                   .build();
    // "## Sheet: A\n\n" is 13 bytes.
    const struct {
        const std::string* package;
        std::uint64_t cap;
        std::string_view text;
    } cases[] = {
        // Rows are written until the text is past the cap.
        {&package, 20, "## Sheet: A\n\naaaa\nbbbb"},
        {&package, 13, "## Sheet: A\n\naaaa"},
        // A header already past the cap ends the sheet at once.
        {&package, 5, "## Sheet: A"},
        {&package, 0, "## Sheet: A"},
        // Within a row, cells stop once the text is past the cap.
        {&wide, 14, "## Sheet: A\n\naaaa"},
        {&wide, 17, "## Sheet: A\n\naaaa\tbbbb"},
        // A sheet ending exactly at the cap is the last; one byte more lets
        // the next header in.
        {&short_sheets, 16, "## Sheet: A\n\nab"},
        {&short_sheets, 17, "## Sheet: A\n\nab\n\n## Sheet: B"},
        // A sheet whose header passes the cap is not read on, so a fault
        // further on in its part is never seen and the header stays.
        {&broken, 5, "## Sheet: A"},
        {&broken, 100, "## Sheet: B\n\nb"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_of(*c.package, output_cap(c.cap)), c.text) << c.cap;

    ExtractLimits uncapped = ExtractLimits::defaults();
    // No value means no cap, unlike 0, which stops right after the first header.
    uncapped.max_output_bytes.reset();
    EXPECT_EQ(text_of(package, uncapped), "## Sheet: A\n\naaaa\nbbbb\ncccc\n\n## Sheet: B\n\nb");
}

TEST(XlsxWorksheetWalk, RowsAndTheOutputCap) {
    // The walk on its own, so that the line feeds a row ends with and the
    // text appended before a fault stay visible.
    const std::string rows = "<row><c><v>ab</v></c><c><v>cd</v></c></row><row><c><v>ef</v></c></row>";
    // The first row makes "ab\tcd\n", 6 bytes. At cap 5 that is past the cap and the walk stops;
    // at cap 6 it is not, and the second row is read.
    const struct {
        // What the output already holds when the walk starts. It counts towards the cap.
        std::string_view before;
        std::optional<std::uint64_t> cap;
        std::string xml;
        std::string_view after;
        // The expected return value. True means that no fault was met, not that the XML is
        // complete: a walk stopped by the cap, or one that runs out inside an open cell, returns
        // true as well.
        bool well_formed;
    } cases[] = {
        {"", std::nullopt, rows, "ab\tcd\nef\n", true},
        // The cap is tested before each event and before each cell with
        // "greater than"; a row cut short still ends its line.
        {"", 0, rows, "ab\n", true},
        {"", 2, rows, "ab\tcd\n", true},
        {"", 5, rows, "ab\tcd\n", true},
        {"", 6, rows, "ab\tcd\nef\n", true},
        // Text already past the cap: nothing is read, not even a fault.
        {"xx", 1, "<row></oops>", "xx", true},
        {"xx", 2, "<row></oops>", "xx", false},
        // A fault leaves what was appended before it for the caller to cut.
        {"", std::nullopt, "<row><c><v>a</v></c></row><row></oops>", "a\n", false},
        // Values in cells that never end are not written.
        {"", std::nullopt, "<row><c><v>a</v></c><c><v>b", "", true},
    };
    // None of the cells is of the shared kind, so an empty table will do.
    const SharedStringTable no_strings;
    for (const auto& c : cases) {
        // The walk appends to this string and does not clear it, so the text put in first must
        // still be there afterwards.
        std::string out(c.before);
        EXPECT_EQ(walk_worksheet(c.xml, no_strings, c.cap, out), c.well_formed) << c.xml;
        // The 999 merely labels a case without a cap in the failure message.
        EXPECT_EQ(out, c.after) << c.xml << " cap " << c.cap.value_or(999);
    }
}

TEST(XlsxExtractor, AMillionColumnsInOneRowKeepFifty) {
    std::string cells;
    cells.reserve(16 * 1000000);
    // Without references the columns come from counting, so this covers the limit of 50 for cells
    // found by position, over a row that goes on long after it is full.
    for (int i = 0; i < 1000000; ++i) cells += "<c><v>1</v></c>";
    const std::string package = TestWorkbook().sheet("Wide", worksheet("<row>" + cells + "</row>")).build();
    std::string line = "1";
    // Starts at 1 because the first value is already there: 50 values with 49 tabs between them.
    for (int i = 1; i < 50; ++i) line += "\t1";
    EXPECT_EQ(text_of(package), "## Sheet: Wide\n\n" + line);
}

TEST(XlsxExtractor, ByteOrderMarkAndPrefixedNames) {
    // The parts are written by hand because sheet() would list an unprefixed sheet. A byte order
    // mark opens both of them, every element has a prefix, and one end tag has a space before its
    // bracket; none of this may change the text.
    const std::string package =
        TestWorkbook()
            .workbook_xml("\xEF\xBB\xBF<x:workbook xmlns:x=\"ns\" xmlns:r=\"r\"><x:sheets>"
                          "<x:sheet name=\"P\" sheetId=\"1\" r:id=\"rId1\"/></x:sheets></x:workbook>")
            .relationship("rId1", "worksheets/sheet1.xml")
            .part("xl/worksheets/sheet1.xml",
                  "\xEF\xBB\xBF<x:worksheet xmlns:x=\"ns\"><x:sheetData><x:row><x:c r=\"B1\"><x:v>b</x:v></x:c>"
                  "</x:row ></x:sheetData></x:worksheet>")
            .build();
    // The leading tab comes from the reference B1, which leaves the first column empty.
    EXPECT_EQ(text_of(package), "## Sheet: P\n\n\tb");
}

}  // namespace
}  // namespace docsift
