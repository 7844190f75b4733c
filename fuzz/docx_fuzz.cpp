// Fuzzes extract_docx two ways: the input as a whole package, and the input
// as "word/document.xml" of a package built in memory whose relationships,
// header, footer and notes parts are valid (a hyperlink rId1, one header,
// one footer, footnote 1 and endnote 1).
// Property: extraction never crashes and never reads or writes out of bounds
// (ASan, UBSan); it returns either valid UTF-8 text or one non-empty line of
// error text. The text stays within the output cap plus what the notes
// sections may add past it (they test the cap only before each note line).
// With the built package, extraction fails only with the body's own
// failures: an XML error, the size cap, or a body that is not UTF-8; and a
// successful text always begins with the header's text, walked before the
// body.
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

void check(const ExtractResult& result) {
    // Past the cap, at most the two separators and one note line per
    // section, and no note is longer than an entry.
    fuzz_checks::check_extraction(result, kOutputCap + 2 * (kEntryCap + 64));
}

constexpr std::string_view kRelationships =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"x/hyperlink\" Target=\"http://example.org/\"/>"
    "<Relationship Id=\"rId2\" Type=\"x/header\" Target=\"header1.xml\"/>"
    "<Relationship Id=\"rId3\" Type=\"x/footer\" Target=\"footer1.xml\"/>"
    "</Relationships>";
constexpr std::string_view kHeader = "<w:hdr><w:p><w:r><w:t>Header start</w:t></w:r></w:p></w:hdr>";
constexpr std::string_view kFooter = "<w:ftr><w:p><w:r><w:t>Footer end</w:t></w:r></w:p></w:ftr>";
constexpr std::string_view kFootnotes =
    "<w:footnotes><w:footnote w:id=\"1\"><w:p><w:r><w:t>foot</w:t></w:r></w:p></w:footnote>"
    "</w:footnotes>";
constexpr std::string_view kEndnotes =
    "<w:endnotes><w:endnote w:id=\"1\"><w:p><w:r><w:t>end</w:t></w:r></w:p></w:endnote>"
    "</w:endnotes>";

std::string package_around(std::string_view document) {
    return ZipBuilder()
        .add("word/_rels/document.xml.rels", kRelationships, ZipBuilder::Method::Stored)
        .add("word/header1.xml", kHeader, ZipBuilder::Method::Stored)
        .add("word/footer1.xml", kFooter, ZipBuilder::Method::Stored)
        .add("word/footnotes.xml", kFootnotes, ZipBuilder::Method::Stored)
        .add("word/endnotes.xml", kEndnotes, ZipBuilder::Method::Stored)
        .add("word/document.xml", document, ZipBuilder::Method::Stored)
        .build();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check(docsift::extract_docx(bytes_of(input), kLimits));

    const ExtractResult built = docsift::extract_docx(bytes_of(package_around(input)), kLimits);
    check(built);
    if (built) {
        if (!built->starts_with("Header start")) std::abort();
    } else {
        const std::string& message = built.error().message;
        const bool body_failure =
            message.starts_with("docx: xml error at ") ||
            message == "docx: extracted text exceeds size cap" ||
            message.starts_with("zip: entry 'word/document.xml' is not valid UTF-8: ");
        if (!body_failure) std::abort();
    }
    return 0;
}
