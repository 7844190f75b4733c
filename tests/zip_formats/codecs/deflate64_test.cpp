/*
 * Checks Deflate64Decoder against streams whose output is known independently. Input comes from a
 * fixture archive, from zlib, and from a bit writer that spells out blocks by hand for cases a
 * compressor would not produce on demand. The decode helper pulls a stream through the decoder at
 * a chosen chunk size, and the tests compare its bytes and error text with regenerated content or
 * with a naive replay of the same matches. Running one stream at several chunk sizes shows that
 * the result does not depend on where reads are cut.
 */
#include "zip_formats/codecs/deflate64.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_support.h"

namespace docsift {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The iterator constructor converts char by char, so bytes from 0x80 up keep their bit pattern
// where char is signed.
Bytes to_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// ---------------------------------------------------------------------------
// The generator of scripts/make_deflate64_fixtures.py, byte for byte.

class Lcg {
public:
    // The constants, the shift and the seeds used below decide the fixture contents; changing one
    // makes the CRC check in the first test fail.
    explicit Lcg(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        state_ = state_ * 6364136223846793005u + 1442695040888963407u;
        // Arithmetic wraps modulo 2^64 and the top 31 bits are returned, because the low bits of
        // such a generator repeat with short periods.
        return state_ >> 33;
    }

private:
    std::uint64_t state_;
};

std::string prose(std::uint64_t seed, int words) {
    static constexpr const char* WORDS[] = {
        "the",   "of",   "zip",    "entry",  "window",  "block",  "stored", "length",
        "distance", "code", "table", "symbol", "literal", "history", "bits",  "buffer",
        "a",     "is",   "on",     "copy",   "match",   "stream", "deflate", "header",
        "with",  "final", "extra", "tree",   "byte",    "output", "input",  "end"};
    Lcg rng(seed);
    std::string out;
    // A newline follows each twelfth word and a space the others, so the text also ends in a
    // separator.
    for (int i = 0; i < words; ++i) {
        out += WORDS[rng.next() % std::size(WORDS)];
        out += i % 12 == 11 ? '\n' : ' ';
    }
    return out;
}

std::string noise(std::uint64_t seed, std::size_t size) {
    Lcg rng(seed);
    std::string out;
    for (std::size_t i = 0; i < size; ++i) out += static_cast<char>(rng.next() & 0xFF);
    return out;
}

std::string repeat(std::string_view s, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += s;
    return out;
}

// The text runs to about 40,000 bytes, so the excerpts from offsets 1000 and 20000 come back from
// more than 32 KiB away, beyond the window of plain deflate. The run of 70000 '=' is longer than
// the longest single match, 65538, and the repeated short strings offer long matches that overlap
// their own source.
std::string long_matches_content() {
    const std::string text = prose(1, 7000);
    std::string out = text;
    out += text.substr(2000, 4000);
    out += repeat("ab", 5000);
    out += text.substr(1000, 400);
    out += text.substr(20000, 1000);
    out += std::string(70000, '=');
    out += repeat("abcdefg", 3000);
    out += repeat("0123456789", 12000);
    return out;
}

// Noise offers a compressor next to nothing to match or shorten, so the content changes from
// compressible to incompressible and back.
std::string mixed_content() { return prose(2, 1500) + noise(3, 12000) + prose(4, 1500); }

// ---------------------------------------------------------------------------
// Fixture archive: entries' raw streams, found by walking the local headers.

struct RawEntry {
    std::uint16_t method = 0;
    // Covers the uncompressed content, whereas data holds the compressed stream.
    std::uint32_t crc = 0;
    Bytes data;
};

// Reads no central directory: it starts at offset 0 and steps from one local header to the next by
// the sizes they declare. An unreadable fixture gives an empty map, which the entry count check in
// the first test catches.
std::map<std::string, RawEntry> fixture_entries() {
    const std::string zip = test::read_file(test::test_data() / "deflate64" / "deflate64_fixtures.zip");
    const auto u16 = [&](std::size_t at) {
        // Each char goes through uint8_t before widening; a signed 0x80 would otherwise extend
        // into the high bits. The shift binds tighter than the OR, so bytes 0x34 0x12 give 0x1234.
        return static_cast<std::uint16_t>(static_cast<std::uint8_t>(zip[at]) | static_cast<std::uint8_t>(zip[at + 1]) << 8);
    };
    const auto u32 = [&](std::size_t at) { return std::uint32_t{u16(at)} | std::uint32_t{u16(at + 2)} << 16; };
    std::map<std::string, RawEntry> entries;
    std::size_t at = 0;
    // A local header has 30 fixed bytes before its name. The walk ends at the first record with
    // another signature, normally the start of the central directory.
    while (at + 30 <= zip.size() && u32(at) == 0x04034b50) {
        // Flag bit 3 moves the sizes and CRC into a descriptor behind the data, leaving this walk
        // without a distance to the next header.
        EXPECT_EQ(u16(at + 6) & 8, 0) << "sizes must be in the local header";
        const std::size_t name_size = u16(at + 26), extra_size = u16(at + 28), data_size = u32(at + 18);
        const std::size_t data_at = at + 30 + name_size + extra_size;
        RawEntry& entry = entries[zip.substr(at + 30, name_size)];
        entry.method = u16(at + 8);
        entry.crc = u32(at + 14);
        entry.data.assign(zip.begin() + data_at, zip.begin() + data_at + data_size);
        at = data_at + data_size;
    }
    return entries;
}

// ---------------------------------------------------------------------------
// Decoding helpers.

struct Decoded {
    Bytes output;
    // A stream stopped by the cap leaves this empty too, so check capped as well.
    std::string error;     // empty when the stream ended cleanly
    bool capped = false;   // stopped reading at the cap
};

// Reads the whole output `chunk` bytes at a time, or up to about `cap` bytes.
Decoded decode(std::span<const std::uint8_t> input, std::size_t chunk, std::size_t cap = 64u << 20) {
    // chunk must not be zero: an empty buffer makes read return 0, which the loop takes for the
    // end of the stream. The default cap of 64 MiB bounds the test should a stream never end.
    Decoded result;
    Deflate64Decoder decoder(input);
    Bytes buffer(chunk);
    // The cap is tested between reads, so the output can pass it by up to chunk - 1 bytes. A
    // stream whose output reaches the cap exactly also counts as capped, since its end has not
    // been seen yet.
    while (result.output.size() < cap) {
        const auto got = decoder.read(buffer);
        if (!got) {
            result.error = got.error();
            EXPECT_FALSE(result.error.empty());
            // A failed decoder stays failed.
            const auto again = decoder.read(buffer);
            EXPECT_TRUE(!again && again.error() == result.error);
            return result;
        }
        if (*got == 0) return result;
        EXPECT_LE(*got, chunk);
        // Only the first *got bytes belong to this read; the rest of the buffer is left over from
        // earlier ones.
        result.output.insert(result.output.end(), buffer.begin(), buffer.begin() + *got);
    }
    result.capped = true;
    return result;
}

bool is_prefix(const Bytes& prefix, const Bytes& whole) {
    // The size test comes first because the three-iterator std::equal would run past the end of a
    // shorter whole.
    return prefix.size() <= whole.size() && std::equal(prefix.begin(), prefix.end(), whole.begin());
}

// Raw deflate by zlib. Deflate streams are Deflate64 streams too, provided
// no match is exactly 258 bytes long (zlib's code 285, which Deflate64 reads
// as a length with 16 extra bits).
Bytes zlib_raw_deflate(std::string_view data, int level, int strategy) {
    z_stream z{};
    // Negative window bits ask zlib for a raw stream, without its header and checksum, over a 32
    // KiB window.
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
    // deflateBound allows for the worst case, which lets the single Z_FINISH call below reach
    // Z_STREAM_END without a loop.
    Bytes out(deflateBound(&z, data.size()));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Writes a deflate bit stream: fields least significant bit first, Huffman
// codes most significant bit first.
class BitWriter {
public:
    // bits(1, 2) writes a 1 and then a 0. Bits of value above count are dropped silently.
    BitWriter& bits(std::uint32_t value, unsigned count) {
        for (unsigned i = 0; i < count; ++i) put((value >> i) & 1);
        return *this;
    }
    BitWriter& code(std::uint32_t code, unsigned length) {
        // Counts down from the top bit: code(2, 2) writes 1 then 0, where bits(2, 2) writes 0 then
        // 1.
        for (unsigned i = length; i-- > 0;) put((code >> i) & 1);
        return *this;
    }
    // Pads with zero bits to the next byte boundary and does nothing when already on one.
    BitWriter& align() {
        while (used_ != 0) put(0);
        return *this;
    }
    BitWriter& byte(std::uint8_t b) { return bits(b, 8); }
    Bytes finish() {
        align();
        return bytes_;
    }

private:
    void put(unsigned bit) {
        // used_ is the number of bits taken in the last byte. Zero means that there is no byte yet
        // or that the last one is full, and either way the next bit opens a new byte.
        if (used_ == 0) bytes_.push_back(0);
        bytes_.back() = static_cast<std::uint8_t>(bytes_.back() | bit << used_);
        used_ = (used_ + 1) % 8;
    }
    Bytes bytes_;
    unsigned used_ = 0;
};

// Fixed-code blocks.
void fixed_symbol(BitWriter& w, unsigned symbol) {
    // The four ranges of the fixed literal/length code, each with its first code and width. End of
    // block, 256, becomes seven zero bits; 285 becomes 0xC0 + 5 in eight bits. Symbols 286 and 287
    // have codes here as well, which the error cases use.
    if (symbol < 144) w.code(0x30 + symbol, 8);
    else if (symbol < 256) w.code(0x190 + symbol - 144, 9);
    else if (symbol < 280) w.code(symbol - 256, 7);
    else w.code(0xC0 + symbol - 280, 8);
}
void fixed_literals(BitWriter& w, std::string_view text) {
    // The cast keeps bytes from 0x80 up in the range 128-255; a negative char would turn into a
    // huge symbol number.
    for (const char c : text) fixed_symbol(w, static_cast<std::uint8_t>(c));
}
// A match given by its codes and extra-bit values; distance codes are 5 bits.
void fixed_match(BitWriter& w, unsigned length_symbol, unsigned length_extra, unsigned length_extra_bits,
                 unsigned distance_code, unsigned distance_extra, unsigned distance_extra_bits) {
    // The order is fixed by the format: length code, its extra bits, distance code, its extra
    // bits. The caller must give the number of extra bits that belongs to each code, as nothing
    // here checks it, and a wrong count shifts everything that follows.
    fixed_symbol(w, length_symbol);
    w.bits(length_extra, length_extra_bits);
    w.code(distance_code, 5);
    w.bits(distance_extra, distance_extra_bits);
}
void stored_block(BitWriter& w, bool final_block, std::span<const std::uint8_t> data) {
    // The three header bits are followed by padding, since the lengths and data of a stored block
    // start on a byte boundary.
    w.bits(final_block ? 1 : 0, 1).bits(0, 2).align();
    // The length field has 16 bits, so data may hold at most 65535 bytes; 65536 would be written
    // as 0.
    const auto length = static_cast<std::uint16_t>(data.size());
    // The complement is computed as an int and cast back to 16 bits: a length of 5 is followed by
    // 0xFFFA.
    w.bits(length, 16).bits(static_cast<std::uint16_t>(~length), 16);
    for (const std::uint8_t b : data) w.byte(b);
}

// Canonical Huffman codes for the given code lengths (0 = unused).
std::vector<std::uint32_t> canonical_codes(const std::vector<unsigned>& lengths) {
    // Lengths may be at most 15. The first code of each length is twice the sum of the previous
    // length's first code and count, and symbols of one length then take consecutive codes in
    // symbol order. With lengths 1, 2, 2 the codes are 0, 2 and 3, or 0, 10 and 11 in binary.
    unsigned count[16] = {};
    for (const unsigned l : lengths) ++count[l];
    // Unused symbols take no code space; counting them would move the first code of every length.
    count[0] = 0;
    // One slot more than the lengths need, because the loop writes next[16] when l is 15.
    unsigned next[17] = {};
    for (unsigned l = 1; l < 16; ++l) next[l + 1] = (next[l] + count[l]) << 1;
    std::vector<std::uint32_t> codes(lengths.size());
    for (std::size_t s = 0; s < lengths.size(); ++s) {
        // Codes of unused symbols stay 0, which is also a valid code, so look at the length before
        // using one.
        if (lengths[s] != 0) codes[s] = next[lengths[s]]++;
    }
    return codes;
}

// A dynamic block header. The code-length code gives 4-bit codes to the
// sixteen symbols 0-12 and 16-18; `sequence` lists code-length symbols,
// each with its extra-bit value (ignored for 0-15).
struct CodeLengthSymbol {
    unsigned symbol;
    unsigned extra = 0;
};

std::vector<unsigned> four_bit_code_length_code() {
    // Sixteen codes of four bits fill the code space exactly. Lengths 13 to 15 get no code, so a
    // sequence written with this table must not contain them.
    std::vector<unsigned> lengths(19, 4);
    lengths[13] = lengths[14] = lengths[15] = 0;
    return lengths;
}

// Writes what it is given without checking that the sequence adds up to litlen_count +
// distance_count lengths, which lets the error cases build headers that run over or stop short.
void dynamic_header(BitWriter& w, bool final_block, unsigned litlen_count, unsigned distance_count,
                    const std::vector<CodeLengthSymbol>& sequence,
                    const std::vector<unsigned>& code_length_lengths = four_bit_code_length_code()) {
    // The format sends the code-length code's own lengths in this permuted order.
    static constexpr unsigned ORDER[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    w.bits(final_block ? 1 : 0, 1).bits(2, 2);
    // The counts are stored less their minimum, so litlen_count must be at least 257 and
    // distance_count at least 1. All 19 code-length lengths are sent, which makes the third field
    // 15.
    w.bits(litlen_count - 257, 5).bits(distance_count - 1, 5).bits(19 - 4, 4);
    for (const unsigned symbol : ORDER) w.bits(code_length_lengths[symbol], 3);
    const auto codes = canonical_codes(code_length_lengths);
    for (const auto& [symbol, extra] : sequence) {
        w.code(codes[symbol], code_length_lengths[symbol]);
        // Symbol 16 repeats the previous length 3 + extra times; 17 and 18 write runs of 3 + extra
        // and 11 + extra zeros.
        if (symbol == 16) w.bits(extra, 2);
        if (symbol == 17) w.bits(extra, 3);
        if (symbol == 18) w.bits(extra, 7);
    }
}

// Code lengths spelt out one symbol each.
std::vector<CodeLengthSymbol> plain(const std::vector<unsigned>& lengths) {
    std::vector<CodeLengthSymbol> sequence;
    for (const unsigned l : lengths) sequence.push_back({l});
    return sequence;
}

// The format sends both sets as one run, literal/length first, split by the counts in the header.
std::vector<unsigned> concat_lengths(std::vector<unsigned> a, const std::vector<unsigned>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Literal/length lengths for a small complete code: 'a', 'b', end of block
// and length symbol 257 (length 3), two bits each.
std::vector<unsigned> four_symbol_litlen() {
    // Four codes of two bits fill the code space. canonical_codes gives 'a' 0, 'b' 1, end of block
    // 2 and the length symbol 3.
    std::vector<unsigned> lengths(258, 0);
    lengths['a'] = lengths['b'] = lengths[256] = lengths[257] = 2;
    return lengths;
}

// The stream as it is, which the decoder reads in its careful loop for the
// end of the input, and followed by bytes that it never reaches, so that it
// takes its fast path.
std::vector<Bytes> both_paths(const Bytes& stream) {
    Bytes padded = stream;
    // The 64 zero bytes lie behind the final block, or behind the fault in a corrupt stream, so
    // the expected result is the same for both versions.
    padded.resize(stream.size() + 64, 0);
    return {stream, padded};
}

// Replays a stream's literals and matches the slow, obvious way.
struct Op {
    // An op emits its literals first and then its match; a length of 0 means no match.
    std::string literals;
    std::size_t length = 0;
    std::size_t distance = 0;
};
// Each distance must lie within the output at that point, start included.
Bytes reference_output(const Bytes& start, const std::vector<Op>& ops) {
    Bytes out = start;
    for (const Op& op : ops) {
        out.insert(out.end(), op.literals.begin(), op.literals.end());
        // Copying byte by byte with the size read anew handles overlap: after "ab", length 3 at
        // distance 1 gives "abbbb", as each copied byte serves as source for the next.
        for (std::size_t i = 0; i < op.length; ++i) out.push_back(out[out.size() - op.distance]);
    }
    return out;
}

// ---------------------------------------------------------------------------

TEST(Deflate64Fixtures, SevenZipStreamsDecodeAtEveryChunkSize) {
    const auto entries = fixture_entries();
    const std::map<std::string, std::string> expected = {
        {"long_matches.txt", long_matches_content()},
        {"mixed.bin", mixed_content()},
        {"tiny.txt", "Deflate64, Deflate64, Deflate64, Deflate64!\n"},
    };
    // With equal counts and at() throwing for an absent name, the fixture must hold exactly these
    // three entries.
    ASSERT_EQ(entries.size(), expected.size());
    for (const auto& [name, content] : expected) {
        const RawEntry& entry = entries.at(name);
        // Method 9 is Deflate64 in the zip format. An archive remade with plain deflate would
        // otherwise pass without testing anything particular to Deflate64.
        ASSERT_EQ(entry.method, 9) << name;
        // The generator must match the one that made the fixture.
        ASSERT_EQ(crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())),
                  entry.crc)
            << name;
        // Chunks of 1 and 7 bytes make the decoder pause inside matches and resume them on the
        // next read, while 1 MiB has room for the whole of each content.
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{1} << 20}) {
            const Decoded got = decode(entry.data, chunk);
            EXPECT_EQ(got.error, "") << name << " chunk " << chunk;
            EXPECT_TRUE(got.output == to_bytes(content)) << name << " chunk " << chunk;
        }
    }
}

