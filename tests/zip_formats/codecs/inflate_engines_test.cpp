// Deflate data read through each inflate engine (zlib, and ISA-L where the
// build has it) the way the entry reader reads it: the same bytes, the same
// end, the same error text, whatever the output buffers look like.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "support/zip_builder.h"
#include "zip_formats/codecs/isal_inflate.h"
#include "zip_formats/codecs/zip_decoders.h"

namespace docsift {
namespace {

using test::ZipBuilder;

std::vector<InflateEngine> engines() {
    std::vector<InflateEngine> list{InflateEngine::ZLIB};
    if (isal_inflate_available()) list.push_back(InflateEngine::ISAL);
    return list;
}

const char* engine_name(InflateEngine engine) { return engine == InflateEngine::ZLIB ? "zlib" : "isa-l"; }

struct Decoded {
    std::string bytes;
    std::string error;  // empty when the data ended without fault
    bool operator==(const Decoded&) const = default;
    friend void PrintTo(const Decoded& d, std::ostream* os) {
        *os << d.bytes.size() << " bytes, error \"" << d.error << "\"";
    }
};

// Reads `compressed` to its end, or to `cap` bytes, into a fresh buffer of
// `step` bytes each call (so no decoder may rely on its earlier output
// staying where it wrote it). The entry reader's cap is the decoder's
// output limit, and ISA-L is used only below 4 GiB.
Decoded inflate_with(InflateEngine engine, std::string_view compressed, std::size_t step,
                     std::size_t cap = SIZE_MAX) {
    Decoded result;
    auto decoder = ZipEntryDecoder::create(
        {.method = ZIP_DEFLATE,
         .compressed = ByteView(reinterpret_cast<const std::uint8_t*>(compressed.data()), compressed.size()),
         .output_limit = std::min<std::uint64_t>(cap, std::uint64_t{1} << 30),
         .inflate_engine = engine});
    if (!decoder) {
        result.error = decoder.error();
        return result;
    }
    while (result.bytes.size() < cap) {
        std::vector<std::uint8_t> buffer(std::min(step, cap - result.bytes.size()));
        const auto got = decoder->read(buffer);
        if (!got) {
            result.error = got.error();
            break;
        }
        if (*got == 0) break;
        result.bytes.append(reinterpret_cast<const char*>(buffer.data()), *got);
    }
    return result;
}

// Texts of several kinds: prose, markup, incompressible noise (stored
// blocks), long runs (long matches far back) and an empty text.
std::vector<std::string> sample_texts() {
    std::mt19937 random(7);
    std::string prose;
    const char* words[] = {"the ", "quick ", "brown ", "fox ", "jumps ", "over ", "lazy ", "dogs\n"};
    while (prose.size() < 300000) prose += words[random() % 8];
    std::string markup;
    for (int i = 0; markup.size() < 400000; ++i) {
        markup += "<w:r><w:t xml:space=\"preserve\">cell " + std::to_string(i * 7919 % 100003) + "</w:t></w:r>";
    }
    std::string noise(200000, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    std::string runs = std::string(100000, 'a') + noise.substr(0, 40000) + std::string(70000, 'a');
    return {prose, markup, noise, runs, ""};
}

TEST(InflateEngines, EveryEngineReadsEveryTextWhole) {
    for (const std::string& text : sample_texts()) {
        for (const int level : {0, 1, 6, 9}) {
            const std::string deflated = ZipBuilder::deflate(text, level);
            for (const InflateEngine engine : engines()) {
                for (const std::size_t step : {std::size_t{1} << 20, std::size_t{4093}, std::size_t{1}}) {
                    if (step == 1 && text.size() > 100000) continue;  // slow and says nothing new
                    const Decoded got = inflate_with(engine, deflated, step);
                    EXPECT_EQ(got.error, "") << engine_name(engine) << " level " << level << " step " << step;
                    EXPECT_TRUE(got.bytes == text) << engine_name(engine) << " level " << level << " step "
                                                   << step << ": " << got.bytes.size() << " of " << text.size();
                }
            }
        }
    }
}

TEST(InflateEngines, BytesAfterTheFinalBlockAreIgnored) {
    const std::string text = sample_texts()[1];
    const std::string deflated = ZipBuilder::deflate(text) + "trailing bytes that are no deflate data";
    for (const InflateEngine engine : engines()) {
        EXPECT_EQ(inflate_with(engine, deflated, 65536), (Decoded{text, ""})) << engine_name(engine);
    }
}

TEST(InflateEngines, ReadingStopsWhereTheCallerStops) {
    // A reader at its cap stops asking; what it got is the data's prefix.
    const std::string text = sample_texts()[0];
    const std::string deflated = ZipBuilder::deflate(text);
    for (const InflateEngine engine : engines()) {
        for (const std::size_t cap : {std::size_t{1}, std::size_t{32768}, std::size_t{100001}}) {
            const Decoded got = inflate_with(engine, deflated, 7777, cap);
            EXPECT_EQ(got.error, "") << engine_name(engine);
            EXPECT_TRUE(got.bytes == text.substr(0, cap)) << engine_name(engine) << " cap " << cap;
        }
    }
}

TEST(InflateEngines, CutStreamsFailAsZlibSaysAtEveryCut) {
    // Cut inside the header, inside a stored block, inside Huffman data
    // and just before the end: each engine fails with the same text.
    for (const std::string& text : {sample_texts()[0], sample_texts()[2]}) {
        const std::string deflated = ZipBuilder::deflate(text, 6);
        for (const std::size_t cut : {std::size_t{1}, std::size_t{3}, std::size_t{40}, deflated.size() / 2,
                                      deflated.size() - 2, deflated.size() - 1}) {
            const Decoded zlib = inflate_with(InflateEngine::ZLIB, deflated.substr(0, cut), 65536);
            EXPECT_EQ(zlib.error, "unexpected end of deflate data") << cut;
            for (const InflateEngine engine : engines()) {
                EXPECT_EQ(inflate_with(engine, deflated.substr(0, cut), 65536).error, zlib.error)
                    << engine_name(engine) << " cut at " << cut;
            }
        }
    }
}

TEST(InflateEngines, CorruptStreamsFailWithZlibsDescription) {
    struct Case {
        const char* what;
        std::string stream;
        const char* error;
    };
    const Case cases[] = {
        {"block type 3", "\x07", "corrupt deflate data: invalid block type"},
        // A final stored block whose length and its complement disagree.
        {"stored lengths disagree", std::string("\x01\x05\x00\x00\x00hello", 10),
         "corrupt deflate data: invalid stored block lengths"},
        // Fixed Huffman codes: literal 'a', then a match at distance 2
        // with only one byte written.
        {"distance too far back", std::string("\x4b\x04\x42\x00", 4),
         "corrupt deflate data: invalid distance too far back"},
        // Dynamic block whose code-length code is over-subscribed.
        {"code-length code over-subscribed", std::string("\x05\xe0\x93\x24\x49\x92\x24\x49\x92\x00", 10),
         "corrupt deflate data: invalid code lengths set"},
    };
    for (const Case& c : cases) {
        const Decoded zlib = inflate_with(InflateEngine::ZLIB, c.stream, 65536);
        EXPECT_EQ(zlib.error, c.error) << c.what;
        for (const InflateEngine engine : engines()) {
            EXPECT_EQ(inflate_with(engine, c.stream, 65536), zlib) << engine_name(engine) << ": " << c.what;
        }
    }
}

TEST(InflateEngines, OnlyZlibRefusesAnIncompleteCodeThatTheDataNeverLeaves) {
    // A dynamic block whose literal/length code has 'a' (1 bit) and the end
    // of block (2 bits) and leaves the codes starting 11 unused; its data,
    // "aa" and the end, uses neither. zlib refuses such a code when it reads
    // the block's header, ISA-L only if the data used an unused code; no
    // encoder writes one, and the entry's CRC-32 still has to match.
    const std::string stream("\x05\xc0\x01\x09\x00\x00\x00\x80\xa0\xad\xfe\x3f\x91\x04", 14);
    EXPECT_EQ(inflate_with(InflateEngine::ZLIB, stream, 65536),
              (Decoded{"", "corrupt deflate data: invalid literal/lengths set"}));
    if (isal_inflate_available()) {
        EXPECT_EQ(inflate_with(InflateEngine::ISAL, stream, 65536), (Decoded{"aa", ""}));
    }
}

TEST(InflateEngines, DamagedStreamsReadAlikeInEveryEngine) {
    // Randomly damaged streams: whatever zlib makes of one, data or error
    // text, ISA-L makes of it too, but for the incomplete codes above
    // (about one damaged stream in fifty), which ISA-L reads on; the entry
    // reader then finds the checksum wrong and asks zlib what is wrong.
    if (!isal_inflate_available()) GTEST_SKIP() << "built without ISA-L: zlib inflates everything";
    std::mt19937 random(2027);
    const std::vector<std::string> texts = sample_texts();
    for (int round = 0; round < 600; ++round) {
        const std::string& text = texts[round % 4];
        std::string stream = ZipBuilder::deflate(text.substr(0, 20000 + round * 97 % 30000), round % 10);
        const int flips = 1 + static_cast<int>(random() % 3);
        for (int k = 0; k < flips; ++k) {
            stream[random() % stream.size()] ^= static_cast<char>(1u << (random() % 8));
        }
        if (round % 7 == 0) stream.resize(random() % stream.size());
        const Decoded zlib = inflate_with(InflateEngine::ZLIB, stream, 65536);
        const Decoded isal = inflate_with(InflateEngine::ISAL, stream, 65536);
        if (isal.error.empty() && zlib.error.ends_with(" set")) continue;  // an incomplete code, see above
        ASSERT_EQ(isal.error, zlib.error) << "round " << round;
        ASSERT_TRUE(isal.bytes == zlib.bytes || !zlib.error.empty()) << "round " << round;
    }
}

}  // namespace
}  // namespace docsift
