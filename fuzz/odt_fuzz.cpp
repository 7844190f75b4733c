// Fuzzes extract_odt two ways: the input as a whole package, and the input
// as "content.xml" of a package built in memory.
// Property: extraction never crashes and never reads or writes out of bounds
// (ASan, UBSan); it returns either valid UTF-8 text or one non-empty line of
// error text. With the built package it fails only with the content part's
// own failures: an XML error, the size cap, or a part that is not UTF-8.
// The body's text never passes the cap (every buffer is measured before
// every event, and the events that end the walk add nothing), and the notes
// section tests the cap only before each line, so one note, itself at most
// the cap, may pass it: a text is never longer than twice the cap plus a
// few bytes.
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

constexpr std::uint64_t kOutputCap = 64 << 10;
constexpr ExtractLimits kLimits{4 << 20, 200, kOutputCap};

void check(const ExtractResult& result) { fuzz_checks::check_extraction(result, 2 * kOutputCap + 64); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check(docsift::extract_odt(bytes_of(input), kLimits));

    const std::string package =
        ZipBuilder()
            .add("mimetype", "application/vnd.oasis.opendocument.text", ZipBuilder::Method::Stored)
            .add("content.xml", input, ZipBuilder::Method::Stored)
            .build();
    const ExtractResult built = docsift::extract_odt(bytes_of(package), kLimits);
    check(built);
    if (!built) {
        const std::string& message = built.error().message;
        const bool content_failure = message.starts_with("odt: xml error at ") ||
                                     message == "odt: extracted text exceeds size cap" ||
                                     message.starts_with("zip: entry 'content.xml' is not valid UTF-8: ");
        if (!content_failure) std::abort();
    }
    return 0;
}