TEST(Deflate64Streams, ZlibDeflateOutputWithoutLength258Decodes) {
    // Random words: no repeat is anywhere near 258 bytes long.
    const std::string text = prose(5, 12000) + noise(6, 3000) + prose(7, 3000);
    struct Setting {
        int level;
        int strategy;
    };
    // Level 0 yields stored blocks, levels 1 and 9 search for matches with little and much effort,
    // Z_FIXED keeps to the fixed codes, and Z_HUFFMAN_ONLY emits no matches at all.
    for (const Setting s : {Setting{0, Z_DEFAULT_STRATEGY}, Setting{1, Z_DEFAULT_STRATEGY},
                            Setting{9, Z_DEFAULT_STRATEGY}, Setting{6, Z_FIXED}, Setting{6, Z_HUFFMAN_ONLY}}) {
        const Bytes stream = zlib_raw_deflate(text, s.level, s.strategy);
        for (const std::size_t chunk : {std::size_t{7}, std::size_t{65536}}) {
            const Decoded got = decode(stream, chunk);
            EXPECT_EQ(got.error, "") << "level " << s.level << " strategy " << s.strategy;
            EXPECT_TRUE(got.output == to_bytes(text)) << "level " << s.level << " strategy " << s.strategy;
        }
    }
}

TEST(Deflate64Streams, LengthCode285TakesSixteenExtraBits) {
    // Lengths 65538 (the largest), 3 and 1000 from code 285; in plain deflate
    // the same bits would mean 258 and leave the rest misaligned.
    BitWriter w;
    // A final block with fixed codes: one bit for final, then type 1 in two bits.
    w.bits(1, 1).bits(1, 2);
    fixed_literals(w, "xy");
    // Code 285 means 3 plus its extra bits, so 65535 gives 65538.
    fixed_match(w, 285, 65535, 16, 0, 0, 0);  // distance 1
    fixed_match(w, 285, 0, 16, 1, 0, 0);      // distance 2
    // The length is 3 + 997 = 1000. Distance code 4 starts at 5 and its one extra bit adds 1,
    // giving 6.
    fixed_match(w, 285, 997, 16, 4, 1, 1);    // distance 6
    fixed_symbol(w, 256);
    // The replay must list the same matches as the codes above; the two are kept in step by hand.
    const Bytes expected = reference_output({}, {{"xy", 65538, 1}, {"", 3, 2}, {"", 1000, 6}});
    for (const Bytes& stream : both_paths(w.finish())) {
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20}) {
            const Decoded got = decode(stream, chunk);
            EXPECT_EQ(got.error, "");
            EXPECT_TRUE(got.output == expected) << "chunk " << chunk << ", " << stream.size() << " bytes";
        }
    }
}

