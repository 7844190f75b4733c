// Fuzzes extract_pptx two ways: the input as a whole package, and the input
// as the first slide of an otherwise valid presentation built in memory,
// followed by a second, well-formed slide. Property: extraction never
// crashes and never reads or writes out of bounds (ASan, UBSan); it returns
// either valid UTF-8 text no longer than the output cap plus one entry's
// worth of bytes (the cap is a stop condition, checked before each XML
// event), or one non-empty line of error text. In the wrapped form the
// presentation and its relationships are valid, so extraction must succeed,
// and the second slide, numbered 2 whatever became of the first, must be
// there unless the output cap was reached (a slide's text is never longer
// than its part plus its header, so a small input cannot reach it). Third,
// the input read as the presentation's relationships part: the table the
// extractor looks slides up in must answer as the relationship map does,
// with the same failure.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "docsift/extract.h"
#include "support/zip_builder.h"
#include "zip_format_checks.h"
#include "zip_formats/package/opc.h"

namespace {

using docsift::ExtractLimits;
using docsift::ExtractResult;
using docsift::test::ZipBuilder;
using fuzz_checks::bytes_of;

constexpr std::uint64_t kEntryCap = 4 << 20;
constexpr std::uint64_t kOutputCap = 64 << 10;
constexpr ExtractLimits kLimits{kEntryCap, 200, kOutputCap};

void check(const ExtractResult& result) { fuzz_checks::check_extraction(result, kOutputCap + kEntryCap + 4096); }

constexpr std::string_view kPresentation =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<p:presentation xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><p:sldIdLst>"
    "<p:sldId id=\"256\" r:id=\"rId2\"/><p:sldId id=\"257\" r:id=\"rId3\"/></p:sldIdLst></p:presentation>";
constexpr std::string_view kRelationships =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId2\" Type=\"slide\" Target=\"slides/slide1.xml\"/>"
    "<Relationship Id=\"rId3\" Type=\"slide\" Target=\"slides/slide2.xml\"/>"
    "</Relationships>";
constexpr std::string_view kFixedSlide =
    "<p:sld xmlns:p=\"p\" xmlns:a=\"a\"><p:cSld><p:spTree><p:sp><p:txBody><a:p><a:r><a:t>fixed</a:t></a:r></a:p>"
    "</p:txBody></p:sp></p:spTree></p:cSld></p:sld>";

void check_relationship_table(std::string_view rels) {
    const auto map = docsift::read_relationship_map(rels, "p: ");
    const auto table = docsift::read_relationship_table(rels, "p: ");
    if (map.has_value() != table.has_value()) std::abort();
    if (!map) {
        if (map.error().message != table.error().message) std::abort();
        return;
    }
    if (map->empty() != table->empty()) std::abort();
    for (const auto& [id, target] : *map) {
        const auto found = table->find(id);
        if (!found || *found != target) std::abort();
    }
    // Ids the map lacks: any quoted stretch of the input may be one.
    for (std::size_t open = rels.find('"'); open != std::string_view::npos;) {
        const std::size_t close = rels.find('"', open + 1);
        if (close == std::string_view::npos) break;
        const std::string_view id = rels.substr(open + 1, close - open - 1);
        if (!map->contains(id) && table->find(id)) std::abort();
        open = rels.find('"', close + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check(docsift::extract_pptx(bytes_of(input), kLimits));

    const std::string package = ZipBuilder()
                                    .add("ppt/presentation.xml", kPresentation, ZipBuilder::Method::Stored)
                                    .add("ppt/_rels/presentation.xml.rels", kRelationships, ZipBuilder::Method::Stored)
                                    .add("ppt/slides/slide1.xml", input, ZipBuilder::Method::Stored)
                                    .add("ppt/slides/slide2.xml", kFixedSlide, ZipBuilder::Method::Stored)
                                    .build();
    const ExtractResult wrapped = docsift::extract_pptx(bytes_of(package), kLimits);
    if (!wrapped) std::abort();
    check(wrapped);
    if (size + 256 < kOutputCap && wrapped->find("## Slide 2\n\nfixed") == std::string::npos) std::abort();

    check_relationship_table(input);
    return 0;
}
