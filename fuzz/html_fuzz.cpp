// Fuzz target for extract_html.
//
// Property: for any bytes, extract_html returns without crashing, hanging or
// reading out of bounds, and either (a) succeeds with valid UTF-8 text that
// is no longer than SERVICE_MAX_OUTPUT_BYTES, no longer than the input, and
// has no White_Space at either end, or (b) fails exactly when the input is
// not valid UTF-8, with a one-line message starting "html: ". A successful
// result is also what the portable byte scans give.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/text_output.h"
#include "common/utf8.h"
#include "docsift/extract.h"
#include "html_ipynb/single_file_scans.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const docsift::ByteView bytes(data, size);
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const docsift::ExtractResult result = docsift::extract_html(bytes);
    if (!result) {
        const std::string& message = result.error().message;
        if (!message.starts_with("html: ")) std::abort();
        if (message.find('\n') != std::string::npos) std::abort();
        if (docsift::is_valid_utf8(input) && message != "html: extracted text exceeds size cap") std::abort();
        return 0;
    }
    const std::string& text = *result;
    if (!docsift::is_valid_utf8(input)) std::abort();
    if (!docsift::is_valid_utf8(text)) std::abort();
    if (text.size() > docsift::SERVICE_MAX_OUTPUT_BYTES || text.size() > size) std::abort();
    if (docsift::trim_white_space(text).size() != text.size()) std::abort();
    const docsift::ExtractResult again = docsift::extract_html_using(bytes, docsift::ScanPath::PORTABLE);
    if (!again || *again != text) std::abort();
    return 0;
}