TEST(Deflate64Streams, DistanceCodes30And31ReachTheWholeWindow) {
    // 64 KiB of history in two stored blocks, then matches from distance
    // codes 30 and 31, the farthest exactly 65536 back. The long matches,
    // each followed by a literal so that the output never repeats exactly,
    // make the decoder slide its buffer with far references in flight.
    const std::string noise_history = noise(11, 65536);
    const Bytes history = to_bytes(noise_history);
    BitWriter w;
    // A stored block holds at most 65535 bytes, so the last byte of the 65536 needs a block of its
    // own.
    stored_block(w, false, std::span(history).first(65535));
    stored_block(w, false, std::span(history).subspan(65535));
    w.bits(1, 1).bits(1, 2);
    std::vector<Op> ops;
    // Code 30 starts at 32769 and code 31 at 49153, both with 14 extra bits. The largest extra
    // value, 16383, therefore reaches 49152 and 65536.
    fixed_match(w, 264, 0, 0, 30, 0, 14);  // length 10, distance 32769
    fixed_match(w, 264, 0, 0, 30, 16383, 14);
    fixed_match(w, 264, 0, 0, 31, 0, 14);
    ops.insert(ops.end(), {{"", 10, 32769}, {"", 10, 49152}, {"", 10, 49153}});
    // The lengths fall from 65538 by 1000 a turn, so the matches end at different places in the
    // window. Together they bring the output to more than 500,000 bytes, several times the history
    // that a match can reach.
    for (unsigned i = 0; i < 8; ++i) {
        fixed_match(w, 285, 65535 - 1000 * i, 16, 31, 16383, 14);
        fixed_literals(w, "#");
        // An op puts its literals before its match, so the "#" that follows the match needs an op
        // of its own.
        ops.push_back({"", 65538 - 1000 * i, 65536});
        ops.push_back({"#", 0, 0});
    }
    fixed_symbol(w, 256);
    const Bytes stream = w.finish();
    const Bytes expected = reference_output(history, ops);
    // 4093 does not divide the window size, so the read boundaries keep shifting against it.
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{4093}, std::size_t{1} << 20}) {
        const Decoded got = decode(stream, chunk);
        EXPECT_EQ(got.error, "");
        EXPECT_TRUE(got.output == expected) << "chunk " << chunk;
    }
}

