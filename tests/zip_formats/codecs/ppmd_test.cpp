#include "zip_formats/codecs/ppmd.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "zip_formats/codecs/ppmd_model.h"

namespace docsift {
namespace {

using Bytes = std::vector<std::uint8_t>;

// --- The generator behind the fixtures (scripts/make_ppmd_fixtures.py) ---

class XorShift32 {
public:
    explicit XorShift32(std::uint32_t seed) : x_(seed) {}
    std::uint32_t next() {
        x_ ^= x_ << 13;
        x_ ^= x_ >> 17;
        x_ ^= x_ << 5;
        return x_;
    }

private:
    std::uint32_t x_;
};

Bytes make_text(std::size_t size, std::uint32_t seed) {
    static const char* const SYLLABLES[16] = {"ka", "lo", "mi", "ne", "su", "ta", "ri",  "po",
                                               "de", "va", "shi", "ur", "el", "on", "gra", "th"};
    XorShift32 rng(seed);
    std::vector<std::string> vocab;
    for (int i = 0; i < 256; ++i) {
        const std::uint32_t n = 1 + rng.next() % 3;
        std::string word;
        for (std::uint32_t k = 0; k < n; ++k) {
            word += SYLLABLES[rng.next() % 16];
        }
        vocab.push_back(word);
    }
    std::string out;
    bool capital = true;
    while (out.size() < size) {
        const std::uint32_t a = rng.next() % 256;
        const std::uint32_t b = rng.next() % 256;
        std::string word = vocab[std::min(a, b)];
        if (capital) {
            word[0] = static_cast<char>(word[0] - 'a' + 'A');
            capital = false;
        }
        out += word;
        const std::uint32_t r = rng.next() % 16;
        if (r == 0) {
            out += ".\n";
            capital = true;
        } else if (r == 1) {
            out += ", ";
        } else if (r == 2) {
            out += ' ';
            out += std::to_string(rng.next() % 1000);
            out += ' ';
        } else {
            out += " ";
        }
    }
    out.resize(size);
    return Bytes(out.begin(), out.end());
}

Bytes make_dna(std::size_t size, std::uint32_t seed) {
    XorShift32 rng(seed);
    Bytes out(size);
    for (auto& b : out) {
        b = static_cast<std::uint8_t>("ACGT"[rng.next() >> 30]);
    }
    return out;
}

Bytes make_binary(std::size_t size, std::uint32_t seed) {
    XorShift32 rng(seed);
    Bytes out(size);
    for (auto& b : out) {
        const std::uint32_t r = rng.next();
        b = static_cast<std::uint8_t>(r % 8 == 0 ? (r >> 8) & 0xFF : (r >> 8) % 6);
    }
    return out;
}

struct FixtureSpec {
    const char* name;
    Bytes (*generate)(std::size_t, std::uint32_t);
    std::size_t size;
    std::uint32_t seed;
};

// The same table as the script's.
const FixtureSpec FIXTURES[] = {
    {"short_text", make_text, 200, 2},
    {"text_o6", make_text, 40000, 3},
    {"text_o16_restart", make_text, 200000, 4},
    {"text_o16_cutoff", make_text, 200000, 5},
    {"dna_o12_cutoff", make_dna, 100000, 6},
    {"bytes_o2", make_binary, 30000, 7},
};

// --- Fixture access ---

std::uint32_t le16(const std::string& s, std::size_t at) {
    return static_cast<std::uint8_t>(s[at]) | static_cast<std::uint8_t>(s[at + 1]) << 8;
}

std::uint32_t le32(const std::string& s, std::size_t at) { return le16(s, at) | le16(s, at + 2) << 16; }

struct Fixture {
    Bytes stream;  // the entry's PPMd data, parameter word included
    Bytes expected;
    std::uint32_t crc = 0;
};

// The single entry of a fixture zip, read from its local header (7zz writes
// the sizes there), and the bytes it must decode to.
Fixture load_fixture(const FixtureSpec& entry) {
    const std::string zip = test::read_file(test::test_data() / "ppmd" / (std::string(entry.name) + ".zip"));
    Fixture f;
    EXPECT_GE(zip.size(), 30u);
    EXPECT_EQ(le32(zip, 0), 0x04034B50u) << entry.name;
    EXPECT_EQ(le16(zip, 8), 98u) << entry.name << ": not a PPMd entry";
    EXPECT_EQ(le16(zip, 6) & 8, 0u) << entry.name << ": sizes are not in the local header";
    f.crc = le32(zip, 14);
    const std::size_t compressed_size = le32(zip, 18);
    EXPECT_EQ(le32(zip, 22), entry.size) << entry.name;
    const std::size_t data = 30 + le16(zip, 26) + le16(zip, 28);
    EXPECT_LE(data + compressed_size, zip.size());
    f.stream.assign(zip.begin() + data, zip.begin() + data + compressed_size);
    f.expected = entry.generate(entry.size, entry.seed);
    return f;
}

Fixture fixture(const std::string& name) {
    for (const auto& entry : FIXTURES) {
        if (entry.name == name) {
            return load_fixture(entry);
        }
    }
    ADD_FAILURE() << "no fixture " << name;
    return {};
}

// --- Decoding helpers ---

struct Outcome {
    Bytes out;
    std::optional<std::string> error;
};

// Reads until the end or an error, `chunk` bytes at a time, checking that
// no read claims more than it was given room for.
Outcome decode(std::span<const std::uint8_t> stream, std::uint64_t declared, std::size_t chunk = 1 << 16) {
    PpmdDecoder dec(stream, declared);
    Outcome result;
    Bytes buf(chunk);
    for (;;) {
        auto n = dec.read(buf);
        if (!n) {
            result.error = n.error();
            // Errors stick.
            auto again = dec.read(buf);
            EXPECT_FALSE(again.has_value());
            return result;
        }
        if (*n == 0) {
            return result;
        }
        EXPECT_LE(*n, chunk);
        result.out.insert(result.out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
    }
}

bool is_prefix(const Bytes& prefix, const Bytes& whole) {
    return prefix.size() <= whole.size() && std::equal(prefix.begin(), prefix.end(), whole.begin());
}

// --- Tests ---

TEST(PpmdFixtures, DecodeToTheBytesSevenZipCompressed) {
    for (const auto& entry : FIXTURES) {
        const Fixture f = fixture(entry.name);
        // Guards the generator itself: 7zz's CRC is of the bytes it was given.
        EXPECT_EQ(crc32(0, f.expected.data(), static_cast<uInt>(f.expected.size())), f.crc) << entry.name;

        const Outcome got = decode(f.stream, f.expected.size());
        ASSERT_FALSE(got.error) << entry.name << ": " << *got.error;
        ASSERT_EQ(got.out.size(), f.expected.size()) << entry.name;
        EXPECT_TRUE(got.out == f.expected) << entry.name;
    }
}

TEST(PpmdFixtures, OutputDoesNotDependOnReadSize) {
    for (const char* name : {"short_text", "text_o16_cutoff"}) {
        const Fixture f = fixture(name);
        for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{1} << 20}) {
            const Outcome got = decode(f.stream, f.expected.size(), chunk);
            EXPECT_FALSE(got.error) << name << " chunk " << chunk;
            EXPECT_TRUE(got.out == f.expected) << name << " chunk " << chunk;
        }
    }
}

TEST(PpmdFixtures, MovedDecoderCarriesOn) {
    const Fixture f = fixture("text_o6");
    PpmdDecoder first(f.stream, f.expected.size());
    Bytes out(1000);
    ASSERT_EQ(first.read(out).value_or(0), out.size());
    PpmdDecoder second(std::move(first));
    PpmdDecoder third(std::span<const std::uint8_t>(), 0);
    third = std::move(second);
    Bytes buf(4096);
    for (;;) {
        auto n = third.read(buf);
        ASSERT_TRUE(n.has_value()) << n.error();
        if (*n == 0) {
            break;
        }
        out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
    }
    EXPECT_TRUE(out == f.expected);
}

// The memory field only matters once the model fills it, so a stream that
// never does decodes the same with any size; here the largest, 256 MiB,
// which the decoder must accept without touching most of it.
TEST(PpmdFixtures, MemorySizeIsFreeUntilModelFillsIt) {
    const Fixture f = fixture("short_text");
    for (unsigned mib : {2u, 256u}) {
        Bytes stream = f.stream;
        const unsigned word = (stream[0] | stream[1] << 8) & ~0x0FF0u;
        const unsigned patched = word | ((mib - 1) << 4);
        stream[0] = static_cast<std::uint8_t>(patched);
        stream[1] = static_cast<std::uint8_t>(patched >> 8);
        const Outcome got = decode(stream, f.expected.size());
        EXPECT_FALSE(got.error) << mib;
        EXPECT_TRUE(got.out == f.expected) << mib;
    }
}

TEST(PpmdHeader, BadParametersAndMissingCodeBytesFail) {
    struct Case {
        Bytes stream;
        const char* expected;
    };
    const Case cases[] = {
        {{}, "too short"},
        {{0x05}, "too short"},
        {{0x00, 0x00, 0, 0, 0, 0}, "order 1"},        // order field 0: order 1
        {{0x05, 0x20, 0, 0, 0, 0}, "restoration method 2"},
        {{0x05, 0xF0, 0, 0, 0, 0}, "restoration method 15"},
        {{0x05, 0x00}, "ends before"},                 // no code bytes at all
        {{0x05, 0x00, 0x12, 0x34, 0x56}, "ends before"},
        {{0x05, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0}, "corrupt"},  // a code value no encoder writes
    };
    for (const auto& c : cases) {
        const Outcome got = decode(c.stream, 100);
        ASSERT_TRUE(got.error) << c.expected;
        EXPECT_NE(got.error->find(c.expected), std::string::npos) << *got.error;
        EXPECT_TRUE(got.out.empty());
    }
}

TEST(PpmdDeclaredSize, ZeroProducesNothingWithoutDecoding) {
    // Parameters are still checked; the code bytes are not looked at.
    EXPECT_FALSE(decode(Bytes{0x05, 0x00}, 0).error);
    EXPECT_FALSE(decode(Bytes{0x05, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}, 0).error);
    EXPECT_TRUE(decode(Bytes{0x00, 0x00}, 0).error);
    const Fixture f = fixture("text_o6");
    const Outcome got = decode(f.stream, 0);
    EXPECT_FALSE(got.error);
    EXPECT_TRUE(got.out.empty());
}

TEST(PpmdDeclaredSize, SmallerStopsThere) {
    const Fixture f = fixture("text_o6");
    for (std::size_t size : {std::size_t{1}, std::size_t{1000}, f.expected.size() - 1}) {
        const Outcome got = decode(f.stream, size, 333);
        EXPECT_FALSE(got.error);
        EXPECT_TRUE(got.out == Bytes(f.expected.begin(), f.expected.begin() + static_cast<std::ptrdiff_t>(size)));
    }
}

TEST(PpmdDeclaredSize, LargerEndsAtTheEndMarker) {
    // 7-Zip ends every stream with an end marker.
    for (const char* name : {"short_text", "text_o16_restart"}) {
        const Fixture f = fixture(name);
        for (std::uint64_t declared : {f.expected.size() + 1, std::uint64_t{1} << 63}) {
            const Outcome got = decode(f.stream, declared);
            EXPECT_FALSE(got.error) << name << ": " << got.error.value_or("");
            EXPECT_TRUE(got.out == f.expected) << name;
        }
    }
}

// A stream without the end marker: what an encoder that stops after the
// last symbol writes. The decoder keeps the encoder's `low` in step, so the
// encoder's output is the bytes shifted in so far, less the four still in
// the code window, followed by `low` as the encoder flushes it.
Bytes without_end_marker(const Fixture& f) {
    const std::span<const std::uint8_t> body = std::span(f.stream).subspan(2);
    const unsigned word = f.stream[0] | f.stream[1] << 8;
    ppmd::RangeDecoder rc(body);
    EXPECT_TRUE(rc.start());
    auto model = ppmd::Model::create((word & 0xF) + 1, (((word >> 4) & 0xFF) + 1) << 20,
                                     (word >> 12) != 0 ? ppmd::RestoreMethod::cut_off : ppmd::RestoreMethod::restart);
    EXPECT_TRUE(model.has_value());
    for (std::uint8_t expected : f.expected) {
        EXPECT_EQ((*model)->decode_symbol(rc), expected);
    }
    Bytes stream(f.stream.begin(), f.stream.begin() + 2 + static_cast<std::ptrdiff_t>(rc.consumed() - 4));
    for (int shift = 24; shift >= 0; shift -= 8) {
        stream.push_back(static_cast<std::uint8_t>(rc.low() >> shift));
    }
    return stream;
}

TEST(PpmdDeclaredSize, LargerWithoutEndMarkerFailsAfterTheData) {
    for (const char* name : {"short_text", "text_o16_cutoff"}) {
        const Fixture f = fixture(name);
        const Bytes stream = without_end_marker(f);
        EXPECT_LE(stream.size(), f.stream.size()) << name;

        const Outcome exact = decode(stream, f.expected.size());
        EXPECT_FALSE(exact.error) << name;
        EXPECT_TRUE(exact.out == f.expected) << name;

        // Past the data the code value sits at the bottom of every interval,
        // so decoding goes on with likely symbols until it needs a byte the
        // stream does not have.
        const Outcome got = decode(stream, std::uint64_t{1} << 63);
        ASSERT_TRUE(got.error) << name;
        EXPECT_NE(got.error->find("ends early"), std::string::npos) << *got.error;
        EXPECT_TRUE(is_prefix(f.expected, got.out)) << name;
    }
}

// Every prefix of a stream either still holds all the symbols or fails;
// whatever comes out before the failure is right.
TEST(PpmdCorruption, TruncationLadder) {
    struct Ladder {
        const char* name;
        std::size_t step;
    };
    for (const Ladder ladder : {Ladder{"short_text", 1}, Ladder{"bytes_o2", 97}, Ladder{"text_o6", 211}}) {
        const Fixture f = fixture(ladder.name);
        std::vector<std::size_t> lengths;
        for (std::size_t len = 0; len < f.stream.size(); len += ladder.step) {
            lengths.push_back(len);
        }
        for (std::size_t back = 1; back <= 12 && back <= f.stream.size(); ++back) {
            lengths.push_back(f.stream.size() - back);
        }
        for (std::size_t len : lengths) {
            const Outcome got = decode(std::span(f.stream).first(len), f.expected.size());
            if (got.error) {
                EXPECT_TRUE(is_prefix(got.out, f.expected)) << ladder.name << " cut at " << len;
            } else {
                EXPECT_TRUE(got.out == f.expected) << ladder.name << " cut at " << len;
            }
        }
    }
}

// Flipped bytes: the decoder must end (declared size, end marker or error)
// without crashing, and never give more than was declared.
TEST(PpmdCorruption, DamagedStreamsEndCleanly) {
    XorShift32 rng(12345);
    for (const char* name : {"text_o6", "bytes_o2", "dna_o12_cutoff"}) {
        const Fixture f = fixture(name);
        for (int trial = 0; trial < 60; ++trial) {
            Bytes stream = f.stream;
            const int flips = 1 + static_cast<int>(rng.next() % 4);
            for (int i = 0; i < flips; ++i) {
                // Mostly past the parameter word, which has its own tests.
                const std::size_t at = 2 + rng.next() % (stream.size() - 2);
                stream[at] ^= static_cast<std::uint8_t>(1 + rng.next() % 255);
            }
            const std::uint64_t declared = f.expected.size() + 4096;
            const Outcome got = decode(stream, declared, 1 + rng.next() % 5000);
            EXPECT_LE(got.out.size(), declared);
        }
    }
}

TEST(PpmdCorruption, GarbageEndsCleanly) {
    XorShift32 rng(777);
    for (int trial = 0; trial < 100; ++trial) {
        Bytes stream(2 + rng.next() % 2000);
        for (auto& b : stream) {
            b = static_cast<std::uint8_t>(rng.next());
        }
        // Valid parameters with little memory, so that the garbage reaches
        // the model and its restarts.
        const unsigned word = (1 + rng.next() % 15) | ((rng.next() % 2) << 12);
        stream[0] = static_cast<std::uint8_t>(word);
        if (stream.size() > 1) {
            stream[1] = static_cast<std::uint8_t>(word >> 8);
        }
        // Whether it ends in an error or by chance at an end marker, it
        // ends, and any error is a PPMd one.
        const Outcome got = decode(stream, std::uint64_t{1} << 62);
        if (got.error) {
            EXPECT_EQ(got.error->rfind("PPMd", 0), 0u) << *got.error;
        }
    }
}

}  // namespace
}  // namespace docsift
