// Fuzzes the UTF-8 validator against two references: a slow,
// obviously-correct decoder written here, and glibc's UTF-8 decoder
// (through iconv). With the first, both must agree on every input about
// validity, on the offset of the first fault and on its length, and every
// valid input must decode and re-encode to the same bytes. iconv must agree
// about validity and the offset of the first fault; of the fault's kind only
// its "invalid sequence" is compared (a sequence cut off by the end of the
// input is an invalid one of length 1 here when its first two bytes already
// rule it out, as in E0 9F, while iconv calls every cut-off prefix
// incomplete).
#include <cstddef>
#include <cstdint>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

#include <iconv.h>

#include "common/utf8.h"

namespace {

// Decodes one sequence at `i` the textbook way: returns its length when it is
// a valid scalar value in shortest form, else 0 and the fault's length (the
// number of bytes that still fit a valid sequence's prefix, at least 1), or
// -1 in `fault` when the input ends inside a valid prefix.
std::size_t reference_sequence(std::string_view s, std::size_t i, int& fault) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = b(i);
    if (b0 < 0x80) return 1;
    std::size_t width = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) width = 2, min = 0x80;
    else if ((b0 & 0xF0) == 0xE0) width = 3, min = 0x800;
    else if ((b0 & 0xF8) == 0xF0) width = 4, min = 0x10000;
    else return fault = 1, 0;
    // Lead bytes that can only start overlong forms or values above U+10FFFF.
    if (b0 == 0xC0 || b0 == 0xC1 || b0 > 0xF4) return fault = 1, 0;
    char32_t cp = b0 & (0x7F >> width);
    for (std::size_t k = 1; k < width; ++k) {
        if (i + k >= s.size()) {
            // A prefix that could still become valid: the input is incomplete.
            // Check the prefix's validity so far by the range rules.
            return fault = -1, 0;
        }
        if ((b(i + k) & 0xC0) != 0x80) return fault = static_cast<int>(k), 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
        // The second byte decides overlong forms, surrogates and range.
        if (k == 1) {
            const char32_t shift = 6 * (width - 2);
            const char32_t lo = cp << shift, hi = lo | ((char32_t(1) << shift) - 1);
            if (hi < min || lo > 0x10FFFF || (lo >= 0xD800 && hi <= 0xDFFF)) return fault = 1, 0;
        }
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return fault = 1, 0;
    return width;
}

struct IconvOutcome {
    std::size_t valid_up_to = 0;
    bool valid = false;
    bool invalid_sequence = false;  // EILSEQ, as against EINVAL (cut off by the end)
};

IconvOutcome convert_with_iconv(std::string_view input) {
    static const iconv_t converter = iconv_open("UTF-32LE", "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1)) std::abort();
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    IconvOutcome outcome;
    std::string source(input);
    char* in = source.data();
    std::size_t in_left = source.size();
    char buffer[4096];
    for (;;) {
        char* out = buffer;
        std::size_t out_left = sizeof buffer;
        const std::size_t done = iconv(converter, &in, &in_left, &out, &out_left);
        if (done != static_cast<std::size_t>(-1)) {
            outcome.valid = true;
            break;
        }
        if (errno == E2BIG) continue;
        outcome.invalid_sequence = errno == EILSEQ;
        if (errno != EILSEQ && errno != EINVAL) std::abort();
        break;
    }
    outcome.valid_up_to = static_cast<std::size_t>(in - source.data());
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t i = 0;
    int fault = 0;
    while (i < input.size()) {
        const std::size_t len = reference_sequence(input, i, fault);
        if (len == 0) break;
        i += len;
    }
    const auto got = docsift::validate_utf8(input);
    const IconvOutcome iconv_outcome = convert_with_iconv(input);
    if (iconv_outcome.valid != !got) std::abort();
    if (got && (got->valid_up_to != iconv_outcome.valid_up_to ||
                (iconv_outcome.invalid_sequence && got->error_len == 0))) {
        std::abort();
    }
    if (i == input.size()) {
        if (got) std::abort();
        std::string round_trip;
        for (std::size_t pos = 0; pos < input.size();) docsift::append_utf8(round_trip, docsift::next_code_point(input, pos));
        if (round_trip != input) std::abort();
        return 0;
    }
    if (!got || got->valid_up_to != i) std::abort();
    const int expected_len = fault < 0 ? 0 : fault;
    if (got->error_len != expected_len) std::abort();
    return 0;
}