TEST(Deflate64Streams, SparseDistanceCodesThatDeflateAllows) {
    struct Case {
        const char* name;
        std::vector<unsigned> distance_lengths;
        std::string expected;
    };
    // "ab", then "b" repeated through a length-3 match at distance 1 (code 0)
    // or at distance 2 (code 1), when the distance code has one symbol.
    const Case cases[] = {
        {"one distance code, of one bit", {1}, "abbbb"},
        {"one distance code, not the first", {0, 1}, "ababa"},
    };
    const auto litlen_codes = canonical_codes(four_symbol_litlen());
    for (const Case& c : cases) {
        BitWriter w;
        dynamic_header(w, true, 258, static_cast<unsigned>(c.distance_lengths.size()),
                       plain(concat_lengths(four_symbol_litlen(), c.distance_lengths)));
        // The last field is the single distance symbol's code, one zero bit in both cases. It
        // stands for symbol 0 or symbol 1 depending on which of them has a length, and that alone
        // makes the outputs differ.
        w.code(litlen_codes['a'], 2).code(litlen_codes['b'], 2).code(litlen_codes[257], 2).code(0, 1);
        w.code(litlen_codes[256], 2);
        for (const Bytes& stream : both_paths(w.finish())) {
            const Decoded got = decode(stream, 7);
            EXPECT_EQ(got.error, "") << c.name;
            EXPECT_EQ(std::string(got.output.begin(), got.output.end()), c.expected) << c.name;
        }
    }

    // No distance code at all: a block of literals only.
    BitWriter w;
    // The header cannot announce zero distance codes, as the field stores the count less one. A
    // block without any sends one code of length 0.
    dynamic_header(w, true, 258, 1, plain(concat_lengths(four_symbol_litlen(), {0})));
    w.code(litlen_codes['b'], 2).code(litlen_codes['a'], 2).code(litlen_codes[256], 2);
    for (const Bytes& stream : both_paths(w.finish())) {
        const Decoded got = decode(stream, 7);
        EXPECT_EQ(got.error, "");
        EXPECT_EQ(std::string(got.output.begin(), got.output.end()), "ba");
    }
}

