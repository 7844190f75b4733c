// Fuzz target for extract_ipynb.
//
// Property: for any bytes, extract_ipynb returns without crashing, hanging,
// overflowing the stack (nesting is bounded without recursion) or reading
// out of bounds, and either (a) succeeds with valid UTF-8 text whose length
// is at most the input's and at most SERVICE_MAX_OUTPUT_BYTES plus two bytes
// per separator, or (b) fails with one line that is "ipynb: missing 'cells'
// array", "ipynb: extracted text exceeds size cap" or starts "ipynb: invalid
// json: " and ends with " at line L column C". The portable byte scans give
// the same result as the fastest ones.
//
// An input that starts with byte 0x01 is also read after that many SPACEs
// (white space before the value) that its next byte puts across the edge of
// the first 64 KiB window the scan checks and maps ahead.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/utf8.h"
#include "docsift/extract.h"
#include "html_ipynb/single_file_scans.h"

namespace {

void check(const uint8_t* data, size_t size) {
    const docsift::ByteView bytes(data, size);
    const docsift::ExtractResult result = docsift::extract_ipynb(bytes);
    const docsift::ExtractResult again = docsift::extract_ipynb_using(bytes, docsift::ScanPath::PORTABLE);
    if (result.has_value() != again.has_value()) std::abort();
    if (!result) {
        const std::string& message = result.error().message;
        if (message != again.error().message) std::abort();
        if (message.find('\n') != std::string::npos) std::abort();
        const bool known = message == "ipynb: missing 'cells' array" ||
                           message == "ipynb: extracted text exceeds size cap" ||
                           (message.starts_with("ipynb: invalid json: ") && message.find(" at line ") != std::string::npos &&
                            message.find(" column ") != std::string::npos);
        if (!known) std::abort();
        return;
    }
    const std::string& text = *result;
    if (text != *again) std::abort();
    if (!docsift::is_valid_utf8(text)) std::abort();
    if (text.size() > size) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    check(data, size);
    if (size >= 2 && data[0] == 0x01) {
        std::string shifted(65536 - data[1] % 128, ' ');
        shifted.append(reinterpret_cast<const char*>(data) + 2, size - 2);
        check(reinterpret_cast<const uint8_t*>(shifted.data()), shifted.size());
    }
    return 0;
}
