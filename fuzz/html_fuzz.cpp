// Fuzz target for extract_html.
//
// Property: for any bytes, extract_html returns without crashing, hanging or
// reading out of bounds, and either (a) succeeds with valid UTF-8 text that
// is no longer than SERVICE_MAX_OUTPUT_BYTES, no longer than the input, and
// has no White_Space at either end, or (b) fails exactly when the input is
// not valid UTF-8, with a one-line message starting "html: " that names the
// input's first fault. A result is also what the portable byte scans give.
//
// An input that starts with byte 0x01 is also read after that many plain
// bytes that its next byte puts across the edge of the first 64 KiB window
// the scan checks and maps ahead.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/text_output.h"
#include "common/utf8.h"
#include "docsift/extract.h"
#include "html_ipynb/single_file_scans.h"

namespace {

void check(std::string_view input) {
    const docsift::ByteView bytes(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    const docsift::ExtractResult result = docsift::extract_html(bytes);
    const docsift::ExtractResult again = docsift::extract_html_using(bytes, docsift::ScanPath::PORTABLE);
    if (result.has_value() != again.has_value()) std::abort();
    const auto fault = docsift::validate_utf8(input);
    if (!result) {
        const std::string& message = result.error().message;
        if (message != again.error().message) std::abort();
        if (!message.starts_with("html: ")) std::abort();
        if (message.find('\n') != std::string::npos) std::abort();
        if (fault ? message != "html: invalid utf-8: " + fault->describe()
                  : message != "html: extracted text exceeds size cap") {
            std::abort();
        }
        return;
    }
    const std::string& text = *result;
    if (fault) std::abort();
    if (!docsift::is_valid_utf8(text)) std::abort();
    if (text.size() > docsift::SERVICE_MAX_OUTPUT_BYTES || text.size() > input.size()) std::abort();
    if (docsift::trim_white_space(text).size() != text.size()) std::abort();
    if (*again != text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check(input);
    if (size >= 2 && data[0] == 0x01) {
        std::string shifted(65536 - data[1] % 128, 'x');
        shifted.append(input.substr(2));
        check(shifted);
    }
    return 0;
}