TEST(Deflate64Streams, BlocksOfEveryKindFollowOneAnother) {
    // Stored, fixed, dynamic, fixed again (its tables rebuilt after the
    // dynamic block's), an empty stored block and a final fixed block with a
    // match reaching back across all of them.
    const auto litlen_codes = canonical_codes(four_symbol_litlen());
    BitWriter w;
    stored_block(w, false, to_bytes("stored "));
    w.bits(0, 1).bits(1, 2);
    fixed_literals(w, "fixed ");
    fixed_symbol(w, 256);
    // The one-bit distance code is declared but not used in this block.
    dynamic_header(w, false, 258, 1, plain(concat_lengths(four_symbol_litlen(), {1})));
    w.code(litlen_codes['a'], 2).code(litlen_codes['b'], 2).code(litlen_codes[256], 2);
    w.bits(0, 1).bits(1, 2);
    fixed_literals(w, " fixed");
    fixed_symbol(w, 256);
    stored_block(w, false, {});
    w.bits(1, 1).bits(1, 2);
    fixed_literals(w, "|");
    // Length code 270 starts at 23 and distance code 8 at 17, to which the extra value 5 is added.
    // The 22 bytes written so far are exactly the distance, so the copy starts at the very first
    // byte, and its 23rd byte is the first one it copied itself.
    fixed_match(w, 270, 0, 2, 8, 5, 3);  // length 23, distance 22
    fixed_symbol(w, 256);
    const Bytes expected = reference_output({}, {{"stored fixed ab fixed|", 0, 0}, {"", 23, 22}});
    for (const Bytes& stream : both_paths(w.finish())) {
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{4096}}) {
            const Decoded got = decode(stream, chunk);
            EXPECT_EQ(got.error, "");
            EXPECT_EQ(std::string(got.output.begin(), got.output.end()), std::string(expected.begin(), expected.end()));
        }
    }
}

