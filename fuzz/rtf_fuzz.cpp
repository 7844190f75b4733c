// Fuzz target for extract_rtf.
//
// Property: for any byte string, extract_rtf returns without crashing or
// hanging, and either fails with exactly "rtf: extracted text exceeds size
// cap" or returns text that is valid UTF-8 and already in final form: no
// White_Space at either end and no run of three line feeds. Inputs that
// could reach the cap are far larger than a fuzzer produces, so in practice
// every run must succeed; the cap branch is still accepted so that the
// harness stays correct for large corpus files. The result, text or error,
// is also what the portable byte scan gives, and what reading hidden text
// token by token gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/text_output.h"
#include "common/utf8.h"
#include "docsift/extract.h"
#include "rtf/rtf_scans.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const docsift::ByteView bytes(data, size);
    const docsift::ExtractResult result = docsift::extract_rtf(bytes);
    const docsift::ExtractResult again = docsift::extract_rtf_using(bytes, docsift::ScanPath::PORTABLE);
    const docsift::ExtractResult read_through =
        docsift::extract_rtf_using(bytes, docsift::ScanPath::FASTEST, docsift::HiddenText::READ_THROUGH);
    if (result.has_value() != again.has_value() || result.has_value() != read_through.has_value()) std::abort();
    if (!result) {
        if (result.error().message != "rtf: extracted text exceeds size cap") std::abort();
        if (again.error().message != result.error().message) std::abort();
        if (read_through.error().message != result.error().message) std::abort();
        return 0;
    }
    if (*again != *result || *read_through != *result) std::abort();
    const std::string_view text = *result;
    if (!docsift::is_valid_utf8(text)) std::abort();
    if (docsift::trim_white_space(text).size() != text.size()) std::abort();
    if (text.find("\n\n\n") != std::string_view::npos) std::abort();
    return 0;
}
