// Fuzzes the Deflate64 decoder with arbitrary input as the compressed stream.
// Property: decoding never crashes, never reads outside the input span or
// writes outside the caller's buffer (ASan), always terminates with the end
// of the stream or an error, and uses the decoder's fixed memory whatever the
// stream declares. Reading the output 13 bytes at a time and 64 KiB at a time
// must give the same bytes and the same outcome, so the pull-by-pull state
// (window, pending match, stored block) is checked as well. Output is read
// up to 320 KiB, more than the decoder buffers in one round.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "zip_formats/codecs/deflate64.h"

namespace {

constexpr std::size_t kOutputCap = 320 * 1024;

struct Outcome {
    std::vector<std::uint8_t> output;
    bool failed = false;
    bool capped = false;
};

Outcome decode(std::span<const std::uint8_t> input, std::size_t chunk) {
    Outcome outcome;
    docsift::Deflate64Decoder decoder(input);
    std::vector<std::uint8_t> buffer(chunk);
    while (outcome.output.size() < kOutputCap) {
        const auto got = decoder.read(buffer);
        if (!got) {
            outcome.failed = true;
            if (got.error().empty()) std::abort();
            return outcome;
        }
        if (*got > chunk) std::abort();
        if (*got == 0) return outcome;
        outcome.output.insert(outcome.output.end(), buffer.begin(), buffer.begin() + *got);
    }
    outcome.capped = true;
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    const Outcome small = decode(input, 13);
    const Outcome large = decode(input, 65536);
    const std::size_t common = std::min(small.output.size(), large.output.size());
    if (!std::equal(small.output.begin(), small.output.begin() + common, large.output.begin())) std::abort();
    if (!small.capped && !large.capped) {
        if (small.failed != large.failed || small.output.size() != large.output.size()) std::abort();
    } else if (small.output.size() < kOutputCap || large.output.size() < kOutputCap) {
        std::abort();  // one pull pattern saw the stream end before the other reached the cap
    }
    return 0;
}