struct ErrorCase {
    const char* name;
    Bytes stream;
    std::string error;
    std::string output_before;  // what is handed out before the error
};

// Each case puts one fault behind an otherwise well-formed beginning and gives the exact message
// expected, so rewording a message in the decoder means changing it here too.
std::vector<ErrorCase> error_cases() {
    std::vector<ErrorCase> cases;
    // The writer is taken by value, so finishing it pads a copy and leaves the caller's as it was.
    const auto add = [&](const char* name, BitWriter w, std::string error, std::string before = "") {
        cases.push_back({name, w.finish(), std::move(error), std::move(before)});
    };
    const auto fixed_header = [](bool final_block) {
        BitWriter w;
        w.bits(final_block ? 1 : 0, 1).bits(1, 2);
        return w;
    };
    const std::string truncated = "unexpected end of compressed data";

    add("empty input", BitWriter(), truncated);
    {
        BitWriter w;
        w.bits(1, 1).bits(3, 2);
        add("block type 3", w, "invalid block type");
    }
    {
        BitWriter w;
        // A length of 5 needs the complement 0xFFFA, not a second 5.
        w.bits(1, 1).bits(0, 2).align().bits(5, 16).bits(5, 16);
        add("stored LEN and NLEN disagree", w, "invalid stored block lengths");
    }
    {
        BitWriter w;
        // The two length fields agree here, so the fault appears only when the data runs out after
        // ten of the 100 bytes.
        w.bits(1, 1).bits(0, 2).align().bits(100, 16).bits(0xFFFF - 100, 16);
        for (const char c : std::string_view("0123456789")) w.byte(static_cast<std::uint8_t>(c));
        add("stored block cut short", w, truncated, "0123456789");
    }
    {
        BitWriter w = fixed_header(false);
        fixed_literals(w, "hi");
        fixed_symbol(w, 256);
        add("input ends after a non-final block", w, truncated, "hi");
    }
    {
        BitWriter w = fixed_header(true);
        fixed_literals(w, "ab");
        // Two bytes of output exist and the distance is 3, one more than the history holds.
        fixed_match(w, 257, 0, 0, 2, 0, 0);  // distance 3
        add("distance beyond the output so far", w, "invalid distance too far back", "ab");
    }
    // The fixed code assigns bits to both symbols, but neither stands for a length.
    for (const unsigned symbol : {286u, 287u}) {
        BitWriter w = fixed_header(true);
        fixed_literals(w, "ok");
        fixed_symbol(w, symbol);
        add(symbol == 286 ? "fixed code symbol 286" : "fixed code symbol 287", w, "invalid literal/length code", "ok");
    }

    // Dynamic headers. Code-length code faults:
    {
        BitWriter w;
        // Nineteen codes of four bits, where only sixteen fit.
        dynamic_header(w, true, 257, 1, {}, std::vector<unsigned>(19, 4));
        add("code-length code over-subscribed", w, "invalid code lengths set");
    }
    {
        std::vector<unsigned> lengths = four_bit_code_length_code();
        // Fifteen of the sixteen four-bit codes remain, which leaves one bit pattern without a
        // meaning.
        lengths[12] = 0;
        BitWriter w;
        dynamic_header(w, true, 257, 1, {}, lengths);
        add("code-length code incomplete", w, "invalid code lengths set");
    }
    {
        BitWriter w;
        // Symbol 16 copies the length before it, and as the first symbol it has none.
        dynamic_header(w, true, 257, 1, {{16, 0}});
        add("repeat with no previous length", w, "invalid bit length repeat");
    }
    {
        BitWriter w;
        // Each run is 11 + 127 = 138 zeros, so two make 276, past the 257 + 1 lengths announced.
        dynamic_header(w, true, 257, 1, {{18, 127}, {18, 127}});
        add("repeat past the last length", w, "invalid bit length repeat");
    }
    // Literal/length and distance code faults, with code lengths spelt out.
    const auto with_lengths = [&](const char* name, std::vector<unsigned> litlen, std::vector<unsigned> distance,
                                  std::string error) {
        BitWriter w;
        // The counts come from the vector sizes, so trailing zero lengths are announced and sent
        // as well.
        const auto litlen_count = static_cast<unsigned>(litlen.size());
        const auto distance_count = static_cast<unsigned>(distance.size());
        dynamic_header(w, true, litlen_count, distance_count, plain(concat_lengths(litlen, distance)));
        add(name, w, std::move(error));
    };
    {
        std::vector<unsigned> litlen(258, 0);
        // These four codes are complete by themselves, so the missing symbol 256 is the sole
        // fault.
        litlen['a'] = litlen['b'] = litlen['c'] = litlen[257] = 2;
        with_lengths("no end-of-block code", litlen, {1}, "invalid code -- missing end-of-block");
    }
    {
        std::vector<unsigned> litlen = four_symbol_litlen();
        // A fifth code of two bits, where four already fill the space.
        litlen['c'] = 2;
        with_lengths("literal/length code over-subscribed", litlen, {1}, "invalid literal/lengths set");
    }
    {
        std::vector<unsigned> litlen = four_symbol_litlen();
        // The vector keeps its 258 entries, so the header stays consistent while three codes of
        // two bits leave a quarter of the space unused.
        litlen[257] = 0;
        with_lengths("literal/length code incomplete", litlen, {1}, "invalid literal/lengths set");
    }
    // An incomplete distance code is accepted only as a single code of one bit. Two codes of two
    // bits cover half the space, one covers a quarter, and three codes of one bit are one too
    // many.
    with_lengths("distance code incomplete", four_symbol_litlen(), {2, 2}, "invalid distances set");
    with_lengths("distance code of one symbol with two bits", four_symbol_litlen(), {2}, "invalid distances set");
    with_lengths("distance code over-subscribed", four_symbol_litlen(), {1, 1, 1}, "invalid distances set");

    // Symbols that the tables decode but the data may not use.
    const auto litlen_codes = canonical_codes(four_symbol_litlen());
    {
        BitWriter w;
        dynamic_header(w, true, 258, 1, plain(concat_lengths(four_symbol_litlen(), {0})));
        // The zero byte gives the decoder bits to read where the distance code belongs, so that
        // the failure is the invalid code and not the end of the input.
        w.code(litlen_codes['a'], 2).code(litlen_codes[257], 2).bits(0, 8);
        add("match in a block without distance codes", w, "invalid distance code", "a");
    }
    {
        BitWriter w;
        dynamic_header(w, true, 258, 1, plain(concat_lengths(four_symbol_litlen(), {1})));
        // The only distance symbol has code 0, so a 1 bit matches nothing.
        w.code(litlen_codes['a'], 2).code(litlen_codes[257], 2).code(1, 1).bits(0, 8);
        add("the unused half of a one-symbol distance code", w, "invalid distance code", "a");
    }
    {
        // Symbol 286 needs 287 lengths, and the header's five-bit field can carry the 30 that
        // remain after subtracting 257.
        std::vector<unsigned> litlen(287, 0);
        litlen['a'] = litlen['b'] = litlen[256] = litlen[286] = 2;
        const auto codes = canonical_codes(litlen);
        BitWriter w;
        dynamic_header(w, true, 287, 1, plain(concat_lengths(litlen, {1})));
        // The codes in symbol order are 'a' 0, 'b' 1, 256 2 and 286 3, so this writes a good
        // literal and then the forbidden symbol.
        w.code(codes['b'], 2).code(codes[286], 2).bits(0, 8);
        add("dynamic code symbol 286", w, "invalid literal/length code", "b");
    }
    return cases;
}

