// Entry points of the formats whose extractors are still being written.
#include "docsift/extract.h"

namespace docsift {

namespace {
// Always returns the error side of the result, so callers see a failure rather than empty text.
// `format` must be a non-null, terminated string; "docx" yields "docx: format not supported yet".
ExtractResult not_supported(const char* format) {
    // The std::string conversion is needed because two C strings cannot be joined with +.
    return std::unexpected(ExtractError{std::string(format) + ": format not supported yet"});
}
}  // namespace

// The parameters stay unnamed because neither bytes nor limits are read: empty or malformed input
// gets the same error.
ExtractResult extract_docx(ByteView, const ExtractLimits&) { return not_supported("docx"); }
ExtractResult extract_odt(ByteView, const ExtractLimits&) { return not_supported("odt"); }
ExtractResult extract_epub(ByteView, const ExtractLimits&) { return not_supported("epub"); }
ExtractResult extract_pptx(ByteView, const ExtractLimits&) { return not_supported("pptx"); }
ExtractResult extract_xlsx(ByteView, const ExtractLimits&) { return not_supported("xlsx"); }
ExtractResult extract_rtf(ByteView) { return not_supported("rtf"); }
ExtractResult extract_html(ByteView) { return not_supported("html"); }
ExtractResult extract_ipynb(ByteView) { return not_supported("ipynb"); }

}  // namespace docsift
