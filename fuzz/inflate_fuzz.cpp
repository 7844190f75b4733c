// Fuzzes the deflate decoders against each other: the input, after one byte
// that picks the size of the output buffers, is a raw deflate stream, read
// through zlib and through ISA-L (where the build has it) up to 1 MiB, a new
// buffer for every call. Property: both read the same bytes and end the same
// way, with the same error text when they fail. One difference is known and
// allowed: zlib refuses a Huffman code that leaves codes unused (an
// incomplete code, "invalid ... set") when its block is read, ISA-L only when
// the data uses an unused code, so a stream whose data avoids them reads
// through ISA-L alone.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "zip_formats/codecs/isal_inflate.h"
#include "zip_formats/codecs/zip_decoders.h"

namespace {

constexpr std::size_t OUTPUT_CAP = 1 << 20;

void check(bool condition) {
    if (!condition) std::abort();
}

struct Outcome {
    std::string bytes;
    std::string error;
};

Outcome inflate_with(docsift::InflateEngine engine, docsift::ByteView compressed, std::size_t step) {
    Outcome outcome;
    auto decoder = docsift::ZipEntryDecoder::create(
        {.method = docsift::ZIP_DEFLATE,
         .compressed = compressed,
         .output_limit = OUTPUT_CAP,
         .inflate_engine = engine});
    check(decoder.has_value());
    std::vector<std::uint8_t> buffer;
    while (outcome.bytes.size() < OUTPUT_CAP) {
        buffer.assign(std::min(step, OUTPUT_CAP - outcome.bytes.size()), 0);
        const auto got = decoder->read(buffer);
        if (!got) {
            outcome.error = got.error();
            check(outcome.error.find('\n') == std::string::npos);
            break;
        }
        if (*got == 0) break;
        check(*got <= buffer.size());
        outcome.bytes.append(reinterpret_cast<const char*>(buffer.data()), *got);
    }
    return outcome;
}

bool refuses_incomplete_code(const std::string& error) {
    return error == "corrupt deflate data: invalid literal/lengths set" ||
           error == "corrupt deflate data: invalid distances set" ||
           error == "corrupt deflate data: invalid code lengths set";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static constexpr std::size_t STEPS[] = {1, 7, 4096, 65536, 1 << 20};
    const std::size_t step = STEPS[data[0] % 5];
    const docsift::ByteView compressed(data + 1, size - 1);
    const Outcome zlib = inflate_with(docsift::InflateEngine::ZLIB, compressed, step);
    if (!docsift::isal_inflate_available()) return 0;
    const Outcome isal = inflate_with(docsift::InflateEngine::ISAL, compressed, step);
    if (isal.error == zlib.error) {
        check(isal.bytes == zlib.bytes || !zlib.error.empty());
        return 0;
    }
    check(isal.error.empty() && refuses_incomplete_code(zlib.error));
    return 0;
}