TEST(Deflate64Errors, CorruptStreamsFailWithADescription) {
    for (const ErrorCase& c : error_cases()) {
        // Faults other than truncation are found again with plenty of input
        // after them.
        const std::vector<Bytes> streams =
            c.error == "unexpected end of compressed data" ? std::vector<Bytes>{c.stream} : both_paths(c.stream);
        for (const Bytes& stream : streams) {
            for (const std::size_t chunk : {std::size_t{1}, std::size_t{4096}}) {
                const Decoded got = decode(stream, chunk);
                EXPECT_EQ(got.error, c.error) << c.name << ", " << stream.size() << " bytes";
                // decode keeps bytes from successful reads only, so the decoder must first hand
                // out what it decoded before the fault and report the error on a later read,
                // whatever the chunk size.
                EXPECT_EQ(std::string(got.output.begin(), got.output.end()), c.output_before)
                    << c.name << ", " << stream.size() << " bytes";
            }
        }
    }
}

// Streams for the robustness tests: the fixtures, zlib output and a crafted
// stream with Deflate64's long lengths.
std::vector<std::pair<std::string, Bytes>> sample_streams() {
    std::vector<std::pair<std::string, Bytes>> streams;
    for (auto& [name, entry] : fixture_entries()) streams.emplace_back(name, entry.data);
    streams.emplace_back("zlib", zlib_raw_deflate(prose(8, 600), 9, Z_DEFAULT_STRATEGY));
    BitWriter w;
    w.bits(1, 1).bits(1, 2);
    fixed_literals(w, "xyz");
    // Length 3 + 40000 at distance 3 repeats "xyz"; the next match adds 12 bytes from distance 2.
    fixed_match(w, 285, 40000, 16, 2, 0, 0);
    fixed_match(w, 285, 9, 16, 1, 0, 0);
    fixed_literals(w, "!");
    fixed_symbol(w, 256);
    streams.emplace_back("crafted", w.finish());
    return streams;
}

