// Fuzzes extract_xlsx three ways: the input as a whole package; the input
// as the middle worksheet of an otherwise valid workbook built in memory,
// between two well-formed sheets; and the input as the shared-string table
// of a valid workbook.
// Property: extraction never crashes and never reads or writes out of bounds
// (ASan, UBSan); it returns either valid UTF-8 text no longer than the output
// cap plus one entry's worth of bytes (the cap is a stop condition, checked
// before each cell), or one non-empty line of error text. In the built
// workbooks the workbook part and its relationships are valid, so
// extraction must succeed and the first sheet is always there, whatever the
// fuzzed part holds; the sheet after a fuzzed worksheet, malformed or not,
// is there too unless the output cap was reached (every "</row>" can write
// the row again, so a worksheet's text grows with the square of its size;
// only a small input is sure not to reach the cap).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "docsift/extract.h"
#include "support/zip_builder.h"
#include "zip_format_checks.h"

namespace {

using docsift::ExtractLimits;
using docsift::ExtractResult;
using docsift::test::ZipBuilder;
using fuzz_checks::bytes_of;

constexpr std::uint64_t kEntryCap = 4 << 20;
constexpr std::uint64_t kOutputCap = 64 << 10;
constexpr ExtractLimits kLimits{kEntryCap, 200, kOutputCap};

void check(const ExtractResult& result) { fuzz_checks::check_extraction(result, kOutputCap + kEntryCap + 4096); }

constexpr std::string_view kWorkbook =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
    "<sheet name=\"Fixed\" sheetId=\"1\" r:id=\"rId1\"/><sheet name=\"Fuzzed\" sheetId=\"2\" r:id=\"rId2\"/>"
    "<sheet name=\"After\" sheetId=\"3\" r:id=\"rId3\"/></sheets></workbook>";
constexpr std::string_view kRelationships =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"worksheet\" Target=\"worksheets/sheet1.xml\"/>"
    "<Relationship Id=\"rId2\" Type=\"worksheet\" Target=\"worksheets/sheet2.xml\"/>"
    "<Relationship Id=\"rId3\" Type=\"worksheet\" Target=\"/xl/worksheets/sheet3.xml\"/>"
    "</Relationships>";
constexpr std::string_view kSharedStrings = "<sst><si><t>s0</t></si></sst>";
constexpr std::string_view kFixedSheet =
    "<worksheet><sheetData><row><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"C1\"><v>1</v></c></row>"
    "</sheetData></worksheet>";

std::string workbook(std::string_view shared_strings, std::string_view middle_sheet) {
    return ZipBuilder()
        .add("xl/workbook.xml", kWorkbook, ZipBuilder::Method::Stored)
        .add("xl/_rels/workbook.xml.rels", kRelationships, ZipBuilder::Method::Stored)
        .add("xl/sharedStrings.xml", shared_strings, ZipBuilder::Method::Stored)
        .add("xl/worksheets/sheet1.xml", kFixedSheet, ZipBuilder::Method::Stored)
        .add("xl/worksheets/sheet2.xml", middle_sheet, ZipBuilder::Method::Stored)
        .add("xl/worksheets/sheet3.xml", kFixedSheet, ZipBuilder::Method::Stored)
        .build();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check(docsift::extract_xlsx(bytes_of(input), kLimits));

    const ExtractResult fuzzed_sheet = docsift::extract_xlsx(bytes_of(workbook(kSharedStrings, input)), kLimits);
    if (!fuzzed_sheet) std::abort();
    check(fuzzed_sheet);
    if (!fuzzed_sheet->starts_with("## Sheet: Fixed\n\ns0\t\t1\n")) std::abort();
    if (size * (size + 64) + 1024 < kOutputCap && !fuzzed_sheet->ends_with("## Sheet: After\n\ns0\t\t1")) std::abort();

    const ExtractResult fuzzed_strings = docsift::extract_xlsx(bytes_of(workbook(input, kFixedSheet)), kLimits);
    if (!fuzzed_strings) std::abort();
    check(fuzzed_strings);
    if (!fuzzed_strings->starts_with("## Sheet: Fixed\n\n")) std::abort();
    return 0;
}
