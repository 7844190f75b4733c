// Fuzzes extract_epub three ways: the input as a whole package; the input as
// the second content document of a valid publication (spine: a fixed
// chapter, the input, the input again); and the input as the package
// document of a publication whose container points at it. It also decodes
// the input with decode_content_document.
// Property: nothing crashes or reads or writes out of bounds (ASan, UBSan);
// every result is valid UTF-8 text or one non-empty line of error text;
// a decoded document is valid UTF-8. With the valid publication, extraction
// never fails and its text always begins with the fixed chapter's text,
// which lies under the cap. With the input as the package document,
// extraction fails only with "epub: OPF parse error: " or because the
// document is not UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "common/utf8.h"
#include "docsift/extract.h"
#include "support/zip_builder.h"
#include "zip_format_checks.h"
#include "zip_formats/epub/epub_extractor.h"

namespace {

using docsift::ExtractLimits;
using docsift::ExtractResult;
using docsift::test::ZipBuilder;
using fuzz_checks::bytes_of;

constexpr ExtractLimits kLimits{4 << 20, 200, 64 << 10};

void check(const ExtractResult& result) { fuzz_checks::check_extraction(result, UINT64_MAX); }

constexpr std::string_view kContainer =
    "<container><rootfiles><rootfile full-path=\"OEBPS/content.opf\"/></rootfiles></container>";
constexpr std::string_view kPackageDocument =
    "<package><manifest>"
    "<item id=\"fixed\" href=\"fixed.xhtml\" media-type=\"application/xhtml+xml\"/>"
    "<item id=\"input\" href=\"input.xhtml\" media-type=\"application/xhtml+xml\"/>"
    "</manifest><spine><itemref idref=\"fixed\"/><itemref idref=\"input\"/>"
    "<itemref idref=\"input\"/></spine></package>";
constexpr std::string_view kFixedChapter = "<html><body><p>Fixed start</p></body></html>";

std::string publication(std::string_view package_document, std::string_view input_chapter) {
    return ZipBuilder()
        .add("META-INF/container.xml", kContainer, ZipBuilder::Method::Stored)
        .add("OEBPS/content.opf", package_document, ZipBuilder::Method::Stored)
        .add("OEBPS/fixed.xhtml", kFixedChapter, ZipBuilder::Method::Stored)
        .add("OEBPS/input.xhtml", input_chapter, ZipBuilder::Method::Stored)
        .build();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check(docsift::extract_epub(bytes_of(input), kLimits));

    const std::optional<std::string> decoded = docsift::decode_content_document(std::string(input));
    if (decoded && !docsift::is_valid_utf8(*decoded)) std::abort();

    const ExtractResult as_chapter =
        docsift::extract_epub(bytes_of(publication(kPackageDocument, input)), kLimits);
    check(as_chapter);
    if (!as_chapter || !as_chapter->starts_with("Fixed start")) std::abort();

    const ExtractResult as_package =
        docsift::extract_epub(bytes_of(publication(input, kFixedChapter)), kLimits);
    check(as_package);
    if (!as_package) {
        const std::string& message = as_package.error().message;
        if (!message.starts_with("epub: OPF parse error: ") &&
            !message.starts_with("zip: entry 'OEBPS/content.opf' is not valid UTF-8: ")) {
            std::abort();
        }
    }
    return 0;
}