TEST(Deflate64Robustness, EveryPrefixFailsAsTruncatedAfterAPrefixOfTheOutput) {
    for (const auto& [name, stream] : sample_streams()) {
        // The uncut stream must decode first, as its output is the yardstick for every cut.
        const Decoded full = decode(stream, 65536);
        ASSERT_EQ(full.error, "") << name;
        // Every prefix of the small streams; for the large ones the first and
        // last 64 and an even spread in between.
        std::vector<std::size_t> sizes;
        // A large stream is sampled at about 250 points in its middle, which keeps the number of
        // decodes to a few hundred.
        const std::size_t stride = stream.size() <= 4096 ? 1 : stream.size() / 250;
        // The full size is left out, since that stream would decode without an error.
        for (std::size_t n = 0; n < stream.size(); n += (n < 64 || n + 64 >= stream.size()) ? 1 : stride) {
            sizes.push_back(n);
        }
        for (const std::size_t n : sizes) {
            // A copy of its own, so that AddressSanitizer sees reads past its end.
            const Bytes prefix(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(n));
            const Decoded got = decode(prefix, 4096);
            EXPECT_EQ(got.error, "unexpected end of compressed data") << name << " cut to " << n;
            // Output handed out before the cut must be correct, not merely followed by an error.
            EXPECT_TRUE(is_prefix(got.output, full.output)) << name << " cut to " << n;
        }
    }
}

TEST(Deflate64Robustness, FlippedBitsFailCleanlyOrDecodeTheSameAtAnyChunkSize) {
    // Whatever a corrupt stream decodes to, it must not depend on how the
    // output is pulled; the cap stops streams that corruption made huge.
    constexpr std::size_t CAP = 8u << 20;
    // The fixed seed flips the same bits on each run, so the bit number in a failure message can
    // be tried again.
    Lcg rng(9);
    for (const auto& [name, stream] : sample_streams()) {
        std::vector<std::size_t> bits;
        for (std::size_t i = 0; i < std::min<std::size_t>(stream.size() * 8, 300); ++i) {
            // A stream of up to 300 bits has each bit flipped once; longer ones get 300 draws,
            // among which a bit may come up twice.
            bits.push_back(stream.size() * 8 <= 300 ? i : rng.next() % (stream.size() * 8));
        }
        for (const std::size_t bit : bits) {
            Bytes corrupt = stream;
            corrupt[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
            // Reads of 61 bytes cut the output at many odd places, where 1 MiB reads cut it
            // rarely.
            const Decoded small = decode(corrupt, 61, CAP);
            const Decoded large = decode(corrupt, 1u << 20, CAP);
            ASSERT_EQ(small.error, large.error) << name << " bit " << bit;
            // Capped outputs stop at sizes that depend on the chunk, so their bytes cannot be
            // compared whole.
            if (!small.capped && !large.capped) {
                ASSERT_TRUE(small.output == large.output) << name << " bit " << bit;
            }
        }
    }
}

TEST(Deflate64Api, EmptyReadsEndOfStreamAndMovesKeepTheirPlace) {
    const Bytes stream = zlib_raw_deflate(prose(10, 3000), 6, Z_DEFAULT_STRATEGY);
    const Bytes expected = to_bytes(prose(10, 3000));

    Deflate64Decoder first(stream);
    // An empty buffer gets 0 without the stream being over: the next read still starts at the
    // first byte.
    EXPECT_EQ(first.read({}).value(), 0u);
    Bytes out(1000);
    // The exact counts here and below require read to fill the buffer while output remains.
    ASSERT_EQ(first.read(out).value(), 1000u);

    // The move comes in mid-stream, so the new decoder has to take over the read position and the
    // history that later matches copy from.
    Deflate64Decoder second(std::move(first));
    Bytes rest(300);
    ASSERT_EQ(second.read(rest).value(), 300u);
    out.insert(out.end(), rest.begin(), rest.end());

    // Starts on empty input and is assigned before its first read, so what it returns must come
    // entirely from the decoder moved into it.
    Deflate64Decoder third(Bytes{});
    third = std::move(second);
    Bytes buffer(5000);
    for (;;) {
        const auto got = third.read(buffer);
        ASSERT_TRUE(got.has_value());
        if (*got == 0) break;
        out.insert(out.end(), buffer.begin(), buffer.begin() + *got);
    }
    EXPECT_TRUE(out == expected);
    // Reading past the end is no error: it returns 0 again, with or without room in the buffer.
    EXPECT_EQ(third.read(buffer).value(), 0u);
    EXPECT_EQ(third.read({}).value(), 0u);
}

}  // namespace
}  // namespace docsift
