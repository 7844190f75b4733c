// Fuzzes the PPMd (zip method 98) decoder. The first three input bytes
// choose the declared size (below 1 MiB); the rest is the compressed
// stream, whose memory field is rewritten to 1 or 2 MiB so that the model
// fills up, and restarts or is cut back, within reach of short inputs.
// Property: decoding never crashes, never reads outside the input span or
// the model's arena and never writes outside the caller's buffer (ASan),
// always terminates (declared size, end marker or error) with at most the
// declared size produced, and reading 11 bytes at a time gives the same
// bytes and the same outcome as reading 64 KiB at a time.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "zip_formats/codecs/ppmd.h"

namespace {

struct Outcome {
    std::vector<std::uint8_t> output;
    bool failed = false;
};

Outcome decode(std::span<const std::uint8_t> stream, std::uint64_t declared, std::size_t chunk) {
    Outcome outcome;
    docsift::PpmdDecoder decoder(stream, declared);
    std::vector<std::uint8_t> buffer(chunk);
    for (;;) {
        const auto got = decoder.read(buffer);
        if (!got) {
            if (got.error().empty()) std::abort();
            outcome.failed = true;
            return outcome;
        }
        if (*got > chunk) std::abort();
        if (*got == 0) return outcome;
        outcome.output.insert(outcome.output.end(), buffer.begin(), buffer.begin() + *got);
        if (outcome.output.size() > declared) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const std::uint64_t declared = (data[0] | data[1] << 8 | data[2] << 16) & 0xFFFFF;
    std::vector<std::uint8_t> stream(data + 3, data + size);
    if (stream.size() >= 2) {
        // Keep order and restoration bits; memory field 0 or 1 (1 or 2 MiB).
        stream[0] &= 0x1F;
        stream[1] &= 0xF0;
    }
    const Outcome small = decode(stream, declared, 11);
    const Outcome large = decode(stream, declared, 65536);
    if (small.failed != large.failed || small.output != large.output) std::abort();
    return 0;
}
